// Paths a person takes through the real launcher: kvelorim-host loads libKVelorim.so and embeds
// it, over the demo database and the sample API, on an X server of this test's own, driven by
// synthetic X input. Each path is a row of one table and is judged as the person would judge
// it: what the API received, the rows stored, and the picture on the screen (saved as a PNG in
// $KV_SCREENSHOT_DIR, else in the test's folder).

#include "tests/apps/kvelorim-host-display/XDriver.h"
#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/x/XServer.h"

#include "apps/sample-api/SampleApi.h"
#include "appserver/Admin.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/ScriptedDialogs.h"
#include "windows/ResponseView.h"
#include "windows/TFrmRequestStruct.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QProcess>
#include <QSqlQuery>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <X11/keysym.h>
#include <cstdio>
#include <functional>
#include <utility>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

const QString kFrameTitle = QStringLiteral("Cliente Runtime Consumo APIS x Demanda");
const QString kRequestTitle = QStringLiteral("Request Endpoint");

// What a person does, one step at a time.
enum class Act { Page, Cell, Row, Nav, Send, Click, Type, Key, Shot };
enum class Where { Elements, Array };
struct Step {
    Act act;
    Where where = Where::Elements;
    int row = 0, column = 0; // Cell, Row
    QString text;            // Page: the page's object name; Cell: what is typed
    NavigateBtn button = NavigateBtn::Post;
};

Step page(const char* name) { return {Act::Page, Where::Elements, 0, 0, QString::fromLatin1(name), NavigateBtn::Post}; }
Step cell(Where w, int row, int column, const char* text) {
    return {Act::Cell, w, row, column, QString::fromLatin1(text), NavigateBtn::Post};
}
Step row(int r) { return {Act::Row, Where::Elements, r, 0, {}, NavigateBtn::Post}; }
Step nav(Where w, NavigateBtn b) { return {Act::Nav, w, 0, 0, {}, b}; }
Step send() { return {Act::Send, Where::Elements, 0, 0, {}, NavigateBtn::Post}; }
// A control by its object name (measured), text typed where the focus is, a key, a picture.
Step click(const char* name) { return {Act::Click, Where::Elements, 0, 0, QString::fromLatin1(name), NavigateBtn::Post}; }
Step type(const char* text) { return {Act::Type, Where::Elements, 0, 0, QString::fromLatin1(text), NavigateBtn::Post}; }
Step key(unsigned long keysym) { return {Act::Key, Where::Elements, int(keysym), 0, {}, NavigateBtn::Post}; }
Step shot(const char* name) { return {Act::Shot, Where::Elements, 0, 0, QString::fromLatin1(name), NavigateBtn::Post}; }

struct UserPath {
    const char* name;
    int endpointInGroup;      // the endpoint's place under "Nómina" (1: the first)
    int menuEntry;            // 1: "Consumir Endpoint(Parámetros)", 2: "Consumir Endpoint(JSON)"
    QList<Step> steps;
    const char* apiPath;      // where the API receives the call; empty: no call
    QStringList bodyHas;      // pieces of the body the API received
    QStringList storedValues; // values among the stored request rows, after the launcher closed
    QStringList results;      // the result codes of the endpoint's transactions kept
    const char* notInClipboard = ""; // a text the clipboard must not hold at the end
};

// Where things are in the request window, measured on a window of the same build laid out on
// the same screen (never shown there), with the demo's "Eco JSON" structure.
struct Spots {
    QMap<QString, QPoint> pages, controls;
    QPoint send;
    std::function<QPoint(Where, int, int)> cell;
    QMap<int, QPoint> elementsNav, arrayNav;
};

