/*
 * Turns Record values into SOAP 1.1 envelopes and envelopes back into Records, both driven by the
 * member tables of a RecordType. Writing first collects the namespaces the type can reach,
 * declares them all on the Envelope, then recurses through writeRecord() and writeMember().
 * Reading wraps QXmlStreamReader in a Reader that also tracks namespace scopes, and walks
 * Envelope, Body and first element before recursing through readRecord() and readMember(). Each
 * reading helper must leave the stream on the end element of what it read, or the loops above it
 * lose their place. Structural faults end up in Envelope::problem, while a DTD or an unfit value
 * throws.
 */
#include "platform/net/SoapEnvelope.h"

#include "platform/text/Error.h"

#include <QDateTime>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <vector>

namespace kv::soap {
namespace {

// ---------------------------------------------------------------- writing

void collectNamespaces(const RecordType& type, QStringList& out, QSet<const RecordType*>& seen) {
    // A type may contain itself, directly or through others; the set of visited types ends that
    // recursion.
    if (seen.contains(&type)) return;
    seen.insert(&type);
    for (const Member& m : type.members) {
        if (!m.ns.isEmpty() && !out.contains(m.ns)) out << m.ns;
        // Array items are written in the arrays namespace, which no member names, so it has to be
        // added here.
        if (m.kind == Kind::AnyArray && !out.contains(kArraysNs)) out << kArraysNs;
        if (m.kind == Kind::Record && m.record) collectNamespaces(*m.record, out, seen);
    }
}

// The envelope declares no default namespace, so an element written by its bare name belongs to no
// namespace, as an unqualified member requires.
void writeStart(QXmlStreamWriter& w, const QString& ns, const QString& name) {
    if (ns.isEmpty()) w.writeStartElement(name);
    else w.writeStartElement(ns, name);
}

QString anyTypeName(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar: return QStringLiteral("int");
    // An unsigned 32-bit value goes as long because its upper half, such as 4294967295, does not
    // fit a signed int.
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Long: return QStringLiteral("long");
    case QMetaType::Double:
    case QMetaType::Float: return QStringLiteral("double");
    case QMetaType::Bool: return QStringLiteral("boolean");
    case QMetaType::QDateTime:
    case QMetaType::QDate: return QStringLiteral("dateTime");
    default: return QStringLiteral("string");
    }
}

// XML 1.0 has no way to carry other control characters: a text with one is refused rather
// than sent changed.
const QString& xmlText(const QString& t) {
    for (const QChar c : t) {
        const char16_t u = c.unicode();
        // Tab, line feed and carriage return are the characters below 0x20 that XML 1.0 allows.
        // The message shows the offending character as a question mark and gives its code in
        // decimal: "a", U+0001, "b" is reported as "a?b" with 1.
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF)
            throw Error(QStringLiteral("El texto \"%1\" contiene el carácter de control %2, que un mensaje SOAP no "
                                       "puede llevar")
                            .arg(QString(t).replace(c, QLatin1Char('?')).left(40))
                            .arg(int(u)));
    }
    // The reference is to the caller's own string. scalarText() passes a temporary, which works
    // because it returns a QString by value and so copies before the temporary ends.
    return t;
}

QString scalarText(Kind kind, const QVariant& v) {
    switch (kind) {
    case Kind::Int: return QString::number(v.toInt());
    case Kind::Long: return QString::number(v.toLongLong());
    // 17 significant digits are enough for any double to read back as the same value; 0.1 is
    // written as 0.10000000000000001.
    case Kind::Double: return QString::number(v.toDouble(), 'g', 17);
    case Kind::Boolean: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::DateTime: return v.toDateTime().toString(Qt::ISODateWithMs);
    case Kind::Bytes: return QString::fromLatin1(v.toByteArray().toBase64());
    default: return xmlText(v.toString());
    }
}

// Declared ahead because writeMember() and writeRecord() call each other for nested records.
void writeRecord(QXmlStreamWriter& w, const RecordType& type, const Record& value);

