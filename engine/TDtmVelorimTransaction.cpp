// The transaction log: opening a transaction, saving its request rows and array cells before the
// call, deleting a transaction that was left, and reusing the array rows of the last one.

#include "engine/TDtmVelorim.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "shell/SClientDataSet.h"
#include "shell/SDCOMConnection.h"

#include <QScopedValueRollback>
#include <vector>

QString TDtmVelorim::CreateGuidToFile() {
    return kv::newGuidText();
}

const kv::ClientDataSet& TDtmVelorim::arrayRows(const QByteArray& image) {
    for (const LoadedArray& a : std::as_const(m_loadedArrays))
        if (a.image == image) return *a.rows;
    auto rows = std::make_shared<kv::ClientDataSet>();
    rows->loadFromBytes(image);
    if (m_loadedArrays.size() >= 4) m_loadedArrays.removeFirst();
    m_loadedArrays.append({image, rows});
    return *rows;
}

void TDtmVelorim::stageApply(SClientDataSet& ds, bool autoApplied) {
    if (ds.applyPending()) m_connection->sendStaged(); // its earlier changes go first
    std::optional<kv::WriteStep> step = ds.beginApply(-1);
    if (!step) return;
    SClientDataSet* target = &ds;
    m_connection->stage(std::move(*step), [target, autoApplied](const kv::WriteStepResult& r) {
        try {
            if (!r.error.isEmpty()) {
                target->abandonApply();
                r.raise();
            }
            target->finishApply(r.apply);
        } catch (const kv::Error& e) {
            // As the dataset's own apply after a post reports it.
            throw RequestNotSaved(autoApplied ? target->objectName() + QStringLiteral(": ") + e.message() : e.message());
        }
    });
}

bool TDtmVelorim::AddRequestTransactioToDataBase() {
    m_connection->sendStaged(); // what the last transaction held back goes before the new one
    FComplex.clear();
    m_unobtained.clear();
    m_staleArrayKey.clear();
    FStIdeTran = CreateGuidToFile();
    FBoCommitTransaction = false;
    openEmpty(SClntGndtapi);
    SClntGndtapi->append(); // the new-record handler fills keys and audit columns
    if (!m_saveTransactionWithCall) {
        SClntGndtapi->post(); // applied at once
        return true;
    }
    const bool autoApply = SClntGndtapi->AutoApply();
    SClntGndtapi->setAutoApply(false);
    try {
        SClntGndtapi->post();
    } catch (...) {
        SClntGndtapi->setAutoApply(autoApply);
        throw;
    }
    SClntGndtapi->setAutoApply(autoApply);
    stageApply(*SClntGndtapi, autoApply);
    return true;
}

bool TDtmVelorim::AddExtendedDataToDataBase() {
    // An array row still being entered is part of the request: posted (or, untouched, dropped).
    if (ClntExtendedData->active()) ClntExtendedData->checkBrowseMode();
    keepArrayRows();
    if (SClntGnDrapiElements->active()) {
        const QScopedValueRollback<bool> mute(m_muteScroll, true); // quiet after-scroll while rows are filled
        AuditClock clock(m_auditNow);
        kv::ClientDataSet& req = *SClntGnDrapiElements;
        const kv::Bookmark current = req.isEmpty() ? 0 : req.bookmark();
        const QString typData =
            SClntGnDeapiElements->active() && !SClntGnDeapiElements->isEmpty()
                ? SClntGnDeapiElements->fieldByName(QStringLiteral("TYP_DATA"))->asString()
                : QString();
        kv::Field* secItemF = req.fieldByName(QStringLiteral("SEC_ITEM"));
        kv::Field* nmbItemF = req.fieldByName(QStringLiteral("NMB_ITEM"));
        kv::Field* typItemF = req.fieldByName(QStringLiteral("TYP_ITEM"));
        kv::Field* typDataF = req.fieldByName(QStringLiteral("TYP_DATA"));
        kv::Field* valItemF = req.fieldByName(QStringLiteral("VAL_ITEM"));
        kv::Field* secItctF = req.fieldByName(QStringLiteral("SEC_ITCT"));
        kv::Field* idxExtnF = req.fieldByName(QStringLiteral("IDX_EXTN"));
        const QString e = QStringLiteral("E");
        const kv::ControlsDisabled quiet(req); // one refresh of the controls after the cells
        // The first cell goes through append and post, so the new-record handler fills the keys
        // and audit columns; within one audit time they are the same for every cell, and the
        // other cells are copies of that row with their own item, name, value, array and row.
        int model = -1;
        const std::vector<kv::Field*> own{secItemF, nmbItemF, valItemF, secItctF, idxExtnF};
        for (const kv::ComplexList::Entry& entry : FComplex.entries()) {
            const kv::ClientDataSet& rows = arrayRows(entry.second);
            // The cells are read where the image put them, column by column of each row.
            std::vector<const kv::Field*> columns;
            for (int i = 0; i < rows.fieldCount(); ++i)
                if (rows.field(i)->isStored()) columns.push_back(rows.field(i));
            const int secItct = entry.first.toInt();
            const int cells = rows.recordCount() * int(columns.size());
            if (cells == 0) continue;
            int first = 0;
            if (model < 0) {
                req.append();
                secItemF->setAsInteger(req.recordCount() + 1);
                nmbItemF->setAsString(columns.front()->fieldName());
                typItemF->setAsString(e);
                typDataF->setAsString(typData);
                valItemF->setAsString(rows.storedValueAt(0, columns.front()).toString());
                secItctF->setAsInteger(secItct);
                idxExtnF->setAsInteger(1);
                req.post();
                model = req.recordCount() - 1;
                first = 1;
            }
            const int secItem = req.recordCount() + 1 - first;
            const int width = int(columns.size());
            std::vector<QVariant> names;
            for (const kv::Field* column : columns) names.emplace_back(column->fieldName());
            req.appendCopies(model, own, cells - first, [&](int k, QVariant* v) {
                const int cell = first + k;
                const int r = cell / width;
                const kv::Field* column = columns[size_t(cell % width)];
                v[0] = secItem + cell;
                v[1] = names[size_t(cell % width)];
                // As text, the way a value is set as a string (a text or a null goes as it is).
                QVariant value = rows.storedValueAt(r, column);
                v[2] = value.typeId() == QMetaType::QString || !value.isValid() ? std::move(value)
                                                                                : QVariant(value.toString());
                v[3] = secItct;
                v[4] = r + 1;
            });
        }
        if (current && req.bookmarkValid(current)) req.gotoBookmark(current);
    }
    // Saved regardless of how the apply goes: conflicts are the reconcile handler's (without a
    // dialog to ask, it raises once the rows are sent, and the write that sent them raises
    // RequestNotSaved; the call they were held for is not sent).
    FBoCommitTransaction = true;
    // Held back to travel with the call's start record (in this order).
    if (SClntGnDrapiHeader->active()) stageApply(*SClntGnDrapiHeader, false);
    if (SClntGnDrapiElements->active()) stageApply(*SClntGnDrapiElements, false);
    return true;
}

