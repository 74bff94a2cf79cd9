// The launcher as a person starts it: its command line before any window system, the
// display check, the module loaded and started with both string forms and embedded in the
// frame, sizes and close forwarded, the password dialog's three tries, Qt's texts in
// Spanish, and ending it from outside, which closes the frame and unloads the module.

#include "apps/kvelorim-host/HostDisplay.h"
#include "apps/kvelorim-host/HostOptions.h"
#include "apps/kvelorim-host/HostTermination.h"
#include "apps/kvelorim-host/HostTranslations.h"
#include "apps/kvelorim-host/ModuleHost.h"
#include "tests/engine/common/EngineTestEnv.h"

#include "appserver/Admin.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPointer>
#include <QProcess>
#include <QAction>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <csignal>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

// ---- the program, started as a user starts it

struct RunCase {
    // Used as the suffix of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    QStringList args;
    QStringList unset;                      // environment variables removed
    QList<QPair<QString, QString>> set;     // and set
    int exitCode;
    const char* out; // expected in standard output (nullptr: empty)
    const char* err; // expected in standard error (nullptr: empty)
};
// GoogleTest finds this by argument-dependent lookup; without it a parameter would be printed as
// raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class Program : public ::testing::TestWithParam<RunCase> {};

// All three are removed together, since any one left over from the developer's session could lead
// Qt to a platform or a display.
const QStringList kNoDisplay{QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")};
// A user is enough to pass the option check, so the cases with these arguments get as far as the
// display check.
const QStringList kEndpoint{QStringLiteral("--user"), QStringLiteral("TESTER")};

// Help and version answer on standard output with 0, refusals on standard error with 2. The bad
// command lines run without a display and still expect their own message instead of "no hay
// pantalla", which fixes the order: options are judged before the display. MissingUser also
// removes KVELORIM_USER, so that the environment cannot supply what the command line lacks.
const RunCase kRunCases[] = {
    {"HelpWithoutDisplay", {QStringLiteral("--help")}, kNoDisplay, {}, 0, "Uso: kvelorim-host", nullptr},
    {"VersionWithoutDisplay", {QStringLiteral("--version")}, kNoDisplay, {}, 0, "kvelorim-host 0.", nullptr},
    {"NoDisplay", kEndpoint, kNoDisplay, {}, 2, nullptr, "no hay pantalla"},
    {"OffscreenPlatform", kEndpoint, {}, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}}, 2, nullptr,
     "la plataforma \"offscreen\" no muestra ventanas"},
    {"DisplayThatDoesNotAnswer", kEndpoint, {QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")},
     {{QStringLiteral("DISPLAY"), QStringLiteral(":97")}}, 2, nullptr, "no se puede abrir la pantalla :97"},
    {"UnknownOption", {QStringLiteral("--endpoint"), QStringLiteral("10")}, kNoDisplay, {}, 2, nullptr,
     "opción desconocida: endpoint"},
    {"MissingUser", {}, kNoDisplay + QStringList{QStringLiteral("KVELORIM_USER")}, {}, 2, nullptr, "falta el usuario"},
    {"BadUserType", {QStringLiteral("--user"), QStringLiteral("ANA"), QStringLiteral("--type"), QStringLiteral("X")},
     kNoDisplay, {}, 2, nullptr, "el tipo de usuario es C, D o A: X"},
};

} // namespace

