#include "windows/TFrmRequestStruct.h"
#include "windows/ResponseView.h"
#include "engine/CallEvidenceLog.h"
#include "engine/CurlCommand.h"

#include "engine/EndpointInfo.h"
#include "engine/TDtmVelorim.h"
#include "platform/ui/Application.h"
#include "platform/ui/BusyCall.h"
#include "platform/ui/BusyHttp.h"
#include "platform/ui/Components.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Resources.h"
#include "platform/text/Text.h"
#include "shell/SDCOMConnection.h"
#include "shell/SDataSource.h"
#include "platform/text/Error.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

using kv::GridColumn;
using kv::NavigateBtn;

namespace {

const QStringList kTipos4{QStringLiteral("I-Entero"), QStringLiteral("F-Decimal"), QStringLiteral("S-Cadena"),
                          QStringLiteral("D-Fecha")};

kv::DBEdit* fieldEdit(QObject* owner, const QString& name, QWidget* parent, kv::DataSource* src,
                      const QString& field) {
    auto* e = kv::create<kv::DBEdit>(owner, name, parent);
    e->setDataSource(src);
    e->setDataField(field);
    e->setReadOnlyData(true);
    return e;
}

QLabel* label(QObject* owner, const QString& name, const QString& caption, QWidget* parent) {
    auto* l = kv::create<QLabel>(owner, name, parent);
    l->setText(caption);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

// The screen cursor shows busy while a call runs; the default comes back in every case.
struct BusyCursor {
    BusyCursor() { kv::application().setScreenCursor(kv::crHourGlass); }
    ~BusyCursor() { kv::application().setScreenCursor(kv::crDefault); }
};

// A value wider than its field is shown from its start, whole in the field's tool tip.
void showFieldTip(QLineEdit* e) {
    const QString text = e->text();
    const bool cut = e->fontMetrics().horizontalAdvance(text) > e->width() - 8;
    e->setToolTip(cut ? text : QString());
    if (!e->hasFocus()) e->setCursorPosition(0);
}

// The designed size of the window and of the area inside a page at that size.
constexpr int kWidth = 711, kHeight = 441;
constexpr int kPageW = 650, kPageH = 345;

const QString kCellParent = QStringLiteral("SEC_ITCT"); // set on the stored cells of array rows

} // namespace

// Follows one dataset of the body: any post, cancel, move or reload asks for a rebuild;
// entering edit or insert does not (the body shows posted values only).
class TFrmRequestStruct::BodyLink : public kv::DataLink {
public:
    BodyLink(TFrmRequestStruct* w, kv::DataSource* source, bool elements) : m_w(w), m_elements(elements) {
        setDataSource(source);
    }
    ~BodyLink() override { setDataSource(nullptr); }

protected:
    void activeChanged() override { changed(); }
    void dataSetChanged() override { moved(); }
    void dataSetScrolled(int) override { moved(); }
    void editingChanged() override { changed(); }

private:
    void moved() {
        changed();
        if (m_elements) m_w->keepOnTopLevelElement();
    }
    void changed() {
        kv::ClientDataSet* ds = dataSet();
        if (!ds || ds->state() == kv::DataSetState::Edit || ds->state() == kv::DataSetState::Insert) return;
        m_w->scheduleRebuild();
    }
    TFrmRequestStruct* m_w;
    bool m_elements;
};

TFrmRequestStruct::TFrmRequestStruct(TDtmVelorim* dtm, QWidget* AOwner) : QDialog(AOwner), DtmVelorim(dtm) {
    if (AOwner)
        kv::registerComponent(AOwner, this);
    setObjectName(QStringLiteral("FrmRequestStruct"));
    kv::installBusyTransfers(); // the window keeps painting while a call runs
    build();
    m_elementsLink = std::make_unique<BodyLink>(this, DtmVelorim->SDtsGnDrapiElements, true);
    m_rowsLink = std::make_unique<BodyLink>(this, DtmVelorim->SDtsExtendedData, false);
    // A process that quits with the window open closes it by the same rules as the close box.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { closeOnce(); });
}

TFrmRequestStruct::~TFrmRequestStruct() = default;

void TFrmRequestStruct::build() {
    setWindowTitle(QStringLiteral("Request Endpoint"));
    resize(kWidth, kHeight); // the designed size; the user may make it larger
    setMinimumSize(kWidth, kHeight);
    setSizeGripEnabled(true);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    // The endpoint and the transaction above the pages, in two rows of captions with their
    // fields: the identifier in a fixed-width font, wide enough to show whole.
    auto* ds = DtmVelorim->SDtsGnCiapi;
    Label1 = label(this, QStringLiteral("Label1"), QStringLiteral("Endpoint"), this);
    DBECOD_ENDP = fieldEdit(this, QStringLiteral("DBECOD_ENDP"), this, ds, QStringLiteral("COD_ENDP"));
    Label2 = label(this, QStringLiteral("Label2"), QStringLiteral("Nombre Endpoint"), this);
    DBENMB_ENDP = fieldEdit(this, QStringLiteral("DBENMB_ENDP"), this, ds, QStringLiteral("NMB_ENDP"));
    Label3 = label(this, QStringLiteral("Label3"), QStringLiteral("URL"), this);
    DBEURL_ENDP = fieldEdit(this, QStringLiteral("DBEURL_ENDP"), this, ds, QStringLiteral("URL_ENDP"));
    Label4 = label(this, QStringLiteral("Label4"), QStringLiteral("Recurso"), this);
    DBERES_ENDP = fieldEdit(this, QStringLiteral("DBERES_ENDP"), this, ds, QStringLiteral("RES_ENDP"));
    Label5 = label(this, QStringLiteral("Label5"), QStringLiteral("Transaccion"), this);
    DBEIDE_TRAN = fieldEdit(this, QStringLiteral("DBEIDE_TRAN"), this, DtmVelorim->SDtsGnDtapi,
                            QStringLiteral("IDE_TRAN"));
    DBEIDE_TRAN->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    for (kv::DBEdit* e : {DBECOD_ENDP, DBENMB_ENDP, DBEURL_ENDP, DBERES_ENDP, DBEIDE_TRAN}) {
        e->setFocusPolicy(Qt::ClickFocus); // shown, not typed into: the tab order starts at the pages
        connect(e, &QLineEdit::textChanged, this, [e] { showFieldTip(e); });
    }
    layoutHeader();

    PageControlData = kv::create<kv::PageControl>(this, QStringLiteral("PageControlData"));
    PageControlData->setGeometry(22, 54, kWidth - 53, kHeight - 66);
    TbShtHeaders = PageControlData->addPage(QStringLiteral("TbShtHeaders"), QStringLiteral("Encabezados"), this);
    TbShElements = PageControlData->addPage(QStringLiteral("TbShElements"), QStringLiteral("Elementos"), this);
    TabShtRequestParametros =
        PageControlData->addPage(QStringLiteral("TabShtRequestParametros"), QStringLiteral("Solicitud"), this);
    TbShtJSON = PageControlData->addPage(QStringLiteral("TbShtJSON"), QStringLiteral("JSON"), this);
    TbShtResponse = PageControlData->addPage(QStringLiteral("TbShtResponse"), QStringLiteral("Respuesta"), this);

    // Headers
    DBGridHeders = kv::create<kv::DBGrid>(this, QStringLiteral("DBGridHeders"), TbShtHeaders);
    DBGridHeders->setColumns({GridColumn{QStringLiteral("NMB_ITEM"), {}, 180, false, {}, true},
                              GridColumn{QStringLiteral("TYP_DATA"), {}, 96, false, kTipos4, true},
                              GridColumn{QStringLiteral("VAL_ITEM"), {}, 284, false, {}, true}});
    DBGridHeders->setReadOnly(true);
    DBGridHeders->setDataSource(DtmVelorim->SDtsGnDrapiHeader);
    KNvgdrHeader = kv::create<TKNavegador>(this, QStringLiteral("KNvgdrHeader"), TbShtHeaders);
    KNvgdrHeader->setDataSource(DtmVelorim->SDtsGnDrapiHeader);
    KNvgdrHeader->setVisibleButtons(kv::DBNavigator::moveButtons);
    KNvgdrHeader->setFlat(true);

    // Elements: the element grid above, the array rows below.
    DBGridElements = kv::create<kv::DBGrid>(this, QStringLiteral("DBGridElements"), TbShElements);
    DBGridElements->setColumns(
        {GridColumn{QStringLiteral("NMB_ITEM"), {}, 169, true, {}, true},
         GridColumn{QStringLiteral("TYP_DATA"), {}, 78, true,
                    kTipos4 + QStringList{QStringLiteral("X-Extendido"), QStringLiteral("A-Array")}, true},
         GridColumn{QStringLiteral("VAL_ITEM"), {}, 209, false, {}, true},
         GridColumn{kCellParent, {}, 0, true, {}, false}});
    DBGridElements->setDataSource(DtmVelorim->SDtsGnDrapiElements);
    // The cells of array rows stored by a send stay out of sight: the grid shows the
    // top-level elements only (their rows show in the array grid).
    connect(DBGridElements->model(), &QAbstractItemModel::modelReset, this, [this] { hideStoredCells(); });
    KNvgdrElements = kv::create<TKNavegador>(this, QStringLiteral("KNvgdrElements"), TbShElements);
    KNvgdrElements->setDataSource(DtmVelorim->SDtsGnDrapiElements);
    KNvgdrElements->setVisibleButtons(kv::DBNavigator::moveButtons | kv::DBNavigator::bit(NavigateBtn::Edit) |
                                      kv::DBNavigator::bit(NavigateBtn::Post) |
                                      kv::DBNavigator::bit(NavigateBtn::Cancel));
    KNvgdrElements->setFlat(true);
    SpdBttnTransaction = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnTransaction"), TbShElements);
    SpdBttnTransaction->setFlat(true);
    SpdBttnTransaction->setGlyph(kv::bitmap(QStringLiteral("ARRAY")), 2);
    SpdBttnTransaction->setToolTip(QStringLiteral("Valores de la última transacción del arreglo"));
    SpdBttnRefrescar = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnRefrescar"), TbShElements);
    SpdBttnRefrescar->setFlat(true);
    SpdBttnRefrescar->setGlyph(kv::bitmap(QStringLiteral("DBN_REFRESCAR")), 2);
    SpdBttnRefrescar->setToolTip(QStringLiteral("Nueva transacción"));
    SpdBttnRefrescar->setEnabled(false);
    DBGrid1 = kv::create<kv::DBGrid>(this, QStringLiteral("DBGrid1"), TbShElements);
    DBGrid1->setDataSource(DtmVelorim->SDtsExtendedData);
    KNavegador1 = kv::create<TKNavegador>(this, QStringLiteral("KNavegador1"), TbShElements);
    KNavegador1->setDataSource(DtmVelorim->SDtsExtendedData);
    KNavegador1->setVisibleButtons(kv::DBNavigator::allButtons & ~(kv::DBNavigator::bit(NavigateBtn::Refresh) |
                                                                   kv::DBNavigator::bit(NavigateBtn::ApplyUpdates) |
                                                                   kv::DBNavigator::bit(NavigateBtn::CancelUpdates)));
    KNavegador1->setFlat(true);
    for (TKNavegador* nav : {KNvgdrElements, KNavegador1})
        nav->onClick = [this, nav](NavigateBtn b) { KNvgdrElementsClick(nav, b); };

    // Request (parameters mode)
    MemoJSON = kv::create<QPlainTextEdit>(this, QStringLiteral("MemoJSON"), TabShtRequestParametros);
    MemoJSON->setReadOnly(true);
    MemoJSON->setTabStopDistance(MemoJSON->fontMetrics().horizontalAdvance(QStringLiteral("    ")));
    SpdBttnCrearConsumoAPI = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnCrearConsumoAPI"),
                                                     TabShtRequestParametros);
    SpdBttnCrearConsumoAPI->setText(QStringLiteral("Consumir API"));
    SpdBttnCrearConsumoAPI->setGlyph(kv::bitmap(QStringLiteral("ENVIAR")), 2);
    SpdBttnCancelar = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnCancelar"), TabShtRequestParametros);
    SpdBttnCancelar->setText(QStringLiteral("Cancelar"));
    SpdBttnCancelar->setGlyph(kv::bitmap(QStringLiteral("DBN_CANCELAR")), 2);

