#pragma once
// The query-by-example dialog: one row per offered field with its criterion, help for
// operators and dates, the sort list, the personnel filters and the saved queries. On
// accept it translates the grid into a criteria text with bound values (QbeSql.h).

#include "framework/qbe/ConsultasGuardadas.h"
#include "framework/qbe/QbeSql.h"
#include "framework/qbe/TArCampos.h"

#include <QDate>
#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QWidget;
class TKsCmbCodigo;

// The personnel filters a run shows and returns: the indicator letters (A, I, P, J, B), the
// two "Realizar Filtros" flags and the values of the contract rows (20, from "Cargo" to
// "Fecha de Contrato") and of the biodata rows (8, from "Nombres" to "Estado Civil").
struct TFiltrosQBE {
    QString indicador;
    bool contratos = false;
    bool biodata = false;
    QStringList contr = QStringList(20, QString());
    QStringList emple = QStringList(8, QString());
};

class TKQBE : public QDialog {
    Q_OBJECT
public:
    explicit TKQBE(QWidget* owner);
    ~TKQBE() override;

    // One run. `criterio` receives the criteria text and its values; `campos` the criteria
    // typed. True when the user accepted. The process's short date format is this run's
    // format while the dialog is open, and is restored when it closes.
    bool FboGn_LlamarQBE(bool biEmple, bool nmContr, const QString& formatoFecha, bool preguntarTodo, bool restringir,
                         kv::qbe::Criteria& criterio, bool clausWhere, int cantCampos, QList<TArCampos>& campos,
                         TFiltrosQBE& filtros, const QString& tabla, bool permiteFiltro);

    // The translation of the grid as it stands (also stores each criterion in its record).
    kv::qbe::Criteria AsignarSQL(QList<TArCampos>& nombres1, bool clauswhere, int CantCampos);
    const QString& FormatoFechaQBE() const { return FStFormatoFecha; }

    // ---- what the buttons and menus do (public for the hosts' tests and the saved queries)
    QTableWidget* grid() const { return StringGrid1; }
    QListWidget* sortList() const { return ListBoxO; }
    int filas() const; // criteria rows
    QString criterio(int fila) const;
    void setCriterio(int fila, const QString& texto);
    QString nombreSql(int fila) const;
    QString tipo(int fila) const;
    void elegirOperador(int indice);               // the operator box
    void agregarOperador(const QString& codigo);   // the popup menu: appended to the focused grid's cell
    void elegirFormatoFecha(const QString& caption); // "Formato Fecha" items
    void dobleClic(int fila, int columna);
    void insertarFecha(int fila, const QDate& fecha); // a date picked for a date row
    void buscar(const QString& texto);             // the search box
    void ordenar();                                // "Ordenar"
    void cambiarSentido(bool desc);                // the radio group
    void moverOrden(int paso);                     // -1 "Aumentar Prioridad", +1 "Disminuir Prioridad"
    void eliminarOrden();                          // "Eliminar Elemento"
    void limpiar();                                // "Limpiar"
    void aceptar(bool desdeBoton);                 // "Aceptar" (true) or Enter (false)

    // Picks a date for a date row (the calendar); tests replace it.
    std::function<std::optional<QDate>(const QDate& inicial)> elegirFecha;

    const QString& FNameOwner() const { return m_nameOwner; }
    QString FStFormatoSesion;

    // ---- saved queries ("Historial Consultas")
    void SetupConsultas();
    // Writes the criteria and the sort list of the dialog as the named query (whole).
    void GuardarExpresion(const QString& pStFileName);
    void VisualizaConsulta(const QString& pStFileName);
    bool BorraConsulta(const QString& pStFileName);
    void nuevaConsulta();                 // "Nueva Consulta"
    void recordar(QListWidgetItem* item); // a click on a list item
    void pasoConsulta(bool siguiente);    // "Anterior Consulta" / "Siguiente Consulta"
    void borrarConsulta();                // "Borrar Consulta", popup "Borrar"
    void renombrarConsulta(QListWidgetItem* item, const QString& nuevo); // the end of "Renombrar"
    int FConsultas = 0;
    static constexpr int kImagen = Qt::UserRole + 1; // 0 ordinary, 1 just recalled
    kv::qbe::ConsultasGuardadas* consultas() const { return m_consultas.get(); }

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void construir();
    void llenarGrid();
    void cargarFiltros(const TFiltrosQBE& f);
    void leerFiltros(TFiltrosQBE& f) const;
    bool todoVacio(bool contarMascara) const;
    QTableWidget* gridConFoco() const;

    QString FStFormatoFecha;
    QString m_nameOwner;
    QString m_formatoProceso; // the process's short date format before the run
    bool m_restaurar = false;
    bool m_restringir = false;
    bool m_preguntarTodo = true;
    bool m_clausWhere = true;
    bool m_aceptado = false;
    QString gStTabla;
    QList<TArCampos>* m_campos = nullptr;
    kv::qbe::Criteria m_resultado;
    std::unique_ptr<kv::qbe::ConsultasGuardadas> m_consultas;
    QString m_renombrando; // caption of the item being renamed
    TFiltrosQBE m_filtros;

    QTabWidget* PgCtrlQBE = nullptr;
    QWidget* TbShtGeneral = nullptr;
    QWidget* TbShtConsultas = nullptr;
    QTableWidget* StringGrid1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    TKsCmbCodigo* KsCmbCodigo1 = nullptr;
    QListWidget* ListBoxO = nullptr;
    QRadioButton* RbAsc = nullptr;
    QRadioButton* RbDesc = nullptr;
    QMenu* m_popup = nullptr;
    QCheckBox* m_indicador[5] = {};
    QCheckBox* ChkContratos = nullptr;
    QCheckBox* ChkBiodata = nullptr;
    QTableWidget* GrdContratos = nullptr;
    QTableWidget* GrdBiodata = nullptr;
    QTabWidget* PgCtrlFiltros = nullptr;
    QWidget* m_grupoIndicador = nullptr;

public:
    QListWidget* LstConsultas = nullptr; // "Historial Consultas"
};
