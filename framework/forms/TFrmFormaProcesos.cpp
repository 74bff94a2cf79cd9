/*
 * Builds the main process window and drives its life from the first show to the close. The
 * constructor lays out widgets and data sets and opens none of them; the first show event runs
 * FormCreate, which starts the session, checks permissions, fills the company box and hands over
 * to cmbEmpresaChange. That method applies the selected company to the connection, the query
 * button and the status line, and serves later choices by the user too. Steps that refuse the user
 * call terminate() on the application and return, so FormCreate tests terminated() after them.
 * Hints, modal dialogs and errors come back through callbacks that hold this window, which the
 * destructor takes out again.
 */
#include "framework/forms/TFrmFormaProcesos.h"

#include "apps/suite-standins/MdlError/MdlError.h"
#include "framework/controls/TKNavegador.h"
#include "framework/controls/TKsCmbCodigo.h"
#include "framework/controls/TPBJustOne.h"
#include "framework/forms/FormHooks.h"
#include "framework/forms/TDlgZelflags.h"
#include "framework/forms/TFrmGnAcerc.h"
#include "framework/forms/HelpFile.h"
#include "framework/notes/TKNotas.h"
#include "framework/qbe/TKSDBQbe.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Components.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Resources.h"
#include "shell/SClientDataSet.h"
#include "shell/SDCOMConnection.h"
#include "shell/SDataSource.h"
#include "shell/SessionValues.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>
#include <cmath>
#include <cxxabi.h>
#include <dlfcn.h>
#include <new>
#include <system_error>
#include <typeinfo>

namespace {

// Path set by setErrorLibraryPath; while empty, errorLibraryPath builds the default one beside the
// module.
QString g_errorLibraryPath;

[[maybe_unused]] QFrame* panel(QWidget* parent, const QString& name) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    return f;
}

// The fill of the background is switched on because a label otherwise stays transparent, and the
// colours set later by setStatusColours and for PnlMotor need a painted background.
QLabel* statusPanel(QWidget* parent, const QString& name, int width) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFixedWidth(width);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setAutoFillBackground(true);
    return l;
}

// Draws the logo in memory at 185 x 63, the size of ImgMorveX, so it is shown unscaled.
QPixmap productImage() {
    QPixmap p(185, 63);
    p.fill(QColor(0x1f, 0x3a, 0x5f));
    QPainter g(&p);
    g.setPen(Qt::white);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(26);
    f.setBold(true);
    g.setFont(f);
    g.drawText(p.rect(), Qt::AlignCenter, QStringLiteral("MorveX"));
    return p;
}

// typeid on the reference gives the thrown type, not the static std::exception. The demangled text
// is allocated with malloc and must be released with free, which accepts the null of a failed
// call; in that case the raw type name is returned.
QString className(const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QString r = QString::fromUtf8(status == 0 && name ? name : typeid(e).name());
    std::free(name);
    return r;
}

// The folder of the file this code was loaded from (the module, or a program linking it).
QString ownFolder() {
    // dladdr is asked about the address of this very function, so the answer is the shared library
    // that holds it, not the host program. The application's folder serves when the lookup fails.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QCoreApplication::applicationDirPath();
}

} // namespace

// build() must come first: the menu entry added below hangs from MnuParametros, and the language
// component is registered next to the components made there.
TFrmFormaProcesos::TFrmFormaProcesos(QWidget* parent) : TFrmCliAncestro(parent) {
    build();
    // GnProceFormCreate: the run-time component list, its menu item and the language component.
    CreateListComponents();
    TKListComponents& list = *ListComponents();
    int i = list.Add();
    MnuParametrosDependInfo = new QAction(QStringLiteral("Librerías Vinculadas"), MnuParametros);
    MnuParametrosDependInfo->setObjectName(QStringLiteral("MnuParametrosDependInfo"));
    MnuParametros->addAction(MnuParametrosDependInfo);
    kv::registerComponent(this, MnuParametrosDependInfo);
    connect(MnuParametrosDependInfo, &QAction::triggered, this, kv::guarded([this](bool) { MostrarDependencias(); }));
    list.Set(i, MnuParametrosDependInfo);
    i = list.Add();
    const kv::LanguageHook& hook = kv::languageHook();
    QObject* lang = hook.createComponent ? hook.createComponent(this) : new QObject(this);
    lang->setObjectName(QStringLiteral("KLngDefiMorvex"));
    if (!hook.createComponent) lang->setProperty("JsonText", QString());
    kv::registerComponent(this, lang);
    list.Set(i, lang);
    // The observer captures this window, so the handle is kept for the destructor; a modal dialog
    // opened after the window is gone would otherwise call into freed memory.
    m_modalObserver = kv::Dialogs::addModalObserver([this](bool begin) {
        if (begin) ApplicationEventsModalBegin();
        else ApplicationEventsModalEnd();
    });
}

TFrmFormaProcesos::~TFrmFormaProcesos() {
    // FormDestroy
    kv::Dialogs::removeModalObserver(m_modalObserver);
    // FormClose empties the list itself, so this covers a window destroyed without having been
    // closed.
    if (!m_closed) gLstZelflags.clear();
    // The application's handlers are installed by FormCreate and capture this window. A window
    // that was never started must not clear them, since it did not put them there.
    if (m_started) {
        kv::application().onException = nullptr;
        kv::application().setOnHint(nullptr);
    }
    FreeListComponents();
}

