/*
 * Turns the text of an OpenAPI description into flat arrays of nodes and answers lookups on them.
 * Text that opens like JSON goes through JsonReader, other text through the yaml-cpp parser; both
 * send the same events to Builder, which fills the arrays of the Document. When JsonReader stops
 * at something YAML may read, the half-built arrays are emptied and the YAML parser starts again
 * from the first byte. Afterwards a Value, which is a document pointer and a node index, reads the
 * arrays, and the first search of a large map adds an index for it.
 */
#include "engine/OpenApiDocument.h"

#include "platform/text/Error.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cctype>
#include <cstring>
#include <istream>
#include <limits>
#include <streambuf>

namespace kv::openapi {

namespace {

// Stands for no node, no key id and no anchor target, so a real index must stay below it; node()
// stops before handing it out.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kIndexFrom = 16; // maps with more members are searched through a hash
// The largest value the 29-bit n of a Node can hold, 536870911. OnScalar and close() test against
// it before they store a length or a member count.
constexpr std::uint32_t kMaxLength = (1u << 29) - 1;

// Stored in the 3 bits a Node has beside n, so values above 7 do not fit. kBuilding marks a
// container whose end has not come yet: OnAlias uses it to detect a node that would contain
// itself, and close() replaces it.
enum NodeKind : std::uint32_t { kMissing, kNull, kScalar, kSequence, kMap, kBuilding };

// The text as a stream, without a copy.
class MemoryBuffer : public std::streambuf {
public:
    // The whole text is the get area from the start, so the inherited underflow reports the end of
    // input once it is used up. The bytes must outlive the stream.
    MemoryBuffer(const char* begin, std::size_t size) {
        char* b = const_cast<char*>(begin); // only read: the get area is never written
        setg(b, b, b + size);
    }
};

QString where(const YAML::Mark& m) { return QStringLiteral("línea %1, columna %2").arg(m.line + 1).arg(m.column + 1); }

// The parser's messages, in the system's words; the parts after a prefix (a character, a
// number) are kept.
QString spanishMessage(const std::string& msg) {
    // The first entry that is a prefix of the message wins, so an entry that begins with the whole
    // text of another must come before it.
    static const std::pair<const char*, const char*> kMessages[] = {
        {YAML::ErrorMsg::END_OF_MAP, "falta el final de un objeto"},
        {YAML::ErrorMsg::END_OF_MAP_FLOW, "falta el '}' que cierra un objeto"},
        {YAML::ErrorMsg::END_OF_SEQ, "falta el final de una lista"},
        {YAML::ErrorMsg::END_OF_SEQ_FLOW, "falta el ']' que cierra una lista"},
        {YAML::ErrorMsg::INVALID_HEX, "carácter no hexadecimal en un escape"},
        {YAML::ErrorMsg::INVALID_UNICODE, "escape de un carácter Unicode no válido: "},
        {YAML::ErrorMsg::INVALID_ESCAPE, "escape desconocido: \\"},
        {YAML::ErrorMsg::UNKNOWN_TOKEN, "símbolo inesperado"},
        {YAML::ErrorMsg::DOC_IN_SCALAR, "indicador de documento dentro de un valor"},
        {YAML::ErrorMsg::EOF_IN_SCALAR, "el texto termina dentro de un valor (falta una comilla)"},
        {YAML::ErrorMsg::CHAR_IN_SCALAR, "carácter no permitido en un valor"},
        {YAML::ErrorMsg::TAB_IN_INDENTATION, "tabulador en la sangría"},
        {YAML::ErrorMsg::FLOW_END, "cierre de objeto o lista inesperado"},
        {YAML::ErrorMsg::BLOCK_ENTRY, "elemento de lista fuera de lugar"},
        {YAML::ErrorMsg::MAP_KEY, "clave fuera de lugar"},
        {YAML::ErrorMsg::MAP_VALUE, "valor fuera de lugar (¿falta una coma o sobra un ':'?)"},
        {YAML::ErrorMsg::ALIAS_NOT_FOUND, "falta el nombre tras '*'"},
        {YAML::ErrorMsg::ANCHOR_NOT_FOUND, "falta el nombre tras '&'"},
        {YAML::ErrorMsg::CHAR_IN_ALIAS, "carácter no permitido en un alias"},
        {YAML::ErrorMsg::CHAR_IN_ANCHOR, "carácter no permitido en un ancla"},
        {YAML::ErrorMsg::ZERO_INDENT_IN_BLOCK, "sangría cero en un bloque de texto"},
        {YAML::ErrorMsg::CHAR_IN_BLOCK, "carácter inesperado en un bloque de texto"},
        {YAML::ErrorMsg::UNKNOWN_ANCHOR, "alias de un ancla no definida"},
        {YAML::ErrorMsg::MULTIPLE_TAGS, "más de una etiqueta en un nodo"},
        {YAML::ErrorMsg::MULTIPLE_ANCHORS, "más de un ancla en un nodo"},
        {YAML::ErrorMsg::MULTIPLE_ALIASES, "más de un alias en un nodo"},
        {YAML::ErrorMsg::ALIAS_CONTENT, "un alias no lleva contenido"},
        {YAML::ErrorMsg::YAML_VERSION, "versión de YAML no válida: "},
        {YAML::ErrorMsg::YAML_MAJOR_VERSION, "versión de YAML no admitida"},
        {YAML::ErrorMsg::REPEATED_YAML_DIRECTIVE, "directiva YAML repetida"},
        {YAML::ErrorMsg::YAML_DIRECTIVE_ARGS, "directiva YAML con argumentos de más o de menos"},
        {YAML::ErrorMsg::TAG_DIRECTIVE_ARGS, "directiva TAG con argumentos de más o de menos"},
        {YAML::ErrorMsg::REPEATED_TAG_DIRECTIVE, "directiva TAG repetida"},
        {YAML::ErrorMsg::CHAR_IN_TAG_HANDLE, "carácter no permitido en una etiqueta"},
        {YAML::ErrorMsg::TAG_WITH_NO_SUFFIX, "etiqueta sin sufijo"},
        {YAML::ErrorMsg::END_OF_VERBATIM_TAG, "etiqueta literal sin cerrar"},
        {YAML::ErrorMsg::INVALID_ANCHOR, "ancla no válida"},
        {YAML::ErrorMsg::INVALID_ALIAS, "alias no válido"},
        {YAML::ErrorMsg::INVALID_TAG, "etiqueta no válida"},
    };
    for (const auto& [english, spanish] : kMessages) {
        const std::size_t n = std::strlen(english);
        if (msg.compare(0, n, english) == 0)
            return QString::fromUtf8(spanish) + QString::fromStdString(msg.substr(n));
    }
    // Nesting limits have no entry in the table and are recognised by a word; what is still
    // unknown gets the general message below.
    if (msg.find("depth") != std::string::npos || msg.find("recursion") != std::string::npos)
        return QStringLiteral("anidamiento demasiado profundo");
    return QStringLiteral("sintaxis no válida");
}

// Looks at the first character after an optional UTF-8 byte order mark and blanks. An empty text
// or a bare scalar such as 42 gives false and goes to the YAML parser. True is only a first guess:
// {a: 1} passes here and is YAML.
bool isJson(const QByteArray& text) {
    qsizetype i = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return i < text.size() && (text[i] == '{' || text[i] == '[');
}

// A refusal of the JSON reader at a place of the text; `yamlMayRead` when what stopped it is
// something YAML's flow style has and JSON has not (a name without quotes, a comment).
struct JsonError {
    // Both count from one, ready to be shown. The column counts bytes, so a two-byte UTF-8 letter
    // moves it by two.
    int line;
    int column;
    QString message;
    bool yamlMayRead;
};

} // namespace

// Builds the nodes from the parser's events. Containers are open on a stack; the members of
// the open ones wait in one scratch list and move to the document when their container ends,
// so every container's members are contiguous.
class Builder final : public YAML::EventHandler {
public:
    explicit Builder(Document& d) : m_d(d) {}

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& m, YAML::anchor_t anchor) override {
        // Keys are text, so a null key is filed under the name null and shares its id with a key
        // written that way.
        if (expectingKey()) return key(m, "null");
        add(m, node(kNull, 0, 0), anchor);
    }
    void OnScalar(const YAML::Mark& m, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
        // A key without an anchor needs no node: its text is interned in m_keyIds and its id alone
        // goes to m_scratch.
        if (expectingKey() && anchor == YAML::NullAnchor) return key(m, value);
        // Must come before the casts to 32 bits and the store in n, which would cut a larger
        // number silently.
        if (value.size() > kMaxLength || m_d.m_text.size() + value.size() > kNone)
            throw Error(QStringLiteral("%1: valor demasiado largo").arg(where(m)));
        const std::uint32_t n = node(kScalar, std::uint32_t(m_d.m_text.size()), std::uint32_t(value.size()));
        m_d.m_text += value;
        if (expectingKey()) { // an anchored key: kept for its aliases
            remember(anchor, n);
            return key(m, value);
        }
        add(m, n, anchor);
    }
    void OnAlias(const YAML::Mark& m, YAML::anchor_t anchor) override {
        // An id beyond the vector and a gap that remember() filled with kNone both mean that no
        // node was recorded for the anchor.
        if (anchor >= m_anchors.size() || m_anchors[anchor] == kNone)
            throw Error(QStringLiteral("%1: alias de un ancla no definida").arg(where(m)));
        const std::uint32_t target = m_anchors[anchor];
        const Document::Node& t = m_d.m_nodes[target];
        // In &a [1, *a] the list is still open when the alias arrives, so it is caught here.
        // Letting it in would make a cycle, and code that descends through the values would not
        // come to an end.
        if (t.kind == kBuilding)
            throw Error(QStringLiteral("%1: alias dentro de su propia ancla (un nodo que se contiene a sí mismo)").arg(where(m)));
        if (expectingKey()) {
            if (t.kind != kScalar) throw Error(QStringLiteral("%1: una clave que no es un texto").arg(where(m)));
            // An alias used as a key needs the anchor's text again, which is why OnScalar stores
            // an anchored key in m_text as well.
            return key(m, std::string(m_d.m_text, t.a, t.n));
        }
        add(m, target, YAML::NullAnchor);
    }
    void OnSequenceStart(const YAML::Mark& m, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
        open(m, kSequence, anchor);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& m, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
        open(m, kMap, anchor);
    }
    void OnMapEnd() override { close(); }

private:
    // One open container. From start on, m_scratch holds its members so far: node indexes for a
    // sequence, a key id and a node index in turn for a map. haveKey is true between a key and its
    // value; a sequence leaves it false.
    struct Frame {
        std::uint32_t node;
        std::size_t start; // first member in m_scratch
        bool map;
        bool haveKey;
    };