Spots measure(EngineTestEnv& env) {
    CatalogueEndpoint e = endpoint(10, QStringLiteral("http://127.0.0.1:9"), "v1/x");
    e.elements = {item(2, "nombre", "S", QStringLiteral("a")), item(3, "salario", "F", QStringLiteral("1")),
                  item(4, "ingreso", "D", QStringLiteral("01/01/2024")), item(5, "lineas", "A", std::nullopt),
                  item(6, "concepto", "S", std::nullopt, 5), item(7, "esquema", "S", QStringLiteral("b")),
                  item(8, "valor", "S", std::nullopt, 5)};
    env.store(oneGroup({e}));
    env.prepare(1, 10, true);
    env.goToElement("lineas");
    env.addRow({"x", "y"});
    env.goToElement("nombre");
    auto* w = new TFrmRequestStruct(env.dtm.get());
    w->ModoParametros();
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
    QApplication::processEvents();
    auto at = [w](QWidget* c, QPoint p) { return c->mapTo(w, p); };
    Spots s;
    QTabBar* tabs = w->PageControlData->tabBar();
    for (TabSheet* t : {w->TbShtHeaders, w->TbShElements, w->TabShtRequestParametros, w->TbShtResponse})
        s.pages.insert(t->objectName(), at(tabs, tabs->tabRect(w->PageControlData->indexOf(t)).center()));
    w->PageControlData->setActivePage(w->TbShElements);
    env.goToElement("lineas");
    QApplication::processEvents();
    QMap<int, QPoint> elementCells, arrayCells;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            elementCells.insert(r * 10 + c, at(w->DBGridElements->viewport(),
                                               w->DBGridElements->visualRect(w->DBGridElements->model()->index(r, c)).center()));
    for (int c = 0; c < 2; ++c)
        arrayCells.insert(c, at(w->DBGrid1->viewport(), w->DBGrid1->visualRect(w->DBGrid1->model()->index(0, c)).center()));
    s.cell = [elementCells, arrayCells](Where where, int r, int c) {
        return where == Where::Elements ? elementCells.value(r * 10 + c) : arrayCells.value(r * 10 + c);
    };
    for (int b = 0; b < navigateButtonCount; ++b) {
        s.elementsNav.insert(b, at(w->KNvgdrElements->button(NavigateBtn(b)), w->KNvgdrElements->button(NavigateBtn(b))->rect().center()));
        s.arrayNav.insert(b, at(w->KNavegador1->button(NavigateBtn(b)), w->KNavegador1->button(NavigateBtn(b))->rect().center()));
    }
    w->PageControlData->setActivePage(w->TabShtRequestParametros);
    QApplication::processEvents();
    s.send = at(w->SpdBttnCrearConsumoAPI, w->SpdBttnCrearConsumoAPI->rect().center());
    w->PageControlData->setActivePage(w->TbShtResponse);
    QApplication::processEvents();
    ResponseView* v = w->VistaRespuesta;
    for (QWidget* c : std::initializer_list<QWidget*>{v->BttnVerArbol, v->EdtBuscar, v->SpdBttnCopiarCurl})
        s.controls.insert(c->objectName(), at(c, c->rect().center()));
    w->ModoJSON();
    w->PageControlData->setActivePage(w->TbShtJSON);
    QApplication::processEvents();
    s.pages.insert(w->TbShtJSON->objectName(), at(tabs, tabs->tabRect(w->PageControlData->indexOf(w->TbShtJSON)).center()));
    for (QWidget* c : std::initializer_list<QWidget*>{w->MemoCopy, w->SpdBttnLoadJSON})
        s.controls.insert(c->objectName(), at(c, c->rect().center()));
    w->close();
    delete w;
    return s;
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(50);
    }
    return true;
}

