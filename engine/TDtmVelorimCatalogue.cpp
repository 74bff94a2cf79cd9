// Catalogue and request structure: groups, endpoints, copying a structure into the request
// rows of a transaction, and the array rows of the element the user stands on.

#include "engine/TDtmVelorim.h"

#include "platform/text/Error.h"

#include <QScopedValueRollback>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

const QString kA = QStringLiteral("A");

// The fields a copy of the structure writes into a request dataset, found once per copy.
struct RequestRowFields {
    kv::Field *secItem, *nmbItem, *typItem, *typData, *valItem;
    explicit RequestRowFields(kv::ClientDataSet& ds)
        : secItem(ds.fieldByName(QStringLiteral("SEC_ITEM"))), nmbItem(ds.fieldByName(QStringLiteral("NMB_ITEM"))),
          typItem(ds.fieldByName(QStringLiteral("TYP_ITEM"))), typData(ds.fieldByName(QStringLiteral("TYP_DATA"))),
          valItem(ds.fieldByName(QStringLiteral("VAL_ITEM"))) {}
    // One request row for `item` with `value`, through the new-record handler and the post.
    void append(kv::ClientDataSet& ds, const kv::StructureItem& item, const QString& value) const {
        ds.append();
        secItem->setAsInteger(item.secItem);
        nmbItem->setAsString(item.nmbItem);
        typItem->setAsString(item.typItem);
        typData->setAsString(item.typData);
        valItem->setAsString(value);
        ds.post();
    }
    // A request row for each of `items` with the value `valueOf` gives it, asked in order, row
    // after row: the first through the new-record handler and the post (the handler fills the
    // keys and audit values, the same for every row of one copy), the others as copies of it
    // with their own item, name, types and value.
    void appendAll(kv::ClientDataSet& ds, const QList<kv::StructureItem>& items,
                   const std::function<QString(const kv::StructureItem&)>& valueOf) const {
        if (items.isEmpty()) return;
        append(ds, items.first(), valueOf(items.first()));
        const std::vector<kv::Field*> own{secItem, nmbItem, typItem, typData, valItem};
        ds.appendCopies(ds.recordCount() - 1, own, int(items.size()) - 1, [&](int row, QVariant* v) {
            const kv::StructureItem& item = items[row + 1];
            v[0] = item.secItem;
            v[1] = item.nmbItem;
            v[2] = item.typItem;
            v[3] = item.typData;
            v[4] = valueOf(item);
        });
    }
};

} // namespace

bool TDtmVelorim::OpenDataQuerys() {
    if (SClntGnCiapiInfo->active()) SClntGnCiapiInfo->close();
    SClntGnCiapiInfo->params().setValue(QStringLiteral("P_COD_EMPR"), int(FSmCodEmpr));
    SClntGnCiapiInfo->params().setValue(QStringLiteral("P_COD_USUA"), FStCodUsua);
    SClntGnCiapiInfo->open();
    return true;
}

bool TDtmVelorim::LocalizeDataGroupApis(int pCodGrup) {
    if (!SClntGnCiapiInfo->active()) return false;
    return SClntGnCiapiInfo->locate(QStringLiteral("COD_GRUP"), {pCodGrup});
}

bool TDtmVelorim::LocalizeEndpointApis(int pCodEndp) {
    SClntGnCiapi->close();
    SClntGnCiapi->params().setValue(QStringLiteral("P_COD_EMPR"), int(FSmCodEmpr));
    SClntGnCiapi->params().setValue(QStringLiteral("P_COD_GRUP"),
                                    SClntGnCiapiInfo->fieldByName(QStringLiteral("COD_GRUP"))->asInteger());
    SClntGnCiapi->open();
    return SClntGnCiapi->locate(QStringLiteral("COD_ENDP"), {pCodEndp});
}

void TDtmVelorim::setKeepStructure(bool on) {
    m_keepStructure = on;
    m_keptArrayColumns.clear();
}

