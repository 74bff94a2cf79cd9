// kvelorim log --curl: the printed command, run by the real curl in a POSIX shell against a
// recording server, sends the bytes the engine sent for the recorded call.
#include "tests/support/http/RawHttpServer.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ProcessRun {
    int code;
    QString out;
    QString err;
};

// Runs a program to its end and returns its exit code and both streams, decoded as UTF-8. The
// child sees only the environment passed in. After 60 seconds the wait is given up.
ProcessRun runProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      const QByteArray& input = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForStarted();
    p.write(input);
    // Closing the write end gives the child an end of file on standard input. A command that reads
    // its body from there, such as consume 140 --json -, would otherwise wait for more until the
    // time limit.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// gtest builds a new fixture for each test, so each has its own directory, database and recording
// server. The catalogue imported in SetUp points at this fixture's server, whose port is known
// only at run time.
class CurlCommandCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath(QStringLiteral("curl.db"));
        ASSERT_EQ(kvelorim({"demo", "--api-url", "http://127.0.0.1:1"}, false).code, 0);
        QFile f(dir.filePath("catalogue.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Values a shell would act on if they were not quoted: quotes, $, backquotes, ;.
        f.write(QStringLiteral(
                    R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"N","endpoints":[
          {"code":140,"name":"Json","url":"%1","resource":"json","auth":"R","token":"Bearer s3cr'et",
           "headers":[{"item":1,"name":"X-Nota","value":"it's \"$HOME\" `id`; echo"},{"item":2,"name":"X-Vacio","value":""}],
           "elements":[{"item":3,"name":"nombre","value":"O'Brien $(id)\\ \"x\""},
                       {"item":4,"name":"password","value":"p4'ss"},
                       {"item":5,"name":"ingreso","type":"D","value":"15/03/2024"},
                       {"item":6,"name":"lineas","type":"A"},
                       {"item":7,"name":"concepto","parent":6},{"item":8,"name":"valor","parent":6}]},
          {"code":141,"name":"Formulario","url":"%1","resource":"form","bodyFormat":"F","auth":"R","token":"Bearer t",
           "elements":[{"item":1,"name":"a b","value":"x&y=z ñ"},{"item":2,"name":"clave_password","value":"q w"}]},
          {"code":142,"name":"Formulario con hijos","url":"%1","resource":"form","bodyFormat":"F",
           "elements":[{"item":1,"name":"nombre","value":"Ana"},{"item":2,"name":"detalle","type":"A"},
                       {"item":3,"name":"linea","parent":2,"value":"hija 'uno'"}]}
        ]}]})")
                    .arg(QStringLiteral("http://127.0.0.1:%1").arg(server.port()))
                    .toUtf8());
        f.close();
        const ProcessRun imported = kvelorim({"catalogue", "import", f.fileName()});
        ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Values inherited from the caller's shell could change the outcome or supply a secret the
        // test expects to be missing, so they go before the fixed ones are set. The rest of the
        // environment stays, PATH included, which lets sh find curl.
        for (const char* v : {"KVELORIM_SERVER", "KVELORIM_USER", "KVELORIM_DEMO_PASSWORD", "KVELORIM_TOKEN",
                              "KVELORIM_PASSWORD_"})
            env.remove(v);
        env.insert("KVELORIM_PASSWORD", "pw-1");
        env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
        return env;
    }

    ProcessRun kvelorim(QStringList args, bool asUser = true, const QByteArray& input = {}) {
        if (asUser) args = QStringList{"--user", "DEMO"} + args;
        return runProcess(QStringLiteral(KVELORIM_EXE), QStringList{"--server", db} + args, environment(),
                          input);
    }

    // The transaction identifier is printed on standard error, on a line of its own; the multiline
    // option lets ^ and $ match there among other lines. Without such a line the result is an
    // empty string.
    static QString guidOf(const ProcessRun& r) {
        static const QRegularExpression re(QStringLiteral("^Transaccion: ([0-9A-F-]{36})$"),
                                           QRegularExpression::MultilineOption);
        return re.match(r.err).captured(1);
    }

    // Consumes, then replays the printed command through sh; the two requests the server saw.
    QPair<QByteArray, QByteArray> sentAndReplayed(const QStringList& consumeArgs, bool includeSecrets,
                                                  const QByteArray& input = {}, QString* command = nullptr) {
        const ProcessRun sent = kvelorim(consumeArgs, true, input);
        EXPECT_EQ(sent.code, 0) << sent.err.toStdString();
        // Taken before the replay, because lastRequest() then returns the request curl sent.
        const QByteArray engine = server.lastRequest();
        QStringList args{"log", "--curl", guidOf(sent)};
        if (includeSecrets) args << "--include-secrets";
        const ProcessRun printed = kvelorim(args);
        EXPECT_EQ(printed.code, 0) << printed.err.toStdString();
        if (command) *command = printed.out;
        QProcessEnvironment env = environment();
        if (!includeSecrets) {
            // The variables the notes name, with the values the engine used.
            env.insert("KVELORIM_TOKEN", consumeArgs.contains("Formulario") ? "Bearer t" : "Bearer s3cr'et");
            env.insert("KVELORIM_PASSWORD", "p4'ss");
            env.insert("KVELORIM_CLAVE_PASSWORD", "q+w"); // a form value goes encoded
        }
        // Only standard output goes to sh, as one -c argument, so the shell itself undoes the
        // quoting in the printed text. The notes on standard error never become part of the
        // command.
        const ProcessRun replay = runProcess("/bin/sh", {"-c", printed.out}, env);
        EXPECT_EQ(replay.code, 0) << replay.err.toStdString();
        return {engine, server.lastRequest()};
    }

    kv::test::RawHttpServer server;
    QTemporaryDir dir;
    QString db;
};

