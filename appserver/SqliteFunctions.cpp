/*
 * Gives an SQLite connection its own upper, lower and date_trunc, so that SQL using them behaves
 * much as on PostgreSQL. registerSqliteFunctions ties the names to the callbacks: mapCase changes
 * case for the whole of Unicode, and dateTrunc brings stored date texts to one form through
 * canonicalStamp. The registration belongs to one connection, so each connection that runs such
 * SQL needs its own call.
 */
#include "appserver/SqliteFunctions.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <sqlite3.h>

namespace kv::server {
namespace {

template <char32_t (*Map)(char32_t)>
void mapCase(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // NULL stays NULL, as SQL expects; a number goes on as its text form.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // Asked for after sqlite3_value_text, which may convert the value; the byte count then matches
    // the UTF-8 text.
    const int n = sqlite3_value_bytes(argv[0]);
    const QString in = QString::fromUtf8(text, n);
    QString out;
    out.reserve(in.size());
    // One code point at a time, never a longer mapping ("ß" stays "ß", as in PostgreSQL).
    for (qsizetype i = 0; i < in.size(); ++i) {
        char32_t c = in.at(i).unicode();
        // A character beyond U+FFFF takes two units, joined here, and the extra step skips the
        // second. Thus D801 DC28 is mapped as U+10428, and its capital U+10400 is written back as
        // D801 DC00.
        if (QChar::isHighSurrogate(c) && i + 1 < in.size() && in.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(in.at(i), in.at(i + 1));
            ++i;
        }
        const char32_t m = Map(c);
        if (QChar::requiresSurrogates(m)) {
            out += QChar(QChar::highSurrogate(m));
            out += QChar(QChar::lowSurrogate(m));
        } else {
            out += QChar(char16_t(m));
        }
    }
    const QByteArray utf8 = out.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 ends with this
    // call.
    sqlite3_result_text(ctx, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

char32_t toUpper(char32_t c) { return QChar::toUpper(c); }
char32_t toLower(char32_t c) { return QChar::toLower(c); }

// "yyyy-MM-dd", then optionally [ T]HH:mm[:ss[.f...]]: the canonical text, or empty.
QByteArray canonicalStamp(QByteArrayView s) {
    const auto digits = [&](qsizetype at, qsizetype n) {
        // Answers false past the end, so a true result also means that those positions can be
        // read.
        if (at + n > s.size()) return false;
        for (qsizetype i = at; i < at + n; ++i)
            if (s[i] < '0' || s[i] > '9') return false;
        return true;
    };
    // Only the shape is tested, not whether the month or day exists. The length check must come
    // before s[4] and s[7] are read.
    if (!digits(0, 4) || s.size() < 10 || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2)) return {};
    QByteArray out = s.first(10).toByteArray();
    // Missing parts count as zero: "2024-03-05T10:20" becomes "2024-03-05 10:20:00.000". Every
    // result has 23 characters, so comparing as text also orders by time.
    QByteArray hh = "00", mm = "00", ss = "00", ms = "000";
    qsizetype at = 10;
    if (at < s.size()) {
        if ((s[at] != ' ' && s[at] != 'T') || !digits(at + 1, 2) || at + 3 >= s.size() || s[at + 3] != ':' ||
            !digits(at + 4, 2))
            return {};
        hh = s.sliced(at + 1, 2).toByteArray();
        mm = s.sliced(at + 4, 2).toByteArray();
        at += 6;
        if (at < s.size() && s[at] == ':') {
            if (!digits(at + 1, 2)) return {};
            ss = s.sliced(at + 1, 2).toByteArray();
            at += 3;
            if (at < s.size() && s[at] == '.') {
                ++at;
                qsizetype end = at;
                while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
                if (end == at) return {};
                // At least one digit is present, so two zeros are enough: "5" gives "500" and
                // "123456" gives "123".
                ms = (s.sliced(at, end - at).toByteArray() + "00").left(3); // milliseconds, the rest cut
                at = end;
            }
        }
        // Anything left over, such as "Z" or an offset, makes the text no stamp, and dateTrunc
        // then returns it unchanged.
        if (at != s.size()) return {};
    }
    return out + ' ' + hh + ':' + mm + ':' + ss + '.' + ms;
}

void dateTrunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const QByteArray unit = QByteArray(reinterpret_cast<const char*>(sqlite3_value_text(argv[0]))).toLower();
    if (unit != "milliseconds") {
        sqlite3_result_error(ctx, "date_trunc: solo se admite la unidad 'milliseconds'", -1);
        return;
    }
    if (sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, argv[1]); // null, or a value that is no stored date
        return;
    }
    const QByteArrayView text(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])), sqlite3_value_bytes(argv[1]));
    const QByteArray stamp = canonicalStamp(text);
    // Text that is no stamp comes back as it was instead of failing the whole query.
    if (stamp.isEmpty()) {
        sqlite3_result_value(ctx, argv[1]);
        return;
    }
    sqlite3_result_text(ctx, stamp.constData(), int(stamp.size()), SQLITE_TRANSIENT);
}

} // namespace

bool registerSqliteFunctions(sqlite3* h) {
    // SQLITE_DETERMINISTIC promises the same result for the same input, so the callbacks must not
    // depend on changing state.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    // The first failure ends the chain, so after false the functions before it may already be
    // registered.
    return sqlite3_create_function_v2(h, "upper", 1, flags, nullptr, mapCase<toUpper>, nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function_v2(h, "lower", 1, flags, nullptr, mapCase<toLower>, nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function_v2(h, "date_trunc", 2, flags, nullptr, dateTrunc, nullptr, nullptr, nullptr) ==
               SQLITE_OK;
}

} // namespace kv::server
