/*
 * Turns an OpenAPI 3 or Swagger 2.0 document into one catalogue group of POST endpoints, plus a
 * list of what could not be represented. mapOpenApi parses the bytes and Mapper::run checks the
 * document-wide members, then hands each path to mapPath, which lets mapOperation build the
 * endpoint. Schemas are first passed through resolve, which follows references, and mergeAllOf,
 * which flattens allOf; keyword and properties then read either form. CycleError, Unmappable and
 * Malformed cost a property, a column, a path or an operation, while Error ends the import. One
 * item counter runs through headers and body, so the order of those steps decides the numbering.
 */
#include "engine/OpenApiImport.h"

#include "engine/OpenApiDocument.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QDate>
#include <QHash>
#include <QUrl>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace kv {
namespace {

using openapi::Value;

// Compared with QString::size(), so the limits count UTF-16 code units, not bytes.
constexpr int kMaxName = 100;      // NMB_ENDP, NMB_ITEM, URL_ENDP, RES_ENDP, VAL_ITEM
constexpr int kMaxDescription = 255;
constexpr int kMaxCode = 32767;
constexpr qsizetype kMaxDocumentBytes = 64 * 1024 * 1024;
// mergeAllOf recurses once per nested allOf, so this bounds the stack: 64 merges may be in
// progress at once and the next one is refused.
constexpr int kMaxAllOfDepth = 64;  // allOf within allOf
// Counts all the references gathered on the route to a value, including those inherited from the
// enclosing schemas, so it also stops long chains that never repeat.
constexpr int kMaxRefChain = 256;   // references followed from a body to one of its values

// A scalar's text; empty (never null, which the database would store as NULL) otherwise.
QString text(const Value& n) {
    const QString t = n.text();
    return t.isNull() ? QStringLiteral("") : t;
}
// The length is passed explicitly because a string_view need not end in a zero byte.
QString keyText(std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); }

// Works on the text, so true and a quoted "TRUE" count alike, and an absent node counts as false.
bool truthy(const Value& n) { return text(n).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0; }

// A schema's reference that leads back to itself; the chain of names goes into the message.
struct CycleError {
    // From resolve the chain starts and ends with the same reference. From mergeAllOf both ends
    // are the same node, though one may be labelled by its path and the other by a reference.
    QStringList chain;
};

// Something of one operation the catalogue cannot hold: the operation is not imported.
struct Unmappable {
    // Caught only in mapPath, so when it is thrown while a single property is being mapped the
    // whole operation is still dropped.
    QString reason;
};

// A node of another kind than the description's format gives it (a text where an object
// belongs, ...), named by its place in the document.
struct Malformed {
    QString path;
    QString what;
    QString reason() const { return QStringLiteral("%1: %2").arg(path, what); }
};

QString kindName(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Map: return QStringLiteral("un objeto");
    case Value::Kind::Sequence: return QStringLiteral("una lista");
    case Value::Kind::Scalar: {
        QString t = v.text();
        // Keeps a long text in the document from flooding the message: at most 40 units of it are
        // shown, then an ellipsis.
        if (t.size() > 40) t = t.left(40) + QStringLiteral("…");
        return QStringLiteral("el valor \"%1\"").arg(t);
    }
    default: return QStringLiteral("nada");
    }
}

// Keys are joined without escaping, so a dot inside a key looks like a separator; the result is
// for messages and cannot be split back. At the root the dot is left out: an empty path and "info"
// give "info".
QString child(const QString& path, std::string_view key) {
    return path.isEmpty() ? keyText(key) : path + QLatin1Char('.') + keyText(key);
}
QString child(const QString& path, std::size_t i) { return QStringLiteral("%1[%2]").arg(path).arg(i); }

// Returns the exception instead of throwing it, so that mapPath can also use its reason() for a
// list entry.
Malformed wrongKind(const QString& path, const char* expected, const Value& v) {
    return {path.isEmpty() ? QStringLiteral("(raíz)") : path,
            QStringLiteral("se esperaba %1 y hay %2").arg(QLatin1String(expected), kindName(v))};
}

// The member `key` of `parent`, when it is of the kind asked for; absent and null members are
// none (Missing). Any other kind is refused with its path.
Value mapMember(const Value& parent, std::string_view key, const QString& path) {
    // Callers loop over the result without testing it first, which relies on a default Value
    // having size 0.
    const Value v = parent[key];
    if (!v.present()) return {};
    if (!v.isMap()) throw wrongKind(child(path, key), "un objeto", v);
    return v;
}
Value listMember(const Value& parent, std::string_view key, const QString& path) {
    const Value v = parent[key];
    if (!v.present()) return {};
    if (!v.isSequence()) throw wrongKind(child(path, key), "una lista", v);
    return v;
}
Value textMember(const Value& parent, std::string_view key, const QString& path) {
    const Value v = parent[key];
    if (!v.present()) return {};
    if (!v.isScalar()) throw wrongKind(child(path, key), "un texto", v);
    return v;
}

struct Merged;

// A schema of the document, with the references followed to reach it (for the cycle check)
// and its place in the document (for the messages).
struct Schema {
    Value node;
    // Oldest first. Nested values inherit the list, and resolve refuses a reference already in it,
    // which is how a schema that contains itself is noticed.
    QStringList refs;
    QString path;
    // Remembered apart because following the reference replaces the node, and a readOnly written
    // beside the $ref would otherwise be lost.
    bool readOnlyRef = false;              // a referring node says readOnly (OpenAPI 3.1)
    // Null until mergeAllOf has run, and still null afterwards if the schema has no allOf; keyword
    // and properties choose their source by it.
    std::shared_ptr<const Merged> merged;  // allOf: every part's schema, merged once per node
};

// A property of an object schema; `refs` are followed within the object's allOf parts.
struct Property {
    QString name;
    Value value;
    // Empty when read straight from a schema; mergeAllOf puts the references of the contributing
    // part in front. The user of the property still has to prepend those of the enclosing schema.
    QStringList refs;
    QString path;
};

// allOf: the parts' nodes in order (the schema itself first), each once, and every part's
// properties, in order; a later part's property of the same name replaces the earlier one in
// its place.
struct Merged {
    // keyword takes the first node that has a value, so the schema's own keywords outrank those of
    // its parts, and earlier parts outrank later ones. For properties it is the other way round:
    // the later definition wins.
    std::vector<Value> nodes;
    std::vector<Property> properties;
};