    // JSON mode
    MemoCopy = kv::create<QPlainTextEdit>(this, QStringLiteral("MemoCopy"), TbShtJSON);
    SpdBttnLoadJSON = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnLoadJSON"), TbShtJSON);
    SpdBttnLoadJSON->setText(QStringLiteral("Consumir API"));
    SpdBttnLoadJSON->setGlyph(kv::bitmap(QStringLiteral("ENVIAR")), 2);
    SpdBttnCancelaJSON = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnCancelaJSON"), TbShtJSON);
    SpdBttnCancelaJSON->setText(QStringLiteral("Cancelar"));
    SpdBttnCancelaJSON->setGlyph(kv::bitmap(QStringLiteral("DBN_CANCELAR")), 2);
    SpdBttnRefreshJSON = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnRefreshJSON"), TbShtJSON);
    SpdBttnRefreshJSON->setFlat(true);
    SpdBttnRefreshJSON->setGlyph(kv::bitmap(QStringLiteral("DBN_REFRESCAR")), 2);
    SpdBttnRefreshJSON->setToolTip(QStringLiteral("Nueva transacción"));
    SpdBttnRefreshJSON->setEnabled(false);

    // Response
    MemoJSONResponse = kv::create<QPlainTextEdit>(this, QStringLiteral("MemoJSONResponse"), TbShtResponse);
    MemoJSONResponse->setReadOnly(true);
    auto* fill = new QVBoxLayout(TbShtResponse);
    fill->setContentsMargins(0, 0, 0, 0);
    VistaRespuesta = new ResponseView(MemoJSONResponse, TbShtResponse);
    VistaRespuesta->onCopyCurl = [this] { return copyAsCurl(); };
    fill->addWidget(VistaRespuesta);

