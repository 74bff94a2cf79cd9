// Services of the process form for derived processes: consecutive numbers and the export of
// the main dataset.
#include "framework/forms/TFrmFormaProcesos.h"

#include "platform/data/DataExport.h"
#include "platform/text/Error.h"
#include "platform/ui/Application.h"
#include "shell/SClientDataSet.h"
#include "shell/SDataSource.h"
#include "shell/SessionValues.h"

#include <QDateTime>

namespace {

// The union of the three counter kinds for a numbered document: NUM_CONS and MAX_CONS.
const QString kContador = QStringLiteral(
    "SELECT c.NUM_CONS AS NUM_CONS, 0 AS MAX_CONS FROM gn_docum d, gn_conse c WHERE d.COD_EMPR = :COD_EMPR AND "
    "d.COD_DOCU = :COD_DOCU AND d.CON_LINE = 'S' AND c.COD_EMPR = d.COD_EMPR AND c.COD_CONS = d.COD_CONS AND "
    "SUBSTR(c.PER_CONS, 1, 1) = 'P' "
    "UNION ALL "
    "SELECT p.NUM_CONS AS NUM_CONS, p.MAX_CONS AS MAX_CONS FROM gn_docum d, gn_conse c, gn_perco p WHERE "
    "d.COD_EMPR = :COD_EMPR AND d.COD_DOCU = :COD_DOCU AND d.CON_LINE = 'S' AND c.COD_EMPR = d.COD_EMPR AND "
    "c.COD_CONS = d.COD_CONS AND SUBSTR(c.PER_CONS, 1, 1) = 'A' AND p.COD_EMPR = d.COD_EMPR AND "
    "p.COD_CONS = d.COD_CONS AND p.ANO_PERI = :ANO_PERI AND p.MES_PERI = 0 "
    "UNION ALL "
    "SELECT p.NUM_CONS AS NUM_CONS, p.MAX_CONS AS MAX_CONS FROM gn_docum d, gn_conse c, gn_perco p WHERE "
    "d.COD_EMPR = :COD_EMPR AND d.COD_DOCU = :COD_DOCU AND d.CON_LINE = 'S' AND c.COD_EMPR = d.COD_EMPR AND "
    "c.COD_CONS = d.COD_CONS AND SUBSTR(c.PER_CONS, 1, 1) = 'M' AND p.COD_EMPR = d.COD_EMPR AND "
    "p.COD_CONS = d.COD_CONS AND p.ANO_PERI = :ANO_PERI AND p.MES_PERI = :MES_PERI");

} // namespace

// Two queries run in turn on the shared CdsTemporal: the first tells whether the document exists
// and is numbered, the second reads its counter through kContador. Nothing is advanced here, so
// two calls in a row can give the same number.
qint32 TFrmFormaProcesos::Leer_Consecutivo(quint16 Empresa, quint16 Documento, const QDateTime& Fecha) {
    try {
        // Rows that a derived process still holds in CdsTemporal are lost from here on.
        CdsTemporal->close();
        CdsTemporal->clearSQL();
        CdsTemporal->addSQL(QStringLiteral("SELECT CON_LINE FROM gn_docum WHERE COD_EMPR = :COD_EMPR AND COD_DOCU = :COD_DOCU"));
        CdsTemporal->params().clear();
        CdsTemporal->params().setValue(QStringLiteral("COD_EMPR"), int(Empresa));
        CdsTemporal->params().setValue(QStringLiteral("COD_DOCU"), int(Documento));
        CdsTemporal->open();
        if (CdsTemporal->isEmpty()) return -1;
        // Only "N" ends here. A value other than "N" or "S" goes on to kContador, which demands
        // 'S', finds no row and so gives -3.
        if (CdsTemporal->fieldByName(QStringLiteral("CON_LINE"))->asString() == QLatin1String("N")) return 0;
        CdsTemporal->close();
        CdsTemporal->clearSQL();
        CdsTemporal->addSQL(kContador);
        CdsTemporal->params().clear();
        CdsTemporal->params().setValue(QStringLiteral("COD_EMPR"), int(Empresa));
        CdsTemporal->params().setValue(QStringLiteral("COD_DOCU"), int(Documento));
        // The date matters only to the yearly and monthly branches. For 15 March 2024 an 'A'
        // counter is looked up under 2024 and month 0, an 'M' counter under 2024 and month 3; a
        // 'P' counter ignores both values.
        CdsTemporal->params().setValue(QStringLiteral("ANO_PERI"), Fecha.date().year());
        CdsTemporal->params().setValue(QStringLiteral("MES_PERI"), Fecha.date().month());
        CdsTemporal->open();
        if (CdsTemporal->isEmpty()) return -3;
        CdsTemporal->first();
        const int num = CdsTemporal->fieldByName(QStringLiteral("NUM_CONS"))->asInteger();
        const int max = CdsTemporal->fieldByName(QStringLiteral("MAX_CONS"))->asInteger();
        // The 'P' branch selects a literal 0 as MAX_CONS, so zero means there is no limit to
        // compare with.
        if (max == 0) return num;
        // The limit itself is still a usable number: with a maximum of 500, 500 is returned and
        // 501 gives -2.
        return num <= max ? num : -2;
    } catch (...) {
        return -1;
    }
}

