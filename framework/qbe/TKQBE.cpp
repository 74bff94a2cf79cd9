/*
 * Runs the query-by-example dialog: a grid with one row per offered field, a sort list, saved
 * queries and personnel filters, turned into a criteria text with bound values. FboGn_LlamarQBE is
 * the way in: it sets the date formats, table prefix and rows, shows the dialog modally and copies
 * results out only after acceptance. Accepting goes through aceptar, which closes open editors,
 * checks for an empty query and calls AsignarSQL; a refused cell keeps the dialog open. The
 * caller's field list is held by pointer in m_campos, so it must live until the run returns.
 */
#include "framework/qbe/TKQBE.h"

#include "framework/controls/TKsCmbCodigo.h"
#include "framework/controls/TKsFecha.h"
#include "framework/controls/TMorvexDate.h"
#include "framework/qbe/QbeFecha.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace kv;

namespace {

// One operator offered to the user: item is the text shown in the combo and the popup menu, codigo
// is what goes into the cell.
struct Operador {
    const char* item;
    const char* codigo;
};
// Codes are pasted as they stand, so their blanks matter: " or " added to "= 5" gives "= 5 or ",
// ready for the next operand, and the gap inside "between    and" is where the first bound is
// typed.
const Operador kOperadores[] = {
    {"x=y Igual", "="},
    {"x<>y No Igual", "<>"},
    {"x >y Mayor que", ">"},
    {"x>= y Mayor o Igual que", ">= "},
    {"x< y Menor que", "< "},
    {"x<= y Menor o Igual que", "<= "},
    {"IS NULL Nulo", "IS NULL"},
    {"IS NOT NULL No Nulo", "IS NOT NULL"},
    {"x IN (a,b,c ... ) Incluido en", "IN ( ) "},
    {"x between a and b Entre", "between    and"},
    {"x not between a and b No este entre", "not between   and"},
    {"x=y or x=z o", " or "},
    {"expr() Expresion", "EXPR( )"},
    {"x=y AND x=z y", " and "},
};
// Each caption is also the format itself: elegirFormatoFecha stores it in FStFormatoFecha, which
// then reads and writes dates. A caption must therefore be a format the date functions accept.
const char* const kFormatos[] = {"mm/dd/yyyy",  "dd/mm/yyyy",  "yyyy/mm/dd", "yyyy-mm-dd",
                                 "yyyy/mmm/dd", "yyyy-mmm-dd", "yyyymmdd",   "yyyyddmm"};
// Row order is part of the data contract: row i is exchanged with f.contr[i] in cargarFiltros and
// leerFiltros. Inserting or moving a label shifts the meaning of every later entry, and the count
// 20 is repeated in those methods and in construir.
const char* const kFilasContratos[20] = {
    "Cargo",          "Centro de Costo", "Centro de Trabajo", "Area de Riesgo", "Grupo de Prototipos",
    "Clase de Nómina", "Tipo de Contrato", "Tipo de Salario",  "Forma de Pago",  "Arbol",
    "Identificador de Arbol", "Código Nivel 1", "Código Nivel 2", "Código Nivel 3", "Código Nivel 4",
    "Código Nivel 5", "Código Nivel 6", "Código Nivel 7", "Dependencia", "Fecha de Contrato"};
const char* const kFilasBiodata[8] = {"Nombres", "Apellidos",    "Tipo de Documento",   "Código Interno",
                                      "Sexo",    "Nacionalidad", "Fecha de Nacimiento", "Estado Civil"};
// Runs parallel to kCajas: letter i stands for check box i. Ticking Activos and Jubilados makes
// leerFiltros build "AJ", and cargarFiltros ticks a box when its letter occurs anywhere in the
// string.
const char kLetras[5] = {'A', 'I', 'P', 'J', 'B'};
const char* const kCajas[5] = {"Activos", "Inactivos", "Pensionados", "Jubilados", "Beneficiarios"};

// The grids of the dialog: an open cell editor can be written into its cell on demand.
class GridQBE : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    // Text in an open editor is not yet in the item, so criterio() would still return the old
    // value. The editor is found as the focused widget inside this grid; it is committed first and
    // closed afterwards. The subclass exists because state(), commitData() and closeEditor() are
    // protected in Qt.
    void terminarEdicion() {
        if (state() != EditingState) return;
        QWidget* ed = QApplication::focusWidget();
        if (!ed || !isAncestorOf(ed)) return;
        commitData(ed);
        closeEditor(ed, QAbstractItemDelegate::NoHint);
    }
};

// Column order must match the header labels set in construir. ColTipo and ColCampo are more than
// display: tipo() and nombreSql() read the type letter and SQL name back from these cells.
enum Col { ColDescripcion = 0, ColExpresion = 1, ColTipo = 2, ColCampo = 3 };

// Removes only the editable flag, so the cell can still be selected and made current. The caller
// passes the item to setItem, and the table then owns it.
QTableWidgetItem* celdaFija(const QString& texto) {
    auto* it = new QTableWidgetItem(texto);
    it->setFlags(it->flags() & ~Qt::ItemIsEditable);
    return it;
}

// Every row gets an expression item at once, even when blank. cargarFiltros, leerFiltros and
// limpiar rely on this and use item(i, 1) without a null test.
QTableWidget* gridFiltros(QWidget* parent, const char* name, const char* const* filas, int n) {
    auto* g = new GridQBE(n, 2, parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setHorizontalHeaderLabels({QStringLiteral("DESCRIPCION"), QStringLiteral("EXPRESION QBE")});
    for (int i = 0; i < n; ++i) {
        g->setItem(i, 0, celdaFija(QString::fromUtf8(filas[i])));
        g->setItem(i, 1, new QTableWidgetItem());
    }
    // Starts disabled to agree with its unchecked box; the box's toggled signal connected in
    // construir is what enables it.
    g->setEnabled(false);
    return g;
}

} // namespace

TKQBE::TKQBE(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("KQBE"));
    construir();
}

// Covers a dialog destroyed while the run's format is still installed, for instance when an
// exception leaves exec. The normal end of a run clears m_restaurar, so the destructor then leaves
// the process format alone.
TKQBE::~TKQBE() {
    if (m_restaurar) FormatSettings::process().shortDateFormat = m_formatoProceso;
}

