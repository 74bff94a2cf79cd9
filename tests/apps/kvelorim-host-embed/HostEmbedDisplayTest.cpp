// kvelorim-host as a user runs it, on its own X server: it loads the module, logs in, embeds
// the catalogue window, saves the frame once painted and closes as a user would (the server
// records the end of the session); a wrong password ends it with exit 2 and the message.
#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/x/XServer.h"

#include "appserver/Admin.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

// The tests share one X server, started for the suite, but each has its own database in `env`, so
// session counts start again at zero.
class HostOnDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { x = new XServer; }
    static void TearDownTestSuite() {
        delete x;
        x = nullptr;
    }
    void SetUp() override {
        if (x->display().isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
        env.store(oneGroup({endpoint(10, "http://127.0.0.1:9", "v1/a"), endpoint(11, "http://127.0.0.1:9", "v1/b")}));
    }
    struct Run {
        int exitCode = -1;
        QString err;
    };
    // The password travels in the environment, so no dialog needs an answer. DISPLAY and the
    // platform are forced and WAYLAND_DISPLAY is removed, which keeps the program on this suite's
    // server whatever the session running the tests has set.
    Run run(const QStringList& args, const QString& password) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("DISPLAY", x->display());
        e.insert("QT_QPA_PLATFORM", "xcb");
        e.remove("WAYLAND_DISPLAY");
        e.insert("KVELORIM_PASSWORD", password);
        e.insert("XDG_RUNTIME_DIR", env.dir.path());
        p.setProcessEnvironment(e);
        p.start(KV_HOST_PROGRAM, QStringList{"--server", env.dbPath, "--user", "TESTER"} + args);
        Run r;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "the launcher did not end";
            return r;
        }
        // -2 stands for a crash and the initial -1 for a run that had to be killed; neither can
        // match the expected 0 or 2.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    // Counts the sessions that have an end time. A query without a row gives -1, which no
    // expectation accepts.
    int closedSessions() {
        server::Admin admin(env.dbPath);
        QSqlQuery q = admin.database().prepareOrdered(
            "SELECT COUNT(*) FROM GN_SESIO WHERE FEC_SALI IS NOT NULL AND NOM_PROG = 'KVelorim'", {});
        admin.database().exec(q);
        return q.next() ? q.value(0).toInt() : -1;
    }

    static inline XServer* x = nullptr;
    EngineTestEnv env; // TESTER / "secreto", company 1, groups 1-3
};

TEST_F(HostOnDisplay, EmbedsTheCatalogueWithBothStringFormsAndRecordsTheClose) {
    int runs = 0;
    for (const QStringList& form : {QStringList{}, QStringList{"--w-forms"}}) {
        const QString png = env.dir.filePath(QString("frame%1.png").arg(runs));
        const Run r = run(form + QStringList{"--company", "1", "--screenshot", png}, "secreto");
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QImage image(png);
        ASSERT_FALSE(image.isNull()) << png.toStdString();
        EXPECT_GT(image.width(), 400);
        EXPECT_GT(image.height(), 300);
        // Both rounds write to the same database, so the count must be 1 after the first and 2
        // after the second; `runs` also numbers the images frame0 and frame1.
        EXPECT_EQ(closedSessions(), ++runs) << "the module was not unloaded";
    }
}

TEST_F(HostOnDisplay, WrongPasswordEndsWithExitTwoAndTheMessage) {
    const Run r = run({}, "mala");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8("Error al iniciar sesión: Usuario o contraseña inválidos")))
        << r.err.toStdString();
    // A refused login must not leave a closed session behind.
    EXPECT_EQ(closedSessions(), 0);
}

} // namespace
