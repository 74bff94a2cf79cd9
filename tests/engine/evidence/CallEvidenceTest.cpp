// The evidence of each call, read back from the record: HTTPS servers with TLS 1.2 and 1.3 and
// a certificate the test knows, the public-key pin of an endpoint, internal calls numbered
// before the main one.

#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/TestCertificates.h"
#include "tests/support/http/TestHttpServer.h"

#include "engine/CallEvidenceLog.h"
#include "engine/WallClock.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

// Makes real calls to local test servers, through the engine or through a bare HttpClient, and
// compares what was recorded about each call with facts worked out separately. In the engine tests
// an endpoint is stored, a transaction is prepared and sent, and its GN_EVAPI rows are then read
// back by the transaction id that env.dtm holds at that moment. The expected certificate values
// come straight from OpenSSL, so they don't depend on the engine's own reading of the handshake.
// The clock tests at the end make no calls: they change the process's TZ variable and compare
// localWallClockAt with Qt's conversion.
struct KnownCertificate {
    QString sha256;   // of the DER certificate, "AB:CD:..."
    QByteArray pin;   // "sha256//" + base64 of the SHA-256 of its public key
    QDateTime expiry; // UTC
};

// Parses the test server's PEM and derives the expected values from it. The BIO only reads the
// PEM's memory, which the shared certificates keep alive. The X509 is owned here and freed last,
// because the key and expiry obtained through the get0 calls are borrowed from it.
KnownCertificate known() {
    const std::string& pem = TestCertificates::shared().serverCertPem;
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    KnownCertificate k;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(cert, EVP_sha256(), md, &n);
    // The digest has to become text here, because md and n are reused for the public key below.
    // Its 32 bytes give 95 characters: 64 upper-case hex digits and 31 colons.
    k.sha256 = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(md), int(n)).toHex(':').toUpper());
    // Starting from null makes i2d_PUBKEY allocate the buffer itself, hence the OPENSSL_free. The
    // pin covers the encoded public key, not the whole certificate, so it differs from sha256.
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
    EVP_Digest(der, size_t(len), md, &n, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    k.pin = "sha256//" + QByteArray(reinterpret_cast<char*>(md), int(n)).toBase64();
    tm t{};
    ASN1_TIME_to_tm(X509_get0_notAfter(cert), &t);
    // A tm counts years from 1900 and months from 0: tm_year 130 with tm_mon 0 is January 2030.
    k.expiry = QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
                         QTime(t.tm_hour, t.tm_min, t.tm_sec), QTimeZone::utc());
    X509_free(cert);
    return k;
}

// Ordered by SEC_LLAM, so a row's index in the result is the position of its call within the
// transaction.
const char* kEvidence =
    "Select SEC_LLAM, TIP_LLAM, URL_LLAM, NUM_INTE, COD_HTTP, COD_RETO, TIE_TOTA, TIE_CONE, "
    "TIE_TLS, TIE_PRIM, BYT_ENVI, BYT_RECI, DIR_REMO, PUE_REMO, VER_TLS, CIF_TLS, HUE_CERT, "
    "SUJ_CERT, EMI_CERT, VEN_CERT, TXT_ERRO from GN_EVAPI where COD_EMPR = :P_COD_EMPR and "
    "IDE_TRAN = :P_IDE_TRAN order by SEC_LLAM";

// Reads a cell by column name. A row out of range gives a null QVariant instead of a crash, so an
// isNull check would also pass on a missing row; the tests assert the row count before they look
// at cells.
struct Evidence {
    DataPacket packet;
    QVariant at(int row, const char* column) const {
        return packet.rows.value(row).value(packet.indexOf(QLatin1String(column)));
    }
};

Evidence evidenceOf(EngineTestEnv& env) {
    Params p;
    p.add("P_IDE_TRAN", FieldType::String, env.dtm->IdeTran());
    return Evidence{env.query(QString::fromLatin1(kEvidence), p)};
}

// Saves the request rows of the prepared transaction and then makes the call, returning the
// response text. It needs env.prepare first, and each send in these tests follows its own prepare.
QString send(EngineTestEnv& env) {
    env.dtm->AddExtendedDataToDataBase();
    return env.dtm->ConsumeApiOnDemand(*env.dtm->SClntGnCiapi);
}

struct TlsCase {
    const char* name;
    TlsMode mode;
    const char* version;
};

