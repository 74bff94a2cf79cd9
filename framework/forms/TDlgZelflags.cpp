/*
 * Lists the flag variables named by the caller, with the values that apply to one company and its
 * country. Showing the dialog runs Abrir, which first reads the company's country through
 * QryTemporal and then opens QryGnZelf with a statement whose parameters depend on that country
 * and on the number of codes. Both queries go through the caller's connection, which is held by a
 * guarded pointer and not owned.
 */
#include "framework/forms/TDlgZelflags.h"

#include "platform/data/DataSource.h"
#include "platform/ui/DBGrid.h"
#include "shell/SClientDataSet.h"
#include "shell/SDCOMConnection.h"
#include "shell/SessionValues.h"

#include <QVBoxLayout>

TDlgZelflags::TDlgZelflags(QWidget* AOwner, SDCOMConnection* pConexionDcom, const QStringList& pSlCodZel)
    : QDialog(AOwner), fArCodVari(pSlCodZel), fDcomConnection(pConexionDcom) {
    setObjectName(QStringLiteral("DlgZelflags"));
    setWindowTitle(QStringLiteral("Zelflags asociados al proceso"));
    setWindowFlag(Qt::Tool);
    resize(632, 192);
    QryTemporal = new SClientDataSet(this);
    QryTemporal->setObjectName(QStringLiteral("QryTemporal"));
    QryGnZelf = new SClientDataSet(this);
    QryGnZelf->setObjectName(QStringLiteral("QryGnZelf"));
    // Copies the description into the calculated field that the grid shows in its place. Abrir
    // declares that field before it opens the query.
    QryGnZelf->onCalcFields = [](kv::ClientDataSet& ds) {
        ds.fieldByName(QStringLiteral("DtfDesVari"))->setAsString(ds.fieldByName(QStringLiteral("DES_VARI"))->asString());
    };
    DtsGnZelf = new kv::DataSource(this);
    DtsGnZelf->setObjectName(QStringLiteral("DtsGnZelf"));
    DtsGnZelf->setDataSet(QryGnZelf);
    DbgGnZelf = new kv::DBGrid(this);
    DbgGnZelf->setObjectName(QStringLiteral("DbgGnZelf"));
    DbgGnZelf->setDataSource(DtsGnZelf);
    DbgGnZelf->setReadOnly(true);
    DbgGnZelf->setColumns({{QStringLiteral("COD_VARI"), QStringLiteral("Código"), 76},
                           {QStringLiteral("DtfDesVari"), QStringLiteral("Descripción"), 412},
                           {QStringLiteral("VAL_VARI"), QStringLiteral("Valor"), 96}});
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(DbgGnZelf);
}

// For two codes the tail is " AND (COD_VARI = :P_COD_VARI0  OR COD_VARI = :P_COD_VARI1 )". The
// bracket opened by the first code keeps the ORs inside the company and country conditions. With
// zero codes there is no tail, and the statement covers all the flags of the company and country.
QString TDlgZelflags::flagsStatement(int codes) {
    QString sql = QStringLiteral(" SELECT COD_VARI, DES_VARI, VAL_VARI  FROM GN_ZELF  WHERE ((EMP_VARI = :EMPVARI) OR "
                                 "(EMP_VARI = 0)) AND        ((PAI_VARI = :PAIVARI) OR (PAI_VARI = 0))");
    for (int i = 0; i < codes; ++i)
        sql += (i == 0 ? QStringLiteral(" AND (COD_VARI = :P_COD_VARI%1 ") : QStringLiteral(" OR COD_VARI = :P_COD_VARI%1 "))
                   .arg(i);
    if (codes > 0) sql += QLatin1Char(')');
    return sql;
}

void TDlgZelflags::Abrir() {
    // Closes the query and empties its parameters before they are added again, so that a second
    // showing does not pile them up.
    auto bind = [this](SClientDataSet* ds) {
        ds->close();
        ds->setRemoteServer(fDcomConnection);
        ds->setProviderName(QStringLiteral("DtsPTemporal"));
        ds->params().clear();
    };
    const int company = kv::currentCompany();
    bind(QryTemporal);
    QryTemporal->setCommandText(QStringLiteral("SELECT * FROM GN_EMPRE WHERE COD_EMPR = :CODEMPR"));
    QryTemporal->params().add(QStringLiteral("CODEMPR"), kv::FieldType::SmallInt, company);
    QryTemporal->open();
    // A company without a row in GN_EMPRE is taken as country 1. This must be known before the
    // flags query binds PAIVARI.
    fSmPaiEmpr = QryTemporal->eof() ? 1 : qint16(QryTemporal->fieldByName(QStringLiteral("PAI_EMPR"))->asInteger());
    QryTemporal->close();

    bind(QryGnZelf);
    QryGnZelf->setCommandText(flagsStatement(int(fArCodVari.size())));
    QryGnZelf->params().add(QStringLiteral("EMPVARI"), kv::FieldType::SmallInt, company);
    QryGnZelf->params().add(QStringLiteral("PAIVARI"), kv::FieldType::SmallInt, fSmPaiEmpr);
    // The names must match those that flagsStatement numbers from 0. The codes travel as bound
    // values and never become part of the SQL text.
    for (int i = 0; i < fArCodVari.size(); ++i)
        QryGnZelf->params().add(QStringLiteral("P_COD_VARI%1").arg(i), kv::FieldType::String, fArCodVari.at(i));
    // Cleared first, since each showing adds the calculated field again; it has to be defined
    // before the query opens.
    QryGnZelf->fieldDefs().clear();
    kv::FieldDef calc{QStringLiteral("DtfDesVari"), kv::FieldType::String, 4000};
    calc.kind = kv::FieldKind::Calculated;
    QryGnZelf->addFieldDef(calc);
    QryGnZelf->open();
    QryGnZelf->fieldByName(QStringLiteral("COD_VARI"))->setDisplayLabel(QStringLiteral("Código"));
    QryGnZelf->fieldByName(QStringLiteral("VAL_VARI"))->setDisplayLabel(QStringLiteral("Valor"));
}

void TDlgZelflags::showEvent(QShowEvent* e) {
    Abrir();
    QDialog::showEvent(e);
}