bool TDtmVelorim::DropTransactioToDataBase() {
    // Rows held back are stored first, so the deletes below find them; the transaction goes
    // whatever their apply answered.
    try {
        m_connection->sendStaged();
    } catch (const std::exception&) {
    }
    const QVariantList keys{int(FSmCodEmpr), FStIdeTran};
    if (EjecutarSQL(
            QStringLiteral("Delete from GN_DRAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN "),
            keys) == 0)
        EjecutarSQL(
            QStringLiteral("Delete from GN_DTAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN "),
            keys);
    for (SClientDataSet* ds : {SClntGnDrapiHeader, SClntGnDrapiElements}) {
        if (!ds->active()) continue;
        ds->cancelUpdates();
        ds->close();
    }
    if (SClntGndtapi->active()) SClntGndtapi->close();
    return true;
}

bool TDtmVelorim::SetInfoValuesTransaction() {
    SClntTemporal->close();
    SClntTemporal->clearSQL();
    // The cells of this array element from the endpoint's most recent earlier transaction that
    // holds any: a JSON-mode send keeps its transaction without cells, and must not hide the
    // rows of the one before. Ordered so the cells of one row arrive together, rows in order.
    const QStringList lines{QStringLiteral("Select * from GN_DRAPI"),
                            QStringLiteral("  where COD_EMPR = :P_COD_EMPR and SEC_ITCT = :P_SEC_ITCT"),
                            QStringLiteral("    and IDE_TRAN = (Select t.IDE_TRAN from GN_DTAPI t"),
                            QStringLiteral("where t.COD_EMPR = :P_COD_EMPR and t.COD_ENDP = :P_COD_ENDP"),
                            QStringLiteral("and t.IDE_TRAN <> :P_IDE_TRAN"),
                            QStringLiteral("and exists (Select 1 from GN_DRAPI c where c.COD_EMPR = t.COD_EMPR"),
                            QStringLiteral("and c.IDE_TRAN = t.IDE_TRAN and c.SEC_ITCT = :P_SEC_ITCT)"),
                            QStringLiteral("order by t.ACT_HORA desc, t.IDE_TRAN desc limit 1)"),
                            QStringLiteral(" order by IDX_EXTN, SEC_ITEM")};
    for (const QString& l : lines)
        SClntTemporal->addSQL(l.leftJustified(60));
    SClntTemporal->params().clear();
    SClntTemporal->params().add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt,
                                SClntGnCiapi->fieldByName(QStringLiteral("COD_EMPR"))->asInteger());
    SClntTemporal->params().add(QStringLiteral("P_COD_ENDP"), kv::FieldType::SmallInt, currentEndpointCode());
    SClntTemporal->params().add(QStringLiteral("P_IDE_TRAN"), kv::FieldType::String,
                                SClntGndtapi->fieldByName(QStringLiteral("IDE_TRAN"))->asString());
    SClntTemporal->params().add(QStringLiteral("P_SEC_ITCT"), kv::FieldType::SmallInt,
                                SClntGnDrapiElements->fieldByName(QStringLiteral("SEC_ITEM"))->asInteger());
    SClntTemporal->open();

    int lastRow = 0;
    bool inserting = false;
    for (SClntTemporal->first(); !SClntTemporal->eof(); SClntTemporal->next()) {
        const int idx = SClntTemporal->fieldByName(QStringLiteral("IDX_EXTN"))->asInteger();
        if (idx != lastRow) {
            if (inserting) ClntExtendedData->post();
            lastRow = idx;
            // Appended, so the reused rows keep their order after the rows already entered.
            ClntExtendedData->append();
            inserting = true;
        }
        ClntExtendedData->fieldByName(SClntTemporal->fieldByName(QStringLiteral("NMB_ITEM"))->asString())
            ->setAsString(SClntTemporal->fieldByName(QStringLiteral("VAL_ITEM"))->asString());
    }
    if (inserting) ClntExtendedData->post();
    return true;
}