class TlsEvidence : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TlsEvidence, VersionCertificateAndAddressAreReadBack) {
    TestHttpServer api(GetParam().mode);
    api.replyWith("/v1/x", 200, R"({"ok":true})");
    EngineTestEnv env;
    CatalogueEndpoint e = endpoint(10, api.baseUrl(), "v1/x");
    e.elements = {item(1, "nombre", "S", QStringLiteral("Ana"))};
    env.store(oneGroup({e}));
    env.prepare(1, 10);
    // "HTTP/1.1 200 OK" is exactly 15 characters, so the comparison covers the whole status text
    // and leaves out the headers after it.
    ASSERT_EQ(send(env).left(15), QStringLiteral("HTTP/1.1 200 OK"))
        << env.dtm->LastWholeResponse().toStdString();

    const KnownCertificate k = known();
    const Evidence ev = evidenceOf(env);
    ASSERT_EQ(ev.packet.rows.size(), 1);
    EXPECT_EQ(ev.at(0, "TIP_LLAM").toString(), "P");
    EXPECT_EQ(ev.at(0, "URL_LLAM").toString(), api.url("/v1/x"));
    EXPECT_EQ(ev.at(0, "VER_TLS").toString(), GetParam().version);
    EXPECT_FALSE(ev.at(0, "CIF_TLS").toString().isEmpty());
    EXPECT_EQ(ev.at(0, "HUE_CERT").toString(), k.sha256);
    // QDateTime equality compares instants, so the value read back has to be the same moment as
    // the UTC expiry, whatever the zone of the machine.
    EXPECT_EQ(ev.at(0, "VEN_CERT").toDateTime(), k.expiry.toLocalTime());
    EXPECT_EQ(ev.at(0, "SUJ_CERT").toString(), "CN=localhost,O=KVelorim tests");
    EXPECT_TRUE(ev.at(0, "EMI_CERT").toString().startsWith("CN="))
        << ev.at(0, "EMI_CERT").toString().toStdString();
    // Subject and issuer differ because the server's certificate is signed by another one;
    // swapping the two columns would be noticed here.
    EXPECT_NE(ev.at(0, "EMI_CERT"), ev.at(0, "SUJ_CERT"));
    EXPECT_EQ(ev.at(0, "DIR_REMO").toString(), "127.0.0.1");
    EXPECT_EQ(ev.at(0, "PUE_REMO").toInt(), api.port());
    EXPECT_EQ(ev.at(0, "COD_HTTP").toInt(), 200);
    EXPECT_EQ(ev.at(0, "NUM_INTE").toInt(), 1);
    // Bytes: the request's head and body went out, the reply's head and body came in.
    EXPECT_GT(ev.at(0, "BYT_ENVI").toLongLong(), api.lastRequest().body.size());
    // sizeof counts the literal's closing null, so the 11-character body gives 12, and the
    // received count must exceed that because it includes the head.
    EXPECT_GT(ev.at(0, "BYT_RECI").toLongLong(), qint64(sizeof(R"({"ok":true})")));
    // Each phase ends after the one before it.
    const double connect = ev.at(0, "TIE_CONE").toDouble(), tls = ev.at(0, "TIE_TLS").toDouble(),
                 first = ev.at(0, "TIE_PRIM").toDouble(), total = ev.at(0, "TIE_TOTA").toDouble();
    // Only the connection time must be above zero. The later marks may equal the one before, since
    // two phases can end within the same recorded unit.
    EXPECT_GT(connect, 0);
    EXPECT_LE(connect, tls);
    EXPECT_LE(tls, first);
    EXPECT_LE(first, total);

