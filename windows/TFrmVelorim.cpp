/*
 * Runs the catalogue window: groups are read for the current company and user, an expanded group
 * reads its endpoints, and the context menu opens a modal request for the highlighted endpoint.
 * Every endpoint read goes through one dataset that holds a single group at a time, so the
 * highlighted node and the dataset's current row can drift apart. followSelection brings them
 * together again after a move in the tree or an expansion, and openRequest positions the dataset
 * itself before it creates the transaction. The user and company must be set in the data module
 * before the groups are filled.
 */
#include "windows/TFrmVelorim.h"

#include "engine/TDtmVelorim.h"
#include "framework/notes/TKNotas.h"
#include "framework/qbe/TKSDBQbe.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Components.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Resources.h"
#include "shell/SDCOMConnection.h"
#include "shell/SessionValues.h"
#include "windows/TFrmRequestStruct.h"

#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
const QString kTitulo = QStringLiteral("Cliente Runtime Consumo APIS x Demanda");
}

// The record is moved into the variant first, so the text has to be read back from m_record; the
// parameter has already been emptied. Image index and record kind are set together and nothing
// shown changes them later, which lets selectedEndpoint tell the kinds apart by index.
TCatalogueNode::TCatalogueNode(TRecInfoGrupo rec) : m_record(std::move(rec)), m_imageIndex(1) {
    const TRecInfoGrupo& g = std::get<TRecInfoGrupo>(m_record);
    // Code 5 with name Ventas shows as "5:(Ventas)".
    setText(0, QString::number(g.CodGrup) + QStringLiteral(":(") + g.NbmGrup + QLatin1Char(')'));
    // A group starts without children; without the forced indicator it would offer no expander,
    // and expansion is what triggers the loading of its endpoints.
    setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

TCatalogueNode::TCatalogueNode(TRecInfoEndpoint rec) : m_record(std::move(rec)), m_imageIndex(2) {
    setText(0, std::get<TRecInfoEndpoint>(m_record).NbmEndp);
    setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

TFrmVelorim::TFrmVelorim(TDtmVelorim* dtm, QWidget* parent) : TFrmFormaProcesos(parent), m_dtm(dtm) {
    setObjectName(QStringLiteral("FrmVelorim"));
    setWindowTitle(QStringLiteral("FrmVelorim"));
    resize(841, 559);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    if (m_dtm) m_dtm->setConnection(DCOMCnction);

    // The bitmaps hold two images side by side (normal, disabled): the tree shows the first.
    ImageListArbol = {QIcon(), QIcon(kv::glyphPart(kv::bitmap(QStringLiteral("GRUPO")), 2, 0)),
                      QIcon(kv::glyphPart(kv::bitmap(QStringLiteral("ENDPOINT")), 2, 0))};
    VirtualStringTree = kv::create<QTreeWidget>(this, QStringLiteral("VirtualStringTree"), ScBFrmArea);
    VirtualStringTree->setHeaderHidden(true);
    VirtualStringTree->setIndentation(19);
    VirtualStringTree->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* layout = new QVBoxLayout(ScBFrmArea);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(VirtualStringTree);
    setTabOrder(cmbEmpresa, VirtualStringTree);

    PopupMenuCatalogo = kv::create<QMenu>(this, QStringLiteral("PopupMenuCatalogo"));
    EstructuraEndpoint = PopupMenuCatalogo->addAction(QStringLiteral("Consumir Endpoint(Parámetros)"));
    EstructuraEndpoint->setObjectName(QStringLiteral("EstructuraEndpoint"));
    ConsumirEndpointJSON = PopupMenuCatalogo->addAction(QStringLiteral("Consumir Endpoint(JSON)"));
    ConsumirEndpointJSON->setObjectName(QStringLiteral("ConsumirEndpointJSON"));
    kv::registerComponent(this, EstructuraEndpoint);
    kv::registerComponent(this, ConsumirEndpointJSON);
    connect(EstructuraEndpoint, &QAction::triggered, this, kv::guarded([this](bool) { EstructuraEndpointClick(); }));
    connect(ConsumirEndpointJSON, &QAction::triggered, this, kv::guarded([this](bool) { ConsumirEndpointJSONClick(); }));
    // The menu's actions work on the current item, so a right click first makes the node under the
    // pointer current. A click on empty space keeps the earlier selection, and the actions then
    // apply to that.
    connect(VirtualStringTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QTreeWidgetItem* item = VirtualStringTree->itemAt(at)) VirtualStringTree->setCurrentItem(item);
        // The position arrives in viewport coordinates, hence the mapping through the viewport and
        // not through the tree.
        PopupMenuCatalogo->popup(VirtualStringTree->viewport()->mapToGlobal(at));
    });
    connect(VirtualStringTree, &QTreeWidget::itemExpanded, this,
            kv::guarded([this](QTreeWidgetItem* item) { VirtualStringTreeExpanding(item); }));
    connect(VirtualStringTree, &QTreeWidget::currentItemChanged, this,
            kv::guarded([this](QTreeWidgetItem*, QTreeWidgetItem*) { followSelection(); }));

    if (m_dtm) {
        KSDBQbe1->setDataset(m_dtm->SClntDtStGnInfoEmpty);
        NotasMorvex->setDataSet(m_dtm->SClntGnCiapi);
    }
    NotasMorvex->setTituloForma(kTitulo);
    // The notes are tied to this field of SClntGnCiapi, so that dataset has to stand on the
    // highlighted endpoint's row; followSelection sees to it.
    NotasMorvex->setCampo(QStringLiteral("COD_ENDP"));
    NotasMorvex->setServidor(DCOMCnction);
}