    SDataSource1 = kv::create<SDataSource>(this, QStringLiteral("SDataSource1"));

    LblEstado = kv::create<QLabel>(this, QStringLiteral("LblEstado"), this);
    LblEstado->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LblEstado->hide();

    // The values take the width a larger window gives.
    for (kv::DBGrid* g : {DBGridHeders, DBGridElements})
        g->horizontalHeader()->setStretchLastSection(true);

    for (QWidget* page : {TbShtHeaders, TbShElements, TabShtRequestParametros, TbShtJSON}) {
        page->resize(kPageW, kPageH);
        layoutPage(page);
        page->installEventFilter(this); // each page lays out its controls at its own size
    }

    auto on = [this](kv::SpeedButton* b, void (TFrmRequestStruct::*handler)()) {
        connect(b, &QToolButton::clicked, this, kv::guarded([this, handler] { (this->*handler)(); }));
    };
    on(SpdBttnTransaction, &TFrmRequestStruct::SpdBttnTransactionClick);
    on(SpdBttnRefrescar, &TFrmRequestStruct::SpdBttnRefrescarClick);
    on(SpdBttnCrearConsumoAPI, &TFrmRequestStruct::SpdBttnCrearConsumoAPIClick);
    on(SpdBttnCancelar, &TFrmRequestStruct::SpdBttnCancelarClick);
    on(SpdBttnLoadJSON, &TFrmRequestStruct::SpdBttnLoadJSONClick);
    on(SpdBttnCancelaJSON, &TFrmRequestStruct::SpdBttnCancelarClick);
    on(SpdBttnRefreshJSON, &TFrmRequestStruct::SpdBttnRefreshJSONClick);