// Called once, from the constructor. It creates the widgets and connections that stay the same
// between runs; rows, formats and tab visibility belong to a run and are set in FboGn_LlamarQBE.
void TKQBE::construir() {
    setWindowTitle(QStringLiteral("Query By Example"));
    resize(636, 366);
    auto* top = new QVBoxLayout(this);
    PgCtrlQBE = new QTabWidget(this);
    PgCtrlQBE->setObjectName(QStringLiteral("PgCtrlQBE"));
    top->addWidget(PgCtrlQBE);

    // ---- "&General"
    TbShtGeneral = new QWidget;
    TbShtGeneral->setObjectName(QStringLiteral("TbShtGeneral"));
    PgCtrlQBE->addTab(TbShtGeneral, QStringLiteral("&General"));
    auto* gen = new QVBoxLayout(TbShtGeneral);
    auto* fila1 = new QHBoxLayout;
    Edit1 = new QLineEdit(TbShtGeneral);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    KsCmbCodigo1 = new TKsCmbCodigo(TbShtGeneral);
    KsCmbCodigo1->setObjectName(QStringLiteral("KsCmbCodigo1"));
    KsCmbCodigo1->setToolTip(QStringLiteral("Condiciones posibles para filtro"));
    QStringList codigos;
    // Items and codes are added in the same pass, so the combo index is also the index into
    // Codigos() that elegirOperador uses.
    for (const Operador& o : kOperadores) {
        KsCmbCodigo1->addItem(QString::fromUtf8(o.item));
        codigos << QString::fromUtf8(o.codigo);
    }
    KsCmbCodigo1->setCodigos(codigos);
    KsCmbCodigo1->setCurrentIndex(-1);
    fila1->addWidget(Edit1, 1);
    fila1->addWidget(KsCmbCodigo1, 1);
    gen->addLayout(fila1);

    auto* cuerpo = new QHBoxLayout;
    StringGrid1 = new GridQBE(0, 4, TbShtGeneral);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setHorizontalHeaderLabels(
        {QStringLiteral("DESCRIPCION"), QStringLiteral("EXPRESION QBE"), QStringLiteral("TIPO"), QStringLiteral("CAMPO")});
    StringGrid1->setToolTip(QStringLiteral("Indique aquí las condiciones o filtros para realizar la consulta"));
    StringGrid1->setColumnWidth(0, 180);
    StringGrid1->setColumnWidth(1, 200);
    StringGrid1->setColumnWidth(2, 29);
    StringGrid1->setColumnWidth(3, 97);
    // Dragging a row changes its visual position only; its logical index, and so item(row,
    // column), stays put. AsignarSQL walks the visual positions, which lets the user set the order
    // of the conditions by dragging.
    StringGrid1->verticalHeader()->setSectionsMovable(true);
    // Without tracking, cellEntered would be emitted only while a mouse button is held, and the
    // description tooltips would not follow the pointer.
    StringGrid1->setMouseTracking(true);
    cuerpo->addWidget(StringGrid1, 1);

    auto* lado = new QVBoxLayout;
    auto* lblOrden = new QLabel(QStringLiteral("Campos Ordenamiento"), TbShtGeneral);
    lado->addWidget(lblOrden);
    ListBoxO = new QListWidget(TbShtGeneral);
    ListBoxO->setObjectName(QStringLiteral("ListBoxO"));
    ListBoxO->setToolTip(QStringLiteral("Campos sobre los cuales se va a ordenar"));
    lado->addWidget(ListBoxO);
    auto* rd = new QGroupBox(TbShtGeneral);
    rd->setObjectName(QStringLiteral("RdGrpOrden"));
    auto* rdl = new QHBoxLayout(rd);
    RbAsc = new QRadioButton(QStringLiteral("Asc"), rd);
    RbDesc = new QRadioButton(QStringLiteral("Desc"), rd);
    RbAsc->setChecked(true);
    rdl->addWidget(RbAsc);
    rdl->addWidget(RbDesc);
    lado->addWidget(rd);
    auto boton = [&](const char* name, const char* caption, const char* hint, QLayout* l) {
        auto* b = new QPushButton(QString::fromUtf8(caption), TbShtGeneral);
        b->setObjectName(QString::fromLatin1(name));
        if (hint) b->setToolTip(QString::fromUtf8(hint));
        // Push buttons in a QDialog are auto-default, so Enter could click whichever one has the
        // focus. Enter is handled in eventFilter instead, and means accept.
        b->setAutoDefault(false);
        l->addWidget(b);
        return b;
    };
    auto* bOrdenar = boton("BtnOrdenar", "Ordenar", "Digitar Criterios de Orden", lado);
    auto* bAumentar = boton("BtnAumentar", "Aumentar Prioridad", nullptr, lado);
    auto* bDisminuir = boton("BtnDisminuir", "Disminuir Prioridad", nullptr, lado);
    auto* bEliminar = boton("BtnEliminar", "Eliminar Elemento", nullptr, lado);
    lado->addWidget(new QLabel(QStringLiteral("Historial Consultas"), TbShtGeneral));
    LstConsultas = new QListWidget(TbShtGeneral);
    LstConsultas->setObjectName(QStringLiteral("LstConsultas"));
    lado->addWidget(LstConsultas);
    auto* filaConsultas = new QGridLayout;
    auto* bNueva = boton("BtnNuevaConsulta", "Nueva Consulta", nullptr, filaConsultas);
    auto* bAnterior = boton("BtnAnteriorConsulta", "Anterior Consulta", nullptr, filaConsultas);
    auto* bSiguiente = boton("BtnSiguienteConsulta", "Siguiente Consulta", nullptr, filaConsultas);
    auto* bBorrar = boton("BtnBorrarConsulta", "Borrar Consulta", nullptr, filaConsultas);
    filaConsultas->addWidget(bNueva, 0, 0);
    filaConsultas->addWidget(bBorrar, 0, 1);
    filaConsultas->addWidget(bAnterior, 1, 0);
    filaConsultas->addWidget(bSiguiente, 1, 1);
    connect(bNueva, &QPushButton::clicked, this, &TKQBE::nuevaConsulta);
    connect(bAnterior, &QPushButton::clicked, this, [this] { pasoConsulta(false); });
    connect(bSiguiente, &QPushButton::clicked, this, [this] { pasoConsulta(true); });
    connect(bBorrar, &QPushButton::clicked, this, &TKQBE::borrarConsulta);
    connect(LstConsultas, &QListWidget::itemClicked, this, &TKQBE::recordar);
    LstConsultas->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LstConsultas, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        QMenu m(this);
        m.addAction(QStringLiteral("Renombrar"), this, [this] {
            if (QListWidgetItem* it = LstConsultas->currentItem()) {
                m_renombrando = it->text();
                it->setFlags(it->flags() | Qt::ItemIsEditable);
                LstConsultas->editItem(it);
            }
        });
        m.addAction(QStringLiteral("Borrar"), this, &TKQBE::borrarConsulta);
        m.exec(LstConsultas->viewport()->mapToGlobal(p));
    });
    connect(LstConsultas, &QListWidget::itemChanged, this, [this](QListWidgetItem* it) {
        // imagen() also changes items and so raises itemChanged. An empty m_renombrando marks
        // those changes as not being renames.
        if (m_renombrando.isEmpty()) return;
        const QString nuevo = it->text();
        // Putting the old text back would raise itemChanged again and re-enter this handler, so
        // the list's signals stay blocked until it ends.
        const QSignalBlocker quieto(LstConsultas);
        it->setText(m_renombrando); // renamed for real only when the file was
        renombrarConsulta(it, nuevo);
    });
    lado->addLayout(filaConsultas);
    auto* panelLado = new QWidget(TbShtGeneral);
    panelLado->setLayout(lado);
    panelLado->setMaximumWidth(250);
    cuerpo->addWidget(panelLado);
    gen->addLayout(cuerpo);

    auto* pie = new QHBoxLayout;
    auto* bAceptar = boton("BtnAceptar", "Aceptar", "Aceptar Selección", pie);
    auto* bCancelar = boton("BtnCancelar", "Cancelar", nullptr, pie);
    auto* bLimpiar = boton("BtnLimpiar", "Limpiar", nullptr, pie);
    boton("BtnAyuda", "Ayuda", nullptr, pie);
    auto* fecha = new TKsFecha(TbShtGeneral);
    fecha->setObjectName(QStringLiteral("KsFchQBE"));
    fecha->setToolTip(QStringLiteral("Fecha"));
    fecha->setVisible(false);
    gen->addLayout(pie);

    // ---- "&Consultas": personnel filters
    TbShtConsultas = new QWidget;
    TbShtConsultas->setObjectName(QStringLiteral("TbShtConsultas"));
    PgCtrlQBE->addTab(TbShtConsultas, QStringLiteral("&Consultas"));
    auto* con = new QVBoxLayout(TbShtConsultas);
    auto* nota = new QLabel(QStringLiteral("Al realizar este tipo de filtros no es posible realizar modificaciones a los datos "
                                           "seleccionados.\nPara realizar modificaciones a los datos por favor realice "
                                           "nuevamente QBE sin seleccionar algun filtro o utilice el boton de Seleccionar "
                                           "Dato que se encuentra en la forma principal."),
                            TbShtConsultas);
    nota->setWordWrap(true);
    con->addWidget(nota);
    auto* filaFiltros = new QHBoxLayout;
    auto* grupo = new QGroupBox(QStringLiteral("  Realizar Filtro por  "), TbShtConsultas);
    grupo->setObjectName(QStringLiteral("GrpIndicador"));
    m_grupoIndicador = grupo;
    auto* gl = new QVBoxLayout(grupo);
    for (int i = 0; i < 5; ++i) {
        m_indicador[i] = new QCheckBox(QString::fromLatin1(kCajas[i]), grupo);
        m_indicador[i]->setObjectName(QStringLiteral("Chk") + QString::fromLatin1(kCajas[i]));
        gl->addWidget(m_indicador[i]);
    }
    filaFiltros->addWidget(grupo);
    PgCtrlFiltros = new QTabWidget(TbShtConsultas);
    PgCtrlFiltros->setObjectName(QStringLiteral("PgCtrlFiltros"));
    // Builds one filter tab and stores its check box and grid in the members passed by reference.
    // The signal is connected to a local copy of the pointer.
    auto pagina = [&](const char* titulo, QCheckBox*& caja, QTableWidget*& grid, const char* gridName,
                      const char* const* filas, int n) {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        caja = new QCheckBox(QStringLiteral("Realizar Filtros"), w);
        caja->setObjectName(QStringLiteral("ChkFiltros") + QString::fromLatin1(titulo));
        grid = gridFiltros(w, gridName, filas, n);
        l->addWidget(caja);
        l->addWidget(grid);
        QTableWidget* g = grid;
        // The check box alone drives the enabled state, including when cargarFiltros or limpiar
        // sets it from code: toggled is emitted on a change, and both sides start switched off.
        connect(caja, &QCheckBox::toggled, g, &QWidget::setEnabled);
        PgCtrlFiltros->addTab(w, QString::fromLatin1(titulo));
    };
    pagina("Contratos", ChkContratos, GrdContratos, "GrdContratos", kFilasContratos, 20);
    pagina("Biodata", ChkBiodata, GrdBiodata, "GrdBiodata", kFilasBiodata, 8);
    filaFiltros->addWidget(PgCtrlFiltros, 1);
    con->addLayout(filaFiltros);
    auto* pie2 = new QHBoxLayout;
    auto* bAceptar2 = new QPushButton(QStringLiteral("Aceptar"), TbShtConsultas);
    auto* bCancelar2 = new QPushButton(QStringLiteral("Cancelar"), TbShtConsultas);
    pie2->addWidget(bAceptar2);
    pie2->addWidget(bCancelar2);
    con->addLayout(pie2);

    // ---- popup menu of the three grids
    m_popup = new QMenu(this);
    for (const Operador& o : kOperadores) {
        // Copied into the lambda because the action outlives the loop. The target grid is not
        // captured: one menu serves three grids, and agregarOperador finds the right one when the
        // action fires.
        const QString codigo = QString::fromUtf8(o.codigo);
        m_popup->addAction(QString::fromUtf8(o.item), this, [this, codigo] { agregarOperador(codigo); });
    }
    QMenu* formatos = m_popup->addMenu(QStringLiteral("Formato Fecha"));
    for (const char* f : kFormatos) {
        const QString caption = QString::fromLatin1(f);
        formatos->addAction(caption, this, [this, caption] { elegirFormatoFecha(caption); });
    }
    for (QTableWidget* g : {StringGrid1, GrdContratos, GrdBiodata}) {
        g->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(g, &QWidget::customContextMenuRequested, this,
                [this, g](const QPoint& p) { m_popup->popup(g->viewport()->mapToGlobal(p)); });
    }

    // activated is emitted for a choice by the user, not for setCurrentIndex from code, so
    // resetting the combo cannot write into a cell.
    connect(KsCmbCodigo1, &QComboBox::activated, this, &TKQBE::elegirOperador);
    connect(Edit1, &QLineEdit::textChanged, this, &TKQBE::buscar);
    connect(StringGrid1, &QTableWidget::cellDoubleClicked, this, &TKQBE::dobleClic);
    // Over the description column the tooltip shows the full label, which may be cut off by the
    // column width; over other columns the general hint returns.
    connect(StringGrid1, &QTableWidget::cellEntered, this, [this](int r, int c) {
        StringGrid1->setToolTip(c == ColDescripcion && StringGrid1->item(r, 0)
                                    ? StringGrid1->item(r, 0)->text()
                                    : QStringLiteral("Indique aquí las condiciones o filtros para realizar la consulta"));
    });
    connect(bOrdenar, &QPushButton::clicked, this, &TKQBE::ordenar);
    connect(RbAsc, &QRadioButton::clicked, this, [this] { cambiarSentido(false); });
    connect(RbDesc, &QRadioButton::clicked, this, [this] { cambiarSentido(true); });
    connect(bAumentar, &QPushButton::clicked, this, [this] { moverOrden(-1); });
    connect(bDisminuir, &QPushButton::clicked, this, [this] { moverOrden(1); });
    connect(bEliminar, &QPushButton::clicked, this, &TKQBE::eliminarOrden);
    connect(bLimpiar, &QPushButton::clicked, this, &TKQBE::limpiar);
    // The argument tells aceptar that a button was used. Enter passes false, and the two differ in
    // whether a ticked filter suppresses the question about querying all rows.
    connect(bAceptar, &QPushButton::clicked, this, [this] { aceptar(true); });
    connect(bAceptar2, &QPushButton::clicked, this, [this] { aceptar(true); });
    connect(bCancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(bCancelar2, &QPushButton::clicked, this, &QDialog::reject);

    // The date button's calendar.
    elegirFecha = [this](const QDate& inicial) -> std::optional<QDate> {
        TMorvexDate d(this);
        QString texto = inicial.isValid() ? kv::formatDate(inicial) : QString();
        d.GetDate(texto);
        // The text only tells whether a date was chosen. The date itself comes from the calendar
        // widget, so it need not be parsed back from a format.
        if (texto == QLatin1String("Unknown")) return std::nullopt;
        return d.calendario()->selectedDate();
    };
}