TFrmVelorim::~TFrmVelorim() = default;

void TFrmVelorim::FormCreate() {
    gStNombProg = QStringLiteral("KVelorim");
    TFrmFormaProcesos::FormCreate();
    // Leaving here keeps m_userSet false, so later company changes do not fill the tree either.
    if (kv::application().terminated() || !Sesion().companiesAllowed || cmbEmpresa->currentIndex() < 0) return;
    m_dtm->setUsuario(gStCodiUsua);
    m_dtm->setEmpresa(qint16(kv::currentCompany()));
    m_userSet = true;
    FillGroupsByPermissions();
    // The tree is where the user works: it has the focus, on its first group.
    if (QTreeWidgetItem* first = VirtualStringTree->topLevelItem(0)) VirtualStringTree->setCurrentItem(first);
    // Called explicitly because with no groups there is no change of current item to trigger it,
    // and the notes button must still end up disabled.
    followSelection();
    VirtualStringTree->setFocus();
}

void TFrmVelorim::cmbEmpresaChange() {
    const int index = cmbEmpresa->currentIndex();
    if (index < 0 || index >= cmbEmpresa->Codigos().size()) {
        TFrmFormaProcesos::cmbEmpresaChange(); // its message, and the application ends
        return;
    }
    const int number = kv::trimmed(cmbEmpresa->Codigos().at(index)).toInt();
    // The tag is 0 when the call returns true and 1 otherwise; it is set before the inherited
    // handler runs.
    kv::setTag(KSDBQbe1, m_dtm->SetSQLInfoEmptyDataSet(number) ? 0 : 1);
    TFrmFormaProcesos::cmbEmpresaChange();
    // The tree needs the user: the start-up fills it once the user is known.
    if (m_userSet) FillGroupsByPermissions();
}

