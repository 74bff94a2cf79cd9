#include "framework/qbe/TKSDBQbe.h"

#include "platform/data/ClientDataSet.h"
#include "platform/text/Text.h"
#include "platform/ui/Components.h"

TKSDBQbe::TKSDBQbe(QWidget* parent) : QPushButton(parent) {}

void TKSDBQbe::Inicializar(bool Auditor) {
    FAuditor = Auditor;
    FSQLOrig = FDataSet ? kv::trimmed(FDataSet->commandText()) : QString();
}

void TKSDBQbe::Kquery(const QString& pStConsulta) {
    if (!FDataSet) return;
    QString sql = FSQLOrig;
    if (!kv::trimmed(FCodigoEmpresa).isEmpty())
        sql += (kv::tag(this) != 0 ? QStringLiteral(" AND COD_EMPR = ") : QStringLiteral(" WHERE COD_EMPR = ")) +
               kv::trimmed(FCodigoEmpresa);
    sql += pStConsulta;
    FDataSet->close();
    FDataSet->setCommandText(sql);
    FDataSet->open();
}
