#include "engine/PostmanImport.h"

#include "platform/text/Error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <set>

namespace kv {
namespace {

constexpr int kMaxText = 100;
constexpr qsizetype kMaxDocumentBytes = 64 * 1024 * 1024;

const QString kJson = QStringLiteral("application/json");
const QString kForm = QStringLiteral("application/x-www-form-urlencoded");

struct Refused {
    QString reason;
};

// A text member; a number or boolean as its JSON text (collections write values both ways).
QString textOf(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

class Mapper {
public:
    Mapper(const QJsonObject& root, const PostmanImportOptions& options)
        : m_root(root), m_options(options), m_codes(options.stored, 0) {}

    PostmanImport run();

private:
    struct Auth {
        QString type; // "" none given here (inherit), "noauth", "bearer", "basic", ...
        QJsonValue data;
    };
    static Auth authOf(const QJsonValue& v) {
        const QJsonObject o = v.toObject();
        if (o.isEmpty()) return {};
        const QString type = o.value("type").toString();
        return {type.isEmpty() ? QStringLiteral("noauth") : type, o.value(type)};
    }
    // A member of an auth object: v2.1 lists {key, value}; v2.0 writes an object.
    static QString authValue(const QJsonValue& data, const QString& key) {
        if (data.isArray()) {
            for (const QJsonValue& kv : data.toArray())
                if (kv.toObject().value("key").toString() == key) return textOf(kv.toObject().value("value"));
            return {};
        }
        return textOf(data.toObject().value(key));
    }

    QString resolve(const QString& text, const QString& where);
    void folder(const QJsonArray& items, const QString& path, const Auth& inherited, int depth);
    void request(const QJsonObject& item, const QString& group, const Auth& inherited);
    CatalogueEndpoint endpointOf(const QJsonObject& item, const QString& where, const Auth& auth, QStringList& rows);
    int groupCode(const QString& name);

    const QJsonObject m_root;
    const PostmanImportOptions& m_options;
    EndpointCodes m_codes;
    QHash<QString, QString> m_variables;
    PostmanImport m_out;
    QHash<QString, int> m_groupIndex; // name → index in m_out.groups
    std::set<int> m_groupCodes;       // taken by the company or this import
    std::set<int> m_importGroups;     // given to this import's groups
    int m_nextGroup = 0;
    QSet<QString> m_unresolved;
};

QString Mapper::resolve(const QString& text, const QString& where) {
    static const QRegularExpression var(QStringLiteral("\\{\\{([^{}]+)\\}\\}"));
    QString out = text;
    for (int pass = 0; pass < 10 && out.contains(QLatin1String("{{")); ++pass) {
        QString next;
        qsizetype at = 0;
        bool changed = false;
        for (auto it = var.globalMatch(out); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            next += out.mid(at, m.capturedStart() - at);
            const QString name = m.captured(1).trimmed();
            if (m_variables.contains(name)) {
                next += m_variables.value(name);
                changed = true;
            } else {
                next += m.captured(0);
                if (!m_unresolved.contains(name)) {
                    m_unresolved.insert(name);
                    m_out.notes.append({where, QStringLiteral("la variable {{%1}} no tiene valor en la colección: queda "
                                                              "como texto (la primera vez que aparece)")
                                                   .arg(name)});
                }
            }
            at = m.capturedEnd();
        }
        next += out.mid(at);
        out = next;
        if (!changed) break;
    }
    return out;
}

int Mapper::groupCode(const QString& name) {
    if (const auto it = m_groupIndex.constFind(name); it != m_groupIndex.constEnd()) return m_out.groups.at(*it).code;
    int code = 0;
    if (m_options.stored)
        for (const CatalogueGroup& g : m_options.stored->groups)
            if (code == 0 && g.name == name.left(kMaxText) && !m_importGroups.count(g.code)) code = g.code;
    if (code == 0) {
        while (m_groupCodes.count(m_nextGroup)) ++m_nextGroup;
        code = m_nextGroup;
    }
    m_groupCodes.insert(code);
    m_importGroups.insert(code);
    m_codes.setGroup(code);
    CatalogueGroup g = m_codes.group(name);
    g.description = QStringLiteral("Importado de una colección");
    if (m_options.stored)
        for (const CatalogueGroup& s : m_options.stored->groups)
            if (s.code == code) g.description = s.description;
    m_groupIndex.insert(name, int(m_out.groups.size()));
    m_out.groups.append(g);
    return code;
}

void Mapper::folder(const QJsonArray& items, const QString& path, const Auth& inherited, int depth) {
    if (depth > 50) throw Error(QStringLiteral("La colección anida más de 50 carpetas"));
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        const QString name = item.value("name").toString().trimmed();
        if (item.contains("item")) {
            Auth auth = authOf(item.value("auth"));
            if (auth.type.isEmpty()) auth = inherited;
            const QString sub = path.isEmpty() ? name : path + QStringLiteral(" / ") + name;
            folder(item.value("item").toArray(), sub.isEmpty() ? QStringLiteral("Carpeta") : sub, auth, depth + 1);
        } else if (item.contains("request")) {
            request(item, path, inherited);
        }
    }
}

void Mapper::request(const QJsonObject& item, const QString& group, const Auth& inherited) {
    const QJsonValue req = item.value("request");
    const QString method = req.isString() ? QStringLiteral("GET") : req.toObject().value("method").toString(QStringLiteral("GET")).toUpper();
    const QString name = item.value("name").toString().trimmed();
    const QString where = QStringLiteral("%1%2%3").arg(group, group.isEmpty() ? QString() : QStringLiteral(" / "), name);
    if (method != QLatin1String("POST")) {
        m_out.notes.append({where, QStringLiteral("método %1 no admitido (cada llamada es un POST): no se importa").arg(method)});
        return;
    }
    ++m_out.posts;
    Auth auth = authOf(req.toObject().value("auth"));
    if (auth.type.isEmpty()) auth = inherited;
    const QString groupName = group.isEmpty() ? m_root.value("info").toObject().value("name").toString().trimmed() : group;
    try {
        QStringList rows;
        const int code = groupCode(groupName.isEmpty() ? QStringLiteral("Colección") : groupName);
        CatalogueEndpoint e = endpointOf(item, where, auth, rows);
        CatalogueGroup& g = m_out.groups[m_groupIndex.value(groupName.isEmpty() ? QStringLiteral("Colección") : groupName)];
        QStringList names;
        for (const CatalogueEndpoint& other : std::as_const(g.endpoints)) names << other.name;
        if (names.contains(e.name)) {
            int n = 2;
            while (names.contains(QStringLiteral("%1 (%2)").arg(e.name.left(kMaxText - 6)).arg(n))) ++n;
            e.name = QStringLiteral("%1 (%2)").arg(e.name.left(kMaxText - 6)).arg(n);
        }
        m_codes.setGroup(code);
        e.code = m_codes.codeFor(e.name);
        g.endpoints.append(e);
        m_out.exampleRows.append(rows);
    } catch (const Refused& r) {
        m_out.notes.append({where, r.reason + QStringLiteral(": no se importa")});
    } catch (const Error& err) {
        m_out.notes.append({where, err.message() + QStringLiteral(": no se importa")});
    }
}

CatalogueEndpoint Mapper::endpointOf(const QJsonObject& item, const QString& where, const Auth& auth, QStringList& rows) {
    const QJsonObject req = item.value("request").toObject();
    CatalogueEndpoint e;
    e.name = item.value("name").toString().trimmed().left(kMaxText);
    if (e.name.isEmpty()) e.name = QStringLiteral("POST");
    e.description = textOf(req.value("description").isObject() ? req.value("description").toObject().value("content")
                                                                : req.value("description"))
                        .left(255);
    if (e.description.isEmpty()) e.description = QStringLiteral("Importado de una colección");

    // The address: its raw text, or its parts; path variables (":id") take their values.
    const QJsonValue urlValue = req.value("url");
    QString address;
    if (urlValue.isString()) {
        address = urlValue.toString();
    } else {
        const QJsonObject u = urlValue.toObject();
        address = u.value("raw").toString();
        if (address.isEmpty()) {
            QStringList host, path;
            for (const QJsonValue& h : u.value("host").toArray()) host << textOf(h);
            for (const QJsonValue& p : u.value("path").toArray()) path << textOf(p.isObject() ? p.toObject().value("value") : p);
            address = u.value("protocol").toString(QStringLiteral("https")) + QStringLiteral("://") + host.join('.') +
                      (u.contains("port") ? QLatin1Char(':') + textOf(u.value("port")) : QString()) +
                      (path.isEmpty() ? QString() : QLatin1Char('/') + path.join('/'));
            QStringList query;
            for (const QJsonValue& q : u.value("query").toArray())
                if (!q.toObject().value("disabled").toBool())
                    query << textOf(q.toObject().value("key")) + QLatin1Char('=') + textOf(q.toObject().value("value"));
            if (!query.isEmpty()) address += QLatin1Char('?') + query.join('&');
        }
        for (const QJsonValue& pv : u.value("variable").toArray()) {
            const QString key = pv.toObject().value("key").toString();
            const QString value = textOf(pv.toObject().value("value"));
            if (!key.isEmpty() && !value.isEmpty())
                address.replace(QRegularExpression(QStringLiteral(":%1(?=/|\\?|#|$)").arg(QRegularExpression::escape(key))), value);
        }
    }
    address = resolve(address.trimmed(), where);
    if (address.contains(QLatin1String("{{")))
        throw Refused{QStringLiteral("la dirección lleva variables sin valor (%1)").arg(address)};
    if (!address.contains(QLatin1String("://"))) address = QStringLiteral("http://") + address;
    if (QUrl(address).path().contains(QRegularExpression(QStringLiteral("/:[A-Za-z_]"))))
        throw Refused{QStringLiteral("la dirección lleva variables de ruta sin valor (la dirección de un endpoint es fija)")};
    QString why;
    if (!splitAddress(address, &e.url, &e.resource, &why)) throw Refused{why};

    // Headers: enabled ones, variables resolved; Content-Type and Accept said apart.
    QList<QPair<QString, QString>> headers;
    QString contentType, accept;
    const QJsonValue headerValue = req.value("header");
    QJsonArray headerList = headerValue.toArray();
    if (headerValue.isString()) // v2.0 allows the header block as one text
        for (const QString& line : headerValue.toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon > 0) headerList.append(QJsonObject{{"key", line.left(colon).trimmed()}, {"value", line.mid(colon + 1).trimmed()}});
        }
    for (const QJsonValue& hv : std::as_const(headerList)) {
        const QJsonObject h = hv.toObject();
        const QString name = resolve(h.value("key").toString().trimmed(), where);
        const QString value = resolve(textOf(h.value("value")).trimmed(), where);
        if (h.value("disabled").toBool()) {
            m_out.notes.append({where + QStringLiteral(": encabezado ") + name, QStringLiteral("deshabilitado en la colección: no se importa")});
            continue;
        }
        if (name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) contentType = value;
        else if (name.compare(QLatin1String("Accept"), Qt::CaseInsensitive) == 0) accept = value;
        else headers.append({name, value});
    }

