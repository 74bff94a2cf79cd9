// Calls through a real proxy (tinyproxy, started by the test on loopback): plain http through
// it, https in a CONNECT tunnel with the server's verification and pin unchanged, a proxy that
// refuses, one that wants its user and password, a host the settings reach directly, and the
// environment's variables honoured only when the settings say so.
#include "platform/net/HttpClient.h"

#include "tests/support/http/TestCertificates.h"
#include "tests/support/http/TestHttpServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

using kv::test::TestHttpServer;
using kv::test::TlsMode;

// A tinyproxy of its own on a port the system gave; `allow` the client address it serves.
class Tinyproxy {
public:
    Tinyproxy(const QString& allow, const QString& basicAuth = {}) {
        const QString program = QStandardPaths::findExecutable("tinyproxy");
        if (program.isEmpty() || !m_dir.isValid()) return;
        QTcpServer probe; // a free port, released just before the proxy takes it
        if (!probe.listen(QHostAddress::LocalHost, 0)) return;
        m_port = probe.serverPort();
        probe.close();
        QFile conf(m_dir.filePath("tinyproxy.conf"));
        if (!conf.open(QIODevice::WriteOnly)) return;
        QByteArray text = "Port " + QByteArray::number(m_port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                          "Allow " + allow.toUtf8() + "\nLogLevel Critical\nLogFile \"" +
                          m_dir.filePath("log").toUtf8() + "\"\nPidFile \"" + m_dir.filePath("pid").toUtf8() + "\"\n";
        if (!basicAuth.isEmpty()) text += "BasicAuth " + basicAuth.toUtf8() + "\n";
        conf.write(text);
        conf.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {"-d", "-c", conf.fileName()});
        if (!m_process.waitForStarted()) return;
        // Ready when it accepts a connection.
        for (QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            if (s.waitForConnected(200)) {
                m_ready = true;
                return;
            }
            if (m_process.state() != QProcess::Running) return;
            QThread::msleep(20);
        }
    }
    ~Tinyproxy() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
    }
    bool ready() const { return m_ready; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_ready = false;
};

QByteArray serverPin() {
    const std::string& pem = kv::test::TestCertificates::shared().serverCertPem;
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(der, size_t(len), md, &n, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    X509_free(cert);
    return "sha256//" + QByteArray(reinterpret_cast<char*>(md), int(n)).toBase64();
}

enum class Proxy { Open, Refusing, WithAuth };

struct ProxyCase {
    const char* name;
    Proxy proxy;
    bool https;
    const char* noProxy;   // settings' noProxy
    bool credentials;      // the proxy's user and password in the settings
    const char* pin;       // "right", "wrong" or ""
    bool viaProxy;         // the evidence names the proxy
    const char* error;     // nullptr: the call is answered 200
};

class ThroughProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ThroughProxy, CallsGoWhereTheSettingsSay) {
    const ProxyCase& c = GetParam();
    Tinyproxy proxy(c.proxy == Proxy::Refusing ? "192.0.2.1" : "127.0.0.1",
                    c.proxy == Proxy::WithAuth ? "kvproxy pr0xy-clave" : "");
    if (!proxy.ready()) GTEST_SKIP() << "tinyproxy is not installed (scripts/setup installs it)";
    TestHttpServer server(c.https ? TlsMode::Default : TlsMode::None);
    server.replyWith("/api", 200, R"({"ok":true})");

    kv::HttpSettings s;
    s.caBundle = TestHttpServer::caFile();
    s.proxy = proxy.url();
    s.noProxy = QString::fromUtf8(c.noProxy);
    if (c.credentials) {
        s.proxyUser = "kvproxy";
        s.proxyPassword = "pr0xy-clave";
    }
    ASSERT_TRUE(s.problems().isEmpty()) << s.problems().join("; ").toStdString();
    kv::HttpClient client(s);
    kv::HttpRequest req;
    req.url = server.url("/api");
    req.body = "{}";
    req.contentType = "application/json";
    req.minTls = kv::TlsVersion::Tls12;
    if (QByteArray(c.pin) == "right") req.pinnedPublicKey = serverPin();
    if (QByteArray(c.pin) == "wrong") req.pinnedPublicKey = "sha256//" + QByteArray(32, 'x').toBase64();
    const kv::HttpResponse r = client.post(req);

