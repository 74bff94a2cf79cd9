// kvelorim-host on a real X server, driven from outside as a person drives it: the password
// dialog takes three tries, the request window opens from the catalogue's context menu with
// the keyboard, Esc never ends the program, a call to an API that waits keeps the
// window painting with its busy status while clicks on "Cancelar" and the close box made
// during the call are dropped, the window may be resized, and SIGTERM closes it by its close
// rules (a sent transaction stays, an unsent one goes).

#include "tests/apps/kvelorim-host-display/XDriver.h"
#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/TestHttpServer.h"
#include "tests/support/x/XServer.h"

#include "appserver/Admin.h"
#include "platform/ui/ScriptedDialogs.h"
#include "windows/TFrmRequestStruct.h"

#include <QApplication>
#include <QProcess>
#include <QSqlQuery>
#include <QTabBar>
#include <QTest>
#include <X11/keysym.h>
#include <QElapsedTimer>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace kv;
using namespace kv::test;

namespace {

const QString kLoginTitle = QStringLiteral("Cliente Runtime Consumo APIS x Demanda");
const QString kWindowTitle = QStringLiteral("Request Endpoint");

// Where a person clicks in the request window, measured on a window of the same build laid
// out on the same screen (never shown there).
struct Spots {
    QPoint requestTab, headersTab, send, cancel;
};

Spots measure(EngineTestEnv& env) {
    env.prepare(1, 10, true);
    TFrmRequestStruct w(env.dtm.get());
    w.ModoParametros();
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    QApplication::processEvents();
    auto at = [&w](QWidget* c, QPoint p) { return c->mapTo(&w, p); };
    QTabBar* tabs = w.PageControlData->tabBar();
    Spots s;
    s.requestTab = at(tabs, tabs->tabRect(w.PageControlData->indexOf(w.TabShtRequestParametros)).center());
    s.headersTab = at(tabs, tabs->tabRect(w.PageControlData->indexOf(w.TbShtHeaders)).center());
    w.PageControlData->setActivePage(w.TabShtRequestParametros);
    QApplication::processEvents();
    s.send = at(w.SpdBttnCrearConsumoAPI, w.SpdBttnCrearConsumoAPI->rect().center());
    s.cancel = at(w.SpdBttnCancelar, w.SpdBttnCancelar->rect().center());
    w.close(); // nothing sent: its transaction goes
    return s;
}

class HostOnX : public ::testing::Test {
protected:
    void SetUp() override {
        // An API that takes its time: at least 3 s, and until the test has done what it does
        // during the call (a long deadline keeps a stuck test from hanging).
        api.onPost("/v1/lento", [this](const httplib::Request&, httplib::Response& res) {
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60) &&
                   (!release || std::chrono::steady_clock::now() - start < std::chrono::seconds(3)))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            res.set_content(R"({"ok":true})", "application/json");
        });
        CatalogueEndpoint e = endpoint(10, api.baseUrl(), "v1/lento");
        e.elements = {item(1, "nombre", "S", QStringLiteral("Ana"))};
        env.store(oneGroup({e}));
        spots = measure(env);
    }
    void TearDown() override {
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished(5000);
        }
    }
    void start(const QString& password, const QString& display = QString()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        if (!display.isEmpty()) e.insert(QStringLiteral("DISPLAY"), display);
        // The instance registry of this test's own: launchers of other tests running at the same
        // time would count as instances of the same program, and a third one ends itself.
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), env.dir.path());
        e.remove(QStringLiteral("QT_QPA_PLATFORM"));
        e.remove(QStringLiteral("KVELORIM_PASSWORD"));
        if (!password.isEmpty()) e.insert(QStringLiteral("KVELORIM_PASSWORD"), password);
        host.setProcessEnvironment(e);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QStringLiteral(KV_HOST_PROGRAM), {QStringLiteral("--server"), env.dbPath, QStringLiteral("--user"),
                                                     QStringLiteral("TESTER"), QStringLiteral("--company"),
                                                     QStringLiteral("1")});
        ASSERT_TRUE(host.waitForStarted(10000));
    }
    bool running() { return host.state() == QProcess::Running; }
    int openSessions() {
        server::Admin admin(env.dbPath);
        QSqlQuery q = admin.database().prepareOrdered(
            "SELECT COUNT(*) FROM GN_SESIO WHERE FEC_SALI IS NULL AND NOM_PROG = 'KVelorim'", {});
        admin.database().exec(q);
        return q.next() ? q.value(0).toInt() : -1;
    }
    // The transactions of endpoint 10: {IDE_TRAN, COD_RETO}.
    QList<QVariantList> transactions() {
        return env.query(QStringLiteral("Select IDE_TRAN, COD_RETO from GN_DTAPI where COD_EMPR = :P_COD_EMPR "
                                        "and COD_ENDP = 10"))
            .rows;
    }
    // Waits up to `ms` for `done`, keeping this process's events going.
    static bool waitFor(const std::function<bool()>& done, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms) return false;
            QTest::qWait(50);
        }
        return true;
    }
    // In the launcher's frame: a click in the catalogue's tree (on its first group, current at
    // the start), the group opened, its first endpoint, the context menu and its first entry
    // "Consumir Endpoint(Parámetros)". The request window, or 0.
    unsigned long openRequest() { return openRequest(x); }
    unsigned long openRequest(XDriver& x) {
        const unsigned long frame = x.waitForWindow(kLoginTitle, 30000);
        if (!frame) return 0;
        // The catalogue has logged in and drawn its tree before any key is pressed: keys that
        // come earlier reach a tree that is not there yet (a loaded machine takes its time).
        if (!x.waitUntilSettled(frame, 500, 30000)) return 0;
        x.focus(frame);
        x.click(x.origin(frame) + QPoint(x.size(frame).width() / 2, x.size(frame).height() / 2));
        const int windows = x.viewableCount();
        for (const unsigned long k : {XK_Right, XK_Down, XK_Menu})
            x.key(k); // taken in order by the tree: open the group, its first endpoint, the menu
        // The menu takes the keys once it is up.
        if (!waitFor([&] { return x.viewableCount() > windows; }, 30000)) return 0;
        x.key(XK_Down);
        x.key(XK_Return);
        return x.waitForWindow(kWindowTitle, 30000);
    }
    void terminate() {
        host.terminate(); // SIGTERM
        ASSERT_TRUE(host.waitForFinished(15000)) << "SIGTERM did not end the launcher";
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(host.exitCode(), 0);
    }

    std::atomic<bool> release{false};
    ScriptedDialogs dlg;
    TestHttpServer api;
    EngineTestEnv env;
    Spots spots;
    XDriver x;
    QProcess host;
};

} // namespace