class Acceptance : public ::testing::TestWithParam<UserPath> {
protected:
    static void SetUpTestSuite() {
        received = new QList<QPair<QString, QByteArray>>;
        api = new SampleApi(SampleApiOptions{0, QStringLiteral("demo-token-123"), {},
                                             [](const QString& path, const QByteArray& body) {
                                                 QMutexLocker lock(&receivedLock);
                                                 received->append({path, body});
                                             }});
        port = api->start();
        measuring = new EngineTestEnv;
        spots = new Spots(measure(*measuring));
    }
    static void TearDownTestSuite() {
        delete spots;
        delete measuring;
        delete api;
        delete received;
    }
    void SetUp() override {
        ASSERT_GT(port, 0);
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath("demo.db");
        QProcess demo;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("KVELORIM_PASSWORD", "pw-demo");
        e.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
        demo.setProcessEnvironment(e);
        demo.start(KVELORIM_EXE, {"--server", db, "demo", "--api-url", QStringLiteral("http://127.0.0.1:%1").arg(port)});
        ASSERT_TRUE(demo.waitForFinished(60000));
        ASSERT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
        QMutexLocker lock(&receivedLock);
        received->clear();
    }
    void TearDown() override {
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished(5000);
        }
    }
    void start() {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("QT_QPA_PLATFORM");
        e.insert("KVELORIM_PASSWORD", "pw-demo");
        e.insert("XDG_RUNTIME_DIR", dir.path());
        host.setProcessEnvironment(e);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(KV_HOST_PROGRAM, {"--server", db, "--user", "DEMO", "--company", "1"});
        ASSERT_TRUE(host.waitForStarted(10000));
    }
    // The request window of the n-th endpoint of "Nómina", by keyboard and context menu.
    unsigned long openRequest(int n, int entry) {
        const unsigned long frame = x.waitForWindow(kFrameTitle, 30000);
        if (!frame || !x.waitUntilSettled(frame, 500, 30000)) return 0;
        x.focus(frame);
        // A click in the tree's empty part gives it the keyboard; the first group ("Red") stays
        // current, "Nómina" is the next one.
        x.click(x.origin(frame) + QPoint(x.size(frame).width() / 2, x.size(frame).height() / 2));
        QList<unsigned long> keys{XK_Down, XK_Right};
        for (int i = 0; i < n; ++i) keys << XK_Down;
        const int windows = x.viewableCount();
        for (unsigned long k : keys) x.key(k);
        const unsigned long frame2 = frame;
        if (std::exchange(catalogueShot, false)) {
            x.waitUntilSettled(frame2, 300, 10000);
            screenshot(frame2, QStringLiteral("catalogo"));
        }
        x.key(XK_Menu);
        if (!waitFor([&] { return x.viewableCount() > windows; }, 30000)) return 0;
        for (int i = 0; i < entry; ++i) x.key(XK_Down);
        x.key(XK_Return);
        const unsigned long w = x.waitForWindow(kRequestTitle, 30000);
        if (w) x.waitUntilSettled(w, 300, 10000);
        return w;
    }
    void act(unsigned long w, const Step& s) {
        const QPoint o = x.origin(w);
        switch (s.act) {
        case Act::Page: x.click(o + spots->pages.value(s.text)); break;
        case Act::Row: x.click(o + spots->cell(Where::Elements, s.row, 0)); break;
        case Act::Cell:
            x.click(o + spots->cell(s.where, s.row, s.column));
            x.key(XK_F2);
            x.chord(XK_Control_L, XK_a);
            x.type(s.text);
            x.key(XK_Return);
            break;
        case Act::Nav:
            x.click(o + (s.where == Where::Elements ? spots->elementsNav : spots->arrayNav).value(int(s.button)));
            break;
        case Act::Send: x.click(o + spots->send); break;
        case Act::Click: x.click(o + spots->controls.value(s.text)); break;
        case Act::Type: x.type(s.text); break;
        case Act::Key: x.key(unsigned(s.row)); break;
        case Act::Shot: screenshot(w, s.text); return;
        }
        x.waitUntilSettled(w, 200, 10000); // what the step changed is drawn before the next one
    }
    QByteArray bodyAt(const QString& path) {
        QMutexLocker lock(&receivedLock);
        for (const auto& r : *received)
            if (r.first == path) return r.second;
        return {};
    }
    // The request values stored for the endpoint's calls, and the calls' result codes.
    QStringList stored(int endpoint, const char* what) {
        server::Admin admin(db);
        QSqlQuery q = admin.database().prepareOrdered(
            QString::fromLatin1(what) == QLatin1String("values")
                ? QStringLiteral("SELECT VAL_ITEM FROM GN_DRAPI WHERE COD_ENDP = :E AND TYP_ITEM = 'E'")
                : QStringLiteral("SELECT COD_RETO FROM GN_DTAPI WHERE COD_ENDP = :E"),
            {endpoint});
        admin.database().exec(q);
        QStringList out;
        while (q.next()) out << q.value(0).toString();
        return out;
    }
    void screenshot(unsigned long w, const QString& name) {
        const QString folder = qEnvironmentVariable("KV_SCREENSHOT_DIR", dir.path());
        EXPECT_TRUE(x.grab(w).save(folder + "/acceptance-" + name + ".png", "PNG")) << name.toStdString();
    }

    static inline SampleApi* api = nullptr;
    static inline int port = 0;
    static inline QList<QPair<QString, QByteArray>>* received = nullptr;
    static inline QMutex receivedLock;
    static inline EngineTestEnv* measuring = nullptr;
    static inline Spots* spots = nullptr;
    static inline bool catalogueShot = true; // the first path pictures the catalogue
    QTemporaryDir dir;
    QString db;
    ScriptedDialogs dlg;
    XDriver x;
    QProcess host;
};

} // namespace