    PageControlData->setActivePage(TbShtHeaders);
}

void TFrmRequestStruct::layoutHeader() {
    // The endpoint and the transaction above the pages, in two rows of captions with their
    // fields: the identifier in a fixed-width font, wide enough to show whole.
    const int guidWidth = DBEIDE_TRAN->fontMetrics().horizontalAdvance(QString(36, QLatin1Char('0'))) + 12;
    const int right = width() - 31; // flush with the pages
    // One row from `left` to `right`: fixed widths as given, a width of 0 takes what is left.
    auto row = [right](int top, const QList<QPair<QLabel*, kv::DBEdit*>>& cells, const QList<int>& widths) {
        const int left = 22, gap = 10, height = 22;
        int fixed = 0, stretch = 0;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            fixed += cells[i].first->sizeHint().width() + 4 + widths[i] + (i ? gap : 0);
            stretch += widths[i] == 0 ? 1 : 0;
        }
        const int spare = std::max(40, (right - left - fixed) / std::max(1, stretch));
        int x = left;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            QLabel* l = cells[i].first;
            const int w = widths[i] ? widths[i] : spare;
            l->setGeometry(x, top, l->sizeHint().width(), height);
            x += l->width() + 4;
            cells[i].second->setGeometry(x, top, w, height);
            l->setBuddy(cells[i].second);
            x += w + gap;
        }
    };
    row(4, {{Label1, DBECOD_ENDP}, {Label2, DBENMB_ENDP}, {Label4, DBERES_ENDP}}, {48, 0, 150});
    row(28, {{Label3, DBEURL_ENDP}, {Label5, DBEIDE_TRAN}}, {0, guidWidth});
    showFieldTips();
}