// Creates the parts from top to bottom: menu, company bar, work area with the button row, status
// line, then connection and data sets. The order matters where a part is the parent or the
// argument of a later one: the data sets need DCOMCnction, and the mouse hooks at the end need
// their buttons.
void TFrmFormaProcesos::build() {
    setObjectName(QStringLiteral("FrmFormaProcesos"));
    resize(674, 477);
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(8);
    setFont(f);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    MnMnuPrincipal = kv::create<QMenuBar>(this, QStringLiteral("MnMnuPrincipal"));
    MnuExportar = MnMnuPrincipal->addMenu(QStringLiteral("E&xportar Datos"));
    MnuExportar->setObjectName(QStringLiteral("MnuExportar"));
    Texto1 = MnuExportar->addAction(QStringLiteral("&Texto"));
    Texto1->setObjectName(QStringLiteral("Texto1"));
    XML1 = MnuExportar->addAction(QStringLiteral("&XML"));
    XML1->setObjectName(QStringLiteral("XML1"));
    MnuParametros = MnMnuPrincipal->addMenu(QStringLiteral("&Parámetros"));
    MnuParametros->setObjectName(QStringLiteral("MnuParametros"));
    MnuIGnZelf = MnuParametros->addAction(QStringLiteral("Zel&Flags"));
    MnuIGnZelf->setObjectName(QStringLiteral("MnuIGnZelf"));
    Vacio01 = MnMnuPrincipal->addMenu(QStringLiteral(" "));
    Vacio01->setObjectName(QStringLiteral("Vacio01"));
    for (QObject* o : std::initializer_list<QObject*>{MnuExportar, Texto1, XML1, MnuParametros, MnuIGnZelf, Vacio01})
        kv::registerComponent(this, o);
    root->setMenuBar(MnMnuPrincipal);
    connect(Texto1, &QAction::triggered, this, kv::guarded([this](bool) { Texto1Click(); }));
    connect(XML1, &QAction::triggered, this, kv::guarded([this](bool) { XML1Click(); }));
    connect(MnuIGnZelf, &QAction::triggered, this, kv::guarded([this](bool) { MnuIGnZelfClick(); }));

    GridPanel1 = kv::create<QFrame>(this, QStringLiteral("GridPanel1"));
    GridPanel1->setFixedHeight(63);
    auto* grid = new QGridLayout(GridPanel1);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    PnlMenu = kv::create<QFrame>(this, QStringLiteral("PnlMenu"), GridPanel1);
    PnlMorveX = kv::create<QFrame>(this, QStringLiteral("PnlMorveX"), GridPanel1);
    PnlMorveX->setFixedWidth(185);
    grid->addWidget(PnlMenu, 0, 0);
    grid->addWidget(PnlMorveX, 0, 1);
    grid->setColumnStretch(0, 1);
    cmbEmpresa = kv::create<TKsCmbCodigo>(this, QStringLiteral("cmbEmpresa"), PnlMenu);
    cmbEmpresa->setGeometry(8, 25, 441, cmbEmpresa->sizeHint().height());
    QFont bold(QStringLiteral("Arial"));
    bold.setPointSize(8);
    bold.setBold(true);
    cmbEmpresa->setFont(bold);
    kv::setProperty(cmbEmpresa, "Color", QApplication::palette().color(QPalette::ToolTipBase));
    // activated is emitted for a choice by the user, not for setCurrentIndex. FormCreate can
    // therefore fill the box and select a company without side effects, and calls cmbEmpresaChange
    // itself once everything is ready.
    connect(cmbEmpresa, &QComboBox::activated, this, kv::guarded([this](int) { cmbEmpresaChange(); }));
    NotasMorvex = kv::create<TKNotas>(this, QStringLiteral("NotasMorvex"), PnlMenu);
    NotasMorvex->setGeometry(453, 22, 28, 28);
    NotasMorvex->setFlat(true);
    NotasMorvex->setToolTip(QStringLiteral("Notas Morvex"));
    connect(NotasMorvex, &QToolButton::clicked, this, kv::guarded([this](bool) { NotasMorvexClick(); }));
    ImgMorveX = kv::create<QLabel>(this, QStringLiteral("ImgMorveX"), PnlMorveX);
    ImgMorveX->setGeometry(0, 0, 185, 63);
    ImgMorveX->setScaledContents(true);
    ImgMorveX->setPixmap(productImage());
    ImgMorveX->setToolTip(QStringLiteral("Acerca de MorveX"));
    ImgMorveX->installEventFilter(this);
    root->addWidget(GridPanel1);

    PnlFrmPrncpal = kv::create<QFrame>(this, QStringLiteral("PnlFrmPrncpal"));
    auto* main = new QVBoxLayout(PnlFrmPrncpal);
    main->setContentsMargins(0, 0, 0, 0);
    Panel2 = kv::create<QFrame>(this, QStringLiteral("Panel2"), PnlFrmPrncpal);
    Panel2->setFrameShape(QFrame::Panel);
    Panel2->setFrameShadow(QFrame::Sunken);
    main->addWidget(Panel2);
    auto* inner = new QVBoxLayout(Panel2);
    inner->setContentsMargins(4, 4, 4, 4);
    ScBFrm = kv::create<QWidget>(this, QStringLiteral("ScBFrm"), Panel2);
    inner->addWidget(ScBFrm);
    auto* scb = new QVBoxLayout(ScBFrm);
    scb->setContentsMargins(6, 0, 6, 0);
    scb->setSpacing(2);
    ScBFrmArea = new QWidget(ScBFrm);
    ScBFrmArea->setObjectName(QStringLiteral("ScBFrmArea"));
    scb->addWidget(ScBFrmArea, 1);
    // This row has no layout on purpose of placement by hand: PnlOkCancel keeps its fixed 238 x 43
    // and FormResize moves it sideways. A layout here would undo that move.
    auto* okRow = new QWidget(ScBFrm);
    okRow->setFixedHeight(43);
    scb->addWidget(okRow);
    PnlOkCancel = kv::create<QFrame>(this, QStringLiteral("PnlOkCancel"), okRow);
    PnlOkCancel->setFrameShape(QFrame::Panel);
    PnlOkCancel->setFrameShadow(QFrame::Sunken);
    PnlOkCancel->setGeometry(0, 0, 238, 43);
    BitBtnAcepta = kv::create<QPushButton>(this, QStringLiteral("BitBtnAcepta"), PnlOkCancel);
    BitBtnAcepta->setText(QStringLiteral("&Aceptar"));
    BitBtnAcepta->setToolTip(QStringLiteral("Aceptar proceso"));
    BitBtnAcepta->setDefault(true);
    BitBtnAcepta->setGeometry(27, 9, 83, 28);
    KSDBQbe1 = kv::create<TKSDBQbe>(this, QStringLiteral("KSDBQbe1"), PnlOkCancel);
    KSDBQbe1->setText(QStringLiteral("&Selección"));
    KSDBQbe1->setToolTip(QStringLiteral("Selección y ordenamientos"));
    // Icon and caption: the button's own 28 x 28 would leave only the icon.
    KSDBQbe1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // 89 is the least width; a longer caption or a wider font takes the size hint instead. The
    // panel leaves 116 pixels to the right of x = 122 (238 - 122).
    KSDBQbe1->setFixedSize(std::max(89, KSDBQbe1->sizeHint().width()), 28);
    KSDBQbe1->move(122, 9);
    KSDBQbe1->setFlat(true);
    KSDBQbe1->PermiteFiltro = false;
    BitBtnCancela = kv::create<QPushButton>(this, QStringLiteral("BitBtnCancela"), PnlOkCancel);
    BitBtnCancela->setText(QStringLiteral("&Cancelar"));
    BitBtnCancela->setToolTip(QStringLiteral("Cancelar proceso"));
    BitBtnCancela->hide();
    connect(BitBtnCancela, &QPushButton::clicked, this, kv::guarded([this](bool) { BitBtnCancelaClick(); }));
    BitBtnAyuda = kv::create<QPushButton>(this, QStringLiteral("BitBtnAyuda"), PnlOkCancel);
    BitBtnAyuda->setText(QStringLiteral("Ay&uda"));
    BitBtnAyuda->setToolTip(QStringLiteral("Ayuda"));
    BitBtnAyuda->hide();
    connect(BitBtnAyuda, &QPushButton::clicked, this, kv::guarded([this](bool) { BitBtnAyudaClick(); }));
    Panel3 = kv::create<QFrame>(this, QStringLiteral("Panel3"), ScBFrm);
    Panel3->setFixedHeight(19);
    auto* p3 = new QHBoxLayout(Panel3);
    p3->setContentsMargins(0, 0, 0, 0);
    ProgressBar1 = kv::create<QProgressBar>(this, QStringLiteral("ProgressBar1"), Panel3);
    ProgressBar1->setTextVisible(false);
    p3->addWidget(ProgressBar1);
    scb->addWidget(Panel3);
    root->addWidget(PnlFrmPrncpal, 1);

    PnlStatus = kv::create<QFrame>(this, QStringLiteral("PnlStatus"));
    PnlStatus->setFixedHeight(22);
    auto* st = new QHBoxLayout(PnlStatus);
    st->setContentsMargins(0, 0, 0, 0);
    st->setSpacing(1);
    PD = statusPanel(PnlStatus, QStringLiteral("PD"), 266);
    QFont italic = font();
    italic.setItalic(true);
    PD->setFont(italic);
    PD->setText(idleText());
    pnlEmpresa = statusPanel(PnlStatus, QStringLiteral("pnlEmpresa"), 89);
    auto* pe = new QHBoxLayout(pnlEmpresa);
    pe->setContentsMargins(1, 1, 1, 1);
    dbtEmpresa = new QLabel(pnlEmpresa);
    dbtEmpresa->setObjectName(QStringLiteral("dbtEmpresa"));
    dbtEmpresa->setAlignment(Qt::AlignCenter);
    pe->addWidget(dbtEmpresa);
    pnlUsuario = statusPanel(PnlStatus, QStringLiteral("pnlUsuario"), 185);
    pnlPrograma = statusPanel(PnlStatus, QStringLiteral("pnlPrograma"), 73);
    PnlMotor = statusPanel(PnlStatus, QStringLiteral("PnlMotor"), 11);
    for (QLabel* l : {PD, pnlEmpresa, pnlUsuario, pnlPrograma, PnlMotor}) {
        kv::registerComponent(this, l);
        st->addWidget(l);
    }
    kv::registerComponent(this, dbtEmpresa);
    st->addStretch(1);
    root->addWidget(PnlStatus);

    DCOMCnction = kv::create<SDCOMConnection>(this, QStringLiteral("DCOMCnction"));
    auto dataSet = [this](const QString& name, const QString& provider) {
        auto* ds = kv::create<SClientDataSet>(this, name);
        ds->setProviderName(provider);
        ds->setRemoteServer(DCOMCnction);
        return ds;
    };
    CdsTemporal = dataSet(QStringLiteral("CdsTemporal"), QStringLiteral("DtsPTemporal"));
    CdsTemporal->setSAuditFields(false);
    QryGnUempr = dataSet(QStringLiteral("QryGnUempr"), QStringLiteral("DtsPGnUempr"));
    QryGnUempr->setCommandText(QStringLiteral("select * from gn_uempr where cod_usua  = :P_COD_USUA"));
    QryGnUempr->params().add(QStringLiteral("P_COD_USUA"), kv::FieldType::String);
    CdsGnEmpre = dataSet(QStringLiteral("CdsGnEmpre"), QStringLiteral("DtsGnEmpre"));
    // The parameter has to exist before the first company is selected, because cmbEmpresaChange
    // sets its value by this name.
    CdsGnEmpre->params().add(QStringLiteral("PSM_COD_EMPR"), kv::FieldType::SmallInt);
    DtsFrm = kv::create<SDataSource>(this, QStringLiteral("DtsFrm"));

    // ImgMorveX already has this filter from above. Qt keeps a filter object once per watched
    // object, so installing it again does not make its events arrive twice.
    for (QWidget* w : std::initializer_list<QWidget*>{NotasMorvex, ImgMorveX, BitBtnAcepta, KSDBQbe1})
        hookMouse(w);
}