TEST_P(Program, AnswersOnItsStreamsAndNeverWaitsForAWindow) {
    const RunCase& c = GetParam();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removals come before insertions, so a variable named in both lists would end up set.
    for (const QString& v : c.unset) env.remove(v);
    for (const auto& [k, v] : c.set) env.insert(k, v);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KV_HOST_PROGRAM), c.args);
    ASSERT_TRUE(p.waitForFinished(20000)) << "the launcher did not end";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit); // no abort
    EXPECT_EQ(p.exitCode(), c.exitCode);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // A null expectation demands an empty stream, so a stray warning on standard error fails the
    // help and version cases too.
    if (c.out) {
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.out))) << out.toStdString();
    } else {
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    }
    if (c.err) {
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.err))) << err.toStdString();
    } else {
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Program, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The input differs from the expected values on purpose: " demo " must come out trimmed, "d" in
// upper case, and the protocol is derived from the server, "PG" for a postgresql address and
// "SQLITE" for a plain file path.
TEST(HostOptions, ReadsTheLaunchOptions) {
    const host::ParsedOptions p = host::parseHostOptions(
        {"kvelorim-host", "--user", " demo ", "--company", "2", "--type", "d", "--server", "postgresql://h/db",
         "--filter", "AND COD_EMPL = 1", "--module", "/opt/m.so", "--w-forms", "--screenshot", "/tmp/f.png"});
    ASSERT_TRUE(p.options.has_value()) << p.error.toStdString();
    EXPECT_EQ(p.options->user, "demo");
    EXPECT_EQ(p.options->company, "2");
    EXPECT_EQ(p.options->type, "D");
    EXPECT_EQ(p.options->protocol(), "PG");
    EXPECT_EQ(p.options->filter, "AND COD_EMPL = 1");
    EXPECT_EQ(p.options->modulePath, "/opt/m.so");
    EXPECT_TRUE(p.options->wideForms);
    EXPECT_EQ(p.options->screenshot, "/tmp/f.png");
    // The second command line gives just the user and the server, so the remaining values checked
    // here are the defaults.
    const host::ParsedOptions d = host::parseHostOptions({"kvelorim-host", "--user", "ana", "--server", "/tmp/x.db"});
    ASSERT_TRUE(d.options.has_value());
    EXPECT_EQ(d.options->company, "0"); // the user's first
    EXPECT_EQ(d.options->type, "C");
    EXPECT_EQ(d.options->protocol(), "SQLITE");
    EXPECT_FALSE(d.options->wideForms);
    EXPECT_TRUE(host::hostVersionDate().startsWith(QStringLiteral("0.")));
    EXPECT_TRUE(host::hostVersionDate().contains(QLatin1Char(';')));
}

namespace {

// ---- the module in its frame (in process, offscreen)

class ModuleInFrame : public ::testing::Test {
protected:
    // A password left in the environment would be used in place of the prompt, so it is removed
    // before each test. The options point at this test's own database, with the string form left
    // for the test to choose.
    void SetUp() override {
        qunsetenv("KVELORIM_PASSWORD");
        QString error;
        ASSERT_TRUE(module().open(KV_MODULE_PATH, &error)) << error.toStdString();
        o.server = env.dbPath;
        o.user = "TESTER";
        o.company = "1";
        o.type = "C";
    }
    // Unloading here covers a test that stopped at a failed assertion with the module still
    // started. The prompt is global and the one set by answer() captures this fixture, so it must
    // be put back before the fixture is destroyed.
    void TearDown() override {
        module().unload();
        host::passwordPrompt() = host::askPassword;
    }
    // The static object is shared by the tests of this process, so each one must leave the module
    // unloaded for the next.
    static host::ModuleFile& module() {
        static host::ModuleFile m; // loaded once, never closed
        return m;
    }
    int closedSessions() {
        server::Admin admin(env.dbPath);
        QSqlQuery q = admin.database().prepareOrdered(
            "SELECT COUNT(*) FROM GN_SESIO WHERE FEC_SALI IS NOT NULL AND NOM_PROG = 'KVelorim'", {});
        admin.database().exec(q);
        return q.next() ? q.value(0).toInt() : -1;
    }
    // Replaces the password dialog by a script: each call takes the next answer and records
    // "user|refusal|attempt" in `labels`. The queue is held by a shared pointer because the prompt
    // outlives this call. An empty queue counts as a cancel, so a prompt too many ends the login
    // instead of waiting for a person.
    void answer(const QStringList& typed) {
        auto queue = std::make_shared<QStringList>(typed);
        host::passwordPrompt() = [this, queue](const QString& user, const QString& refusal, int attempt)
            -> std::optional<QString> {
            labels << QStringLiteral("%1|%2|%3").arg(user, refusal).arg(attempt);
            if (queue->isEmpty()) return std::nullopt;
            const QString a = queue->takeFirst();
            if (a == QLatin1String("\x1b")) return std::nullopt;
            return a;
        };
    }

    EngineTestEnv env; // user TESTER with the password "secreto", company 1
    host::HostOptions o;
    QStringList labels;
};

TEST_F(ModuleInFrame, EmbedsWithBothStringFormsAndForwardsSizesAndClose) {
    for (const bool wide : {false, true}) {
        o.wideForms = wide;
        answer({"secreto"});
        QString error;
        const quintptr h = host::startModule(module(), o, &error);
        ASSERT_NE(h, 0u) << error.toStdString();
        // The frame gets the same string form that the options gave to startModule.
        host::HostFrame frame(module(), wide);
        ASSERT_TRUE(frame.embed(h, &error)) << error.toStdString();
        frame.resize(900, 700);
        frame.show();
        QApplication::processEvents();
        // The QPointer turns null when the widget is destroyed, which is how the check after the
        // close sees that the window is gone; a plain pointer would dangle.
        QPointer<QWidget> w = frame.moduleWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), "FrmVelorim");
        EXPECT_EQ(w->parentWidget(), frame.area());
        // The limits are taken from the frame's area, not from the frame, so the result does not
        // depend on what surrounds the area: one 700 high and 900 wide allows 682 by 898.
        EXPECT_EQ(w->maximumHeight(), frame.area()->height() - 18);
        EXPECT_EQ(w->maximumWidth(), frame.area()->width() - 2);
        frame.resize(900, 500); // only the height: CambiarAltura
        QApplication::processEvents();
        EXPECT_EQ(w->maximumHeight(), frame.area()->height() - 18);
        EXPECT_EQ(w->maximumWidth(), frame.area()->width() - 2);
        // Closing the frame must stop the module and free its window before close() returns, as no
        // events are processed before the checks.
        frame.close();
        EXPECT_FALSE(module().started());
        EXPECT_EQ(w, nullptr) << "the module frees its window";
    }
    // One session for each string form, both in the same database.
    EXPECT_EQ(closedSessions(), 2);
}

