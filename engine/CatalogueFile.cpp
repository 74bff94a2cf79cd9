/*
 * Moves a catalogue of groups, endpoints and their items between a JSON file, structures in memory
 * and the database tables. Reading checks each value through Reader, which throws an error naming
 * the place in the file. The rows for storing come from parseCatalogueRows, which first takes the
 * file apart and parses one endpoint at a time, and falls back to parsing the whole document when
 * that does not work out. storeCatalogue then hands all rows to the server in one call. In the
 * other direction, readCatalogue builds the structures from three queries and writeCatalogue turns
 * them into JSON.
 */
#include "engine/CatalogueFile.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace kv {

int Catalogue::endpointCount() const {
    int n = 0;
    for (const CatalogueGroup& g : groups) n += int(g.endpoints.size());
    return n;
}

namespace {

// writeCatalogue puts these two values in the head of the file and readHead demands them exactly,
// so raising the version makes files written earlier unreadable unless readHead learns to accept
// them.
const QString kFormat = QStringLiteral("kvelorim-catalogue");
constexpr int kVersion = 1;

// ---- reading the file

[[noreturn]] void fail(const QString& where, const QString& what) {
    // Because this never returns, callers use it as a plain statement and go on as if the check
    // had passed.
    throw Error(QStringLiteral("%1: %2").arg(where, what));
}

// Reads the members of one object. Its place in the file ("$.groups[0].endpoints[3]") is put
// together only for an error message: a large catalogue has hundreds of thousands of objects.
class Reader {
public:
    // `known`: every member the object may have; any other is a mistake (a misspelt name would
    // otherwise be read as absent).
    Reader(const QJsonObject& o, QString where, const QStringList& known) : m_o(o), m_where(std::move(where)) {
        checkKnown(known);
    }
    // The object at index `index` of the list `member` of `parent`.
    Reader(const QJsonObject& o, const Reader& parent, const char* member, int index, const QStringList& known)
        : m_o(o), m_parent(&parent), m_member(member), m_index(index) {
        // Only the pointers to the parent and to the member name are kept, so the parent Reader
        // must outlive this one and the name must be a literal or live as long.
        checkKnown(known);
    }

    // Climbs through the parent when there is one: the third header of an endpoint read at
    // "groups[0].endpoints[3]" gives "groups[0].endpoints[3].headers[2]".
    QString where() const {
        if (!m_parent) return m_where;
        return QStringLiteral("%1[%2]").arg(m_parent->at(m_member)).arg(m_index);
    }
    QString at(const char* member) const { return where() + QLatin1Char('.') + QLatin1String(member); }
    // True for a member given as null too. readEndpoint relies on this to tell a token left out of
    // the file from one given as null.
    bool has(const char* member) const { return m_o.contains(QLatin1String(member)); }
    bool isNull(const char* member) const { return m_o.value(QLatin1String(member)).isNull(); }

    int integer(const char* member, int min, int max) const {
        const QJsonValue v = m_o.value(QLatin1String(member));
        // An explicit null is not undefined: it passes this test and is refused by checkInt as not
        // being a number.
        if (v.isUndefined()) fail(at(member), QStringLiteral("falta el valor"));
        return checkInt(v, member, min, max);
    }
    std::optional<int> optInteger(const char* member, int min, int max) const {
        const QJsonValue v = m_o.value(QLatin1String(member));
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        return checkInt(v, member, min, max);
    }
    // Absent and null are treated alike: an error when required, otherwise the default. The
    // default is returned without passing checkText, so a caller must give one that fits the
    // length.
    QString text(const char* member, int maxLength, bool required, const QString& def = {}) const {
        const QJsonValue v = m_o.value(QLatin1String(member));
        if (v.isUndefined() || v.isNull()) {
            if (required) fail(at(member), QStringLiteral("falta el texto"));
            return def.isNull() ? QStringLiteral("") : def; // stored as text, never as null
        }
        return checkText(v, member, maxLength, required);
    }
    // A text without control characters (names, addresses, codes).
    QString name(const char* member, int maxLength, bool required, const QString& def = {}) const {
        const QString v = text(member, maxLength, required, def);
        checkPlain(v, at(member));
        return v;
    }
    // Keeps null and empty apart: null or absent gives no value, while "" gives a value that is an
    // empty text.
    std::optional<QString> optText(const char* member, int maxLength) const {
        const QJsonValue v = m_o.value(QLatin1String(member));
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        return checkText(v, member, maxLength, false);
    }
    // The default stands in only for an absent or null member. An explicit "" stays empty and is
    // refused unless the allowed list contains it.
    QString choice(const char* member, const QStringList& allowed, const QString& def) const {
        const QString v = text(member, 1, false, def);
        if (!allowed.contains(v))
            fail(at(member), QStringLiteral("\"%1\" no es válido (%2)").arg(v, allowed.join(QStringLiteral(", "))));
        return v;
    }
    // An absent or null list reads as empty, so an endpoint may leave out "headers" or "elements".
    QJsonArray array(const char* member) const {
        const QJsonValue v = m_o.value(QLatin1String(member));
        if (v.isUndefined() || v.isNull()) return {};
        if (!v.isArray()) fail(at(member), QStringLiteral("se esperaba una lista"));
        return v.toArray();
    }
    std::optional<CatalogueSource> source(const char* member) const {
        const QJsonValue v = m_o.value(QLatin1String(member));
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isObject()) fail(at(member), QStringLiteral("se esperaba un objeto"));
        // This Reader gets its path as finished text, since a source is a single object and not an
        // element of a list. Both of its members are required once the object is there.
        const Reader r(v.toObject(), at(member), {QStringLiteral("endpoint"), QStringLiteral("item")});
        return CatalogueSource{r.integer("endpoint", 1, 32767), r.name("item", 20, true)};
    }