    // The body's kind first: a form endpoint carries no token.
    const QJsonObject body = req.value("body").toObject();
    const QString mode = body.value("mode").toString();
    const QString media = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    const bool empty = body.value("disabled").toBool() || mode.isEmpty() ||
                       (mode == QLatin1String("raw") && body.value("raw").toString().trimmed().isEmpty());
    QString raw;
    if (empty) {
        e.bodyFormat = QStringLiteral("F");
        m_out.notes.append({where, QStringLiteral("sin cuerpo: el endpoint envía un formulario vacío con Content-Type: %1").arg(kForm)});
    } else if (mode == QLatin1String("raw")) {
        const QString language = body.value("options").toObject().value("raw").toObject().value("language").toString();
        raw = resolve(body.value("raw").toString(), where);
        const bool json = language == QLatin1String("json") || media == kJson || media.endsWith(QLatin1String("+json")) ||
                          (media.isEmpty() && language.isEmpty() && raw.trimmed().startsWith(QLatin1Char('{')));
        if (!json)
            throw Refused{QStringLiteral("cuerpo %1 (se admiten JSON y formularios)")
                              .arg(!contentType.isEmpty() ? contentType : language.isEmpty() ? QStringLiteral("de texto") : language)};
        e.bodyFormat = QStringLiteral("J");
    } else if (mode == QLatin1String("urlencoded") || mode == QLatin1String("formdata")) {
        e.bodyFormat = QStringLiteral("F");
    } else {
        throw Refused{QStringLiteral("cuerpo de tipo %1 (se admiten raw JSON, urlencoded y form-data)").arg(mode)};
    }
    const bool json = e.bodyFormat == QLatin1String("J");
    const QString engineType = json ? kJson : kForm;
    if (!contentType.isEmpty() && contentType != engineType)
        m_out.notes.append({where, QStringLiteral("se envía Content-Type: %1 (la colección dice %2)").arg(engineType, contentType)});
    if (!accept.isEmpty() && accept != engineType)
        m_out.notes.append({where, QStringLiteral("se envía Accept: %1 (la colección dice %2)").arg(engineType, accept)});