// Holds the state of a single import. Codes, notes and the result accumulate in the members and
// are not reset, so run() is for one call per instance.
class Mapper {
public:
    Mapper(const openapi::Document& doc, const OpenApiImportOptions& options) : m_root(doc.root()), m_options(options) {}

    OpenApiImport run();

private:
    Value pointer(const QString& ref, QString* path);
    Schema resolve(Value node, QStringList refs, QString path);
    Schema mergeAllOf(Schema s);
    Value keyword(const Schema& s, std::string_view k) const;
    std::vector<Property> properties(const Schema& s) const;
    bool readOnly(const Schema& s) const { return s.readOnlyRef || truthy(keyword(s, "readOnly")); }
    QString scalarType(const Schema& s) const;
    QString exampleOf(const Schema& s, const QString& type) const;
    QString serverFor(const Value& operation, const QString& opPath, const Value& pathItem, const QString& itemPath);
    void checkDocument();
    void mapPath(std::string_view key, Value item);
    void mapOperation(const QString& path, const Value& pathItem, const QString& itemPath, const Value& operation);
    void mapBody(const QString& where, const Schema& body, bool form, CatalogueEndpoint& e, int& item);
    void mapProperties(const QString& where, const std::vector<Property>& props, const QStringList& refs, bool form,
                       CatalogueEndpoint& e, int& item);
    // Swagger 2.0 keeps the body among the parameters: they are returned, the rest mapped.
    struct BodyParameters {
        // Meaningful only while haveBody is true. The form list is filled independently, and
        // mapOperation turns to it only when there is no body.
        Schema body;
        bool haveBody = false;
        std::vector<Property> form;
    };
    BodyParameters mapParameters(const QString& where, const Value& pathItem, const QString& itemPath,
                                 const Value& operation, const QString& opPath, CatalogueEndpoint& e, int& item);
    void mapSecurity(const Value& operation, const QString& opPath, CatalogueEndpoint& e, int& item);
    int codeFor(const QString& name);
    // Notes of the operation being read are kept only if the operation is imported (a dropped
    // operation is listed once, with the reason it was dropped).
    void note(const QString& where, const QString& reason) { m_pending.append({where, reason}); }
    // Keyed by the place alone, so a second reason for the same place is dropped. These notes
    // concern things several operations share, and run adds them after the last path.
    void noteOnce(const QString& where, const QString& reason) {
        for (const OpenApiUnmapped& u : m_onceNotes)
            if (u.where == where) return;
        m_onceNotes.append({where, reason});
    }

    Value m_root;
    const OpenApiImportOptions& m_options;
    bool m_swagger = false; // Swagger 2.0, else OpenAPI 3
    // Stays empty when the document gives no host; mapOperation then refuses each operation unless
    // the options supply a server.
    QString m_swaggerServer;
    OpenApiImport m_result;
    QList<OpenApiUnmapped> m_pending;
    QList<OpenApiUnmapped> m_onceNotes;
    std::set<int> m_taken;              // every stored endpoint code of the company
    std::map<QString, int> m_reusable;  // the group's stored endpoints by name
    // Kept apart from m_taken because a stored code of this group is taken and yet may be given
    // once to the endpoint of the same name.
    std::set<int> m_assigned;           // codes given by this import
    int m_nextCode = 1;
    QHash<QString, std::pair<Value, QString>> m_pointers;                  // reference -> node, its path
    std::unordered_map<std::uint32_t, std::shared_ptr<const Merged>> m_merged; // by the allOf's node
    // Used as a stack by mergeAllOf: one entry per merge in progress, outermost first.
    std::vector<std::pair<std::uint32_t, QString>> m_merging;             // allOf nodes being merged
};

// Walks the reference from the root one part at a time: #/components/schemas/Order gives that node
// and writes components.schemas.Order to *path. Maps are entered by key and sequences by index; a
// step that finds nothing throws.
Value Mapper::pointer(const QString& ref, QString* path) {
    if (const auto it = m_pointers.constFind(ref); it != m_pointers.cend()) {
        *path = it->second;
        return it->first;
    }
    if (!ref.startsWith(QLatin1String("#/")) && ref != QLatin1String("#"))
        throw Unmappable{QStringLiteral("referencia externa %1 (solo se siguen las del mismo documento)").arg(ref)};
    // A bare # has no parts to walk, so it yields the root itself with an empty path.
    Value n = m_root;
    QString at;
    if (ref.size() > 2)
        for (QString part : QUrl::fromPercentEncoding(ref.mid(2).toUtf8()).split(QLatin1Char('/'))) {
            // The order matters: with ~1 undone first, ~01 ends as ~1, as the pointer syntax
            // requires. The other way round it would end as a slash and name another key.
            part.replace(QLatin1String("~1"), QLatin1String("/")).replace(QLatin1String("~0"), QLatin1String("~"));
            const QByteArray key = part.toUtf8();
            Value next;
            if (n.isMap()) {
                next = n[std::string_view(key.constData(), std::size_t(key.size()))];
                at = child(at, std::string_view(key.constData(), std::size_t(key.size())));
            } else if (n.isSequence()) {
                bool ok = false;
                const uint i = part.toUInt(&ok);
                // A part that is not a number leaves next missing, so the check below throws and
                // the 0 that toUInt returned is not used as an index.
                if (ok) next = n.item(i);
                at = child(at, std::size_t(i));
            }
            if (!next.present()) throw Unmappable{QStringLiteral("la referencia %1 no existe en el documento").arg(ref)};
            n = next;
        }
    // Stored only after the whole walk has succeeded, so a broken reference throws again each time
    // it is met.
    m_pointers.insert(ref, {n, at});
    *path = at;
    return n;
}

// Follows $ref after $ref until a node has none. A node that is not a map also ends the loop, so
// callers must check the kind of what they get. The path moves to each target in turn, so later
// messages name the place where the schema is written, not where it is used.
Schema Mapper::resolve(Value node, QStringList refs, QString path) {
    bool readOnlyRef = false;
    while (node.isMap()) {
        const Value r = node["$ref"];
        if (!r.present()) break;
        if (!r.isScalar()) throw wrongKind(child(path, "$ref"), "un texto", r);
        // A readOnly beside any $ref along the chain is enough, not just beside the first.
        readOnlyRef = readOnlyRef || truthy(node["readOnly"]);
        const QString ref = text(r);
        // Only the loop itself is reported: with A, B, C already followed, meeting B again gives
        // the chain B, C, B.
        if (refs.contains(ref)) throw CycleError{refs.mid(refs.indexOf(ref)) << ref};
        if (refs.size() >= kMaxRefChain)
            throw Unmappable{QStringLiteral("más de %1 referencias encadenadas desde el cuerpo").arg(kMaxRefChain)};
        refs << ref;
        node = pointer(ref, &path);
    }
    Schema s;
    s.node = node;
    s.refs = std::move(refs);
    s.path = std::move(path);
    s.readOnlyRef = readOnlyRef;
    return s;
}

