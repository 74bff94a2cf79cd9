/*
 * Turns an OpenAPI 3 document into one catalogue group with an endpoint per POST operation it can
 * represent. mapOpenApi checks the size and parses the text; Mapper::run then reads the stored
 * catalogue, so that codes can be reused, and takes the paths in document order, each operation
 * filling one endpoint with its headers and then its body elements. What does not fit is either
 * noted and left out, or thrown as Unmappable or CycleError, which costs that one operation. A
 * document or options unusable as a whole end in Error.
 */
#include "engine/OpenApiImport.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QDate>
#include <QUrl>

#include <yaml-cpp/yaml.h>

#include <map>
#include <set>

namespace kv {
namespace {

constexpr int kMaxName = 100;      // NMB_ENDP, NMB_ITEM, URL_ENDP, RES_ENDP, VAL_ITEM
constexpr int kMaxDescription = 255;
constexpr int kMaxCode = 32767;
// Checked before parsing, because the parser builds the whole tree in memory.
constexpr qsizetype kMaxDocumentBytes = 64 * 1024 * 1024;

// A scalar's text; empty (never null, which the database would store as NULL) otherwise.
QString text(const YAML::Node& n) {
    return n && n.IsScalar() ? QString::fromStdString(n.Scalar()) : QStringLiteral("");
}

// A missing or non-scalar node reads as empty text and so counts as false.
bool truthy(const YAML::Node& n) { return text(n).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0; }

// A schema's reference that leads back to itself; the chain of names goes into the message.
struct CycleError {
    QStringList chain;
};

// Something of one operation the catalogue cannot hold: the operation is not imported.
struct Unmappable {
    QString reason;
};

// One Mapper serves one run: the result, the notes and the assigned codes pile up in its members.
// It holds the options by reference, so they must outlive it.
class Mapper {
public:
    Mapper(YAML::Node root, const OpenApiImportOptions& options) : m_root(std::move(root)), m_options(options) {}

    OpenApiImport run();

private:
    // A node of the document with the references followed to reach it (for the cycle check).
    // Nodes share their content: assigning one would overwrite the document, so a Schema
    // rebinds its node instead.
    struct Schema {
        YAML::Node node;
        QStringList refs;
        Schema() = default;
        Schema(YAML::Node n, QStringList r) : node(std::move(n)), refs(std::move(r)) {}
        Schema(const Schema&) = default;
        Schema& operator=(const Schema& o) {
            node.reset(o.node);
            refs = o.refs;
            return *this;
        }
    };

    YAML::Node pointer(const QString& ref) const;
    Schema resolve(YAML::Node node, QStringList refs) const;
    Schema mergeAllOf(const Schema& s) const;
    QString scalarType(const Schema& s) const;
    QString exampleOf(const Schema& s, const QString& type) const;
    QString serverFor(const YAML::Node& operation, const YAML::Node& pathItem) const;
    void mapOperation(const QString& path, const YAML::Node& pathItem, const YAML::Node& operation);
    void mapBody(const QString& where, const Schema& body, bool form, CatalogueEndpoint& e, int& item);
    void mapParameters(const QString& where, const YAML::Node& pathItem, const YAML::Node& operation,
                       CatalogueEndpoint& e, int& item);
    void mapSecurity(const QString& where, const YAML::Node& operation, CatalogueEndpoint& e, int& item);
    int codeFor(const QString& name);
    // Notes of the operation being read are kept only if the operation is imported (a dropped
    // operation is listed once, with the reason it was dropped).
    void note(const QString& where, const QString& reason) { m_pending.append({where, reason}); }
    // Keyed by where alone: the first reason given for a place stays and later ones are ignored.
    void noteOnce(const QString& where, const QString& reason) {
        for (const OpenApiUnmapped& u : m_onceNotes)
            if (u.where == where) return;
        m_onceNotes.append({where, reason});
    }

