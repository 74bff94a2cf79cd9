/*
 * Reads SQL text without parsing its grammar. The private `scan` walks a text once, copying
 * nothing itself: it hands code characters to one callback and whole literals, quoted identifiers
 * and comments to another. `parseSql` builds the "?" form, the parameter names and the statement
 * count from those two streams, and `parseSqlKept` puts a per-thread cache in front of it.
 * `wordsOf` collects upper-cased words from the same walk, and `mainTableOf` searches that list
 * for the first table keyword.
 */
#include "appserver/SqlText.h"

#include <QHash>
#include <functional>

namespace kv::server {
namespace {

bool isIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// Walks the text; calls `onCode` for each character outside literals and comments with its
// index, and lets it consume further characters by returning the next index to read.
void scan(const QString& s, const std::function<qsizetype(qsizetype)>& onCode,
          const std::function<void(qsizetype, qsizetype)>& onSkipped = {}) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s[i];
        qsizetype start = i;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (s[i] == c) {
                    // A doubled quote is an escaped one and stays inside: 'it''s' is one literal.
                    // Without a closing quote the literal runs to the end of the text.
                    if (i + 1 < n && s[i + 1] == c) { i += 2; continue; }
                    ++i;
                    break;
                }
                ++i;
            }
        } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            while (i < n && s[i] != QLatin1Char('\n')) ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            i += 2;
            while (i < n && !(s[i] == QLatin1Char('*') && i + 1 < n && s[i + 1] == QLatin1Char('/'))) ++i;
            // An unclosed comment stops at the end of the text, where i + 2 would point beyond it.
            i = qMin(n, i + 2);
        } else {
            i = onCode(i);
            continue;
        }
        if (onSkipped) onSkipped(start, i);
    }
}

} // namespace

ParsedSql parseSql(const QString& sql) {
    ParsedSql out;
    out.positional.reserve(sql.size());
    bool content = false;
    scan(
        sql,
        [&](qsizetype i) -> qsizetype {
            const QChar c = sql[i];
            if (c == QLatin1Char(':')) {
                // Both colons are consumed together; otherwise the second one in "x::date" would
                // start a parameter named "date".
                if (i + 1 < sql.size() && sql[i + 1] == QLatin1Char(':')) { // a cast, "::type"
                    out.positional += QLatin1String("::");
                    content = true;
                    return i + 2;
                }
                // A colon right after an identifier character or digit is plain text, so "a[1:n]"
                // holds no parameter.
                if (i + 1 < sql.size() && isIdentStart(sql[i + 1]) && (i == 0 || !isIdentChar(sql[i - 1]))) {
                    qsizetype j = i + 1;
                    while (j < sql.size() && isIdentChar(sql[j])) ++j;
                    out.names.append(sql.mid(i + 1, j - i - 1));
                    // Taken before the "?" is added, so it is that mark's own index: "A=:X AND
                    // B=:Y" gives "A=? AND B=?" with marks 2 and 10.
                    out.marks.append(out.positional.size());
                    out.positional += QLatin1Char('?');
                    content = true;
                    return j;
                }
            }
            if (c == QLatin1Char(';')) {
                // Empty statements do not count: "A;;B" gives 2, the last one being added after
                // the scan.
                if (content) ++out.statementCount;
                content = false;
            } else if (!c.isSpace()) {
                content = true;
            }
            out.positional += c;
            return i + 1;
        },
        [&](qsizetype a, qsizetype b) {
            const QString piece = sql.mid(a, b - a);
            // Comments are copied but are not content, so a text of comments alone has 0
            // statements.
            if (!piece.startsWith(QLatin1String("--")) && !piece.startsWith(QLatin1String("/*"))) content = true;
            out.positional += piece;
        });
    if (content) ++out.statementCount;
    return out;
}

QStringList wordsOf(const QString& sql) {
    QStringList words;
    scan(
        sql,
        [&](qsizetype i) -> qsizetype {
            // Digits cannot start a word, but the letters after them can: "1e5" yields "E5".
            if (isIdentStart(sql[i])) {
                qsizetype j = i;
                while (j < sql.size() && isIdentChar(sql[j])) ++j;
                words.append(sql.mid(i, j - i).toUpper());
                return j;
            }
            return i + 1;
        },
        [&](qsizetype a, qsizetype b) {
            // A quoted identifier names a table or column as well.
            if (sql[a] == QLatin1Char('"') && b - a >= 2) words.append(sql.mid(a + 1, b - a - 2).toUpper());
        });
    return words;
}

ParsedSql parseSqlKept(const QString& sql) {
    constexpr qsizetype kKept = 128;
    thread_local QHash<QString, ParsedSql> kept;
    if (const auto it = kept.constFind(sql); it != kept.cend()) return *it;
    // The whole cache is dropped when full. Results are returned by value, so callers keep theirs.
    if (kept.size() >= kKept) kept.clear();
    return *kept.insert(sql, parseSql(sql));
}

QString mainTableOf(const QString& sql) {
    const QStringList w = wordsOf(sql);
    // The bound leaves out a keyword that ends the text, since no table follows it.
    for (qsizetype i = 0; i + 1 < w.size(); ++i) {
        // INTO counts only after INSERT, so the target of a SELECT ... INTO is passed over.
        if (w[i] == QLatin1String("FROM") || w[i] == QLatin1String("UPDATE") ||
            (w[i] == QLatin1String("INTO") && i > 0 && w[i - 1] == QLatin1String("INSERT"))) {
            QString t = w[i + 1];
            // "schema.table" comes back as two words; the scanner drops the dot.
            return t;
        }
    }
    return {};
}

} // namespace kv::server