void TFrmVelorim::FillGroupsByPermissions() {
    VirtualStringTree->clear(); // the nodes free their records
    m_dtm->setEmpresa(qint16(kv::currentCompany()));
    m_dtm->OpenDataQuerys();
    kv::ClientDataSet& groups = *m_dtm->SClntGnCiapiInfo;
    // Each group goes before the ones already there; the nodes are put in the tree at once
    // (one by one at the front would move every node already there).
    m_pending = QList<QTreeWidgetItem*>();
    // Hands the collected nodes over on scope exit, so groups read before an exception still reach
    // the tree instead of leaking. Groups read as A, B, C are inserted as C, B, A, the same order
    // that inserting each at the front would give. Resetting m_pending makes AddParentGroupNode
    // insert directly again.
    struct Flush {
        TFrmVelorim* w;
        ~Flush() {
            QList<QTreeWidgetItem*> nodes(w->m_pending->rbegin(), w->m_pending->rend());
            w->m_pending.reset();
            w->VirtualStringTree->insertTopLevelItems(0, nodes);
        }
    } flush{this};
    for (; !groups.eof(); groups.next()) AddParentGroupNode();
}

void TFrmVelorim::AddParentGroupNode() {
    kv::ClientDataSet& groups = *m_dtm->SClntGnCiapiInfo;
    TRecInfoGrupo rec;
    rec.CodGrup = groups.fieldByName(QStringLiteral("COD_GRUP"))->asInteger();
    rec.NbmGrup = groups.fieldByName(QStringLiteral("NMB_GRUP"))->asString();
    auto* node = new TCatalogueNode(std::move(rec));
    node->setIcon(0, ImageListArbol.value(1));
    if (m_pending) m_pending->append(node);
    else VirtualStringTree->insertTopLevelItem(0, node);
}

void TFrmVelorim::VirtualStringTreeExpanding(QTreeWidgetItem* item) {
    auto* node = dynamic_cast<TCatalogueNode*>(item);
    // A group whose query returned no endpoints still has no children, so each new expansion
    // queries it again.
    if (!node || node->childCount() > 0 || !node->grupo()) return;
    try {
        FillEndpointsByGroup(node->grupo(), node);
        followSelection(); // the endpoints read are another group's when another one is highlighted
    } catch (...) {
        // Shown, and the node stays closed and expandable: the next expansion tries again.
        node->takeChildren();
        // Collapsing is needed for the retry: only a closed node can be expanded again and emit
        // the signal.
        node->setExpanded(false);
        node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        kv::application().handleCurrentException();
    }
}

void TFrmVelorim::FillEndpointsByGroup(PRecInfoGrupo pRec, QTreeWidgetItem* node) {
    kv::ClientDataSet& eps = *m_dtm->SClntGnCiapi;
    // Closed before the parameters change, so that the open runs the query for the new group and
    // not the previous one.
    eps.close();
    eps.params().setValue(QStringLiteral("P_COD_EMPR"), kv::currentCompany());
    eps.params().setValue(QStringLiteral("P_COD_GRUP"), qint32(pRec->CodGrup));
    eps.open();
    // The rows are read where they stand, without moving the dataset: every move runs its
    // handlers (the notes button's asks the server each time). The group takes its nodes at once.
    QList<QTreeWidgetItem*> nodes;
    nodes.reserve(eps.recordCount());
    for (int row = 0; row < eps.recordCount(); ++row) nodes << AddEndpointNode(row);
    node->addChildren(nodes);
}

TCatalogueNode* TFrmVelorim::AddEndpointNode(int row) {
    kv::ClientDataSet& eps = *m_dtm->SClntGnCiapi;
    // Formats the stored value through the field, giving the display text of a row that is not the
    // current one.
    const auto text = [&](const char* name) {
        const kv::Field* f = eps.fieldByName(QString::fromLatin1(name));
        return f->textOf(eps.storedValueAt(row, f));
    };
    const auto number = [&](const char* name) { return eps.storedValueAt(row, eps.fieldByName(QString::fromLatin1(name))).toInt(); };
    TRecInfoEndpoint rec;
    rec.CodEmpr = kv::currentCompany();
    rec.CodGrup = number("COD_GRUP");
    rec.CodEndp = number("COD_ENDP");
    rec.NbmEndp = text("NMB_ENDP");
    // The slash is always added: "host/api" and "clientes" give "[host/api/clientes]".
    rec.UrlEndp = QLatin1Char('[') + text("URL_ENDP") + QLatin1Char('/') + text("RES_ENDP") + QLatin1Char(']');
    auto* child = new TCatalogueNode(std::move(rec));
    child->setIcon(0, ImageListArbol.value(2));
    return child;
}

