#include "engine/EndpointInfo.h"

#include "platform/data/ClientDataSet.h"

namespace kv {

namespace {

std::optional<QString> optText(const ClientDataSet& ds, const char* name) {
    const Field* f = ds.findField(QLatin1String(name));
    if (!f || f->isNull()) return std::nullopt;
    return f->asString();
}

// Texts whose null has a meaning (a fixed token, a fixed value): an empty text reads as null,
// as the suite's datasets read empty text fields; required columns store "" for "none".
std::optional<QString> optValue(const ClientDataSet& ds, const char* name) {
    auto v = optText(ds, name);
    if (v && v->isEmpty()) return std::nullopt;
    return v;
}

QString text(const ClientDataSet& ds, const char* name) { return optText(ds, name).value_or(QString()); }

std::optional<int> optInt(const ClientDataSet& ds, const char* name) {
    const Field* f = ds.findField(QLatin1String(name));
    if (!f || f->isNull()) return std::nullopt;
    return f->asInteger();
}

} // namespace

EndpointInfo EndpointInfo::fromCurrentRow(const ClientDataSet& ds) {
    EndpointInfo e;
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
    StructureItem s;
    s.secItem = optInt(ds, "SEC_ITEM").value_or(0);
    const auto name = optText(ds, "NMB_ITEM");
    s.nmbNull = !name.has_value();
    s.nmbItem = name.value_or(QString());
    s.typItem = text(ds, "TYP_ITEM");
    s.typData = text(ds, "TYP_DATA");
    s.valItem = optValue(ds, "VAL_ITEM");
    s.secItct = optInt(ds, "SEC_ITCT");
    s.useEndp = text(ds, "USE_ENDP");
    s.endCode = optInt(ds, "END_CODE");
    s.valEndp = text(ds, "VAL_ENDP");
    return s;
}

QList<StructureItem> StructureItem::allRows(ClientDataSet& ds) {
    QList<StructureItem> out;
    if (!ds.active()) return out;
    for (ds.first(); !ds.eof(); ds.next()) out.append(fromCurrentRow(ds));
    return out;
}

} // namespace kv