int TKQBE::filas() const { return StringGrid1->rowCount(); }

QString TKQBE::criterio(int fila) const {
    const QTableWidgetItem* it = StringGrid1->item(fila, ColExpresion);
    return it ? it->text() : QString();
}

void TKQBE::setCriterio(int fila, const QString& texto) {
    if (QTableWidgetItem* it = StringGrid1->item(fila, ColExpresion)) it->setText(texto);
}

// The SQL name is the key that ties a grid row to its field record, its saved criterion and its
// sort item. Row numbers are not used for that.
QString TKQBE::nombreSql(int fila) const {
    const QTableWidgetItem* it = StringGrid1->item(fila, ColCampo);
    return it ? it->text() : QString();
}

QString TKQBE::tipo(int fila) const {
    const QTableWidgetItem* it = StringGrid1->item(fila, ColTipo);
    return it ? it->text() : QString();
}

// Returns true only for an accepted run. On cancel, criterio and filtros are left as they came in.
// Side effects to know: campos is cut down to cantCampos entries, and the process date format is
// replaced while the dialog is open.
bool TKQBE::FboGn_LlamarQBE(bool biEmple, bool nmContr, const QString& formatoFecha, bool preguntarTodo, bool restringir,
                            kv::qbe::Criteria& criterio, bool clausWhere, int cantCampos, QList<TArCampos>& campos,
                            TFiltrosQBE& filtros, const QString& tabla, bool permiteFiltro) {
    // The class name of the parent widget selects the set of saved queries, so renaming that class
    // makes the form look for its queries under another name. Without a parent the name is empty.
    m_nameOwner = parentWidget() ? QString::fromLatin1(parentWidget()->metaObject()->className()) : QString();
    m_restringir = restringir;
    m_preguntarTodo = true; // asks before querying every row, whatever the caller said
    (void)preguntarTodo;
    m_clausWhere = clausWhere;
    m_aceptado = false;
    FStFormatoFecha = formatoFecha;
    if (kv::trimmed(FStFormatoFecha).isEmpty()) FStFormatoFecha = FormatSettings::process().shortDateFormat;
    // Two copies with different lives: FStFormatoFecha follows the format menu during the run,
    // while FStFormatoSesion keeps the mask that untouched date cells were filled with, so they
    // can still be recognised after a format change.
    FStFormatoSesion = FStFormatoFecha;
    // The run's format is the process's while the dialog is open; the previous one comes back at close.
    m_formatoProceso = FormatSettings::process().shortDateFormat;
    // The process format is replaced, and m_restaurar set, only if the caller gave a non-blank
    // format that differs from the current one. In other cases there is nothing to put back.
    if (!kv::trimmed(formatoFecha).isEmpty() && formatoFecha != m_formatoProceso) {
        FormatSettings::process().shortDateFormat = formatoFecha;
        m_restaurar = true;
    }
    m_campos = &campos;
    while (campos.size() > cantCampos) campos.removeLast();
    // Table prefix.
    bool conEmpl = false;
    for (const TArCampos& c : campos) conEmpl = conEmpl || c.Nombre.contains(QLatin1String("COD_EMPL"), Qt::CaseInsensitive);
    // A prefix needs a single table and a COD_EMPL column among the fields. Table "T" then gives
    // "T.", while "T,U" gives an empty prefix because one name cannot qualify the columns of a
    // list.
    gStTabla = tabla.contains(QLatin1Char(',')) || !conEmpl ? QString() : tabla + QLatin1Char('.');
    // Must follow the assignments of m_campos and FStFormatoSesion, since llenarGrid takes its
    // rows from the first and the mask of empty date cells from the second.
    llenarGrid();
    m_consultas = std::make_unique<kv::qbe::ConsultasGuardadas>(m_nameOwner);
    SetupConsultas();
    m_filtros = filtros;
    if (permiteFiltro) {
        cargarFiltros(filtros);
        gStTabla.remove(QLatin1Char('.'));
        const int consultas = PgCtrlQBE->indexOf(TbShtConsultas);
        // With nmContr only the Biodata tab is offered and the indicator boxes are hidden.
        // Otherwise the page appears only if a COD_EMPL field exists, always with Contratos, and
        // with Biodata only when biEmple is false.
        if (nmContr) {
            PgCtrlFiltros->setTabVisible(0, false);
            m_grupoIndicador->setVisible(false);
            PgCtrlFiltros->setTabVisible(1, true);
            PgCtrlQBE->setTabVisible(consultas, true);
        } else {
            PgCtrlQBE->setTabVisible(consultas, conEmpl);
            PgCtrlFiltros->setTabVisible(0, true);
            PgCtrlFiltros->setTabVisible(1, !biEmple);
            m_grupoIndicador->setVisible(true);
        }
    } else {
        PgCtrlQBE->setTabVisible(PgCtrlQBE->indexOf(TbShtConsultas), false);
    }
    // Sort items do not carry over from one run to the next. Criteria do, because they are kept in
    // the caller's field records and shown again by llenarGrid.
    ListBoxO->clear();
    PgCtrlQBE->setCurrentWidget(TbShtGeneral);
    Edit1->setFocus();
    Dialogs::current().exec(*this);
    // The process's date format returns as the run closes.
    if (m_restaurar) {
        FormatSettings::process().shortDateFormat = m_formatoProceso;
        m_restaurar = false;
    }
    if (!m_aceptado) return false;
    filtros = m_filtros;
    // Text is appended, not assigned, so whatever the caller had already put in criterio stays in
    // front. Each bound value is added along with it, as the placeholders in the text need their
    // parameters.
    criterio.text += m_resultado.text;
    for (const kv::Param& p : m_resultado.values.items()) criterio.values.add(p.name, p.type, p.value);
    return true;
}