    static void checkPlain(const QString& s, const QString& where) {
        // The message counts positions from 1 and gives the code in four hexadecimal digits: a
        // refused character of code 1 at index 2 is reported as U+0001 in position 3.
        for (qsizetype i = 0; i < s.size(); ++i)
            if (kv::isHiddenControl(s.at(i)))
                fail(where, QStringLiteral("contiene un carácter de control (U+%1 en la posición %2)")
                                .arg(int(s.at(i).unicode()), 4, 16, QLatin1Char('0'))
                                .arg(i + 1));
    }

private:
    // Runs in both constructors, before any member is read, so an unknown name is reported ahead
    // of any wrong value in the same object.
    void checkKnown(const QStringList& known) const {
        for (auto it = m_o.begin(); it != m_o.end(); ++it)
            if (!known.contains(it.key()))
                fail(where() + QLatin1Char('.') + it.key(),
                     QStringLiteral("miembro desconocido (se esperaba uno de: %1)").arg(known.join(QStringLiteral(", "))));
    }
    int checkInt(const QJsonValue& v, const char* member, int min, int max) const {
        // Range first: converting a number outside every integer type is undefined.
        if (!v.isDouble()) fail(at(member), QStringLiteral("se esperaba un número entero"));
        const double d = v.toDouble();
        // JSON numbers arrive as doubles: 2.0 equals its floor and is accepted as 2, while 1.5 has
        // floor 1 and is refused.
        if (!std::isfinite(d) || d != std::floor(d)) fail(at(member), QStringLiteral("se esperaba un número entero"));
        if (d < min || d > max) fail(at(member), QStringLiteral("fuera de rango (%1 a %2)").arg(min).arg(max));
        // The value is whole and between two int limits by now, so the cast is exact.
        return int(d);
    }
    QString checkText(const QJsonValue& v, const char* member, int maxLength, bool required) const {
        if (!v.isString()) fail(at(member), QStringLiteral("se esperaba un texto"));
        const QString s = v.toString();
        // Trimming serves only this test; the text returned keeps its outer blanks, and they count
        // towards the length.
        if (required && s.trimmed().isEmpty()) fail(at(member), QStringLiteral("no puede estar vacío"));
        // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji,
        // uses two of the allowed length.
        if (s.size() > maxLength) fail(at(member), QStringLiteral("más de %1 caracteres").arg(maxLength));
        return s;
    }

    QJsonObject m_o;
    QString m_where;
    // Null for a Reader built with a ready path; where() chooses between the two forms by this
    // pointer.
    const Reader* m_parent = nullptr;
    const char* m_member = nullptr;
    int m_index = -1;
};

QJsonObject objectAt(const QJsonArray& a, int i, const QString& where) {
    if (!a.at(i).isObject()) fail(where, QStringLiteral("se esperaba un objeto"));
    return a.at(i).toObject();
}

// `numbers` belongs to the endpoint and is shared by its two lists: if a header has item 5, an
// element with item 5 is refused as repeated.
QList<CatalogueItem> readItems(const Reader& r, const char* member, bool headers, QSet<int>& numbers) {
    QList<CatalogueItem> out;
    const QJsonArray a = r.array(member);
    // Headers are limited to the four simple types. X and A are for elements alone, and so is
    // "parent", which the member list below refuses in a header.
    const QStringList types = headers ? QStringList{"I", "F", "S", "D"} : QStringList{"I", "F", "S", "D", "X", "A"};
    out.reserve(a.size());
    for (int i = 0; i < a.size(); ++i) {
        // Checked here rather than with objectAt, which would need the path as text for each item
        // even when nothing is wrong.
        if (!a.at(i).isObject()) fail(QStringLiteral("%1[%2]").arg(r.at(member)).arg(i), QStringLiteral("se esperaba un objeto"));
        // Static, so the two lists are built once and not again for each item of a large
        // catalogue.
        static const QStringList headerMembers{"item", "name", "type", "value", "from"};
        static const QStringList elementMembers{"item", "name", "type", "value", "from", "parent"};
        const Reader ir(a.at(i).toObject(), r, member, i, headers ? headerMembers : elementMembers);
        CatalogueItem it;
        it.item = ir.integer("item", 1, 32767);
        if (numbers.contains(it.item)) fail(ir.at("item"), QStringLiteral("el número %1 se repite").arg(it.item));
        numbers.insert(it.item);
        it.name = ir.name("name", 100, true);
        it.type = ir.choice("type", types, QStringLiteral("S"));
        it.value = ir.optText("value", 100);
        it.parent = headers ? std::nullopt : ir.optInteger("parent", 1, 32767);
        it.from = ir.source("from");
        out.append(it);
    }
    return out;
}