    bool expectingKey() const { return !m_stack.empty() && m_stack.back().map && !m_stack.back().haveKey; }

    std::uint32_t node(std::uint32_t kind, std::uint32_t a, std::uint32_t n) {
        // Refusing here keeps the largest index at kNone - 2, so no real node can be mistaken for
        // kNone.
        if (m_d.m_nodes.size() >= kNone - 1) throw Error(QStringLiteral("el documento tiene demasiados nodos"));
        Document::Node x;
        x.a = a;
        x.n = n;
        x.kind = kind;
        m_d.m_nodes.push_back(x);
        return std::uint32_t(m_d.m_nodes.size() - 1);
    }

    void remember(YAML::anchor_t anchor, std::uint32_t n) {
        if (anchor == YAML::NullAnchor) return;
        // New slots get kNone, so a skipped id reads as undefined in OnAlias.
        if (m_anchors.size() <= anchor) m_anchors.resize(anchor + 1, kNone);
        m_anchors[anchor] = n;
    }

    void key(const YAML::Mark&, std::string_view text) {
        auto it = m_d.m_keyIds.find(text);
        if (it == m_d.m_keyIds.end()) {
            it = m_d.m_keyIds.emplace(std::string(text), std::uint32_t(m_d.m_keys.size())).first;
            // Ids are given as 0, 1, 2 in order of first appearance, so an id is also the position
            // of its text in m_keys. The pointer stays good when the table grows, because
            // unordered_map does not move its elements.
            m_d.m_keys.push_back(&it->first);
        }
        m_scratch.push_back(it->second);
        m_stack.back().haveKey = true;
    }