void TKQBE::llenarGrid() {
    // Dropping to zero rows first deletes the items of the previous run, so no old cell survives
    // when the new list has the same length.
    StringGrid1->setRowCount(0);
    StringGrid1->setRowCount(int(m_campos->size()));
    for (int i = 0; i < m_campos->size(); ++i) {
        const TArCampos& c = m_campos->at(i);
        StringGrid1->setItem(i, ColDescripcion, celdaFija(c.Etiqueta));
        const bool fecha = c.Tipo == QLatin1String("D");
        StringGrid1->setItem(i, ColExpresion,
                             new QTableWidgetItem(c.Criterio.isEmpty() && fecha ? FStFormatoSesion : c.Criterio));
        StringGrid1->setItem(i, ColTipo, celdaFija(c.Tipo));
        StringGrid1->setItem(i, ColCampo, celdaFija(c.Nombre));
    }
}

void TKQBE::cargarFiltros(const TFiltrosQBE& f) {
    for (int i = 0; i < 5; ++i) m_indicador[i]->setChecked(f.indicador.contains(QLatin1Char(kLetras[i])));
    ChkContratos->setChecked(f.contratos);
    ChkBiodata->setChecked(f.biodata);
    // value(i) yields an empty string past the end, so a shorter list from the caller leaves the
    // remaining cells blank.
    for (int i = 0; i < 20; ++i) GrdContratos->item(i, 1)->setText(f.contr.value(i));
    for (int i = 0; i < 8; ++i) GrdBiodata->item(i, 1)->setText(f.emple.value(i));
}

