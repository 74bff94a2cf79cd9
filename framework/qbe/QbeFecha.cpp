/*
 * Turns dates into text and text into dates under a format made of d, m and y runs. piezas splits
 * a format into placeholder runs and separators, and the writer, the reader and corridasMascara
 * all walk that list, so they agree on what a format means. Writing follows the run widths;
 * reading is more lenient about separators, digit counts and the language of month names. A failed
 * read returns an empty FechaLeida, whose date is invalid, rather than throwing.
 */
#include "framework/qbe/QbeFecha.h"

#include <QStringList>

namespace kv::qbe {

namespace {
const char* const kMesesEs[12] = {"ENE", "FEB", "MAR", "ABR", "MAY", "JUN", "JUL", "AGO", "SEP", "OCT", "NOV", "DIC"};
const char* const kMesesEn[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool isPlaceholder(QChar c) {
    const QChar l = c.toLower();
    return l == QLatin1Char('d') || l == QLatin1Char('m') || l == QLatin1Char('y');
}

struct Pieza {
    QChar kind;  // 'd', 'm', 'y' or 0 for a separator
    int width = 0;
    QString literal;
};

// Runs are grouped regardless of case, and neighbouring separator characters form one literal.
// "dd/mm/yyyy" gives d2, "/", m2, "/", y4, while "yyyymmdd" gives three pieces with no literal
// between them. A literal is never empty, which leerFecha relies on when it looks at its first
// character.
QList<Pieza> piezas(const QString& formato) {
    QList<Pieza> out;
    for (qsizetype i = 0; i < formato.size();) {
        const QChar c = formato.at(i);
        qsizetype run = 1;
        if (isPlaceholder(c)) {
            while (i + run < formato.size() && formato.at(i + run).toLower() == c.toLower()) ++run;
            out << Pieza{c.toLower(), int(run), {}};
        } else {
            while (i + run < formato.size() && !isPlaceholder(formato.at(i + run))) ++run;
            out << Pieza{QChar(), 0, formato.mid(i, run)};
        }
        i += run;
    }
    return out;
}
} // namespace

QString formatearFecha(const QDate& date, const QString& formato) {
    if (!date.isValid()) return {};
    QString out;
    for (const Pieza& p : piezas(formato)) {
        if (p.kind.isNull()) {
            out += p.literal;
        } else if (p.kind == QLatin1Char('d')) {
            out += p.width >= 2 ? QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0')) : QString::number(date.day());
        } else if (p.kind == QLatin1Char('m')) {
            if (p.width >= 3) out += QLatin1String(kMesesEs[date.month() - 1]);
            else out += p.width == 2 ? QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0'))
                                     : QString::number(date.month());
        } else {
            // 2024 comes out as 24 for "y" or "yy", and as 2024 for longer runs.
            out += p.width <= 2 ? QStringLiteral("%1").arg(date.year() % 100, 2, 10, QLatin1Char('0'))
                                : QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
        }
    }
    return out;
}

FechaLeida leerFecha(QStringView text, const QString& formato) {
    FechaLeida out;
    const QList<Pieza> ps = piezas(formato);
    qsizetype pos = 0;
    while (pos < text.size() && text.at(pos).isSpace()) ++pos;
    int d = -1, m = -1, y = -1;
    bool twoDigitYear = false;
    for (int k = 0; k < ps.size(); ++k) {
        const Pieza& p = ps[k];
        if (p.kind.isNull()) {
            // One separator character of the text stands for the format's separator.
            if (pos >= text.size()) return {};
            const QChar c = text.at(pos);
            if (c != QLatin1Char('/') && c != QLatin1Char('-') && c != QLatin1Char('.') && c != p.literal.at(0)) return {};
            ++pos;
            continue;
        }
        // Another placeholder follows with no separator, so only a fixed width can tell where this
        // run ends: in "yyyymmdd", 20240315 splits into 2024, 03 and 15. Before a separator or at
        // the end, one digit is enough.
        const bool compact = k + 1 < ps.size() && !ps[k + 1].kind.isNull();
        if (p.kind == QLatin1Char('m') && p.width >= 3) {
            const QString name = text.mid(pos, 3).toString().toUpper();
            int found = -1;
            for (int i = 0; i < 12 && found < 0; ++i)
                if (name == QLatin1String(kMesesEs[i]) || name == QLatin1String(kMesesEn[i])) found = i + 1;
            if (found < 0) return {};
            m = found;
            pos += 3;
            continue;
        }
        const int maxWidth = p.kind == QLatin1Char('y') ? 4 : 2;
        const int minWidth = compact ? (p.kind == QLatin1Char('y') ? (p.width <= 2 ? 2 : 4) : 2) : 1;
        const int take = compact ? minWidth : maxWidth;
        qsizetype n = 0;
        while (n < take && pos + n < text.size() && text.at(pos + n).isDigit() && text.at(pos + n).unicode() < 128) ++n;
        if (n < minWidth) return {};
        const int v = text.mid(pos, n).toInt();
        pos += n;
        if (p.kind == QLatin1Char('d')) d = v;
        else if (p.kind == QLatin1Char('m')) m = v;
        else {
            y = v;
            twoDigitYear = n <= 2;
        }
    }
    // A format lacking day, month or year leaves its -1 here, so it can never give a date.
    if (d < 0 || m < 0 || y < 0) return {};
    // 49 becomes 2049 and 50 becomes 1950. A one-digit year counts as two-digit, so 5 becomes
    // 2005.
    if (twoDigitYear) y += y < 50 ? 2000 : 1900;
    const QDate date(y, m, d);
    if (!date.isValid()) return {};
    // An optional time.
    qsizetype rest = pos;
    while (rest < text.size() && text.at(rest).isSpace()) ++rest;
    if (rest == text.size()) {
        out.date = date;
        return out;
    }
    // Text directly after the date, such as a fifth year digit, makes the whole read fail; a time
    // must be set apart by a blank.
    if (rest == pos) return {};
    const QStringView t = text.mid(rest).trimmed();
    const QList<QStringView> parts = t.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3) return {};
    // Seconds stay 0 when the text has only hours and minutes.
    int hms[3] = {0, 0, 0};
    for (int i = 0; i < parts.size(); ++i) {
        if (parts[i].isEmpty() || parts[i].size() > 2) return {};
        for (QChar c : parts[i])
            if (!c.isDigit() || c.unicode() >= 128) return {};
        hms[i] = parts[i].toInt();
    }
    const QTime time(hms[0], hms[1], hms[2]);
    if (!time.isValid()) return {};
    out.date = date;
    out.time = time;
    return out;
}

QStringList corridasMascara(const QString& mascara) {
    QStringList out;
    for (const Pieza& p : piezas(mascara))
        if (!p.kind.isNull()) out << QString(p.width, p.kind);
    return out;
}

} // namespace kv::qbe
