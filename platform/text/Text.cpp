/*
 * Converts dates, times and numbers to and from text under a FormatSettings, and holds small
 * helpers for trimming, upper-casing, GUIDs and escaping control characters. Formatting translates
 * the suite's notation to Qt's on each call, while both date parsers share one pattern match and
 * take just the order of day, month and year from the format. Callers that pass no settings share
 * the one mutable instance of process(), so a change there affects their later calls.
 */
#include "platform/text/Text.h"

#include <QRegularExpression>
#include <QUuid>

namespace kv {

QString trimmed(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).unicode() <= 32) ++b;
    while (e > b && text.at(e - 1).unicode() <= 32) --e;
    return text.mid(b, e - b);
}

QString upperAscii(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() >= 'a' && c.unicode() <= 'z') c = QChar(c.unicode() - 32);
    return out;
}

QString newGuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

FormatSettings& FormatSettings::process() {
    // Returned by reference, so callers can change the formats for the whole process.
    static FormatSettings settings;
    return settings;
}

QString toQtDateFormat(const QString& suiteFormat) {
    // Suite notation: m/mm are months, n/nn minutes; Qt wants M/MM and m/mm.
    QString out;
    const QString f = suiteFormat;
    for (qsizetype i = 0; i < f.size();) {
        const QChar c = f.at(i).toLower();
        // Counts a run of the same letter in either case, so "DD" is handled like "dd".
        qsizetype run = 1;
        while (i + run < f.size() && f.at(i + run).toLower() == c) ++run;
        // Each run becomes its Qt counterpart: "dd/mm/yyyy" gives "dd/MM/yyyy" and "hh:nn:ss"
        // gives "HH:mm:ss". Other letters are quoted so that Qt prints them as they are.
        if (c == QLatin1Char('d')) out += QString(run, QLatin1Char('d'));
        else if (c == QLatin1Char('m')) out += QString(qMin<qsizetype>(run, 4), QLatin1Char('M'));
        else if (c == QLatin1Char('y')) out += (run <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy"));
        else if (c == QLatin1Char('h')) out += QString(qMin<qsizetype>(run, 2), QLatin1Char('H'));
        else if (c == QLatin1Char('n')) out += QString(qMin<qsizetype>(run, 2), QLatin1Char('m'));
        else if (c == QLatin1Char('s')) out += QString(qMin<qsizetype>(run, 2), QLatin1Char('s'));
        else if (c.isLetter()) out += QLatin1Char('\'') + f.mid(i, run) + QLatin1Char('\'');
        else out += f.mid(i, run);
        i += run;
    }
    return out;
}

QString formatDate(const QDate& date, const FormatSettings& fs) {
    return date.isValid() ? date.toString(toQtDateFormat(fs.shortDateFormat)) : QString();
}

QString formatDateTime(const QDateTime& value, const FormatSettings& fs) {
    if (!value.isValid()) return {};
    const QString d = formatDate(value.date(), fs);
    // Midnight is shown as the date alone, and parseDateTime reads such a text back as midnight.
    if (value.time() == QTime(0, 0)) return d;
    return d + QLatin1Char(' ') + value.time().toString(toQtDateFormat(fs.longTimeFormat));
}

namespace {
// Order of day, month and year in the short date format, e.g. "DMY".
QString dateOrder(const QString& fmt) {
    // Keeps the first appearance of each letter: "yyyy-mm-dd" gives "YMD". A format lacking one of
    // the three falls back to "DMY", so the caller can index three positions.
    QString order;
    for (QChar c : fmt) {
        const QChar u = c.toUpper();
        if ((u == QLatin1Char('D') || u == QLatin1Char('M') || u == QLatin1Char('Y')) && !order.contains(u))
            order += u;
    }
    return order.size() == 3 ? order : QStringLiteral("DMY");
}
} // namespace

namespace {
bool parseDateParts(const QString& text, const FormatSettings& fs, QDate& date, QTime& time) {
    // Any character that is neither a digit nor a blank separates the date parts, whatever
    // separator the format has. The time is optional, and so are its seconds.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{1,4})[^\d\s](\d{1,2})[^\d\s](\d{1,4})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return false;
    const QString order = dateOrder(fs.shortDateFormat);
    int d = 0, mo = 0, y = 0;
    for (int i = 0; i < 3; ++i) {
        const QString part = m.captured(i + 1);
        const int v = part.toInt();
        switch (order.at(i).unicode()) {
        case 'D': d = v; break;
        case 'M': mo = v; break;
        default:
            y = v;
            // The number of digits typed decides, not the value: "49" is 2049, "50" is 1950 and
            // "0049" stays 49.
            if (part.size() <= 2) y += (y < 50 ? 2000 : 1900);
        }
    }
    date = QDate(y, mo, d);
    // QDate refuses days that do not exist, such as 31 February.
    if (!date.isValid()) return false;
    time = QTime(0, 0);
    if (m.capturedLength(4)) {
        // Missing seconds are an empty capture, which toInt() turns into 0.
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        if (!time.isValid()) return false;
    }
    return true;
}
} // namespace

QDateTime parseDateTime(const QString& text, const FormatSettings& fs) {
    QDate date;
    QTime time;
    if (!parseDateParts(text, fs, date, time)) return {};
    return QDateTime(date, time);
}

QDate parseDate(const QString& text, const FormatSettings& fs) {
    QDate date;
    QTime time;
    return parseDateParts(text, fs, date, time) ? date : QDate();
}

QString formatFloat(double value, const FormatSettings& fs) {
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3.
    QString s = QString::number(value, 'g', 15);
    if (fs.decimalSeparator != QLatin1Char('.')) s.replace(QLatin1Char('.'), fs.decimalSeparator);
    return s;
}

bool parseFloat(const QString& text, double& out, const FormatSettings& fs) {
    QString s = trimmed(text);
    if (fs.decimalSeparator != QLatin1Char('.')) {
        // With another separator a point is refused, so "1.5" is not a number under a comma while
        // "1,5" is.
        if (s.contains(QLatin1Char('.'))) return false;
        s.replace(fs.decimalSeparator, QLatin1Char('.'));
    }
    bool ok = false;
    // The result is assigned even when the text is not a number, so callers must check the return
    // value before using it.
    out = s.toDouble(&ok);
    return ok;
}

bool isHiddenControl(QChar ch) {
    const char16_t c = ch.unicode();
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

QString escapedControls(const QString& text, bool keepLines) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        const char16_t c = ch.unicode();
        // A CR counts as part of a line end when an LF follows; a lone CR is escaped even with
        // keepLines.
        const bool line = c == u'\n' || c == u'\t' || (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n');
        if (!isHiddenControl(ch) || (keepLines && line))
            out += ch;
        else if (c < 0x100)
            out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u{%1}").arg(int(c), 4, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace kv
