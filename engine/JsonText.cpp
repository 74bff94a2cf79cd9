/*
 * Writes and reads JSON as text, without building a document tree. The writing half quotes and
 * escapes strings and joins name/value pairs into a compact object. The reading half runs a strict
 * recursive parser over the raw bytes, follows a dotted member path while it checks the syntax,
 * and remembers where the value at the end of the path begins and ends. That byte range is then
 * turned into the result's text, so numbers keep their written digits. A syntax error travels as
 * an exception inside the reader and is turned into a result with an error text at the entry
 * point.
 */
#include "engine/JsonText.h"

#include <QStringDecoder>
#include <QStringList>

#include <cstring>
#include <optional>

namespace kv {

// Characters that need no escape are copied in runs, not one by one: `run` marks the first
// character not yet written, and each escaped character closes the run before it. For a"b the run
// "a" goes out, then \", then the final append after the loop writes "b". Characters from 0x20 up,
// other than the quote and the backslash, stay as they are, non-ASCII ones included.
void appendJsonString(QString& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += QLatin1Char('"');
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    const QChar* run = p; // start of the characters copied unchanged
    for (; p != end; ++p) {
        const char16_t c = p->unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\') continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            out += QLatin1String("\\u00");
            out += QLatin1Char(hex[(c >> 4) & 0xF]);
            out += QLatin1Char(hex[c & 0xF]);
        }
    }
    out.append(run, p - run);
    out += QLatin1Char('"');
}

QString jsonString(const QString& text) {
    QString out;
    appendJsonString(out, text);
    return out;
}

// Members keep the list's order and every value goes out as a JSON string: the pair (a, 1) gives
// {"a":"1"}. An empty list gives {}.
QByteArray compactJsonObject(const QList<QPair<QString, QString>>& members) {
    // Written by hand: QJsonObject would merge repeated names.
    QString out;
    out += QLatin1Char('{');
    bool first = true;
    for (const auto& m : members) {
        if (!first) out += QLatin1Char(',');
        first = false;
        appendJsonString(out, m.first);
        out += QLatin1Char(':');
        appendJsonString(out, m.second);
    }
    out += QLatin1Char('}');
    return out.toUtf8();
}

namespace {

// A strict reader of JSON text (RFC 8259) that walks a member path and keeps the text of the
// value it finds: numbers keep their digits as written, never through a double.
class PathReader {
public:
    // Only pointers into the bytes are kept, so `text` must outlive both the reader and the
    // begin/end of any Value it returns.
    explicit PathReader(const QByteArray& text) : m_p(text.constData()), m_begin(m_p), m_end(m_p + text.size()) {}

    struct Error {
        QString text;
        // Counted in bytes from the start of the document, not in characters.
        qsizetype offset;
    };

    enum class Kind { Object, Array, String, Number, True, False, Null };
    // begin and end delimit the value's bytes as written, end excluded; for a string they include
    // the quotes.
    struct Value {
        Kind kind = Kind::Null;
        const char* begin = nullptr;
        const char* end = nullptr;
        QString string; // Kind::String: the decoded text
    };

    // Reads the whole document; the value at `path` (empty: the document itself), when found.
    // `why` tells why it was not found.
    std::optional<Value> run(const QStringList& path, QString* why) {
        // The cursor is not rewound here, so a reader serves for one run. The document is read to
        // its end even once the value is found: a syntax error further on still fails the whole
        // run.
        m_path = path;
        skipBlanks();
        std::optional<Value> found;
        value(0, &found, why);
        skipBlanks();
        if (m_p != m_end) fail("texto después del valor");
        return found;
    }

    static QString kindName(Kind k) {
        switch (k) {
        case Kind::Object: return QStringLiteral("un objeto");
        case Kind::Array: return QStringLiteral("un arreglo");
        case Kind::String: return QStringLiteral("un texto");
        case Kind::Number: return QStringLiteral("un número");
        case Kind::True:
        case Kind::False: return QStringLiteral("un valor lógico");
        case Kind::Null: return QStringLiteral("null");
        }
        return {};
    }

private:
    [[noreturn]] void fail(const char* what) const { throw Error{QString::fromUtf8(what), qsizetype(m_p - m_begin)}; }

    void skipBlanks() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }

    bool literal(const char* word) {
        const qsizetype n = qsizetype(strlen(word));
        // The length is compared first so that memcmp never reads past the end of the document.
        // What follows the word is left to the caller: in "truex" the word matches and the x fails
        // afterwards.
        if (m_end - m_p < n || memcmp(m_p, word, size_t(n)) != 0) return false;
        m_p += n;
        return true;
    }