void TFrmRequestStruct::showFieldTips() {
    for (kv::DBEdit* e : {DBECOD_ENDP, DBENMB_ENDP, DBEURL_ENDP, DBERES_ENDP, DBEIDE_TRAN})
        showFieldTip(e);
}

void TFrmRequestStruct::layoutPage(QWidget* page) {
    const int w = page->width(), h = page->height();
    if (page == TbShtHeaders) {
        DBGridHeders->setGeometry(4, 4, w - 8, h - 34);
        KNvgdrHeader->setGeometry(4, h - 26, 96, 24);
    } else if (page == TbShElements) {
        // Height beyond the designed one goes half to the elements, half to the array rows.
        const int elementsH = 150 + std::max(0, h - kPageH) / 2;
        DBGridElements->setGeometry(4, 4, w - 130, elementsH);
        KNvgdrElements->setGeometry(4, elementsH + 8, 168, 24);
        SpdBttnTransaction->setGeometry(w - 120, 4, 28, 28);
        SpdBttnRefrescar->setGeometry(w - 120, 36, 28, 28);
        const int rowsTop = elementsH + 36;
        DBGrid1->setGeometry(4, rowsTop, w - 8, std::max(40, h - rowsTop - 30));
        KNavegador1->setGeometry(4, h - 26, 216, 24);
    } else if (page == TabShtRequestParametros) {
        MemoJSON->setGeometry(4, 4, w - 8, h - 42);
        SpdBttnCrearConsumoAPI->setGeometry(w - 230, h - 34, 110, 30);
        SpdBttnCancelar->setGeometry(w - 114, h - 34, 110, 30);
    } else if (page == TbShtJSON) {
        MemoCopy->setGeometry(4, 4, w - 8, h - 42);
        SpdBttnLoadJSON->setGeometry(w - 230, h - 34, 110, 30);
        SpdBttnCancelaJSON->setGeometry(w - 114, h - 34, 110, 30);
        SpdBttnRefreshJSON->setGeometry(4, h - 34, 30, 30);
    }
}