    // The authentication: the request's, or the nearest folder's, or the collection's.
    if (auth.type == QLatin1String("apikey")) {
        if (authValue(auth.data, QStringLiteral("in")) == QLatin1String("query"))
            m_out.notes.append({where, QStringLiteral("autenticación apikey en la consulta: agréguela a la dirección")});
        else
            headers.append({resolve(authValue(auth.data, QStringLiteral("key")), where),
                            resolve(authValue(auth.data, QStringLiteral("value")), where)});
    }
    int next = 1;
    headerItems(e, headers, next, where, m_out.notes);
    if (auth.type == QLatin1String("bearer") || auth.type == QLatin1String("basic")) {
        QString token;
        if (auth.type == QLatin1String("bearer")) {
            token = QStringLiteral("Bearer ") + resolve(authValue(auth.data, QStringLiteral("token")), where);
        } else {
            const QString user = resolve(authValue(auth.data, QStringLiteral("username")), where);
            const QString password = resolve(authValue(auth.data, QStringLiteral("password")), where);
            token = QStringLiteral("Basic ") + QString::fromLatin1((user + QLatin1Char(':') + password).toUtf8().toBase64());
        }
        if (!json)
            m_out.notes.append({where, QStringLiteral("autenticación %1: un endpoint de formulario no envía el token; no se importa").arg(auth.type)});
        else if (e.token)
            m_out.notes.append({where, QStringLiteral("autenticación %1 junto con un encabezado Authorization: vale el encabezado").arg(auth.type)});
        else if (token.size() > 500)
            m_out.notes.append({where, QStringLiteral("el token pasa de 500 caracteres: no se importa")});
        else {
            e.auth = QStringLiteral("R"); // a secret: masked and left out of exports like every token
            e.token = token;
        }
    } else if (!auth.type.isEmpty() && auth.type != QLatin1String("noauth") && auth.type != QLatin1String("inherit") &&
               auth.type != QLatin1String("apikey")) {
        m_out.notes.append({where, QStringLiteral("autenticación %1 no se representa: configure el token del endpoint").arg(auth.type)});
    }