TEST_F(HostOnX, ALauncherDrivenByMouseAndKeyboardKeepsWhatTheUserDid) {
    start(QString());
    // Two wrong passwords, then the right one: the dialog comes back after each refusal.
    for (const QString& password : {QStringLiteral("mala"), QStringLiteral("peor"), QStringLiteral("secreto")}) {
        const unsigned long login = x.waitForWindow(kLoginTitle, 30000);
        ASSERT_NE(login, 0UL) << "no password dialog for " << password.toStdString();
        x.focus(login);
        x.type(password);
        x.key(XK_Return);
        ASSERT_TRUE(waitFor([&] { return !x.viewable(login) || !running(); }, 30000)) << "the dialog stayed";
        ASSERT_TRUE(running()) << "the launcher ended after the password " << password.toStdString() << " (exit "
                               << host.exitCode() << (host.exitStatus() == QProcess::CrashExit ? ", crashed)" : ")");
    }
    const unsigned long w = openRequest();
    ASSERT_NE(w, 0UL) << "the request window did not open";
    EXPECT_EQ(x.size(w), QSize(711, 441)); // its designed size at open
    const QSize most = x.maximumSize(w);
    EXPECT_TRUE(most.isEmpty() || (most.width() > 711 && most.height() > 441)) << "the window cannot grow";
    const QPoint o = x.origin(w);
    // Drawn whole before anything is compared with it: a window just mapped may still paint.
    ASSERT_TRUE(x.waitUntilSettled(w, 300, 30000)) << "the request window never stopped painting";
    x.focus(w);

    x.key(XK_Escape); // Esc never closes the window nor ends the program
    x.key(XK_Escape);
    QTest::qWait(500); // a window that closes on Esc is gone by now
    ASSERT_TRUE(running());
    ASSERT_TRUE(x.viewable(w));

    // The window opens on Headers: the Request page is in view once the screen has changed
    // from that page and come to rest (two equal grabs right after the click prove nothing on
    // a loaded machine, where the click may not have been taken yet).
    const QImage headersPage = x.grab(w);
    x.click(o + spots.requestTab);
    ASSERT_TRUE(waitFor([&] { return x.grab(w) != headersPage; }, 30000)) << "the Request page did not show";
    ASSERT_TRUE(x.waitUntilSettled(w, 300, 30000));
    const QImage before = x.grab(w);
    x.click(o + spots.send); // the API answers after 3 s at the earliest, and only when released
    QImage during;
    EXPECT_TRUE(waitFor([&] { return (during = x.grab(w)) != before; }, 30000))
        << "nothing changed on the screen while the call runs";
    EXPECT_TRUE(waitFor([&] { return x.grab(w) != during; }, 30000)) << "the busy status does not count the seconds";
    // The impatient user during the call: "Cancelar", another tab, the close box, Esc.
    x.click(o + spots.cancel);
    x.click(o + spots.headersTab);
    x.closeBox(w);
    x.key(XK_Escape);
    QTest::qWait(1000); // the launcher takes its input while the call still runs
    EXPECT_EQ(api.requestCount(), 1);
    release = true;
    QList<QVariantList> rows;
    ASSERT_TRUE(waitFor([&] {
        rows = transactions();
        return rows.size() == 1 && rows[0].value(1) == QVariant(0);
    }, 30000)) << "the call was not recorded as answered";
    QTest::qWait(1000); // input held back during the call would be delivered by now
    ASSERT_TRUE(running()) << "a click made during the call closed the window afterwards";
    EXPECT_TRUE(x.viewable(w));

    terminate(); // a sent transaction stays
    rows = transactions();
    ASSERT_EQ(rows.size(), 1);

    start(QStringLiteral("secreto")); // from the environment: no dialog
    ASSERT_NE(openRequest(), 0UL);
    ASSERT_EQ(transactions().size(), 2); // the new one, not yet sent
    terminate();
    EXPECT_EQ(transactions(), rows); // the unsent one went with the window
}

