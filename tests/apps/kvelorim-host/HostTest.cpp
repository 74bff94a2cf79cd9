// The launcher as a person starts it: its command line before any window system, the
// display check, the password dialog's three tries, Qt's texts in Spanish, and ending it
// from outside, which closes the request window by its close rules.

#include "apps/kvelorim-host/HostDisplay.h"
#include "apps/kvelorim-host/HostLogin.h"
#include "apps/kvelorim-host/HostOptions.h"
#include "apps/kvelorim-host/HostTermination.h"
#include "apps/kvelorim-host/HostTranslations.h"
#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/TestHttpServer.h"

#include "platform/text/Error.h"
#include "platform/ui/ScriptedDialogs.h"
#include "windows/TFrmRequestStruct.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

// ---- the program, started as a user starts it

struct RunCase {
    const char* name;
    QStringList args;
    QStringList unset;                      // environment variables removed
    QList<QPair<QString, QString>> set;     // and set
    int exitCode;
    const char* out; // expected in standard output (nullptr: empty)
    const char* err; // expected in standard error (nullptr: empty)
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class Program : public ::testing::TestWithParam<RunCase> {};

const QStringList kNoDisplay{QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")};
const QStringList kEndpoint{QStringLiteral("--endpoint"), QStringLiteral("10"), QStringLiteral("--user"), QStringLiteral("TESTER")};

const RunCase kRunCases[] = {
    {"HelpWithoutDisplay", {QStringLiteral("--help")}, kNoDisplay, {}, 0, "Uso: kvelorim-host", nullptr},
    {"VersionWithoutDisplay", {QStringLiteral("--version")}, kNoDisplay, {}, 0, "kvelorim-host 0.", nullptr},
    {"NoDisplay", kEndpoint, kNoDisplay, {}, 2, nullptr, "no hay pantalla"},
    {"OffscreenPlatform", kEndpoint, {}, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}}, 2, nullptr,
     "la plataforma \"offscreen\" no muestra ventanas"},
    {"DisplayThatDoesNotAnswer", kEndpoint, {QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")},
     {{QStringLiteral("DISPLAY"), QStringLiteral(":97")}}, 2, nullptr, "no se puede abrir la pantalla :97"},
    {"UnknownOption", {QStringLiteral("--endpont"), QStringLiteral("10")}, kNoDisplay, {}, 2, nullptr,
     "opción desconocida: endpont"},
    {"MissingEndpoint", {QStringLiteral("--user"), QStringLiteral("TESTER")}, kNoDisplay, {}, 2, nullptr,
     "falta el endpoint"},
};

} // namespace

TEST_P(Program, AnswersOnItsStreamsAndNeverWaitsForAWindow) {
    const RunCase& c = GetParam();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& v : c.unset) env.remove(v);
    for (const auto& [k, v] : c.set) env.insert(k, v);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KV_HOST_PROGRAM), c.args);
    ASSERT_TRUE(p.waitForFinished(20000)) << "the launcher did not end";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit); // no abort
    EXPECT_EQ(p.exitCode(), c.exitCode);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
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

TEST(HostOptions, ReadsTheLaunchOptions) {
    const host::ParsedOptions p = host::parseHostOptions(
        {QStringLiteral("kvelorim-host"), QStringLiteral("--endpoint"), QStringLiteral("104"), QStringLiteral("--mode"),
         QStringLiteral("JSON"), QStringLiteral("--user"), QStringLiteral(" demo "), QStringLiteral("--company"),
         QStringLiteral("2"), QStringLiteral("--server"), QStringLiteral("/tmp/x.db")});
    ASSERT_TRUE(p.options.has_value()) << p.error.toStdString();
    EXPECT_EQ(p.options->endpoint, 104);
    EXPECT_TRUE(p.options->json);
    EXPECT_EQ(p.options->user, QStringLiteral("demo"));
    EXPECT_EQ(p.options->company, QStringLiteral("2"));
    EXPECT_EQ(p.options->server, QStringLiteral("/tmp/x.db"));
}

// ---- the password dialog