    const QString text = callEvidenceText(env.connection, 1, env.dtm->IdeTran());
    EXPECT_TRUE(text.contains(QStringLiteral("SHA-256 ") + k.sha256)) << text.toStdString();
    // The run of spaces after the label is part of the match, so a change to the column alignment
    // of the evidence text fails here.
    EXPECT_TRUE(text.contains(QStringLiteral("TLS:          ") + GetParam().version));
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsEvidence,
                         ::testing::Values(TlsCase{"tls12", TlsMode::Tls12Only, "TLSv1.2"},
                                           TlsCase{"tls13", TlsMode::Default, "TLSv1.3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One client posts to the first server, to the second and to the first again. The servers speak
// different TLS versions on purpose: if the evidence came from the latest handshake and not from
// the connection in use, the third call would report TLSv1.2.
TEST(CallEvidence, ACallOnAReusedConnectionCarriesTheSessionOfItsHandshake) {
    TestHttpServer api(TlsMode::Default);
    TestHttpServer other(TlsMode::Tls12Only);
    api.replyWith("/x", 200, "{}");
    other.replyWith("/x", 200, "{}");
    HttpSettings s = EngineTestEnv::defaultHttp();
    s.reuseConnections = true;
    HttpClient client(s);
    // The shared client is what keeps the connection open between posts; building one inside the
    // lambda would force a handshake every time.
    const auto post = [&](TestHttpServer& server) {
        HttpRequest r;
        r.url = server.url("/x");
        r.body = "{}";
        return client.post(r).evidence;
    };
    const CallEvidence first = post(api);
    post(other); // another server's handshake in between
    const CallEvidence reused = post(api);
    EXPECT_EQ(first.tlsVersion, "TLSv1.3");
    EXPECT_EQ(reused.tlsVersion, "TLSv1.3");
    EXPECT_EQ(reused.certSha256, known().sha256);
    EXPECT_EQ(reused.remotePort, api.port());
    EXPECT_EQ(reused.tlsMs, 0); // no handshake of its own
    EXPECT_EQ(api.requestCount(), 2);
}

TEST(PublicKeyPin, TheRightKeyPassesAndAnotherEndsTheCallBeforeAnythingIsSent) {
    TestHttpServer api(TlsMode::Default);
    api.replyWith("/v1/x", 200, R"({"ok":true})");
    EngineTestEnv env;
    env.store(oneGroup({endpoint(10, api.baseUrl(), "v1/x"), endpoint(11, api.baseUrl(), "v1/x")}));
    // A well-formed pin, with the 32 bytes of a SHA-256, that is not the server key's hash. The
    // refusal therefore comes from the comparison and not from a malformed value.
    const QByteArray other = "sha256//" + QByteArray(32, 'x').toBase64();
    // Endpoint 10 gets two pins separated by a semicolon with the matching one last, so the call
    // succeeds only if the whole list is considered.
    env.exec(
        "Insert into GN_PCAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, PIN_CLAV) values ('TESTER', "
        ":P_ACT_HORA, 'A', 1, 10, :P_PIN_CLAV)",
        {QDateTime::currentDateTime(), QString::fromLatin1(other + ";" + known().pin)});
    env.exec(
        "Insert into GN_PCAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, PIN_CLAV) values ('TESTER', "
        ":P_ACT_HORA, 'A', 1, 11, :P_PIN_CLAV)",
        {QDateTime::currentDateTime(), QString::fromLatin1(other)});

    env.prepare(1, 10); // one of its pins is the server's key
    send(env);
    EXPECT_EQ(env.dtm->LastResultCode(), 0) << env.dtm->LastWholeResponse().toStdString();
    EXPECT_EQ(api.requestCount(), 1);

    env.prepare(1, 11);
    const QString text = send(env);
    EXPECT_EQ(env.dtm->LastResultCode(), -1);
    EXPECT_TRUE(text.contains(QString::fromUtf8("la clave pública del servidor no es la fijada")))
        << text.toStdString();
    EXPECT_EQ(api.requestCount(), 1); // nothing reached the server
    EXPECT_EQ(env.transactionRow(env.dtm->IdeTran()).value(0).toInt(), -1);
    // The refused server is on record: its certificate and the reason.
    const Evidence ev = evidenceOf(env);
    ASSERT_EQ(ev.packet.rows.size(), 1);
    EXPECT_EQ(ev.at(0, "COD_RETO").toInt(), -1);
    // The call ended before any reply, so the status is null and not 0, while the certificate seen
    // in the handshake is still recorded.
    EXPECT_TRUE(ev.at(0, "COD_HTTP").isNull());
    EXPECT_EQ(ev.at(0, "HUE_CERT").toString(), known().sha256);
    EXPECT_TRUE(ev.at(0, "TXT_ERRO").toString().contains(QString::fromUtf8("clave pública")));
}

TEST(CallEvidence, InternalCallsAreNumberedBeforeTheMainCallAndNoSecretIsKept) {
    TestHttpServer api;
    api.replyWith("/token", 200, R"({"access":"Bearer t0k3n-secreto"})");
    api.replyWith("/v1/x", 200, R"({"ok":true})");
    EngineTestEnv env;
    CatalogueEndpoint token = endpoint(40, api.baseUrl(), "token");
    CatalogueEndpoint main = endpoint(41, api.baseUrl() + "/", "v1/x?clave=s3creta");
    // User and password go in the address and the key in the query of the resource, so both places
    // where a URL can carry a secret are covered.
    main.url = QStringLiteral("http://usuario:pw@127.0.0.1:%1").arg(api.port());
    main.resource = "v1/x?clave=s3creta";
    main.auth = "R";
    // The main call takes its token from endpoint 40, so that endpoint is called first and becomes
    // row 0, marked "I"; the main call is row 1, marked "P".
    main.tokenFrom = CatalogueSource{40, "access"};
    env.store(oneGroup({token, main}));
    env.prepare(1, 41);
    send(env);
    ASSERT_EQ(env.dtm->LastResultCode(), 0) << env.dtm->LastWholeResponse().toStdString();

    const Evidence ev = evidenceOf(env);
    ASSERT_EQ(ev.packet.rows.size(), 2);
    EXPECT_EQ(ev.at(0, "TIP_LLAM").toString(), "I");
    EXPECT_EQ(ev.at(0, "URL_LLAM").toString(), api.url("/token"));
    EXPECT_EQ(ev.at(1, "TIP_LLAM").toString(), "P");
    EXPECT_EQ(ev.at(1, "URL_LLAM").toString(), api.url("/v1/x")); // no user, password or query
    EXPECT_TRUE(ev.at(1, "VER_TLS").isNull());                    // plain HTTP
    // Goes through every selected column of both rows, so a secret that ended up in an error text
    // or any other column would also be found.
    for (const QVariantList& row : ev.packet.rows)
        for (const QVariant& cell : row) {
            EXPECT_FALSE(cell.toString().contains("t0k3n")) << cell.toString().toStdString();
            EXPECT_FALSE(cell.toString().contains("s3creta"));
        }
}

} // namespace

namespace {

struct ZoneCase {
    const char* name;
    const char* tz;
    const char* utc; // the instant, "yyyy-MM-ddTHH:mm:ss.zzz" in UTC
};

// Runs each case under its own TZ. The variable belongs to the whole process, so TearDown puts it
// back for later tests, and tzset is needed after each change to make the C library read it again.
class CallClock : public ::testing::TestWithParam<ZoneCase> {
protected:
    void SetUp() override {
        // qgetenv returns an empty array both for an unset and for an empty variable; this flag
        // keeps the two apart when restoring.
        m_had = qEnvironmentVariableIsSet("TZ");
        m_before = qgetenv("TZ");
        qputenv("TZ", GetParam().tz);
        tzset();
    }
    void TearDown() override {
        if (m_had) qputenv("TZ", m_before);
        else qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    QByteArray m_before;
};

// The stamps of the call records are the local date and time Qt itself gives for the instant,
// on both sides of a change of offset and in zones whose offset is not whole hours.
TEST_P(CallClock, StampsAreTheLocalDateAndTimeOfTheInstant) {
    QDateTime utc = QDateTime::fromString(QString::fromLatin1(GetParam().utc), Qt::ISODateWithMs);
    // The text has no offset and is parsed as local time. setTimeSpec relabels the same fields as
    // UTC without shifting them, which a conversion would do.
    utc.setTimeSpec(Qt::UTC);
    ASSERT_TRUE(utc.isValid());
    const qint64 ms = utc.toMSecsSinceEpoch();
    const QDateTime expected = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDateTime stamp = localWallClockAt(ms);
    EXPECT_EQ(stamp.date(), expected.date());
    EXPECT_EQ(stamp.time(), expected.time());
    // Date and time alone can't identify an instant in the hour that repeats in October: in Madrid
    // 00:59:59.999 UTC is 02:59:59.999 at +2, and 01:00:00.001 UTC is 02:00:00.001 at +1. The
    // offset tells them apart.
    EXPECT_EQ(stamp.offsetFromUtc(), expected.offsetFromUtc());
    EXPECT_EQ(stamp.toMSecsSinceEpoch(), ms);
}

// The cases sit next to boundaries. One millisecond in March takes Madrid from 01:59:59.999 to
// 03:00:00.000; Bogota's local date is the day before the UTC one; Kathmandu, at +5:45, is at
// 23:59:59.999, the last millisecond of its day. The case before the epoch is -877 ms, where a
// division that truncates toward zero would give the wrong second.
INSTANTIATE_TEST_SUITE_P(
    Zones, CallClock,
    ::testing::Values(ZoneCase{"MadridBeforeSummerTime", "Europe/Madrid", "2024-03-31T00:59:59.999"},
                      ZoneCase{"MadridInSummerTime", "Europe/Madrid", "2024-03-31T01:00:00.000"},
                      ZoneCase{"MadridLastSummerMillisecond", "Europe/Madrid", "2024-10-27T00:59:59.999"},
                      ZoneCase{"MadridBackInWinter", "Europe/Madrid", "2024-10-27T01:00:00.001"},
                      ZoneCase{"Bogota", "America/Bogota", "2026-12-24T04:30:15.250"},
                      ZoneCase{"StJohnsHalfHour", "America/St_Johns", "2026-07-01T12:00:00.500"},
                      ZoneCase{"KathmanduQuarterHour", "Asia/Kathmandu", "2026-01-01T18:14:59.999"},
                      ZoneCase{"Utc", "UTC", "2026-12-24T23:59:59.999"},
                      ZoneCase{"BeforeTheEpoch", "Europe/Madrid", "1969-12-31T23:59:59.123"}),
    [](const ::testing::TestParamInfo<ZoneCase>& i) { return std::string(i.param.name); });

} // namespace
