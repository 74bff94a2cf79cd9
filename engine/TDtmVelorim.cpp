// The data module's construction: datasets, providers, parameters, data sources and handlers.

#include "engine/TDtmVelorim.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "shell/SDCOMConnection.h"
#include "shell/SDataSource.h"

#include <QDateTime>

using kv::FieldDef;
using kv::FieldType;

namespace {

// The owner becomes the QObject parent, which is how setConnection and the destructor later find
// the dataset through findChildren. A dataset made without this parent would be missed by both.
SClientDataSet* remoteDataSet(QObject* owner, SDCOMConnection* connection, const char* name,
                              const char* provider) {
    auto* ds = new SClientDataSet(owner);
    ds->setObjectName(QLatin1String(name));
    ds->setRemoteServer(connection);
    ds->setProviderName(QLatin1String(provider));
    return ds;
}

// Takes the base kv::ClientDataSet, so the same helper serves the remote datasets and the local
// ClntExtendedData.
SDataSource* dataSource(QObject* owner, const char* name, kv::ClientDataSet* ds) {
    auto* s = new SDataSource(owner);
    s->setObjectName(QLatin1String(name));
    s->setDataSet(ds);
    return s;
}

// Declares the endpoint columns on the client side. The size counts only for String columns; the
// DateTime, Integer and SmallInt ones pass 0. The last argument marks the column as required.
void addEndpointColumns(kv::ClientDataSet& ds) {
    auto add = [&](const char* name, FieldType type, int size, bool req) {
        ds.addFieldDef(FieldDef{QLatin1String(name), type, size, req});
    };
    add("ACT_USUA", FieldType::String, 8, true);
    add("ACT_HORA", FieldType::DateTime, 0, true);
    add("ACT_ESTA", FieldType::String, 1, true);
    add("CAS_CONT", FieldType::Integer, 0, false);
    add("ADJ_GUID", FieldType::String, 36, false);
    add("COD_EMPR", FieldType::SmallInt, 0, true);
    add("COD_ENDP", FieldType::SmallInt, 0, true);
    add("COD_GRUP", FieldType::Integer, 0, true);
    add("NMB_ENDP", FieldType::String, 100, true);
    add("MET_ENDP", FieldType::String, 1, true);
    add("URL_ENDP", FieldType::String, 100, true);
    add("RES_ENDP", FieldType::String, 100, true);
    add("AUT_ENDP", FieldType::String, 1, true);
    add("AUT_USUA", FieldType::String, 20, false);
    add("AUT_PASS", FieldType::String, 20, false);
    add("AUT_TOKN", FieldType::String, 500, false);
    add("DES_ENDP", FieldType::String, 255, true);
    add("BDY_FRMT", FieldType::String, 1, true);
    add("AUT_UENP", FieldType::String, 1, false);
    add("AUT_CNDP", FieldType::SmallInt, 0, false);
    add("AUT_ITEM", FieldType::String, 20, false);
}

// Display labels of the structure and request columns, given again on every open because the
// fields come with the rows.
void labelFields(kv::ClientDataSet& ds, std::initializer_list<std::pair<const char*, const char*>> labels) {
    // The labels are copied into owned strings because an initializer_list does not own its
    // elements: its array ends with the caller's statement, while the handler below runs at later
    // opens.
    QList<QPair<QString, QString>> list;
    for (const auto& [field, label] : labels)
        list.append({QLatin1String(field), QString::fromUtf8(label)});
    // Takes the dataset's afterOpen slot, so a handler assigned there before is replaced. A label
    // whose column is not among the opened fields is skipped. The lambda holds only its own list
    // and no pointer to the module.
    ds.afterOpen = [list](kv::ClientDataSet& d) {
        for (const auto& [field, label] : list)
            if (kv::Field* f = d.findField(field)) f->setDisplayLabel(label);
    };
}

} // namespace

// Moves only the datasets that still use the module's present connection; one that was given
// another server keeps it. m_connection must change after the loop, since the loop compares
// against the old value.
void TDtmVelorim::setConnection(SDCOMConnection* connection) {
    for (SClientDataSet* ds : findChildren<SClientDataSet*>())
        if (ds->remoteServer() == m_connection) ds->setRemoteServer(connection);
    m_connection = connection;
}

