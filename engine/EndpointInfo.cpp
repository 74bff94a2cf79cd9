/*
 * Reads the current row of a dataset into plain endpoint and structure item values. Small helpers
 * over a field pointer settle what a missing column, a null and an empty text become, and the
 * readers choose among them column by column. Structure rows go through Reader, which looks its
 * fields up once, so that allRows walks the dataset without searching by name on each row.
 */
#include "engine/EndpointInfo.h"

#include "platform/data/ClientDataSet.h"

namespace kv {

namespace {

// A missing column and a null both give nullopt, while an empty text stays an empty text; nmbNull
// depends on that difference.
std::optional<QString> optText(const Field* f) {
    if (!f) return std::nullopt;
    // The cell once: a stored text is the text itself, other values read as asString gives them.
    const QVariant v = f->value();
    if (!v.isValid()) return std::nullopt;
    // The type check makes the cast valid: constData() then points at the QString inside v.
    if (v.typeId() == QMetaType::QString) return *static_cast<const QString*>(v.constData());
    return f->asString();
}

// Texts whose null has a meaning (a fixed token, a fixed value): an empty text reads as null,
// as the suite's datasets read empty text fields; required columns store "" for "none".
std::optional<QString> optValue(const Field* f) {
    auto v = optText(f);
    if (v && v->isEmpty()) return std::nullopt;
    return v;
}

std::optional<QString> optValue(const ClientDataSet& ds, const char* name) {
    return optValue(ds.findField(QLatin1String(name)));
}

QString text(const Field* f) { return optText(f).value_or(QString()); }

QString text(const ClientDataSet& ds, const char* name) { return text(ds.findField(QLatin1String(name))); }

std::optional<int> optInt(const Field* f) {
    if (!f || f->isNull()) return std::nullopt;
    return f->asInteger();
}

std::optional<int> optInt(const ClientDataSet& ds, const char* name) {
    return optInt(ds.findField(QLatin1String(name)));
}

} // namespace

EndpointInfo EndpointInfo::fromCurrentRow(const ClientDataSet& ds) {
    EndpointInfo e;
    // Without a row the result keeps its defaults, and found is not set.
    if (!ds.active() || ds.isEmpty()) return e;
    e.found = true;
    e.codEndp = optInt(ds, "COD_ENDP").value_or(0);
    e.nmbEndp = text(ds, "NMB_ENDP");
    e.urlEndp = text(ds, "URL_ENDP");
    e.resEndp = text(ds, "RES_ENDP");
    e.autEndp = text(ds, "AUT_ENDP");
    e.autUsua = text(ds, "AUT_USUA");
    e.autTokn = optValue(ds, "AUT_TOKN");
    e.autUenp = text(ds, "AUT_UENP");
    e.autCndp = optInt(ds, "AUT_CNDP");
    e.autItem = text(ds, "AUT_ITEM");
    e.bdyFrmt = text(ds, "BDY_FRMT");
    return e;
}

StructureItem StructureItem::fromCurrentRow(const ClientDataSet& ds) {
    return Reader(ds).current();
}

// Holds pointers to the dataset's fields, so a Reader must not outlive them. A column the dataset
// lacks gives a null pointer, which the helpers accept.
StructureItem::Reader::Reader(const ClientDataSet& ds)
    : m_secItem(ds.findField(QStringLiteral("SEC_ITEM"))), m_nmbItem(ds.findField(QStringLiteral("NMB_ITEM"))),
      m_typItem(ds.findField(QStringLiteral("TYP_ITEM"))), m_typData(ds.findField(QStringLiteral("TYP_DATA"))),
      m_valItem(ds.findField(QStringLiteral("VAL_ITEM"))), m_secItct(ds.findField(QStringLiteral("SEC_ITCT"))),
      m_useEndp(ds.findField(QStringLiteral("USE_ENDP"))), m_endCode(ds.findField(QStringLiteral("END_CODE"))),
      m_valEndp(ds.findField(QStringLiteral("VAL_ENDP"))) {}

StructureItem StructureItem::Reader::current() const {
    StructureItem s;
    s.secItem = optInt(m_secItem).value_or(0);
    const auto name = optText(m_nmbItem);
    s.nmbNull = !name.has_value();
    s.nmbItem = name.value_or(QString());
    s.typItem = text(m_typItem);
    s.typData = text(m_typData);
    s.valItem = optValue(m_valItem);
    s.secItct = optInt(m_secItct);
    s.useEndp = text(m_useEndp);
    s.endCode = optInt(m_endCode);
    s.valEndp = text(m_valEndp);
    return s;
}

// Moves the dataset's own cursor and leaves it at the end, so a caller that needs its position
// must restore it. An inactive dataset gives an empty list.
QList<StructureItem> StructureItem::allRows(ClientDataSet& ds) {
    QList<StructureItem> out;
    if (!ds.active()) return out;
    const Reader reader(ds);
    for (ds.first(); !ds.eof(); ds.next()) out.append(reader.current());
    return out;
}

} // namespace kv