void writeMember(QXmlStreamWriter& w, const Member& m, const QVariant& v) {
    writeStart(w, m.ns, m.name);
    switch (m.kind) {
    case Kind::Record: {
        const Record r = v.value<Record>();
        if (m.record) writeRecord(w, *m.record, r);
        break;
    }
    case Kind::AnyArray:
        for (const QVariant& item : v.toList()) {
            w.writeStartElement(kArraysNs, QStringLiteral("anyType"));
            // A null item is still written, marked nil, so the items after it keep their
            // positions.
            if (!item.isValid() || item.isNull()) {
                w.writeAttribute(kXsiNs, QStringLiteral("nil"), QStringLiteral("true"));
            } else {
                const QString type = anyTypeName(item);
                // The prefix here is plain attribute text that the writer does not check or
                // adjust, so it must match the "xsd" prefix bound in startEnvelope().
                w.writeAttribute(kXsiNs, QStringLiteral("type"), QStringLiteral("xsd:") + type);
                // Maps the name back to a Kind so that items share scalarText() with ordinary
                // members, and the declared type and the written text cannot drift apart.
                const Kind k = type == QLatin1String("int")        ? Kind::Int
                               : type == QLatin1String("long")     ? Kind::Long
                               : type == QLatin1String("double")   ? Kind::Double
                               : type == QLatin1String("boolean")  ? Kind::Boolean
                               : type == QLatin1String("dateTime") ? Kind::DateTime
                                                                   : Kind::Text;
                w.writeCharacters(scalarText(k, k == Kind::DateTime ? QVariant(item.toDateTime()) : item));
            }
            w.writeEndElement();
        }
        break;
    default: w.writeCharacters(scalarText(m.kind, v));
    }
    w.writeEndElement();
}

// The order comes from the type's member list, not from the order of assignment, since a schema
// sequence fixes the order of elements. An unassigned member is left out, whereas one assigned an
// empty string is written as an empty element.
void writeRecord(QXmlStreamWriter& w, const RecordType& type, const Record& value) {
    for (const Member& m : type.members)
        if (value.assigned(m.name)) writeMember(w, m, value.value(m.name));
}

void startEnvelope(QXmlStreamWriter& w, const QStringList& namespaces) {
    w.writeStartDocument(QStringLiteral("1.0"));
    // Namespaces written before a start element apply to the next one, so all of these land on the
    // Envelope and hold for the whole message.
    w.writeNamespace(kEnvelopeNs, QStringLiteral("soap"));
    w.writeNamespace(kXsiNs, QStringLiteral("xsi"));
    w.writeNamespace(kXsdNs, QStringLiteral("xsd"));
    int n = 0;
    // Prefixes are numbered from 1 in list order: the first namespace becomes q1, the second q2.
    for (const QString& ns : namespaces) w.writeNamespace(ns, QStringLiteral("q%1").arg(++n));
    w.writeStartElement(kEnvelopeNs, QStringLiteral("Envelope"));
    // Envelope and Body stay open here; the callers close them with writeEndDocument().
    w.writeStartElement(kEnvelopeNs, QStringLiteral("Body"));
}

// ---------------------------------------------------------------- reading

class Reader {
public:
    explicit Reader(const QByteArray& xml) : r(xml) {}
    explicit Reader(const QString& xml) : r(xml) {}

    QXmlStreamReader r;
    QString problem; // the first thing found wrong with a known member
    // One entry for each open element entered through next(), innermost last. QXmlStreamReader
    // resolves prefixes in element and attribute names but not inside attribute values, and
    // xsi:type holds such a value. Whatever consumes an element's end without next() must pop its
    // entry.
    std::vector<QXmlStreamNamespaceDeclarations> scopes;