    EXPECT_EQ(r.evidence.proxy, c.viaProxy ? proxy.url() : QString());
    if (!c.error) {
        ASSERT_TRUE(r.transferred) << r.error.toStdString();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(server.requestCount(), 1);
        EXPECT_EQ(server.lastRequest().body, "{}");
        // tinyproxy names itself to the server of a plain call; a tunnel carries only TLS.
        EXPECT_EQ(server.lastRequest().hasHeader("Via"), c.viaProxy && !c.https);
        if (c.https) {
            EXPECT_FALSE(r.evidence.tlsVersion.isEmpty());
        }
        EXPECT_FALSE(server.lastRequest().hasHeader("Proxy-Authorization")); // never passed on
        return;
    }
    EXPECT_FALSE(r.transferred && r.status == 200);
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.error))) << r.error.toStdString();
    EXPECT_FALSE(r.error.contains("pr0xy-clave"));
    EXPECT_EQ(server.requestCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tinyproxy, ThroughProxy,
    ::testing::Values(
        ProxyCase{"http_through_the_proxy", Proxy::Open, false, "", false, "", true, nullptr},
        ProxyCase{"https_in_a_tunnel", Proxy::Open, true, "", false, "", true, nullptr},
        ProxyCase{"https_pinned_key_still_checked", Proxy::Open, true, "", false, "wrong", true,
                  "la clave pública del servidor no es la fijada"},
        ProxyCase{"https_right_pin_through_the_tunnel", Proxy::Open, true, "", false, "right", true, nullptr},
        ProxyCase{"a_refusing_proxy", Proxy::Refusing, true, "", false, "", true, "no abrió el túnel (respondió 403)"},
        ProxyCase{"proxy_user_and_password", Proxy::WithAuth, true, "", true, "", true, nullptr},
        ProxyCase{"proxy_that_wants_a_password", Proxy::WithAuth, true, "", false, "", true,
                  "pide usuario y contraseña del proxy"},
        ProxyCase{"no_proxy_host_is_reached_directly", Proxy::Refusing, true, "example.com, 127.0.0.1", false, "", false, nullptr},
        ProxyCase{"no_proxy_star", Proxy::Refusing, false, "*", false, "", false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxySettings, TheEnvironmentIsHonouredOnlyWhenTheSettingsSaySo) {
    qputenv("https_proxy", "http://proxy.example:3128");
    qputenv("http_proxy", "http://plain.example:8080");
    qputenv("no_proxy", "interno.example,.corp.example");
    kv::HttpSettings s;
    EXPECT_EQ(s.proxyFor("https://api.example.com/x"), QString()); // off by default
    s.proxy = "environment";
    EXPECT_EQ(s.proxyFor("https://api.example.com/x"), "http://proxy.example:3128");
    EXPECT_EQ(s.proxyFor("http://api.example.com/x"), "http://plain.example:8080");
    EXPECT_EQ(s.proxyFor("https://interno.example/x"), QString());
    EXPECT_EQ(s.proxyFor("https://nomina.corp.example/x"), QString());
    EXPECT_EQ(s.proxyFor("https://corp.example/x"), QString());
    EXPECT_EQ(s.proxyFor("https://notcorp.example/x"), "http://proxy.example:3128");
    s.proxy = "http://fijo.example:3128";
    EXPECT_EQ(s.proxyFor("https://interno.example/x"), "http://fijo.example:3128"); // no_proxy belongs to the environment mode
    qunsetenv("https_proxy");
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");

    for (const char* wrong : {"https://proxy.example:3128", "http://user:clave@proxy.example:3128", "socks5://p:1080"}) {
        kv::HttpSettings bad;
        bad.proxy = wrong;
        ASSERT_EQ(bad.problems().size(), 1) << wrong;
        EXPECT_FALSE(bad.problems().first().contains("clave")) << bad.problems().first().toStdString();
    }
}

} // namespace
