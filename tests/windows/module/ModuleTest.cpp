// libKVelorim.so with its windows, loaded with dlopen into a widget application as the host
// loads it, against the real server over SQLite: the returned handle names the catalogue
// window, the size calls reach it, failed starts leave nothing behind and the tear-down
// tells the server once.
#include "appserver/Admin.h"
#include "shell/CountedString.h"
#include "shell/KVelorimExports.h"

#include <QApplication>
#include <QMessageBox>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using LoadW = KvWindowHandle (*)(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                 const char16_t*, const char16_t*, const char16_t*, const char16_t*);
using Resize = void (*)(int32_t, int32_t);
using ResizeW = void (*)(const char16_t*, const char16_t*);
using Height = void (*)(int32_t);
using Unload = void (*)();
using LastError = const char16_t* (*)();

// Loads the module once for the suite and uses it only through its exported functions, as a host
// would. Each test gets a new SQLite database with two users: ANA, who may run the process, and
// LUIS, who may not. A start returns a window handle that QWidget::find() can resolve, because
// module and test share one Qt, and the session rows are read through a separate connection.
// TearDown() unloads after each test, so the next one begins without windows.
class ModuleWindows : public ::testing::Test {
protected:
    // RTLD_NOW makes a missing symbol fail here rather than in the middle of a test. RTLD_LOCAL
    // keeps the module's symbols out of the global scope, so they are looked up through the
    // handle.
    static void SetUpTestSuite() {
        handle = dlopen(KV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        dbPath = dir.filePath("kv.db");
        kv::server::Admin admin(dbPath);
        admin.addCompany(3, "Empresa Tres");
        admin.addUser("ANA", "Ana", "secreta", 1000);
        admin.grantAccess("ANA", 3, "C", "SS");
        admin.addUser("LUIS", "Luis", "clave", 1000);
        // A row without the permission to run the process, as another tool of the suite may
        // write it (the command line refuses to).
        admin.grantAccess("LUIS", 3, "C", "SS");
        QSqlQuery q = admin.database().prepareOrdered("UPDATE GN_UEMPR SET PER_USUA = '' WHERE COD_USUA = 'LUIS'", {});
        admin.database().exec(q);
        // Message boxes the module shows during a start are answered as a user would.
        QObject::connect(&answer, &QTimer::timeout, [this] {
            // A message box blocks the start inside its own event loop, where this timer still
            // fires. The text is noted before accept() closes the box and lets the start go on.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->accept();
            }
        });
        answer.start(10);
    }
    // Also runs after tests that have already unloaded, so it relies on a repeated unload doing
    // nothing.
    void TearDown() override { sym<Unload>("MdlUnLoadDll")(); }
    // The type F must match the exported function exactly, since nothing checks the cast. A
    // missing name is only reported as a failure, and the caller would still call through null.
    template <typename F> static F sym(const char* name) {
        void* p = dlsym(handle, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
    static QString lastError() { return QString::fromUtf16(sym<LastError>("MdlLastError")()); }
    // Points into the buffer of s, so the string must stay alive and unchanged during the call.
    // That is why startW() keeps its fixed arguments in named variables.
    static const char16_t* u(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }
    // The wide start takes plain texts ended by a zero, while MdlLoadDll is given CountedString
    // data. The company argument joins code and access: "3CSS" is company 3 with the "C" and "SS"
    // granted in SetUp().
    KvWindowHandle startW(const QString& user, const QString& password, const QString& empresaTipo) {
        const QString p2 = "SQLITE", p3 = "", p8 = "", p9 = "7.0;2024-03-15";
        return sym<LoadW>("MdlLoadDllW")(0, u(p2), u(p3), u(dbPath), u(user), u(password), u(empresaTipo), u(p8),
                                         u(p9));
    }
    // A session counts as closed once FEC_SALI is set. The result -1 means that no row could be
    // read, so it cannot pass for a count.
    int closedSessions() {
        kv::server::Admin admin(dbPath);
        QSqlQuery q = admin.database().prepareOrdered(
            "SELECT COUNT(*) FROM GN_SESIO WHERE FEC_SALI IS NOT NULL AND NOM_PROG = 'KVelorim'", {});
        admin.database().exec(q);
        return q.next() ? q.value(0).toInt() : -1;
    }
    // Looks at all widgets, hidden ones included, so a window left behind by a failed start is
    // found too.
    static int moduleWindows() {
        int n = 0;
        for (QWidget* w : QApplication::allWidgets()) n += w->objectName() == "FrmVelorim";
        return n;
    }

    // Shared by the whole suite, as SetUpTestSuite() runs once while each test has its own fixture
    // object.
    static inline void* handle = nullptr;
    QTemporaryDir dir;
    QString dbPath;
    QTimer answer;
    QStringList boxes;
};

TEST_F(ModuleWindows, HandleNamesTheCatalogueWindowAndSizesReachIt) {
    const KvWindowHandle h = startW("ANA", "secreta", "3CSS");
    ASSERT_NE(h, 0u) << lastError().toStdString();
    EXPECT_EQ(lastError(), "");
    QWidget* w = QWidget::find(WId(h));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), "FrmVelorim");
    EXPECT_NE(w->findChild<QTreeWidget*>("VirtualStringTree"), nullptr);
    sym<Resize>("CambiarTamano")(600, 800);
    // Height comes first in the call. The window gets 18 less in height and 2 less in width: 600
    // by 800 becomes 582 by 798, and 480 by 640 below becomes 462 by 638.
    EXPECT_EQ(w->maximumHeight(), 582);
    EXPECT_EQ(w->maximumWidth(), 798);
    // Named variables keep the texts alive while the module reads them.
    const kv::CountedString alto("480"), ancho("640");
    sym<ResizeW>("CambiarTamanoW")(alto.data(), ancho.data());
    EXPECT_EQ(w->maximumHeight(), 462);
    EXPECT_EQ(w->maximumWidth(), 638);
    sym<Height>("CambiarAltura")(100);
    // Only the height is passed: 100 less 18 is 82.
    EXPECT_EQ(w->maximumHeight(), 82);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
}

