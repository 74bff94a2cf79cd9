#include "engine/OpenApiDocument.h"

#include "platform/text/Error.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cstring>
#include <istream>
#include <limits>
#include <streambuf>

namespace kv::openapi {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kIndexFrom = 16; // maps with more members are searched through a hash
constexpr std::uint32_t kMaxLength = (1u << 29) - 1;

enum NodeKind : std::uint32_t { kMissing, kNull, kScalar, kSequence, kMap, kBuilding };

// The text as a stream, without a copy.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const char* begin, std::size_t size) {
        char* b = const_cast<char*>(begin); // only read: the get area is never written
        setg(b, b, b + size);
    }
};

QString where(const YAML::Mark& m) { return QStringLiteral("línea %1, columna %2").arg(m.line + 1).arg(m.column + 1); }

// The parser's messages, in the system's words; the parts after a prefix (a character, a
// number) are kept.
QString spanishMessage(const std::string& msg) {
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
    if (msg.find("depth") != std::string::npos || msg.find("recursion") != std::string::npos)
        return QStringLiteral("anidamiento demasiado profundo");
    return QStringLiteral("sintaxis no válida");
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of "\uXXXX" at text[i] (the backslash), or -1.
int escapedUnit(const QByteArray& text, qsizetype i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int v = 0;
    for (qsizetype k = i + 2; k < i + 6; ++k) {
        const int h = hexValue(text[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

bool isJson(const QByteArray& text) {
    qsizetype i = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return i < text.size() && (text[i] == '{' || text[i] == '[');
}

// JSON writes a character beyond U+FFFF as two escapes ("\ud83d\ude00"), which the YAML reader
// refuses one by one: inside the strings of a JSON text, each such pair becomes the character's
// UTF-8. A surrogate escape without its pair is no character at all, and is refused.
QByteArray joinSurrogateEscapes(const QByteArray& text) {
    static const QByteArrayView kHigh[] = {"\\ud8", "\\ud9", "\\uda", "\\udb", "\\uD8", "\\uD9", "\\uDA", "\\uDB",
                                           "\\udc", "\\udd", "\\ude", "\\udf", "\\uDC", "\\uDD", "\\uDE", "\\uDF"};
    bool any = false;
    for (QByteArrayView h : kHigh) any = any || text.contains(h);
    if (!any || !isJson(text)) return text;
    QByteArray out;
    out.reserve(text.size());
    bool inString = false;
    int line = 1;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            lineStart = i + 1;
        }
        if (!inString) {
            inString = c == '"';
            out += c;
            continue;
        }
        if (c == '"') {
            inString = false;
            out += c;
            continue;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        const int unit = escapedUnit(text, i);
        if (unit < 0xD800 || unit > 0xDFFF) { // another escape: kept, with the character it escapes
            out += c;
            if (i + 1 < text.size()) out += text[++i];
            continue;
        }
        const int low = escapedUnit(text, i + 6);
        if (unit > 0xDBFF || low < 0xDC00 || low > 0xDFFF)
            throw Error(QStringLiteral("El documento no es YAML ni JSON válido: línea %1, columna %2: el escape %3 es "
                                       "la mitad de un carácter sin la otra (un carácter fuera del plano básico se "
                                       "escribe con dos, p. ej. \\ud83d\\ude00)")
                            .arg(line)
                            .arg(i - lineStart + 1)
                            .arg(QString::fromLatin1(text.mid(i, 6))));
        const char32_t cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
        i += 11;
    }
    return out;
}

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
        if (expectingKey()) return key(m, "null");
        add(m, node(kNull, 0, 0), anchor);
    }
    void OnScalar(const YAML::Mark& m, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
        if (expectingKey() && anchor == YAML::NullAnchor) return key(m, value);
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
        if (anchor >= m_anchors.size() || m_anchors[anchor] == kNone)
            throw Error(QStringLiteral("%1: alias de un ancla no definida").arg(where(m)));
        const std::uint32_t target = m_anchors[anchor];
        const Document::Node& t = m_d.m_nodes[target];
        if (t.kind == kBuilding)
            throw Error(QStringLiteral("%1: alias dentro de su propia ancla (un nodo que se contiene a sí mismo)").arg(where(m)));
        if (expectingKey()) {
            if (t.kind != kScalar) throw Error(QStringLiteral("%1: una clave que no es un texto").arg(where(m)));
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

    bool hasRoot() const { return m_haveRoot; }

private:
    struct Frame {
        std::uint32_t node;
        std::size_t start; // first member in m_scratch
        bool map;
        bool haveKey;
    };

    bool expectingKey() const { return !m_stack.empty() && m_stack.back().map && !m_stack.back().haveKey; }

    std::uint32_t node(std::uint32_t kind, std::uint32_t a, std::uint32_t n) {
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
        if (m_anchors.size() <= anchor) m_anchors.resize(anchor + 1, kNone);
        m_anchors[anchor] = n;
    }

    void key(const YAML::Mark&, std::string_view text) {
        auto it = m_d.m_keyIds.find(text);
        if (it == m_d.m_keyIds.end()) {
            it = m_d.m_keyIds.emplace(std::string(text), std::uint32_t(m_d.m_keys.size())).first;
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
        if (expectingKey()) throw Error(QStringLiteral("%1: una clave que no es un texto").arg(where(m)));
        const std::uint32_t n = node(kBuilding, 0, 0);
        remember(anchor, n);
        if (!m_stack.empty()) {
            m_scratch.push_back(n);
            m_stack.back().haveKey = false;
        } else {
            if (!m_haveRoot) m_d.m_root = n;
            m_haveRoot = true;
        }
        m_stack.push_back({n, m_scratch.size(), kind == kMap, false});
        m_kinds.push_back(kind);
    }

    void close() {
        const Frame f = m_stack.back();
        const std::uint32_t kind = m_kinds.back();
        m_stack.pop_back();
        m_kinds.pop_back();
        const std::size_t count = m_scratch.size() - f.start;
        if (m_d.m_children.size() + count > kNone || count > kMaxLength * 2)
            throw Error(QStringLiteral("el documento tiene demasiados nodos"));
        Document::Node& x = m_d.m_nodes[f.node];
        x.a = std::uint32_t(m_d.m_children.size());
        x.n = std::uint32_t(kind == kMap ? count / 2 : count);
        x.kind = kind;
        m_d.m_children.insert(m_d.m_children.end(), m_scratch.begin() + std::ptrdiff_t(f.start), m_scratch.end());
        m_scratch.resize(f.start);
    }

    Document& m_d;
    std::vector<Frame> m_stack;
    std::vector<std::uint32_t> m_kinds;
    std::vector<std::uint32_t> m_scratch;
    std::vector<std::uint32_t> m_anchors;
    bool m_haveRoot = false;
};

Document::Document(const QByteArray& original) {
    const QByteArray text = joinSurrogateEscapes(original);
    MemoryBuffer buffer(text.constData(), std::size_t(text.size()));
    std::istream in(&buffer);
    Builder builder(*this);
    try {
        YAML::Parser parser(in);
        parser.HandleNextDocument(builder); // the first document; YAML may hold more
    } catch (const YAML::Exception& e) {
        throw Error(QStringLiteral("El documento no es YAML ni JSON válido: %1: %2").arg(where(e.mark), spanishMessage(e.msg)));
    } catch (const Error& e) {
        throw Error(QStringLiteral("El documento no es YAML ni JSON válido: %1").arg(e.message()));
    }
    if (!builder.hasRoot()) { // an empty text: a null root
        Node x;
        x.kind = kNull;
        m_nodes.push_back(x);
        m_root = std::uint32_t(m_nodes.size() - 1);
    }
    m_nodes.shrink_to_fit();
    m_children.shrink_to_fit();
    m_text.shrink_to_fit();
}

std::size_t Document::footprint() const {
    std::size_t keys = 0;
    for (const std::string* k : m_keys) keys += k->capacity() + 64;
    return m_nodes.capacity() * sizeof(Node) + m_children.capacity() * 4 + m_text.capacity() + keys +
           m_keys.capacity() * sizeof(void*);
}

std::uint32_t Document::keyId(std::string_view key) const {
    const auto it = m_keyIds.find(key);
    return it == m_keyIds.end() ? kNone : it->second;
}

std::uint32_t Document::lookup(std::uint32_t map, std::uint32_t key) const {
    const Node& x = m_nodes[map];
    const std::uint32_t* c = m_children.data() + x.a;
    if (x.n <= kIndexFrom) {
        for (std::uint32_t i = 0; i < x.n; ++i)
            if (c[2 * i] == key) return c[2 * i + 1];
        return kNone;
    }
    if (m_indexed.insert(map).second)
        for (std::uint32_t i = 0; i < x.n; ++i) // the first of repeated members wins, as in a scan
            m_index.emplace((std::uint64_t(map) << 32) | c[2 * i], c[2 * i + 1]);
    const auto it = m_index.find((std::uint64_t(map) << 32) | key);
    return it == m_index.end() ? kNone : it->second;
}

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

std::string_view Value::scalar() const {
    if (kind() != Kind::Scalar) return {};
    const Document::Node& x = m_doc->m_nodes[m_index];
    return std::string_view(m_doc->m_text).substr(x.a, x.n);
}

Value Value::operator[](std::string_view key) const {
    if (kind() != Kind::Map) return {};
    const std::uint32_t k = m_doc->keyId(key);
    if (k == kNone) return {};
    const std::uint32_t v = m_doc->lookup(m_index, k);
    return v == kNone ? Value() : Value(m_doc, v);
}

std::size_t Value::size() const {
    const Kind k = kind();
    return k == Kind::Map || k == Kind::Sequence ? m_doc->m_nodes[m_index].n : 0;
}

Value Value::item(std::size_t i) const {
    if (kind() != Kind::Sequence || i >= size()) return {};
    return Value(m_doc, m_doc->m_children[m_doc->m_nodes[m_index].a + i]);
}

std::string_view Value::keyAt(std::size_t i) const {
    if (kind() != Kind::Map || i >= size()) return {};
    return *m_doc->m_keys[m_doc->m_children[m_doc->m_nodes[m_index].a + 2 * i]];
}

Value Value::valueAt(std::size_t i) const {
    if (kind() != Kind::Map || i >= size()) return {};
    return Value(m_doc, m_doc->m_children[m_doc->m_nodes[m_index].a + 2 * i + 1]);
}

} // namespace kv::openapi