// Tracing wins over the engine: "ORA" with trace on gives yellow, not red. An engine without a
// colour gives an invalid QColor, which FormCreate tests so that the panel keeps its own.
QColor TFrmFormaProcesos::engineColour(const QString& engine, bool trace) {
    if (trace) return QColor(0xFF, 0xFF, 0x06); // 0x06FFFF as blue-green-red
    if (engine == QLatin1String("ORA")) return QColor(Qt::red);
    if (engine == QLatin1String("MSSQL")) return QColor(Qt::blue);
    if (engine == QLatin1String("PG")) return QColor(0x00, 0x80, 0x00);
    return {};
}

QString TFrmFormaProcesos::idleText() {
    return QStringLiteral("MorveX HCM");
}

void TFrmFormaProcesos::hookMouse(QWidget* control) {
    if (control) control->installEventFilter(this);
}

// Enter and Leave are only observed and go on to the control, so its own hover drawing still
// works. The release on the logo is consumed. Its exceptions are caught here because none may pass
// through Qt's event dispatch.
bool TFrmFormaProcesos::eventFilter(QObject* watched, QEvent* event) {
    if (auto* w = qobject_cast<QWidget*>(watched)) {
        if (event->type() == QEvent::Enter) ObjectMouseEnter(w);
        else if (event->type() == QEvent::Leave) ObjectMouseLeave(w);
        else if (w == ImgMorveX && event->type() == QEvent::MouseButtonRelease) {
            try {
                ImgMorveXClick();
            } catch (...) {
                kv::application().handleCurrentException();
            }
            return true;
        }
    }
    return TFrmCliAncestro::eventFilter(watched, event);
}