    YAML::Node m_root;
    const OpenApiImportOptions& m_options;
    OpenApiImport m_result;
    QList<OpenApiUnmapped> m_pending;
    // Notes that several operations share, such as those on a security scheme; they join the
    // result after the last path.
    QList<OpenApiUnmapped> m_onceNotes;
    std::set<int> m_taken;              // every stored endpoint code of the company
    std::map<QString, int> m_reusable;  // the group's stored endpoints by name
    std::set<int> m_assigned;           // codes given by this import
    // Where the search for a free code resumes. It only moves forward, since each code behind it
    // is in m_taken or m_assigned and neither set shrinks.
    int m_nextCode = 1;
};

// Walks a local reference from the root, one map per part: "#/components/schemas/Pet" goes through
// components and schemas to Pet. A part that is absent, or a node on the way that is not a map,
// makes the operation unmappable.
YAML::Node Mapper::pointer(const QString& ref) const {
    if (!ref.startsWith(QLatin1String("#/")))
        throw Unmappable{QStringLiteral("referencia externa %1 (solo se siguen las del mismo documento)").arg(ref)};
    YAML::Node n = m_root;
    for (QString part : QUrl::fromPercentEncoding(ref.mid(2).toUtf8()).split(QLatin1Char('/'))) {
        // The order matters: ~01 stands for the text ~1, and decoding ~0 first would turn it into
        // a slash.
        part.replace(QLatin1String("~1"), QLatin1String("/")).replace(QLatin1String("~0"), QLatin1String("~"));
        if (!n.IsMap() || !n[part.toStdString()])
            throw Unmappable{QStringLiteral("la referencia %1 no existe en el documento").arg(ref)};
        n.reset(n[part.toStdString()]); // reset rebinds; assignment would overwrite the document
    }
    return n;
}

// Follows $ref after $ref to a node without one and returns it with every reference passed, those
// received included. Callers hand a schema's refs on to its children, so a schema that contains
// itself is caught when its own name comes up again; starting a child with an empty list would
// lose that.
Mapper::Schema Mapper::resolve(YAML::Node node, QStringList refs) const {
    while (node.IsMap() && node["$ref"]) {
        const QString ref = text(node["$ref"]);
        // The chain begins at the first visit: with X, A, B in refs and A coming again, the
        // message gets A, B, A.
        if (refs.contains(ref)) throw CycleError{refs.mid(refs.indexOf(ref)) << ref};
        refs << ref;
        node.reset(pointer(ref));
    }
    return {node, refs};
}

// allOf of object schemas is one object with every part's properties, in order.
Mapper::Schema Mapper::mergeAllOf(const Schema& s) const {
    // A schema without allOf passes through untouched, so callers can apply this to whatever they
    // resolve.
    if (!s.node.IsMap() || !s.node["allOf"]) return s;
    YAML::Node merged(YAML::NodeType::Map);
    YAML::Node props(YAML::NodeType::Map);
    YAML::Node required(YAML::NodeType::Sequence);
    for (const YAML::Node& part : s.node["allOf"]) {
        // A part may itself be a reference or another allOf, hence the recursion. Each part starts
        // from its own copy of s.refs, so two parts that use the same reference are not taken for
        // a cycle.
        const Schema p = mergeAllOf(resolve(part, s.refs));
        // A property named in two parts keeps its first position and takes the later part's
        // schema.
        if (const YAML::Node pp = p.node["properties"]; pp && pp.IsMap())
            for (const auto& kv : pp) props[kv.first.Scalar()] = kv.second;
        if (const YAML::Node r = p.node["required"]; r && r.IsSequence())
            for (const YAML::Node& x : r) required.push_back(x);
    }
    merged["type"] = "object";
    merged["properties"] = props;
    merged["required"] = required;
    return {merged, s.refs};
}

// The element type of a scalar schema, or "" for objects and arrays.
QString Mapper::scalarType(const Schema& s) const {
    // A list of types reads as empty text here; the next step then picks its first entry other
    // than "null", so ["null", "integer"] ends as "I".
    QString type = text(s.node["type"]);
    if (const YAML::Node t = s.node["type"]; t && t.IsSequence()) // 3.1: ["string", "null"]
        for (const YAML::Node& x : t)
            if (x.Scalar() != "null") { type = text(x); break; }
    const QString format = text(s.node["format"]);
    if (type == QLatin1String("string")) {
        if (format == QLatin1String("date") || format == QLatin1String("date-time")) return QStringLiteral("D");
        return QStringLiteral("S");
    }
    if (type == QLatin1String("integer")) return QStringLiteral("I");
    if (type == QLatin1String("number")) return QStringLiteral("F");
    if (type == QLatin1String("boolean")) return QStringLiteral("S");
    // A schema with no type and no sign of structure is taken as text. One with properties but no
    // type falls through to the empty result, so mapBody treats it as a nested object and not as a
    // value.
    if (type.isEmpty() && !s.node["properties"] && !s.node["items"] && !s.node["allOf"] && !s.node["oneOf"] &&
        !s.node["anyOf"])
        return QStringLiteral("S");
    return QString();
}

// The value an element starts with: the schema's example or default, when it fits.
QString Mapper::exampleOf(const Schema& s, const QString& type) const {
    // The first non-empty source wins: example, then default, then the first entry of an examples
    // list.
    QString value = text(s.node["example"]);
    if (value.isEmpty()) value = text(s.node["default"]);
    if (value.isEmpty() && s.node["examples"] && s.node["examples"].IsSequence() && s.node["examples"].size() > 0)
        value = text(s.node["examples"][0]);
    // Only the first ten characters are read, so a date-time loses its time part. Text that does
    // not start with a valid ISO date is dropped instead of being stored in a date element.
    if (type == QLatin1String("D") && !value.isEmpty()) {
        const QDate d = QDate::fromString(value.left(10), Qt::ISODate);
        value = d.isValid() ? formatDate(d) : QString();
    }
    // A long example is dropped whole, since a shortened one would be a different value: 100
    // characters pass, 101 give an empty result.
    return value.size() <= kMaxName ? value : QString();
}

// The address given in the options beats the document. Otherwise the nearest non-empty servers
// list decides, operation before path before root, and only its first entry is used. The result
// can be empty or relative; mapOperation rejects those.
QString Mapper::serverFor(const YAML::Node& operation, const YAML::Node& pathItem) const {
    if (!m_options.serverUrl.isEmpty()) return m_options.serverUrl;
    for (const YAML::Node& holder : {operation, pathItem, m_root}) {
        const YAML::Node servers = holder["servers"];
        if (!servers || !servers.IsSequence() || servers.size() == 0) continue;
        const YAML::Node server = servers[0];
        QString url = text(server["url"]);
        // Variables take their default: "{stage}/v1" with the default "test" for stage becomes
        // "test/v1".
        if (const YAML::Node vars = server["variables"]; vars && vars.IsMap())
            for (const auto& v : vars)
                url.replace(QLatin1Char('{') + QString::fromStdString(v.first.Scalar()) + QLatin1Char('}'),
                            text(v.second["default"]));
        return url;
    }
    return QString();
}

// Gives the endpoint its code and records it as assigned. A stored code is reused once per import,
// so a second operation with the same name gets a new one. New codes fill the gaps: with 1, 2 and
// 4 taken, the next two are 3 and 5.
int Mapper::codeFor(const QString& name) {
    // A stored endpoint of the group with this name is updated in place.
    if (auto it = m_reusable.find(name); it != m_reusable.end() && !m_assigned.count(it->second)) {
        m_assigned.insert(it->second);
        return it->second;
    }
    while (m_taken.count(m_nextCode) || m_assigned.count(m_nextCode)) ++m_nextCode;
    if (m_nextCode > kMaxCode) throw Unmappable{QStringLiteral("no quedan códigos de endpoint libres (1 a 32767)")};
    m_assigned.insert(m_nextCode);
    return m_nextCode;
}

// Only required headers become items. An optional parameter is noted and left out, because the
// call works without it; a required one outside the headers has no place in an endpoint, so the
// whole operation is given up.
void Mapper::mapParameters(const QString& where, const YAML::Node& pathItem, const YAML::Node& operation,
                           CatalogueEndpoint& e, int& item) {
    QStringList seen;
    // The operation comes before the path item, so that the seen check below skips a path-level
    // parameter the operation redefines. Place and name together form the key: the same name in a
    // header and in the query are two parameters.
    for (const YAML::Node& holder : {operation, pathItem}) {
        const YAML::Node params = holder["parameters"];
        if (!params || !params.IsSequence()) continue;
        for (const YAML::Node& raw : params) {
            const Schema p = resolve(raw, {});
            const QString in = text(p.node["in"]);
            const QString name = text(p.node["name"]);
            if (seen.contains(in + QLatin1Char(':') + name)) continue; // the operation's own wins
            seen << in + QLatin1Char(':') + name;
            const bool required = truthy(p.node["required"]);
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
            const Schema schema = p.node["schema"] ? resolve(p.node["schema"], p.refs) : Schema{};
            QString value = text(p.node["example"]);
            // The parameter's own example goes before that of its schema. Passing "S" keeps a date
            // example as the document writes it, since a header is sent as text.
            if (value.isEmpty() && schema.node) value = exampleOf(schema, QStringLiteral("S"));
            if (!value.isEmpty() && value.size() <= kMaxName) h.value = value;
            e.headers.append(h);
        }
    }
}

// Translates the security requirement into the endpoint's auth mark or into extra headers. Headers
// made here continue the numbering that mapParameters left in item.
void Mapper::mapSecurity(const QString& where, const YAML::Node& operation, CatalogueEndpoint& e, int& item) {
    // The operation's own list replaces the document's, even when it is empty: an empty list there
    // switches authentication off for that operation.
    const YAML::Node security = operation["security"] ? operation["security"] : m_root["security"];
    if (!security || !security.IsSequence() || security.size() == 0) return;
    // The first way of authenticating the operation accepts; an empty one means "none needed".
    const YAML::Node first = security[0];
    if (!first.IsMap() || first.size() == 0) return;
    // The schemes inside one entry are all required together, so an endpoint can get both the auth
    // mark and one or more key headers.
    for (const auto& req : first) {
        const QString name = QString::fromStdString(req.first.Scalar());
        const YAML::Node scheme = resolve(m_root["components"]["securitySchemes"][req.first.Scalar()], {}).node;
        const QString type = text(scheme["type"]);
        if (type == QLatin1String("http") || type == QLatin1String("oauth2") || type == QLatin1String("openIdConnect")) {
            e.auth = QStringLiteral("R");
            noteOnce(QStringLiteral("securitySchemes.%1").arg(name),
                     QStringLiteral("los endpoints que lo usan envían Authorization; configure su token (el valor "
                                    "completo, p. ej. \"Bearer …\") o tómelo de otro endpoint"));
        } else if (type == QLatin1String("apiKey") && text(scheme["in"]) == QLatin1String("header")) {
            CatalogueItem h;
            h.item = item++;
            h.name = text(scheme["name"]);
            e.headers.append(h);
            noteOnce(QStringLiteral("securitySchemes.%1").arg(name),
                     QStringLiteral("encabezado %1 creado sin valor en los endpoints que lo usan; configúrelo").arg(h.name));
        } else {
            // Reached by a key outside the headers, by other scheme types and by a name with no
            // usable definition. The operation is dropped, since its calls would lack a credential
            // it demands.
            throw Unmappable{QStringLiteral("esquema de seguridad %1 (%2) no se puede representar").arg(name, type)};
        }
    }
}

// Fills e.elements from the properties of the body, one level deep plus the columns of arrays of
// objects. A property that does not fit is noted and skipped while the others go on. An Unmappable
// thrown while resolving one, as for an external reference, is not caught here and drops the
// operation.
void Mapper::mapBody(const QString& where, const Schema& bodySchema, bool form, CatalogueEndpoint& e, int& item) {
    const Schema body = mergeAllOf(bodySchema);
    if (body.node["oneOf"] || body.node["anyOf"])
        throw Unmappable{QStringLiteral("el cuerpo es oneOf/anyOf (una sola estructura por endpoint)")};
    const YAML::Node props = body.node["properties"];
    if (!props || !props.IsMap() || text(body.node["type"]) == QLatin1String("array"))
        throw Unmappable{QStringLiteral("el cuerpo no es un objeto con propiedades")};
    for (const auto& prop : props) {
        const QString name = QString::fromStdString(prop.first.Scalar());
        const QString at = QStringLiteral("%1: cuerpo.%2").arg(where, name);
        if (name.isEmpty() || name.size() > kMaxName) {
            note(at, QStringLiteral("nombre vacío o de más de %1 caracteres").arg(kMaxName));
            continue;
        }
        Schema s;
        try {
            // Starting from body.refs lets a property that refers back to the body's own schema be
            // seen as a cycle. Only this property is lost then.
            s = mergeAllOf(resolve(prop.second, body.refs));
        } catch (const CycleError& c) {
            note(at, QStringLiteral("referencia circular: %1").arg(c.chain.join(QStringLiteral(" -> "))));
            continue;
        }
        const QString type = scalarType(s);
        CatalogueItem el;
        // The number is taken now and given back with --item on each later path that rejects the
        // property, so the stored numbers have no gaps.
        el.item = item++;
        el.name = name;
        if (!type.isEmpty()) {
            el.type = type;
            if (const QString v = exampleOf(s, type); !v.isEmpty()) el.value = v;
            e.elements.append(el);
            continue;
        }
        // Past this point the property is an array in a JSON body; nested objects, and whatever a
        // form cannot carry, stop here.
        if (text(s.node["type"]) != QLatin1String("array") || form) {
            --item;
            note(at, form ? QStringLiteral("un formulario solo lleva valores simples")
                          : QStringLiteral("objeto anidado (solo se representa un nivel)"));
            continue;
        }
        Schema rows;
        try {
            // The refs of the array go on to its rows. For a tree node whose children are tree
            // nodes, the reference is already in the list and the array is noted as circular.
            rows = mergeAllOf(resolve(s.node["items"], s.refs));
        } catch (const CycleError& c) {
            --item;
            note(at, QStringLiteral("referencia circular: %1").arg(c.chain.join(QStringLiteral(" -> "))));
            continue;
        }
        const YAML::Node columns = rows.node["properties"];
        if (!columns || !columns.IsMap() || columns.size() == 0) {
            --item;
            note(at, QStringLiteral("arreglo de valores simples (las filas de un arreglo son objetos)"));
            continue;
        }
        el.type = QStringLiteral("A");
        // The array goes in before its columns, which point back to it through parent. A text id
        // followed by an array lines with columns sku and qty gives items 1, 2, 3 and 4, the last
        // two with parent 2.
        e.elements.append(el);
        for (const auto& col : columns) {
            const QString colName = QString::fromStdString(col.first.Scalar());
            Schema c;
            try {
                // A bad column is noted and left out on its own; the array and its other columns
                // stay. No number has been taken yet, so none has to be given back.
                c = mergeAllOf(resolve(col.second, rows.refs));
            } catch (const CycleError& cycle) {
                note(at + QLatin1Char('.') + colName,
                     QStringLiteral("referencia circular: %1").arg(cycle.chain.join(QStringLiteral(" -> "))));
                continue;
            }
            const QString colType = scalarType(c);
            if (colType.isEmpty() || colName.isEmpty() || colName.size() > kMaxName) {
                note(at + QLatin1Char('.') + colName, QStringLiteral("columna que no es un valor simple"));
                continue;
            }
            CatalogueItem column;
            column.item = item++;
            column.name = colName;
            column.type = colType;
            column.parent = el.item;
            e.elements.append(column);
        }
    }
}

// Builds the endpoint in a local variable and appends it to the group as the last step, so an
// exception on the way leaves nothing half made in the result. The name falls back from
// operationId to summary to "POST" and the path. It must not be cut when too long, because codeFor
// matches stored endpoints by the full name; the description is only informative and is cut.
void Mapper::mapOperation(const QString& path, const YAML::Node& pathItem, const YAML::Node& operation) {
    const QString where = QStringLiteral("POST %1").arg(path);
    CatalogueEndpoint e;
    QString name = text(operation["operationId"]);
    if (name.isEmpty()) name = text(operation["summary"]);
    if (name.isEmpty()) name = where;
    if (name.size() > kMaxName) throw Unmappable{QStringLiteral("nombre de más de %1 caracteres").arg(kMaxName)};
    e.name = name;
    e.description = text(operation["summary"]);
    if (e.description.isEmpty()) e.description = text(operation["description"]);
    e.description = e.description.left(kMaxDescription);

    // EndpointInfo::address always puts a slash between the two parts, so trailing slashes go here
    // and the leading slash of the path goes below; keeping either would double it.
    QString server = serverFor(operation, pathItem);
    while (server.endsWith(QLatin1Char('/'))) server.chop(1);
    const QUrl url(server);
    if (server.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        throw Unmappable{QStringLiteral("sin dirección http o https absoluta del servidor (\"%1\"); indíquela con "
                                        "--server-url")
                             .arg(server)};
    if (server.size() > kMaxName) throw Unmappable{QStringLiteral("dirección del servidor de más de 100 caracteres")};
    e.url = server;
    e.resource = path.mid(path.startsWith(QLatin1Char('/')) ? 1 : 0);
    if (e.resource.size() > kMaxName) throw Unmappable{QStringLiteral("ruta de más de 100 caracteres")};

    // For "/orders/{id}/close" the brace opens at 8 and closes at 11, so four characters, {id}, go
    // into the message.
    if (const qsizetype open = path.indexOf(QLatin1Char('{')); open >= 0) // declared or not
        throw Unmappable{QStringLiteral("parámetro de ruta %1 (la dirección de un endpoint es fija)")
                             .arg(path.mid(open, path.indexOf(QLatin1Char('}'), open) - open + 1))};
    // One counter runs through headers, key headers and body elements: with two headers as 1 and
    // 2, the first body element is 3. The order of these calls therefore fixes the numbers.
    int item = 1;
    mapParameters(where, pathItem, operation, e, item);
    mapSecurity(where, operation, e, item);

    if (const YAML::Node rb = operation["requestBody"]) {
        const Schema body = resolve(rb, {});
        const YAML::Node content = body.node["content"];
        YAML::Node chosen;
        bool found = false; // a default node is a defined null, so it cannot tell
        bool form = false;
        QStringList offered;
        if (content && content.IsMap())
            for (const auto& c : content) {
                // Parameters after the semicolon are cut off, so "application/json; charset=utf-8"
                // still matches as JSON.
                const QString mediaType = QString::fromStdString(c.first.Scalar()).section(QLatin1Char(';'), 0, 0).trimmed();
                offered << mediaType;
                // The first JSON type wins. The loop still runs to the end, because offered must
                // list every type for the message below.
                if (!found && (mediaType == QLatin1String("application/json") || mediaType.endsWith(QLatin1String("+json")))) {
                    chosen.reset(c.second);
                    found = true;
                }
            }
        // The form type is looked for only after the whole map gave no JSON, so JSON is preferred
        // whatever the order in the document.
        if (!found && content && content.IsMap())
            for (const auto& c : content)
                if (QString::fromStdString(c.first.Scalar()).startsWith(QLatin1String("application/x-www-form-urlencoded"))) {
                    chosen.reset(c.second);
                    found = form = true;
                }
        if (!found)
            throw Unmappable{QStringLiteral("tipo de cuerpo %1 (se admiten application/json y "
                                            "application/x-www-form-urlencoded)")
                                 .arg(offered.isEmpty() ? QStringLiteral("sin contenido") : offered.join(QStringLiteral(", ")))};
        e.bodyFormat = form ? QStringLiteral("F") : QStringLiteral("J");
        // A body without a schema still gives an endpoint, with its format set and no elements.
        if (chosen["schema"]) mapBody(where, resolve(chosen["schema"], body.refs), form, e, item);
    }
    // Asked for last, so that an operation dropped by an earlier check does not use up a code.
    e.code = codeFor(e.name);
    m_result.group.endpoints.append(std::move(e));
}

// Checks what the whole import depends on, prepares the group and the known codes, and then maps
// path by path. The stored catalogue must be read before the first operation, because codeFor
// relies on m_taken and m_reusable.
OpenApiImport Mapper::run() {
    const QString version = text(m_root["openapi"]);
    if (!m_root.IsMap() || !version.startsWith(QLatin1String("3.")))
        throw Error(QStringLiteral("El documento no es una descripción OpenAPI 3 (falta \"openapi\": \"3.x\")"));
    if (m_options.groupCode <= 0) throw Error(QStringLiteral("Falta el código del grupo"));

    CatalogueGroup& g = m_result.group;
    g.code = m_options.groupCode;
    g.name = text(m_root["info"]["title"]).left(kMaxName);
    g.description = text(m_root["info"]["description"]).left(kMaxDescription);
    if (g.name.isEmpty()) g.name = QStringLiteral("Grupo %1").arg(g.code);
    // Codes of every group are blocked, but only endpoints of the target group can be reused by
    // name. If two of them share a name, emplace keeps the first.
    if (m_options.stored)
        for (const CatalogueGroup& stored : m_options.stored->groups) {
            for (const CatalogueEndpoint& e : stored.endpoints) {
                m_taken.insert(e.code); // codes are unique in the company
                if (stored.code == g.code) m_reusable.emplace(e.name, e.code);
            }
            if (stored.code == g.code) { // the group keeps its own name and state
                g.name = stored.name;
                g.description = stored.description;
                g.active = stored.active;
            }
        }
    const YAML::Node paths = m_root["paths"];
    // Without paths the result is the group alone, with no endpoints and no notes.
    if (!paths || !paths.IsMap()) return m_result;
    for (const auto& p : paths) {
        const QString path = QString::fromStdString(p.first.Scalar());
        const YAML::Node item = p.second;
        if (!item.IsMap()) continue;
        if (item["$ref"]) {
            note(path, QStringLiteral("elemento de ruta por referencia no admitido"));
            continue;
        }
        for (const auto& entry : item) {
            const QString key = QString::fromStdString(entry.first.Scalar());
            static const QStringList methods{"get", "put", "delete", "options", "head", "patch", "trace"};
            if (methods.contains(key))
                note(QStringLiteral("%1 %2").arg(key.toUpper(), path),
                     QStringLiteral("método %1 no admitido (cada llamada es un POST)").arg(key.toUpper()));
        }
        // The notes on unsupported methods are moved out now, since they hold whatever becomes of
        // the POST; left in m_pending, they would vanish when that operation is dropped.
        m_result.unmapped += m_pending;
        m_pending.clear();
        if (!item["post"]) continue;
        const QString where = QStringLiteral("POST %1").arg(path);
        // A copy to go back to: if the operation fails after mapSecurity has noted a scheme, the
        // result must not speak of endpoints that were never created. A later operation using the
        // scheme can note it again.
        const QList<OpenApiUnmapped> once = m_onceNotes;
        try {
            mapOperation(path, item, item["post"]);
            // Reached only when mapOperation did not throw, so these notes always belong to an
            // imported endpoint.
            m_result.unmapped += m_pending;
        } catch (const Unmappable& u) {
            m_result.unmapped.append({where, u.reason});
            m_onceNotes = once;
        } catch (const CycleError& c) {
            m_result.unmapped.append({where, QStringLiteral("referencia circular: %1").arg(c.chain.join(QStringLiteral(" -> ")))});
            m_onceNotes = once;
        }
        m_pending.clear();
    }
    m_result.unmapped += m_onceNotes;
    return m_result;
}

} // namespace

// The entry point: a document that is too large or cannot be parsed throws Error, while operations
// that cannot be mapped are listed in the result's unmapped.
OpenApiImport mapOpenApi(const QByteArray& document, const OpenApiImportOptions& options) {
    if (document.size() > kMaxDocumentBytes)
        throw Error(QStringLiteral("El documento supera %1 MB").arg(kMaxDocumentBytes / (1024 * 1024)));
    YAML::Node root;
    try {
        root = YAML::Load(document.toStdString()); // JSON is read by the same parser, in its order
    } catch (const YAML::Exception& e) {
        // The parser counts lines and columns from 0, hence the + 1 for the reader of the message.
        throw Error(QStringLiteral("El documento no es YAML ni JSON válido: línea %1, columna %2: %3")
                        .arg(e.mark.line + 1)
                        .arg(e.mark.column + 1)
                        .arg(QString::fromStdString(e.msg)));
    }
    // The temporary Mapper lives until run returns, within the lifetime of options, which it
    // refers to.
    return Mapper(root, options).run();
}

} // namespace kv