void checkParents(const CatalogueEndpoint& e, const QString& where) {
    // All arrays are collected before any parent is checked, because a column may stand before its
    // array in the file. With element 200 of type A, an element 201 with parent 200 passes in
    // either order.
    QSet<int> arrays;
    for (const CatalogueItem& it : e.elements)
        if (it.type == QLatin1String("A")) arrays.insert(it.item);
    for (int i = 0; i < e.elements.size(); ++i) {
        const CatalogueItem& it = e.elements[i];
        if (it.parent && !arrays.contains(*it.parent))
            fail(QStringLiteral("%1.elements[%2].parent").arg(where).arg(i),
                 QStringLiteral("%1 no es un elemento de tipo A de este endpoint").arg(*it.parent));
        // Arrays nest one level only: an element with a parent is a column and cannot have columns
        // of its own.
        if (it.parent && it.type == QLatin1String("A"))
            fail(QStringLiteral("%1.elements[%2].type").arg(where).arg(i),
                 QStringLiteral("una columna de un arreglo no puede ser otro arreglo"));
    }
}

// The members each object of the file may have.
const QStringList kRootMembers{"format", "version", "company", "groups"};
const QStringList kGroupMembers{"code", "name", "description", "active", "endpoints"};
// Must agree with what readEndpoint reads and writeCatalogue writes: a member written but not
// listed here makes the program refuse its own file.
const QStringList kEndpointMembers{"code", "name", "description", "method", "url", "resource", "auth", "tls",
                                   "token", "password", "bodyFormat", "tokenFrom", "headers", "elements"};

// The head of the file: its format and version, and the company it was written for.
std::optional<int> readHead(const Reader& r) {
    // The format is tested before the version, so a JSON file of some other kind is reported as a
    // wrong format and not as an unsupported version.
    if (r.text("format", 40, true) != kFormat) fail(r.at("format"), QStringLiteral("se esperaba \"%1\"").arg(kFormat));
    const int version = r.integer("version", 1, 1000);
    if (version != kVersion) fail(r.at("version"), QStringLiteral("versión %1 no soportada").arg(version));
    return r.optInteger("company", -32768, 32767);
}

// A group without its endpoints.
CatalogueGroup readGroup(const Reader& gr, QSet<int>& groupCodes) {
    // The caller adds the endpoints, because the two ways of reading find them in different
    // places: inside the group object, or in byte ranges cut out of the file. `groupCodes` spans
    // the whole file.
    CatalogueGroup group;
    group.code = gr.integer("code", 1, 2147483647);
    if (groupCodes.contains(group.code)) fail(gr.at("code"), QStringLiteral("el grupo %1 se repite").arg(group.code));
    groupCodes.insert(group.code);
    group.name = gr.name("name", 100, true);
    group.description = gr.text("description", 255, false);
    group.active = gr.choice("active", {"S", "N"}, QStringLiteral("S"));
    return group;
}