    void add(const YAML::Mark&, std::uint32_t n, YAML::anchor_t anchor) {
        remember(anchor, n);
        if (m_stack.empty()) {
            if (!m_haveRoot) m_d.m_root = n;
            m_haveRoot = true;
            return;
        }
        m_scratch.push_back(n);
        m_stack.back().haveKey = false;
    }

    void open(const YAML::Mark& m, std::uint32_t kind, YAML::anchor_t anchor) {
        // A list or map has arrived where a key is due, and interned text keys cannot hold one.
        if (expectingKey()) throw Error(QStringLiteral("%1: una clave que no es un texto").arg(where(m)));
        const std::uint32_t n = node(kBuilding, 0, 0);
        remember(anchor, n);
        if (!m_stack.empty()) {
            // The new container is a member of its parent, so it goes into m_scratch before its
            // frame records start; in the other order it would be counted among its own members.
            m_scratch.push_back(n);
            m_stack.back().haveKey = false;
        } else {
            if (!m_haveRoot) m_d.m_root = n;
            m_haveRoot = true;
        }
        m_stack.push_back({n, m_scratch.size(), kind == kMap, false});
    }

    // For {"a":[1,2]} the map is node 0, the list node 1, the scalars 2 and 3. At the list's end
    // m_scratch is 0,1,2,3 and start is 2: m_children becomes 2,3, the list gets a = 0 and n = 2,
    // and m_scratch shrinks to 0,1. At the map's end m_children becomes 2,3,0,1 and the map gets a
    // = 2 and n = 1: one pair, key id 0 and node 1.
    void close() {
        const Frame f = m_stack.back();
        m_stack.pop_back();
        const std::size_t count = m_scratch.size() - f.start;
        const std::size_t members = f.map ? count / 2 : count;
        if (m_d.m_children.size() + count > kNone || members > kMaxLength)
            throw Error(QStringLiteral("el documento tiene demasiados nodos"));
        Document::Node& x = m_d.m_nodes[f.node];
        x.a = std::uint32_t(m_d.m_children.size());
        x.n = std::uint32_t(members);
        x.kind = f.map ? kMap : kSequence;
        for (std::size_t i = f.start; i < m_scratch.size(); ++i) m_d.m_children.push_back(m_scratch[i]);
        m_scratch.resize(f.start);
    }