bool TFrmFormaProcesos::Actualizar_Consecutivo(quint16 Empresa, quint16 Documento, const QDateTime& Fecha) {
    try {
        CdsTemporal->close();
        CdsTemporal->clearSQL();
        // The outer join keeps the document's row even without a counter, so a document that is
        // not numbered is still found and counts as success below.
        CdsTemporal->addSQL(QStringLiteral("SELECT d.CON_LINE, d.COD_CONS, c.PER_CONS FROM gn_docum d LEFT OUTER JOIN gn_conse c "
                                           "ON c.COD_EMPR = d.COD_EMPR AND c.COD_CONS = d.COD_CONS WHERE d.COD_EMPR = %1 AND "
                                           "d.COD_DOCU = %2")
                                .arg(int(Empresa))
                                .arg(int(Documento)));
        CdsTemporal->params().clear();
        CdsTemporal->open();
        if (CdsTemporal->isEmpty()) return false;
        if (CdsTemporal->fieldByName(QStringLiteral("CON_LINE"))->asString() != QLatin1String("S")) return true;
        // Both values are copied out before the close, because the same dataset then runs the
        // update.
        const int cons = CdsTemporal->fieldByName(QStringLiteral("COD_CONS"))->asInteger();
        const QString kind = CdsTemporal->fieldByName(QStringLiteral("PER_CONS"))->asString().left(1).toUpper();
        QString update;
        // The limit test lets the counter go one past the maximum: with MAX_CONS 500, an update at
        // 500 leaves 501, which Leer_Consecutivo reports as -2, and further updates no longer
        // match the row.
        if (kind == QLatin1String("A") || kind == QLatin1String("M"))
            update = QStringLiteral("UPDATE gn_perco SET NUM_CONS = NUM_CONS + 1 WHERE COD_EMPR = %1 AND COD_CONS = %2 AND "
                                    "ANO_PERI = %3 AND MES_PERI = %4 AND NUM_CONS <= MAX_CONS")
                         .arg(int(Empresa))
                         .arg(cons)
                         .arg(Fecha.date().year())
                         .arg(kind == QLatin1String("A") ? 0 : Fecha.date().month());
        else if (kind == QLatin1String("P"))
            update = QStringLiteral("UPDATE gn_conse SET NUM_CONS = NUM_CONS + 1 WHERE COD_EMPR = %1 AND COD_CONS = %2")
                         .arg(int(Empresa))
                         .arg(cons);
        else
            return false;
        CdsTemporal->close();
        CdsTemporal->clearSQL();
        CdsTemporal->addSQL(update);
        CdsTemporal->params().clear();
        CdsTemporal->execute();
        return true;
    } catch (...) {
        // Failures of the query or the update end here as false; no exception reaches the caller.
        return false;
    }
}

// The work is done by the remote function, so CdsTemporal and its rows stay untouched. Only the
// date part of Fecha is sent.
qint32 TFrmFormaProcesos::Tomar_Consecutivo(quint16 Empresa, quint16 Documento, const QDateTime& Fecha) {
    QVariant out;
    QString error;
    if (ExecRemoteFunction(QStringLiteral("TomarConsecutivo"), QVariantList{int(Empresa), int(Documento), Fecha.date()}, out,
                           error) != 0)
        return -1;
    // The number is the first item of the reply. An empty or unreadable reply leaves ok false and
    // gives -1; without that check it would become 0, which means not numbered.
    bool ok = false;
    const int n = out.toList().value(0).toInt(&ok);
    return ok ? n : -1;
}

void TFrmFormaProcesos::Exportar(int kind, const QString& fileName) {
    // This comes before the dataset check, so an unknown kind returns quietly even when the window
    // has no data.
    if (kind != 1 && kind != 2) return;
    kv::ClientDataSet* ds = DtsFrm ? DtsFrm->dataSet() : nullptr;
    if (!ds) throw kv::Error(QStringLiteral("La ventana no tiene datos que exportar"));
    // The destructor puts the default cursor back even when an export throws. It is created after
    // the checks, so a refused export never shows the hourglass.
    struct Cursor {
        Cursor() { kv::application().setScreenCursor(kv::crHourGlass); }
        ~Cursor() { kv::application().setScreenCursor(kv::crDefault); }
    } cursor;
    if (kind == 1) kv::exportDataSetText(*ds, fileName, gBoVerAuditoria);
    else kv::exportDataSetXml(*ds, fileName);
}
