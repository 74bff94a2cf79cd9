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
    QString sql = kv::trimmed(FSQLOrig);
    const QString code = kv::trimmed(FCodigoEmpresa);
    if (!code.isEmpty() && code != QLatin1String("0"))
        sql += (kv::tag(this) != 0 ? QStringLiteral(" AND COD_EMPR = ") : QStringLiteral(" WHERE COD_EMPR = ")) +
               code;
    sql += pStConsulta;
    FDataSet->close();
    FDataSet->setCommandText(sql);
    FDataSet->open();
}