// Expects a schema that resolve has already followed, and returns it unchanged when it has no
// allOf. Otherwise node and path stay those of the schema itself and the flattened view is
// attached in merged.
Schema Mapper::mergeAllOf(Schema s) {
    const Value all = s.node["allOf"];
    if (!all.present()) return s;
    if (!all.isSequence()) throw wrongKind(child(s.path, "allOf"), "una lista", all);
    const std::uint32_t id = s.node.id();
    // May come before the cycle check because only finished merges are stored; one still in
    // progress is not found here and goes on to the check below.
    if (const auto it = m_merged.find(id); it != m_merged.end()) {
        s.merged = it->second;
        return s;
    }
    const QString label = s.refs.isEmpty() ? s.path : s.refs.last();
    // Parts are resolved with an empty reference list, so resolve cannot see a loop that runs
    // through allOf; the node ids on the stack can. If A has allOf B and B has allOf A, the second
    // visit to A finds it at the bottom and reports A, B, A.
    for (std::size_t i = 0; i < m_merging.size(); ++i)
        if (m_merging[i].first == id) {
            QStringList chain;
            for (std::size_t k = i; k < m_merging.size(); ++k) chain << m_merging[k].second;
            throw CycleError{chain << label};
        }
    if (m_merging.size() >= std::size_t(kMaxAllOfDepth))
        throw Unmappable{QStringLiteral("allOf anidado en más de %1 niveles").arg(kMaxAllOfDepth)};
    m_merging.emplace_back(id, label);
    // Pops on exceptions too. mapProperties catches CycleError and Malformed and goes on with the
    // next property, so an entry left behind would make a later, sound schema look circular.
    struct Pop {
        std::vector<std::pair<std::uint32_t, QString>>& v;
        ~Pop() { v.pop_back(); }
    } pop{m_merging};

    auto m = std::make_shared<Merged>();
    // Two parts that share a base bring the same node twice; the set keeps it at its first
    // position, which matters because keyword searches in order.
    std::unordered_set<std::uint32_t> seenNodes{id};
    // Name to index in m->properties. The indexes stay valid because entries are replaced or
    // appended, not removed or moved.
    QHash<QString, std::size_t> byName;
    m->nodes.push_back(s.node);
    auto addProperty = [&](Property p) {
        if (const auto it = byName.find(p.name); it != byName.end()) {
            m->properties[*it] = std::move(p);
        } else {
            byName.insert(p.name, m->properties.size());
            m->properties.push_back(std::move(p));
        }
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Begins with no references, so only this part's own chain is tested here; the ones
        // followed are put back on its properties below.
        Schema part = resolve(all.item(i), {}, child(child(s.path, "allOf"), i));
        if (!part.node.isMap()) throw wrongKind(part.path, "un esquema (un objeto)", part.node);
        part = mergeAllOf(std::move(part));
        // A part with an allOf of its own contributes its whole node list, so nesting of any depth
        // ends as one flat list.
        const std::vector<Value> partNodes = part.merged ? part.merged->nodes : std::vector<Value>{part.node};
        for (const Value& n : partNodes)
            if (seenNodes.insert(n.id()).second) m->nodes.push_back(n);
        for (Property p : properties(part)) {
            // Records the way to the property: if it came through a reference to Base, a reference
            // back to Base inside its value is later recognised as circular.
            p.refs = part.refs + p.refs;
            addProperty(std::move(p));
        }
    }
    // Properties written beside the allOf come after its parts.
    Schema own = s;
    // With merged set, properties would return the merged list; clearing it makes it read the
    // node's own member.
    own.merged.reset();
    for (Property p : properties(own)) addProperty(std::move(p));
    m_merged.emplace(id, m);
    s.merged = std::move(m);
    return s;
}

// A keyword of the schema: its own, else of its allOf parts in order.
Value Mapper::keyword(const Schema& s, std::string_view k) const {
    // Without a merge only the node itself is searched, so callers must run mergeAllOf first if
    // the keyword may come from an allOf part.
    if (!s.merged) return s.node[k];
    for (const Value& n : s.merged->nodes)
        if (const Value v = n[k]; v.present()) return v;
    return {};
}

// Throws Malformed when the member is there but is not a map. The values are passed on unchecked
// and unresolved, so the user of the list has to resolve and check each one.
std::vector<Property> Mapper::properties(const Schema& s) const {
    if (s.merged) return s.merged->properties;
    std::vector<Property> out;
    const QString at = child(s.path, "properties");
    const Value props = mapMember(s.node, "properties", s.path);
    out.reserve(props.size());
    for (std::size_t i = 0; i < props.size(); ++i) {
        const std::string_view k = props.keyAt(i);
        out.push_back({keyText(k), props.valueAt(i), {}, child(at, k)});
    }
    return out;
}

// The element type of a scalar schema, or "" for objects and arrays.
QString Mapper::scalarType(const Schema& s) const {
    const Value t = keyword(s, "type");
    QString type = text(t);
    // The first entry that is not null decides: ["null", "integer"] gives I, and ["string",
    // "integer"] gives S.
    if (t.isSequence()) // 3.1: ["string", "null"]
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t.item(i).scalar() != "null") {
                type = text(t.item(i));
                break;
            }
    const QString format = text(keyword(s, "format"));
    if (type == QLatin1String("string")) {
        if (format == QLatin1String("date") || format == QLatin1String("date-time")) return QStringLiteral("D");
        return QStringLiteral("S");
    }
    if (type == QLatin1String("integer")) return QStringLiteral("I");
    if (type == QLatin1String("number")) return QStringLiteral("F");
    if (type == QLatin1String("boolean")) return QStringLiteral("S");
    // A merged schema needs at least one property to count as an object; an unmerged one counts as
    // soon as the keyword is there.
    const bool hasProperties = s.merged ? !s.merged->properties.empty() : keyword(s, "properties").present();
    // Without a type, the schema is taken as text only if nothing hints at a structure: one with
    // just an enum gives S, one with items gives the empty text.
    if (type.isEmpty() && !hasProperties && !keyword(s, "items").present() && !keyword(s, "oneOf").present() &&
        !keyword(s, "anyOf").present())
        return QStringLiteral("S");
    return QString();
}

