// The alert of a saved note, sent from the notes window to real SMTP servers on loopback:
// what arrives (subject, body bytes, attachments), and each failure with its message while
// the note stays saved.
#include "appserver/Admin.h"
#include "framework/notes/TFrmNotas.h"
#include "platform/net/MailClient.h"
#include "platform/ui/ScriptedDialogs.h"
#include "shell/SClientDataSet.h"
#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/smtp/SmtpTestServer.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using kv::test::EngineTestEnv;
using kv::test::kPassword;
using kv::test::SmtpServer;

namespace {

// 3016 bytes that text handling would spoil: 0xff is not valid UTF-8, and the content has both a
// lone LF and a CR LF and ends without a line break. Only a binary-clean path from database to
// attachment returns them equal.
const QByteArray kPdf = QByteArray("%PDF-1.4\n") + QByteArray(3000, '\xff') + QByteArray("\r\n%%EOF");

// One way of reaching a mail server that accepts the alert. The name ends up in the test's name;
// the settings go as they are into the ini file.
struct Mode {
    const char* name;
    const char* server;   // smtp_server.py mode
    const char* settings; // the CORREO lines besides SERVIDOR and PORT
};

// Gives the tests one note with one attached file, two further users to send to, and a settings
// file that points at a local server. The server itself is started in each test, because its port
// has to be known before settings() can write it.
class NotesMail : public ::testing::Test {
protected:
    void SetUp() override {
        kv::server::Admin admin(env.dbPath);
        // The sender gets an address and a password, LUIS an address alone, which is enough to
        // receive, and SINBUZON no mailbox, for the case of a recipient without address.
        admin.setMailbox("TESTER", "ana@empresa.test", kPassword);
        admin.addUser("LUIS", "Luis", "otra", 1000);
        admin.setMailbox("LUIS", "luis@empresa.test", QString());
        admin.addUser("SINBUZON", "Sin buzón", "otra", 1000);
        // These variables belong to the process, not to env, so TearDown has to unset each one.
        // MORVEX_HOME leads to the folder where settings() writes Version/Textos.ini.
        qputenv("MORVEX_HOME", env.dir.filePath("morvex").toUtf8());
        qputenv("KVELORIM_CA_BUNDLE", kv::test::TestCertificates::shared().caFile.toUtf8());
        qputenv("KVELORIM_MAIL_CONNECT_TIMEOUT_MS", "5000");
        qputenv("KVELORIM_MAIL_TIMEOUT_MS", "15000");
        QDir().mkpath(env.dir.filePath("morvex/Version"));
        env.seed("insert into GN_NOTAS (FOR_NOTA, RMT_NOTA, TEM_NOTA, USU_NOTA, TIP_ALER, ACT_USUA, ACT_HORA, ACT_ESTA) "
                 "values ('TFRMC', 1, 'con archivo', 'TESTER', 'U', 'X', :H, 'A')",
                 {QDateTime::currentDateTime()});
        // The note's file, stored as the window stores it when attached.
        env.seed("insert into GN_NFILE (FOR_NOTA, RMT_NOTA, RUT_FILE, DES_FILE, ACT_USUA, ACT_HORA, ACT_ESTA) values "
                 "('TFRMC', 1, '/home/ana/informe año.pdf', 'el informe', 'X', :H, 'A')",
                 {QDateTime::currentDateTime()});
        // Form, number and path repeat the key of the GN_NFILE row above; the bytes are kept per
        // key. The second list is for the call's results, and 0 means the content was stored.
        QVariantList args{QVariant(QVariantList{"GuardarArchivoNota", "TFRMC", 1, "/home/ana/informe año.pdf", kPdf}),
                          QVariant(QVariantList())};
        ASSERT_EQ(env.connection.call("Generic", args).toInt(), 0);
    }
    void TearDown() override {
        for (const char* v : {"MORVEX_HOME", "KVELORIM_CA_BUNDLE", "KVELORIM_MAIL_CONNECT_TIMEOUT_MS", "KVELORIM_MAIL_TIMEOUT_MS"})
            qunsetenv(v);
    }
    // Replaces the whole file, so a test calls it once, before the note is saved. The QFile closes
    // at the end of the function, which puts the text on disk. A failed ASSERT here leaves only
    // this helper, not the test.
    void settings(int port, const QString& lines) {
        QFile f(env.dir.filePath("morvex/Version/Textos.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[correo]\r\nservidor=127.0.0.1\r\nPORT=%1\r\n%2\r\n").arg(port).arg(lines).toUtf8());
    }
    // Saves the note with its mail flag and returns the body the window built.
    QString save(const QString& tema, const QString& alterno) {
        QString body;
        // Queued first, run later: the lambda is called when PGenerarNotas shows the window, so
        // body is filled by the time save() returns.
        dialogs.answerExec([&](QDialog& d) {
            auto& f = static_cast<TFrmNotas&>(d);
            auto* n = f.QryGnNotas;
            n->edit();
            n->fieldByName("TEM_NOTA")->setAsString(tema);
            // Must come before COR_ALER: switching the alert on applies the alert rule, which sets
            // the priority to Media and the mail flag to off.
            n->fieldByName("ALE_NOTA")->setAsString("S");
            // An alert without a date is refused by post().
            n->fieldByName("FEC_ALER")->setAsDateTime(QDateTime(QDate(2024, 3, 15), QTime(0, 0)));
            n->fieldByName("COR_ALER")->setAsString("S");
            n->fieldByName("USU_ALTE")->setAsString(alterno);
            n->fieldByName("DES_NOT2")->setAsString("dos");
            n->fieldByName("LIT_NOTA")->setAsString("largo");
            // Taken before post(), from the same field values that the post then saves and mails.
            body = f.MensajeNota().body;
            n->post();
            return 1;
        });
        TFrmNotas frm;
        frm.PGenerarNotas(nullptr, &env.connection, "TESTER", "TFRMC", "Catálogo", QString(), QString(), QString());
        return body;
    }
    // Reads the table through env and not the window's dataset, so it shows what was really saved.
    QString savedTopic() { return env.query("select TEM_NOTA from GN_NOTAS where FOR_NOTA = 'TFRMC'").rows.value(0).value(0).toString(); }

