// The catalogue window against the real server over SQLite: the tree, its lazy endpoints,
// the company rule of the selection button and both actions opening the request window.
#include "tests/engine/common/EngineTestEnv.h"

#include "appserver/Admin.h"
#include "appserver/LocalBridge.h"
#include "framework/notes/TKNotas.h"
#include "framework/qbe/TKSDBQbe.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Components.h"
#include "platform/ui/ScriptedDialogs.h"
#include "shell/SessionValues.h"
#include "windows/TFrmRequestStruct.h"
#include "windows/TFrmVelorim.h"

#include <QPlainTextEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

// Runs the catalogue window in the test process against the real server over SQLite. SetUp()
// stores three groups and builds the window, start() creates its contents, and the tests then
// expand nodes, select items and call the click handlers directly. What would reach a user is
// collected instead: message boxes in dialogs, reported exceptions in errors and requests to end
// the program in terminations. Data the window reads on creation has to be stored before start().
class CatalogueTest : public ::testing::Test {
protected:
    // The application object outlives a test, so its terminated mark is cleared before the window
    // is built.
    void SetUp() override {
        FormatSettings::process().shortDateFormat = "dd/mm/yyyy";
        application().resetTerminated();
        application().onTerminate = [this] { ++terminations; };
        Catalogue c;
        // Codes follow from the group: group 1 has endpoints 11 and 12, group 3 has 31 and 32, and
        // group 2 has none. The second endpoint's base address ends in a slash, to show how
        // address and path are joined.
        for (int g = 1; g <= 3; ++g) {
            Catalogue one = oneGroup(g == 2 ? QList<CatalogueEndpoint>{}
                                            : QList<CatalogueEndpoint>{endpoint(g * 10 + 1, "http://127.0.0.1:9", "v1/a"),
                                                                       endpoint(g * 10 + 2, "http://127.0.0.1:9/", "v1/b")},
                                     g);
            // Turns 1, 2 and 3 into GA, GB and GC.
            one.groups[0].name = QString("G%1").arg(QChar('A' + g - 1));
            c.groups << one.groups;
        }
        env.store(c);
        // Only constructed here; FormCreate() waits for start(), so a test can still change the
        // database first.
        window = std::make_unique<TFrmVelorim>(&dtm);
    }
    // The window goes first, while the data module and the callbacks it may use still exist. The
    // callbacks capture this fixture, so they are removed before it is destroyed.
    void TearDown() override {
        window.reset();
        application().onTerminate = nullptr;
        application().onException = nullptr;
        application().resetTerminated();
        FormatSettings::process() = FormatSettings{};
    }
    // The handler is installed after FormCreate(), so errors holds what is reported once the
    // window is up. Tests check terminations or dialogs for trouble during creation.
    void start() {
        window->FormCreate();
        application().onException = [this](const std::exception& e) { errors << QString::fromUtf8(e.what()); };
    }
    QStringList topTexts() {
        QStringList r;
        for (int i = 0; i < window->VirtualStringTree->topLevelItemCount(); ++i)
            r << window->VirtualStringTree->topLevelItem(i)->text(0);
        return r;
    }
    // Looks up a top node by its full text, such as "1:(GA)", and gives null when there is none.
    // Tree refills delete the nodes, so a pointer must be fetched again after a company change.
    QTreeWidgetItem* group(const QString& text) {
        const auto found = window->VirtualStringTree->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Counts the stored transactions straight from the database, so it shows what the window
    // really left behind.
    int transactions() {
        return int(env.query("SELECT IDE_TRAN FROM GN_DTAPI WHERE COD_EMPR = :P_COD_EMPR").rows.size());
    }

    // Order matters for destruction: the window is declared after the data module and the
    // environment, so it is gone before either of them.
    EngineTestEnv env;
    TDtmVelorim dtm{nullptr};
    std::unique_ptr<TFrmVelorim> window;
    ScriptedDialogs dialogs;
    QStringList errors;
    int terminations = 0;
};

TEST_F(CatalogueTest, GroupsInReverseOrderAfterUserAndCompany) {
    start();
    EXPECT_EQ(terminations, 0) << dialogs.messages().join("|").toStdString();
    EXPECT_EQ(dtm.Usuario(), "TESTER");
    EXPECT_EQ(dtm.Empresa(), 1);
    // Sorted by group code from high to low, each text being the code and then the name in
    // brackets.
    EXPECT_EQ(topTexts(), (QStringList{"3:(GC)", "2:(GB)", "1:(GA)"}));
    auto* node = dynamic_cast<TCatalogueNode*>(group("1:(GA)"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->ImageIndex(), 1);
    EXPECT_EQ(node->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(node->childCount(), 0); // endpoints come on the first expansion
    EXPECT_EQ(window->windowTitle(), "FrmVelorim");
    EXPECT_EQ(application().title(), "Cliente Runtime Consumo APIS x Demanda");
    EXPECT_EQ(window->KSDBQbe1->Dataset(), dtm.SClntDtStGnInfoEmpty);
}

TEST_F(CatalogueTest, EndpointsOnFirstExpansionWithTheirRecords) {
    start();
    QTreeWidgetItem* g = group("1:(GA)");
    // Expanding loads the endpoints before the call returns, so the children can be counted at
    // once.
    g->setExpanded(true);
    ASSERT_EQ(g->childCount(), 2);
    auto* ep = dynamic_cast<TCatalogueNode*>(g->child(1));
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ep->ImageIndex(), 2);
    ASSERT_NE(ep->endpoint(), nullptr);
    EXPECT_EQ(ep->endpoint()->CodEmpr, 1);
    EXPECT_EQ(ep->endpoint()->CodGrup, 1);
    EXPECT_EQ(ep->endpoint()->CodEndp, 12);
    // The stored base address ends in "/" and the join adds another, so the expected text has a
    // double slash.
    EXPECT_EQ(ep->endpoint()->UrlEndp, "[http://127.0.0.1:9//v1/b]");
    EXPECT_EQ(ep->text(0), ep->endpoint()->NbmEndp);
    g->setExpanded(false);
    g->setExpanded(true); // already filled: nothing added
    EXPECT_EQ(g->childCount(), 2);

    // A group without endpoints expands empty and asks again each time.
    QTreeWidgetItem* empty = group("2:(GB)");
    empty->setExpanded(true);
    EXPECT_EQ(empty->childCount(), 0);
    // Added after the group has once come back empty. The new endpoint can only appear if the next
    // expansion asks the server again.
    env.store(oneGroup({endpoint(21, "http://127.0.0.1:9", "v1/nuevo")}, 2));
    // Expanding a node that is already expanded changes nothing and signals nothing, so it is
    // collapsed first.
    empty->setExpanded(false);
    empty->setExpanded(true);
    EXPECT_EQ(empty->childCount(), 1);
}

TEST_F(CatalogueTest, FailingEndpointLoadIsShownAndTheNodeStaysExpandable) {
    start();
    QTreeWidgetItem* g = group("3:(GC)");
    // A provider name the server does not know makes the open fail at the moment of expansion.
    dtm.SClntGnCiapi->setProviderName("SPrvdrNoExiste");
    g->setExpanded(true);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(g->childCount(), 0);
    // The node must fall back to collapsed and keep its expansion mark. Only then is the later
    // setExpanded(true) a real change that triggers a new load, as the end of the test shows.
    EXPECT_FALSE(g->isExpanded());
    EXPECT_EQ(g->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    dtm.SClntGnCiapi->setProviderName("SPrvdrGnCiapi");
    g->setExpanded(true);
    EXPECT_EQ(g->childCount(), 2);
}

// Goes to company 0 and back to 1. Company 0 matters because a tag of 0 must be a real value here,
// not a sign that no company is selected.
TEST_F(CatalogueTest, CompanyChangeRefillsTheTreeAndSetsTheSelectionTag) {
    {
        // Company 0 (the suite's "all companies") is written directly: administration refuses it.
        server::Admin admin(env.dbPath);
        // The inner block ends this connection before the window opens its own. The user also
        // needs the GN_UEMPR row below for the company to be offered.
        admin.database().exec("INSERT INTO GN_EMPRE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, INI_EMPR, NOM_EMPR, "
                              "NIT_EMPR) VALUES ('ADMIN', '2024-01-01 00:00:00', 'A', 0, 'CERO', 'Empresa Cero', 0)");
        admin.database().exec("INSERT INTO GN_UEMPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR, TIP_USUA, "
                              "PER_USUA) VALUES ('ADMIN', '2024-01-01 00:00:00', 'A', 'TESTER', 0, 'C', 'SS')");
    }
    start();
    // Opened on purpose: the check for no children at the end proves that the nodes were rebuilt
    // rather than kept.
    group("1:(GA)")->setExpanded(true);
    // The position in the list is looked up by code, so the test does not depend on the order of
    // the companies.
    const int zero = window->cmbEmpresa->Codigos().indexOf("0");
    const int one = window->cmbEmpresa->Codigos().indexOf("1");
    ASSERT_GE(zero, 0);
    window->cmbEmpresa->setCurrentIndex(zero);
    // Called by hand after setting the index, as a change made in code stands for the user's
    // choice here.
    window->cmbEmpresaChange();
    EXPECT_EQ(kv::tag(window->KSDBQbe1), 0);
    EXPECT_EQ(currentCompany(), 0);
    EXPECT_TRUE(topTexts().isEmpty()); // company 0 has no groups for the user
    window->cmbEmpresa->setCurrentIndex(one);
    window->cmbEmpresaChange();
    EXPECT_EQ(kv::tag(window->KSDBQbe1), 1);
    EXPECT_EQ(topTexts(), (QStringList{"3:(GC)", "2:(GB)", "1:(GA)"}));
    EXPECT_EQ(group("1:(GA)")->childCount(), 0); // rebuilt: endpoints load again
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
}

TEST_F(CatalogueTest, NoCompanySelectedShowsTheProcessFormsMessage) {
    start();
    window->cmbEmpresa->setCurrentIndex(-1);
    EXPECT_NO_THROW(window->cmbEmpresaChange());
    // value(0) gives an empty text when no message came, so the test fails instead of reading past
    // the list.
    EXPECT_EQ(dialogs.messages().value(0), QString::fromUtf8("Usuario No tiene permiso de acceso a ésta empresa!!!"));
    // The replaced onTerminate only counts, so the test program itself keeps running.
    EXPECT_EQ(terminations, 1);
}

TEST_F(CatalogueTest, BothActionsOpenTheRequestWindowInTheirMode) {
    start();
    QTreeWidgetItem* g = group("1:(GA)");
    g->setExpanded(true);
    window->VirtualStringTree->setCurrentItem(g->child(0));
    struct Seen {
        bool parameters = false, elements = false, json = false;
        QString memoJson, memoCopy, ideTran;
    } seen;
    // Runs while the request window is open. It copies what the test needs, because the window no
    // longer exists once the click handler returns, which the later null check confirms.
    auto inspect = [&](QDialog& d) {
        auto& w = static_cast<TFrmRequestStruct&>(d);
        seen.parameters = w.TabShtRequestParametros->tabVisible();
        seen.elements = w.TbShElements->tabVisible();
        seen.json = w.TbShtJSON->tabVisible();
        seen.memoJson = w.MemoJSON->toPlainText();
        seen.memoCopy = w.MemoCopy->toPlainText();
        seen.ideTran = dtm.IdeTran();
        EXPECT_EQ(window->FrmRequestStruct(), &w);
        return int(QDialog::Rejected);
    };
    // One answer serves one dialog, so it is registered again before the second action.
    dialogs.answerExec(inspect);
    window->EstructuraEndpointClick();
    EXPECT_TRUE(seen.parameters);
    EXPECT_TRUE(seen.elements);
    EXPECT_FALSE(seen.json);
    EXPECT_TRUE(seen.memoJson.startsWith("{")) << seen.memoJson.toStdString();
    EXPECT_EQ(seen.ideTran.size(), 36);
    EXPECT_EQ(window->FrmRequestStruct(), nullptr);

    dialogs.answerExec(inspect);
    // The other mode: only the JSON page is visible, where the first action showed the parameters
    // and elements pages.
    window->ConsumirEndpointJSONClick();
    EXPECT_FALSE(seen.parameters);
    EXPECT_FALSE(seen.elements);
    EXPECT_TRUE(seen.json);
    EXPECT_TRUE(seen.memoCopy.isEmpty());
    EXPECT_EQ(transactions(), 0); // closed unsent: deleted by the request window
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
}

// The key has to come from the highlighted node, not from the row that the endpoints' dataset
// happens to be on after a load.
TEST_F(CatalogueTest, TheNotesButtonFollowsTheHighlightedEndpoint) {
    start();
    // CampoComoTexto() hands back the key through its argument, so each call reads the current
    // one.
    auto notesKey = [this] {
        QString key;
        window->NotasMorvex->CampoComoTexto(key);
        return key;
    };
    EXPECT_FALSE(window->NotasMorvex->isEnabled()) << "a group is highlighted: it has no notes of its own";
    QTreeWidgetItem* ga = group("1:(GA)");
    QTreeWidgetItem* gc = group("3:(GC)");
    ASSERT_TRUE(ga && gc);
    ga->setExpanded(true);
    window->VirtualStringTree->setCurrentItem(ga->child(0)); // endpoint 11, not the last one loaded
    EXPECT_TRUE(window->NotasMorvex->isEnabled());
    EXPECT_EQ(notesKey(), "11");
    // Reading group 3 moves the loaded rows on to 31 and 32. A key taken from the dataset would
    // change here, while the selection is still endpoint 11.
    gc->setExpanded(true); // the endpoints of another group are read; 11 stays highlighted
    EXPECT_EQ(notesKey(), "11");
    EXPECT_EQ(window->NotasMorvex->numGlyphs(), 2) << "the glyph's two images drawn as one";
    // One size of 16 by 16 means the node shows a single half of the bitmap rather than both
    // halves side by side.
    EXPECT_EQ(ga->icon(0).availableSizes(), QList<QSize>{QSize(16, 16)}) << "the two-part bitmap drawn whole";
    EXPECT_EQ(ga->child(0)->icon(0).availableSizes(), QList<QSize>{QSize(16, 16)});
    window->VirtualStringTree->setCurrentItem(gc->child(1));
    EXPECT_EQ(notesKey(), "32");
    window->VirtualStringTree->setCurrentItem(ga->child(1));
    EXPECT_EQ(notesKey(), "12");
    window->VirtualStringTree->setCurrentItem(gc);
    EXPECT_FALSE(window->NotasMorvex->isEnabled());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(CatalogueTest, ActionsDoNothingOnAGroupOrWithoutSelection) {
    start();
    // Two ways of having no endpoint: no current item at all, and then a group. Neither may open a
    // window or store a transaction.
    window->VirtualStringTree->setCurrentItem(nullptr);
    window->EstructuraEndpointClick();
    window->ConsumirEndpointJSONClick();
    window->VirtualStringTree->setCurrentItem(group("1:(GA)"));
    window->EstructuraEndpointClick();
    window->ConsumirEndpointJSONClick();
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(transactions(), 0);
}

// The window's server, counting what reaches it.
class CountingBridge : public kv::AppServer {
public:
    // Keeps a reference, so the counter must outlive each bridge made with it.
    explicit CountingBridge(int& requests) : m_requests(requests) {}
    // The comma operator counts first and then forwards, so a request that throws is counted too.
    QVariant call(const QString& m, QVariantList& a) override { return ++m_requests, m_bridge.call(m, a); }
    DataPacket open(const QString& p, const QString& c, const Params& ps) override {
        return ++m_requests, m_bridge.open(p, c, ps);
    }
    int execute(const QString& p, const QString& c, const Params& ps) override {
        return ++m_requests, m_bridge.execute(p, c, ps);
    }
    ApplyResult applyUpdates(const QString& p, const QString& c, const Params& ps, const Delta& d, int m) override {
        return ++m_requests, m_bridge.applyUpdates(p, c, ps, d, m);
    }
    // A batch counts as one request, however many steps it carries.
    QList<WriteStepResult> applyBatch(const QList<WriteStep>& steps) override {
        return ++m_requests, m_bridge.applyBatch(steps);
    }

private:
    int& m_requests;
    ::LocalBridge m_bridge;
};

// A group of thousands of endpoints opens with a fixed number of server requests: its rows are
// read once, and the notes button asks once, not once per endpoint.
TEST_F(CatalogueTest, AGroupOfThousandsOfEndpointsOpensWithAFixedNumberOfRequests) {
    // Large enough that one request per endpoint would give about 5000, far above the limit of 2
    // checked below.
    const int n = 5000;
    QList<CatalogueEndpoint> many;
    for (int i = 0; i < n; ++i) many << endpoint(1000 + i, "http://127.0.0.1:9", QString("r%1").arg(i));
    env.store(oneGroup(many, 4));
    // A stored group is not enough: the tree lists what the user may see, so TESTER is granted
    // group 4 of company 1.
    server::Admin(env.dbPath).grantGroup("TESTER", 1, 4);
    int requests = 0;
    // Set before start(), so that the window's connection gets the counting server.
    SDCOMConnection::setServerFactory("KVelorimBD.KVelorim",
                                      [&](const QString&) { return std::make_unique<CountingBridge>(requests); });
    // Restores the factories however the test ends, including through a failed ASSERT. The factory
    // refers to the local counter, so it must not survive the test.
    struct Reset {
        ~Reset() { SDCOMConnection::resetServerFactories(); }
    } reset;
    start();
    QTreeWidgetItem* g = group("4:(Grupo 4)");
    ASSERT_NE(g, nullptr) << topTexts().join("|").toStdString();
    // Leaves the requests made by start() out, so that only the expansion is measured.
    requests = 0;
    g->setExpanded(true);
    EXPECT_EQ(g->childCount(), n);
    EXPECT_LE(requests, 2) << "the endpoints' rows and the notes of the one in view";
    auto* last = dynamic_cast<TCatalogueNode*>(g->child(n - 1));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->endpoint()->CodGrup, 4);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
}

TEST_F(CatalogueTest, AFailedOpenLeavesNoTransaction) {
    start();
    QTreeWidgetItem* g = group("1:(GA)");
    g->setExpanded(true);
    window->VirtualStringTree->setCurrentItem(g->child(0));
    // The provider is broken after the endpoint is selected, so the action gets past its selection
    // check and fails while opening its data.
    dtm.SClntGnDepaiHeader->setProviderName("SPrvdrNoExiste");
    // The handler is called directly, so the exception reaches the test and not onException.
    EXPECT_ANY_THROW(window->EstructuraEndpointClick());
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(transactions(), 0);
}

} // namespace