// A control without a hint leaves the status text as it was.
void TFrmFormaProcesos::ObjectMouseEnter(QWidget* control) {
    const QString hint = kv::trimmed(kv::Application::longHint(control->toolTip()));
    if (!hint.isEmpty()) PD->setText(hint);
}

void TFrmFormaProcesos::ObjectMouseLeave(QWidget*) {
    // Pending events run before the idle text is written, so a hint they set is replaced by it.
    // Other handlers can therefore run nested inside this call.
    QCoreApplication::processEvents();
    PD->setText(idleText());
}

void TFrmFormaProcesos::MostrarAyuda() {
    const QString hint = kv::application().hint();
    PD->setText(hint.isEmpty() ? idleText() : hint);
}

// Takes the names of the live fields and then those of the field definitions; a name present in
// both comes twice. With no data set on the button the list is empty. startSession receives the
// result.
QStringList TFrmFormaProcesos::selectionFields() const {
    QStringList names;
    if (kv::ClientDataSet* ds = KSDBQbe1->Dataset()) {
        for (int i = 0; i < ds->fieldCount(); ++i) names << ds->field(i)->fieldName();
        for (const kv::FieldDef& d : ds->fieldDefs()) names << d.name;
    }
    return names;
}

void TFrmFormaProcesos::showEvent(QShowEvent* e) {
    TFrmCliAncestro::showEvent(e);
    // Qt sends a show event each time the window is shown again; the session is started for the
    // first one alone.
    if (m_started) return;
    try {
        FormCreate();
    } catch (...) {
        kv::application().handleCurrentException();
    }
}