// The value an element starts with: the schema's example or default, when it fits.
QString Mapper::exampleOf(const Schema& s, const QString& type) const {
    // Tried in the order example, default, first of examples. An empty text counts as absent, so
    // an empty example still lets the default through.
    QString value = text(keyword(s, "example"));
    if (value.isEmpty()) value = text(keyword(s, "default"));
    if (const Value examples = keyword(s, "examples"); value.isEmpty() && examples.isSequence())
        value = text(examples.item(0));
    if (type == QLatin1String("D") && !value.isEmpty()) {
        // Only the first ten characters are read, so 2024-05-01T10:00:00Z is taken as 2024-05-01
        // and the time is dropped. A text that is not an ISO date gives no value.
        const QDate d = QDate::fromString(value.left(10), Qt::ISODate);
        value = d.isValid() ? formatDate(d) : QString();
    }
    // Too long a value is dropped whole rather than cut; callers read the empty text as "no
    // value".
    return value.size() <= kMaxName ? value : QString();
}

// The server given in the options outranks the document. After that OpenAPI 3 is searched from the
// inside out: operation, path item, root.
QString Mapper::serverFor(const Value& operation, const QString& opPath, const Value& pathItem, const QString& itemPath) {
    if (!m_options.serverUrl.isEmpty()) return m_options.serverUrl;
    if (m_swagger) return m_swaggerServer;
    const std::pair<Value, QString> holders[] = {{operation, opPath}, {pathItem, itemPath}, {m_root, QString()}};
    for (const auto& [holder, at] : holders) {
        const Value servers = listMember(holder, "servers", at);
        // An empty list counts as none, so the search goes on outwards. Of the list that is found
        // only the first server is used.
        if (servers.size() == 0) continue;
        const QString serverPath = child(child(at, "servers"), std::size_t(0));
        const Value server = servers.item(0);
        if (!server.isMap()) throw wrongKind(serverPath, "un objeto", server);
        QString url = text(textMember(server, "url", serverPath));
        const Value vars = mapMember(server, "variables", serverPath);
        for (std::size_t i = 0; i < vars.size(); ++i) {
            const Value v = vars.valueAt(i);
            if (!v.isMap()) throw wrongKind(child(child(serverPath, "variables"), vars.keyAt(i)), "un objeto", v);
            // With port defaulting to 8443, {port} becomes 8443. A variable without a default is
            // replaced by nothing, and a name not listed under variables keeps its braces.
            url.replace(QLatin1Char('{') + keyText(vars.keyAt(i)) + QLatin1Char('}'), text(v["default"]));
        }
        return url;
    }
    return QString();
}

// Stored codes are reused once each: if two operations share a name, the first takes the stored
// code and the second falls through to a new one. With codes 1, 2 and 5 taken, new endpoints get
// 3, 4 and 6.
int Mapper::codeFor(const QString& name) {
    // A stored endpoint of the group with this name is updated in place.
    if (auto it = m_reusable.find(name); it != m_reusable.end() && !m_assigned.count(it->second)) {
        m_assigned.insert(it->second);
        return it->second;
    }
    while (m_taken.count(m_nextCode) || m_assigned.count(m_nextCode)) ++m_nextCode;
    // m_nextCode does not go back, so once the range is used up each further new name fails here,
    // while names with a stored code still succeed above.
    if (m_nextCode > kMaxCode) throw Unmappable{QStringLiteral("no quedan códigos de endpoint libres (1 a 32767)")};
    m_assigned.insert(m_nextCode);
    return m_nextCode;
}

// Sorts parameters by where they travel. Required headers become items of the endpoint, Swagger
// 2.0 body and form parameters are handed back, other optional ones are only noted, and a path
// parameter or another required one refuses the operation.
Mapper::BodyParameters Mapper::mapParameters(const QString& where, const Value& pathItem, const QString& itemPath,
                                             const Value& operation, const QString& opPath, CatalogueEndpoint& e,
                                             int& item) {
    BodyParameters body;
    QStringList seen;
    const std::pair<Value, QString> holders[] = {{operation, opPath}, {pathItem, itemPath}};
    for (const auto& [holder, at] : holders) {
        const Value params = listMember(holder, "parameters", at);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const Schema p = resolve(params.item(i), {}, child(child(at, "parameters"), i));
            if (!p.node.isMap()) throw wrongKind(p.path, "un objeto", p.node);
            const QString in = text(textMember(p.node, "in", p.path));
            const QString name = text(textMember(p.node, "name", p.path));
            if (seen.contains(in + QLatin1Char(':') + name)) continue; // the operation's own wins
            // The place is part of the key, because header:id and query:id are two different
            // parameters.
            seen << in + QLatin1Char(':') + name;
            const bool required = truthy(p.node["required"]);
            if (m_swagger && in == QLatin1String("body")) {
                if (!body.haveBody) {
                    const Value schema = mapMember(p.node, "schema", p.path);
                    if (!schema.present()) throw Malformed{child(p.path, "schema"), QStringLiteral("falta el esquema del cuerpo")};
                    body.body = resolve(schema, p.refs, child(p.path, "schema"));
                    body.haveBody = true;
                }
                continue;
            }
            if (m_swagger && in == QLatin1String("formData")) {
                // Tested without looking at required, so even an optional file parameter refuses
                // the operation.
                if (text(p.node["type"]) == QLatin1String("file"))
                    throw Unmappable{QStringLiteral("parámetro de archivo %1 (multipart/form-data no se puede representar)").arg(name)};
                // The parameter object serves as the property's schema: Swagger 2.0 writes type,
                // format and default directly on it, where scalarType and exampleOf look for them.
                body.form.push_back({name, p.node, p.refs, p.path});
                continue;
            }
            if (in == QLatin1String("path"))
                throw Unmappable{QStringLiteral("parámetro de ruta {%1} (la dirección de un endpoint es fija)").arg(name)};
            if (in != QLatin1String("header")) {
                if (required) throw Unmappable{QStringLiteral("parámetro obligatorio %1 en %2").arg(name, in)};
                note(where, QStringLiteral("parámetro opcional %1 en %2 no incluido").arg(name, in));
                continue;
            }
            if (!required) {
                note(where, QStringLiteral("encabezado opcional %1 no incluido").arg(name));
                continue;
            }
            if (name.isEmpty() || name.size() > kMaxName)
                throw Unmappable{QStringLiteral("encabezado sin nombre o de más de %1 caracteres").arg(kMaxName)};
            CatalogueItem h;
            h.item = item++;
            h.name = name;
            // OpenAPI 3 describes the value with a schema; Swagger 2.0 on the parameter itself.
            Schema schema;
            if (const Value sv = p.node["schema"]; sv.present()) schema = resolve(sv, p.refs, child(p.path, "schema"));
            else if (m_swagger) schema = p;
            // The parameter's own example outranks the schema's. Type S is passed so that a date
            // stays as written instead of being reformatted as exampleOf does for D.
            QString value = text(p.node["example"]);
            if (value.isEmpty() && schema.node.isMap()) value = exampleOf(schema, QStringLiteral("S"));
            // The length is tested again because the parameter's own example has not been through
            // exampleOf.
            if (!value.isEmpty() && value.size() <= kMaxName) h.value = value;
            e.headers.append(h);
        }
    }
    return body;
}