// `endpointCodes` is shared by all groups of the file, so a code may not repeat even in another
// group. The item rows need this, as they name their endpoint by its code and carry no group.
CatalogueEndpoint readEndpoint(const Reader& er, QSet<int>& endpointCodes) {
    CatalogueEndpoint ep;
    ep.code = er.integer("code", 1, 32767);
    if (endpointCodes.contains(ep.code)) fail(er.at("code"), QStringLiteral("el endpoint %1 se repite").arg(ep.code));
    endpointCodes.insert(ep.code);
    ep.name = er.name("name", 100, true);
    ep.description = er.text("description", 255, false);
    ep.method = er.text("method", 1, false, QStringLiteral("P"));
    ep.url = er.name("url", 100, true);
    // An address the engine can call: http or https, with a server.
    const QUrl url(ep.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        fail(er.at("url"), QStringLiteral("\"%1\" no es una dirección http:// o https:// con servidor").arg(ep.url));
    ep.resource = er.name("resource", 100, false);
    ep.auth = er.choice("auth", {"R", "N"}, QStringLiteral("N"));
    // Only the names the engine knows: any other text would silently allow TLS 1.0.
    ep.tls = er.optText("tls", 20);
    if (ep.tls && !QStringList{"", "tls10", "tls11", "tls12"}.contains(*ep.tls))
        fail(er.at("tls"), QStringLiteral("\"%1\" no es válido (vacío, tls10, tls11 o tls12)").arg(*ep.tls));
    // Three cases must survive until storing. Absent: the flag is false and addEndpoint leaves the
    // column out of the row. Null: the flag is true and the column is sent as null. Text: the text
    // is sent. The password below works the same way.
    ep.tokenGiven = er.has("token");
    ep.token = er.optText("token", 500);
    ep.passwordGiven = er.has("password");
    ep.password = er.optText("password", 20);
    ep.bodyFormat = er.choice("bodyFormat", {"J", "F"}, QStringLiteral("J"));
    ep.tokenFrom = er.source("tokenFrom");
    // One set for both calls, so that item numbers are unique across headers and elements
    // together.
    QSet<int> numbers;
    ep.headers = readItems(er, "headers", true, numbers);
    ep.elements = readItems(er, "elements", false, numbers);
    // Has to follow the reading of all elements, since it looks parents up among them.
    checkParents(ep, er.where());
    return ep;
}

// Where the endpoint objects of a file lie, so that each is parsed on its own and dropped once
// its rows are taken: the whole document of a large catalogue costs several times the file in
// memory. `skeleton` is the file with the list of endpoints of every group left empty;
// `endpoints` holds, for each element of "groups", the byte ranges of its endpoints. Every byte
// of the file is in the skeleton or in one of the ranges, and the JSON parser reads them all;
// the scan itself checks only the separators of the lists it takes apart. It answers false
// wherever the file is not plainly of that shape (escapes in the names of those members, a
// member given twice, deep nesting): the caller then reads the file whole.
class LayoutScan {
public:
    // Each range is an offset into the original bytes and a length, not a start and an end. The
    // outer list has one entry per element of "groups", in file order.
    struct Layout {
        QByteArray skeleton;
        QList<QList<std::pair<qsizetype, qsizetype>>> endpoints;
    };

    // Keeps raw pointers into `json`, which must stay alive and unchanged during the scan.
    explicit LayoutScan(const QByteArray& json) : m_begin(json.constData()), m_p(m_begin), m_end(m_begin + json.size()) {}

    // For {"groups":[{"code":1,"endpoints":[{"code":5}]}]} the skeleton becomes
    // {"groups":[{"code":1,"endpoints":[]}]} and the one range is offset 34, length 10. When the
    // answer is false, `out` may be half filled and must be dropped.
    bool scan(Layout& out) {
        m_out = &out;
        m_copied = m_begin;
        space();
        if (!object(1, [this](QByteArrayView key, bool& seen) {
                // A second "groups" makes taken() false and ends the scan. A "groups" that is not
                // a list is only skipped here; it stays in the skeleton, where Reader refuses it.
                return key == "groups" ? taken(seen) && (at('[') ? groups() : skip(1)) : skip(1);
            }))
            return false;
        // Copies the rest, including anything after the closing brace, so that the JSON parser
        // still sees and refuses trailing text.
        out.skeleton.append(m_copied, m_end - m_copied);
        return true;
    }

private:
    // Limits how deeply containers may nest before the scan gives up. An endpoint is skipped from
    // depth 4, so it may open 252 levels of its own; the next one makes 257 and the answer false.
    static constexpr int kMaxDepth = 256;

    bool at(char c) const { return m_p < m_end && *m_p == c; }
    void space() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }
    // True the first time, false after that: exchange() sets the flag and returns its earlier
    // value.
    static bool taken(bool& seen) { return !std::exchange(seen, true); }

    // `text` is the raw bytes between the quotes, with escapes left undecoded. It points into the
    // file and is valid only as long as the file's bytes are.
    bool string(QByteArrayView* text = nullptr, bool* escaped = nullptr) {
        if (!at('"')) return false;
        const char* start = ++m_p;
        bool esc = false;
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == '\\') {
                if (m_end - m_p < 2) return false;
                esc = true;
                m_p += 2;
                continue;
            }
            if (c == '"') {
                if (text) *text = QByteArrayView(start, m_p - start);
                if (escaped) *escaped = esc;
                ++m_p;
                return true;
            }
            ++m_p;
        }
        return false;
    }

    // Any value; containers are matched on their brackets, outside strings.
    bool skip(int depth) {
        // `depth` is the number of containers already open around the value. On success m_p stands
        // just past the value, which is what the callers use to measure ranges.
        if (at('"')) return string();
        if (at('{') || at('[')) {
            int level = 0;
            while (m_p < m_end) {
                const char c = *m_p;
                // Strings are passed over whole, so brackets inside a text do not change the
                // level.
                if (c == '"') {
                    if (!string()) return false;
                    continue;
                }
                // Only the number of open brackets is followed, not their kind: [} counts as
                // closed here. The JSON parser later reads the same bytes and refuses them.
                if (c == '{' || c == '[') {
                    if (depth + ++level > kMaxDepth) return false;
                } else if ((c == '}' || c == ']') && --level == 0) {
                    ++m_p;
                    return true;
                }
                ++m_p;
            }
            return false;
        }
        // A number or a word such as true runs up to the next separator and is not checked
        // further. Requiring at least one byte is what refuses a missing value, as in [1,].
        const char* start = m_p;
        while (m_p < m_end && *m_p != ',' && *m_p != ']' && *m_p != '}' && *m_p != ' ' && *m_p != '\t' &&
               *m_p != '\n' && *m_p != '\r')
            ++m_p;
        return m_p > start;
    }

    // An object whose members `member` reads (the key taken, the value ahead); `seen` tells
    // whether the member of interest came before.
    template <class F> bool object(int depth, F&& member) {
        if (depth > kMaxDepth || !at('{')) return false;
        ++m_p;
        space();
        if (at('}')) {
            ++m_p;
            return true;
        }
        bool seen = false;
        for (;;) {
            QByteArrayView key;
            bool escaped = false;
            // Keys are compared as raw bytes, and an escaped key could spell "groups" without
            // matching it. Such a file is left to the whole reading.
            if (!string(&key, &escaped) || escaped) return false;
            space();
            if (!at(':')) return false;
            ++m_p;
            space();
            // The callback must consume exactly one value, since a comma or the closing brace is
            // expected right after it.
            if (!member(key, seen)) return false;
            space();
            if (at(',')) {
                ++m_p;
                // The loop then demands another key, so a comma before the closing brace makes the
                // scan fail.
                space();
                continue;
            }
            if (at('}')) {
            ++m_p;
            return true;
        }
            return false;
        }
    }

    // A list whose elements `element` reads, strictly separated.
    template <class F> bool list(F&& element) {
        // Steps over the bracket without testing it: the caller must have checked at('[') first.
        ++m_p; // '['
        space();
        if (at(']')) {
            ++m_p;
            return true;
        }
        for (;;) {
            if (!element()) return false;
            space();
            if (at(',')) {
                ++m_p;
                space();
                continue;
            }
            if (at(']')) {
            ++m_p;
            return true;
        }
            return false;
        }
    }

    bool groups() {
        return list([this] {
            // Added before looking at the element, even if it is no object, so that index g means
            // the same group here and in the parsed skeleton.
            m_out->endpoints.append(QList<std::pair<qsizetype, qsizetype>>());
            if (!at('{')) return skip(2);
            return object(3, [this](QByteArrayView key, bool& seen) {
                return key == "endpoints" ? taken(seen) && (at('[') ? endpoints() : skip(3)) : skip(3);
            });
        });
    }

    // Takes the ranges of the endpoints out of the skeleton, which keeps an empty list.
    bool endpoints() {
        // Copies everything since the last cut up to this opening bracket, then writes the empty
        // list in place of the real one.
        m_out->skeleton.append(m_copied, m_p - m_copied).append("[]");
        // The reference stays valid because nothing is added to the outer list while this inner
        // list is read.
        QList<std::pair<qsizetype, qsizetype>>& ranges = m_out->endpoints.last();
        const bool ok = list([&] {
            const char* start = m_p;
            if (!skip(4)) return false;
            ranges.append({start - m_begin, m_p - start});
            return true;
        });
        // The next copy starts after the closing bracket, which leaves the endpoints out of the
        // skeleton.
        m_copied = m_p;
        return ok;
    }

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    const char* m_copied = nullptr; // the skeleton holds the file up to here
    Layout* m_out = nullptr;
};