bool TDtmVelorim::structureKept(const SClientDataSet& structure) const {
    if (!m_keepStructure || !structure.active()) return false;
    const kv::Param* company = structure.params().find(QStringLiteral("P_COD_EMPR"));
    const kv::Param* endpoint = structure.params().find(QStringLiteral("P_COD_ENDP"));
    return company && endpoint && company->value.toInt() == FSmCodEmpr &&
           endpoint->value.toInt() == currentEndpointCode();
}

bool TDtmVelorim::OpenInfoDataHeadersFromDataBase() {
    AuditClock clock(m_auditNow);
    if (!structureKept(*SClntGnDepaiHeader)) {
        SClntGnDepaiHeader->close();
        SClntGnDepaiHeader->params().setValue(QStringLiteral("P_COD_EMPR"), int(FSmCodEmpr));
        SClntGnDepaiHeader->params().setValue(QStringLiteral("P_COD_ENDP"), currentEndpointCode());
        SClntGnDepaiHeader->open();
    }
    openEmpty(SClntGnDrapiHeader);
    const kv::ControlsDisabled quiet(*SClntGnDrapiHeader); // one refresh of the controls at the end
    m_unobtained.removeIf([](const Unobtained& u) { return u.typItem == QLatin1String("H"); });
    const RequestRowFields request(*SClntGnDrapiHeader);
    request.appendAll(*SClntGnDrapiHeader, kv::StructureItem::allRows(*SClntGnDepaiHeader),
                      [this](const kv::StructureItem& item) { return preparedValue(item); });
    return true;
}

bool TDtmVelorim::OpenInfoDataElementsFromDataBase() {
    AuditClock clock(m_auditNow);
    if (!structureKept(*SClntGnDeapiElements)) {
        SClntGnDeapiElements->close();
        SClntGnDeapiElements->params().setValue(QStringLiteral("P_COD_EMPR"), int(FSmCodEmpr));
        SClntGnDeapiElements->params().setValue(QStringLiteral("P_COD_ENDP"), currentEndpointCode());
        SClntGnDeapiElements->open();
    }
    m_unobtained.removeIf([](const Unobtained& u) { return u.typItem != QLatin1String("H"); });
    {
        const QScopedValueRollback<bool> mute(m_muteScroll, true); // quiet after-scroll while rows are filled
        openEmpty(SClntGnDrapiElements);
        const kv::ControlsDisabled quiet(*SClntGnDrapiElements); // one refresh of the controls at the end
        QList<kv::StructureItem> items = kv::StructureItem::allRows(*SClntGnDeapiElements);
        // Children of arrays come from the extended data.
        items.removeIf([](const kv::StructureItem& item) { return item.secItct.has_value(); });
        const RequestRowFields request(*SClntGnDrapiElements);
        request.appendAll(*SClntGnDrapiElements, items,
                          [this](const kv::StructureItem& item) { return preparedValue(item); });
        SClntGnDrapiElements->first();
    }
    // Positioned on the first request element, with its array rows (if any) loaded once.
    SClntGnDrapiElementsAfterScroll(*SClntGnDrapiElements);
    return true;
}

bool TDtmVelorim::SetSQLInfoEmptyDataSet(int pCodEmpr) {
    SClntDtStGnInfoEmpty->clearSQL();
    SClntDtStGnInfoEmpty->setCommandText(
        QStringLiteral("Select  cod_empr, cod_empl from  bi_emple where 1 = 0 "));
    return pCodEmpr == 0;
}

// ---- array rows of the current element

void TDtmVelorim::keepArrayRows() {
    if (m_staleArrayKey.isEmpty()) return;
    if (ClntExtendedData->active() && ClntExtendedData->recordCount() > 0)
        FComplex.setImage(m_staleArrayKey, ClntExtendedData->saveToBytes());
    m_staleArrayKey.clear();
}

void TDtmVelorim::SClntGnDrapiElementsBeforeScroll(kv::ClientDataSet&) {
    // The array rows belong to the element that is current: a row being entered or edited is
    // posted (under its own element) or, untouched, cancelled before the element changes.
    if (!m_muteScroll && ClntExtendedData->active()) ClntExtendedData->checkBrowseMode();
}