    // depth: how many names of the path lead here. `found` is set when depth == path size.
    void value(qsizetype depth, std::optional<Value>* found, QString* why) {
        // Objects and arrays recurse through here, so the limit bounds the use of the stack. A
        // scalar counts as a level too: 1000 levels are accepted, the next one fails.
        if (++m_nesting > 1000) fail("demasiados niveles anidados");
        Value v;
        v.begin = m_p;
        if (m_p == m_end) fail("falta un valor");
        const char c = *m_p;
        if (c == '{') {
            v.kind = Kind::Object;
            // The object gets its own depth and looks for the path's name at that index. When the
            // path already ends here it looks for nothing, and `found` is filled below with the
            // object itself.
            object(depth, found, why);
        } else if (c == '[') {
            v.kind = Kind::Array;
            array();
        } else if (c == '"') {
            v.kind = Kind::String;
            v.string = string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = Kind::Number;
            number();
        } else if (literal("true")) {
            v.kind = Kind::True;
        } else if (literal("false")) {
            v.kind = Kind::False;
        } else if (literal("null")) {
            v.kind = Kind::Null;
        } else {
            fail("valor no válido");
        }
        v.end = m_p;
        --m_nesting;
        // Three cases: the path ends at this value, it is still on the way, or it is off the path
        // (depth beyond the size) and nothing is reported. Path a.b on {"a":5} reaches 5 at depth
        // 1 of 2, which is not an object, so the reason names 'a' as a number.
        if (depth == m_path.size()) {
            *found = std::move(v);
        } else if (depth < m_path.size() && v.kind != Kind::Object && why->isEmpty()) {
            const QString reached = depth == 0 ? QStringLiteral("la respuesta")
                                               : QStringLiteral("'%1'").arg(m_path.mid(0, depth).join(QLatin1Char('.')));
            *why = QStringLiteral("%1 es %2, no un objeto con el miembro '%3'")
                       .arg(reached, kindName(v.kind), m_path.join(QLatin1Char('.')));
        }
    }

    void object(qsizetype depth, std::optional<Value>* found, QString* why) {
        ++m_p;
        skipBlanks();
        const bool onPath = depth < m_path.size();
        bool matched = false;
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
        } else {
            while (true) {
                skipBlanks();
                if (m_p == m_end || *m_p != '"') fail("se esperaba el nombre de un miembro");
                const QString name = string();
                skipBlanks();
                if (m_p == m_end || *m_p != ':') fail("se esperaba ':'");
                ++m_p;
                skipBlanks();
                // A repeated name: the last one counts.
                if (onPath && name == m_path.at(depth)) {
                    std::optional<Value> inner;
                    QString innerWhy;
                    // The member is read into fresh variables so that a repeated name fully
                    // replaces the earlier outcome. With path a.b, {"a":{"b":1},"a":5} ends as not
                    // found, and {"a":5,"a":{"b":1}} finds 1 with the earlier reason cleared.
                    value(depth + 1, &inner, &innerWhy);
                    *found = std::move(inner);
                    if (!innerWhy.isEmpty() || matched) *why = innerWhy;
                    matched = true;
                } else {
                    std::optional<Value> ignored;
                    QString ignoredWhy;
                    value(m_path.size() + 1, &ignored, &ignoredWhy); // never on the path
                }
                skipBlanks();
                // After a comma the loop demands another name, so a trailing comma as in {"a":1,}
                // is an error.
                if (m_p != m_end && *m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (m_p != m_end && *m_p == '}') {
                    ++m_p;
                    break;
                }
                fail("se esperaba ',' o '}'");
            }
        }
        if (onPath && !matched && why->isEmpty())
            *why = QStringLiteral("la respuesta no tiene el miembro '%1'").arg(m_path.join(QLatin1Char('.')));
    }

