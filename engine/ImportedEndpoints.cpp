/*
 * Helpers that turn the parts of an imported request into catalogue entries: codes, url and
 * resource, headers, and JSON or form bodies. The element builders take a running item number by
 * reference and advance it for each item they keep, so a caller passes the same counter from one
 * to the next and the numbers stay unique in the endpoint. Whatever is dropped or would be sent
 * differently is appended to the notes. headerItems reads the endpoint's body format, which must
 * be set before the call. endpointProblem tests the finished entry against the catalogue's own
 * reader.
 */
#include "engine/ImportedEndpoints.h"

#include "platform/net/HttpClient.h"
#include "platform/text/Error.h"
#include "platform/text/SecretNames.h"
#include "platform/text/Text.h"

#include <QDate>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace kv {
namespace {

constexpr int kMaxText = 100; // names, url, resource, values
constexpr int kMaxCode = 32767;

// For texts quoted in notes: 40 characters and an ellipsis at most.
QString shortText(const QString& s) { return s.size() > 40 ? s.left(40) + QStringLiteral("…") : s; }

// "," and "\" escaped with "\", as `consume --row` reads a cell.
QString rowCell(const QString& v) {
    // Cells are joined with commas, so an unescaped comma in a value would start a new cell. The
    // value a,b\c is written as a\,b\\c.
    QString out;
    for (const QChar c : v) {
        if (c == QLatin1Char(',') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// A JSON scalar as the catalogue stores it.
struct Scalar {
    // "S" text, "I" whole number, "F" other number, "D" date.
    QString type;
    // Not set for an empty string and for null; both are sent as an empty text.
    std::optional<QString> value;
    QString change; // how the engine's rule changes what is sent; empty: it does not
};

// Chooses the type from the value alone. Callers test isScalar() first; other kinds fall through
// to an empty result.
Scalar scalarElement(const OrderedJson& v) {
    // Accepts a plain date or one at midnight. "2024-05-01T10:30:00" does not match and stays a
    // text, so its time is not lost.
    static const QRegularExpression date(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(T00:00:00)?$"));
    switch (v.type) {
    case OrderedJson::Type::String: {
        if (v.text.isEmpty()) return {QStringLiteral("S"), std::nullopt, {}};
        const QRegularExpressionMatch m = date.match(v.text);
        if (m.hasMatch()) {
            const QDate d = QDate::fromString(m.captured(1), Qt::ISODate);
            // The pattern checks just the digits: "2023-02-30" matches but is no real day, and so
            // it is kept as text.
            if (d.isValid()) {
                return {QStringLiteral("D"), formatDate(d),
                        m.captured(2).isEmpty() ? QStringLiteral("la fecha \"%1\" se envía como \"%1T00:00:00\"").arg(v.text)
                                                : QString()};
            }
        }
        return {QStringLiteral("S"), v.text, {}};
    }
    case OrderedJson::Type::Number: {
        bool ok = false;
        // The test is whether the text fits an int: "12" is I, while "1.5" and "3000000000" are F.
        // The digits are stored as written, so nothing is rounded.
        v.text.toInt(&ok);
        return {ok ? QStringLiteral("I") : QStringLiteral("F"), v.text,
                QStringLiteral("el número %1 se envía como el texto \"%1\"").arg(v.text)};
    }
    case OrderedJson::Type::Bool:
        return {QStringLiteral("S"), v.text, QStringLiteral("%1 se envía como el texto \"%1\"").arg(v.text)};
    case OrderedJson::Type::Null:
        return {QStringLiteral("S"), std::nullopt, QStringLiteral("null se envía como el texto vacío \"\"")};
    default: break;
    }
    return {};
}

} // namespace

// Codes of all stored groups count as taken, not just those of the target group, so a new endpoint
// cannot get a code that another group uses. The catalogue is kept by pointer and must outlive
// this object; null means nothing is stored.
EndpointCodes::EndpointCodes(const Catalogue* stored, int groupCode) : m_stored(stored) {
    if (stored)
        for (const CatalogueGroup& g : stored->groups)
            for (const CatalogueEndpoint& e : g.endpoints) m_taken.insert(e.code);
    setGroup(groupCode);
}

// Changes the names whose codes can be reused. Codes already assigned are kept, so one object can
// serve several groups in turn without giving a code twice.
void EndpointCodes::setGroup(int groupCode) {
    m_groupCode = groupCode;
    m_reusable.clear();
    if (!m_stored) return;
    for (const CatalogueGroup& g : m_stored->groups)
        if (g.code == groupCode)
            for (const CatalogueEndpoint& e : g.endpoints) m_reusable.emplace(e.name, e.code);
}

// Gives a stored endpoint its old code back, so that importing again updates it and does not add a
// copy. Each call uses up the code it returns.
int EndpointCodes::codeFor(const QString& name) {
    // A stored code is reused once. If "POST /a" has code 7, the first request for that name gets
    // 7 and a second one gets a free code.
    if (auto it = m_reusable.find(name); it != m_reusable.end() && !m_assigned.count(it->second)) {
        m_assigned.insert(it->second);
        return it->second;
    }
    while (m_taken.count(m_next) || m_assigned.count(m_next)) ++m_next;
    // Checked after the search, which may have run past the last code. With 1 and 2 taken, a
    // search standing at 1 ends at 3.
    if (m_next > kMaxCode) throw Error(QStringLiteral("no quedan códigos de endpoint libres (1 a 32767)"));
    m_assigned.insert(m_next);
    return m_next;
}

// The group without endpoints. When the code is already stored, its name, description and active
// flag replace the suggested name, so an import does not rename an existing group.
CatalogueGroup EndpointCodes::group(const QString& name) const {
    CatalogueGroup g;
    g.code = m_groupCode;
    g.name = name.left(kMaxText);
    g.description = QStringLiteral("");
    if (m_stored)
        for (const CatalogueGroup& s : m_stored->groups)
            if (s.code == m_groupCode) {
                g.name = s.name;
                g.description = s.description;
                g.active = s.active;
            }
    return g;
}

// Cuts the address into two texts that give the same address again when joined with "/". url and
// resource are written just on success, why just on failure.
bool splitAddress(const QString& address, QString* url, QString* resource, QString* why) {
    // QUrl serves for checking here; the pieces are cut from the original text, so existing
    // escapes stay as they were.
    const QUrl u(address, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty()) {
        *why = QStringLiteral("la dirección \"%1\" no es http:// ni https:// con un servidor").arg(shortText(address));
        return false;
    }
    // The server part as written, then the path and query as written (never re-encoded).
    const qsizetype afterScheme = address.indexOf(QLatin1String("://")) + 3;
    qsizetype slash = address.indexOf(QLatin1Char('/'), afterScheme);
    const qsizetype query = address.indexOf(QLatin1Char('?'), afterScheme);
    if (query >= 0 && (slash < 0 || query < slash)) slash = -1;
    QString base = slash < 0 ? address.left(query < 0 ? address.size() : query) : address.left(slash);
    QString rest = slash < 0 ? (query < 0 ? QString() : address.mid(query)) : address.mid(slash + 1);
    // base still ends at the server here, so an "@" in the path is no reason to refuse.
    if (base.contains(QLatin1Char('@'))) {
        *why = QStringLiteral("la dirección lleva usuario o contraseña");
        return false;
    }
    if (rest.startsWith(QLatin1Char('?'))) {
        // "https://h?x=1": curl asks for "/?x=1", and so does "https://h" + "/" + "?x=1".
    }
    // A resource longer than its column moves its first segments into the url.
    while (rest.size() > kMaxText) {
        // Moving "api" out of "api/v1/..." adds "/api" to base and drops "api/" from rest, so the
        // joined address does not change. Every pass shortens rest, so the loop ends; without a
        // slash left it stops, and the check below refuses what is still too long.
        const qsizetype cut = rest.indexOf(QLatin1Char('/'));
        if (cut < 0) break;
        base += QLatin1Char('/') + rest.left(cut);
        rest = rest.mid(cut + 1);
    }
    if (base.size() > kMaxText || rest.size() > kMaxText) {
        *why = QStringLiteral("la dirección no cabe en la url y el recurso del endpoint (%1 caracteres cada uno)").arg(kMaxText);
        return false;
    }
    *url = base;
    *resource = rest;
    return true;
}

// Walks the members in their order. A scalar becomes one element; an array of objects becomes an
// element of type "A", its columns as children, and one text per row in rows. Other shapes are
// noted and take no item number.
QList<CatalogueItem> jsonBodyElements(const OrderedJson& body, int& item, const QString& where,
                                      QList<ImportNote>& notes, QStringList& rows) {
    QList<CatalogueItem> out;
    for (const auto& [name, value] : body.members) {
        const QString at = QStringLiteral("%1: cuerpo.%2").arg(where, name);
        if (name.isEmpty() || name.size() > kMaxText) {
            notes.append({at, QStringLiteral("nombre vacío o de más de %1 caracteres: no se importa").arg(kMaxText)});
            continue;
        }
        bool repeated = false;
        // Elements with a parent are array columns, so a column that shares the name of a member
        // is not a repetition.
        for (const CatalogueItem& e : out) repeated = repeated || (e.name == name && !e.parent);
        if (repeated) notes.append({at, QStringLiteral("el miembro se repite; se envía cada vez")});
        if (value.isScalar()) {
            const Scalar s = scalarElement(value);
            CatalogueItem e;
            e.item = item++;
            e.name = name;
            e.type = s.type;
            // A value over the limit is left out, not cut, since a cut value would look valid. The
            // note about how it is sent is dropped as well, because there is no value to send.
            if (s.value && s.value->size() > kMaxText) {
                notes.append({at, QStringLiteral("el valor tiene más de %1 caracteres: se importa sin valor").arg(kMaxText)});
            } else {
                e.value = s.value;
                if (!s.change.isEmpty()) notes.append({at, s.change});
            }
            out.append(e);
            continue;
        }
        if (value.type == OrderedJson::Type::Object) {
            notes.append({at, QStringLiteral("objeto anidado (solo se representa un nivel): no se importa")});
            continue;
        }
        // An array: of objects, whose members become the columns.
        bool objects = !value.items.empty();
        for (const OrderedJson& row : value.items) objects = objects && row.type == OrderedJson::Type::Object;
        if (!objects) {
            notes.append({at, value.items.empty() ? QStringLiteral("arreglo vacío: sin columnas, no se importa")
                                                  : QStringLiteral("arreglo de valores simples (solo se representan "
                                                                   "arreglos de objetos): no se importa")});
            continue;
        }
        CatalogueItem array;
        // The array takes its number before its columns, which refer to it as their parent.
        array.item = item++;
        array.name = name;
        array.type = QStringLiteral("A");
        out.append(array);
        // Union of the members of all rows in order of first appearance: {"a":1} and {"b":2,"a":3}
        // give a, b.
        QStringList columns;
        for (const OrderedJson& row : value.items)
            for (const auto& [col, cell] : row.members)
                if (!columns.contains(col)) columns << col;
        // Collected first and written after the rows, so that repeated texts can be removed.
        QStringList changes;
        for (const QString& col : std::as_const(columns)) {
            CatalogueItem c;
            c.item = item++;
            c.name = col;
            c.parent = array.item;
            // Looks through the rows while the type is still S and takes the first other type
            // found. Nulls are skipped, so null in row 1 and 5 in row 2 give I.
            for (const OrderedJson& row : value.items)
                for (const auto& [n, cell] : row.members)
                    if (n == col && cell.isScalar() && c.type == QLatin1String("S") && cell.type != OrderedJson::Type::Null)
                        c.type = scalarElement(cell).type;
            if (col.isEmpty() || col.size() > kMaxText) {
                notes.append({at, QStringLiteral("columna vacía o de más de %1 caracteres: no se importa").arg(kMaxText)});
                // Gives the number back, so that a dropped column leaves no gap.
                --item;
                continue;
            }
            out.append(c);
        }
        int n = 0;
        for (const OrderedJson& row : value.items) {
            ++n;
            // Every row gets a cell for each column, in column order; a missing or nested value
            // becomes an empty cell with a note.
            QStringList cells;
            QStringList order;
            for (const auto& [col, cell] : row.members) order << col;
            for (const QString& col : std::as_const(columns)) {
                const auto found = std::find_if(row.members.begin(), row.members.end(),
                                                [&](const auto& m) { return m.first == col; });
                if (found == row.members.end()) {
                    changes << QStringLiteral("la fila %1 no tiene %2: se envía \"\"").arg(n).arg(col);
                    cells << col + QLatin1Char('=');
                    continue;
                }
                if (!found->second.isScalar()) {
                    changes << QStringLiteral("fila %1, %2: un objeto o arreglo dentro de una fila no se representa; se "
                                              "envía \"\"").arg(n).arg(col);
                    cells << col + QLatin1Char('=');
                    continue;
                }
                const Scalar s = scalarElement(found->second);
                if (!s.change.isEmpty()) changes << QStringLiteral("fila %1, %2: %3").arg(n).arg(col, s.change);
                cells << col + QLatin1Char('=') + rowCell(s.value.value_or(QString()));
            }
            // The row's members in column order, to compare with the order they had. With columns
            // a, b, a row {"b":2,"a":1} has the order b, a and is noted; a missing member alone is
            // no difference.
            QStringList present;
            for (const QString& col : std::as_const(columns))
                if (order.contains(col)) present << col;
            if (order != present) changes << QStringLiteral("la fila %1 se envía con sus miembros en el orden de las columnas").arg(n);
            // For example "items:a=1,b=2", where items is the array's name.
            rows << name + QLatin1Char(':') + cells.join(QLatin1Char(','));
        }
        changes.removeDuplicates();
        for (const QString& c : std::as_const(changes)) notes.append({at, c});
        notes.append({at, QStringLiteral("arreglo de %1 fila(s): las filas se dan al consumir (--row)").arg(value.items.size())});
    }
    return out;
}

// Splits at "&" before decoding, so an encoded "%26" stays inside its value. Empty parts are kept
// as nameless fields, which keeps the positions equal to those of the raw parts in formElements.
QList<QPair<QString, QString>> formFields(const QByteArray& body) {
    QList<QPair<QString, QString>> out;
    // split() on an empty text returns one empty part, which would turn into a field without a
    // name.
    if (body.isEmpty()) return out;
    const auto decode = [](QByteArray s) {
        // Must come before the percent decoding, or a real plus would be lost: "a+b%2Bc" becomes
        // "a b+c".
        s.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(s));
    };
    for (const QByteArray& part : body.split('&')) {
        // The first "=" separates: "a=b=c" is the name a with the value "b=c". Without "=" the
        // whole part is the name.
        const qsizetype eq = part.indexOf('=');
        out.append({decode(eq < 0 ? part : part.left(eq)), eq < 0 ? QString() : decode(part.mid(eq + 1))});
    }
    return out;
}

// Sorts the headers into the endpoint's token, its header items, or a note. Names are compared
// without regard to case.
void headerItems(CatalogueEndpoint& e, const QList<QPair<QString, QString>>& headers, int& item, const QString& where,
                 QList<ImportNote>& notes) {
    constexpr int kMaxToken = 500;
    const bool json = e.bodyFormat == QLatin1String("J");
    for (const auto& [name, value] : headers) {
        const QString at = where + QStringLiteral(": encabezado ") + name;
        if (name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0) {
            if (!json) {
                notes.append({at, QStringLiteral("un endpoint de formulario no envía el token: no se importa")});
            } else if (value.size() > kMaxToken) {
                notes.append({at, QStringLiteral("el valor pasa de %1 caracteres: no se importa").arg(kMaxToken)});
            } else {
                // auth and token are set together. Callers can test e.token afterwards to learn
                // whether an Authorization header was accepted; a repeated one replaces the first.
                e.auth = QStringLiteral("R");
                e.token = value; // a secret: masked and left out of exports like every token
            }
            continue;
        }
        // Written in lower case, because the name is lowered before the lookup.
        static const QStringList transport{"host", "content-length", "transfer-encoding", "expect", "connection"};
        if (transport.contains(name.toLower())) {
            notes.append({at, QStringLiteral("lo pone el motor en cada llamada: no se importa")});
            continue;
        }
        if (name.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0) {
            notes.append({at, QStringLiteral("las cookies no forman parte de un endpoint: no se importa")});
            continue;
        }
        // Name and value are dropped together here, while a body element that is too long keeps
        // its name.
        if (name.isEmpty() || name.size() > kMaxText || value.size() > kMaxText) {
            notes.append({at, QStringLiteral("nombre vacío, o nombre o valor de más de %1 caracteres: no se importa").arg(kMaxText)});
            continue;
        }
        CatalogueItem h;
        h.item = item++;
        h.name = name;
        // An empty header is kept without a value.
        if (!value.isEmpty()) h.value = value;
        e.headers.append(h);
        if (isSecretName(name))
            notes.append({at, QStringLiteral("es un secreto guardado como valor de encabezado: la exportación del "
                                             "catálogo lo incluye")});
    }
}

// fields holds the decoded values, and sent the encoded body they came from, or nothing when there
// is no such text. When sent is given, both must have the same parts in the same order.
QList<CatalogueItem> formElements(const QList<QPair<QString, QString>>& fields, const QByteArray& sent, int& item,
                                  const QString& where, QList<ImportNote>& notes) {
    QList<CatalogueItem> out;
    const QList<QByteArray> sentParts = sent.isEmpty() ? QList<QByteArray>() : sent.split('&');
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // i also advances for skipped fields, so the position in sentParts still matches after a
        // nameless one.
        const auto& [name, value] = fields.at(i);
        const QString at = QStringLiteral("%1: campo %2").arg(where, name);
        if (name.isEmpty() || name.size() > kMaxText) {
            notes.append({at, QStringLiteral("nombre vacío o de más de %1 caracteres: no se importa").arg(kMaxText)});
            continue;
        }
        CatalogueItem e;
        e.item = item++;
        e.name = name;
        if (value.size() > kMaxText)
            notes.append({at, QStringLiteral("el valor tiene más de %1 caracteres: se importa sin valor").arg(kMaxText)});
        else if (!value.isEmpty())
            e.value = value;
        out.append(e);
        if (i < sentParts.size()) {
            // Encodes the single field as the engine will and compares it with the part in the
            // command, since two encodings can stand for the same value.
            const QByteArray engine = HttpClient::encodeForm({{name, e.value.value_or(QString())}});
            // The second test leaves out fields whose value was dropped for its length, because
            // the note says that the value is the same.
            if (engine != sentParts.at(i) && e.value.value_or(QString()) == value)
                notes.append({at, QStringLiteral("se envía codificado como \"%1\" (la orden envía \"%2\"; el valor es el mismo)")
                                      .arg(shortText(QString::fromLatin1(engine)), shortText(QString::fromUtf8(sentParts.at(i))))});
        }
    }
    return out;
}

// Returns an empty text when the entry is accepted, else the reader's message. Writing a catalogue
// with this one endpoint and reading it back applies the rules of the file format without a second
// copy of them here.
QString endpointProblem(const CatalogueEndpoint& endpoint) {
    Catalogue c;
    CatalogueGroup g;
    // Filler values that just have to be acceptable, so that an error concerns the endpoint.
    g.code = 1;
    g.name = QStringLiteral("x");
    g.endpoints = {endpoint};
    c.groups = {g};
    try {
        parseCatalogue(writeCatalogue(c, true));
    } catch (const Error& e) {
        QString m = e.message();
        // Removes the position inside the temporary catalogue, which means nothing to the person:
        // "groups[0].endpoints[0].name" is reduced to "name".
        m.remove(QRegularExpression(QStringLiteral("^\\$?\\.?groups\\[0\\]\\.endpoints\\[0\\]\\.?")));
        return m;
    }
    return {};
}

} // namespace kv