void TDtmVelorim::SClntGnDrapiElementsAfterScroll(kv::ClientDataSet& ds) {
    keepArrayRows(); // before ClntExtendedData may be reloaded for another element
    if (m_muteScroll || !ds.active() || ds.isEmpty()) return;
    if (ds.state() == kv::DataSetState::Insert) return; // a row being added has no type yet
    const kv::Field* type = ds.findField(QStringLiteral("TYP_DATA"));
    // Another kind of element: the rows of the last array stay, still its own (no row can be added).
    if (!type || type->asString() != kA) return;
    if (!SClntGnCiapi->active() || SClntGnCiapi->isEmpty()) return; // no current endpoint
    const int secItem = ds.fieldByName(QStringLiteral("SEC_ITEM"))->asInteger();

    ClntExtendedData->close();
    m_arrayRowsKey.clear();
    ClntExtendedData->fieldDefs().clear();

    const int endpoint = currentEndpointCode();
    if (m_keptArrayEndpoint != endpoint) m_keptArrayColumns.clear();
    QList<kv::StructureItem> items;
    if (const auto kept = m_keptArrayColumns.constFind(secItem);
        m_keepStructure && kept != m_keptArrayColumns.cend()) {
        items = *kept;
    } else {
        kv::Params params;
        params.add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt,
                   SClntGnCiapi->fieldByName(QStringLiteral("COD_EMPR"))->asInteger());
        params.add(QStringLiteral("P_COD_ENDP"), kv::FieldType::SmallInt, endpoint);
        params.add(QStringLiteral("P_SEC_ITCT"), kv::FieldType::SmallInt, secItem);
        auto children = temporalQuery({QStringLiteral("Select * from GN_DEAPI"),
                                       QStringLiteral(" Where COD_EMPR = :P_COD_EMPR"),
                                       QStringLiteral("   and COD_ENDP = :P_COD_ENDP"),
                                       QStringLiteral("   and SEC_ITCT = :P_SEC_ITCT")},
                                      params);
        items = kv::StructureItem::allRows(*children);
        std::stable_sort(
            items.begin(), items.end(),
            [](const kv::StructureItem& a, const kv::StructureItem& b) { return a.secItem < b.secItem; });
        if (m_keepStructure) {
            m_keptArrayEndpoint = endpoint;
            m_keptArrayColumns.insert(secItem, items);
        }
    }
    for (const kv::StructureItem& child : items)
        ClntExtendedData->addFieldDef(kv::FieldDef{child.nmbItem, kv::FieldType::String, 50, true});
    ClntExtendedData->createDataSet();

    const QString key = QString::number(secItem);
    if (FComplex.contains(key)) ClntExtendedData->loadFromBytes(FComplex.image(key));
    m_arrayRowsKey = key;
}

namespace {
bool currentElementIsArray(SClientDataSet* elements) {
    if (!elements->active() || elements->isEmpty()) return false;
    const kv::Field* type = elements->findField(QStringLiteral("TYP_DATA"));
    return type && type->asString() == kA;
}
} // namespace

void TDtmVelorim::ClntExtendedDataBeforeInsert(kv::ClientDataSet&) {
    if (!currentElementIsArray(SClntGnDrapiElements)) throw kv::Abort();
}

void TDtmVelorim::ClntExtendedDataAfterPost(kv::ClientDataSet& ds) {
    // Stored under the element the rows were loaded for, whatever element is current now.
    if (ds.recordCount() < 1 || m_arrayRowsKey.isEmpty()) return;
    const QString key = m_arrayRowsKey;
    if (key != m_staleArrayKey) keepArrayRows();
    m_staleArrayKey = key; // the image is written when it is next needed
}

void TDtmVelorim::ClntExtendedDataAfterDelete(kv::ClientDataSet& ds) {
    // A deleted row must not be sent: the stored rows follow the deletion.
    if (m_arrayRowsKey.isEmpty()) return;
    const QString key = m_arrayRowsKey;
    if (key != m_staleArrayKey) keepArrayRows();
    m_staleArrayKey.clear();
    if (ds.recordCount() < 1)
        FComplex.remove(key);
    else
        FComplex.setImage(key, ds.saveToBytes());
}