void TKQBE::leerFiltros(TFiltrosQBE& f) const {
    f.indicador.clear();
    for (int i = 0; i < 5; ++i)
        if (m_indicador[i]->isChecked()) f.indicador += QLatin1Char(kLetras[i]);
    auto leer = [](QTableWidget* g, QStringList& out) {
        bool alguno = false;
        for (int i = 0; i < g->rowCount(); ++i) {
            // Writes by index, so the list must already have one entry per grid row: 20 for contr
            // and 8 for emple.
            out[i] = g->item(i, 1)->text();
            alguno = alguno || !out[i].isEmpty();
        }
        return alguno;
    };
    // A page counts only if its box is ticked and at least one cell is filled. Ticked with every
    // cell blank, it is reported as off and its list is reset to blanks. The && also keeps leer
    // from running for an unticked page.
    f.contratos = ChkContratos->isChecked() && leer(GrdContratos, f.contr);
    if (!f.contratos) f.contr = QStringList(20, QString());
    f.biodata = ChkBiodata->isChecked() && leer(GrdBiodata, f.emple);
    if (!f.biodata) f.emple = QStringList(8, QString());
}

// Looks at the main grid only; the personnel filters are not considered. With contarMascara, a
// cell equal to the session mask counts as empty in any letter case, but a half-typed "12/mm/yyyy"
// or a single blank counts as filled.
bool TKQBE::todoVacio(bool contarMascara) const {
    for (int i = 0; i < filas(); ++i) {
        const QString c = criterio(i);
        if (c.isEmpty()) continue;
        if (contarMascara && c.compare(FStFormatoSesion, Qt::CaseInsensitive) == 0) continue;
        return false;
    }
    return true;
}