// Both HTTP clients start from the same settings but stay separate objects, one for the main call
// and one for internal calls. The dataset pointers are assigned in the body, so a dataset has to
// be created before the code that uses its pointer.
TDtmVelorim::TDtmVelorim(SDCOMConnection* connection, QObject* owner, const kv::HttpSettings& http)
    : QObject(owner), m_connection(connection), m_httpApi(std::make_unique<kv::HttpClient>(http)),
      m_httpInternal(std::make_unique<kv::HttpClient>(http)) {
    setObjectName(QStringLiteral("DtmVelorim"));

    // The provider name is a separate string and cannot be derived from the dataset's name:
    // SClntGnDepaiHeader, for example, uses SPrvdrGnDeapiHeader. Changing one spelling does not
    // call for changing the other.
    SClntGnCiapiInfo = remoteDataSet(this, connection, "SClntGnCiapiInfo", "SPrvdrGnGiapiInfo");
    SClntGnCiapiInfo->params().add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt);
    SClntGnCiapiInfo->params().add(QStringLiteral("P_COD_USUA"), FieldType::String);

    SClntDtStGnInfoEmpty = remoteDataSet(this, connection, "SClntDtStGnInfoEmpty", "SPrvdrGnInfoEmpty");
    // The condition 1 = 0 is never true, so this query gives the two columns and no rows.
    SClntDtStGnInfoEmpty->setCommandText(
        QStringLiteral("Select  cod_empr, cod_empl from  bi_emple where 1 = 0 "));

    SClntGnCiapi = remoteDataSet(this, connection, "SClntGnCiapi", "SPrvdrGnCiapi");
    SClntGnCiapi->params().add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt);
    SClntGnCiapi->params().add(QStringLiteral("P_COD_GRUP"), FieldType::Integer);

    SClntGnDepaiHeader = remoteDataSet(this, connection, "SClntGnDepaiHeader", "SPrvdrGnDeapiHeader");
    SClntGnDepaiHeader->params().add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt);
    SClntGnDepaiHeader->params().add(QStringLiteral("P_COD_ENDP"), FieldType::SmallInt);

    SClntGnDeapiElements = remoteDataSet(this, connection, "SClntGnDeapiElements", "SPrvdrGnDeapiElements");
    SClntGnDeapiElements->params().add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt);
    SClntGnDeapiElements->params().add(QStringLiteral("P_COD_ENDP"), FieldType::SmallInt);

    for (SClientDataSet* ds : {SClntGnDepaiHeader, SClntGnDeapiElements})
        labelFields(*ds, {{"SEC_ITEM", "Secuencial"},
                          {"NMB_ITEM", "Nombre"},
                          {"TYP_DATA", "Tipo"},
                          {"VAL_ITEM", "Valor"},
                          {"SEC_ITCT", "Item Raiz"}});

    SClntTemporal = remoteDataSet(this, connection, "SClntTemporal", "DtsPTemporal");

    SClntGndtapi = remoteDataSet(this, connection, "SClntGndtapi", "SPridrGnDtapi");
    // This handler, like the others below that capture this, has to be cleared in the destructor;
    // a new kind of handler added here needs its line there too.
    SClntGndtapi->onNewRecord = [this](kv::ClientDataSet& ds) { SClntGndtapiNewRecord(ds); };

    SClntGnDrapiHeader = remoteDataSet(this, connection, "SClntGnDrapiHeader", "SPrvdrGnDrapiHeader");
    SClntGnDrapiHeader->setAutoApply(false);
    // Header and element rows have the same main table, GN_DRAPI, so the two datasets get matching
    // settings. Only the elements also react to scrolling.
    SClntGnDrapiHeader->setSMainTable(QStringLiteral("GN_DRAPI"));
    SClntGnDrapiHeader->onNewRecord = [this](kv::ClientDataSet& ds) { SClntGnDrapiHeaderNewRecord(ds); };
    SClntGnDrapiHeader->afterEdit = [this](kv::ClientDataSet& ds) { SClntGnDrapiHeaderAfterEdit(ds); };
    labelFields(*SClntGnDrapiHeader, {{"NMB_ITEM", "Header"}, {"TYP_DATA", "Tipo"}, {"VAL_ITEM", "Valor"}});

    SClntGnDrapiElements = remoteDataSet(this, connection, "SClntGnDrapiElements", "SPrvdrGnDrapiElements");
    SClntGnDrapiElements->setAutoApply(false);
    SClntGnDrapiElements->setSMainTable(QStringLiteral("GN_DRAPI"));
    SClntGnDrapiElements->onNewRecord = [this](kv::ClientDataSet& ds) { SClntGnDrapiElementsNewRecord(ds); };
    SClntGnDrapiElements->afterEdit = [this](kv::ClientDataSet& ds) { SClntGnDrapiElementsAfterEdit(ds); };
    SClntGnDrapiElements->beforeScroll = [this](kv::ClientDataSet& ds) { SClntGnDrapiElementsBeforeScroll(ds); };
    SClntGnDrapiElements->afterScroll = [this](kv::ClientDataSet& ds) {
        SClntGnDrapiElementsAfterScroll(ds);
    };
    labelFields(*SClntGnDrapiElements, {{"NMB_ITEM", "Item"}, {"TYP_DATA", "Tipo"}, {"VAL_ITEM", "Valor"}});

    // A plain client dataset with no connection or provider. setConnection searches for
    // SClientDataSet children and therefore passes it by.
    ClntExtendedData = new kv::ClientDataSet(this);
    ClntExtendedData->setObjectName(QStringLiteral("ClntExtendedData"));
    ClntExtendedData->beforeInsert = [this](kv::ClientDataSet& ds) { ClntExtendedDataBeforeInsert(ds); };
    ClntExtendedData->afterPost = [this](kv::ClientDataSet& ds) { ClntExtendedDataAfterPost(ds); };
    ClntExtendedData->afterDelete = [this](kv::ClientDataSet& ds) { ClntExtendedDataAfterDelete(ds); };

    SClntInternalCiapi = remoteDataSet(this, connection, "SClntInternalCiapi", "SPrvdrInternalCiapi");
    SClntInternalCiapi->params().add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt);
    SClntInternalCiapi->params().add(QStringLiteral("P_COD_ENDP"), FieldType::Integer);
    addEndpointColumns(*SClntInternalCiapi);

    SClntInternalElements = remoteDataSet(this, connection, "SClntInternalElements", "SPrvdrGnDeapiElements");
    // Shares its provider with SClntGnDeapiElements but carries its own statement, which keeps
    // only the items of type 'E' in SEC_ITEM order. The two parameters added below carry the names
    // used in this text.
    SClntInternalElements->setSQL(
        {QStringLiteral("Select * from GN_DEAPI"), QStringLiteral(" where COD_EMPR = :P_COD_EMPR"),
         QStringLiteral("   and COD_ENDP = :P_COD_ENDP"), QStringLiteral("   and TYP_ITEM = 'E'"),
         QStringLiteral(" order by SEC_ITEM asc")});
    SClntInternalElements->params().add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt);
    SClntInternalElements->params().add(QStringLiteral("P_COD_ENDP"), FieldType::SmallInt);

    SClntGnInternalHeader = remoteDataSet(this, connection, "SClntGnInternalHeader", "SPrvdrGnDeapiHeader");
    SClntGnInternalHeader->params().add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt);
    SClntGnInternalHeader->params().add(QStringLiteral("P_COD_ENDP"), FieldType::SmallInt);

    // The data sources come last because each takes the pointer of a dataset created above.
    SDtsGnCiapi = dataSource(this, "SDtsGnCiapi", SClntGnCiapi);
    SDtsGnDtapi = dataSource(this, "SDtsGnDtapi", SClntGndtapi);
    SDtsGnDrapiHeader = dataSource(this, "SDtsGnDrapiHeader", SClntGnDrapiHeader);
    SDtsGnDrapiElements = dataSource(this, "SDtsGnDrapiElements", SClntGnDrapiElements);
    SDtsExtendedData = dataSource(this, "SDtsExtendedData", ClntExtendedData);
}