void TFrmFormaProcesos::FormCreate() {
    if (m_started) return;
    // Set before any work: the dialogs below run their own event loops, and a show event arriving
    // there must not start a second session. It also means that a start that failed is not tried
    // again at the next show.
    m_started = true;
    kv::Application& app = kv::application();
    kv::Dialogs& dialogs = kv::Dialogs::current();
    app.setTitle(NotasMorvex->TituloForma());
    // The single-instance guard compares the application's title: it runs once the title is set
    // (at construction the title is still empty and would match nothing).
    if (!PBJustOne1) PBJustOne1 = kv::create<TPBJustOne>(this, QStringLiteral("PBJustOne1"));
    gLstZelflags.clear();
    KSDBQbe1->setFlat(false);

    // Button images and hints of the suite's buttons.
    for (QObject* c : kv::components(this)) {
        // The window's own KSDBQbe1 is left out of the branch for query buttons, since the fixed
        // 28 x 28 would cut off the caption it got in build().
        if (auto* notes = qobject_cast<TKNotas*>(c); notes && notes->objectName() == QLatin1String("NotasMorvex")) {
            notes->setGlyph(kv::bitmap(QStringLiteral("NOTAS")), 2);
            notes->setFixedSize(28, 28);
            hookMouse(notes);
        } else if (auto* qbe = qobject_cast<TKSDBQbe*>(c); qbe && qbe != KSDBQbe1) {
            qbe->setIcon(QIcon(kv::glyphPart(kv::bitmap(QStringLiteral("QBE")), 2, 0)));
            qbe->setFixedSize(28, 28);
            hookMouse(qbe);
        } else if (auto* nav = qobject_cast<TKNavegador*>(c)) {
            nav->setFixedHeight(28);
            if (nav->hints().isEmpty()) nav->setHints(TKNavegador::Hints());
            // The pointer enters the navigator's inner buttons, not the navigator as a whole, so
            // each child needs the filter for its own hint to reach the status line.
            for (QWidget* b : nav->findChildren<QWidget*>()) hookMouse(b);
        }
    }

    // The session: values, connection, login, permissions, companies, first company.
    app.setOnHint([this] { MostrarAyuda(); });
    // Installed ahead of startSession, so that errors handed to the application while the session
    // starts are already shown by AppException.
    app.onException = [this](const std::exception& e) { AppException(&e); };
    m_session = kv::startSession(*DCOMCnction, selectionFields());
    const kv::SessionStartResult& r = m_session;
    if (!gStCodiUsua.isEmpty()) {
        pnlUsuario->setText(gStUsuarioWindows + QLatin1Char(':') + gStCodiUsua);
        NotasMorvex->setUsuario(gStCodiUsua);
    }
    // Handlers entered for BeforePostMaestro before this point are dropped; they have to be added
    // after the start.
    ListaBeforePost.clear();
    gStMaquina = QSysInfo::machineHostName().left(int(gWrTamano));

    // terminate() does not leave this method, so the return is what keeps the remaining start from
    // running for a refused user. Each message of the session gets its own box first.
    if (r.outcome == kv::SessionStartResult::Outcome::NoUser || r.outcome == kv::SessionStartResult::Outcome::Blocked) {
        for (const QString& m : r.messages) dialogs.messageBox(m, NotasMorvex->TituloForma(), kv::MsgIcon::Error, kv::MsgButtons::Ok);
        app.terminate();
        return;
    }
    app.setTitle(NotasMorvex->TituloForma());
    PgnVerificarPermisos();
    // PgnVerificarPermisos returns nothing; a refusal shows only in the application's terminated
    // state.
    if (app.terminated()) return;

    NotasMorvex->setServidor(DCOMCnction);
    NotasMorvex->setUsuario(gStCodiUsua);
    NotasMorvex->setForma(objectName());
    NotasMorvex->setToolTip(QStringLiteral("Notas ") + app.title());

    if (!r.companiesAllowed) {
        dialogs.messageBox(QStringLiteral("El Usuario \"") + gStCodiUsua +
                               QStringLiteral("\" no tiene permisos para la(s) empresa(s) del sistema."),
                           app.title(), kv::MsgIcon::Error, kv::MsgButtons::Ok);
        return;
    }

    // Companies, paired code and name; the session's company selected, else the first.
    cmbEmpresa->clear();
    QStringList codes;
    for (const kv::SessionCompany& c : r.companies) {
        codes << kv::trimmed(c.code);
        cmbEmpresa->addItem(c.name);
    }
    cmbEmpresa->setCodigos(codes);
    // Codes are compared as numbers, so with codes "1", "2" and "10" a current company of "02"
    // selects index 1. The last match wins. An empty current company is excluded because it would
    // convert to 0 and match a code of 0. With no codes the index is -1, which cmbEmpresaChange
    // answers by ending the program.
    int selected = codes.isEmpty() ? -1 : 0;
    for (int i = 0; i < codes.size(); ++i)
        if (codes.at(i).toInt() == kv::trimmed(r.currentCompany).toInt() && !r.currentCompany.isEmpty()) selected = i;
    cmbEmpresa->setCurrentIndex(selected);
    // A host company the user may not enter (or none: "0") is not where the session starts:
    // the status line compares with the company selected now.
    bool listed = false;
    for (const QString& c : codes) listed = listed || c.toInt() == kv::trimmed(gStEmprInicial).toInt();
    // For example, with "0" as the initial company and codes "1" and "2", the first is selected
    // and the initial company becomes "1". cmbEmpresaChange then finds both equal and paints the
    // normal colours.
    if (!listed && selected >= 0) gStEmprInicial = codes.at(selected);

    // Reaches KSDBQbe1 as well, and comes before its Inicializar and before the query that
    // cmbEmpresaChange runs on it.
    for (TKSDBQbe* qbe : findChildren<TKSDBQbe*>()) qbe->FormatoFecha = r.dateFormat;

    KSDBQbe1->Inicializar(false);
    cmbEmpresaChange();
    if (app.terminated()) return;
    // While a filter is pending, cmbEmpresaChange leaves the query alone and the data set is
    // opened here instead. The button's tag selects the joining word: with tag 0, company 5 and
    // the filter " AND X = 1" the command ends in " WHERE COD_EMPR = 5 AND X = 1"; any other tag
    // continues with " AND". The filter must bring its own leading space and connector. Lowering
    // the flag lets later company changes query normally.
    if (gBoFiltroPendiente && KSDBQbe1->Dataset()) {
        kv::ClientDataSet* ds = KSDBQbe1->Dataset();
        ds->close();
        ds->setCommandText(ds->commandText() +
                           (kv::tag(KSDBQbe1) != 0 ? QStringLiteral(" AND COD_EMPR = ") : QStringLiteral(" WHERE COD_EMPR = ")) +
                           gStCodiEmpr + gStFiltro);
        ds->open();
        gBoFiltroPendiente = false;
    }

    app.setCursor(kv::crHelpSlot, kv::cursorResource(QStringLiteral("AYUDA")));
    app.setScreenCursor(kv::crDefault);
    pnlPrograma->setText(gStNombProg);
    NotasMorvex->setGlyph(kv::bitmap(NotasMorvex->ExistenNotas() ? QStringLiteral("NOTASB") : QStringLiteral("NOTAS")), 2);

    gStSvrVersion = r.serverVersion;
    gStSvrDate = r.serverDate;
    gSmCantHilos = qint16(r.threads);
    gBoTraza = r.trace;
    const QColor motor = engineColour(r.engine, gBoTraza);
    if (motor.isValid()) kv::setProperty(PnlMotor, "Color", motor);
    Vacio01->setTitle(r.engineText);

    // Translation is optional: if it throws, the rest of it is skipped and the texts not yet
    // reached stay as they were. It comes last, when the window's components and their captions
    // exist. Widgets among the application's components are passed over, so the loop covers
    // objects such as data modules.
    try {
        InicLanguage(CdsTemporal, gStCodiUsua, gStNombProg);
        Traducir(this);
        for (QObject* dm : kv::components(&kv::application()))
            if (!dm->isWidgetType()) Traducir(dm);
    } catch (...) {
    }
}