bool TFrmRequestStruct::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched->isWidgetType()) layoutPage(static_cast<QWidget*>(watched));
    return QDialog::eventFilter(watched, event);
}

void TFrmRequestStruct::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PageControlData->setGeometry(22, 54, width() - 53, height() - 66);
    layoutHeader();
    LblEstado->setGeometry(width() - 331, 56, 300, 20); // in the tab row, right of the tabs
    LblEstado->raise();
}

void TFrmRequestStruct::ModoParametros() {
    m_parametros = true;
    TabShtRequestParametros->setTabVisible(true);
    TbShElements->setTabVisible(true);
    TbShtJSON->setTabVisible(false);
    RebuildBody();
}

void TFrmRequestStruct::ModoJSON() {
    m_parametros = false;
    TabShtRequestParametros->setTabVisible(false);
    TbShElements->setTabVisible(false);
    TbShtJSON->setTabVisible(true);
}

void TFrmRequestStruct::RebuildBody() {
    m_rebuildPending = false;
    MemoJSON->clear();
    // The body as it will be sent: a form endpoint sends its fields, not a JSON document.
    const bool form = kv::EndpointInfo::fromCurrentRow(*DtmVelorim->SClntGnCiapi).bdyFrmt == QLatin1String("F");
    MemoJSON->setPlainText(form ? DtmVelorim->BuildFormRequest() : DtmVelorim->BuildJsonRequest());
}

void TFrmRequestStruct::scheduleRebuild() {
    // Queued: the data module's own after-post handlers (which store the array rows) run
    // after the dataset tells its links, and a fill of many rows rebuilds once.
    if (!m_parametros || m_rebuildPending || m_closed) return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_rebuildPending || m_closed) return;
            kv::ClientDataSet* elements = DtmVelorim->SClntGnDrapiElements;
            kv::ClientDataSet* rows = DtmVelorim->ClntExtendedData;
            for (kv::ClientDataSet* ds : {elements, rows})
                if (ds->state() == kv::DataSetState::Edit || ds->state() == kv::DataSetState::Insert) {
                    m_rebuildPending = false; // the post or cancel that ends the edit asks again
                    return;
                }
            try {
                RebuildBody();
            } catch (...) {
                kv::application().handleCurrentException();
            }
        },
        Qt::QueuedConnection);
}

void TFrmRequestStruct::hideStoredCells() {
    // Once per turn of the event loop: a fill of many rows resets the grid's model per row.
    if (m_hidePending) return;
    m_hidePending = true;
    QMetaObject::invokeMethod(this, [this] { m_hidePending = false; hideStoredCellsNow(); }, Qt::QueuedConnection);
}

void TFrmRequestStruct::hideStoredCellsNow() {
    auto* model = DBGridElements->model();
    const int column = model->columnCount() - 1; // the hidden SEC_ITCT column
    for (int r = 0; r < model->rowCount(); ++r) {
        const QVariant parent = model->index(r, column).data(Qt::EditRole);
        DBGridElements->setRowHidden(r, parent.isValid() && !parent.toString().isEmpty());
    }
}

void TFrmRequestStruct::keepOnTopLevelElement() {
    // A move onto a stored cell (past the last element, after a send) goes back to the last
    // element the grid shows.
    if (m_keepPending) return;
    m_keepPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_keepPending = false;
            kv::ClientDataSet* ds = DtmVelorim->SClntGnDrapiElements;
            if (!ds->active() || ds->isEmpty() || ds->state() != kv::DataSetState::Browse) return;
            auto isCell = [ds] {
                const kv::Field* f = ds->findField(kCellParent);
                return f && !f->isNull();
            };
            if (!isCell()) return;
            try {
                while (isCell() && !ds->bof()) ds->prior();
            } catch (...) {
                kv::application().handleCurrentException();
            }
        },
        Qt::QueuedConnection);
}