TEST_F(CurlCommandCli, TheCommandSendsTheBytesTheEngineSent) {
    struct Case {
        const char* name;
        QStringList consume;
        QByteArray input;
        bool includeSecrets;
    };
    // The body that starts with @ matters because curl's -d takes such a value as a file name, so
    // the command has to pass it in a way that sends the text itself. It also holds both kinds of
    // quote, a newline and a tab.
    const QList<Case> cases{
        {"json_rows_and_array",
         {"consume", "140", "--row", "lineas:concepto=Bono\\, 'anual',valor=$2"},
         {},
         false},
        {"json_secrets_included", {"consume", "140"}, {}, true},
        {"given_body_starting_with_at", {"consume", "140", "--json", "-"}, "@/etc/passwd '\"\n\t", false},
        {"form", {"consume", "Formulario"}, {}, false},
        {"form_secrets_included", {"consume", "Formulario"}, {}, true},
        // The request rows say one thing and the structure another: the command repeats the
        // body that went out, whichever the engine sent.
        {"form_rows_differ_from_structure", {"consume", "Formulario", "--set", "a b=otro valor; $(id)"}, {}, false},
        {"form_with_an_array_child", {"consume", "142"}, {}, false},
    };
    for (const Case& c : cases) {
        QString command;
        const auto [engine, replayed] = sentAndReplayed(c.consume, c.includeSecrets, c.input, &command);
        ASSERT_FALSE(engine.isEmpty()) << c.name;
        // These are whole requests, head and body, so a difference in the request line or in a
        // header fails the case as well.
        EXPECT_EQ(QString::fromUtf8(replayed), QString::fromUtf8(engine)) << c.name << "\n"
                                                                          << command.toStdString();
        if (!c.includeSecrets) {
            // This search and the next use the part of the secret before its apostrophe. Shell
            // quoting could split s3cr'et at that point, and a search for the full value would
            // then miss it.
            EXPECT_FALSE(command.contains("s3cr")) << c.name;
            EXPECT_FALSE(command.contains("p4")) << c.name;
            EXPECT_FALSE(command.contains("q w")) << c.name;
        }
    }
}