// The rows of a file read one endpoint at a time; nothing where the file is not plainly of the
// expected shape or the JSON parser refuses a piece (the caller then reads it whole, which
// names the fault). Throws kv::Error where a value is wrong.
std::optional<CatalogueRows> rowsByEndpoint(const QByteArray& json) {
    LayoutScan::Layout layout;
    if (!LayoutScan(json).scan(layout)) return std::nullopt;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(layout.skeleton, &pe);
    // Nothing is thrown for bad JSON: offsets in the skeleton are not those of the file, so the
    // whole reading has to report the position.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject root = doc.object();
    const Reader r(root, QStringLiteral("$"), kRootMembers);
    CatalogueRows rows;
    rows.company = readHead(r);
    QSet<int> groupCodes, endpointCodes;
    const QJsonArray groups = r.array("groups");
    // Ranges are matched to groups by index, so different counts would put endpoints in the wrong
    // group.
    if (groups.size() != layout.endpoints.size()) return std::nullopt;
    for (int g = 0; g < groups.size(); ++g) {
        const QString gw = QStringLiteral("groups[%1]").arg(g);
        const Reader gr(objectAt(groups, g, gw), gw, kGroupMembers);
        const CatalogueGroup group = readGroup(gr, groupCodes);
        // Endpoints still present in the skeleton would have no range and would be lost without
        // notice, so this way of reading is given up.
        if (!gr.array("endpoints").isEmpty()) return std::nullopt;
        rows.addGroup(group);
        for (int e = 0; e < layout.endpoints[g].size(); ++e) {
            const auto [offset, size] = layout.endpoints[g][e];
            // fromRawData() makes no copy of the bytes; `json` outlives the piece. The parsed
            // document is dropped at the end of each turn, so one endpoint at a time is held in
            // parsed form.
            const QJsonDocument piece =
                QJsonDocument::fromJson(QByteArray::fromRawData(json.constData() + offset, size), &pe);
            if (pe.error != QJsonParseError::NoError || !piece.isObject()) return std::nullopt;
            const QString ew = QStringLiteral("%1.endpoints[%2]").arg(gw).arg(e);
            // The path has the same form as in parseCatalogue, and the set of codes is carried
            // across groups, so the same checks apply in both ways of reading.
            rows.addEndpoint(group.code, readEndpoint(Reader(piece.object(), ew, kEndpointMembers), endpointCodes));
        }
    }
    return rows;
}

// ---- writing the file

QJsonValue optJson(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }
QJsonValue optJson(const std::optional<int>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }
// An absent source is written as null and not left out; Reader reads both as no source.
QJsonValue sourceJson(const std::optional<CatalogueSource>& s) {
    if (!s) return QJsonValue(QJsonValue::Null);
    return QJsonObject{{QStringLiteral("endpoint"), s->endpoint}, {QStringLiteral("item"), s->item}};
}

QJsonArray itemsJson(const QList<CatalogueItem>& items, bool headers) {
    QJsonArray a;
    for (const CatalogueItem& it : items) {
        QJsonObject o{{QStringLiteral("item"), it.item},
                      {QStringLiteral("name"), it.name},
                      {QStringLiteral("type"), it.type},
                      {QStringLiteral("value"), optJson(it.value)},
                      {QStringLiteral("from"), sourceJson(it.from)}};
        // Must stay conditional: readItems refuses a header that has a "parent" member, even a
        // null one.
        if (!headers) o.insert(QStringLiteral("parent"), optJson(it.parent));
        a.append(o);
    }
    return a;
}