TDtmVelorim::~TDtmVelorim() {
    // Request rows still held back are stored before their datasets go.
    if (m_connection) {
        // An exception leaving a destructor ends the program, so whatever sendStaged raises stops
        // here and is not reported.
        try {
            m_connection->sendStaged();
        } catch (...) {
        }
    }
    // The handlers capture this; datasets are QObject children and go after this body.
    for (kv::ClientDataSet* ds : findChildren<kv::ClientDataSet*>(Qt::FindDirectChildrenOnly)) {
        // The module's own members are destroyed before ~QObject deletes the children, so a
        // handler fired during that deletion would use members that no longer exist. afterOpen can
        // stay, as its lambda holds only labels.
        ds->beforeScroll = nullptr;
        ds->afterScroll = nullptr;
        ds->beforeInsert = nullptr;
        ds->afterPost = nullptr;
        ds->afterDelete = nullptr;
        ds->onNewRecord = nullptr;
        ds->afterEdit = nullptr;
    }
}

// ---- audit and key columns

void TDtmVelorim::fillAudit(kv::ClientDataSet& ds, const QString& state) {
    ds.fieldByName(QStringLiteral("ACT_USUA"))->setAsString(FStCodUsua);
    // While an AuditClock is alive m_auditNow is valid, and every row stamped in that operation
    // gets the same time. Outside one, each call reads the clock.
    ds.fieldByName(QStringLiteral("ACT_HORA"))
        ->setAsDateTime(m_auditNow.isValid() ? m_auditNow : QDateTime::currentDateTime());
    ds.fieldByName(QStringLiteral("ACT_ESTA"))->setAsString(state);
}