// log --show prints the body that went out, in either mode, with secret values masked.
TEST_F(CurlCommandCli, ShowPrintsTheBodySentWithSecretsMasked) {
    const ProcessRun form = kvelorim({"consume", "Formulario"});
    ASSERT_EQ(form.code, 0) << form.err.toStdString();
    const ProcessRun shownForm = kvelorim({"log", "--show", guidOf(form)});
    // Form encoding turns the space in a b into +, and in x&y=z ñ the & into %26, the = into %3D
    // and ñ into its two UTF-8 bytes, %C3%B1. The masked field keeps its name, and eight asterisks
    // stand for the three characters of q w, so the length doesn't show.
    EXPECT_TRUE(shownForm.out.contains("Cuerpo enviado:\na+b=x%26y%3Dz+%C3%B1&clave_password=********\n"))
        << shownForm.out.toStdString();
    const ProcessRun json = kvelorim({"consume", "140"});
    const ProcessRun shownJson = kvelorim({"log", "--show", guidOf(json)});
    EXPECT_TRUE(shownJson.out.contains("\"password\": \"********\"")) << shownJson.out.toStdString();
    EXPECT_FALSE(shownJson.out.contains("p4'ss"));
}

TEST_F(CurlCommandCli, NotesNameTheVariablesAndAnUnknownTransactionFails) {
    const ProcessRun sent = kvelorim({"consume", "140"});
    ASSERT_EQ(sent.code, 0) << sent.err.toStdString();
    const ProcessRun printed = kvelorim({"log", "--curl", guidOf(sent)});
    // The double quotes belong to the command: the token has a space after Bearer, and the shell
    // would split an unquoted variable there into two words.
    EXPECT_TRUE(printed.out.contains("\"$KVELORIM_TOKEN\"")) << printed.out.toStdString();
    EXPECT_TRUE(printed.err.contains("KVELORIM_PASSWORD")) << printed.err.toStdString();
    EXPECT_TRUE(printed.err.contains("KVELORIM_TOKEN"));
    const ProcessRun missing = kvelorim({"log", "--curl", "00000000-0000-0000-0000-000000000000"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_TRUE(missing.err.contains(QString::fromUtf8("No existe la transacción")))
        << missing.err.toStdString();
}

} // namespace

namespace {

TEST_F(CurlCommandCli, ShowPrintsTheEvidenceAndPinsAreCheckedBeforeTheyAreStored) {
    const ProcessRun sent = kvelorim({"consume", "140"});
    ASSERT_EQ(sent.code, 0) << sent.err.toStdString();
    const ProcessRun shown = kvelorim({"log", "--show", guidOf(sent)});
    ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.out.contains(
        QStringLiteral("Evidencia:\nLlamada 1 (principal) http://127.0.0.1:%1/json\n").arg(server.port())))
        << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains(QStringLiteral("  Servidor:     127.0.0.1:%1\n").arg(server.port())));

    // A SHA-256 digest is 32 bytes, which the repeated k supplies before Base64. The AAAA in the
    // short_digest row decodes to 3 bytes.
    const QString good = "sha256//" + QString::fromLatin1(QByteArray(32, 'k').toBase64());
    struct Case {
        const char* name;
        QStringList args;
        int code;
        QString out;
    };
    // The rows share one database and depend on their order: none_yet has to run before a pin is
    // stored, shown reads back in a new process what stored wrote, and cleared removes it. The
    // stored value names the same pin twice and both copies are expected back.
    const QList<Case> cases{
        {"none_yet", {"endpoint", "pin", "140"}, 0, "Endpoint 140: sin pin\n"},
        {"not_sha256", {"endpoint", "pin", "140", "md5//AAAA"}, 2, ""},
        {"short_digest", {"endpoint", "pin", "140", "sha256//AAAA"}, 2, ""},
        {"unknown_endpoint", {"endpoint", "pin", "999", good}, 2, ""},
        {"stored",
         {"endpoint", "pin", "140", good + ";" + good},
         0,
         "Endpoint 140: " + good + ";" + good + "\n"},
        {"shown", {"endpoint", "pin", "140"}, 0, "Endpoint 140: " + good + ";" + good + "\n"},
        {"cleared", {"endpoint", "pin", "140", "--clear"}, 0, "Endpoint 140: sin pin\n"},
    };
    for (const Case& c : cases) {
        const ProcessRun r = kvelorim(c.args);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err.toStdString();
        // An empty expected text means that the output isn't checked, not that it must be empty.
        if (!c.out.isEmpty()) {
            EXPECT_EQ(r.out, c.out) << c.name;
        }
    }
}

} // namespace
