// Alert mail against real SMTP servers on loopback (aiosmtpd): STARTTLS with login, implicit
// TLS, a plain relay; what arrives is compared byte for byte; every failure has its text.
#include "platform/net/MailClient.h"
#include "platform/text/IniFile.h"
#include "tests/support/http/TestCertificates.h"
#include "tests/support/smtp/SmtpTestServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

namespace {

using kv::test::kPassword;
using kv::test::SmtpServer;

// Sends mail with kv::sendMail to test servers on loopback and compares what they received, or how
// the send failed, with what is expected. alert, settings, trusted and kLogin build the four
// arguments of a send; a test changes one of them to bring about a particular result. SmtpServer
// runs in a given mode and hands back the received messages as JSON objects. The other tests read
// the server settings from INI text and, where the program is built, run its command line against
// the same kind of server.
kv::MailMessage alert() {
    kv::MailMessage m;
    m.fromAddress = QStringLiteral("ana@empresa.test");
    m.fromName = QStringLiteral("Ana Núñez");
    m.to = {QStringLiteral("luis@empresa.test")};
    m.subject = QStringLiteral("Revisión de nómina — marzo");
    // The space before a line break, the accented letters and the missing final line break are
    // there on purpose: a careless transfer encoding would alter them, and the body is compared
    // byte for byte.
    m.body = QStringLiteral("Fecha: 15/03/2024\r\nPrioridad: Alta\r\n\r\n1: Revisar\r\nTexto: \r\nLínea larga ñ");
    QByteArray binary;
    // 7 and 256 have no common factor, so the low byte of i * 7 runs through all 256 values before
    // it repeats. The attachment thus contains zero bytes, CR and LF, and at 70000 bytes it fills
    // many encoded lines.
    for (int i = 0; i < 70000; ++i) binary += char(i * 7);
    // One file name has a space and a non-ASCII letter, and the other file is empty; it must still
    // arrive as an attachment.
    m.attachments = {{QStringLiteral("informe año.pdf"), binary}, {QStringLiteral("vacío.txt"), QByteArray()}};
    return m;
}

// Makes the client accept the certificates of the test CA. The time limits, 5 seconds to connect
// and 15 in all, keep a server that does not answer from holding up the run.
kv::MailTransport trusted() {
    kv::MailTransport t;
    t.caBundle = kv::test::TestCertificates::shared().caFile;
    t.connectTimeoutMs = 5000;
    t.totalTimeoutMs = 15000;
    return t;
}

// The three flags are easy to swap in a call: implicit TLS, then STARTTLS, then exchange, which
// the deliveries below use for sending without a login.
kv::MailServerSettings settings(int port, bool ssl, bool tls, bool exchange) {
    kv::MailServerSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.useSsl = ssl;
    s.useTls = tls;
    s.useExchange = exchange;
    return s;
}

// The user is the same address as the sender in alert. The refused login below keeps this user and
// changes only the password.
const kv::MailLogin kLogin{QStringLiteral("ana@empresa.test"), kPassword};

class MailClient : public testing::Test {
protected:
    // A new directory for each test, as the fixture is built anew each time. It outlives the
    // servers, which are local to the test bodies.
    QTemporaryDir dir;
};

// mode says how the test server behaves and the flags how the client is set up; the two have to
// fit for the message to arrive. The flags are in the order that settings takes them.
struct Delivery {
    const char* name;
    const char* mode;
    bool ssl, tls, exchange;
};

class MailDelivers : public MailClient, public testing::WithParamInterface<Delivery> {};

TEST_P(MailDelivers, TheMessageArrivesWholeWithItsAttachments) {
    const Delivery d = GetParam();
    SmtpServer server(QString::fromLatin1(d.mode), dir);
    // A port of 0 or less means there is no server to talk to, so going on would only give
    // misleading errors.
    ASSERT_GT(server.port(), 0);
    const kv::MailMessage m = alert();
    const kv::MailOutcome r = kv::sendMail(settings(server.port(), d.ssl, d.tls, d.exchange), kLogin, m, trusted());
    // A failed send stops the test here and prints the client's own text, which says more than an
    // empty list of messages would.
    ASSERT_TRUE(r.sent()) << r.message("127.0.0.1").toStdString();
    const QList<QJsonObject> got = server.messages();
    ASSERT_EQ(got.size(), 1);
    const QJsonObject msg = got[0];
    EXPECT_EQ(msg["mail_from"].toString(), m.fromAddress);
    EXPECT_EQ(msg["rcpt_tos"].toArray(), QJsonArray{"luis@empresa.test"});
    EXPECT_EQ(msg["subject"].toString(), m.subject);
    EXPECT_EQ(msg["from"].toString(), QStringLiteral("Ana Núñez <ana@empresa.test>"));
    // The server passes the body on in Base64, so JSON cannot alter line breaks or bytes on the
    // way to this comparison.
    EXPECT_EQ(QByteArray::fromBase64(msg["body"].toString().toLatin1()), m.body.toUtf8());
    const QJsonArray files = msg["attachments"].toArray();
    // Has to hold before the loop, which indexes both lists up to 2, the number of attachments in
    // alert.
    ASSERT_EQ(files.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(files[i]["filename"].toString(), m.attachments[i].fileName);
        EXPECT_EQ(QByteArray::fromBase64(files[i]["content"].toString().toLatin1()), m.attachments[i].content);
    }
    // A login is expected in each case except the relay, where exchange is set; there the client
    // must not log in although it was given a login.
    EXPECT_EQ(msg["authenticated"].toBool(), !d.exchange);
    // A message relays accept: a strict reader finds no defect, Date is RFC 5322 in the local
    // zone and the Message-ID belongs to the sender's domain.
    EXPECT_EQ(msg["strict_error"].toString(), QString());
    const QDateTime date = QDateTime::fromString(msg["date"].toString(), Qt::RFC2822Date);
    EXPECT_TRUE(date.isValid()) << msg["date"].toString().toStdString();
    // Allows five minutes either way. It compares moments in time, so a date in another zone would
    // pass; the next check compares the offset itself.
    EXPECT_LT(qAbs(date.secsTo(QDateTime::currentDateTime())), 300);
    EXPECT_EQ(date.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[0-9a-f-]{36}@empresa\\.test>$")).match(msg["message_id"].toString()).hasMatch())
        << msg["message_id"].toString().toStdString();
}

TEST_F(MailClient, EveryMessageHasItsOwnIdentifier) {
    SmtpServer server(QStringLiteral("plain"), dir);
    ASSERT_GT(server.port(), 0);
    // Both sends use the same content, so an identifier made from the message alone would repeat
    // and be caught.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(kv::sendMail(settings(server.port(), false, false, true), kLogin, alert(), trusted()).sent());
    const QList<QJsonObject> got = server.messages();
    ASSERT_EQ(got.size(), 2);
    EXPECT_NE(got[0]["message_id"].toString(), got[1]["message_id"].toString());
}

// In the third case both flags are set and the server speaks TLS from the first byte. The send can
// only work if the client starts with TLS and does not wait to issue STARTTLS.
INSTANTIATE_TEST_SUITE_P(Servers, MailDelivers,
                         testing::Values(Delivery{"StartTlsWithLogin", "starttls", false, true, false},
                                         Delivery{"ImplicitTlsWithLogin", "tls", true, false, false},
                                         Delivery{"ImplicitTlsWinsOverStartTls", "tls", true, true, false},
                                         Delivery{"PlainRelayWithoutLogin", "plain", false, false, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(MailClient, EachFailureHasItsTextAndNoneShowsThePassword) {
    SmtpServer starttls(QStringLiteral("starttls"), dir);
    SmtpServer nostarttls(QStringLiteral("nostarttls"), dir);
    ASSERT_GT(starttls.port(), 0);
    ASSERT_GT(nostarttls.port(), 0);
    // The second server in starttls mode gets its own directory instead of sharing one with the
    // first.
    QTemporaryDir otherDir;
    SmtpServer wrongName(QStringLiteral("starttls"), otherDir, kv::test::TestCertificates::shared().wrongNameCertPem);
    ASSERT_GT(wrongName.port(), 0);
    kv::MailTransport untrusted = trusted();
    // Only the CA bundle differs from trusted(), so a refusal comes from the unknown CA and not
    // from the time limits.
    untrusted.caBundle.clear();
    kv::MailMessage noRecipient = alert();
    noRecipient.to.clear();
    kv::MailMessage injected = alert();
    // Passed on as it is, the line break would end the SMTP command and the rest would be read as
    // a second recipient.
    injected.to = {QStringLiteral("luis@empresa.test\r\nRCPT TO:<x@fuera.test>")};
    kv::MailMessage twoInOne = alert();
    // A comma joins two addresses in one entry of the list; each entry has to be a single address.
    twoInOne.to = {QStringLiteral("luis@empresa.test, x@fuera.test")};

    // classOrText is looked for in the message text and also compared with the error class, so a
    // row may name either one.
    struct Case {
        const char* name;
        kv::MailOutcome outcome;
        kv::MailOutcome::Stage stage;
        const char* classOrText;
    };
    const int closedPort = 1; // nothing listens on port 1 of loopback
    const kv::MailLogin wrong{kLogin.user, QStringLiteral("otra")};
    // All the sends run while this table is built, before the first check. Connect covers
    // everything up to an encrypted connection, including the refusal to send a login in plain
    // text; Send covers the login itself and the recipients.
    const Case cases[] = {
        {"refused login", kv::sendMail(settings(starttls.port(), false, true, false), wrong, alert(), trusted()),
         kv::MailOutcome::Stage::Send, "ErrorAutenticacionCorreo"},
        {"certificate of an unknown CA", kv::sendMail(settings(starttls.port(), false, true, false), kLogin, alert(), untrusted),
         kv::MailOutcome::Stage::Connect, "ErrorConexionCorreo"},
        {"certificate of another name",
         kv::sendMail(settings(wrongName.port(), false, true, false), kLogin, alert(), trusted()),
         kv::MailOutcome::Stage::Connect, "ErrorConexionCorreo"},
        {"server down", kv::sendMail(settings(closedPort, false, true, false), kLogin, alert(), trusted()),
         kv::MailOutcome::Stage::Connect, "ErrorConexionCorreo"},
        {"STARTTLS required but not offered",
         kv::sendMail(settings(nostarttls.port(), false, true, false), kLogin, alert(), trusted()),
         kv::MailOutcome::Stage::Connect, "ErrorConexionCorreo"},
        {"login in plain text", kv::sendMail(settings(nostarttls.port(), false, false, false), kLogin, alert(), trusted()),
         kv::MailOutcome::Stage::Connect, "sin cifrar"},
        {"no recipient", kv::sendMail(settings(starttls.port(), false, true, false), kLogin, noRecipient, trusted()),
         kv::MailOutcome::Stage::Send, "no tiene destinatarios"},
        {"recipient with a line break", kv::sendMail(settings(starttls.port(), false, true, false), kLogin, injected, trusted()),
         kv::MailOutcome::Stage::Send, "ErrorDireccionCorreo"},
        {"two recipients in one", kv::sendMail(settings(starttls.port(), false, true, false), kLogin, twoInOne, trusted()),
         kv::MailOutcome::Stage::Send, "ErrorDireccionCorreo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.outcome.stage, c.stage);
        const QString text = c.outcome.message(QStringLiteral("127.0.0.1"));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.classOrText)) || c.outcome.errorClass == QLatin1String(c.classOrText))
            << text.toStdString();
        // The stage picks the first line: a connection failure names the host, a send failure does
        // not.
        EXPECT_TRUE(text.startsWith(c.stage == kv::MailOutcome::Stage::Connect
                                        ? QStringLiteral("Imposible conectar con el servidor \"127.0.0.1\"\r\n")
                                        : QStringLiteral("Error enviando correo electrónico. \r\n")))
            << text.toStdString();
        EXPECT_FALSE(text.contains(kPassword));
    }
    // A send that reports a failure must not have delivered anything either, not even to the valid
    // part of a bad recipient.
    EXPECT_TRUE(starttls.messages().isEmpty());
    EXPECT_TRUE(nostarttls.messages().isEmpty());
    EXPECT_TRUE(wrongName.messages().isEmpty());
}

TEST_F(MailClient, HeaderTextsStayOnOneLine) {
    SmtpServer server(QStringLiteral("starttls"), dir);
    ASSERT_GT(server.port(), 0);
    kv::MailMessage m = alert();
    m.subject = QStringLiteral("Aviso\r\nBcc: x@fuera.test");
    m.fromName = QStringLiteral("Ana\r\nReply-To: x@fuera.test");
    ASSERT_TRUE(kv::sendMail(settings(server.port(), false, true, false), kLogin, m, trusted()).sent());
    // value(0) gives an empty object if nothing arrived, so the checks below fail instead of
    // reading past the end.
    const QJsonObject got = server.messages().value(0);
    // CR and LF each become one space, hence the two spaces. The words stay in the subject, but no
    // longer start a header line.
    EXPECT_EQ(got["subject"].toString(), QStringLiteral("Aviso  Bcc: x@fuera.test"));
    EXPECT_FALSE(got["headers"].toArray().contains(QJsonValue("Bcc")));
    EXPECT_FALSE(got["headers"].toArray().contains(QJsonValue("Reply-To")));
    // The recipients come from the list in the message alone; the address in the subject must not
    // become one.
    EXPECT_EQ(got["rcpt_tos"].toArray(), QJsonArray{"luis@empresa.test"});
}

TEST(MailSettings, ReadFromTheSharedSettingsFile) {
    struct Case {
        const char* text;
        QString host;
        int port;
        bool ssl, exchange, tls;
    };
    // An explicit port wins, as in 2525 with SSL on. Without one, SSL gives 465 even when TLS is
    // also set, TLS alone gives 587 and neither gives 25; PORT=x counts as no port. Section and
    // key names match in any case, spaces at the end of a value are dropped, and S or s means yes.
    // Without the section the host is empty.
    for (const Case& c : {
             Case{"[correo]\nservidor = smtp.empresa.test \nPORT=2525\nUSEASSL=s\nUSETLS=N\n", "smtp.empresa.test", 2525,
                  true, false, false},
             Case{"[CORREO]\nSERVIDOR=h\nUSETLS=S\n", "h", 587, false, false, true},
             Case{"[CORREO]\nSERVIDOR=h\nUSEASSL=S\n", "h", 465, true, false, false},
             Case{"[CORREO]\nSERVIDOR=h\nUSEASSL=S\nUSETLS=S\n", "h", 465, true, false, true},
             Case{"[CORREO]\nSERVIDOR=h\nPORT=x\nUSEAEXCHANGE=S\n", "h", 25, false, true, false},
             Case{"[OTRA]\nSERVIDOR=h\n", "", 25, false, false, false},
         }) {
        const kv::MailServerSettings s = kv::MailServerSettings::fromIni(kv::IniFile::parse(c.text));
        EXPECT_EQ(s.host, c.host) << c.text;
        EXPECT_EQ(s.effectivePort(), c.port) << c.text;
        EXPECT_EQ(s.useSsl, c.ssl) << c.text;
        EXPECT_EQ(s.useExchange, c.exchange) << c.text;
        EXPECT_EQ(s.useTls, c.tls) << c.text;
    }
}

#ifdef KVELORIM_EXE
// kvelorim user mailbox and mail test: the administrator's check of the mail settings, through
// the settings file, the user's mailbox on the server and the same SMTP client.
TEST_F(MailClient, TheCommandLineSendsATestAlert) {
    SmtpServer server(QStringLiteral("starttls"), dir);
    ASSERT_GT(server.port(), 0);
    const QString db = dir.filePath("demo.db");
    // Creates the folder but not the settings file, because the first run has to fail for lack of
    // it.
    QDir().mkpath(dir.filePath("morvex/Version"));
    // Starts the program in a new process against the same database and returns exit code, output
    // and error text. Passwords go in through the environment, not the argument list; mailPassword
    // lets a call store a wrong one.
    const auto run = [&](const QStringList& args, const QString& mailPassword = kPassword) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KVELORIM_PASSWORD", "pw-1");
        // Few PBKDF2 rounds keep the many short runs fast; a test needs no costly key.
        env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
        env.insert("KVELORIM_MAIL_PASSWORD", mailPassword);
        env.insert("KVELORIM_CA_BUNDLE", kv::test::TestCertificates::shared().caFile);
        env.insert("MORVEX_HOME", dir.filePath("morvex"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KVELORIM_EXE), QStringList{"--server", db} + args);
        p.waitForFinished(60000);
        return std::tuple{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                          QString::fromUtf8(p.readAllStandardError())};
    };
    // Has to come first: the later commands work on the database in this path and on the user
    // DEMO.
    ASSERT_EQ(std::get<0>(run({"demo", "--api-url", "http://127.0.0.1:9"})), 0);
    const QStringList test{"--user", "DEMO", "mail", "test", "--to", "luis@empresa.test"};

    auto [code, out, err] = run(test);
    EXPECT_EQ(code, 2) << err.toStdString(); // no settings file yet
    EXPECT_TRUE(err.contains("Textos.ini")) << err.toStdString();

    // Gives the port that the test server got for this run. UseTls=S fits its starttls mode.
    SmtpServer::writeFile(dir.filePath("morvex/Version/Textos.ini"),
                          QStringLiteral("[Correo]\r\nServidor=127.0.0.1\r\nPort=%1\r\nUseTls=S\r\n").arg(server.port()).toUtf8());
    std::tie(code, out, err) = run(test);
    EXPECT_EQ(code, 2) << err.toStdString(); // the user has no mailbox yet
    EXPECT_TRUE(err.contains("user mailbox")) << err.toStdString();

    std::tie(code, out, err) = run({"user", "mailbox", "DEMO", "--address", "ana@empresa.test"});
    ASSERT_EQ(code, 0) << err.toStdString();
    std::tie(code, out, err) = run(test);
    EXPECT_EQ(code, 0) << err.toStdString();
    // Also shows that the two failed runs before sent nothing.
    ASSERT_EQ(server.messages().size(), 1);
    EXPECT_EQ(server.messages()[0]["mail_from"].toString(), QStringLiteral("ana@empresa.test"));
    EXPECT_EQ(server.messages()[0]["rcpt_tos"].toArray(), QJsonArray{"luis@empresa.test"});

    // Stores a wrong password in the mailbox. The next run gets the right one in its environment
    // again and must still be refused, so the stored password is the one that counts.
    run({"user", "mailbox", "DEMO", "--address", "ana@empresa.test"}, QStringLiteral("otra"));
    std::tie(code, out, err) = run(test);
    // A failed send ends with 1, while missing settings or a missing mailbox ended with 2.
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains(QStringLiteral("Error enviando correo electrónico. \r\nErrorAutenticacionCorreo: ")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(kPassword) || out.contains(kPassword));
}
#endif

} // namespace