void Mapper::mapSecurity(const Value& operation, const QString& opPath, CatalogueEndpoint& e, int& item) {
    Value security = listMember(operation, "security", opPath);
    QString at = child(opPath, "security");
    // The operation's own member replaces the document's instead of adding to it, so an empty list
    // on the operation switches authentication off for it.
    if (!operation["security"].present()) {
        security = m_root["security"]; // checked with the document
        at = QStringLiteral("security");
    }
    if (security.size() == 0) return;
    // The first way of authenticating the operation accepts; an empty one means "none needed".
    const Value first = security.item(0);
    if (!first.isMap()) throw wrongKind(child(at, std::size_t(0)), "un objeto", first);
    const QString schemesAt = m_swagger ? QStringLiteral("securityDefinitions") : QStringLiteral("components.securitySchemes");
    const Value schemes = m_swagger ? m_root["securityDefinitions"] : m_root["components"]["securitySchemes"];
    // The schemes named in one requirement apply together, so each must be mapped, and one that
    // cannot be represented refuses the operation.
    for (std::size_t i = 0; i < first.size(); ++i) {
        const std::string_view key = first.keyAt(i);
        const QString name = keyText(key);
        const Value defined = schemes[key];
        if (!defined.present())
            throw Unmappable{QStringLiteral("el esquema de seguridad %1 no está definido en %2").arg(name, schemesAt)};
        const Schema scheme = resolve(defined, {}, child(schemesAt, key));
        if (!scheme.node.isMap()) throw wrongKind(scheme.path, "un objeto", scheme.node);
        const QString type = text(scheme.node["type"]);
        if (type == QLatin1String("http") || type == QLatin1String("oauth2") || type == QLatin1String("openIdConnect") ||
            (m_swagger && type == QLatin1String("basic"))) {
            // Only the mark is set; no Authorization header is appended to the items.
            e.auth = QStringLiteral("R");
            noteOnce(QStringLiteral("%1.%2").arg(schemesAt, name),
                     QStringLiteral("los endpoints que lo usan envían Authorization; configure su token (el valor "
                                    "completo, p. ej. \"Bearer …\") o tómelo de otro endpoint"));
        } else if (type == QLatin1String("apiKey") && text(scheme.node["in"]) == QLatin1String("header")) {
            // The document gives the header's name but not its key, so the item has no value. An
            // apiKey sent in the query or a cookie does not come here and is refused below.
            CatalogueItem h;
            h.item = item++;
            h.name = text(scheme.node["name"]);
            if (h.name.isEmpty() || h.name.size() > kMaxName)
                throw Unmappable{QStringLiteral("encabezado sin nombre o de más de %1 caracteres").arg(kMaxName)};
            e.headers.append(h);
            noteOnce(QStringLiteral("%1.%2").arg(schemesAt, name),
                     QStringLiteral("encabezado %1 creado sin valor en los endpoints que lo usan; configúrelo").arg(h.name));
        } else {
            throw Unmappable{QStringLiteral("esquema de seguridad %1 (%2) no se puede representar").arg(name, type)};
        }
    }
}

void Mapper::mapBody(const QString& where, const Schema& bodySchema, bool form, CatalogueEndpoint& e, int& item) {
    if (!bodySchema.node.isMap()) throw wrongKind(bodySchema.path, "un esquema (un objeto)", bodySchema.node);
    // Merged before anything is tested, because oneOf, anyOf, type and the properties may all come
    // from an allOf part.
    const Schema body = mergeAllOf(bodySchema);
    if (keyword(body, "oneOf").present() || keyword(body, "anyOf").present())
        throw Unmappable{QStringLiteral("el cuerpo es oneOf/anyOf (una sola estructura por endpoint)")};
    const std::vector<Property> props = properties(body);
    // An unmerged schema passes with a properties map even if it is empty, and then gives a body
    // without elements; a merged one needs at least one property.
    const bool hasProperties = body.merged ? !props.empty() : body.node["properties"].isMap();
    if (!hasProperties || text(keyword(body, "type")) == QLatin1String("array"))
        throw Unmappable{QStringLiteral("el cuerpo no es un objeto con propiedades")};
    mapProperties(where, props, body.refs, form, e, item);
}