namespace {

struct PasswordCase {
    const char* name;
    QStringList typed;      // one dialog answer each; "\x1b" cancels
    int dialogs;            // dialogs shown
    const char* error;      // nullptr: the session starts
};
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordTries : public ::testing::TestWithParam<PasswordCase> {
protected:
    void SetUp() override {
        qunsetenv("KVELORIM_PASSWORD");
        QApplication::setApplicationName(QStringLiteral("kvelorim-host"));
    }
    ScriptedDialogs dlg;
    EngineTestEnv env; // user TESTER with the password "secreto"
};

const PasswordCase kPasswordCases[] = {
    {"FirstTry", {QStringLiteral("secreto")}, 1, nullptr},
    {"ThirdTry", {QStringLiteral("mala"), QStringLiteral("peor"), QStringLiteral("secreto")}, 3, nullptr},
    {"ThreeWrong", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("secreto")}, 3,
     "Error al iniciar sesión: Usuario o contraseña inválidos"},
    {"CancelledAfterARefusal", {QStringLiteral("mala"), QStringLiteral("\x1b")}, 2, "Inicio de sesión cancelado"},
};

} // namespace

TEST_P(PasswordTries, AWrongPasswordMayBeTypedAgainThreeTriesInAll) {
    const PasswordCase& c = GetParam();
    QStringList labels;
    for (const QString& answer : c.typed)
        dlg.answerExec([&labels, answer](QDialog& d) {
            auto& input = dynamic_cast<QInputDialog&>(d);
            labels << input.labelText();
            EXPECT_EQ(input.textEchoMode(), QLineEdit::Password);
            if (answer == QLatin1String("\x1b")) return int(QDialog::Rejected);
            input.setTextValue(answer);
            return int(QDialog::Accepted);
        });
    SDCOMConnection connection;
    QString error;
    try {
        host::startHostSession(connection, env.dbPath, QStringLiteral("TESTER"), QString());
    } catch (const Error& e) {
        error = e.message();
    }
    EXPECT_EQ(error.toStdString(), c.error ? std::string(c.error) : std::string());
    ASSERT_EQ(labels.size(), c.dialogs);
    EXPECT_EQ(labels.first(), QStringLiteral("Contraseña de TESTER:"));
    for (int i = 1; i < labels.size(); ++i) // each retry says why and which try it is
        EXPECT_TRUE(labels[i].contains(QStringLiteral("Usuario o contraseña inválidos\nIntento %1 de 3.").arg(i + 1)))
            << labels[i].toStdString();
    if (!c.error) endSession(connection);
}

INSTANTIATE_TEST_SUITE_P(Answers, PasswordTries, ::testing::ValuesIn(kPasswordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostLogin, APasswordFromTheEnvironmentIsNotAskedAgain) {
    ScriptedDialogs dlg;
    EngineTestEnv env;
    qputenv("KVELORIM_PASSWORD", "mala");
    SDCOMConnection connection;
    EXPECT_THROW(host::startHostSession(connection, env.dbPath, QStringLiteral("TESTER"), QString()), Error);
    qunsetenv("KVELORIM_PASSWORD");
    EXPECT_TRUE(dlg.shown().isEmpty());
}

// ---- Qt's texts

TEST(HostTranslations, QtsOwnButtonsSpeakSpanish) {
    ASSERT_TRUE(host::installQtTranslations(*qApp)) << "qtbase_es is not installed (scripts/setup installs it)";
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text().remove(QLatin1Char('&')), QStringLiteral("Aceptar"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Cancelar"));
}

// ---- ending the launcher from outside

TEST(HostTermination, ASignalClosesTheRequestWindowByItsCloseRules) {
    host::installTermination();
    ScriptedDialogs dlg; // nothing unscripted may block
    TestHttpServer api;
    api.replyWith("/v1/empleados", 200, R"({"ok":true})");
    EngineTestEnv env;
    CatalogueEndpoint e = endpoint(10, api.baseUrl(), "v1/empleados");
    e.elements = {item(1, "nombre", "S", QStringLiteral("Ana"))};
    env.store(oneGroup({e}));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (const bool send : {false, true}) {
            env.prepare(1, 10, true);
            const QString ide = env.dtm->IdeTran();
            TFrmRequestStruct w(env.dtm.get());
            w.ModoParametros();
            QTimer::singleShot(0, &w, [&] {
                if (send) w.SpdBttnCrearConsumoAPI->click();
                ::raise(signal);
            });
            EXPECT_EQ(w.exec(), QDialog::Rejected); // ended as by the close box
            EXPECT_EQ(env.transactionRow(ide).isEmpty(), !send) << signal << (send ? " sent" : " unsent");
        }
    }
    EXPECT_TRUE(host::terminationRequested()); // no message box comes after it
}