    Document& m_d;
    std::vector<Frame> m_stack;
    std::vector<std::uint32_t> m_scratch;
    std::vector<std::uint32_t> m_anchors;
    bool m_haveRoot = false;
};

// A JSON text (RFC 8259) read straight into the builder. The YAML parser reads JSON too, but it
// keeps every token of a flow collection until the collection ends (it could still turn out to
// be a key), which for a JSON document is all of it: about ten times the text. This reader
// keeps nothing but the open containers, and joins the escapes of a character beyond U+FFFF
// ("\ud83d\ude00") into that character.
class JsonReader {
public:
    JsonReader(const QByteArray& text, Builder& b)
        : m_begin(text.constData()), m_p(text.constData()), m_end(text.constData() + text.size()), m_lineStart(m_begin),
          m_b(b) {
        if (text.startsWith("\xEF\xBB\xBF")) m_p += 3;
    }

    // A loop over what may come next, with the open brackets in a vector, so deep nesting uses the
    // heap and not the call stack. {"a":1} runs through Value, Key, Value, After, After; the last
    // finds nothing open and must be at the end of the text.
    void read() {
        enum class Next { Value, Key, After };
        Next next = Next::Value;
        std::vector<char> open;
        for (;;) {
            blanks();
            if (next == Next::Key) {
                if (m_p == m_end || *m_p != '"')
                    fail(QStringLiteral("se esperaba el nombre de un miembro entre comillas"), plainStart());
                string();
                m_b.OnScalar(mark(), m_tag, YAML::NullAnchor, m_text);
                blanks();
                if (m_p == m_end || *m_p != ':') fail(QStringLiteral("se esperaba ':' tras el nombre del miembro"));
                ++m_p;
                next = Next::Value;
                continue;
            }
            if (next == Next::After) {
                if (open.empty()) {
                    if (m_p != m_end) fail(QStringLiteral("hay texto después del final del documento"));
                    return;
                }
                const char close = open.back() == '{' ? '}' : ']';
                if (m_p != m_end && *m_p == ',') {
                    ++m_p;
                    // A comma promises another member, so a closing bracket right after it is
                    // refused: [1,] fails at the ']'.
                    next = open.back() == '{' ? Next::Key : Next::Value;
                } else if (m_p != m_end && *m_p == close) {
                    ++m_p;
                    open.pop_back();
                    close == '}' ? m_b.OnMapEnd() : m_b.OnSequenceEnd();
                } else {
                    // A '#' here may start a YAML comment, so the YAML parser gets its turn;
                    // anything else makes the refusal final.
                    fail(close == '}' ? QStringLiteral("se esperaba ',' o '}'") : QStringLiteral("se esperaba ',' o ']'"),
                         m_p != m_end && *m_p == '#');
                }
                continue;
            }
            if (m_p == m_end) fail(QStringLiteral("el texto termina donde se esperaba un valor"));
            // Set before the switch as the usual sequel; a container with members changes it to
            // Key or Value below.
            next = Next::After;
            switch (*m_p) {
            case '{':
            case '[': {
                const bool map = *m_p == '{';
                if (map) m_b.OnMapStart(mark(), m_tag, YAML::NullAnchor, YAML::EmitterStyle::Flow);
                else m_b.OnSequenceStart(mark(), m_tag, YAML::NullAnchor, YAML::EmitterStyle::Flow);
                ++m_p;
                // An empty container is closed at once, which lets the Key and Value states refuse
                // a closing bracket.
                blanks();
                const char close = map ? '}' : ']';
                if (m_p != m_end && *m_p == close) {
                    ++m_p;
                    map ? m_b.OnMapEnd() : m_b.OnSequenceEnd();
                } else {
                    open.push_back(map ? '{' : '[');
                    next = map ? Next::Key : Next::Value;
                }
                break;
            }
            case '"':
                string();
                m_b.OnScalar(mark(), m_tag, YAML::NullAnchor, m_text);
                break;
            case 't': literal("true"); break;
            case 'f': literal("false"); break;
            case 'n':
                if (word("null")) m_b.OnNull(mark(), YAML::NullAnchor);
                else fail(QStringLiteral("valor no válido"), true);
                break;
            default:
                if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9')) number();
                else fail(QStringLiteral("se esperaba un valor"), plainStart());
            }
        }
    }

private:
    // Counts from zero because Builder hands it to where(). A scalar has been read by the time
    // this is called, so its mark is the end of the token; a container's mark is its bracket.
    YAML::Mark mark() const {
        YAML::Mark m;
        m.pos = int(m_p - m_begin);
        m.line = m_line - 1;
        m.column = int(m_p - m_lineStart);
        return m;
    }
    // The column is measured from m_lineStart, so `at` must lie on the current line. It does for
    // the strings and numbers that pass it, as neither can hold a raw line break.
    [[noreturn]] void fail(const QString& message, bool yamlMayRead = false, const char* at = nullptr) const {
        const char* p = at ? at : m_p;
        throw JsonError{m_line, int(p - m_lineStart) + 1, message, yamlMayRead};
    }
    // What YAML reads as the start of a plain scalar or a comment, where JSON wants a quote.
    bool plainStart() const {
        // The cast is needed because isalpha is undefined for negative values, which bytes above
        // 0x7F give where char is signed.
        return m_p != m_end && (*m_p == '#' || *m_p == '\'' || (std::isalpha(static_cast<unsigned char>(*m_p)) != 0) ||
                                *m_p == '_' || *m_p == '/' || *m_p == '$');
    }
    // The one place that advances m_line; CRLF counts once, by its '\n'. The token readers do not
    // cross a line break, so positions stay right without counting there.
    void blanks() {
        while (m_p != m_end) {
            if (*m_p == '\n') {
                ++m_line;
                m_lineStart = m_p + 1;
            } else if (*m_p != ' ' && *m_p != '\t' && *m_p != '\r') {
                return;
            }
            ++m_p;
        }
    }
    bool word(const char* w) {
        const std::size_t n = std::strlen(w);
        if (std::size_t(m_end - m_p) < n || std::memcmp(m_p, w, n) != 0) return false;
        m_p += n;
        return true;
    }
    // true and false reach Builder as scalars with their own text; null has an event of its own.
    void literal(const char* w) {
        if (!word(w)) fail(QStringLiteral("valor no válido"), true);
        m_text.assign(w);
        m_b.OnScalar(mark(), m_tag, YAML::NullAnchor, m_text);
    }
    // Checks the JSON grammar and passes the characters on as written, without converting them:
    // 1.10 stays 1.10 and a long integer keeps its digits.
    void number() {
        const char* start = m_p;
        auto digits = [&] {
            const char* d = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
            return m_p != d;
        };
        if (*m_p == '-') ++m_p;
        // A leading zero stands alone: in 01 the number ends after the 0, and the After state
        // refuses the 1 left over.
        if (m_p != m_end && *m_p == '0') ++m_p;
        else if (!digits()) fail(QStringLiteral("número no válido"), false, start);
        // The comma operator steps over the point and then asks for at least one digit, so "1." is
        // refused.
        if (m_p != m_end && *m_p == '.' && (++m_p, !digits())) fail(QStringLiteral("número no válido"), false, start);
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (!digits()) fail(QStringLiteral("número no válido"), false, start);
        }
        m_text.assign(start, std::size_t(m_p - start));
        m_b.OnScalar(mark(), m_tag, YAML::NullAnchor, m_text);
    }
    // Gives 0 to 0xFFFF, or -1 when the text ends early or a character is not a hexadecimal digit:
    // 00e9 gives 14 * 16 + 9 = 233.
    int hex4(const char* at) const {
        if (m_end - at < 4) return -1;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = at[k];
            const int h = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }
    // Appends one character as one to four bytes. 233 (0xE9) is below 0x800, so it becomes 0xC0 |
    // 0x03 and 0x80 | 0x29, the bytes C3 A9.
    void utf8(char32_t cp) {
        if (cp < 0x80) {
            m_text += char(cp);
        } else if (cp < 0x800) {
            m_text += char(0xC0 | (cp >> 6));
            m_text += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            m_text += char(0xE0 | (cp >> 12));
            m_text += char(0x80 | ((cp >> 6) & 0x3F));
            m_text += char(0x80 | (cp & 0x3F));
        } else {
            m_text += char(0xF0 | (cp >> 18));
            m_text += char(0x80 | ((cp >> 12) & 0x3F));
            m_text += char(0x80 | ((cp >> 6) & 0x3F));
            m_text += char(0x80 | (cp & 0x3F));
        }
    }
    // The string at m_p (its opening quote), unescaped into m_text.
    void string() {
        const char* open = m_p++;
        m_text.clear();
        for (;;) {
            // Text between escapes is appended a run at a time. The unsigned cast keeps UTF-8
            // bytes from 0x80 up from looking like control characters.
            const char* run = m_p;
            while (m_p != m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20) ++m_p;
            m_text.append(run, std::size_t(m_p - run));
            if (m_p == m_end) fail(QStringLiteral("el texto termina dentro de un valor entre comillas"), false, open);
            if (*m_p == '"') {
                ++m_p;
                return;
            }
            if (*m_p != '\\') fail(QStringLiteral("carácter de control sin escapar dentro de un texto"));
            if (m_end - m_p < 2) fail(QStringLiteral("el texto termina dentro de un escape"));
            const char e = m_p[1];
            switch (e) {
            case '"': m_text += '"'; break;
            case '\\': m_text += '\\'; break;
            case '/': m_text += '/'; break;
            case 'b': m_text += '\b'; break;
            case 'f': m_text += '\f'; break;
            case 'n': m_text += '\n'; break;
            case 'r': m_text += '\r'; break;
            case 't': m_text += '\t'; break;
            case 'u': {
                const int unit = hex4(m_p + 2);
                if (unit < 0) fail(QStringLiteral("escape \\u sin cuatro cifras hexadecimales"));
                if (unit < 0xD800 || unit > 0xDFFF) {
                    utf8(char32_t(unit));
                    // The whole escape is used up here, so continue goes back to the outer loop
                    // past the m_p += 2 that serves the two-character escapes.
                    m_p += 6;
                    continue;
                }
                // A pair takes twelve characters, two escapes of six. Without a complete second
                // one low is -1, which the range test below refuses.
                const int low = m_end - m_p >= 12 && m_p[6] == '\\' && m_p[7] == 'u' ? hex4(m_p + 8) : -1;
                if (unit > 0xDBFF || low < 0xDC00 || low > 0xDFFF)
                    fail(QStringLiteral("el escape %1 es la mitad de un carácter sin la otra (un carácter fuera del "
                                        "plano básico se escribe con dos, p. ej. \\ud83d\\ude00)")
                             .arg(QString::fromLatin1(m_p, 6)));
                utf8(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                m_p += 12;
                continue;
            }
            default: fail(QStringLiteral("escape desconocido: \\%1").arg(QLatin1Char(e)));
            }
            m_p += 2;
        }
    }

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    const char* m_lineStart;
    int m_line = 1;
    Builder& m_b;
    std::string m_text;
    const std::string m_tag;
};