// ---- the database

QVariant nullable(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }

DataPacket query(AppServer& server, const QString& sql, int company) {
    Params p;
    p.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, company);
    return server.open(QStringLiteral("DtsPTemporal"), sql, p);
}

// A column the packet does not have gives an invalid value, just as a cell out of range does. The
// helpers below turn it into empty text or no value instead of failing.
QVariant value(const DataPacket& p, const QVariantList& row, const char* column) {
    const int i = p.indexOf(QLatin1String(column));
    return i < 0 ? QVariant() : row.value(i);
}
QString textOf(const DataPacket& p, const QVariantList& row, const char* column) {
    return value(p, row, column).toString();
}
// Keeps a null column apart from an empty text, a difference the file also makes with null and "".
std::optional<QString> optTextOf(const DataPacket& p, const QVariantList& row, const char* column) {
    const QVariant v = value(p, row, column);
    if (!v.isValid() || v.isNull()) return std::nullopt;
    return v.toString();
}
std::optional<int> optIntOf(const DataPacket& p, const QVariantList& row, const char* column) {
    const QVariant v = value(p, row, column);
    if (!v.isValid() || v.isNull()) return std::nullopt;
    return v.toInt();
}

// The columns of the item rows, which go packed in one byte array (the column names once, the
// cells of every row after them): a list of values per row would cost several times the
// file's size in memory for a large catalogue.
const QStringList& itemColumns() {
    // The order is a contract with addItems, which writes its cells by position: a column added or
    // moved here needs the same change there.
    static const QStringList columns{QStringLiteral("COD_ENDP"), QStringLiteral("SEC_ITEM"), QStringLiteral("NMB_ITEM"),
                                     QStringLiteral("TYP_ITEM"), QStringLiteral("TYP_DATA"), QStringLiteral("VAL_ITEM"),
                                     QStringLiteral("SEC_ITCT"), QStringLiteral("USE_ENDP"), QStringLiteral("END_CODE"),
                                     QStringLiteral("VAL_ENDP")};
    return columns;
}

// Writes ten cells per item, in the order of itemColumns(). A missing value must still be written
// as null, or the cells after it would fall under the wrong columns.
void addItems(PackedRowsWriter& rows, int endpoint, const QList<CatalogueItem>& items, const char* kind) {
    for (const CatalogueItem& it : items) {
        rows.integer(endpoint);
        rows.integer(it.item);
        rows.text(it.name);
        rows.text(QLatin1String(kind));
        rows.text(it.type);
        it.value ? rows.text(*it.value) : rows.null();
        it.parent ? rows.integer(*it.parent) : rows.null();
        // The three source columns go together: "S" with endpoint and item, or three nulls.
        // readCatalogue tests the same "S" when it reads them back.
        if (it.from) {
            rows.text(QStringLiteral("S"));
            rows.integer(it.from->endpoint);
            rows.text(it.from->item);
        } else {
            rows.null();
            rows.null();
            rows.null();
        }
    }
}

} // namespace

// Parses the document in one piece, so error positions refer to the file itself. It is also the
// fallback of parseCatalogueRows.
Catalogue parseCatalogue(const QByteArray& json) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError)
        throw Error(QStringLiteral("El archivo no es JSON válido: %1 (posición %2)").arg(pe.errorString()).arg(pe.offset));
    if (!doc.isObject()) throw Error(QStringLiteral("El archivo debe contener un objeto JSON"));
    const QJsonObject root = doc.object();
    // The root needs its own Reader so that an unknown member at the top of the file is refused as
    // well.
    const Reader r(root, QStringLiteral("$"), kRootMembers);
    Catalogue c;
    c.company = readHead(r);
    QSet<int> groupCodes, endpointCodes;
    const QJsonArray groups = r.array("groups");
    for (int g = 0; g < groups.size(); ++g) {
        const QString gw = QStringLiteral("groups[%1]").arg(g);
        const Reader gr(objectAt(groups, g, gw), gw, kGroupMembers);
        CatalogueGroup group = readGroup(gr, groupCodes);
        const QJsonArray endpoints = gr.array("endpoints");
        for (int e = 0; e < endpoints.size(); ++e) {
            const QString ew = QStringLiteral("%1.endpoints[%2]").arg(gw).arg(e);
            group.endpoints.append(readEndpoint(Reader(objectAt(endpoints, e, ew), ew, kEndpointMembers), endpointCodes));
        }
        c.groups.append(group);
    }
    return c;
}

CatalogueRows parseCatalogueRows(const QByteArray& json) {
    try {
        // Both ways use readHead, readGroup, readEndpoint, addGroup and addEndpoint, so a file
        // accepted by either gives the same rows. A file that fails here is read a second time, at
        // the cost of time and memory.
        if (std::optional<CatalogueRows> rows = rowsByEndpoint(json)) return std::move(*rows);
    } catch (const Error&) {
        // The whole reading below names the fault as it always has.
    }
    return catalogueRows(parseCatalogue(json));
}