void TFrmRequestStruct::postPendingEdits() {
    // An array row first: posting it stores the rows of the element it belongs to.
    for (kv::ClientDataSet* ds : {DtmVelorim->ClntExtendedData, static_cast<kv::ClientDataSet*>(DtmVelorim->SClntGnDrapiElements)})
        if (ds->active()) ds->checkBrowseMode();
}

void TFrmRequestStruct::KNvgdrElementsClick(QObject*, NavigateBtn Button) {
    if (Button == NavigateBtn::Insert || Button == NavigateBtn::Edit)
        return;
    RebuildBody();
}

void TFrmRequestStruct::SpdBttnTransactionClick() {
    kv::ClientDataSet* elements = DtmVelorim->SClntGnDrapiElements;
    const bool array = elements->active() && !elements->isEmpty() &&
                       elements->fieldByName(QStringLiteral("TYP_DATA"))->asString() == QLatin1String("A");
    if (!array) {
        kv::Dialogs::current().messageDlg(QStringLiteral("Funcionalidad implementada para elementos Tipo Array/Complex"),
                                          kv::MsgIcon::Information, kv::MsgButtons::Ok);
        return;
    }
    DtmVelorim->SetInfoValuesTransaction();
    RebuildBody();
}

template <class Send>
QString TFrmRequestStruct::busySend(kv::SpeedButton* pressed, Send&& send) {
    // The pressed button shows disabled at once, the status line counts the seconds, and
    // input made meanwhile is dropped (see runBusy).
    BusyCursor busy;
    pressed->setEnabled(false);
    const kv::BusyStatus status(LblEstado, QStringLiteral("Consumiendo…"));
    return send();
}

void TFrmRequestStruct::SpdBttnCrearConsumoAPIClick() {
    // What is sent is what the Request page shows: a pending edit is posted and the body
    // rebuilt before the request is stored.
    postPendingEdits();
    RebuildBody();
    QString response;
    try {
        response = busySend(SpdBttnCrearConsumoAPI, [this] {
            DtmVelorim->AddExtendedDataToDataBase();
            MemoJSONResponse->clear();
            return DtmVelorim->ConsumeApiOnDemand(*DtmVelorim->SClntGnCiapi);
        });
    } catch (...) {
        SpdBttnCrearConsumoAPI->setEnabled(true); // nothing was sent: the send stays armed
        throw;
    }
    MemoJSONResponse->appendPlainText(response);
    showRecordedResponse();
    SpdBttnCrearConsumoAPI->setEnabled(false);
    SpdBttnRefrescar->setEnabled(true);
    PageControlData->setActivePage(TbShtResponse);
}

void TFrmRequestStruct::SpdBttnRefrescarClick() {
    VistaRespuesta->clearResponse();
    SpdBttnRefrescar->setEnabled(false);
    SpdBttnCrearConsumoAPI->setEnabled(true);
    DtmVelorim->AddRequestTransactioToDataBase();
    DtmVelorim->OpenInfoDataHeadersFromDataBase();
    // The rows entered for the last call go with it: the array grid starts empty and the
    // page shows the body of the fresh request.
    if (DtmVelorim->ClntExtendedData->active()) DtmVelorim->ClntExtendedData->close();
    DtmVelorim->OpenInfoDataElementsFromDataBase();
    RebuildBody();
}