int TDtmVelorim::currentEndpointCode() const {
    // With the catalogue closed or without rows there is no current endpoint, and 0 stands for
    // that.
    if (!SClntGnCiapi->active() || SClntGnCiapi->isEmpty()) return 0;
    // Asked for every request row: the field is looked up once per build of the fields.
    if (!m_codEndp || m_codEndpVersion != SClntGnCiapi->fieldsVersion()) {
        // The pointer is good only for the field build it came from, so it is looked up again when
        // the version moves on. What is kept is the field and not the code: the value is read from
        // the current row at each call.
        m_codEndp = SClntGnCiapi->fieldByName(QStringLiteral("COD_ENDP"));
        m_codEndpVersion = SClntGnCiapi->fieldsVersion();
    }
    return m_codEndp->asInteger();
}

const TDtmVelorim::KeyFields& TDtmVelorim::keyFields(kv::ClientDataSet& ds) {
    // Finds the entry of this dataset, or else a free one. The search does not stop at a free
    // entry, so the last free one wins: from an empty array the first dataset takes index 2, the
    // second 1 and the third 0. With no match and nothing free, index 0 is reused. Three datasets
    // come here, through their new-record handlers, so each keeps its own entry.
    KeyFields* slot = &m_keyFields[0];
    for (KeyFields& k : m_keyFields)
        if (k.dataSet == &ds) {
            slot = &k;
            break;
        } else if (!k.dataSet) {
            slot = &k;
        }
    // A newly taken entry and one from an older field build are both refilled whole, so the six
    // pointers of an entry always belong to the same build.
    if (slot->dataSet != &ds || slot->version != ds.fieldsVersion()) {
        const auto f = [&](const char* name) { return ds.fieldByName(QLatin1String(name)); };
        *slot = KeyFields{&ds,          ds.fieldsVersion(), f("ACT_USUA"), f("ACT_HORA"), f("ACT_ESTA"),
                          f("COD_EMPR"), f("COD_ENDP"),      f("IDE_TRAN")};
    }
    return *slot;
}

