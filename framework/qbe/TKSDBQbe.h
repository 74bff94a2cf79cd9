#pragma once
// The query-by-example button of a process window: it rebuilds its dataset's command text
// from the text captured by Inicializar, the company restriction and a condition, and opens
// the dataset. The Tag decides how the company restriction joins the base text: 0 " WHERE ",
// otherwise " AND ".

#include <QPointer>
#include <QPushButton>
#include <QString>

#include "platform/data/ClientDataSet.h"

class TKSDBQbe : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(bool Flat READ isFlat WRITE setFlat)
    Q_PROPERTY(QString FormatoFecha READ FormatoFecha WRITE setFormatoFecha)
    Q_PROPERTY(QString CodigoEmpresa READ CodigoEmpresa WRITE setCodigoEmpresa)
    Q_PROPERTY(bool PermiteFiltro READ PermiteFiltro WRITE setPermiteFiltro)
public:
    explicit TKSDBQbe(QWidget* parent = nullptr);

    kv::ClientDataSet* DataSet() const { return FDataSet; }
    void setDataSet(kv::ClientDataSet* ds) { FDataSet = ds; }
    const QString& FormatoFecha() const { return FFormatoFecha; }
    void setFormatoFecha(const QString& v) { FFormatoFecha = v; }
    const QString& CodigoEmpresa() const { return FCodigoEmpresa; }
    void setCodigoEmpresa(const QString& v) { FCodigoEmpresa = v; }
    bool PermiteFiltro() const { return FPermiteFiltro; }
    void setPermiteFiltro(bool v) { FPermiteFiltro = v; }

    // Captures the dataset's command text as the base of every later query.
    void Inicializar(bool Auditor);
    // Base text + company restriction + pStConsulta; opens the dataset.
    void Kquery(const QString& pStConsulta);
    const QString& SQLOrig() const { return FSQLOrig; }

private:
    QPointer<kv::ClientDataSet> FDataSet;
    QString FFormatoFecha;
    QString FCodigoEmpresa;
    QString FSQLOrig;
    bool FPermiteFiltro = false;
    bool FAuditor = false;
};