TEST_P(Acceptance, WhatThePersonDidIsWhatTheApiReceivedAndTheLogKeeps) {
    const UserPath& p = GetParam();
    QGuiApplication::clipboard()->clear();
    start();
    const unsigned long w = openRequest(p.endpointInGroup, p.menuEntry);
    if (!w) {
        if (const unsigned long frame = x.waitForWindow(kFrameTitle, 1000))
            screenshot(frame, QString::fromLatin1(p.name) + "-sin-ventana"); // what the person saw instead
    }
    ASSERT_NE(w, 0UL) << "the request window did not open";
    x.focus(w);
    for (const Step& s : p.steps) act(w, s);
    if (*p.apiPath) {
        ASSERT_TRUE(waitFor([&] { return !bodyAt(p.apiPath).isEmpty(); }, 30000)) << "the API received no call";
        const QByteArray body = bodyAt(p.apiPath);
        for (const QString& piece : p.bodyHas)
            EXPECT_TRUE(body.contains(piece.toUtf8())) << "missing " << piece.toStdString() << " in " << body.toStdString();
    }
    screenshot(w, QString::fromLatin1(p.name));
    if (*p.notInClipboard) {
        EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(QString::fromLatin1(p.notInClipboard)))
            << QGuiApplication::clipboard()->text().toStdString();
    }
    host.terminate(); // closed as SIGTERM closes it, by the windows' close rules
    ASSERT_TRUE(host.waitForFinished(30000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0);
    const int endpoint = 100 + p.endpointInGroup;
    EXPECT_EQ(stored(endpoint, "results"), p.results) << "the transactions kept";
    const QStringList values = stored(endpoint, "values");
    for (const QString& v : p.storedValues)
        EXPECT_TRUE(values.contains(v)) << v.toStdString() << " not stored: " << values.join('|').toStdString();
    if (!*p.apiPath) {
        QMutexLocker lock(&receivedLock);
        EXPECT_TRUE(received->isEmpty()) << "a call went out";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Acceptance,
    ::testing::Values(
        // A text, a number and a date typed into their cells, an array row added with "+" and
        // its two cells typed, posted with the navigator, then sent; the response as a tree,
        // searched with Enter (which must not copy the call as curl).
        UserPath{"parametros-json",
                 2,
                 1,
                 {page("TbShElements"), cell(Where::Elements, 0, 2, "eva ruiz"), nav(Where::Elements, NavigateBtn::Post),
                  cell(Where::Elements, 1, 2, "2500.75"), nav(Where::Elements, NavigateBtn::Post),
                  cell(Where::Elements, 2, 2, "15/03/2025"), nav(Where::Elements, NavigateBtn::Post), row(3),
                  nav(Where::Array, NavigateBtn::Insert), cell(Where::Array, 0, 0, "bono"),
                  cell(Where::Array, 0, 1, "25"), nav(Where::Array, NavigateBtn::Post), shot("parametros-elementos"),
                  page("TabShtRequestParametros"), shot("parametros-solicitud"), send(), page("TbShtResponse"),
                  click("BttnVerArbol"), click("EdtBuscar"), type("bono"), key(XK_Return), shot("respuesta-arbol")},
                 "/echo/json",
                 {"\"nombre\":\"eva ruiz\"", "\"salario\":\"2500.75\"", "\"ingreso\":\"2025-03-15T00:00:00\"",
                  "\"concepto\":\"bono\"", "\"valor\":\"25\""},
                 {"eva ruiz", "2500.75", "15/03/2025", "bono", "25"},
                 {"0"},
                 "curl"},
        // A form field typed: the API receives the typed value, not the stored one.
        UserPath{"parametros-formulario",
                 3,
                 1,
                 {page("TbShElements"), cell(Where::Elements, 1, 2, "cali"), nav(Where::Elements, NavigateBtn::Post),
                  page("TabShtRequestParametros"), shot("formulario-solicitud"), send(), page("TbShtResponse")},
                 "/echo/form",
                 {"ciudad=cali"},
                 {"cali"},
                 {"0"}},
        // JSON mode: a body typed and sent as typed; the sent call stays in the log.
        UserPath{"modo-json",
                 2,
                 2,
                 {page("TbShtJSON"), click("MemoCopy"), type("{\"nombre\":\"Luz\"}"), shot("json"),
                  click("SpdBttnLoadJSON"), page("TbShtResponse")},
                 "/echo/json",
                 {"{\"nombre\":\"Luz\"}"},
                 {},
                 {"0"}},
        // The launcher closed with a transaction open and nothing sent: the transaction goes.
        UserPath{"cerrar-sin-enviar", 3, 1, {page("TbShElements"), cell(Where::Elements, 0, 2, "sin enviar")}, "", {}, {}, {}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (c == '-') c = '_';
        return n;
    });

int main(int argc, char** argv) {
    XServer xvfb; // this process and the launchers it starts use it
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