// Stamps a new request row with its audit and key columns, state "A". The company, the current
// catalogue row and FStIdeTran must be set before rows are added, because the row takes whatever
// they hold at that moment.
void TDtmVelorim::fillRequestKeys(kv::ClientDataSet& ds) {
    const KeyFields& k = keyFields(ds);
    k.actUsua->setAsString(FStCodUsua);
    k.actHora->setAsDateTime(m_auditNow.isValid() ? m_auditNow : QDateTime::currentDateTime());
    k.actEsta->setAsString(QStringLiteral("A"));
    k.codEmpr->setAsInteger(FSmCodEmpr);
    k.codEndp->setAsInteger(currentEndpointCode());
    k.ideTran->setAsString(FStIdeTran);
}

void TDtmVelorim::openEmpty(SClientDataSet* ds) {
    if (ds->active()) {
        ds->emptyDataSet();
        return;
    }
    ds->open();
}

void TDtmVelorim::SClntGndtapiNewRecord(kv::ClientDataSet& ds) {
    fillRequestKeys(ds);
}
void TDtmVelorim::SClntGnDrapiHeaderNewRecord(kv::ClientDataSet& ds) {
    fillRequestKeys(ds);
}
void TDtmVelorim::SClntGnDrapiElementsNewRecord(kv::ClientDataSet& ds) {
    fillRequestKeys(ds);
}
// An edit renews only the audit columns and turns the state to "M"; company, endpoint and
// transaction stay as the new-record handler wrote them.
void TDtmVelorim::SClntGnDrapiHeaderAfterEdit(kv::ClientDataSet& ds) {
    fillAudit(ds, QStringLiteral("M"));
}
void TDtmVelorim::SClntGnDrapiElementsAfterEdit(kv::ClientDataSet& ds) {
    fillAudit(ds, QStringLiteral("M"));
}

// ---- server helpers

std::unique_ptr<SClientDataSet> TDtmVelorim::temporalQuery(const QStringList& lines,
                                                           const kv::Params& params) {
    // Has no QObject owner, so the returned pointer alone owns it and it is freed if open raises.
    // Connection and provider are copied from SClntTemporal at this moment; a later setConnection
    // does not reach it.
    auto ds = std::make_unique<SClientDataSet>();
    ds->setRemoteServer(SClntTemporal->remoteServer());
    ds->setProviderName(SClntTemporal->providerName());
    QStringList padded;
    padded.reserve(lines.size());
    // leftJustified pads short lines with spaces and leaves longer ones whole: a line of 22
    // characters gets 38 spaces, one of 70 is unchanged.
    for (const QString& l : lines)
        padded.append(l.leftJustified(60));
    ds->setSQL(padded);
    for (const kv::Param& p : params.items())
        ds->params().add(p.name, p.type, p.value);
    ds->open();
    return ds;
}

int TDtmVelorim::EjecutarSQL(const QString& statement, const QVariantList& values, QString* error) {
    QVariantList input;
    input.reserve(values.size() + 1);
    input.append(statement);
    // Appending a list to a list adds its elements one by one, so a statement with two values
    // gives a flat list of three entries.
    input.append(values);
    // Three arguments: the input list, an empty list and a string. The third is read back after
    // the call as the message.
    QVariantList args{QVariant(input), QVariant(QVariantList()), QVariant(QString())};
    try {
        const QVariant answer = m_connection->call(QStringLiteral("EjecutarSQL"), args);
        // The message is copied on every answer, also on success, so callers judge by the returned
        // number. A non-zero answer is returned as it is and does not count as unsent.
        if (error) *error = args.value(2).toString();
        return answer.toInt();
    } catch (const kv::Error& e) {
        if (error) *error = e.message();
    } catch (const std::exception& e) {
        if (error) *error = QString::fromLocal8Bit(e.what());
    }
    // Reached only after a caught exception, so the counter grows for statements whose call failed
    // and not for those the server answered.
    ++m_unsentStatements;
    return -1;
}

// Joins the chain, outermost first, and ends with the endpoint that came up again: chain 3, 7 with
// 3 repeated ends in "3 -> 7 -> 3".
QString TDtmVelorim::circularReferenceText(const QList<int>& chain, int repeated) {
    QStringList codes;
    for (int c : chain)
        codes.append(QString::number(c));
    codes.append(QString::number(repeated));
    return QStringLiteral("Referencia circular entre endpoints: %1").arg(codes.join(QStringLiteral(" -> ")));
}
