#pragma once
// The record capture dialog: the rows of a query in a grid with field choice, incremental
// search and search by value; accepting a row collects the values of the chosen query
// columns (the variables) and, with a target dataset, writes them into the chosen target
// fields (the destinations), putting the target into insert or edit state as allowed.

#include "framework/controls/TKNavegador.h"
#include "framework/controls/TKsCmbCodigo.h"
#include "framework/controls/TMorvexDBgrid.h"
#include "framework/qbe/TKSDBQbe.h"
#include "platform/data/DataSource.h"
#include "shell/SClientDataSet.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

// The lookup component of the windows that use the dialog: it names a field of the query
// and receives the value found there.
class TCapturaLookUp {
public:
    virtual ~TCapturaLookUp() = default;
    virtual QString name() const = 0;
    virtual QString LookUpField() const = 0;
    virtual void setValor(const QString& valor) = 0;
};

// What the dialog's user sets before showing it, and the flag it leaves.
struct TCapturaAjustes {
    QString permisoInsertar; // "S" allows
    QString permisoEditar;   // "S" allows
    QStringList titulos;     // column titles, one per query field (or none)
    TCapturaLookUp* lookUp = nullptr;
    QString ultimaBusqueda;
    int seleccionDobleClic = 0; // 1 after a selection by double click
};
TCapturaAjustes& gCaptura();

class TCaptura : public QDialog {
    Q_OBJECT
public:
    explicit TCaptura(QWidget* owner = nullptr);
    ~TCaptura() override;

    bool FBoAbrir = false;
    QStringList FValores;
    QStringList FVariables;
    QStringList FDestino;
    QPointer<kv::ClientDataSet> FDataSet;

    SClientDataSet* CdsTmp = nullptr;
    kv::DataSource* Datos1 = nullptr;
    TMorvexDBgrid* DBGrid1 = nullptr;
    TKsCmbCodigo* CmbCampos = nullptr;
    QLineEdit* edtBusqueda = nullptr;
    QLineEdit* edtValor = nullptr;
    TKSDBQbe* KSDBQbe1 = nullptr;
    QPushButton* BitBtnAceptar = nullptr;
    QLabel* LblVersion = nullptr;
    TKNavegador* KNavegador1 = nullptr;

    // Shows the dialog; true when a row was accepted.
    bool Ejecutar();

    // ---- handlers
    void FormShow();
    void CdsTmpAfterOpen();
    void Datos1DataChange();
    void CmbCamposClick();
    void edtBusquedaChange(const QString& text);
    void SpeedButton1Click();
    void DBGrid1DblClick();
    // Collects the variables and writes the destinations; false (with its message shown)
    // when the setup does not fit the query or the target.
    bool BitBtnAceptarClick();

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void indexar(); // the case-folded texts of the chosen field
    QString campoElegido() const;
    std::vector<QString> m_textos;
    QString m_campoIndexado;
    bool m_restaurando = false;
};