kv::qbe::Criteria TKQBE::AsignarSQL(QList<TArCampos>& nombres1, bool clauswhere, int CantCampos) {
    // Maps each SQL name to its record. Names should be unique within the list: insert replaces an
    // earlier entry, so with a repeated name the last record is the one found.
    QHash<QString, int> porNombre;
    for (int k = 0; k < nombres1.size() && k < CantCampos; ++k) porNombre.insert(nombres1[k].Nombre, k);
    // Each row names its field (rows may have been dragged); the records keep the criteria.
    QList<TArCampos> orden;
    for (int v = 0; v < filas(); ++v) {
        // v is the position on screen and i the row's fixed index. If the third row was dragged to
        // the top, v = 0 gives i = 2, and its condition comes first.
        const int i = StringGrid1->verticalHeader()->logicalIndex(v);
        const int k = porNombre.value(nombreSql(i), -1);
        if (k < 0) continue;
        // Stored before the translation, so the record holds what the user typed. The copy
        // appended to orden on the next line then already carries it.
        nombres1[k].Criterio = criterio(i);
        orden << nombres1[k];
    }
    kv::qbe::Ajustes a;
    a.clausulaWhere = clauswhere;
    a.tabla = gStTabla;
    a.formatoFecha = FStFormatoFecha;
    a.mascaraFecha = FStFormatoSesion;
    QStringList sort;
    for (int i = 0; i < ListBoxO->count(); ++i) sort << ListBoxO->item(i)->text();
    // A refused cell leaves here as a CriterioInvalido, which aceptar catches.
    return kv::qbe::AsignarSQL(orden, a, sort);
}

void TKQBE::aceptar(bool desdeBoton) {
    // Must come first: the emptiness test and the translation both read the items, not the
    // editors. The cast holds because construir creates all three grids as GridQBE.
    for (QTableWidget* g : {StringGrid1, GrdContratos, GrdBiodata}) static_cast<GridQBE*>(g)->terminarEdicion();
    bool preguntar = m_preguntarTodo;
    if (desdeBoton) {
        // From a button, any ticked indicator or filter page is taken as a restriction and skips
        // the question about all records. With Enter, the question is still asked.
        bool filtro = ChkContratos->isChecked() || ChkBiodata->isChecked();
        for (QCheckBox* c : m_indicador) filtro = filtro || c->isChecked();
        if (filtro) preguntar = false;
    }
    // In restricted mode an empty main grid is refused outright, without a yes/no choice, and
    // ticked personnel filters do not replace a criterion.
    if (m_restringir) {
        if (todoVacio(true)) { // an untouched date mask is no criterion either
            Dialogs::current().messageBox(QStringLiteral("Query Restringido a Filtrar Siempre"), QString(), MsgIcon::Warning,
                                          MsgButtons::Ok);
            return;
        }
    } else if (preguntar && todoVacio(true)) {
        if (Dialogs::current().messageBox(QStringLiteral("Consulta Todos los Registros ?"), QString(), MsgIcon::Question,
                                          MsgButtons::YesNo) != MsgResult::Yes)
            return;
    }
    // Filters are read into a copy, which reaches m_filtros only after the translation succeeds. A
    // refused cell thus leaves the accepted filters as they were.
    TFiltrosQBE f = m_filtros;
    leerFiltros(f);
    try {
        m_resultado = AsignarSQL(*m_campos, m_clausWhere, int(m_campos->size()));
    } catch (const kv::qbe::CriterioInvalido& e) {
        Dialogs::current().messageDlg(e.message(), MsgIcon::Error, MsgButtons::Ok);
        return; // the dialog stays open with everything typed
    }
    m_filtros = f;
    m_aceptado = true;
    accept();
}

void TKQBE::closeEvent(QCloseEvent* e) { QDialog::closeEvent(e); }

// The dialog previews the keys of its controls: Enter anywhere in it accepts (an open cell
// editor is written first).
void TKQBE::showEvent(QShowEvent* e) {
    // Key presses are delivered to the focused child, not to the dialog, so the filter is placed
    // on the whole application. hideEvent removes it, which limits it to the time the dialog is
    // visible.
    qApp->installEventFilter(this);
    QDialog::showEvent(e);
}

void TKQBE::hideEvent(QHideEvent* e) {
    qApp->removeEventFilter(this);
    QDialog::hideEvent(e);
}

bool TKQBE::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* w = qobject_cast<QWidget*>(watched);
        // isAncestorOf is true only for widgets in the same window, so Enter in a message box or
        // in the calendar opened from here keeps its own meaning. Objects that are not widgets
        // give a null w and pass through.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && w && (w == this || isAncestorOf(w))) {
            aceptar(false);
            // Consumes the key, so the cell editor or focused button does not react to the same
            // Enter as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// An open editor holds the focus instead of its grid, hence the second test. When neither filter
// grid is involved, the main grid is the answer, even if the focus is elsewhere.
QTableWidget* TKQBE::gridConFoco() const {
    for (QTableWidget* g : {GrdContratos, GrdBiodata})
        if (g->hasFocus() || g->isAncestorOf(QApplication::focusWidget())) return g;
    return StringGrid1;
}

void TKQBE::elegirOperador(int indice) {
    const int fila = StringGrid1->currentRow();
    if (fila < 0 || indice < 0 || indice >= KsCmbCodigo1->Codigos().size()) return;
    // Replaces the whole criterion, unlike agregarOperador, which adds to the end of it.
    setCriterio(fila, KsCmbCodigo1->Codigos().at(indice));
}

void TKQBE::agregarOperador(const QString& codigo) {
    QTableWidget* g = gridConFoco();
    // With an editor open the code is added to the editor's text, because a change to the item
    // would be overwritten when the editor commits. The cursor goes to the end so that typing
    // continues after the operator.
    if (auto* ed = qobject_cast<QLineEdit*>(QApplication::focusWidget()); ed && g->isAncestorOf(ed)) {
        ed->setText(ed->text() + codigo);
        ed->end(false);
        return;
    }
    const int fila = g->currentRow();
    const int col = g == StringGrid1 ? int(ColExpresion) : 1;
    if (fila < 0) return;
    if (QTableWidgetItem* it = g->item(fila, col)) it->setText(it->text() + codigo);
}