void TFrmFormaProcesos::PgnVerificarPermisos() {
    // The server's text is read at its own type letter.
    const int position = kv::typeLetterPosition(gStEmpresaTipo, gSmPosTipo);
    const kv::UserPermissions p = kv::verifyPermissions(gStCodiUsua, gStEmpresaTipo, position);
    // Stored before PEjePerm is called, because that method takes no argument and decides by the
    // global permission letters.
    kv::storePermissions(p);
    if (p.access) {
        PEjePerm();
        return;
    }
    kv::Dialogs::current().messageDlg(QStringLiteral("El Usuario No Tiene Permiso Para Acceder Al Programa"),
                                      kv::MsgIcon::Error, kv::MsgButtons::Ok);
    kv::application().terminate();
}

// "N" in the second letter disables both buttons whatever the first one says. "S" enables them if
// the first is "S" or "N". Any other combination, such as "S" with an empty first letter, leaves
// the buttons in their present state.
void TFrmFormaProcesos::PEjePerm() {
    if (gStPermiso2 == QLatin1String("N")) {
        BitBtnAcepta->setEnabled(false);
        KSDBQbe1->setEnabled(false);
    } else if (gStPermiso2 == QLatin1String("S") &&
               (gStPermiso1 == QLatin1String("S") || gStPermiso1 == QLatin1String("N"))) {
        BitBtnAcepta->setEnabled(true);
        KSDBQbe1->setEnabled(true);
    }
}

void TFrmFormaProcesos::cmbEmpresaChange() {
    const int index = cmbEmpresa->currentIndex();
    // The index is checked against the codes and not against the items, since the code is what is
    // read below. An empty box gives -1 and ends here too.
    if (index < 0 || index >= cmbEmpresa->Codigos().size()) {
        kv::Dialogs::current().messageDlg(QStringLiteral("Usuario No tiene permiso de acceso a ésta empresa!!!"),
                                          kv::MsgIcon::Error, kv::MsgButtons::Ok);
        kv::application().terminate();
        return;
    }
    const QString code = kv::trimmed(cmbEmpresa->Codigos().at(index));
    // The company is assigned to the connection first; the number read back by currentCompany is
    // used for the queries and colours that follow.
    kv::assignCompany(*DCOMCnction, code);
    const int company = kv::currentCompany();
    if (!gBoFiltroPendiente) {
        KSDBQbe1->FCodEmpr = QString::number(company);
        // The condition 1=0 is never true, so the query returns its columns and no rows: data of
        // the company left behind disappears, and none of the new one is shown until a selection
        // is made.
        KSDBQbe1->Kquery(QStringLiteral(" And  1=0"));
    }
    // The data set is closed before its parameter changes and opened again, so that the name is
    // read for the new company. Without a matching record the label is emptied instead of keeping
    // the old name.
    CdsGnEmpre->close();
    CdsGnEmpre->params().setValue(QStringLiteral("PSM_COD_EMPR"), company);
    CdsGnEmpre->open();
    dbtEmpresa->setText(CdsGnEmpre->eof() ? QString()
                                          : kv::trimmed(CdsGnEmpre->fieldByName(QStringLiteral("NOM_EMPR"))->asString()));
    setStatusColours(company != kv::trimmed(gStEmprInicial).toInt());
    kv::loadProcessFlags(*CdsTemporal);
}

// PnlMotor is left out: its colour tells the engine or the trace and must survive a change of
// company.
void TFrmFormaProcesos::setStatusColours(bool otherCompany) {
    const QColor c = QApplication::palette().color(otherCompany ? QPalette::ToolTipBase : QPalette::Button);
    for (QLabel* l : {PD, pnlUsuario, pnlPrograma, pnlEmpresa}) kv::setProperty(l, "Color", c);
}

int TFrmFormaProcesos::ExecRemoteFunction(const QString& FunctionName, const QVariant& pDataIn, QVariant& pDataOut,
                                          QString& pStError) {
    // The base class has to be named: this overload hides the inherited one, and an unqualified
    // call would not find it.
    return TFrmCliAncestro::ExecRemoteFunction(*DCOMCnction, FunctionName, pDataIn, pDataOut, pStError);
}