    EngineTestEnv env;
    kv::ScriptedDialogs dialogs;
    QTemporaryDir serverDir;
};

class NotesMailDelivers : public NotesMail, public ::testing::WithParamInterface<Mode> {};

// Follows one alert from the window to the server: no message to the user, one mail received, its
// body and file equal byte for byte to what the window and the database held.
TEST_P(NotesMailDelivers, TheAlertArrivesWithItsBodyAndFile) {
    SmtpServer server(QString::fromLatin1(GetParam().server), serverDir);
    ASSERT_GT(server.port(), 0);
    settings(server.port(), QString::fromLatin1(GetParam().settings));
    const QString body = save(QStringLiteral("Revisión ñ"), "LUIS");
    EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join("|").toStdString();
    const QList<QJsonObject> got = server.messages();
    ASSERT_EQ(got.size(), 1);
    const QJsonObject m = got[0];
    EXPECT_EQ(m["subject"].toString(), QStringLiteral("Revisión ñ"));
    EXPECT_EQ(m["mail_from"].toString(), "ana@empresa.test");
    EXPECT_EQ(m["rcpt_tos"].toArray(), QJsonArray{"luis@empresa.test"});
    EXPECT_TRUE(body.startsWith("Fecha: ")) << body.toStdString();
    // save() sets no priority: "Media" comes from the alert rule. Only DES_NOT2 is filled, so the
    // items start at "2:", and the file appears by its base name, without /home/ana.
    EXPECT_TRUE(body.endsWith("\r\nPrioridad: Media\r\n\r\n2: dos\r\nTexto: \r\nlargo\r\n\r\nArchivo: informe año.pdf\r\n"
                              "el informe\r\n"))
        << body.toStdString();
    EXPECT_EQ(QByteArray::fromBase64(m["body"].toString().toLatin1()), body.toUtf8());
    const QJsonArray files = m["attachments"].toArray();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0]["filename"].toString(), QStringLiteral("informe año.pdf"));
    EXPECT_EQ(QByteArray::fromBase64(files[0]["content"].toString().toLatin1()), kPdf);
    EXPECT_EQ(savedTopic(), QStringLiteral("Revisión ñ"));
}

// The function at the end names each instance after its row, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Servers, NotesMailDelivers,
                         ::testing::Values(Mode{"StartTlsWithLogin", "starttls", "USETLS=S"},
                                           Mode{"ImplicitTls", "tls", "USEASSL=S"},
                                           Mode{"PlainRelay", "plain", "USEAEXCHANGE=S"}),
                         [](const auto& i) { return std::string(i.param.name); });

