/*
 * Modal notes window over the GN_NOTAS table: it builds its own controls and datasets in code,
 * selects the notes of a form, or of one field and content of it, and lets the user edit them with
 * their alert, long text and attached files. Construction lays out the controls first and then
 * hooks the dataset events, because the hooks reach datasets and controls that must already exist.
 * A public entry point takes the connection, keeps the user and form context in members, opens a
 * query, runs the window and closes the notes, while the existence test just counts. That stored
 * context later fills the defaults of new records. Moving between notes reopens the mail details
 * and the files that belong to the current one, keyed by form and note number.
 */
#include "framework/notes/TFrmNotas.h"

#include "framework/controls/TDBCmbCodigoBox.h"
#include "framework/controls/TKNavegador.h"
#include "framework/controls/TKsFecha.h"
#include "framework/controls/TMorvexDBgrid.h"
#include "framework/notes/NotesControls.h"
#include "platform/data/ClientDataSet.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Components.h"
#include "platform/ui/DBEdit.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/DBMemo.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Resources.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/TabSheet.h"
#include "shell/SClientDataSet.h"
#include "shell/SDCOMConnection.h"
#include "shell/SDataSource.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QStatusBar>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// Ends before the condition and with a trailing space, because setNotasSql appends the WHERE text
// straight after it.
const QString kSelect = QStringLiteral(
    "SELECT FOR_NOTA, RMT_NOTA, CAM_NOTA, CON_CAMP, ALE_NOTA, TIP_ALER, FEC_ALER, CUM_ALER, TEM_NOTA, PRI_ALER, "
    "COR_ALER, USU_NOTA, USU_ALTE, FEC_NOTA, DES_NOT1, DES_NOT2, DES_NOT3, DES_NOT4, DES_NOT5, MOS_NOTA, LIT_NOTA, "
    "ACT_USUA, ACT_HORA, ACT_ESTA FROM GN_NOTAS ");

// Both parameters are set by reopenConot before opening. FOR_NOTA is compared with plain equality
// here, so the letter case of the value matters, unlike in the note queries, which wrap the column
// in UPPER.
const QString kConot = QStringLiteral(
    " SELECT  * FROM GN_CONOT  WHERE  FOR_NOTA  = :FOR_NOTA  AND      RMT_NOTA = :RMT_NOTA ");

// The join with nm_contr can bring the same employee back once per matching contract row, so
// empleado locates the row it wants instead of taking the first one.
const QString kValidar = QStringLiteral(
    " select   a.cod_empr,a.cod_empl,a.nom_empl,a.ape_empl,ind_acti  from      bi_emple a , nm_contr b  where   "
    "a.cod_empr =  b.cod_empr  and       a.cod_empl =  b.cod_empl  and       a.cod_empl = :P_COD_EMPL ");

// The values compared with LIKE are whole values: their wildcards are escaped.
QString likeValue(const QString& v) {
    // Example: FRM_A% becomes FRM\_A\%. Without the escape, the underscore in a form name would
    // match any single character and FRM_A would also find FRMXA. The backslash is escaped too, or
    // it would swallow the character after it.
    QString out;
    out.reserve(v.size());
    for (QChar c : v) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// Builds the text of one comparison, for example UPPER(USU_NOTA) LIKE :P_USU_NOTA ESCAPE '\'. The
// value bound to the parameter has to pass through likeValue, since both sides must agree on the
// backslash as escape character.
QString like(const char* expr, const char* param) {
    return QStringLiteral("%1 LIKE %2 ESCAPE '\\'").arg(QLatin1String(expr), QLatin1String(param));
}

// Tabs filled with the notes window's colour, the caption 6 pixels right and 4 down.
class NotesTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    // The base class is not called, so the style contributes no frame and no mark for the selected
    // tab; whatever the tabs show has to be drawn here.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int i = 0; i < count(); ++i) {
            const QRect r = tabRect(i);
            p.fillRect(r, QColor(203, 219, 234));
            p.setPen(palette().color(QPalette::WindowText));
            // Moves just the left and top edges of the rectangle, so the caption shifts while the
            // right and bottom limits stay those of the tab.
            p.drawText(r.adjusted(6, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop, tabText(i));
        }
    }
};

class NotesPageControl : public kv::PageControl {
public:
    // The bar is replaced in the constructor, before buildPages adds the first page; Qt wants a
    // tab bar set before there are tabs.
    explicit NotesPageControl(QWidget* parent) : kv::PageControl(parent) { setTabBar(new NotesTabBar(this)); }
};

} // namespace

TFrmNotas::TFrmNotas(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNotas"));
    build();
    wireNotes();
    wireConot();
    wireFiles();
}

TFrmNotas::~TFrmNotas() = default;

// ------------------------------------------------------------------ layout