void TKQBE::elegirFormatoFecha(const QString& caption) {
    QString f = caption;
    // An ampersand in menu text marks the shortcut letter and is no part of the format. Only
    // FStFormatoFecha changes here: masks already on screen and the process format stay as they
    // are.
    f.remove(QLatin1Char('&'));
    FStFormatoFecha = f;
}

void TKQBE::dobleClic(int fila, int columna) {
    if (fila < 0) return;
    if (columna == ColExpresion) {
        // A double click on the expression adds the field's own SQL name, so a condition can refer
        // to a column without typing its name.
        setCriterio(fila, criterio(fila) + nombreSql(fila));
    } else if (columna == ColTipo && tipo(fila) == QLatin1String("D") && elegirFecha) {
        const QDate inicial = kv::qbe::leerFecha(criterio(fila), FStFormatoFecha).date;
        if (const std::optional<QDate> d = elegirFecha(inicial)) insertarFecha(fila, *d);
    }
}

void TKQBE::insertarFecha(int fila, const QDate& fecha) {
    const QString texto = kv::qbe::formatearFecha(fecha, FStFormatoFecha);
    QString actual = criterio(fila);
    if (actual.compare(FStFormatoSesion, Qt::CaseInsensitive) == 0) actual.clear();
    // An empty or untouched cell receives the bare date. Otherwise the date is quoted and added
    // after a blank: ">=" becomes ">= " followed by the date in quotes, which keeps the operator
    // in front of its operand.
    setCriterio(fila, actual.isEmpty() ? texto : actual + QStringLiteral(" '") + texto + QLatin1Char('\''));
}

// Goes to the first row whose description contains the text, in any letter case, as each character
// is typed. The expression cell becomes the current one, so the operator combo then acts on that
// row.
void TKQBE::buscar(const QString& texto) {
    if (texto.isEmpty()) return;
    for (int i = 0; i < filas(); ++i) {
        const QTableWidgetItem* it = StringGrid1->item(i, ColDescripcion);
        if (it && it->text().contains(texto, Qt::CaseInsensitive)) {
            StringGrid1->scrollToItem(StringGrid1->item(i, ColExpresion), QAbstractItemView::PositionAtTop);
            StringGrid1->setCurrentCell(i, ColExpresion);
            return;
        }
    }
}

void TKQBE::ordenar() {
    const int fila = StringGrid1->currentRow();
    if (fila < 0) return;
    const QString nombre = nombreSql(fila);
    for (int i = 0; i < ListBoxO->count(); ++i)
        if (ListBoxO->item(i)->text().left(8) == nombre.left(8)) return;
    // The " - ASC" and " - DESC" endings are the form leerOrden recognises; an item in another
    // form is left out of the order by.
    ListBoxO->addItem(nombre + (RbDesc->isChecked() ? QStringLiteral(" - DESC") : QStringLiteral(" - ASC")));
}

void TKQBE::cambiarSentido(bool desc) {
    QListWidgetItem* it = ListBoxO->currentItem();
    if (!it) return;
    QString t = it->text();
    kv::qbe::leerOrden(it->text(), &t, nullptr);
    // Built from the bare name that leerOrden extracts, so the direction is replaced instead of
    // stacked: "SEXO - ASC" becomes "SEXO - DESC".
    it->setText(t + (desc ? QStringLiteral(" - DESC") : QStringLiteral(" - ASC")));
}

void TKQBE::moverOrden(int paso) {
    const int i = ListBoxO->currentRow();
    const int j = i + paso;
    if (i < 0 || j < 0 || j >= ListBoxO->count()) return;
    // takeItem hands the item over and insertItem gives it back to the list. After the removal j
    // is already the final position: moving row 2 by -1 inserts at 1, moving it by 1 inserts at 3.
    QListWidgetItem* it = ListBoxO->takeItem(i);
    ListBoxO->insertItem(j, it);
    ListBoxO->setCurrentRow(j);
    ListBoxO->setFocus();
}

void TKQBE::eliminarOrden() {
    // Deleting a QListWidgetItem also takes it out of its list, and a null current item means
    // there is nothing to delete.
    if (QListWidgetItem* it = ListBoxO->currentItem()) delete it;
}

void TKQBE::limpiar() {
    // Date cells return to the session mask, not to blank, so they look as they did at the start
    // and still count as empty. The sort list and the saved queries are not touched.
    for (int i = 0; i < filas(); ++i) setCriterio(i, tipo(i) == QLatin1String("D") ? FStFormatoSesion : QString());
    for (QCheckBox* c : m_indicador) c->setChecked(false);
    ChkContratos->setChecked(false);
    ChkBiodata->setChecked(false);
    for (QTableWidget* g : {GrdContratos, GrdBiodata})
        for (int i = 0; i < g->rowCount(); ++i) g->item(i, 1)->setText(QString());
}

// ---- saved queries

namespace {
// Image 0 for an ordinary item, 1 for the one just recalled.
void imagen(QListWidgetItem* it, int n) {
    it->setData(TKQBE::kImagen, n);
    it->setIcon(QApplication::style()->standardIcon(n ? QStyle::SP_DialogApplyButton : QStyle::SP_FileIcon));
}
} // namespace

// Rebuilds the list from the store and sets FConsultas to the number of names found. nuevaConsulta
// and borrarConsulta then keep that count in step without listing again.
void TKQBE::SetupConsultas() {
    if (!m_consultas) m_consultas = std::make_unique<kv::qbe::ConsultasGuardadas>(m_nameOwner);
    LstConsultas->clear();
    const QStringList nombres = m_consultas->listar();
    for (const QString& n : nombres) {
        auto* it = new QListWidgetItem(n, LstConsultas);
        imagen(it, 0);
    }
    FConsultas = int(nombres.size());
}

void TKQBE::GuardarExpresion(const QString& pStFileName) {
    kv::qbe::ConsultaGuardada c;
    for (int i = 0; i < filas(); ++i)
        if (!criterio(i).isEmpty()) c.criterios.append({nombreSql(i), criterio(i)});
    for (int i = 0; i < ListBoxO->count(); ++i) c.orden << ListBoxO->item(i)->text();
    m_consultas->guardar(pStFileName, c);
}