// Null when nothing or a group is current. A non-null result always carries an endpoint record, so
// callers dereference endpoint() unchecked.
TCatalogueNode* TFrmVelorim::selectedEndpoint() const {
    auto* node = dynamic_cast<TCatalogueNode*>(VirtualStringTree->currentItem());
    return node && node->ImageIndex() == 2 ? node : nullptr;
}

void TFrmVelorim::followSelection() {
    TCatalogueNode* node = selectedEndpoint();
    NotasMorvex->setEnabled(node != nullptr);
    if (!node || !m_dtm) return;
    const TRecInfoEndpoint& rec = *node->endpoint();
    // The endpoints' dataset holds the group opened last: the endpoint is found there when it
    // belongs to it, else its group is read again.
    kv::ClientDataSet& eps = *m_dtm->SClntGnCiapi;
    // The group is compared first because the dataset may hold another group's rows. The code test
    // comes before locate to avoid a needless move, since moving runs the dataset's handlers.
    if (eps.active() && !eps.isEmpty()) {
        const kv::Field* group = eps.findField(QStringLiteral("COD_GRUP"));
        const kv::Field* code = eps.findField(QStringLiteral("COD_ENDP"));
        if (group && code && group->asInteger() == rec.CodGrup) {
            if (code->asInteger() == rec.CodEndp || eps.locate(QStringLiteral("COD_ENDP"), {rec.CodEndp})) return;
        }
    }
    m_dtm->LocalizeDataGroupApis(rec.CodGrup);
    m_dtm->LocalizeEndpointApis(rec.CodEndp);
}

void TFrmVelorim::EstructuraEndpointClick() {
    openRequest(false);
}

void TFrmVelorim::ConsumirEndpointJSONClick() {
    openRequest(true);
}

void TFrmVelorim::openRequest(bool json) {
    TCatalogueNode* node = selectedEndpoint();
    if (!node) return;
    // Copied, so the codes stay valid whatever the following calls do to the tree.
    const TRecInfoEndpoint rec = *node->endpoint();
    m_dtm->LocalizeDataGroupApis(rec.CodGrup);
    m_dtm->LocalizeEndpointApis(rec.CodEndp);
    // Kept outside the try: if adding the transaction itself throws, the handler below must not
    // drop one.
    m_dtm->AddRequestTransactioToDataBase();
    std::unique_ptr<TFrmRequestStruct> window;
    try {
        m_dtm->OpenInfoDataHeadersFromDataBase();
        // Only the parameters mode needs the elements, from which the body is built.
        if (!json) m_dtm->OpenInfoDataElementsFromDataBase();
        window = std::make_unique<TFrmRequestStruct>(m_dtm, this);
        if (json) {
            window->MemoCopy->clear();
            window->ModoJSON();
        } else {
            window->MemoJSON->setPlainText(m_dtm->BuildJsonRequest());
            window->ModoParametros();
        }
    } catch (...) {
        // The window never opened: its transaction goes.
        window.reset();
        // A failure while dropping is swallowed so that the rethrow below reports the original
        // error.
        try {
            m_dtm->DropTransactioToDataBase();
        } catch (...) {
        }
        throw;
    }
    m_request = window.get();
    // Declared after the window, so it is destroyed first: m_request is already null when the
    // window is deleted, also if exec throws.
    struct Clear {
        QPointer<TFrmRequestStruct>& p;
        ~Clear() { p = nullptr; }
    } clear{m_request};
    kv::Dialogs::current().exec(*window);
}