void TFrmNotas::build() {
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(8);
    setFont(f);
    // The controls are placed at absolute pixels, so the size is fixed to match them: the status
    // bar starts at 444 and, being 22 high, ends exactly at 466.
    setFixedSize(375, 466);
    setWindowTitle(QStringLiteral("Notas"));

    // Names the dataset and its provider but gives it no connection. That arrives with
    // AsignarServidor, so nothing built here may be opened during construction.
    auto dataSet = [this](const char* name, const char* provider) {
        auto* ds = kv::create<SClientDataSet>(this, QString::fromLatin1(name));
        ds->setProviderName(QString::fromLatin1(provider));
        return ds;
    };
    QryGnNotas = dataSet("QryGnNotas", "DtsPGnNotas");
    QryGnNotas->setSMainTable(QStringLiteral("GN_NOTAS"));
    QryGnConot = dataSet("QryGnConot", "DtsPGnConot");
    QryGnConot->setSMainTable(QStringLiteral("GN_CONOT"));
    // Changes to the mail details are not sent on their own; the afterPost hook in wireConot
    // applies them explicitly.
    QryGnConot->setAutoApply(false);
    QryGnConot->setSQL(SClientDataSet::textLines(kConot));
    QryExiste = dataSet("QryExiste", "DtsPExiste");
    QryTemporal = dataSet("QryTemporal", "DtsPTemporal");
    QryUsuarios = dataSet("QryUsuarios", "DtsPGnUsuar");
    QryUsuarios->setSQL({QStringLiteral("select cod_usua,nom_usua from gn_usuar")});
    QryValidar = dataSet("QryValidar", "DtsPTemporal");
    QryValidar->setSQL(SClientDataSet::textLines(kValidar));
    QryBiEmple = dataSet("QryBiEmple", "DtsPTemporal");
    QryGnNfile = dataSet("QryGnNfile", "DtsPGnNfile");
    QryGnNfile->setSMainTable(QStringLiteral("GN_NFILE"));
    QryGnNfile->setAutoApply(false);
    // The pointer is captured by value because the loop variable is gone by the time an error
    // arrives. Each dataset passes the error on to its own MorvexReconcileError.
    for (SClientDataSet* ds : {QryGnNotas, QryGnConot, QryGnNfile}) ds->onReconcileError = [ds](auto& d, auto& e, auto k, auto& a) {
        ds->MorvexReconcileError(d, e, k, a);
    };
    {
        // This field is not a column of GN_CONOT. It is filled by empleado, either from
        // onCalcFields or when the employee code changes, and has room for 50 characters.
        kv::FieldDef calc;
        calc.name = QStringLiteral("DtfNmbEmpleado");
        calc.type = kv::FieldType::String;
        calc.size = 50;
        calc.kind = kv::FieldKind::Calculated;
        QryGnConot->addFieldDef(calc);
    }
    DtsGnNotas = kv::create<SDataSource>(this, QStringLiteral("DtsGnNotas"));
    DtsGnNotas->setDataSet(QryGnNotas);
    DtsGnConot = kv::create<SDataSource>(this, QStringLiteral("DtsGnConot"));
    DtsGnConot->setDataSet(QryGnConot);
    DtsUsuarios = kv::create<SDataSource>(this, QStringLiteral("DtsUsuarios"));
    DtsUsuarios->setDataSet(QryUsuarios);
    DtsGnNfile = kv::create<SDataSource>(this, QStringLiteral("DtsGnNfile"));
    DtsGnNfile->setDataSet(QryGnNfile);

    LblTitulo = kv::create<QLabel>(this, QStringLiteral("LblTitulo"));
    LblTitulo->setText(QStringLiteral("Notas"));
    QFont tf = f;
    tf.setPointSize(12);
    tf.setBold(true);
    LblTitulo->setFont(tf);
    LblTitulo->setGeometry(8, 4, 120, 22);
    LblTema = kv::create<QLabel>(this, QStringLiteral("LblTema"));
    LblTema->setText(QStringLiteral("Tema"));
    LblTema->setGeometry(8, 28, 60, 14);
    DBEdtTema = kv::create<kv::DBEdit>(this, QStringLiteral("DBEdtTema"));
    DBEdtTema->setGeometry(8, 43, 359, 21);
    DBEdtTema->setDataSource(DtsGnNotas);
    DBEdtTema->setDataField(QStringLiteral("TEM_NOTA"));

    DBNvgNotas = kv::create<TKNavegador>(this, QStringLiteral("DBNvgNotas"));
    using NB = kv::NavigateBtn;
    using Nav = kv::DBNavigator;
    // Full set for the list of notes. PGenerarNotaUnica replaces it with a shorter one.
    DBNvgNotas->setVisibleButtons(Nav::bit(NB::First) | Nav::bit(NB::Prior) | Nav::bit(NB::Next) | Nav::bit(NB::Last) |
                                  Nav::bit(NB::Insert) | Nav::bit(NB::Delete) | Nav::bit(NB::Edit) | Nav::bit(NB::Post) |
                                  Nav::bit(NB::Cancel));
    // The navigator must not ask, because the beforeDelete hook puts its own question; with both,
    // the user would have to confirm twice.
    DBNvgNotas->setConfirmDelete(false);
    DBNvgNotas->setDataSource(DtsGnNotas);
    DBNvgNotas->setGeometry(8, 68, 270, 25);
    DtsGnNotas->setSNavigator(DBNvgNotas);
    SpdBttnVista = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnVista"));
    SpdBttnVista->setGeometry(290, 68, 25, 25);
    SpdBttnVista->setToolTip(QStringLiteral("Lista / Nota"));
    SpdBttnVista->setGlyph(kv::bitmap(QStringLiteral("NOTAS")), 1);
    connect(SpdBttnVista, &QToolButton::clicked, this, kv::guarded([this](bool) { AlternarVista(); }));
    SpdBttnImprimir = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnImprimir"));
    SpdBttnImprimir->setGeometry(320, 68, 25, 25);
    SpdBttnImprimir->setToolTip(QStringLiteral("Imprimir"));
    SpdBttnImprimir->setText(QStringLiteral("Imp"));
    connect(SpdBttnImprimir, &QToolButton::clicked, this, kv::guarded([this](bool) { ImprimirNota(); }));

    DBGrid1 = kv::create<TMorvexDBgrid>(this, QStringLiteral("DBGrid1"));
    // Same rectangle as the page control below. The two are alternative views of the same dataset,
    // and AlternarVista shows one while hiding the other.
    DBGrid1->setGeometry(8, 98, 359, 340);
    DBGrid1->setDataSource(DtsGnNotas);
    QList<kv::GridColumn> cols;
    for (const char* c : {"TEM_NOTA", "ALE_NOTA", "FEC_ALER", "CUM_ALER", "PRI_ALER", "COR_ALER", "FEC_NOTA", "DES_NOT1",
                          "DES_NOT2", "DES_NOT3", "DES_NOT4", "DES_NOT5"})
        cols << kv::GridColumn{QString::fromLatin1(c)};
    DBGrid1->setColumns(cols);
    // The list is for looking and moving; changes are made through the controls on the pages.
    DBGrid1->setReadOnly(true);

    PgCtrlNotas = new NotesPageControl(this);
    // Created with new because of the local subclass, so the object name and the registration are
    // done by hand here.
    PgCtrlNotas->setObjectName(QStringLiteral("PgCtrlNotas"));
    kv::registerComponent(this, PgCtrlNotas);
    PgCtrlNotas->setGeometry(8, 98, 359, 340);
    buildPages();

    StatusBar1 = kv::create<QStatusBar>(this, QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(0, 444, 375, 22);
    StatusBar1->setSizeGripEnabled(false);
    // Minimum widths of the user, fixed text and date panels: 80 + 170 + 90 = 340, which leaves 35
    // pixels of the 375 for margins and spacing.
    const int widths[3] = {80, 170, 90};
    for (int i = 0; i < 3; ++i) {
        StatusPanel[i] = new QLabel(StatusBar1);
        StatusPanel[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanel[i]->setAlignment(Qt::AlignCenter);
        StatusPanel[i]->setMinimumWidth(widths[i]);
        StatusBar1->addWidget(StatusPanel[i]);
    }
    StatusPanel[1]->setText(QStringLiteral("Notas y alertas"));
}

// Needs the data sources made earlier in build, as the controls created here are bound to them at
// once.
void TFrmNotas::buildPages() {
    TbShtNotas = PgCtrlNotas->addPage(QStringLiteral("TbShtNotas"), QStringLiteral("Notas"), this);
    TbShtTexto = PgCtrlNotas->addPage(QStringLiteral("TbShtTexto"), QStringLiteral("Texto"), this);
    TbShtArchivos = PgCtrlNotas->addPage(QStringLiteral("TbShtArchivos"), QStringLiteral("Archivos"), this);

    // "Notas": type, the five lines, the alternate user, the alert.
    DBRdGrpTipo = new NotesRadioGroup(TbShtNotas, QStringLiteral("  Tipo  "), {QStringLiteral("Genérica"), QStringLiteral("Usuario")},
                                      {QStringLiteral("G"), QStringLiteral("U")});
    DBRdGrpTipo->setObjectName(QStringLiteral("DBRdGrpTipo"));
    kv::registerComponent(this, DBRdGrpTipo);
    DBRdGrpTipo->setGeometry(4, 4, 110, 60);
    DBRdGrpTipo->setDataSource(DtsGnNotas);
    // Stores G or U. A note with G is also listed for users other than its author, through the
    // second branch of the condition in AbrirNotas.
    DBRdGrpTipo->setDataField(QStringLiteral("TIP_ALER"));

    GrpBxNotas = kv::create<QGroupBox>(this, QStringLiteral("GrpBxNotas"), TbShtNotas);
    GrpBxNotas->setTitle(QStringLiteral(" Notas "));
    GrpBxNotas->setGeometry(4, 66, 345, 138);
    // Line i is bound to DES_NOT(i+1). Rows are 23 pixels apart: the fifth starts at 18 + 4 * 23 =
    // 110 and ends at 131, inside the box height of 138.
    for (int i = 0; i < 5; ++i) {
        auto* l = new QLabel(QStringLiteral("%1:").arg(i + 1), GrpBxNotas);
        l->setGeometry(6, 18 + i * 23, 14, 21);
        DBEdtNota[i] = kv::create<kv::DBEdit>(this, QStringLiteral("DBEdtNota%1").arg(i + 1), GrpBxNotas);
        DBEdtNota[i]->setGeometry(22, 18 + i * 23, 316, 21);
        DBEdtNota[i]->setDataSource(DtsGnNotas);
        DBEdtNota[i]->setDataField(QStringLiteral("DES_NOT%1").arg(i + 1));
    }
    auto* lu = new QLabel(QStringLiteral("Usuario Alterno"), TbShtNotas);
    lu->setGeometry(120, 8, 120, 14);
    // Has no entries yet; fillUsers loads them when the window is shown, since it needs a
    // connection.
    DBLkpUsuAlte = kv::create<TDBCmbCodigoBox>(this, QStringLiteral("DBLkpUsuAlte"), TbShtNotas);
    DBLkpUsuAlte->setStyle(csDropDownList);
    DBLkpUsuAlte->setGeometry(120, 24, 229, 21);
    DBLkpUsuAlte->setDataSource(DtsGnNotas);
    DBLkpUsuAlte->setDataField(QStringLiteral("USU_ALTE"));

    GrpBxAlerta = kv::create<QGroupBox>(this, QStringLiteral("GrpBxAlerta"), TbShtNotas);
    GrpBxAlerta->setTitle(QStringLiteral(" Alerta "));
    GrpBxAlerta->setGeometry(4, 208, 345, 100);
    auto* lf = new QLabel(QStringLiteral("Fecha"), GrpBxAlerta);
    lf->setGeometry(8, 18, 40, 14);
    DBEdtFecha = kv::create<kv::DBEdit>(this, QStringLiteral("DBEdtFecha"), GrpBxAlerta);
    DBEdtFecha->setGeometry(8, 33, 130, 21);
    DBEdtFecha->setDataSource(DtsGnNotas);
    DBEdtFecha->setDataField(QStringLiteral("FEC_ALER"));
    SpdBttnFecha = kv::create<TKsFecha>(this, QStringLiteral("SpdBttnFecha"), GrpBxAlerta);
    SpdBttnFecha->setGeometry(140, 33, 21, 21);
    SpdBttnFecha->setDataSource(DtsGnNotas);
    SpdBttnFecha->setDatField(QStringLiteral("FEC_ALER"));
    DBChkCumplida = new NotesCheckBox(GrpBxAlerta, QStringLiteral("Cumplida"));
    DBChkMostrar = new NotesCheckBox(GrpBxAlerta, QStringLiteral("Mostrar "));
    DBChkCorreo = new NotesCheckBox(GrpBxAlerta, QStringLiteral("Correo"));
    DBChkAlertas = new NotesCheckBox(GrpBxAlerta, QStringLiteral("Alertas"));
    const std::pair<NotesCheckBox*, const char*> checks[] = {
        {DBChkCumplida, "CUM_ALER"}, {DBChkMostrar, "MOS_NOTA"}, {DBChkCorreo, "COR_ALER"}, {DBChkAlertas, "ALE_NOTA"}};
    // Left edges come out as 8, 90, 172 and 254, so the fourth box ends at 334, within the 345 of
    // the group.
    int x = 8;
    for (const auto& [box, field] : checks) {
        box->setObjectName(QStringLiteral("DBChk") + QString::fromLatin1(field));
        kv::registerComponent(this, box);
        box->setDataSource(DtsGnNotas);
        box->setDataField(QString::fromLatin1(field));
        box->setGeometry(x, 62, 80, 18);
        x += 82;
    }
    // Replaces the field-based names given in the loop, such as DBChkCUM_ALER, with the final
    // ones.
    DBChkCumplida->setObjectName(QStringLiteral("DBChkCumplida"));
    DBChkMostrar->setObjectName(QStringLiteral("DBChkMostrar"));
    DBChkCorreo->setObjectName(QStringLiteral("DBChkCorreo"));
    DBChkAlertas->setObjectName(QStringLiteral("DBChkAlertas"));
    // Reacts to the click itself, so the alert controls follow the box at once, before the note is
    // posted.
    DBChkAlertas->OnClick = [this] { AlertasClick(); };
    auto* lp = new QLabel(QStringLiteral("Prioridad"), GrpBxAlerta);
    lp->setGeometry(172, 18, 60, 14);
    DBCmbPrioridad = kv::create<TDBCmbCodigoBox>(this, QStringLiteral("DBCmbPrioridad"), GrpBxAlerta);
    DBCmbPrioridad->setStyle(csDropDownList);
    DBCmbPrioridad->setGeometry(172, 33, 160, 21);
    DBCmbPrioridad->setItems({QStringLiteral("Alta"), QStringLiteral("Media"), QStringLiteral("Baja")});
    // Paired with the texts by position: Alta is 0, Media is 1 and Baja is 2. PRI_ALER holds the
    // code, so reordering one list without the other would change the meaning of stored notes. The
    // default "1" written when an alert is switched on is therefore Media.
    DBCmbPrioridad->setCodigos({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")});
    DBCmbPrioridad->setDataSource(DtsGnNotas);
    DBCmbPrioridad->setDataField(QStringLiteral("PRI_ALER"));
    // The priority images: red, amber and green marks before the texts.
    for (int i = 0; i < 3; ++i) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The index is that of the item list above: 0 red for Alta, 1 amber for Media, 2 green for
        // Baja.
        p.setBrush(i == 0 ? QColor(200, 30, 30) : i == 1 ? QColor(230, 160, 20) : QColor(40, 150, 60));
        p.setPen(Qt::NoPen);
        p.drawEllipse(2, 2, 12, 12);
        // Ends the painting before the pixmap is copied into an icon, while it is no longer in use
        // by the painter.
        p.end();
        DBCmbPrioridad->setItemIcon(i, QIcon(pm));
    }

    // "Texto": the long text.
    DBMemoTexto = kv::create<kv::DBMemo>(this, QStringLiteral("DBMemoTexto"), TbShtTexto);
    // This page uses a layout instead of fixed positions, so the memo fills whatever size the page
    // gets.
    auto* lt = new QVBoxLayout(TbShtTexto);
    lt->setContentsMargins(4, 4, 4, 4);
    lt->addWidget(DBMemoTexto);
    DBMemoTexto->setDataSource(DtsGnNotas);
    DBMemoTexto->setDataField(QStringLiteral("LIT_NOTA"));

    // "Archivos": the files of the note.
    KNavegador2 = kv::create<TKNavegador>(this, QStringLiteral("KNavegador2"), TbShtArchivos);
    // No movement buttons here: the row is chosen in the grid below.
    KNavegador2->setVisibleButtons(kv::DBNavigator::bit(kv::NavigateBtn::Insert) |
                                   kv::DBNavigator::bit(kv::NavigateBtn::Delete) |
                                   kv::DBNavigator::bit(kv::NavigateBtn::Edit) |
                                   kv::DBNavigator::bit(kv::NavigateBtn::Post) |
                                   kv::DBNavigator::bit(kv::NavigateBtn::Cancel));
    KNavegador2->setDataSource(DtsGnNfile);
    KNavegador2->setGeometry(4, 4, 150, 25);
    DtsGnNfile->setSNavigator(KNavegador2);
    BtnAbrir = kv::create<QPushButton>(this, QStringLiteral("BtnAbrir"), TbShtArchivos);
    BtnAbrir->setText(QStringLiteral("&Abrir"));
    BtnAbrir->setGeometry(270, 4, 75, 25);
    connect(BtnAbrir, &QPushButton::clicked, this, kv::guarded([this](bool) { AbrirArchivo(); }));
    DBGrid2 = kv::create<TMorvexDBgrid>(this, QStringLiteral("DBGrid2"), TbShtArchivos);
    DBGrid2->setGeometry(4, 34, 345, 276);
    DBGrid2->setDataSource(DtsGnNfile);
    // The order matters elsewhere: the ellipsis button, the key filter and the double click all
    // recognise the path column by its index, 1.
    DBGrid2->setColumns({kv::GridColumn{QStringLiteral("DES_FILE"), QStringLiteral("Descripción"), 262},
                         kv::GridColumn{QStringLiteral("RUT_FILE"), QStringLiteral("Archivos"), 331, true}});
    // The ellipsis of the path column: a button at the right end of the current path cell.
    auto* ellipsis = kv::create<QToolButton>(this, QStringLiteral("BtnElipsis"), DBGrid2->viewport());
    ellipsis->setText(QStringLiteral("…"));
    ellipsis->setToolTip(QStringLiteral("Archivo a Adicionar"));
    ellipsis->hide();
    connect(ellipsis, &QToolButton::clicked, this, kv::guarded([this](bool) { ElegirArchivo(); }));
    // Recomputes both the position and the visibility, so it can be called after any change
    // without knowing what changed.
    auto placeEllipsis = [this, ellipsis] {
        const QModelIndex i = DBGrid2->currentIndex();
        const QRect r = DBGrid2->visualRect(i);
        // Shown while the files dataset is open and the current cell lies in the path column with
        // a usable rectangle.
        const bool show = QryGnNfile->active() && i.isValid() && i.column() == 1 && r.isValid();
        // A square as tall as the row, flush with the right edge. QRect::right is the last pixel
        // inside, hence the + 1: with right 330 and height 20 the button starts at 311 and covers
        // up to 330.
        if (show) ellipsis->setGeometry(r.right() - r.height() + 1, r.top(), r.height(), r.height());
        ellipsis->setVisible(show);
    };
    // Bound to the selection model the grid has now. Setting another model on a Qt view brings
    // another selection model, so this connection would have to be made again after such a change.
    connect(DBGrid2->selectionModel(), &QItemSelectionModel::currentChanged, this, placeEllipsis);
    // Scrolling moves the current cell without changing it, so currentChanged alone would not
    // reposition the button.
    connect(DBGrid2->horizontalScrollBar(), &QScrollBar::valueChanged, this, placeEllipsis);
    connect(DBGrid2->verticalScrollBar(), &QScrollBar::valueChanged, this, placeEllipsis);
    DBGrid2->viewport()->installEventFilter(this);
    // Lets eventFilter see the key presses before the grid handles them.
    DBGrid2->installEventFilter(this);
    // On the path column a double click chooses a file, on the description it opens the one
    // already attached.
    connect(DBGrid2, &QAbstractItemView::doubleClicked, this, kv::guarded([this](const QModelIndex& i) {
                if (i.column() == 1) ElegirArchivo();
                else AbrirArchivo();
            }));
    PgCtrlNotas->setActivePageIndex(0);
}

// Modifiers are not examined, so Enter chooses the file with or without Ctrl. Keys pressed in the
// description column go on to the grid.
bool TFrmNotas::eventFilter(QObject* watched, QEvent* event) {
    // The ellipsis of the path column: Ctrl+Enter or F2 on the column choose the file.
    if (watched == DBGrid2 && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (DBGrid2->currentIndex().column() == 1 && (k->key() == Qt::Key_F2 || k->key() == Qt::Key_Return ||
                                                       k->key() == Qt::Key_Enter)) {
            // Qt does not support exceptions travelling through its event delivery, so an error is
            // reported here instead of being let out of the filter.
            try {
                ElegirArchivo();
            } catch (...) {
                kv::application().handleCurrentException();
            }
            // The key counts as handled, so the grid does not also act on it, for example by
            // starting to edit the cell.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ------------------------------------------------------------------ entry points

void TFrmNotas::AsignarServidor(SDCOMConnection* connection) {
    // Has to run before a query is opened. The connection of QryGnNotas is also the one used for
    // direct server calls in SiguienteNumeroNota and serverNow.
    for (SClientDataSet* ds : {QryGnConot, QryValidar, QryGnNfile, QryBiEmple, QryUsuarios, QryTemporal, QryGnNotas, QryExiste})
        ds->setRemoteServer(connection);
}

void TFrmNotas::CerrarNotas() {
    // Closes just the notes; the user, detail and file datasets are left as they are.
    QryGnNotas->close();
}

// Call it after FUsuario is assigned. The time is that of the call and is not refreshed while the
// window stays open.
void TFrmNotas::setStatus() {
    StatusPanel[0]->setText(FUsuario);
    const QDateTime now = QDateTime::currentDateTime();
    StatusPanel[2]->setText(kv::formatDate(now.date()) + QLatin1Char(' ') + now.toString(QStringLiteral("HH:mm")));
}

int TFrmNotas::runModal() {
    // Blocks until the window is closed, which lets the entry points read results and close the
    // notes afterwards.
    return kv::Dialogs::current().exec(*this);
}

// Shows the list of notes for a form, or for one field and content of it. The context members are
// assigned before AbrirNotas because the afterOpen hook already reads FNombreForma when the result
// is empty.
void TFrmNotas::PGenerarNotas(QObject*, SDCOMConnection* pDCServidor, const QString& pCodigoUsuario,
                              const QString& pNombreForma, const QString& pTituloForma, const QString& pNombreCampo,
                              const QString& pTituloCampo, const QString& pTemaCampo) {
    AsignarServidor(pDCServidor);
    FUsuario = pCodigoUsuario;
    setStatus();
    FNombreForma = pNombreForma;
    FNombreCampo = pNombreCampo;
    FTemaCampo = pTemaCampo;
    FTituloForma = pTituloForma;
    AbrirNotas(FUsuario, FNombreForma, FNombreCampo, FTemaCampo);
    // With form title Clientes, field title Ciudad and content Lima the caption is
    // Clientes-Ciudad-Lima; without a field name it is just Clientes.
    setWindowTitle(!pNombreCampo.isEmpty() ? pTituloForma + QLatin1Char('-') + pTituloCampo + QLatin1Char('-') + pTemaCampo
                                           : pTituloForma);
    runModal();
    CerrarNotas();
}

// Shows a single note, found by form, author and number. Unlike PGenerarNotas it builds the
// caption from the form name, not from its title; the title still heads the delete questions.
void TFrmNotas::PGenerarNotaUnica(QObject*, SDCOMConnection* pDCServidor, const QString& pCodigoUsuario,
                                  const QString& pNombreForma, const QString& pTituloForma, const QString& pNombreCampo,
                                  const QString& pTituloCampo, const QString& pTemaCampo, int pRmtNota) {
    AsignarServidor(pDCServidor);
    FUsuario = pCodigoUsuario;
    setStatus();
    FNombreForma = pNombreForma;
    FNombreCampo = pNombreCampo;
    FTemaCampo = pTemaCampo;
    FTituloForma = pTituloForma;
    using NB = kv::NavigateBtn;
    using Nav = kv::DBNavigator;
    // With one numbered note there is nothing to move to, and leaving out Insert keeps new notes
    // from being started with this navigator.
    DBNvgNotas->setVisibleButtons(Nav::bit(NB::Delete) | Nav::bit(NB::Edit) | Nav::bit(NB::Post) | Nav::bit(NB::Cancel));
    AbrirNotaUsuario(FUsuario, FNombreForma, pRmtNota);
    setWindowTitle(!pNombreCampo.isEmpty() ? pNombreForma + QLatin1Char('-') + pTituloCampo + QLatin1Char('-') + pTemaCampo
                                           : pNombreForma);
    runModal();
    CerrarNotas();
}

// Answers without showing the window, which is why the status bar is not filled in. It still
// overwrites the stored user, form, field and content, so the following entry point must set its
// own.
bool TFrmNotas::PExistenNotas(QObject*, SDCOMConnection* pDCServidor, const QString& pCodigoUsuario,
                              const QString& pNombreForma, const QString& pNombreCampo, const QString& pTemaCampo,
                              const QString& pAliasName) {
    AsignarServidor(pDCServidor);
    FUsuario = pCodigoUsuario;
    FNombreForma = pNombreForma;
    FNombreCampo = pNombreCampo;
    FTemaCampo = pTemaCampo;
    FAliasName = pAliasName;
    const int n = ContarNotas(FUsuario, FNombreForma, FNombreCampo, FTemaCampo);
    CerrarNotas();
    return n > 0;
}

// Shows one note by form and number, whoever wrote it, and returns S if something was posted or
// deleted while the window was open, otherwise N.
QString TFrmNotas::PVerNota(QObject*, SDCOMConnection* pDCServidor, const QString& pCodUsua, const QString& pStForNota,
                            int pInRmtNota) {
    QString result = QStringLiteral("N");
    AsignarServidor(pDCServidor);
    FUsuario = pCodUsua;
    setStatus();
    FNombreForma = pStForNota;
    // Cleared so that values from an earlier call do not end up in CAM_NOTA, TEM_NOTA or CON_CAMP
    // of a new record.
    FNombreCampo.clear();
    FTemaCampo.clear();
    AbrirNota(pStForNota, pInRmtNota);
    setWindowTitle(QStringLiteral("Nota"));
    runModal();
    CerrarNotas();
    // Read after the modal run: showEvent resets the flag when the window appears, and the post
    // and delete hooks raise it.
    if (gBoModificado) result = QStringLiteral("S");
    return result;
}

// ------------------------------------------------------------------ queries

void TFrmNotas::setNotasSql(const QString& where) {
    // Leaves the dataset closed with new text and no parameter values. The caller sets its own
    // parameters afterwards and then opens; values set before this call would be lost.
    QryGnNotas->close();
    QryGnNotas->setCommandText(kSelect + where);
    QryGnNotas->params().clear();
}

// Selects two groups joined by OR: the user's own notes about the form, and the generic ones
// (TIP_ALER G) about it from whichever author. Both groups carry the same field condition, so a
// generic note about another field stays out.
void TFrmNotas::AbrirNotas(const QString& user, const QString& form, const QString& field, const QString& content) {
    // Without a field just the notes attached to the form as a whole appear, those where CAM_NOTA
    // is null; notes about single fields are not mixed in.
    const bool byField = !field.isEmpty();
    const QString part1 = byField ? like("UPPER(CAM_NOTA)", ":PST_CAM_NOTA") + QStringLiteral(" AND ") +
                                        like("UPPER(CON_CAMP)", ":PST_CON_CAMP")
                                  : QStringLiteral("CAM_NOTA IS NULL");
    const QString part2 = byField ? part1 : QStringLiteral("UPPER(CAM_NOTA) IS NULL");
    // %1 is used twice, so the form parameter occurs twice in the SQL and gets its value once, by
    // name. The four pieces are replaced in a single arg call, so their text is not scanned again
    // for place markers.
    setNotasSql(QStringLiteral("WHERE (%1 AND %2 AND %3) OR (UPPER(TIP_ALER) = :PST_TIP_ALER AND %1 AND %4)")
                    .arg(like("UPPER(FOR_NOTA)", ":PST_FOR_NOTA"), like("UPPER(USU_NOTA)", ":PST_USU_NOTA"), part1, part2));
    kv::Params& p = QryGnNotas->params();
    p.setValue(QStringLiteral("PST_TIP_ALER"), QStringLiteral("G"));
    // Uppercased to match UPPER on the column, then escaped, so a lower-case form name finds the
    // same notes.
    p.setValue(QStringLiteral("PST_FOR_NOTA"), likeValue(kv::upperAscii(form)));
    p.setValue(QStringLiteral("PST_USU_NOTA"), likeValue(kv::upperAscii(user)));
    // These two parameters occur in the SQL just when there is a field, so they are set under the
    // same condition.
    if (byField) {
        p.setValue(QStringLiteral("PST_CAM_NOTA"), likeValue(kv::upperAscii(field)));
        p.setValue(QStringLiteral("PST_CON_CAMP"), likeValue(kv::upperAscii(content)));
    }
    QryGnNotas->open();
}

// The notes of `user` about `form` (or about a field and content of it), and the generic ones,
// as the count and the existence test ask for them: `select` comes before the condition.
static void notesOf(kv::ClientDataSet& q, const QString& select, const QString& user, const QString& form,
                    const QString& field, const QString& content) {
    // A field made up of blanks counts as no field here.
    const bool byField = !kv::trimmed(field).isEmpty();
    QString own, generic;
    if (byField) {
        own = QStringLiteral("UPPER(CAM_NOTA) LIKE UPPER(:P_CAM_NOTA) ESCAPE '\\' AND ") +
              like("UPPER(CON_CAMP)", ":P_CON_CAMP");
        generic = like("UPPER(CAM_NOTA)", ":P_CAM_NOTA") + QStringLiteral(" AND ") + like("UPPER(CON_CAMP)", ":P_CON_CAMP");
    } else {
        own = generic = QStringLiteral("CAM_NOTA IS NULL");
    }
    q.close();
    // The arg call applies to the literal alone, so text in select is joined as it is and is not
    // searched for place markers.
    q.setCommandText(select + QStringLiteral(" FROM GN_NOTAS WHERE (%1 AND %2 AND %3) OR (TIP_ALER LIKE 'G' AND %1 AND %4)")
                                  .arg(like("UPPER(FOR_NOTA)", ":P_FOR_NOTA"), like("UPPER(USU_NOTA)", ":P_USU_NOTA"), own,
                                       generic));
    kv::Params& p = q.params();
    // Drops the values of a previous call before the new ones are set. The query is left closed,
    // and opening it is up to the caller.
    p.clear();
    p.setValue(QStringLiteral("P_FOR_NOTA"), likeValue(kv::upperAscii(form)));
    p.setValue(QStringLiteral("P_USU_NOTA"), likeValue(kv::upperAscii(user)));
    if (byField) {
        p.setValue(QStringLiteral("P_CAM_NOTA"), likeValue(kv::upperAscii(field)));
        p.setValue(QStringLiteral("P_CON_CAMP"), likeValue(kv::upperAscii(content)));
    }
}

// Works on the query it is given and replaces its command text and parameters; the query is closed
// when it returns normally.
bool TFrmNotas::HayNotas(kv::ClientDataSet& query, const QString& user, const QString& form, const QString& field,
                         const QString& content) {
    notesOf(query, QStringLiteral("SELECT 1 AS EXISTE"), user, form, field, content);
    // One row is enough to answer yes, so the server need not gather the rest.
    query.setCommandText(query.commandText() + QStringLiteral(" LIMIT 1"));
    query.open();
    const bool found = !query.isEmpty();
    query.close();
    return found;
}

int TFrmNotas::ContarNotas(const QString& user, const QString& form, const QString& field, const QString& content) {
    // COUNT skips null values, but the LIKE on FOR_NOTA already rules those rows out, so the
    // result equals the number of matching notes.
    notesOf(*QryExiste, QStringLiteral("SELECT COUNT(FOR_NOTA) AS EXISTE"), user, form, field, content);
    QryExiste->open();
    const int n = QryExiste->isEmpty() ? 0 : QryExiste->fieldByName(QStringLiteral("EXISTE"))->asInteger();
    QryExiste->close();
    return n;
}

void TFrmNotas::AbrirNotaUsuario(const QString& user, const QString& form, int number) {
    // The author has to match here even for a generic note, unlike in AbrirNotas, so a number
    // belonging to another user gives an empty result.
    setNotasSql(QStringLiteral("WHERE %1 AND %2 AND RMT_NOTA = :P_RMT_NOTA")
                    .arg(like("UPPER(FOR_NOTA)", ":P_FOR_NOTA"), like("UPPER(USU_NOTA)", ":P_USU_NOTA")));
    kv::Params& p = QryGnNotas->params();
    p.setValue(QStringLiteral("P_FOR_NOTA"), likeValue(kv::upperAscii(form)));
    p.setValue(QStringLiteral("P_USU_NOTA"), likeValue(kv::upperAscii(user)));
    p.setValue(QStringLiteral("P_RMT_NOTA"), number);
    QryGnNotas->open();
}

void TFrmNotas::AbrirNota(const QString& form, int number) {
    // Uses equality and binds the form as received, while the column is uppercased: the caller
    // must pass the form in upper case to get a match. No wildcard escape is needed without LIKE.
    setNotasSql(QStringLiteral("WHERE UPPER(FOR_NOTA) = :FOR_NOTA AND RMT_NOTA = :RMT_NOTA"));
    kv::Params& p = QryGnNotas->params();
    p.setValue(QStringLiteral("FOR_NOTA"), form);
    p.setValue(QStringLiteral("RMT_NOTA"), number);
    QryGnNotas->open();
}

// Asks the server for the number, so that clients do not work it out from the rows they happen to
// hold. The first argument carries the operation and the form; the second is an empty list that is
// read back after the call as the reply.
int TFrmNotas::SiguienteNumeroNota(const QString& form) {
    auto* server = qobject_cast<SDCOMConnection*>(dynamic_cast<QObject*>(QryGnNotas->remoteServer()));
    // Checked before the call below, which would otherwise go through a null pointer.
    if (!QryGnNotas->remoteServer()) throw kv::Error(QStringLiteral("Las notas no tienen servidor asignado"));
    (void)server;
    QVariantList args{QVariant(QVariantList{QStringLiteral("ReservarNumeroNota"), form}), QVariant(QVariantList())};
    const int r = QryGnNotas->remoteServer()->call(QStringLiteral("Generic"), args).toInt();
    const QVariantList out = args.value(1).toList();
    // A non-zero result means failure, with the message in the first element of the reply. On zero
    // the number is the second element: a reply of ("", 17) gives 17.
    if (r != 0) throw kv::Error(out.value(0).toString());
    return out.value(1).toInt();
}

// Takes the time from the server so that stamps do not depend on the client clock. Without a
// connection, or when the answer is not a valid date, it falls back to the local time.
QDateTime TFrmNotas::serverNow() {
    QVariantList args;
    const QVariant v = QryGnNotas->remoteServer() ? QryGnNotas->remoteServer()->call(QStringLiteral("BuscarFechaServidor"), args)
                                                  : QVariant();
    const QDateTime dt = v.toDateTime();
    return dt.isValid() ? dt : QDateTime::currentDateTime();
}

// ------------------------------------------------------------------ notes rules

void TFrmNotas::wireNotes() {
    auto value = [](kv::ClientDataSet& ds, const char* name) { return ds.fieldByName(QString::fromLatin1(name))->asString(); };
    // The hooks below capture these helpers by value, because they go on running long after
    // wireNotes has returned.
    auto set = [](kv::ClientDataSet& ds, const char* name, const QVariant& v) {
        ds.fieldByName(QString::fromLatin1(name))->setValue(v);
    };
    // Runs on each open, so the field hook, the labels and the mail details are set up again for
    // every result.
    QryGnNotas->afterOpen = [this, set](kv::ClientDataSet& ds) {
        // Keeps the alert fields consistent with ALE_NOTA. N clears the date and priority and
        // turns the three marks off. Another value starts an alert as not fulfilled, without mail,
        // shown, and with priority 1. The alert date is left for the user, and beforePost insists
        // on it.
        if (kv::Field* f = ds.findField(QStringLiteral("ALE_NOTA"))) f->onChange = [set](kv::Field& a) {
            if (a.isNull()) return;
            kv::ClientDataSet& d = *a.dataSet();
            if (a.asString() == QLatin1String("N")) {
                set(d, "CUM_ALER", QStringLiteral("N"));
                set(d, "FEC_ALER", QVariant());
                set(d, "PRI_ALER", QVariant());
                set(d, "COR_ALER", QStringLiteral("N"));
                set(d, "MOS_NOTA", QStringLiteral("N"));
            } else {
                set(d, "CUM_ALER", QStringLiteral("N"));
                set(d, "COR_ALER", QStringLiteral("N"));
                set(d, "MOS_NOTA", QStringLiteral("S"));
                set(d, "PRI_ALER", QStringLiteral("1"));
            }
        };
        const std::pair<const char*, const char*> labels[] = {
            {"ALE_NOTA", "Alerta"}, {"TIP_ALER", "Tipo"}, {"FEC_ALER", "Fecha Alerta"}, {"CUM_ALER", "Cumplio Alerta"},
            {"TEM_NOTA", "Tema Nota"}, {"PRI_ALER", "Prioridad Alerta"}, {"COR_ALER", "Correo Alerta"},
            {"FEC_NOTA", "Fecha Nota"}, {"DES_NOT1", "Nota Uno"}, {"DES_NOT2", "Nota Dos"}, {"DES_NOT3", "Nota Tres"},
            {"DES_NOT4", "Nota Cuatro"}, {"DES_NOT5", "Nota Cinco"}};
        for (const auto& [name, label] : labels)
            if (kv::Field* f = ds.findField(QString::fromLatin1(name))) f->setDisplayLabel(QString::fromUtf8(label));
        if (kv::Field* t = ds.findField(QStringLiteral("TEM_NOTA"))) t->setRequired(false); // checked before post
        // An empty result has no row to take the form from, so the form given by the caller is
        // used.
        reopenConot(ds.isEmpty() ? FNombreForma : ds.fieldByName(QStringLiteral("FOR_NOTA"))->asString());
    };
    QryGnNotas->afterScroll = [this](kv::ClientDataSet& ds) {
        // While a note is being inserted or edited the details and files are left alone; they are
        // reopened once the dataset is back to browsing.
        if (ds.state() != kv::DataSetState::Browse) return;
        const QString form = ds.fieldByName(QStringLiteral("FOR_NOTA"))->asString();
        reopenConot(kv::upperAscii(form));
        kv::Field& n = *ds.fieldByName(QStringLiteral("RMT_NOTA"));
        // A note without a number has no files to look up, and closing the dataset keeps those of
        // the previous note off the page.
        if (n.isNull()) {
            QryGnNfile->close();
            return;
        }
        AbrirArchivos(form, n.asInteger());
    };
    // The order counts: ALE_NOTA is set first because its change handler also writes MOS_NOTA,
    // turning it to N, and the following line then sets it to S. Reversed, a new note would start
    // as not shown.
    QryGnNotas->onNewRecord = [this, set](kv::ClientDataSet& ds) {
        const QDateTime now = QDateTime::currentDateTime();
        set(ds, "ALE_NOTA", QStringLiteral("N"));
        set(ds, "MOS_NOTA", QStringLiteral("S"));
        set(ds, "USU_NOTA", FUsuario);
        set(ds, "USU_ALTE", FUsuario);
        set(ds, "FOR_NOTA", FNombreForma);
        set(ds, "FEC_NOTA", now);
        set(ds, "TIP_ALER", QStringLiteral("U"));
        set(ds, "ACT_USUA", FUsuario);
        set(ds, "ACT_ESTA", QStringLiteral("A"));
        set(ds, "ACT_HORA", now);
        // Left null when the notes are about the whole form, which is exactly what AbrirNotas
        // looks for in that case; an empty string might not be found again.
        if (!FNombreCampo.isEmpty()) set(ds, "CAM_NOTA", FNombreCampo);
        // The content serves both as the suggested subject, which the user can change, and as
        // CON_CAMP, the value the notes of a field are later searched by.
        if (!FTemaCampo.isEmpty()) {
            set(ds, "TEM_NOTA", FTemaCampo);
            set(ds, "CON_CAMP", FTemaCampo);
        }
    };
    // Marks the row as modified, replacing the A given to new records, and stamps it with the
    // server time. ACT_USUA is not touched here.
    QryGnNotas->afterEdit = [this, set](kv::ClientDataSet& ds) {
        set(ds, "ACT_ESTA", QStringLiteral("M"));
        set(ds, "ACT_HORA", serverNow());
    };
    // An exception thrown here stops the post and leaves the user in the record to complete it.
    // The alert checks apply when ALE_NOTA is S.
    QryGnNotas->beforePost = [this, value](kv::ClientDataSet& ds) {
        if (value(ds, "ALE_NOTA") == QLatin1String("S")) {
            if (ds.fieldByName(QStringLiteral("FEC_ALER"))->isNull())
                throw kv::Error(QStringLiteral("No Existe Fecha de Control Para Cumplimiento de Alerta!!"));
            if (ds.fieldByName(QStringLiteral("PRI_ALER"))->isNull())
                throw kv::Error(QStringLiteral("No Existe Prioridad de Alerta!!"));
        }
        if (ds.fieldByName(QStringLiteral("TEM_NOTA"))->isNull())
            throw kv::Error(QStringLiteral("No Existe Tema/Objeto de NOTA/ALERTA!!!"));
        kv::Field& n = *ds.fieldByName(QStringLiteral("RMT_NOTA"));
        // Done last so that a note refused by the checks above does not use up a number. A note
        // that already has one keeps it when edited.
        if (n.isNull()) n.setAsInteger(SiguienteNumeroNota(value(ds, "FOR_NOTA")));
        // Remembered for the mail details, whose new records take their note number from this
        // member.
        FRMT_NOTA = n.asInteger();
    };
    QryGnNotas->afterPost = [this, value](kv::ClientDataSet& ds) {
        ds.disableControls();
        // Its destructor switches the controls back on even when sending the mail throws;
        // otherwise the window would stay frozen on the old data.
        struct Enable {
            kv::ClientDataSet& d;
            ~Enable() { d.enableControls(); }
        } enable{ds};
        // Depends on the mark alone, so editing and posting such a note again sends the mail
        // again.
        if (value(ds, "COR_ALER") == QLatin1String("S")) EnviarCorreoNota();
        gBoModificado = true;
    };
    // Asks before deleting, and Abort cancels the deletion. With attached files there is a second
    // question, and a No there also comes before any record has been removed.
    QryGnNotas->beforeDelete = [this](kv::ClientDataSet&) {
        kv::Dialogs& d = kv::Dialogs::current();
        if (d.messageBox(QStringLiteral("Desea Eliminar el Registro?"), FTituloForma, kv::MsgIcon::Question,
                         kv::MsgButtons::YesNo) != kv::MsgResult::Yes)
            throw kv::Abort();
        if (QryGnNfile->active() && !QryGnNfile->isEmpty()) {
            if (d.messageBox(QStringLiteral("La nota seleccionada contiene archivos asociados que serán eliminados.\r\n"
                                            "Desea continuar?"),
                             FTituloForma, kv::MsgIcon::Question, kv::MsgButtons::YesNo) != kv::MsgResult::Yes)
                throw kv::Abort();
            // The file records go before their note. The loop ends when the dataset is empty, so
            // each pass must either remove a row or throw.
            while (!QryGnNfile->isEmpty()) {
                QryGnNfile->last();
                QryGnNfile->deleteRecord();
            }
        }
    };
    // A deletion counts as a change for the result of PVerNota, just like a post.
    QryGnNotas->afterDelete = [this](kv::ClientDataSet&) { gBoModificado = true; };
    DtsGnNotas->onDataChange = [this](kv::DataSource&, kv::Field* field) {
        // A field argument means that a single value changed, which does not alter which note is
        // current. A note still without a number leaves FRMT_NOTA as it was until beforePost
        // assigns one.
        if (field || !QryGnNotas->active()) return;
        if (kv::Field* n = QryGnNotas->findField(QStringLiteral("RMT_NOTA")); n && !n->isNull()) FRMT_NOTA = n->asInteger();
    };
    // Sets the alert controls from the stored value, for instance when the dataset opens or goes
    // into editing. AlertasClick covers the moment when the user changes the box.
    DtsGnNotas->onStateChange = [this](kv::DataSource&) {
        const bool alert = QryGnNotas->active() && QryGnNotas->findField(QStringLiteral("ALE_NOTA")) &&
                           QryGnNotas->fieldByName(QStringLiteral("ALE_NOTA"))->asString() == QLatin1String("S");
        for (QWidget* w : std::initializer_list<QWidget*>{DBChkCumplida, DBEdtFecha, SpdBttnFecha, DBChkCorreo,
                                                          DBCmbPrioridad, DBChkMostrar})
            w->setEnabled(alert);
    };
}

void TFrmNotas::AlertasClick() {
    const bool on = DBChkAlertas->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{DBChkCumplida, DBEdtFecha, SpdBttnFecha, DBChkCorreo, DBCmbPrioridad, DBChkMostrar})
        w->setEnabled(on);
    QPalette pal = DBEdtFecha->palette();
    // Gives the date box the button colour while it is disabled, so that it looks unavailable, and
    // the normal background when it is enabled.
    pal.setColor(QPalette::Base, on ? palette().color(QPalette::Base) : palette().color(QPalette::Button));
    DBEdtFecha->setPalette(pal);
    // Index 1 is Media, the same priority that the ALE_NOTA handler writes; -1 leaves the combo
    // without a choice.
    if (on) DBCmbPrioridad->setCurrentIndex(1);
    else DBCmbPrioridad->setCurrentIndex(-1);
}

// ------------------------------------------------------------------ mail details

void TFrmNotas::reopenConot(const QString& form) {
    // Closed first so that the parameters take effect with a fresh open.
    QryGnConot->close();
    QryGnConot->params().setValue(QStringLiteral("FOR_NOTA"), form);
    kv::Field* n = QryGnNotas->active() ? QryGnNotas->findField(QStringLiteral("RMT_NOTA")) : nullptr;
    // With no current note or no number yet, 0 is bound, so the query still runs with a definite
    // value.
    QryGnConot->params().setValue(QStringLiteral("RMT_NOTA"), n && !n->isNull() ? QVariant(n->asInteger()) : QVariant(0));
    QryGnConot->open();
}

// Looks up the employee of the current detail row and fills in the name. With locateActive, used
// when the code is typed, it accepts just a row with ind_acti A and also copies the company code.
// Without it, used for calculated fields, it takes whatever row has the code and writes nothing
// but the calculated name.
void TFrmNotas::empleado(bool locateActive) {
    kv::Field* code = QryGnConot->findField(QStringLiteral("COD_EMPL"));
    if (!code || code->isNull()) return;
    QryValidar->close();
    QryValidar->params().setValue(QStringLiteral("P_COD_EMPL"), code->asFloat());
    QryValidar->open();
    const bool found = locateActive ? QryValidar->locate(QStringLiteral("cod_empl;ind_acti"), {code->asFloat(), QStringLiteral("A")})
                                    : QryValidar->locate(QStringLiteral("cod_empl"), {code->asFloat()});
    // When the employee is not found the name and the company keep the values they had.
    if (!found) return;
    // Surname first, with the padding of both columns removed: "PEREZ  " and "ANA " give "PEREZ
    // ANA".
    const QString name = kv::trimmed(QryValidar->fieldByName(QStringLiteral("ape_empl"))->asString()) + QLatin1Char(' ') +
                         kv::trimmed(QryValidar->fieldByName(QStringLiteral("nom_empl"))->asString());
    if (locateActive)
        QryGnConot->fieldByName(QStringLiteral("COD_EMPR"))->setValue(QryValidar->fieldByName(QStringLiteral("cod_empr"))->value());
    QryGnConot->fieldByName(QStringLiteral("DtfNmbEmpleado"))->setAsString(name);
}

void TFrmNotas::wireConot() {
    // Blocks adding or changing mail details while the note itself is being inserted or edited. A
    // new note gets its number when it is posted, and a detail needs that number to belong to it.
    auto refuse = [this](kv::ClientDataSet&) {
        const kv::DataSetState s = QryGnNotas->state();
        if (s == kv::DataSetState::Edit || s == kv::DataSetState::Insert) throw kv::Abort();
    };
    QryGnConot->beforeInsert = refuse;
    QryGnConot->beforeEdit = refuse;
    // Ties the new detail to the current note through the form and FRMT_NOTA, the two columns
    // reopenConot filters by.
    QryGnConot->onNewRecord = [this](kv::ClientDataSet& ds) {
        ds.fieldByName(QStringLiteral("FOR_NOTA"))->setAsString(FNombreForma);
        ds.fieldByName(QStringLiteral("ACT_USUA"))->setAsString(FUsuario);
        ds.fieldByName(QStringLiteral("ACT_ESTA"))->setAsString(QStringLiteral("A"));
        ds.fieldByName(QStringLiteral("ACT_HORA"))->setAsDateTime(serverNow());
        ds.fieldByName(QStringLiteral("RMT_NOTA"))->setAsInteger(FRMT_NOTA);
    };
    QryGnConot->afterOpen = [this](kv::ClientDataSet& ds) {
        if (kv::Field* f = ds.findField(QStringLiteral("COD_EMPL"))) {
            f->setDisplayLabel(QStringLiteral("Identificación"));
            f->onValidate = [this](kv::Field&) {};
            // empleado writes the company and the name but not COD_EMPL, so the handler does not
            // set itself off again.
            f->onChange = [this](kv::Field& c) {
                if (!c.isNull()) empleado(true);
            };
        }
        if (kv::Field* f = ds.findField(QStringLiteral("DtfNmbEmpleado"))) f->setDisplayLabel(QStringLiteral("Nombre Empleado"));
    };
    QryGnConot->onCalcFields = [this](kv::ClientDataSet&) {
        try {
            empleado(false);
        } catch (const kv::Error&) {
            // a name that cannot be looked up stays empty
        }
    };
    QryGnConot->afterPost = [this](kv::ClientDataSet& ds) {
        // Needed because automatic applying is switched off for this dataset; without it the
        // posted detail would stay on the client.
        ds.applyUpdates(-1);
        // Reads the details back, so the grid of rows reflects what the server holds after the
        // update.
        reopenConot(FNombreForma);
    };
}

// ------------------------------------------------------------------ showing

void TFrmNotas::fillUsers() {
    // Closed and opened again so that users added since the last showing appear.
    QryUsuarios->close();
    QryUsuarios->open();
    QStringList items, codes;
    for (int i = 0; i < QryUsuarios->recordCount(); ++i) {
        const QString code = kv::trimmed(QryUsuarios->valueAt(i, QryUsuarios->fieldByName(QStringLiteral("cod_usua"))).toString());
        const QString name = kv::trimmed(QryUsuarios->valueAt(i, QryUsuarios->fieldByName(QStringLiteral("nom_usua"))).toString());
        // Texts and codes are built in step, since the combo pairs them by position. Name Ventas
        // with code VEN is shown as "Ventas (VEN)" and stored as VEN.
        items << name + QStringLiteral(" (") + code + QLatin1Char(')');
        codes << code;
    }
    DBLkpUsuAlte->setCodigos(codes);
    DBLkpUsuAlte->setItems(items);
}

void TFrmNotas::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Centres the window in the part of the screen not taken by task bars. For a free area of 1920
    // x 1040 at the origin, the centres are (959, 519) and (187, 232), which puts the corner at
    // (772, 287).
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    // Each showing starts with the pages, whatever view was left on before.
    DBGrid1->setVisible(false);
    PgCtrlNotas->setVisible(true);
    // A failure to load the users is reported, and the window still opens, with the alternate user
    // list not refreshed.
    try {
        if (QryUsuarios->remoteServer()) fillUsers();
    } catch (...) {
        kv::application().handleCurrentException();
    }
    // Starts the record of changes afresh for this showing; PVerNota reads it once the window is
    // closed.
    gBoModificado = false;
}

void TFrmNotas::closeEvent(QCloseEvent* e) {
    // The entry points close the notes again after the modal run, which also covers a window that
    // ended in another way.
    QryGnNotas->close();
    QDialog::closeEvent(e);
}

void TFrmNotas::AlternarVista() {
    // The new state of both views is derived from the grid alone, so they cannot end up both
    // visible. A child of a hidden window reports itself as not visible, so this makes sense just
    // while the window is on screen.
    const bool grid = !DBGrid1->isVisible();
    DBGrid1->setVisible(grid);
    PgCtrlNotas->setVisible(!grid);
}

void TFrmNotas::mostrarMensaje(const QString& text, const QString& caption, bool error) {
    // Offers nothing but Ok, so there is no answer to pass back; the error flag merely selects the
    // icon.
    kv::Dialogs::current().messageBox(text, caption, error ? kv::MsgIcon::Error : kv::MsgIcon::None, kv::MsgButtons::Ok);
}