// Limits the height without setting it: a larger window shrinks to the limit, a smaller one stays.
// Alto 600 gives 582, and anything below 18 gives 0, as Qt takes no negative maximum.
void TFrmFormaProcesos::CambiarAltura(int Alto) {
    setMaximumHeight(std::max(0, Alto - 18));
}

void TFrmFormaProcesos::CambiarTamano(int Alto, int Ancho) {
    setMaximumHeight(std::max(0, Alto - 18));
    setMaximumWidth(std::max(0, Ancho - 2));
}

// At a width of 674 the panel goes to (674 - 238) / 2 = 218. An odd remainder falls on a half: 675
// gives 218.5 and so 218, while 677 gives 219.5 and so 220.
void TFrmFormaProcesos::FormResize() {
    const double left = (width() - PnlOkCancel->width()) / 2.0;
    PnlOkCancel->move(int(std::nearbyint(left)), PnlOkCancel->y()); // halves to even
}

void TFrmFormaProcesos::resizeEvent(QResizeEvent* e) {
    TFrmCliAncestro::resizeEvent(e);
    // build() calls resize() before PnlOkCancel exists. That does no harm because Qt holds back
    // the resize event of a widget that is not visible until it is shown.
    FormResize();
}

void TFrmFormaProcesos::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
        // In a grid the key is left to the inherited handling instead of moving the focus from
        // here.
        if (qobject_cast<kv::DBGrid*>(QApplication::focusWidget())) return TFrmCliAncestro::keyPressEvent(e);
        // Forward needs both the Tab key and no Shift. Shift+Tab usually arrives as Backtab, but
        // either form gives false and moves to the previous control.
        focusNextPrevChild(!(e->modifiers() & Qt::ShiftModifier) && e->key() == Qt::Key_Tab);
        e->accept();
        return;
    }
    TFrmCliAncestro::keyPressEvent(e);
}

// The window's own panels: disabling the window itself would disable the modal window it owns.
static QList<QWidget*> windowPanels(TFrmFormaProcesos* f) {
    return {f->MnMnuPrincipal, f->GridPanel1, f->PnlFrmPrncpal, f->PnlStatus};
}

// The grids of the window itself: a grid inside a window it owns (the modal dialog that is
// opening, or any other) belongs to that window and stays as it is.
static QList<kv::DBGrid*> ownGrids(TFrmFormaProcesos* f) {
    QList<kv::DBGrid*> own;
    for (kv::DBGrid* g : f->findChildren<kv::DBGrid*>()) {
        bool inOtherWindow = false;
        // Climbs from the grid to this window; meeting another top-level widget on the way means
        // the grid belongs to that one.
        for (QWidget* w = g; w && w != f; w = w->parentWidget())
            if (w->isWindow()) {
                inOtherWindow = true;
                break;
            }
        if (!inOtherWindow) own << g;
    }
    return own;
}

void TFrmFormaProcesos::ApplicationEventsModalBegin() {
    for (QWidget* w : windowPanels(this)) w->setEnabled(false);
    // The grids are disabled by name besides their panels. Qt keeps a widget disabled this way
    // even when its parent is enabled again, so ApplicationEventsModalEnd has to enable them by
    // name as well.
    for (kv::DBGrid* g : ownGrids(this)) g->setEnabled(false);
    // Lets the disabled look be painted before the dialog takes over.
    QCoreApplication::processEvents();
}

void TFrmFormaProcesos::ApplicationEventsModalEnd() {
    for (QWidget* w : windowPanels(this)) w->setEnabled(true);
    for (kv::DBGrid* g : ownGrids(this)) g->setEnabled(true);
    QCoreApplication::processEvents();
}

// Entries are matched by the address of the data set and the first match ends the search, even
// when its handler is empty; a second entry for the same data set is not reached.
void TFrmFormaProcesos::BeforePostMaestro(kv::ClientDataSet& DataSet) {
    for (const BeforePostEntry& e : ListaBeforePost)
        if (e.dataSet == &DataSet) {
            if (e.handler) e.handler(DataSet);
            return;
        }
}

void TFrmFormaProcesos::closeEvent(QCloseEvent* e) {
    FormClose();
    TFrmCliAncestro::closeEvent(e);
}

void TFrmFormaProcesos::FormClose() {
    // The close event can arrive more than once, but the session is ended a single time. An error
    // while ending it is swallowed so that the window can still close.
    if (m_closed) return;
    m_closed = true;
    try {
        if (DCOMCnction->Connected()) kv::endSession(*DCOMCnction);
        gLstZelflags.clear();
    } catch (...) {
    }
}

void TFrmFormaProcesos::BitBtnCancelaClick() {
    close();
}

void TFrmFormaProcesos::NotasMorvexClick() {
    // Asks again whether notes exist, as the click may have changed that, and shows the matching
    // picture.
    NotasMorvex->setGlyph(kv::bitmap(NotasMorvex->ExistenNotas() ? QStringLiteral("NOTASB") : QStringLiteral("NOTAS")), 2);
}

void TFrmFormaProcesos::ImgMorveXClick() {
    // The destructor restores the cursor on each way out, an exception included. Declared before
    // the dialog, it runs after the dialog has been destroyed.
    struct Cursor {
        ~Cursor() { kv::application().setScreenCursor(kv::crDefault); }
    } cursor;
    TFrmGnAcerc about(this);
    about.PGn_Acercade(NotasMorvex->TituloForma(), gStNombProg, gStFechaCliente, gStVersionCliente, gStSvrDate,
                       gStSvrVersion);
    kv::Dialogs::current().exec(about);
}