QByteArray writeCatalogue(const Catalogue& c, bool includeSecrets) {
    QJsonArray groups;
    for (const CatalogueGroup& g : c.groups) {
        QJsonArray endpoints;
        for (const CatalogueEndpoint& e : g.endpoints) {
            QJsonObject o{{QStringLiteral("code"), e.code},
                          {QStringLiteral("name"), e.name},
                          {QStringLiteral("description"), e.description},
                          {QStringLiteral("method"), e.method},
                          {QStringLiteral("url"), e.url},
                          {QStringLiteral("resource"), e.resource},
                          {QStringLiteral("auth"), e.auth},
                          {QStringLiteral("tls"), optJson(e.tls)},
                          {QStringLiteral("bodyFormat"), e.bodyFormat},
                          {QStringLiteral("tokenFrom"), sourceJson(e.tokenFrom)},
                          {QStringLiteral("headers"), itemsJson(e.headers, true)},
                          {QStringLiteral("elements"), itemsJson(e.elements, false)}};
            // Left out altogether, not written as null: on reading, a null would count as given
            // and be sent as a null column, while an absent member leaves the column out of the
            // row.
            if (includeSecrets) {
                o.insert(QStringLiteral("token"), optJson(e.token));
                o.insert(QStringLiteral("password"), optJson(e.password));
            }
            endpoints.append(o);
        }
        groups.append(QJsonObject{{QStringLiteral("code"), g.code},
                                  {QStringLiteral("name"), g.name},
                                  {QStringLiteral("description"), g.description},
                                  {QStringLiteral("active"), g.active},
                                  {QStringLiteral("endpoints"), endpoints}});
    }
    QJsonObject root{{QStringLiteral("format"), kFormat}, {QStringLiteral("version"), kVersion},
                     {QStringLiteral("groups"), groups}};
    // Without a company the member is omitted, which readHead reads back as no company.
    if (c.company) root.insert(QStringLiteral("company"), *c.company);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

Catalogue readCatalogue(AppServer& server, int company) {
    Catalogue c;
    c.company = company;
    const DataPacket groups =
        query(server, QStringLiteral("Select * from GN_GIAPI where COD_EMPR = :P_COD_EMPR order by COD_GRUP"), company);
    const DataPacket endpoints =
        query(server, QStringLiteral("Select * from GN_CIAPI where COD_EMPR = :P_COD_EMPR order by COD_ENDP"), company);
    const DataPacket items = query(
        server, QStringLiteral("Select * from GN_DEAPI where COD_EMPR = :P_COD_EMPR order by COD_ENDP, SEC_ITEM"), company);
    // The rows of each group and endpoint, in the order of the queries: one pass over each
    // table, not one per group or endpoint.
    QHash<int, QList<const QVariantList*>> endpointsOf, itemsOf;
    // The hashes hold pointers to the rows inside the packets, so `endpoints` and `items` must not
    // change or go away while the loops below run. An endpoint whose group is not among the groups
    // read is never looked up and so does not appear in the result.
    for (const QVariantList& er : endpoints.rows) endpointsOf[value(endpoints, er, "COD_GRUP").toInt()].append(&er);
    for (const QVariantList& ir : items.rows) itemsOf[value(items, ir, "COD_ENDP").toInt()].append(&ir);
    for (const QVariantList& row : groups.rows) {
        CatalogueGroup g;
        g.code = value(groups, row, "COD_GRUP").toInt();
        g.name = textOf(groups, row, "NMB_GRUP");
        g.description = textOf(groups, row, "DES_GRUP");
        g.active = textOf(groups, row, "IND_ACTI");
        // A group without endpoints gets an empty list from value(), and the loop does nothing.
        for (const QVariantList* endpointRow : endpointsOf.value(g.code)) {
            const QVariantList& er = *endpointRow;
            CatalogueEndpoint e;
            e.code = value(endpoints, er, "COD_ENDP").toInt();
            e.name = textOf(endpoints, er, "NMB_ENDP");
            e.description = textOf(endpoints, er, "DES_ENDP");
            e.method = textOf(endpoints, er, "MET_ENDP");
            e.url = textOf(endpoints, er, "URL_ENDP");
            e.resource = textOf(endpoints, er, "RES_ENDP");
            e.auth = textOf(endpoints, er, "AUT_ENDP");
            e.tls = optTextOf(endpoints, er, "AUT_USUA");
            e.token = optTextOf(endpoints, er, "AUT_TOKN");
            e.password = optTextOf(endpoints, er, "AUT_PASS");
            e.bodyFormat = textOf(endpoints, er, "BDY_FRMT");
            // A source needs both the "S" mark and an endpoint code; with either missing, the
            // endpoint is read as having none.
            if (textOf(endpoints, er, "AUT_UENP") == QLatin1String("S") && optIntOf(endpoints, er, "AUT_CNDP"))
                e.tokenFrom = CatalogueSource{*optIntOf(endpoints, er, "AUT_CNDP"), textOf(endpoints, er, "AUT_ITEM")};
            // The rows come ordered by item number, and each goes to one list: TYP_ITEM "H" to the
            // headers, anything else to the elements. addItems writes the matching "H" and "E".
            for (const QVariantList* itemRow : itemsOf.value(e.code)) {
                const QVariantList& ir = *itemRow;
                CatalogueItem it;
                it.item = value(items, ir, "SEC_ITEM").toInt();
                it.name = textOf(items, ir, "NMB_ITEM");
                it.type = textOf(items, ir, "TYP_DATA");
                it.value = optTextOf(items, ir, "VAL_ITEM");
                it.parent = optIntOf(items, ir, "SEC_ITCT");
                if (textOf(items, ir, "USE_ENDP") == QLatin1String("S") && optIntOf(items, ir, "END_CODE")) {
                    it.from = CatalogueSource{*optIntOf(items, ir, "END_CODE"), textOf(items, ir, "VAL_ENDP")};
                    // An item that takes its value from another endpoint has an empty stored text
                    // turned into no value, so the file shows null instead of "".
                    if (it.value && it.value->isEmpty()) it.value.reset();
                }
                (textOf(items, ir, "TYP_ITEM") == QLatin1String("H") ? e.headers : e.elements).append(it);
            }
            g.endpoints.append(e);
        }
        c.groups.append(g);
    }
    return c;
}

// Groups and endpoints travel as one map per row, keyed by column name, unlike the items, which
// are packed.
void CatalogueRows::addGroup(const CatalogueGroup& g) {
    groups << QVariantMap{{QStringLiteral("COD_GRUP"), g.code},
                          {QStringLiteral("NMB_GRUP"), g.name},
                          {QStringLiteral("DES_GRUP"), g.description},
                          {QStringLiteral("IND_ACTI"), g.active}};
    ++groupCount;
}

// The endpoint row carries its group's code, while its items carry only the endpoint's code, which
// is enough because endpoint codes are unique in the file.
void CatalogueRows::addEndpoint(int group, const CatalogueEndpoint& e) {
    QVariantMap row{{QStringLiteral("COD_ENDP"), e.code},
                    {QStringLiteral("COD_GRUP"), group},
                    {QStringLiteral("NMB_ENDP"), e.name},
                    {QStringLiteral("MET_ENDP"), e.method},
                    {QStringLiteral("URL_ENDP"), e.url},
                    {QStringLiteral("RES_ENDP"), e.resource},
                    {QStringLiteral("AUT_ENDP"), e.auth},
                    {QStringLiteral("AUT_USUA"), nullable(e.tls)},
                    {QStringLiteral("DES_ENDP"), e.description},
                    {QStringLiteral("BDY_FRMT"), e.bodyFormat},
                    {QStringLiteral("AUT_UENP"), e.tokenFrom ? QVariant(QStringLiteral("S")) : QVariant()},
                    {QStringLiteral("AUT_CNDP"), e.tokenFrom ? QVariant(e.tokenFrom->endpoint) : QVariant()},
                    {QStringLiteral("AUT_ITEM"), e.tokenFrom ? QVariant(e.tokenFrom->item) : QVariant()}};
    // A column missing from the map and a column holding null are different messages to the
    // server: the first says that the file did not mention the secret. Inserting it always would
    // erase that difference.
    if (e.tokenGiven) row.insert(QStringLiteral("AUT_TOKN"), nullable(e.token));
    if (e.passwordGiven) row.insert(QStringLiteral("AUT_PASS"), nullable(e.password));
    endpoints << row;
    // The items of all endpoints go one after another into the same packed buffer, headers before
    // elements.
    addItems(items, e.code, e.headers, "H");
    addItems(items, e.code, e.elements, "E");
    ++endpointCount;
}

// Gives the same rows as the reading by endpoint, from a catalogue that is already whole in
// memory.
CatalogueRows catalogueRows(const Catalogue& c) {
    CatalogueRows rows;
    rows.company = c.company;
    for (const CatalogueGroup& g : c.groups) {
        rows.addGroup(g);
        for (const CatalogueEndpoint& e : g.endpoints) rows.addEndpoint(g.code, e);
    }
    return rows;
}

void storeCatalogue(AppServer& server, const Catalogue& c, int company, const QString& /*user: the session's*/) {
    storeCatalogue(server, catalogueRows(c), company);
}

// Takes the rows by value because it empties them: the packed items, groups and endpoints are
// moved into the arguments, so a caller that moves its rows in avoids a second copy. The company
// stored is the argument, not the one in `rows`.
void storeCatalogue(AppServer& server, CatalogueRows rows, int company) {
    // One call of the server function "GuardarCatalogo": the server stores every row in one
    // transaction (nothing when a row fails) and keeps the secrets the file leaves out.
    const QVariantMap itemTable{{QStringLiteral("COLUMNS"), itemColumns()}, {QStringLiteral("PACKED"), rows.items.take()}};
    // The first argument is the request, read by position: function name, company, groups,
    // endpoints, items. The second starts as an empty list and receives the server's answer.
    QVariantList args{QVariant(QVariantList{QStringLiteral("GuardarCatalogo"), company, std::exchange(rows.groups, {}),
                                            std::exchange(rows.endpoints, {}), itemTable}),
                      QVariant(QVariantList())};
    // Any result other than 0 is a failure, with its text in the first place of the second
    // argument. If that list is empty, the error still goes out, without a detail.
    if (server.call(QStringLiteral("Generic"), args).toInt() != 0)
        throw Error(QStringLiteral("No se pudo guardar el catálogo: %1").arg(args.value(1).toList().value(0).toString()));
}

} // namespace kv