    // The elements, numbered after the headers.
    if (!empty && json) {
        OrderedJson document;
        try {
            document = OrderedJson::parse(raw);
        } catch (const Error& err) {
            throw Refused{QStringLiteral("el cuerpo no es JSON: %1").arg(err.message())};
        }
        if (document.type != OrderedJson::Type::Object) throw Refused{QStringLiteral("el cuerpo JSON no es un objeto")};
        e.elements = jsonBodyElements(document, next, where, m_out.notes, rows);
    } else if (!empty) {
        QList<QPair<QString, QString>> fields;
        for (const QJsonValue& fv : body.value(mode).toArray()) {
            const QJsonObject f = fv.toObject();
            const QString key = resolve(f.value("key").toString(), where);
            if (f.value("disabled").toBool()) {
                m_out.notes.append({where + QStringLiteral(": campo ") + key, QStringLiteral("deshabilitado en la colección: no se importa")});
                continue;
            }
            if (f.value("type").toString() == QLatin1String("file")) {
                m_out.notes.append({where + QStringLiteral(": campo ") + key, QStringLiteral("un archivo adjunto no se representa: no se importa")});
                continue;
            }
            fields.append({key, resolve(textOf(f.value("value")), where)});
        }
        if (mode == QLatin1String("formdata"))
            m_out.notes.append({where, QStringLiteral("form-data se envía como multipart; el endpoint envía los mismos campos como %1").arg(kForm)});
        e.elements = formElements(fields, {}, next, where, m_out.notes);
    }
    if (req.value("url").toObject().contains("hash") || QUrl(address).hasFragment())
        m_out.notes.append({where, QStringLiteral("el fragmento de la dirección no se envía")});
    e.code = 1; // checked with any code; the group gives it its own
    if (const QString problem = endpointProblem(e); !problem.isEmpty()) throw Refused{problem};
    return e;
}

PostmanImport Mapper::run() {
    const QString schema = m_root.value("info").toObject().value("schema").toString();
    if (!schema.contains(QLatin1String("collection/v2.0")) && !schema.contains(QLatin1String("collection/v2.1")))
        throw Error(QStringLiteral("El documento no es una colección v2.0 ni v2.1 (info.schema: \"%1\")").arg(schema));
    if (m_options.firstGroup <= 0) throw Error(QStringLiteral("Falta el código del primer grupo"));
    m_nextGroup = m_options.firstGroup;
    if (m_options.stored)
        for (const CatalogueGroup& g : m_options.stored->groups) m_groupCodes.insert(g.code);
    for (const QJsonValue& v : m_root.value("variable").toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value("disabled").toBool()) continue;
        const QString key = o.value("key").toString(o.value("id").toString());
        if (!key.isEmpty()) m_variables.insert(key, textOf(o.value("value")));
    }
    folder(m_root.value("item").toArray(), QString(), authOf(m_root.value("auth")), 0);
    return m_out;
}

} // namespace

PostmanImport mapPostmanCollection(const QByteArray& json, const PostmanImportOptions& options) {
    if (json.size() > kMaxDocumentBytes)
        throw Error(QStringLiteral("El documento supera %1 MB").arg(kMaxDocumentBytes / (1024 * 1024)));
    QJsonParseError error{};
    const QJsonDocument d = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !d.isObject())
        throw Error(QStringLiteral("El documento no es un objeto JSON válido (posición %1)").arg(error.offset));
    return Mapper(d.object(), options).run();
}

} // namespace kv