// One way for sending to fail: the server and settings, the user the alert goes to, the topic that
// must survive in the table, and the text the user reads.
struct Failure {
    const char* name;
    const char* server;
    const char* settings;
    const char* alterno;
    const char* topic;
    const char* message; // the start of the one message shown
};

class NotesMailFails : public NotesMail, public ::testing::WithParamInterface<Failure> {};

TEST_P(NotesMailFails, TheNoteStaysSavedAndTheUserReadsWhy) {
    const Failure c = GetParam();
    SmtpServer server(QString::fromLatin1(c.server), serverDir);
    ASSERT_GT(server.port(), 0);
    // The server is started even for ServerDown, so the last check, that it received nothing,
    // holds for each row.
    int port = server.port();
    if (QString::fromLatin1(c.name) == "ServerDown") port = 1; // nothing listens there
    // Replaces the bundle SetUp chose with a path where no file is created, so the server's
    // certificate cannot be verified.
    if (QString::fromLatin1(c.name) == "WrongCa") qputenv("KVELORIM_CA_BUNDLE", env.dir.filePath("no-ca.pem").toUtf8());
    // Overwrites the password from SetUp with a wrong one; the address stays the same, so only the
    // login differs from the delivery that works.
    if (QString::fromLatin1(c.name) == "RefusedLogin") {
        kv::server::Admin admin(env.dbPath);
        admin.setMailbox("TESTER", "ana@empresa.test", "mala");
    }
    settings(port, QString::fromLatin1(c.settings));
    save(QString::fromUtf8(c.topic), QString::fromLatin1(c.alterno));
    const QStringList msgs = dialogs.messages();
    ASSERT_EQ(msgs.size(), 1) << msgs.join("|").toStdString();
    // Only the start is compared, as the cause that follows depends on the failure. The password
    // must not show up in that text.
    EXPECT_TRUE(msgs[0].startsWith(QString::fromUtf8(c.message))) << msgs[0].toStdString();
    EXPECT_FALSE(msgs[0].contains(kPassword));
    EXPECT_EQ(savedTopic(), QString::fromUtf8(c.topic));
    EXPECT_TRUE(server.messages().isEmpty());
}

// Two texts tell the stages apart: "Imposible conectar" when no usable connection came about,
// "Error enviando" when the login or the recipient was the problem.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotesMailFails,
    ::testing::Values(
        Failure{"RefusedLogin", "starttls", "USETLS=S", "LUIS", "uno", "Error enviando correo electrónico. \r\n"},
        Failure{"WrongCa", "starttls", "USETLS=S", "LUIS", "dos", "Imposible conectar con el servidor \"127.0.0.1\"\r\n"},
        Failure{"ServerDown", "starttls", "USETLS=S", "LUIS", "tres", "Imposible conectar con el servidor \"127.0.0.1\"\r\n"},
        Failure{"EmptyRecipient", "starttls", "USETLS=S", "SINBUZON", "cuatro", "Error enviando correo electrónico. \r\n"},
        Failure{"LoginWithoutTls", "nostarttls", "", "LUIS", "cinco", "Imposible conectar con el servidor \"127.0.0.1\"\r\n"}),
    [](const auto& i) { return std::string(i.param.name); });

// A topic that tries to add a recipient through a header stays one header line.
TEST_F(NotesMail, ATopicCannotAddHeadersOrRecipients) {
    SmtpServer server("starttls", serverDir);
    ASSERT_GT(server.port(), 0);
    settings(server.port(), "USETLS=S");
    // The line break would start a second header if it were copied as it stands. The mail must
    // still arrive, and for LUIS alone.
    save(QStringLiteral("hola\r\nBcc: x@fuera.test"), "LUIS");
    const QList<QJsonObject> got = server.messages();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0]["rcpt_tos"].toArray(), QJsonArray{"luis@empresa.test"});
    EXPECT_FALSE(got[0]["headers"].toArray().contains(QJsonValue("Bcc")));
}

TEST_F(NotesMail, AUserWithoutMailboxSendsNothingAndSeesNothing) {
    kv::server::Admin admin(env.dbPath);
    admin.setMailbox("TESTER", QString(), QString());
    // Port 1 has no listener, so an attempt to send would end in a message. The empty message list
    // therefore shows that no attempt was made.
    settings(1, "USETLS=S");
    save(QStringLiteral("sin buzón"), "LUIS");
    EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join("|").toStdString();
    EXPECT_EQ(savedTopic(), QStringLiteral("sin buzón"));
}

} // namespace