    // Next start or end element; DTDs refused; false at the end or on broken XML.
    bool next() {
        while (!r.atEnd()) {
            const auto t = r.readNext();
            if (t == QXmlStreamReader::DTD)
                throw Error(QStringLiteral("La respuesta contiene una declaración de tipo de documento (DTD) y se "
                                           "rechaza"));
            if (t == QXmlStreamReader::StartElement) {
                scopes.push_back(r.namespaceDeclarations());
                return true;
            }
            if (t == QXmlStreamReader::EndElement) {
                if (!scopes.empty()) scopes.pop_back();
                return true;
            }
        }
        return false;
    }
    // Loops of the form "next() and isStart()" visit the children of an element: each child must
    // be consumed whole, so that the first end element seen is the parent's and ends the loop.
    bool isStart() const { return r.tokenType() == QXmlStreamReader::StartElement; }
    bool is(const QString& ns, const char* name) const {
        return r.namespaceUri() == ns && r.name() == QLatin1String(name);
    }
    QString resolve(const QString& prefix) const {
        // Searched from the innermost element outwards, so a redeclared prefix hides the outer
        // one. An empty prefix finds the default namespace; an unbound prefix gives an empty
        // string.
        for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
            for (const auto& d : *it)
                if (d.prefix() == prefix) return d.namespaceUri().toString();
        return {};
    }
    // Text of the current element (children skipped); the reader ends on its end element.
    QString text() {
        QString out;
        int depth = 0;
        while (!r.atEnd()) {
            const auto t = r.readNext();
            if (t == QXmlStreamReader::DTD) throw Error(QStringLiteral("DTD"));
            // Depth counts open child elements, and text inside them is dropped: an element
            // holding "x", a child with "y", then "z" gives "xz".
            if (t == QXmlStreamReader::Characters && depth == 0) out += r.text();
            else if (t == QXmlStreamReader::StartElement) ++depth;
            else if (t == QXmlStreamReader::EndElement) {
                if (depth == 0) {
                    // Removes the entry next() pushed for this element. The children read here
                    // were never pushed, so their ends pop nothing.
                    scopes.pop_back();
                    return out;
                }
                --depth;
            }
        }
        return out;
    }
    void skip() {
        // This moves past the end element without next(), hence the pop that follows.
        r.skipCurrentElement();
        scopes.pop_back();
    }
    bool nil() const {
        const auto v = r.attributes().value(kXsiNs, QLatin1String("nil"));
        // Both spellings of true in an XML Schema boolean are accepted; a missing attribute counts
        // as not nil.
        return v == QLatin1String("true") || v == QLatin1String("1");
    }
};

// Being noreturn matters to scalarFrom(): its Boolean case ends with this call and has no return
// or break of its own.
[[noreturn]] void badValue(const QString& member, const QString& text, const char* what) {
    throw Error(QStringLiteral("Respuesta no válida: el valor \"%1\" de %2 no es %3")
                    .arg(text.left(40), member, QLatin1String(what)));
}

QVariant scalarFrom(Kind kind, const QString& raw, const QString& member) {
    // Blanks around numbers, dates and the like are layout and are dropped for parsing, but Text
    // and Enum return the raw string with its blanks.
    const QString t = raw.trimmed();
    bool ok = true;
    switch (kind) {
    case Kind::Int: {
        const int v = t.toInt(&ok);
        if (!ok) badValue(member, t, "un entero");
        return v;
    }
    case Kind::Long: {
        const qlonglong v = t.toLongLong(&ok);
        if (!ok) badValue(member, t, "un entero");
        return v;
    }
    case Kind::Double: {
        const double v = t.toDouble(&ok);
        if (!ok) badValue(member, t, "un número");
        return v;
    }
    case Kind::Boolean:
        if (t == QLatin1String("true") || t == QLatin1String("1")) return true;
        if (t == QLatin1String("false") || t == QLatin1String("0")) return false;
        badValue(member, t, "un valor lógico");
    case Kind::DateTime: {
        const QDateTime v = QDateTime::fromString(t, Qt::ISODateWithMs);
        // An empty date gives an invalid QDateTime without an error, unlike an empty number, which
        // fails to parse and throws.
        if (!v.isValid() && !t.isEmpty()) badValue(member, t, "una fecha");
        return v;
    }
    case Kind::Bytes: {
        // With this option a character outside the base64 alphabet makes decoding fail instead of
        // being skipped, so damaged data is not returned shortened.
        auto decoded = QByteArray::fromBase64Encoding(t.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) badValue(member, t, "base64");
        return *decoded;
    }
    default: return raw;
    }
}

Record readRecord(Reader& rd, const RecordType& type);