Document::Document(const QByteArray& text) {
    m_text.reserve(std::size_t(text.size())); // the scalars are never longer than the text
    bool read = false;
    if (isJson(text)) {
        try {
            Builder builder(*this);
            JsonReader(text, builder).read();
            read = true;
        } catch (const JsonError& e) {
            // A flow-style YAML document looks like JSON up to its first name without quotes.
            if (!e.yamlMayRead)
                throw Error(QStringLiteral("El documento no es JSON válido: línea %1, columna %2: %3")
                                .arg(e.line)
                                .arg(e.column)
                                .arg(e.message));
            // Nodes, keys and text gathered before the stop must go, or the YAML reading would be
            // added to them.
            clear();
        } catch (const Error& e) {
            // A limit reached in Builder ends the reading here; it is not tried again as YAML.
            throw Error(QStringLiteral("El documento no es JSON válido: %1").arg(e.message()));
        }
    }
    // A fresh builder, since the one used for JSON may have stopped with containers open and its
    // root already taken.
    Builder builder(*this);
    if (!read) {
        MemoryBuffer buffer(text.constData(), std::size_t(text.size()));
        std::istream in(&buffer);
        try {
            YAML::Parser parser(in);
            parser.HandleNextDocument(builder); // the first document; YAML may hold more
        } catch (const YAML::Exception& e) {
            throw Error(QStringLiteral("El documento no es YAML ni JSON válido: %1: %2").arg(where(e.mark), spanishMessage(e.msg)));
        } catch (const Error& e) {
            throw Error(QStringLiteral("El documento no es YAML ni JSON válido: %1").arg(e.message()));
        }
    }
    if (m_nodes.empty()) { // an empty text: a null root
        Node x;
        x.kind = kNull;
        m_nodes.push_back(x);
        m_root = std::uint32_t(m_nodes.size() - 1);
    }
}