TEST_F(ModuleWindows, FailedStartsLeaveNothingAndTheNextStartWorks) {
    // A valid user with a wrong password, so the start fails at login.
    const kv::CountedString p2("SQLITE"), p3(""), p4(dbPath), p5("ANA"), p6("mala"), p7("3CSS"), p8(""), p9("7.0");
    KvWindowHandle h = sym<LoadW>("MdlLoadDll")(0, p2.data(), p3.data(), p4.data(), p5.data(), p6.data(), p7.data(),
                                                p8.data(), p9.data());
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(lastError().startsWith(QString::fromUtf8("Error al iniciar sesión: "))) << lastError().toStdString();
    EXPECT_EQ(moduleWindows(), 0);

    // The program asks to end during the start: the message, and 0 with its text.
    h = startW("LUIS", "clave", "3C");
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(lastError(), "El Usuario No Tiene Permiso Para Acceder Al Programa");
    // The refusal is both shown in a box and returned through MdlLastError, with the same text.
    EXPECT_EQ(boxes, QStringList{"El Usuario No Tiene Permiso Para Acceder Al Programa"});
    EXPECT_EQ(moduleWindows(), 0);

    h = startW("ANA", "secreta", "3CSS");
    ASSERT_NE(h, 0u) << lastError().toStdString();
    EXPECT_EQ(moduleWindows(), 1);
    // A second start replaces the first one's windows.
    const KvWindowHandle again = startW("ANA", "secreta", "3CSS");
    ASSERT_NE(again, 0u);
    EXPECT_EQ(moduleWindows(), 1);
    // The count alone could not tell which window survived. The old handle no longer resolves, so
    // the first window was really destroyed.
    EXPECT_EQ(QWidget::find(WId(h)), nullptr);
}

TEST_F(ModuleWindows, UnloadFreesTheWindowsAndTellsTheServerOnce) {
    const KvWindowHandle h = startW("ANA", "secreta", "3CSS");
    ASSERT_NE(h, 0u) << lastError().toStdString();
    sym<Unload>("MdlUnLoadDll")();
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(QWidget::find(WId(h)), nullptr);
    EXPECT_EQ(moduleWindows(), 0);
    // Read from the database after the unload, which shows that the module had closed its session
    // by the time the call returned.
    EXPECT_EQ(closedSessions(), 1);
    sym<Unload>("MdlUnLoadDll")(); // nothing left
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(closedSessions(), 1);
}

TEST_F(ModuleWindows, TheWindowClosingItselfEndsTheSessionOnce) {
    const KvWindowHandle h = startW("ANA", "secreta", "3CSS");
    ASSERT_NE(h, 0u) << lastError().toStdString();
    // Closed by the window itself and not by the host. The session must end at once, and the
    // unload that follows must not add another closed one.
    QWidget::find(WId(h))->close();
    EXPECT_EQ(closedSessions(), 1);
    sym<Unload>("MdlUnLoadDll")();
    EXPECT_EQ(closedSessions(), 1);
}

} // namespace