void TKQBE::nuevaConsulta() {
    try {
        // The current count plus one is the number proposed for the new name: with three saved
        // queries the store is asked for 4, and the name it returns is the one used.
        const QString nombre = m_consultas->reservarNuevo(FConsultas + 1);
        ++FConsultas;
        auto* it = new QListWidgetItem(nombre, LstConsultas);
        imagen(it, 0);
        GuardarExpresion(nombre);
    } catch (const kv::Error& e) {
        Dialogs::current().error(e.message());
    }
}

void TKQBE::VisualizaConsulta(const QString& pStFileName) {
    kv::qbe::ConsultaGuardada c;
    try {
        // The read comes before any change to the grid or the sort list, so a failure leaves both
        // untouched.
        c = m_consultas->leer(pStFileName);
    } catch (const kv::Error& e) {
        Dialogs::current().error(e.message()); // the grid stays as it was
        return;
    }
    ListBoxO->clear();
    bool reescribir = false;
    // Matches text made only of d, m, y, underscores and punctuation or blanks, with at least one
    // of the letters: "dd/mm/yyyy" matches. "12/mm/yyyy" does not, because digits are word
    // characters, and is left to fechaIncompleta.
    static const kv::Regex soloMascara(QStringLiteral(R"(^[dmy\W_]*[dmy][dmy\W_]*$)"), kv::Regex::CaseInsensitive);
    for (int i = 0; i < filas(); ++i) {
        QString valor;
        bool hay = false;
        // v is a reference on purpose: corrections made here change c itself, and c is what is
        // written back when reescribir is set.
        for (auto& [campo, v] : c.criterios)
            if (campo.compare(nombreSql(i), Qt::CaseInsensitive) == 0) {
                // A date mask saved under another format becomes this run's.
                if (tipo(i) == QLatin1String("D") && kv::trimmed(v) != FStFormatoFecha &&
                    (soloMascara.matches(kv::trimmed(v)) || kv::qbe::fechaIncompleta(v, FStFormatoFecha))) {
                    v = FStFormatoFecha;
                    reescribir = true;
                }
                const QString una = kv::qbe::unaLinea(v);
                if (una != v) {
                    v = una;
                    reescribir = true;
                }
                valor = v;
                hay = true;
            }
        // Recalling replaces the whole grid. A field without a saved criterion is cleared, so
        // nothing from the previous query stays mixed in.
        setCriterio(i, hay ? valor : QString());
    }
    QStringList descartados;
    for (const QString& item : c.orden) {
        QString nombre;
        kv::qbe::leerOrden(item, &nombre, nullptr);
        bool ofrecido = false;
        // A sort item is kept only if its name equals an offered field's name, letter case
        // included. An item whose name cannot be read leaves nombre empty and is dropped too.
        for (int i = 0; i < filas() && !nombre.isEmpty(); ++i) ofrecido = ofrecido || nombreSql(i) == nombre;
        if (ofrecido) ListBoxO->addItem(item);
        else descartados << item;
    }
    if (reescribir) {
        try {
            // Saves only the corrected criteria. c.orden is not altered above, so sort items
            // dropped from the list remain in the saved query and are reported again at the next
            // recall.
            m_consultas->guardar(pStFileName, c);
        } catch (const kv::Error&) {
            // An unwritable file still recalls.
        }
    }
    if (!descartados.isEmpty())
        Dialogs::current().messageDlg(QStringLiteral("Orden descartado en %1: %2")
                                          .arg(m_consultas->archivo(pStFileName), descartados.join(QStringLiteral("; "))),
                                      MsgIcon::Warning, MsgButtons::Ok);
}

void TKQBE::recordar(QListWidgetItem* item) {
    if (!item) return;
    // Every icon is reset before one is set, so at most one item carries the recalled mark.
    for (int i = 0; i < LstConsultas->count(); ++i) imagen(LstConsultas->item(i), 0);
    imagen(item, 1);
    LstConsultas->setCurrentItem(item);
    VisualizaConsulta(item->text());
}

void TKQBE::pasoConsulta(bool siguiente) {
    LstConsultas->setFocus();
    QListWidgetItem* actual = LstConsultas->currentItem();
    int destino = -1;
    if (actual) {
        const int i = LstConsultas->row(actual);
        // There is no wrap-around: at the last row "next" gives -1, as does "previous" at row 0,
        // and nothing is recalled. With no current item, either direction starts at row 0.
        destino = siguiente ? (i + 1 < LstConsultas->count() ? i + 1 : -1) : (i > 0 ? i - 1 : -1);
    } else if (LstConsultas->count() > 0) {
        destino = 0;
    }
    if (destino < 0) return;
    QListWidgetItem* it = LstConsultas->item(destino);
    LstConsultas->setCurrentItem(it);
    it->setSelected(true);
    recordar(it);
}

bool TKQBE::BorraConsulta(const QString& pStFileName) { return m_consultas->borrar(pStFileName); }

void TKQBE::borrarConsulta() {
    QListWidgetItem* it = LstConsultas->currentItem();
    if (!it) return;
    // The list item and the count change only after the store reports the deletion, so a query
    // that could not be removed stays visible.
    if (!BorraConsulta(it->text())) return;
    --FConsultas;
    delete it;
}

void TKQBE::renombrarConsulta(QListWidgetItem* item, const QString& nuevo) {
    const QString anterior = m_renombrando.isEmpty() ? item->text() : m_renombrando;
    // Cleared before the icons are touched: imagen raises itemChanged, and the handler would take
    // that for another rename while a name is still pending.
    m_renombrando.clear();
    for (int i = 0; i < LstConsultas->count(); ++i) imagen(LstConsultas->item(i), 0);
    const QSignalBlocker quieto(LstConsultas);
    try {
        m_consultas->renombrar(anterior, nuevo);
        // Shows the form validarNombre returns, which may differ from what was typed. If renombrar
        // throws, this line is skipped and the old name goes back.
        item->setText(kv::qbe::ConsultasGuardadas::validarNombre(nuevo));
    } catch (const kv::Error& e) {
        item->setText(anterior);
        Dialogs::current().error(e.message());
    }
}