// Represents two levels: a scalar property becomes an element, and an array of objects becomes an
// element of type A followed by its columns. Whatever does not fit is noted and skipped while the
// rest goes on. A form takes scalars only.
void Mapper::mapProperties(const QString& where, const std::vector<Property>& props, const QStringList& refs,
                           bool form, CatalogueEndpoint& e, int& item) {
    const QString readOnlyReason =
        QStringLiteral("propiedad de solo lectura (readOnly): la da el servidor y no va en la petición");
    for (const Property& prop : props) {
        const QString& name = prop.name;
        const QString at = QStringLiteral("%1: cuerpo.%2").arg(where, name);
        if (name.isEmpty() || name.size() > kMaxName) {
            note(at, QStringLiteral("nombre vacío o de más de %1 caracteres").arg(kMaxName));
            continue;
        }
        Schema s;
        // Cycles and wrong kinds are caught here so that they cost one property. Unmappable passes
        // through, so a reference that leaves the document or leads nowhere drops the operation.
        try {
            // The joined list is the whole route from the body to this value. If the body is Node
            // and its property next refers to Node, the reference is already in the list and the
            // property is noted as circular.
            s = resolve(prop.value, refs + prop.refs, prop.path);
            if (!s.node.isMap()) throw wrongKind(s.path, "un esquema (un objeto)", s.node);
            s = mergeAllOf(std::move(s));
        } catch (const CycleError& c) {
            note(at, QStringLiteral("referencia circular: %1").arg(c.chain.join(QStringLiteral(" -> "))));
            continue;
        } catch (const Malformed& m) {
            note(at, m.reason());
            continue;
        }
        // Asked after the merge, so that a readOnly in an allOf part counts, and before a number
        // is taken.
        if (readOnly(s)) {
            note(at, readOnlyReason);
            continue;
        }
        const QString type = scalarType(s);
        CatalogueItem el;
        // Taken before the kind of property is known, so that an array is numbered ahead of its
        // columns. Each branch below that gives the property up must return the number with
        // --item, or the numbering gets a gap.
        el.item = item++;
        el.name = name;
        if (!type.isEmpty()) {
            el.type = type;
            if (const QString v = exampleOf(s, type); !v.isEmpty()) el.value = v;
            e.elements.append(el);
            continue;
        }
        // Whatever is neither a scalar nor an array ends here: nested objects, oneOf or anyOf,
        // unknown type names. In a form, arrays end here too.
        if (text(keyword(s, "type")) != QLatin1String("array") || form) {
            --item;
            note(at, form ? QStringLiteral("un formulario solo lleva valores simples")
                          : QStringLiteral("objeto anidado (solo se representa un nivel)"));
            continue;
        }
        Schema rows;
        std::vector<Property> columns;
        try {
            const Value items = keyword(s, "items");
            if (!items.isMap()) throw wrongKind(child(s.path, "items"), "un esquema (un objeto)", items);
            // Goes on from the references of the array itself, so an Order whose lines are again
            // of type Order is found circular.
            rows = mergeAllOf(resolve(items, s.refs, child(s.path, "items")));
            if (!rows.node.isMap()) throw wrongKind(rows.path, "un esquema (un objeto)", rows.node);
            columns = properties(rows);
        } catch (const CycleError& c) {
            --item;
            note(at, QStringLiteral("referencia circular: %1").arg(c.chain.join(QStringLiteral(" -> "))));
            continue;
        } catch (const Malformed& m) {
            --item;
            note(at, m.reason());
            continue;
        }
        if (columns.empty()) {
            --item;
            note(at, QStringLiteral("arreglo de valores simples (las filas de un arreglo son objetos)"));
            continue;
        }
        el.type = QStringLiteral("A");
        // Appended only after every check that could still drop the array, and before its columns,
        // so each column follows the element it names as parent.
        e.elements.append(el);
        for (const Property& col : columns) {
            const QString& colName = col.name;
            const QString colAt = at + QLatin1Char('.') + colName;
            Schema c;
            try {
                c = resolve(col.value, rows.refs + col.refs, col.path);
                if (!c.node.isMap()) throw wrongKind(c.path, "un esquema (un objeto)", c.node);
                c = mergeAllOf(std::move(c));
            } catch (const CycleError& cycle) {
                note(colAt, QStringLiteral("referencia circular: %1").arg(cycle.chain.join(QStringLiteral(" -> "))));
                continue;
            } catch (const Malformed& m) {
                note(colAt, m.reason());
                continue;
            }
            if (readOnly(c)) {
                note(colAt, readOnlyReason);
                continue;
            }
            const QString colType = scalarType(c);
            // A column must be scalar, since there is no third level: an array or object inside a
            // row is noted and left out.
            if (colType.isEmpty() || colName.isEmpty() || colName.size() > kMaxName) {
                note(colAt, QStringLiteral("columna que no es un valor simple"));
                continue;
            }
            CatalogueItem column;
            // Taken after all the checks, so a skipped column has no number to give back.
            column.item = item++;
            column.name = colName;
            column.type = colType;
            // With one header as item 1 and a scalar property as 2, an array gets 3 and its
            // columns 4 and 5, both with parent 3.
            column.parent = el.item;
            e.elements.append(column);
        }
    }
}

// The media types a Swagger 2.0 operation accepts: its own, else the document's.
QStringList consumes(const Value& operation, const QString& opPath, const Value& root) {
    Value list = listMember(operation, "consumes", opPath);
    QString at = child(opPath, "consumes");
    if (!list.present()) {
        // Its kind was settled by checkDocument, so only the entries are checked here.
        list = root["consumes"];
        at = QStringLiteral("consumes");
    }
    QStringList out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list.item(i).isScalar()) throw wrongKind(child(at, i), "un texto", list.item(i));
        // Drops parameters: "application/json; charset=utf-8" becomes "application/json".
        out << text(list.item(i)).section(QLatin1Char(';'), 0, 0).trimmed();
    }
    return out;
}

bool isJsonType(const QString& mediaType) {
    // The suffix admits structured types such as application/problem+json. The comparison is
    // case-sensitive.
    return mediaType == QLatin1String("application/json") || mediaType.endsWith(QLatin1String("+json"));
}