    // Elements are checked for syntax but are never on the path: a path cannot index an array, and
    // a name such as 0 only matches an object member.
    void array() {
        ++m_p;
        skipBlanks();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return;
        }
        while (true) {
            skipBlanks();
            std::optional<Value> ignored;
            QString ignoredWhy;
            value(m_path.size() + 1, &ignored, &ignoredWhy);
            skipBlanks();
            if (m_p != m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p != m_end && *m_p == ']') {
                ++m_p;
                return;
            }
            fail("se esperaba ',' o ']'");
        }
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The cursor moves only after all four digits are valid, so an error's offset points at the
    // first of them. 00e9 gives 0xE9.
    char16_t hex4() {
        if (m_end - m_p < 4) fail("escape \\u incompleto");
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(m_p[i]);
            if (h < 0) fail("escape \\u no válido");
            v = v * 16 + h;
        }
        m_p += 4;
        return char16_t(v);
    }

    // Reads names and values alike. Unescaped bytes gather in `raw` and are decoded together,
    // because a UTF-8 character may take several bytes; they are flushed before each escape to
    // keep the text in order.
    QString string() {
        ++m_p; // the opening quote
        QByteArray raw;
        QString out;
        const auto flushRaw = [&] {
            if (raw.isEmpty()) return;
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            out += utf8.decode(raw);
            // The decoder's error state is known only after the append above has carried out the
            // conversion.
            if (utf8.hasError()) fail("texto que no es UTF-8");
            raw.clear();
        };
        while (true) {
            if (m_p == m_end) fail("texto sin cerrar");
            // Unsigned, because with a signed char the bytes of non-ASCII characters would be
            // negative and pass for control characters.
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                break;
            }
            if (c < 0x20) fail("carácter de control en un texto");
            if (c != '\\') {
                raw += char(c);
                ++m_p;
                continue;
            }
            flushRaw();
            ++m_p;
            if (m_p == m_end) fail("escape incompleto");
            const char e = *m_p++;
            switch (e) {
            case '"': out += QLatin1Char('"'); break;
            case '\\': out += QLatin1Char('\\'); break;
            case '/': out += QLatin1Char('/'); break;
            case 'b': out += QChar(u'\b'); break;
            case 'f': out += QChar(u'\f'); break;
            case 'n': out += QChar(u'\n'); break;
            case 'r': out += QChar(u'\r'); break;
            case 't': out += QChar(u'\t'); break;
            case 'u': {
                const char16_t u = hex4();
                if (QChar::isHighSurrogate(u)) {
                    if (!(m_end - m_p >= 2 && m_p[0] == '\\' && m_p[1] == 'u')) fail("sustituto sin pareja");
                    m_p += 2;
                    const char16_t low = hex4();
                    if (!QChar::isLowSurrogate(low)) fail("sustituto sin pareja");
                    out += QChar(u);
                    out += QChar(low);
                } else if (QChar::isLowSurrogate(u)) {
                    fail("sustituto sin pareja");
                } else {
                    out += QChar(u);
                }
                break;
            }
            default: fail("escape no válido");
            }
        }
        flushRaw();
        return out;
    }

    // The caller has already seen a '-' or a digit. Only the extent is checked; nothing is
    // converted.
    void number() {
        const auto digits = [&] {
            const char* start = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
            return m_p - start;
        };
        if (*m_p == '-') ++m_p;
        if (m_p == m_end) fail("número no válido");
        // A leading zero stands alone: in 012 the number ends after the 0, and the 1 then fails as
        // an unexpected character in whatever encloses it.
        if (*m_p == '0') {
            ++m_p;
        } else if (digits() == 0) {
            fail("número no válido");
        }
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (digits() == 0) fail("número no válido");
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (digits() == 0) fail("número no válido");
        }
    }

    const char* m_p;
    const char* m_begin;
    const char* m_end;
    QStringList m_path;
    int m_nesting = 0;
};

// Objects and arrays as compact text: blanks between tokens left out, everything else (strings,
// numbers) as written.
QString compactText(const char* begin, const char* end) {
    // Expects text the reader has already accepted. { "a b" : 1.50 } becomes {"a b":1.50}.
    QByteArray out;
    out.reserve(end - begin);
    bool inString = false;
    for (const char* p = begin; p != end; ++p) {
        const char c = *p;
        if (inString) {
            out += c;
            // The character after a backslash is copied with it, so an escaped quote does not end
            // the string.
            if (c == '\\' && p + 1 != end) out += *++p;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return QString::fromUtf8(out);
}

} // namespace

// Three outcomes: invalid JSON (error, parsed not set), valid JSON without the member (parsed and
// error), or the value (parsed and found). Path data.id on {"data":{"id":"7"}} gives 7. Since the
// dot separates names, a member whose own name has a dot cannot be reached.
JsonPathResult jsonValueAtPath(const QByteArray& document, const QString& path) {
    JsonPathResult r;
    // Splitting an empty string would give one empty name and search for a member called "", so
    // the empty path is made an empty list, which selects the whole document.
    const QStringList names = path.isEmpty() ? QStringList() : path.split(QLatin1Char('.'));
    PathReader reader(document);
    QString why;
    std::optional<PathReader::Value> v;
    try {
        v = reader.run(names, &why);
    } catch (const PathReader::Error& e) {
        r.error = QStringLiteral("Respuesta JSON no válida: %1 (posición %2)").arg(e.text).arg(e.offset);
        return r;
    }
    r.parsed = true;
    if (!v) {
        r.error = why.isEmpty() ? QStringLiteral("la respuesta no tiene el miembro '%1'").arg(path) : why;
        return r;
    }
    r.found = true;
    switch (v->kind) {
    case PathReader::Kind::String: r.value = v->string; break;
    // The value is left untouched but found is set, which tells a null member from a missing one.
    case PathReader::Kind::Null: break;
    case PathReader::Kind::Number:
    case PathReader::Kind::True:
    case PathReader::Kind::False: r.value = QString::fromLatin1(v->begin, v->end - v->begin); break;
    case PathReader::Kind::Object:
    // Strings inside keep their quotes and escapes as written, unlike a string found directly,
    // which is returned decoded.
    case PathReader::Kind::Array: r.value = compactText(v->begin, v->end); break;
    }
    return r;
}

} // namespace kv