TEST_F(ModuleInFrame, AGroupOpensInTheEmbeddedCatalogue) {
    // The group is stored before the module starts, so it is there when the catalogue is opened.
    env.store(oneGroup({endpoint(10, "http://127.0.0.1:9", "v1/empleados"), endpoint(11, "http://127.0.0.1:9", "v1/nomina")}));
    answer({"secreto"});
    QString error;
    const quintptr h = host::startModule(module(), o, &error);
    ASSERT_NE(h, 0u) << error.toStdString();
    host::HostFrame frame(module(), false);
    ASSERT_TRUE(frame.embed(h, &error));
    frame.resize(860, 600);
    frame.show();
    auto* tree = frame.moduleWindow()->findChild<QTreeWidget*>("VirtualStringTree");
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    // The children are counted after the group is expanded, so the test holds whether they are
    // created at the start or on opening.
    tree->topLevelItem(0)->setExpanded(true);
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    QApplication::processEvents();
    // The picture is saved only when KV_SCREENSHOT_DIR names a directory; otherwise the test
    // writes none.
    if (const QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        EXPECT_TRUE(frame.grab().save(dir + "/host-catalogue.png", "PNG"));
    }
    frame.close();
}

// The close goes the other way here: the embedded window is closed and the frame has to follow.
// Events are processed before the checks, so a close that the frame puts off until the event loop
// also counts.
TEST_F(ModuleInFrame, TheModuleClosingItsWindowClosesTheFrame) {
    answer({"secreto"});
    QString error;
    const quintptr h = host::startModule(module(), o, &error);
    ASSERT_NE(h, 0u) << error.toStdString();
    host::HostFrame frame(module(), false);
    ASSERT_TRUE(frame.embed(h, &error));
    frame.show();
    frame.moduleWindow()->close();
    QApplication::processEvents();
    EXPECT_FALSE(frame.isVisible());
    EXPECT_FALSE(module().started());
    EXPECT_EQ(closedSessions(), 1);
}

// No module is started, so the number matches no widget; the refusal must quote it in hexadecimal.
TEST_F(ModuleInFrame, AHandleNamingNoWidgetIsRefused) {
    host::HostFrame frame(module(), false);
    QString error;
    EXPECT_FALSE(frame.embed(0x7fff1234, &error));
    EXPECT_TRUE(error.contains("0x7fff1234")) << error.toStdString();
}

struct PasswordCase {
    const char* name;
    QStringList typed; // one prompt answer each; "\x1b" cancels
    int prompts;       // prompts shown
    const char* error; // nullptr: the module starts
};
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

// ModuleInFrame is already a test class, so the parameter comes from WithParamInterface;
// TestWithParam would add a second ::testing::Test base.
class PasswordTries : public ModuleInFrame, public ::testing::WithParamInterface<PasswordCase> {};

// ThreeWrong holds a fourth answer that is correct: the login would succeed if a fourth prompt
// appeared, so its error and its 3 prompts prove the limit. After a cancel the error speaks of the
// cancellation and no longer of the earlier refusal.
const PasswordCase kPasswordCases[] = {
    {"FirstTry", {"secreto"}, 1, nullptr},
    {"ThirdTry", {"mala", "peor", "secreto"}, 3, nullptr},
    {"ThreeWrong", {"a", "b", "c", "secreto"}, 3, "Error al iniciar sesión: Usuario o contraseña inválidos"},
    {"CancelledAfterARefusal", {"mala", "\x1b"}, 2, "Inicio de sesión cancelado"},
};

TEST_P(PasswordTries, AWrongPasswordMayBeTypedAgainThreeTriesInAll) {
    const PasswordCase& c = GetParam();
    answer(c.typed);
    QString error;
    const quintptr h = host::startModule(module(), o, &error);
    EXPECT_EQ(h != 0, c.error == nullptr);
    EXPECT_EQ(error.toStdString(), c.error ? std::string(c.error) : std::string());
    // The count is asserted first, since the lines below read the list. ThirdTry records
    // "TESTER||1", without a refusal, and then two entries with the refusal that end in 2 and 3.
    ASSERT_EQ(labels.size(), c.prompts);
    EXPECT_EQ(labels.first(), "TESTER||1");
    for (int i = 1; i < labels.size(); ++i) // each retry says why and which try it is
        EXPECT_EQ(labels[i], QStringLiteral("TESTER|Error al iniciar sesión: Usuario o contraseña inválidos|%1").arg(i + 1));
}

