// HTTPS: verification against the system roots plus the configured CA, and TLS versions per call.
#include "platform/net/HttpClient.h"
#include "tests/support/http/TestCertificates.h"
#include "tests/support/http/TestHttpServer.h"

#include <gtest/gtest.h>

using kv::HttpClient;
using kv::HttpRequest;
using kv::HttpResponse;
using kv::HttpSettings;
using kv::TlsVersion;
using kv::test::TestHttpServer;
using kv::test::TlsMode;

namespace {

// The default settings plus the CA file of the test servers. Most tests here start from it, so
// that a refused call can be put down to the one thing the test changes, such as the certificate's
// name or the minimum version.
HttpSettings trustingTestCa() {
    HttpSettings s;
    s.caBundle = TestHttpServer::caFile();
    return s;
}

// The lowest minimum is the default, so that certificate tests do not fail over a version; the
// version tests pass their own.
HttpRequest requestTo(const TestHttpServer& server, TlsVersion minTls = TlsVersion::Tls10) {
    HttpRequest r;
    r.url = server.url(QStringLiteral("/secure"));
    r.body = "{}";
    r.minTls = minTls;
    return r;
}

// Three clients call the same server and differ only in the CAs they trust: the right one, none
// beyond the system roots, and a wrong one.
TEST(Https, TrustsTheConfiguredCaAndVerifiesTheCertificate) {
    TestHttpServer server(TlsMode::Default);
    server.replyWith("/secure", 200, "secret stuff");

    HttpClient trusting(trustingTestCa());
    const HttpResponse ok = trusting.post(requestTo(server));
    ASSERT_TRUE(ok.isSuccess()) << ok.error.toStdString();
    EXPECT_EQ(ok.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(ok.body, "secret stuff");

    HttpClient systemOnly{HttpSettings{}};
    const HttpResponse refused = systemOnly.post(requestTo(server));
    EXPECT_FALSE(refused.transferred);
    // The word is searched without regard to case, as the detail comes from the TLS library and
    // its wording is not fixed here.
    EXPECT_TRUE(refused.error.contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << refused.error.toStdString();

    // A bundle that can be read but holds another CA: having a bundle at all must not be enough.
    HttpSettings other;
    other.caBundle = kv::test::TestCertificates::otherCaFile();
    const HttpResponse wrongCa = HttpClient(other).post(requestTo(server));
    EXPECT_FALSE(wrongCa.transferred);
    // Verification ends the handshake before any HTTP is sent, so the refused calls leave no
    // request to count.
    EXPECT_EQ(server.requestCount(), 1) << "only the verified call may reach the handler";
}

// The CA bundle setting adds to the system roots: each of the two stores alone is enough.
TEST(Https, SystemRootsAndTheCaBundleAreBothTrusted) {
    TestHttpServer server(TlsMode::Default);
    server.replyWith("/secure", 200, "ok");
    const QString testCa = TestHttpServer::caFile();
    const QString other = kv::test::TestCertificates::otherCaFile();
    // Each row names the file used for the system roots, the extra bundle and whether the call
    // should pass.
    struct Stores {
        QString system, extra;
        bool reachable;
    };
    // The CA that counts is placed first only in the system store, then only in the bundle. The
    // last two rows leave it out of both, once without a bundle and once with a wrong one, so that
    // success cannot come from elsewhere.
    for (const Stores& c : {Stores{testCa, other, true}, Stores{other, testCa, true}, Stores{other, {}, false},
                            Stores{other, other, false}}) {
        HttpSettings s;
        // Takes the place of the machine's own roots, which makes the result independent of where
        // the test runs.
        s.systemCaBundle = c.system;
        s.caBundle = c.extra;
        const HttpResponse res = HttpClient(s).post(requestTo(server));
        EXPECT_EQ(res.isSuccess(), c.reachable)
            << "system " << c.system.toStdString() << " extra " << c.extra.toStdString() << ": "
            << res.error.toStdString();
    }
}

TEST(Https, ChangedSettingsTakeEffectOnTheSameClient) {
    TestHttpServer server(TlsMode::Default);
    server.replyWith("/secure", 200, "ok");
    HttpClient client(trustingTestCa());
    EXPECT_TRUE(client.post(requestTo(server)).isSuccess());
    // The first call may have left an open connection or a TLS session behind. Reusing either
    // would let the next call pass without checking the certificate against the new settings.
    client.setSettings(HttpSettings{});
    EXPECT_FALSE(client.post(requestTo(server)).transferred) << "the test CA must no longer be trusted";
    client.setSettings(trustingTestCa());
    EXPECT_TRUE(client.post(requestTo(server)).isSuccess());
}

// The test CA is configured, yet the call must fail: a trusted issuer is not enough when the
// certificate does not fit the address called.
TEST(Https, HostNameIsVerified) {
    TestHttpServer server(TlsMode::WrongName);
    server.replyWith("/secure", 200, "x");
    const HttpResponse res = HttpClient(trustingTestCa()).post(requestTo(server));
    EXPECT_FALSE(res.transferred);
    EXPECT_TRUE(res.error.contains(QStringLiteral("127.0.0.1"))) << res.error.toStdString();
    // Spanish by the error's class, libcurl's own words after it.
    EXPECT_TRUE(res.error.contains(
        QStringLiteral("el certificado del servidor no es de confianza o no corresponde a su nombre (")))
        << res.error.toStdString();
    EXPECT_EQ(server.requestCount(), 0);
}

// A bundle that cannot be read fails the call and is named in the error, so that a mistyped path
// is not taken for a bad server certificate.
TEST(Https, UnreadableCaBundleIsAClearError) {
    TestHttpServer server(TlsMode::Default);
    HttpSettings s;
    s.caBundle = QStringLiteral("/nonexistent/ca.pem");
    const HttpResponse res = HttpClient(s).post(requestTo(server));
    EXPECT_FALSE(res.transferred);
    EXPECT_TRUE(res.error.contains(QStringLiteral("/nonexistent/ca.pem"))) << res.error.toStdString();
}

// The server mode and the call's minimum go in; reachable and negotiated are the outcome.
// negotiated is checked only for reachable cases, so the others leave it empty.
struct TlsCase {
    const char* name;
    TlsMode server;
    TlsVersion minTls;
    bool reachable;
    const char* negotiated = ""; // the highest version both sides allow
};

class TlsVersions : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TlsVersions, MinimumOfTheCallDecides) {
    const TlsCase& c = GetParam();
    TestHttpServer server(c.server);
    server.replyWith("/secure", 200, "hello");

    const HttpResponse res = HttpClient(trustingTestCa()).post(requestTo(server, c.minTls));

    EXPECT_EQ(res.isSuccess(), c.reachable) << res.error.toStdString();
    if (c.reachable) {
        EXPECT_EQ(res.body, "hello");
        EXPECT_EQ(res.tlsVersion, QString::fromLatin1(c.negotiated));
    } else
        EXPECT_FALSE(res.error.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsVersions,
    ::testing::Values(TlsCase{"Tls10ServerMin10", TlsMode::Tls10Only, TlsVersion::Tls10, true, "TLSv1"},
                      TlsCase{"Tls10ServerMin11", TlsMode::Tls10Only, TlsVersion::Tls11, false},
                      TlsCase{"Tls10ServerMin12", TlsMode::Tls10Only, TlsVersion::Tls12, false},
                      TlsCase{"Tls12ServerMin10", TlsMode::Tls12Only, TlsVersion::Tls10, true, "TLSv1.2"},
                      TlsCase{"Tls12ServerMin11", TlsMode::Tls12Only, TlsVersion::Tls11, true, "TLSv1.2"},
                      TlsCase{"Tls12ServerMin12", TlsMode::Tls12Only, TlsVersion::Tls12, true, "TLSv1.2"},
                      TlsCase{"Tls12ServerMin13", TlsMode::Tls12Only, TlsVersion::Tls13, false},
                      TlsCase{"ModernServerMin10GetsTls13", TlsMode::Default, TlsVersion::Tls10, true, "TLSv1.3"},
                      TlsCase{"ModernServerMin13", TlsMode::Default, TlsVersion::Tls13, true, "TLSv1.3"}),
    [](const auto& info) { return std::string(info.param.name); });

// The versions (and the lowered security level) of one call never carry over to the next call of
// the same client, e.g. a token fetched over TLS 1.0 before a TLS 1.2 call.
TEST(TlsVersionsPerCall, ALegacyCallDoesNotLowerTheNextOne) {
    TestHttpServer legacy(TlsMode::Tls10Only);
    legacy.replyWith("/secure", 200, "old");
    TestHttpServer modern(TlsMode::Tls12Only);
    modern.replyWith("/secure", 200, "new");
    HttpClient client(trustingTestCa());

    EXPECT_TRUE(client.post(requestTo(legacy, TlsVersion::Tls10)).isSuccess());
    // The call before has just spoken TLS 1.0 to this same server. A kept connection must not be
    // reused here, as it would carry the request below its minimum.
    EXPECT_FALSE(client.post(requestTo(legacy, TlsVersion::Tls12)).transferred);
    EXPECT_TRUE(client.post(requestTo(modern, TlsVersion::Tls12)).isSuccess());
    // The strict calls must not stick either: a later call with the lower minimum gets through
    // again.
    EXPECT_TRUE(client.post(requestTo(legacy, TlsVersion::Tls10)).isSuccess());
    EXPECT_FALSE(client.post(requestTo(legacy, TlsVersion::Tls11)).transferred);
    // The first and fourth calls arrived; the two with a higher minimum were refused before a
    // request was sent.
    EXPECT_EQ(legacy.requestCount(), 2);
}

TEST(TlsVersionsPerCall, CookiesOfAnHttpsServerAreKept) {
    TestHttpServer server(TlsMode::Default);
    server.setsCookie("/login", "sid", "s1");
    // Echoes the Cookie header, so the body of the second call shows what the client kept from the
    // first.
    server.onPost("/secure", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    HttpClient client(trustingTestCa());
    HttpRequest login = requestTo(server);
    // requestTo always points at /secure, so the path is replaced for the login call.
    login.url = server.url(QStringLiteral("/login"));
    ASSERT_TRUE(client.post(login).isSuccess());
    EXPECT_EQ(client.post(requestTo(server)).body, "sid=s1");
}

} // namespace