void TFrmRequestStruct::SpdBttnLoadJSONClick() {
    const QString body = MemoCopy->toPlainText();
    if (kv::trimmed(body).isEmpty()) // only blanks: nothing to send
        return;
    SpdBttnRefreshJSON->setEnabled(true);
    MemoJSONResponse->clear();
    QString lines = body;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QString response = busySend(SpdBttnLoadJSON, [this, &lines] {
        // A call that was sent stays in the log: its request headers are stored with the
        // transaction first, as a send by parameters does.
        DtmVelorim->AddExtendedDataToDataBase();
        return DtmVelorim->SendInfoJsonToAPI(lines);
    });
    MemoJSONResponse->appendPlainText(response);
    showRecordedResponse();
    PageControlData->setActivePage(TbShtResponse);
}

void TFrmRequestStruct::SpdBttnRefreshJSONClick() {
    VistaRespuesta->clearResponse();
    SpdBttnRefreshJSON->setEnabled(false);
    SpdBttnLoadJSON->setEnabled(true);
    DtmVelorim->AddRequestTransactioToDataBase();
    DtmVelorim->OpenInfoDataHeadersFromDataBase();
}

void TFrmRequestStruct::SpdBttnCancelarClick() { close(); }

void TFrmRequestStruct::FormClose() {
    kv::ClientDataSet* headers = DtmVelorim->SClntGnDrapiHeader;
    kv::ClientDataSet* elements = DtmVelorim->SClntGnDrapiElements;
    if (headers->active())
        headers->cancelUpdates();
    if (elements->active()) {
        elements->cancelUpdates();
    }
    elements->close();
    if (!DtmVelorim->Transaction())
        DtmVelorim->DropTransactioToDataBase();
    SpdBttnCrearConsumoAPI->setEnabled(true);
}

void TFrmRequestStruct::closeOnce() {
    // Once, whichever way the window goes: "Cancelar", the close box, the end of the process.
    if (m_closed)
        return;
    m_closed = true;
    try {
        FormClose();
    } catch (...) {
        kv::application().handleCurrentException();
    }
}

void TFrmRequestStruct::done(int result) {
    closeOnce();
    QDialog::done(result);
}

void TFrmRequestStruct::keyPressEvent(QKeyEvent* event) {
    // Esc cancels the edit in progress and never closes the window: what was typed stays
    // until "Cancelar" or the close box.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        try {
            for (kv::ClientDataSet* ds : {DtmVelorim->ClntExtendedData, static_cast<kv::ClientDataSet*>(DtmVelorim->SClntGnDrapiElements)})
                if (ds->active()) ds->cancel();
        } catch (...) {
            kv::application().handleCurrentException();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFrmRequestStruct::showRecordedResponse() {
    kv::Params p;
    p.add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt, int(DtmVelorim->Empresa()));
    p.add(QStringLiteral("P_IDE_TRAN"), kv::FieldType::String, DtmVelorim->IdeTran());
    QByteArray headers, body;
    QString evidence;
    try {
        const kv::DataPacket r = DtmVelorim->Connection()->open(
            QStringLiteral("DtsPTemporal"),
            QStringLiteral("Select ENC_RESP, CUE_RESP from GN_RSAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = "
                           ":P_IDE_TRAN"),
            p);
        if (!r.rows.isEmpty()) {
            headers = r.rows.first().value(0).toString().toLatin1();
            body = r.rows.first().value(1).toByteArray();
        }
        evidence = kv::callEvidenceText(*DtmVelorim->Connection(), DtmVelorim->Empresa(), DtmVelorim->IdeTran());
    } catch (const std::exception&) {
        // Nothing recorded to show: the text above stands alone.
    }
    VistaRespuesta->setResponse(headers, body, evidence);
}

QString TFrmRequestStruct::copyAsCurl() {
    try {
        const kv::CurlCommandText curl =
            kv::curlCommandForTransaction(*DtmVelorim->Connection(), DtmVelorim->Empresa(), DtmVelorim->IdeTran());
        QGuiApplication::clipboard()->setText(curl.command);
        return (QStringList{QStringLiteral("Orden copiada.")} + curl.notes).join(QLatin1Char(' '));
    } catch (const kv::Error& e) {
        return e.message();
    }
}