// The X server goes away under a launcher with the request window open (a dropped remote
// session): the launcher ends with its documented code, by the close rules (the unsent
// transaction goes, the sent one stays, the session is closed), never by an abort.
TEST_F(HostOnX, ALostDisplayEndsTheLauncherByItsCloseRules) {
    release = true; // the API answers at once
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        auto own = std::make_unique<XServer>();
        ASSERT_FALSE(own->display().isEmpty());
        const int before = int(transactions().size());
        const int sessionsBefore = openSessions(); // this test's own
        start(QStringLiteral("secreto"), own->display());
        {
            XDriver there(own->display());
            ASSERT_NE(openRequest(there), 0UL) << "the request window did not open";
            ASSERT_EQ(int(transactions().size()), before + 1); // opened, not sent
        } // this test's own connection goes first
        own->kill();
        ASSERT_TRUE(host.waitForFinished(30000)) << "the launcher did not end";
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << "the launcher crashed (abort)";
        EXPECT_EQ(host.exitCode(), 3);
        EXPECT_EQ(int(transactions().size()), before) << "the unsent transaction stayed";
        EXPECT_EQ(openSessions(), sessionsBefore) << "the launcher's session was not closed";
    }
}

int main(int argc, char** argv) {
    // An X server of this test's own: this process and the launchers it starts use it.
    XServer xvfb;
    if (xvfb.display().isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start (scripts/setup installs it)\n");
        return 1;
    }
    qputenv("DISPLAY", xvfb.display().toLocal8Bit());
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