// m_keys points into m_keyIds, so the two are emptied together. m_index and m_indexed can stay as
// they are: lookup() fills them, and the constructor does not call it.
void Document::clear() {
    m_nodes.clear();
    m_children.clear();
    m_text.clear();
    m_keyIds.clear();
    m_keys.clear();
    m_root = 0;
}

// Blocks count whole, filled or not, while the scalar text counts by its length and not by the
// room reserved for it.
std::size_t Document::footprint() const {
    std::size_t keys = 0;
    for (const std::string* k : m_keys) keys += k->capacity() + 64;
    return m_nodes.footprint() + m_children.footprint() + m_text.size() + keys +
           m_keys.capacity() * sizeof(void*);
}

// KeyHash and equal_to<> are transparent, so the view is searched directly and no string is built.
// A name that no map uses ends the search here, before any member is read.
std::uint32_t Document::keyId(std::string_view key) const {
    const auto it = m_keyIds.find(key);
    return it == m_keyIds.end() ? kNone : it->second;
}

// Up to 16 members are scanned; from 17 on the map goes through m_index. A const call can
// therefore write to the document, so threads that search the same one must take turns.
std::uint32_t Document::lookup(std::uint32_t map, std::uint32_t key) const {
    const Node& x = m_nodes[map];
    const std::size_t c = x.a;
    if (x.n <= kIndexFrom) {
        for (std::uint32_t i = 0; i < x.n; ++i)
            if (m_children[c + 2 * i] == key) return m_children[c + 2 * i + 1];
        return kNone;
    }
    // insert succeeds on the first search of this map alone, so its members are indexed once, even
    // when the key is then not found. The map number fills the high half of the index key: map 3
    // with key 5 gives 12884901893, distinct from key 5 of another map.
    if (m_indexed.insert(map).second)
        for (std::uint32_t i = 0; i < x.n; ++i) // the first of repeated members wins, as in a scan
            m_index.emplace((std::uint64_t(map) << 32) | m_children[c + 2 * i], m_children[c + 2 * i + 1]);
    const auto it = m_index.find((std::uint64_t(map) << 32) | key);
    return it == m_index.end() ? kNone : it->second;
}