QVariant readAnyItem(Reader& rd) {
    if (rd.nil()) {
        // The content is thrown away, but it must be read to bring the stream to the item's end
        // element.
        rd.text();
        return QVariant();
    }
    // Type and prefix are worked out before text() is called, because text() moves the reader off
    // the start element and pops the scope that may declare the prefix. "xsd:int" splits into
    // "xsd" and "int"; a type without a colon is looked up in the default namespace.
    const QString type = rd.r.attributes().value(kXsiNs, QLatin1String("type")).toString();
    const qsizetype colon = type.indexOf(QLatin1Char(':'));
    const QString prefix = colon < 0 ? QString() : type.left(colon);
    const QString local = colon < 0 ? type : type.mid(colon + 1);
    const bool schema = !type.isEmpty() && rd.resolve(prefix) == kXsdNs;
    const QString raw = rd.text();
    if (!schema) return raw; // untyped items are text
    static const QHash<QString, Kind> kinds{
        {QStringLiteral("int"), Kind::Int},          {QStringLiteral("short"), Kind::Int},
        {QStringLiteral("byte"), Kind::Int},         {QStringLiteral("long"), Kind::Long},
        {QStringLiteral("double"), Kind::Double},    {QStringLiteral("float"), Kind::Double},
        {QStringLiteral("decimal"), Kind::Double},   {QStringLiteral("boolean"), Kind::Boolean},
        {QStringLiteral("dateTime"), Kind::DateTime}, {QStringLiteral("base64Binary"), Kind::Bytes},
    };
    // A schema type outside the table, such as string, is read as Text.
    return scalarFrom(kinds.value(local, Kind::Text), raw, QStringLiteral("anyType"));
}

QVariant readMember(Reader& rd, const Member& m) {
    switch (m.kind) {
    case Kind::Record: return QVariant::fromValue(m.record ? readRecord(rd, *m.record) : Record());
    case Kind::AnyArray: {
        QVariantList items;
        // Ends on the array's own end element; each pass consumes one item whole, through either
        // branch.
        while (rd.next() && rd.isStart()) {
            // Items are recognised by local name alone, whatever namespace they come in.
            if (rd.r.name() == QLatin1String("anyType")) items << readAnyItem(rd);
            else rd.skip();
        }
        return items;
    }
    default: return scalarFrom(m.kind, rd.text(), m.name);
    }
}

// Reads the members of the current element up to its end element.
QString shownNamespace(QStringView ns) {
    // Spelled out in words because empty quotes in a message would not tell the reader that the
    // element had no namespace.
    return ns.isEmpty() ? QStringLiteral("sin espacio de nombres") : QStringLiteral("«%1»").arg(ns);
}

Record readRecord(Reader& rd, const RecordType& type) {
    // The Record keeps a pointer to the type, so the type must outlive it.
    Record out(&type);
    while (rd.next() && rd.isStart()) {
        const Member* found = nullptr;
        const Member* sameName = nullptr;
        // The full list is searched for each element, so members are accepted in any order. The
        // search goes on after a match by name alone, as a later member may match the namespace
        // too.
        for (const Member& m : type.members) {
            if (rd.r.name() != m.name) continue;
            if (rd.r.namespaceUri() == m.ns) {
                found = &m;
                break;
            }
            sameName = &m;
        }
        if (!found) {
            // A member the type knows, in a namespace it does not expect: said, never read as empty.
            if (sameName && rd.problem.isEmpty())
                rd.problem = QStringLiteral("el miembro %1 de %2 llegó %3 y se esperaba %4")
                                 .arg(sameName->name, type.name, shownNamespace(rd.r.namespaceUri()),
                                      shownNamespace(sameName->ns));
            // Applies to unknown and misplaced members alike: skipping the subtree keeps its inner
            // elements from being taken for members of this record.
            rd.skip();
            continue;
        }
        // With SOAP encoding the element only points to content held elsewhere in the Body, so its
        // own content would read as empty. Reading goes on, but the first problem is kept for the
        // caller.
        if (rd.r.attributes().hasAttribute(QLatin1String("href")) && rd.problem.isEmpty())
            rd.problem = QStringLiteral("el miembro %1 de %2 es una referencia multiRef (codificación SOAP), que no "
                                        "se admite: el servicio debe responder en document/literal")
                             .arg(found->name, type.name);
        // A nil member is consumed but not set, so it stays unassigned just like one that never
        // arrived.
        if (rd.nil()) {
            rd.text();
            continue;
        }
        out.set(found->name, readMember(rd, *found));
    }
    return out;
}

} // namespace

QByteArray writeEnvelope(const RecordType& wrapper, const Record& value) {
    QStringList namespaces;
    // Placed first so that the wrapper's namespace gets the prefix q1.
    if (!wrapper.ns.isEmpty()) namespaces << wrapper.ns;
    QSet<const RecordType*> seen;
    collectNamespaces(wrapper, namespaces, seen);
    QByteArray out;
    QXmlStreamWriter w(&out);
    startEnvelope(w, namespaces);
    writeStart(w, wrapper.ns, wrapper.name);
    writeRecord(w, wrapper, value);
    // Closes every element still open: the wrapper, Body and Envelope.
    w.writeEndDocument();
    return out;
}

