#include "windows/TFrmRequestStruct.h"

#include "engine/TDtmVelorim.h"
#include "platform/ui/Application.h"
#include "platform/ui/BusyHttp.h"
#include "platform/ui/Components.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Resources.h"
#include "shell/SDataSource.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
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

} // namespace

TFrmRequestStruct::TFrmRequestStruct(TDtmVelorim* dtm, QWidget* AOwner) : QDialog(AOwner), DtmVelorim(dtm) {
    if (AOwner)
        kv::registerComponent(AOwner, this);
    setObjectName(QStringLiteral("FrmRequestStruct"));
    kv::installBusyTransfers(); // the window keeps painting while a call runs
    build();
}

TFrmRequestStruct::~TFrmRequestStruct() = default;

void TFrmRequestStruct::build() {
    setWindowTitle(QStringLiteral("Request Endpoint"));
    setFixedSize(711, 441);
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
    const int guidWidth = DBEIDE_TRAN->fontMetrics().horizontalAdvance(QString(36, QLatin1Char('0'))) + 12;
    // One row from `left` to `right`: fixed widths as given, a width of 0 takes what is left.
    auto row = [](int top, const QList<QPair<QLabel*, kv::DBEdit*>>& cells, const QList<int>& widths) {
        const int left = 22, right = 680, gap = 10, height = 22; // flush with the pages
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
    for (kv::DBEdit* e : {DBECOD_ENDP, DBENMB_ENDP, DBEURL_ENDP, DBERES_ENDP, DBEIDE_TRAN})
        e->setFocusPolicy(Qt::ClickFocus); // shown, not typed into: the tab order starts at the pages

    PageControlData = kv::create<kv::PageControl>(this, QStringLiteral("PageControlData"));
    PageControlData->setGeometry(22, 54, 658, 375);
    TbShtHeaders = PageControlData->addPage(QStringLiteral("TbShtHeaders"), QStringLiteral("Headers"), this);
    TbShElements = PageControlData->addPage(QStringLiteral("TbShElements"), QStringLiteral("Elementos"), this);
    TabShtRequestParametros =
        PageControlData->addPage(QStringLiteral("TabShtRequestParametros"), QStringLiteral("Request"), this);
    TbShtJSON = PageControlData->addPage(QStringLiteral("TbShtJSON"), QStringLiteral("JSON"), this);
    TbShtResponse = PageControlData->addPage(QStringLiteral("TbShtResponse"), QStringLiteral("Response"), this);
    const int pageW = 650, pageH = 345; // the page area inside the control

    // Headers
    DBGridHeders = kv::create<kv::DBGrid>(this, QStringLiteral("DBGridHeders"), TbShtHeaders);
    DBGridHeders->setColumns({GridColumn{QStringLiteral("NMB_ITEM"), {}, 180, false, {}, true},
                              GridColumn{QStringLiteral("TYP_DATA"), {}, 96, false, kTipos4, true},
                              GridColumn{QStringLiteral("VAL_ITEM"), {}, 284, false, {}, true}});
    DBGridHeders->setReadOnly(true);
    DBGridHeders->setDataSource(DtmVelorim->SDtsGnDrapiHeader);
    DBGridHeders->setGeometry(4, 4, pageW - 8, pageH - 34);
    KNvgdrHeader = kv::create<TKNavegador>(this, QStringLiteral("KNvgdrHeader"), TbShtHeaders);
    KNvgdrHeader->setDataSource(DtmVelorim->SDtsGnDrapiHeader);
    KNvgdrHeader->setVisibleButtons(kv::DBNavigator::moveButtons);
    KNvgdrHeader->setFlat(true);
    KNvgdrHeader->setGeometry(4, pageH - 26, 96, 24);

    // Elements: the element grid above, the array rows below.
    DBGridElements = kv::create<kv::DBGrid>(this, QStringLiteral("DBGridElements"), TbShElements);
    DBGridElements->setColumns(
        {GridColumn{QStringLiteral("NMB_ITEM"), {}, 169, true, {}, true},
         GridColumn{QStringLiteral("TYP_DATA"), {}, 78, true,
                    kTipos4 + QStringList{QStringLiteral("X-Extendido"), QStringLiteral("A-Array")}, true},
         GridColumn{QStringLiteral("VAL_ITEM"), {}, 209, false, {}, true}});
    DBGridElements->setDataSource(DtmVelorim->SDtsGnDrapiElements);
    DBGridElements->setGeometry(4, 4, 520, 150);
    KNvgdrElements = kv::create<TKNavegador>(this, QStringLiteral("KNvgdrElements"), TbShElements);
    KNvgdrElements->setDataSource(DtmVelorim->SDtsGnDrapiElements);
    KNvgdrElements->setVisibleButtons(kv::DBNavigator::moveButtons | kv::DBNavigator::bit(NavigateBtn::Edit) |
                                      kv::DBNavigator::bit(NavigateBtn::Post) |
                                      kv::DBNavigator::bit(NavigateBtn::Cancel));
    KNvgdrElements->setFlat(true);
    KNvgdrElements->setGeometry(4, 158, 168, 24);
    SpdBttnTransaction = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnTransaction"), TbShElements);
    SpdBttnTransaction->setFlat(true);
    SpdBttnTransaction->setGlyph(kv::bitmap(QStringLiteral("ARRAY")), 2);
    SpdBttnTransaction->setToolTip(QStringLiteral("Valores de la última transacción del arreglo"));
    SpdBttnTransaction->setGeometry(530, 4, 28, 28);
    SpdBttnRefrescar = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnRefrescar"), TbShElements);
    SpdBttnRefrescar->setFlat(true);
    SpdBttnRefrescar->setGlyph(kv::bitmap(QStringLiteral("DBN_REFRESCAR")), 2);
    SpdBttnRefrescar->setToolTip(QStringLiteral("Nueva transacción"));
    SpdBttnRefrescar->setEnabled(false);
    SpdBttnRefrescar->setGeometry(530, 36, 28, 28);
    DBGrid1 = kv::create<kv::DBGrid>(this, QStringLiteral("DBGrid1"), TbShElements);
    DBGrid1->setDataSource(DtmVelorim->SDtsExtendedData);
    DBGrid1->setGeometry(4, 186, pageW - 8, pageH - 216);
    KNavegador1 = kv::create<TKNavegador>(this, QStringLiteral("KNavegador1"), TbShElements);
    KNavegador1->setDataSource(DtmVelorim->SDtsExtendedData);
    KNavegador1->setVisibleButtons(kv::DBNavigator::allButtons & ~(kv::DBNavigator::bit(NavigateBtn::Refresh) |
                                                                   kv::DBNavigator::bit(NavigateBtn::ApplyUpdates) |
                                                                   kv::DBNavigator::bit(NavigateBtn::CancelUpdates)));
    KNavegador1->setFlat(true);
    KNavegador1->setGeometry(4, pageH - 26, 216, 24);
    for (TKNavegador* nav : {KNvgdrElements, KNavegador1})
        nav->onClick = [this, nav](NavigateBtn b) { KNvgdrElementsClick(nav, b); };

    // Request (parameters mode)
    MemoJSON = kv::create<QPlainTextEdit>(this, QStringLiteral("MemoJSON"), TabShtRequestParametros);
    MemoJSON->setReadOnly(true);
    MemoJSON->setTabStopDistance(MemoJSON->fontMetrics().horizontalAdvance(QStringLiteral("    ")));
    MemoJSON->setGeometry(4, 4, pageW - 8, pageH - 42);
    SpdBttnCrearConsumoAPI = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnCrearConsumoAPI"),
                                                     TabShtRequestParametros);
    SpdBttnCrearConsumoAPI->setText(QStringLiteral("Consumir API"));
    SpdBttnCrearConsumoAPI->setGlyph(kv::bitmap(QStringLiteral("ENVIAR")), 2);
    SpdBttnCrearConsumoAPI->setGeometry(pageW - 230, pageH - 34, 110, 30);
    SpdBttnCancelar = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnCancelar"), TabShtRequestParametros);
    SpdBttnCancelar->setText(QStringLiteral("Cancelar"));
    SpdBttnCancelar->setGlyph(kv::bitmap(QStringLiteral("DBN_CANCELAR")), 2);
    SpdBttnCancelar->setGeometry(pageW - 114, pageH - 34, 110, 30);

    // JSON mode
    MemoCopy = kv::create<QPlainTextEdit>(this, QStringLiteral("MemoCopy"), TbShtJSON);
    MemoCopy->setGeometry(4, 4, pageW - 8, pageH - 42);
    SpdBttnLoadJSON = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnLoadJSON"), TbShtJSON);
    SpdBttnLoadJSON->setText(QStringLiteral("Consumir API"));
    SpdBttnLoadJSON->setGlyph(kv::bitmap(QStringLiteral("ENVIAR")), 2);
    SpdBttnLoadJSON->setGeometry(pageW - 230, pageH - 34, 110, 30);
    SpdBttnCancelaJSON = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnCancelaJSON"), TbShtJSON);
    SpdBttnCancelaJSON->setText(QStringLiteral("Cancelar"));
    SpdBttnCancelaJSON->setGlyph(kv::bitmap(QStringLiteral("DBN_CANCELAR")), 2);
    SpdBttnCancelaJSON->setGeometry(pageW - 114, pageH - 34, 110, 30);
    SpdBttnRefreshJSON = kv::create<kv::SpeedButton>(this, QStringLiteral("SpdBttnRefreshJSON"), TbShtJSON);
    SpdBttnRefreshJSON->setFlat(true);
    SpdBttnRefreshJSON->setGlyph(kv::bitmap(QStringLiteral("DBN_REFRESCAR")), 2);
    SpdBttnRefreshJSON->setToolTip(QStringLiteral("Nueva transacción"));
    SpdBttnRefreshJSON->setEnabled(false);
    SpdBttnRefreshJSON->setGeometry(4, pageH - 34, 30, 30);

    // Response
    MemoJSONResponse = kv::create<QPlainTextEdit>(this, QStringLiteral("MemoJSONResponse"), TbShtResponse);
    MemoJSONResponse->setReadOnly(true);
    auto* fill = new QVBoxLayout(TbShtResponse);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(MemoJSONResponse);

    SDataSource1 = kv::create<SDataSource>(this, QStringLiteral("SDataSource1"));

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

void TFrmRequestStruct::ModoParametros() {
    TabShtRequestParametros->setTabVisible(true);
    TbShElements->setTabVisible(true);
    TbShtJSON->setTabVisible(false);
}

void TFrmRequestStruct::ModoJSON() {
    TabShtRequestParametros->setTabVisible(false);
    TbShElements->setTabVisible(false);
    TbShtJSON->setTabVisible(true);
}

void TFrmRequestStruct::KNvgdrElementsClick(QObject*, NavigateBtn Button) {
    if (Button == NavigateBtn::Insert || Button == NavigateBtn::Edit)
        return;
    MemoJSON->clear();
    MemoJSON->setPlainText(DtmVelorim->BuildJsonRequest());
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
    MemoJSON->setPlainText(DtmVelorim->BuildJsonRequest());
}

void TFrmRequestStruct::SpdBttnCrearConsumoAPIClick() {
    BusyCursor busy;
    DtmVelorim->AddExtendedDataToDataBase();
    MemoJSONResponse->clear();
    MemoJSONResponse->appendPlainText(DtmVelorim->ConsumeApiOnDemand(*DtmVelorim->SClntGnCiapi));
    SpdBttnCrearConsumoAPI->setEnabled(false);
    SpdBttnRefrescar->setEnabled(true);
}

void TFrmRequestStruct::SpdBttnRefrescarClick() {
    SpdBttnRefrescar->setEnabled(false);
    SpdBttnCrearConsumoAPI->setEnabled(true);
    DtmVelorim->AddRequestTransactioToDataBase();
    DtmVelorim->OpenInfoDataHeadersFromDataBase();
    DtmVelorim->OpenInfoDataElementsFromDataBase();
}

void TFrmRequestStruct::SpdBttnLoadJSONClick() {
    const QString body = MemoCopy->toPlainText();
    if (body.isEmpty())
        return;
    SpdBttnRefreshJSON->setEnabled(true);
    SpdBttnLoadJSON->setEnabled(false);
    MemoJSONResponse->clear();
    BusyCursor busy;
    // A call that was sent stays in the log: its request headers are stored with the
    // transaction first, as a send by parameters does.
    DtmVelorim->AddExtendedDataToDataBase();
    QString lines = body;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    MemoJSONResponse->appendPlainText(DtmVelorim->SendInfoJsonToAPI(lines));
}

void TFrmRequestStruct::SpdBttnRefreshJSONClick() {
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

void TFrmRequestStruct::done(int result) {
    // Every way of closing (the buttons, the close box, Esc) runs the close handler once.
    if (!m_closed) {
        m_closed = true;
        try {
            FormClose();
        } catch (...) {
            kv::application().handleCurrentException();
        }
    }
    QDialog::done(result);
}