// A Value without a document is Missing, so once kind() has given another answer the methods below
// can use m_doc without a test.
Value::Kind Value::kind() const {
    if (!m_doc) return Kind::Missing;
    switch (m_doc->m_nodes[m_index].kind) {
    case kNull: return Kind::Null;
    case kScalar: return Kind::Scalar;
    case kSequence: return Kind::Sequence;
    case kMap: return Kind::Map;
    default: return Kind::Missing;
    }
}

// The view points into the document's own text and must not outlive it. An empty scalar and a node
// that is no scalar look the same here; isScalar() tells them apart.
std::string_view Value::scalar() const {
    if (kind() != Kind::Scalar) return {};
    const Document::Node& x = m_doc->m_nodes[m_index];
    return std::string_view(m_doc->m_text).substr(x.a, x.n);
}

// Missing is an ordinary result, so lookups can be chained: if "a" is absent, root["a"]["b"] is
// Missing too and needs no test in between.
Value Value::operator[](std::string_view key) const {
    if (kind() != Kind::Map) return {};
    const std::uint32_t k = m_doc->keyId(key);
    if (k == kNone) return {};
    const std::uint32_t v = m_doc->lookup(m_index, k);
    return v == kNone ? Value() : Value(m_doc, v);
}

// A map counts pairs and not entries of m_children, so this is the bound for keyAt() and valueAt()
// as it is for item().
std::size_t Value::size() const {
    const Kind k = kind();
    return k == Kind::Map || k == Kind::Sequence ? m_doc->m_nodes[m_index].n : 0;
}

// The kind test matters: in a map the same positions also hold key ids, which are not node
// indexes.
Value Value::item(std::size_t i) const {
    if (kind() != Kind::Sequence || i >= size()) return {};
    return Value(m_doc, m_doc->m_children[m_doc->m_nodes[m_index].a + i]);
}

// With m_children 2,3,0,1 and a = 2, member 0 has its key id at position 2 and its value node at
// position 3. A repeated name is listed each time it occurs, while operator[] finds the first.
std::string_view Value::keyAt(std::size_t i) const {
    if (kind() != Kind::Map || i >= size()) return {};
    return *m_doc->m_keys[m_doc->m_children[m_doc->m_nodes[m_index].a + 2 * i]];
}

Value Value::valueAt(std::size_t i) const {
    if (kind() != Kind::Map || i >= size()) return {};
    return Value(m_doc, m_doc->m_children[m_doc->m_nodes[m_index].a + 2 * i + 1]);
}

} // namespace kv::openapi