INSTANTIATE_TEST_SUITE_P(Answers, PasswordTries, ::testing::ValuesIn(kPasswordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty script still records a label when asked, so empty `labels` prove that no prompt was
// shown: a wrong password from the environment fails at once, without the three tries.
TEST_F(ModuleInFrame, APasswordFromTheEnvironmentIsNotAskedAgain) {
    answer({});
    qputenv("KVELORIM_PASSWORD", "mala");
    QString error;
    EXPECT_EQ(host::startModule(module(), o, &error), 0u);
    qunsetenv("KVELORIM_PASSWORD");
    EXPECT_TRUE(error.startsWith(QString::fromUtf8("Error al iniciar sesión: "))) << error.toStdString();
    EXPECT_TRUE(labels.isEmpty());
}

TEST_F(ModuleInFrame, ASignalWithTheRequestWindowOpenClosesItFirst) {
    // The handlers must be in place before the raise below, as the default action of SIGTERM would
    // end the test process.
    host::installTermination();
    env.store(oneGroup({endpoint(10, "http://127.0.0.1:9", "v1/empleados")}));
    answer({"secreto"});
    QString error;
    const quintptr h = host::startModule(module(), o, &error);
    ASSERT_NE(h, 0u) << error.toStdString();
    {
        host::HostFrame frame(module(), false);
        ASSERT_TRUE(frame.embed(h, &error));
        frame.show();
        auto* tree = frame.moduleWindow()->findChild<QTreeWidget*>("VirtualStringTree");
        ASSERT_NE(tree, nullptr);
        tree->topLevelItem(0)->setExpanded(true);
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        QAction* open = frame.moduleWindow()->findChild<QAction*>("EstructuraEndpoint");
        ASSERT_NE(open, nullptr);
        bool opened = false;
        // Triggering the action blocks in the modal window's own event loop, so the steps are set
        // up in advance. The outer timer starts them from the loop of qWaitFor; the inner one is
        // armed before the trigger and fires 300 ms later inside the modal loop, where it notes
        // that a modal window is open and raises the signal.
        QTimer::singleShot(0, &frame, [&] {
            QTimer::singleShot(300, [&] {
                opened = QApplication::activeModalWidget() != nullptr;
                ::raise(SIGTERM);
            });
            open->trigger(); // the request window, modal, until the signal closes it
        });
        // This wait gets control back after the modal loop has ended, and it succeeds once the
        // module has stopped.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !module().started(); }, 10000));
        // Without this check the test would also pass if the signal had come with no request
        // window open.
        EXPECT_TRUE(opened);
        EXPECT_FALSE(frame.isVisible());
        EXPECT_FALSE(module().started());
    }
    EXPECT_EQ(closedSessions(), 1);
}

// ---- Qt's texts

TEST(HostTranslations, QtsOwnButtonsSpeakSpanish) {
    // The translation is installed before the box is built, because the buttons take their texts
    // when they are created. The "&" that marks a shortcut is removed before comparing.
    ASSERT_TRUE(host::installQtTranslations(*qApp)) << "qtbase_es is not installed (scripts/setup installs it)";
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text().remove(QLatin1Char('&')), QStringLiteral("Aceptar"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Cancelar"));
}

// ---- ending the launcher from outside

TEST_F(ModuleInFrame, ASignalClosesTheFrameAndUnloadsTheModule) {
    // Installed once for the three rounds, so the handling must still work after a signal has been
    // dealt with and a new frame opened.
    host::installTermination();
    int closed = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        answer({"secreto"});
        QString error;
        const quintptr h = host::startModule(module(), o, &error);
        ASSERT_NE(h, 0u) << error.toStdString();
        host::HostFrame frame(module(), false);
        ASSERT_TRUE(frame.embed(h, &error));
        frame.show();
        // The timer raises the signal from inside the event loop that qWaitFor runs, when the
        // frame is already shown, as a signal from outside would arrive.
        QTimer::singleShot(0, &frame, [&] { ::raise(signal); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return !module().started(); }, 5000)) << signal;
        EXPECT_FALSE(frame.isVisible()) << signal;
        EXPECT_FALSE(module().started()) << signal;
        // The database is shared by the rounds, so the count goes 1, 2, 3: one closed session for
        // each signal.
        EXPECT_EQ(closedSessions(), ++closed) << signal;
    }
    EXPECT_TRUE(host::terminationRequested()); // no message box comes after it
}

} // namespace