void TFrmFormaProcesos::MnuIGnZelfClick() {
    // The dialog's statement carries one parameter per flag code, so without codes there is
    // nothing to ask for.
    if (gLstZelflags.isEmpty()) return;
    TDlgZelflags dlg(this, DCOMCnction, gLstZelflags);
    kv::Dialogs::current().exec(dlg);
}

namespace {
// The chosen name with the filter's extension when it has none of its own ("informe" becomes
// "informe.txt"; "informe.csv" stays as chosen).
QString withExtension(const QString& file, const QString& extension) {
    // An empty name stands for a cancelled dialog and must stay empty, because the callers stop on
    // it.
    if (file.isEmpty()) return file;
    const QString name = QFileInfo(file).fileName();
    // A trailing dot is completed rather than doubled: "informe." becomes "informe.txt".
    if (name.endsWith(QLatin1Char('.'))) return file + extension;
    if (!QFileInfo(file).suffix().isEmpty()) return file;
    return file + QLatin1Char('.') + extension;
}
} // namespace

void TFrmFormaProcesos::Texto1Click() {
    const QString file = withExtension(kv::Dialogs::current().saveFileName(QStringLiteral("MorveX - Exportar "), QString(),
                                                                           QStringLiteral("Texto (*.txt)")),
                                       QStringLiteral("txt"));
    if (file.isEmpty()) return;
    // An installed export hook replaces the window's own Exportar; both get the same kind number,
    // 1 for text here and 2 for XML in XML1Click.
    if (kv::exportHook().exportData) kv::exportHook().exportData(this, 1, file);
    else Exportar(1, file);
}

void TFrmFormaProcesos::XML1Click() {
    const QString file = withExtension(kv::Dialogs::current().saveFileName(QStringLiteral("MorveX - Exportar "), QString(),
                                                                           QStringLiteral("Archivos XML (*.xml)")),
                                       QStringLiteral("xml"));
    if (file.isEmpty()) return;
    if (kv::exportHook().exportData) kv::exportHook().exportData(this, 2, file);
    else Exportar(2, file);
}

void TFrmFormaProcesos::BitBtnAyudaClick() {
    kv::showModuleHelp(gStNombProg);
}

// ---- application errors

QString TFrmFormaProcesos::errorLibraryPath() {
    // KV_MDLERROR_FILE is joined to the slash at compile time, so it must be defined as a string
    // literal.
    return g_errorLibraryPath.isEmpty() ? ownFolder() + QStringLiteral("/" KV_MDLERROR_FILE) : g_errorLibraryPath;
}

void TFrmFormaProcesos::setErrorLibraryPath(const QString& path) {
    // Takes effect until the library has been loaded: AppException keeps the handle and does not
    // look at the path again. An empty path brings back the default.
    g_errorLibraryPath = path;
}

void TFrmFormaProcesos::AppException(const std::exception* error) {
    struct Cursor {
        ~Cursor() { kv::application().setScreenCursor(kv::crDefault); }
    } cursor;
    QString category = QStringLiteral("G");
    if (error) {
        // Running out of memory is not reported here but thrown on to the caller, outside the try
        // below. Leaving this way still restores the cursor.
        if (dynamic_cast<const std::bad_alloc*>(error)) throw std::bad_alloc();
        // The first matching type gives the letter, and "X" collects what none of the tests
        // recognises. A call without an exception keeps "G" with empty class and message.
        if (dynamic_cast<const std::system_error*>(error)) category = QStringLiteral("R");
        else if (dynamic_cast<const kv::DatabaseError*>(error)) category = QStringLiteral("D");
        else if (dynamic_cast<const kv::ConversionError*>(error)) category = QStringLiteral("C");
        else category = QStringLiteral("X");
    }
    // kv::Error hands over its text as a QString; the what() of other exceptions is read as UTF-8.
    const QString message = !error ? QString()
                            : dynamic_cast<const kv::Error*>(error) ? static_cast<const kv::Error*>(error)->message()
                                                                     : QString::fromUtf8(error->what());
    const QString klass = error ? className(*error) : QString();
    // Nothing thrown while showing an error may leave the handler, as it would raise a new error
    // out of the report of the first.
    try {
        if (!gHMdlError) {
            const QByteArray path = QFile::encodeName(errorLibraryPath());
            // The library is loaded at the first error and its handle kept; after a failed load
            // the next error tries again. RTLD_NOW resolves its symbols at once, so an unresolved
            // one fails here, where the plain message box below can still take over, and not in
            // the middle of the call.
            gHMdlError = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        }
        if (!gHMdlError) {
            const QString text = message + QStringLiteral("\r\nNo se ha sido posible cargar la librería de Errores: " KV_MDLERROR_FILE ".");
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            kv::Dialogs::current().messageBox(text, NotasMorvex->TituloForma(), kv::MsgIcon::Error, kv::MsgButtons::Ok);
            return;
        }
        auto show = reinterpret_cast<PGnMostrarErrorFn>(dlsym(gHMdlError, "PGnMostrarError"));
        if (!show) return;
        // The strings are held in named variables because show receives bare pointers into them;
        // they must live until it returns.
        const std::u16string title = NotasMorvex->TituloForma().toStdU16String(), cat = category.toStdU16String(),
                             cls = klass.toStdU16String(), msg = message.toStdU16String();
        show(uintptr_t(winId()), title.c_str(), cat.c_str(), 0, cls.c_str(), msg.c_str());
    } catch (...) {
    }
}