QByteArray writeFault(const QString& code, const QString& text) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    startEnvelope(w, {});
    w.writeStartElement(kEnvelopeNs, QStringLiteral("Fault"));
    // SOAP 1.1 leaves the children of Fault unqualified and makes the code a qualified name. The
    // code argument is therefore just the local part: "Client" becomes "soap:Client", with the
    // prefix bound in startEnvelope().
    w.writeTextElement(QStringLiteral("faultcode"), QStringLiteral("soap:") + code);
    w.writeTextElement(QStringLiteral("faultstring"), text);
    w.writeEndDocument();
    return out;
}

namespace {

QString xmlError(const QXmlStreamReader& r) {
    return QStringLiteral("el XML está mal formado en la línea %1, columna %2: %3")
        .arg(r.lineNumber())
        .arg(r.columnNumber())
        .arg(r.errorString());
}

// Fills the result step by step and returns at the first obstacle. soap stays false until a Body
// is reached, so callers must test it before the other fields.
Envelope readEnvelope(Reader& rd, const TypeLookup& typeOf) {
    Envelope e;
    if (!rd.next() || !rd.isStart() || !rd.is(kEnvelopeNs, "Envelope")) {
        // A parser error is reported ahead of a wrong root element because it carries a position.
        // A well-formed HTML page takes the second branch and is named by its root element.
        if (rd.r.hasError()) e.problem = xmlError(rd.r);
        else if (rd.isStart())
            e.problem = QStringLiteral("el documento empieza con %1 (%2) y no con el Envelope de SOAP 1.1")
                            .arg(rd.r.name(), shownNamespace(rd.r.namespaceUri()));
        else e.problem = QStringLiteral("no es un documento XML");
        return e;
    }
    // Skip a Header; stop at the Body.
    while (rd.next()) {
        // An end element at this level is the Envelope's own, so no Body can follow.
        if (!rd.isStart()) break;
        if (rd.is(kEnvelopeNs, "Body")) break;
        rd.skip();
    }
    if (rd.r.hasError() || !rd.isStart() || !rd.is(kEnvelopeNs, "Body")) {
        e.problem = rd.r.hasError() ? xmlError(rd.r) : QStringLiteral("el Envelope no tiene Body");
        return e;
    }
    if (!rd.next() || !rd.isStart()) {
        // An empty Body is still SOAP: soap is true with an empty name, which SoapClient::call()
        // turns into its own message. Broken XML leaves soap false.
        e.soap = !rd.r.hasError();
        if (rd.r.hasError()) e.problem = xmlError(rd.r);
        return e;
    }
    e.soap = true;
    e.ns = rd.r.namespaceUri().toString();
    e.name = rd.r.name().toString();
    if (rd.is(kEnvelopeNs, "Fault")) {
        e.fault = true;
        while (rd.next() && rd.isStart()) {
            // Fault children are matched by local name alone, so a service that qualifies them is
            // understood too. Others, such as detail, are skipped.
            if (rd.r.name() == QLatin1String("faultcode")) e.faultCode = rd.text().trimmed();
            else if (rd.r.name() == QLatin1String("faultstring")) e.faultString = rd.text().trimmed();
            else rd.skip();
        }
        return e;
    }
    // A missing lookup function or an unknown element leaves the value null, while ns and name
    // still tell the caller what arrived.
    if (const RecordType* type = typeOf ? typeOf(e.ns, e.name) : nullptr) e.value = readRecord(rd, *type);
    // Read to the end, so a DTD or broken XML after the element is still noticed.
    while (rd.next()) {
    }
    if (rd.r.hasError() && rd.r.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
        // Takes back the true set earlier; the value may already be filled by now, which is
        // another reason to test soap first.
        e.soap = false;
        e.problem = xmlError(rd.r);
    } else {
        e.problem = rd.problem;
    }
    return e;
}

} // namespace

// The bytes go to the XML reader undecoded, so it finds the encoding itself from a byte-order mark
// or the XML declaration.
Envelope readEnvelope(const QByteArray& xml, const TypeLookup& typeOf) {
    Reader rd(xml);
    return readEnvelope(rd, typeOf);
}

Envelope readEnvelope(const QString& xml, const TypeLookup& typeOf) {
    Reader rd(xml);
    return readEnvelope(rd, typeOf);
}

} // namespace kv::soap