// Builds the endpoint in a local variable and adds it to the result in the last step, so a refusal
// anywhere on the way leaves nothing half-filled behind.
void Mapper::mapOperation(const QString& path, const Value& pathItem, const QString& itemPath, const Value& operation) {
    const QString where = QStringLiteral("POST %1").arg(path);
    const QString opPath = child(itemPath, "post");
    if (!operation.isMap()) throw wrongKind(opPath, "un objeto", operation);
    CatalogueEndpoint e;
    // Preference is operationId, then summary, then "POST" with the path. codeFor finds the stored
    // endpoint by this name, so changing the preference would give endpoints already stored new
    // codes.
    QString name = text(operation["operationId"]);
    if (name.isEmpty()) name = text(operation["summary"]);
    if (name.isEmpty()) name = where;
    if (name.size() > kMaxName) throw Unmappable{QStringLiteral("nombre de más de %1 caracteres").arg(kMaxName)};
    e.name = name;
    e.description = text(operation["summary"]);
    if (e.description.isEmpty()) e.description = text(operation["description"]);
    e.description = e.description.left(kMaxDescription);

    // Trailing slashes are dropped here and the path's leading one below, so a server ending in
    // "/v1/" and the path "/orders" are stored as "/v1" and "orders".
    QString server = serverFor(operation, opPath, pathItem, itemPath);
    while (server.endsWith(QLatin1Char('/'))) server.chop(1);
    const QUrl url(server);
    // A relative server such as "/v1" is legal in OpenAPI but has neither scheme nor host, so it
    // is refused here.
    if (server.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        throw Unmappable{QStringLiteral("sin dirección http o https absoluta del servidor (\"%1\"); indíquela con "
                                        "--server-url")
                             .arg(server)};
    if (server.size() > kMaxName) throw Unmappable{QStringLiteral("dirección del servidor de más de 100 caracteres")};
    e.url = server;
    e.resource = path.mid(path.startsWith(QLatin1Char('/')) ? 1 : 0);
    if (e.resource.size() > kMaxName) throw Unmappable{QStringLiteral("ruta de más de 100 caracteres")};

    // For /orders/{id}/lines the braces are at 8 and 11, so mid(8, 4) puts {id} into the message.
    if (const qsizetype open = path.indexOf(QLatin1Char('{')); open >= 0) // declared or not
        throw Unmappable{QStringLiteral("parámetro de ruta %1 (la dirección de un endpoint es fija)")
                             .arg(path.mid(open, path.indexOf(QLatin1Char('}'), open) - open + 1))};
    // Next free item number of this endpoint. Parameter headers, security headers and body
    // elements share it, so reordering the calls below would renumber the items.
    int item = 1;
    const BodyParameters bodyParams = mapParameters(where, pathItem, itemPath, operation, opPath, e, item);
    mapSecurity(operation, opPath, e, item);

    if (m_swagger) {
        const QStringList accepted = consumes(operation, opPath, m_root);
        const auto offered = [&](const QString& fallback) {
            return accepted.isEmpty() ? fallback : accepted.join(QStringLiteral(", "));
        };
        const QString admitted = QStringLiteral("se admiten application/json y application/x-www-form-urlencoded");
        if (bodyParams.haveBody) {
            // No consumes list means no restriction and the body is taken as JSON; a list must
            // name at least one JSON type.
            if (!accepted.isEmpty() && std::none_of(accepted.begin(), accepted.end(), isJsonType))
                throw Unmappable{QStringLiteral("tipo de cuerpo %1 (%2)").arg(offered(QString()), admitted)};
            e.bodyFormat = QStringLiteral("J");
            mapBody(where, bodyParams.body, false, e, item);
        } else if (!bodyParams.form.empty()) {
            if (!accepted.isEmpty() && !accepted.contains(QLatin1String("application/x-www-form-urlencoded")))
                throw Unmappable{QStringLiteral("tipo de cuerpo %1 (%2)").arg(offered(QString()), admitted)};
            e.bodyFormat = QStringLiteral("F");
            mapProperties(where, bodyParams.form, {}, true, e, item);
        }
    } else if (const Value rb = operation["requestBody"]; rb.present()) {
        const Schema body = resolve(rb, {}, child(opPath, "requestBody"));
        if (!body.node.isMap()) throw wrongKind(body.path, "un objeto", body.node);
        const Value content = mapMember(body.node, "content", body.path);
        const QString contentPath = child(body.path, "content");
        Value chosen;
        QString chosenPath;
        bool form = false;
        QStringList offered;
        // This pass takes the first JSON type and collects all types for the message. A form is
        // looked for only afterwards, so JSON wins even when the form is written first.
        for (std::size_t i = 0; i < content.size(); ++i) {
            const QString mediaType = keyText(content.keyAt(i)).section(QLatin1Char(';'), 0, 0).trimmed();
            offered << mediaType;
            if (!chosen.present() && isJsonType(mediaType)) {
                chosen = content.valueAt(i);
                chosenPath = child(contentPath, content.keyAt(i));
            }
        }
        // Compared by prefix, so a media type with parameters after it is also found.
        for (std::size_t i = 0; !chosen.present() && i < content.size(); ++i)
            if (keyText(content.keyAt(i)).startsWith(QLatin1String("application/x-www-form-urlencoded"))) {
                chosen = content.valueAt(i);
                chosenPath = child(contentPath, content.keyAt(i));
                form = true;
            }
        if (!chosen.present())
            throw Unmappable{QStringLiteral("tipo de cuerpo %1 (se admiten application/json y "
                                            "application/x-www-form-urlencoded)")
                                 .arg(offered.isEmpty() ? QStringLiteral("sin contenido") : offered.join(QStringLiteral(", ")))};
        if (!chosen.isMap()) throw wrongKind(chosenPath, "un objeto", chosen);
        e.bodyFormat = form ? QStringLiteral("F") : QStringLiteral("J");
        // Content without a schema still gives an endpoint, with its body format set and no
        // elements.
        if (const Value schema = chosen["schema"]; schema.present())
            mapBody(where, resolve(schema, body.refs, child(chosenPath, "schema")), form, e, item);
    }
    // Assigned after everything else that can refuse the operation, so a dropped one neither uses
    // up a new code nor claims a stored one.
    e.code = codeFor(e.name);
    m_result.group.endpoints.append(std::move(e));
}

// The members every operation reads: of the kind the format gives them, or the document is
// refused.
void Mapper::checkDocument() {
    // The calls whose result is ignored are made for the exception they may throw: later code
    // reads these members with plain lookups and relies on their kind being settled here.
    mapMember(m_root, "info", QString());
    mapMember(m_root, "paths", QString());
    const Value security = listMember(m_root, "security", QString());
    for (std::size_t i = 0; i < security.size(); ++i)
        if (!security.item(i).isMap()) throw wrongKind(child(QStringLiteral("security"), i), "un objeto", security.item(i));
    if (!m_swagger) {
        listMember(m_root, "servers", QString());
        const Value components = mapMember(m_root, "components", QString());
        mapMember(components, "securitySchemes", QStringLiteral("components"));
        return;
    }
    mapMember(m_root, "definitions", QString());
    mapMember(m_root, "securityDefinitions", QString());
    listMember(m_root, "consumes", QString());
    // host, basePath and schemes give every operation's address.
    const QString host = text(textMember(m_root, "host", QString()));
    const QString basePath = text(textMember(m_root, "basePath", QString()));
    const Value schemes = listMember(m_root, "schemes", QString());
    QString scheme;
    // The first http or https wins and other schemes, such as ws, are passed over. The loop ends
    // there, so entries after it are not checked.
    for (std::size_t i = 0; i < schemes.size() && scheme.isEmpty(); ++i) {
        if (!schemes.item(i).isScalar()) throw wrongKind(child(QStringLiteral("schemes"), i), "un texto", schemes.item(i));
        const QString s = text(schemes.item(i));
        if (s == QLatin1String("http") || s == QLatin1String("https")) scheme = s;
    }
    if (scheme.isEmpty()) scheme = QStringLiteral("https");
    // A basePath written as v1 is joined as /v1; an empty one adds nothing.
    if (!host.isEmpty())
        m_swaggerServer = scheme + QStringLiteral("://") + host +
                          (basePath.isEmpty() || basePath.startsWith(QLatin1Char('/')) ? basePath : QLatin1Char('/') + basePath);
    // Noted only when the assumption has an effect: there is a host, no scheme is listed and the
    // options give no server to use instead.
    if (!host.isEmpty() && schemes.size() == 0 && m_options.serverUrl.isEmpty())
        noteOnce(QStringLiteral("schemes"), QStringLiteral("el documento no dice el esquema de su dirección: se usa https"));
}

// Turns each Unmappable, CycleError and Malformed into an entry of the unmapped list, so one bad
// path does not stop the ones after it.
void Mapper::mapPath(std::string_view key, Value item) {
    const QString path = keyText(key);
    QString itemPath = child(QStringLiteral("paths"), key);
    if (item.isMap() && item["$ref"].present()) { // a path item kept elsewhere in the document
        try {
            // Node and place both move to the target, but path keeps the key under paths, since
            // that is the address the endpoint gets.
            const Schema target = resolve(item, {}, itemPath);
            item = target.node;
            itemPath = target.path;
        } catch (const Unmappable& u) {
            m_result.unmapped.append({path, u.reason});
            return;
        } catch (const CycleError& c) {
            m_result.unmapped.append({path, QStringLiteral("referencia circular: %1").arg(c.chain.join(QStringLiteral(" -> ")))});
            return;
        } catch (const Malformed& m) {
            m_result.unmapped.append({path, m.reason()});
            return;
        }
    }
    if (!item.isMap()) {
        if (item.present()) m_result.unmapped.append({path, wrongKind(itemPath, "un objeto", item).reason()});
        return;
    }
    // Matched against known methods because a path item also holds members such as parameters and
    // servers, which deserve no note.
    static const QStringList kOthers{"get", "put", "delete", "options", "head", "patch", "trace"};
    for (std::size_t i = 0; i < item.size(); ++i) // in the document's order
        if (const QString key = keyText(item.keyAt(i)); kOthers.contains(key))
            note(QStringLiteral("%1 %2").arg(key.toUpper(), path),
                 QStringLiteral("método %1 no admitido (cada llamada es un POST)").arg(key.toUpper()));
    // Handed over before the POST is mapped: these notes hold whether or not it is imported, while
    // the ones it adds are discarded if it fails.
    m_result.unmapped += m_pending;
    m_pending.clear();
    const Value post = item["post"];
    if (post.kind() == Value::Kind::Missing) return;
    const QString where = QStringLiteral("POST %1").arg(path);
    // noteOnce writes straight into m_onceNotes, so a copy is needed to take back what a refused
    // operation added. Notes from earlier imported operations are in the copy and survive.
    const QList<OpenApiUnmapped> once = m_onceNotes;
    try {
        mapOperation(path, item, itemPath, post);
        m_result.unmapped += m_pending;
    } catch (const Unmappable& u) {
        m_result.unmapped.append({where, u.reason});
        m_onceNotes = once;
    } catch (const CycleError& c) {
        m_result.unmapped.append({where, QStringLiteral("referencia circular: %1").arg(c.chain.join(QStringLiteral(" -> ")))});
        m_onceNotes = once;
    } catch (const Malformed& m) {
        m_result.unmapped.append({where, m.reason()});
        m_onceNotes = once;
    }
    m_pending.clear();
}

// The order matters: the version comes first because checkDocument and the mapping branch on
// m_swagger, the stored codes must be loaded before codeFor is first called, and the shared notes
// go in last, when no operation can add or withdraw one.
OpenApiImport Mapper::run() {
    if (!m_root.isMap())
        throw Error(QStringLiteral("El documento no es una descripción OpenAPI: es %1 y debe ser un objeto").arg(kindName(m_root)));
    const QString version = text(m_root["openapi"]);
    // A document with both members counts as OpenAPI 3.
    m_swagger = !version.startsWith(QLatin1String("3.")) && text(m_root["swagger"]) == QLatin1String("2.0");
    if (!m_swagger && !version.startsWith(QLatin1String("3.")))
        throw Error(QStringLiteral("El documento no es una descripción OpenAPI 3 ni Swagger 2.0 (falta \"openapi\": "
                                   "\"3.x\" o \"swagger\": \"2.0\")"));
    if (m_options.groupCode <= 0) throw Error(QStringLiteral("Falta el código del grupo"));
    try {
        checkDocument();
    } catch (const Malformed& m) {
        // A wrong kind in the document-wide members ends the import, whereas the same exception
        // inside a path costs only that path.
        throw Error(QStringLiteral("El documento no es una descripción válida: %1").arg(m.reason()));
    }

    CatalogueGroup& g = m_result.group;
    g.code = m_options.groupCode;
    g.name = text(m_root["info"]["title"]).left(kMaxName);
    g.description = text(m_root["info"]["description"]).left(kMaxDescription);
    // With group code 7 and no title the name is "Grupo 7"; the name of a stored group still
    // replaces it below.
    if (g.name.isEmpty()) g.name = QStringLiteral("Grupo %1").arg(g.code);
    if (m_options.stored)
        for (const CatalogueGroup& stored : m_options.stored->groups) {
            for (const CatalogueEndpoint& e : stored.endpoints) {
                m_taken.insert(e.code); // codes are unique in the company
                // emplace keeps the first of two stored endpoints with the same name. Codes of
                // other groups are only marked as taken and are not reused here.
                if (stored.code == g.code) m_reusable.emplace(e.name, e.code);
            }
            if (stored.code == g.code) { // the group keeps its own name and state
                g.name = stored.name;
                g.description = stored.description;
                g.active = stored.active;
            }
        }
    const Value paths = m_root["paths"];
    for (std::size_t i = 0; i < paths.size(); ++i) mapPath(paths.keyAt(i), paths.valueAt(i));
    m_result.unmapped += m_onceNotes;
    return m_result;
}

} // namespace

// Throws Error when nothing can be imported, including for an oversized document, which is refused
// before it is parsed. Lesser failures come back in the result's unmapped list.
OpenApiImport mapOpenApi(const QByteArray& document, const OpenApiImportOptions& options) {
    if (document.size() > kMaxDocumentBytes)
        throw Error(QStringLiteral("El documento supera %1 MB").arg(kMaxDocumentBytes / (1024 * 1024)));
    const openapi::Document doc(document); // JSON is read by the same parser, in its order
    return Mapper(doc, options).run();
}

} // namespace kv
