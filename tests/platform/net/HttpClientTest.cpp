// The HTTP client against real loopback servers: replies, headers, limits, cookies, failures.
#include "platform/net/HttpClient.h"
#include "tests/support/http/RawHttpServer.h"
#include "tests/support/http/TestHttpServer.h"

#include <QElapsedTimer>
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>
#include <gtest/gtest.h>
#include <optional>

using kv::HttpClient;
using kv::HttpRequest;
using kv::HttpResponse;
using kv::HttpSettings;
using kv::test::TestHttpServer;

namespace {

// The shared ground for tests that need a parsing server: a test registers replies by path, posts
// through the client, then compares the HttpResponse with what the server recorded. gtest builds a
// new fixture object for each test, so cookies, registered replies and request counts start empty
// every time. Tests about exact bytes on the wire use RawHttpServer instead, which hands back the
// request unparsed.
class PlainHttp : public ::testing::Test {
protected:
    // Only the address and body are set; accept, contentType, headers and the rest keep the
    // HttpRequest defaults until a test changes them.
    HttpRequest request(const char* path, QByteArray body = {}) {
        HttpRequest r;
        r.url = server.url(QString::fromLatin1(path));
        r.body = std::move(body);
        return r;
    }
    // Declared before the client so that it is destroyed after it: the client goes away while its
    // server still exists.
    TestHttpServer server;
    HttpClient client{HttpSettings{}};
};

// A 201 is used rather than 200 so that a status or reason phrase fixed in the client would show.
TEST_F(PlainHttp, ReturnsStatusLineBodyAndSendsTheFixedSettings) {
    server.replyWith("/api/items", 201, R"({"id":7})");
    HttpRequest r = request("/api/items", R"({"name":"ana"})");
    r.accept = "application/json";
    r.contentType = "application/json";

    const HttpResponse res = client.post(r);

    // ASSERT rather than EXPECT: without a transfer the checks below would only repeat the same
    // failure, so the error text is printed and the test stops.
    ASSERT_TRUE(res.transferred) << res.error.toStdString();
    EXPECT_EQ(res.status, 201);
    EXPECT_EQ(res.statusLine, "HTTP/1.1 201 Created");
    EXPECT_EQ(res.body, R"({"id":7})");
    EXPECT_TRUE(res.error.isEmpty());
    // Plain HTTP has no handshake, so no TLS version may be reported.
    EXPECT_TRUE(res.tlsVersion.isEmpty());
    const auto got = server.lastRequest();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.body, R"({"name":"ana"})");
    EXPECT_EQ(got.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    // The whole list of values is compared, not just the first one. libcurl puts its own Accept
    // and a form Content-Type on a POST unless told otherwise, and either one going out beside the
    // caller's value would make the list two long.
    EXPECT_EQ(got.headerValues("Accept"), QList<QByteArray>{"application/json"});
    EXPECT_EQ(got.headerValues("Content-Type"), QList<QByteArray>{"application/json"});
    EXPECT_FALSE(got.hasHeader("Authorization"));
    // libcurl can add "Expect: 100-continue" to a POST by itself and then hold the body back until
    // the server agrees; the request must go out without it.
    EXPECT_FALSE(got.hasHeader("Expect"));
}

// Separates the two meanings of failure: transferred says that an HTTP reply arrived, isSuccess
// also looks at its status. A 500 is therefore transferred but not a success, and its body stays
// readable for the caller.
TEST_F(PlainHttp, ErrorStatusesAreRepliesWithTheirStatusLineAndBody) {
    server.alwaysFail("/down", 500, "database unavailable");
    server.failOnceThen("/flaky", 200, "second time lucky");
    server.replyWith("/missing", 404, "no such thing", "text/plain");

    const HttpResponse down = client.post(request("/down"));
    EXPECT_TRUE(down.transferred);
    EXPECT_FALSE(down.isSuccess());
    EXPECT_EQ(down.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(down.body, "database unavailable");

    // The path fails once and then answers, so exactly one request per post gives 500 and then
    // 200. A client that retried by itself would already return the 200 in first.
    const HttpResponse first = client.post(request("/flaky"));
    const HttpResponse second = client.post(request("/flaky"));
    EXPECT_EQ(first.status, 500);
    EXPECT_EQ(second.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(second.body, "second time lucky");

    EXPECT_EQ(client.post(request("/missing")).statusLine, "HTTP/1.1 404 Not Found");
}

TEST_F(PlainHttp, BinaryBodiesTravelWhole) {
    server.echo("/echo");
    // The length is passed because the data holds a NUL: 'a', NUL, 'b', CR, LF and 0xff make 6
    // bytes. Built from the bare literal, the array would end after the 'a'.
    QByteArray body("a\0b\r\n\xff", 6);
    const HttpResponse res = client.post(request("/echo", body));
    // The server's copy and the echoed copy are checked apart, so a failure tells whether the
    // bytes were lost on the way out or on the way back.
    EXPECT_EQ(server.lastRequest().body, body);
    EXPECT_EQ(res.body, body);
}

// Reads the request head as raw lines, because a parsing server would hide folding, order and
// repeated names. The headers cover a 4012 byte value, an empty value, outer and inner blanks,
// UTF-8 bytes and a name used twice.
TEST(HttpHeaders, ArriveAsSentOnOneLineEachInOrder) {
    kv::test::RawHttpServer raw;
    // 7 bytes of "Bearer ", 4000 of filler and 5 of " tail": long enough to tempt a writer into
    // folding, with a space near the end where a fold could fall.
    const QByteArray longValue = QByteArray("Bearer ") + QByteArray(4000, 'x') + " tail";
    HttpRequest r;
    r.url = raw.url(QStringLiteral("/h"));
    r.body = "a=1";
    r.accept = "application/x-www-form-urlencoded";
    r.contentType = "application/x-www-form-urlencoded";
    r.headers = {{"X-Company", "Morvex S.A."},
                 {"Authorization", longValue},
                 {"X-Empty", ""},
                 {"X-Spaced", "  a  b  "},
                 {"X-Utf8", QStringLiteral("año").toUtf8()},
                 {"X-Company", "second"}};

    const HttpResponse res = HttpClient(HttpSettings{}).post(r);
    ASSERT_TRUE(res.isSuccess()) << res.error.toStdString();

    const QList<QByteArray> lines = kv::test::RawHttpServer::headLines(raw.lastRequest());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "POST /h HTTP/1.1");
    // In HTTP/1 a head line that begins with a blank continues the header above it, so such a line
    // means that a value was split.
    for (const QByteArray& line : lines)
        EXPECT_FALSE(line.startsWith(' ') || line.startsWith('\t')) << "folded line: " << line.left(60).constData();
    // Keeps only the headers given in r.headers, in the order they arrived; Host, Content-Length
    // and the like are left out of the comparison.
    QList<QByteArray> custom;
    for (const QByteArray& line : lines)
        if (line.startsWith("X-") || line.startsWith("Authorization"))
            custom.append(line);
    // An empty value still produces its header line. For "  a  b  " the outer blanks are gone
    // while the two inner ones stay, and the second X-Company remains a line of its own at the end
    // instead of being merged with the first.
    const QList<QByteArray> expected = {"X-Company: Morvex S.A.", "Authorization: " + longValue, "X-Empty:",
                                        "X-Spaced: a  b", "X-Utf8: " + QStringLiteral("año").toUtf8(),
                                        "X-Company: second"};
    EXPECT_EQ(custom, expected);
    // Counts of exactly 1 rule out both a missing line and a library default sent beside the
    // caller's value.
    EXPECT_EQ(lines.count("Accept: application/x-www-form-urlencoded"), 1);
    EXPECT_EQ(lines.count("Content-Type: application/x-www-form-urlencoded"), 1);
    EXPECT_EQ(lines.count("User-Agent: Mozilla/3.0 (compatible; Indy Library)"), 1);
    EXPECT_EQ(kv::test::RawHttpServer::body(raw.lastRequest()), "a=1");
}

// The same 4012 byte value as in the raw test, this time taken through a real header parser, which
// must give it back unchanged.
TEST_F(PlainHttp, LongHeaderValueIsReadBackWholeByAServer) {
    server.replyWith("/h", 200, "{}");
    const QByteArray longValue = QByteArray("Bearer ") + QByteArray(4000, 'x') + " tail";
    HttpRequest r = request("/h");
    r.headers = {{"Authorization", longValue}};
    ASSERT_TRUE(client.post(r).isSuccess());
    EXPECT_EQ(server.lastRequest().header("Authorization"), longValue);
}

// One client, calls whose headers change from one to the next: each call sends its own headers,
// and a refused header neither goes out nor leaves the next call the headers before it.
TEST_F(PlainHttp, EachCallOfOneClientSendsItsOwnHeaders) {
    // The order of the calls matters more than the single calls: an identical repeat, a new token,
    // a new content type, a refused token, and then the values from before the refusal once more.
    // Header state left over in the client from any step would show in the next one.
    server.replyWith("/h", 200, "{}");
    struct Call {
        QByteArray token, contentType;
        // False where the client must refuse the call before anything reaches the server.
        bool sent;
    };
    const Call calls[] = {{"Bearer one", "application/json", true},
                          {"Bearer one", "application/json", true},
                          {"Bearer two", "application/json", true},
                          {"Bearer two", "text/plain", true},
                          {"Bearer bad\r\nX-Injected: 1", "text/plain", false},
                          {"Bearer two", "text/plain", true}};
    // Counts the calls that should have arrived. It grows only for accepted ones, so it stands at
    // 4 when the refused call is made and the last call expects 5; had the refused one gone out,
    // the server would already be at 6.
    int sent = 0;
    for (const Call& c : calls) {
        SCOPED_TRACE(c.token.toStdString() + " " + c.contentType.toStdString());
        HttpRequest r = request("/h", "{}");
        r.contentType = c.contentType;
        r.headers = {{"Authorization", c.token}};
        EXPECT_EQ(client.post(r).isSuccess(), c.sent);
        // Nothing arrived for a refused call, so lastRequest would still describe the call before
        // it.
        if (!c.sent) continue;
        ASSERT_EQ(server.requestCount(), ++sent);
        EXPECT_EQ(server.lastRequest().header("Authorization"), c.token);
        EXPECT_EQ(server.lastRequest().header("Content-Type"), c.contentType);
        EXPECT_EQ(server.lastRequest().header("X-Injected"), QByteArray());
    }
}

// The name labels the test case and must be plain letters, digits or underscores for gtest. Header
// and value are byte arrays because one of the cases carries a NUL.
struct BadHeader {
    const char* name;
    QByteArray header;
    QByteArray value;
};

class RefusedHeader : public PlainHttp, public ::testing::WithParamInterface<BadHeader> {};

// One bad header refuses the whole call. It is not dropped or cleaned up to let the rest go, which
// the request count of 0 shows.
TEST_P(RefusedHeader, IsNotSentAndNothingIsInjected) {
    server.replyWith("/h", 200, "{}");
    HttpRequest r = request("/h");
    // A valid header comes first, so the refusal must also work when the bad one is not at the
    // start of the list.
    r.headers = {{"X-First", "1"}, {GetParam().header, GetParam().value}};

    const HttpResponse res = client.post(r);

    EXPECT_FALSE(res.transferred);
    EXPECT_FALSE(res.error.isEmpty());
    // The values with a forbidden character contain "secret", so an error text that quoted the
    // value would be caught; header values such as Authorization carry credentials, and error
    // texts tend to end up in logs.
    EXPECT_FALSE(res.error.contains(QStringLiteral("secret"))) << "the value must not be echoed";
    EXPECT_EQ(server.requestCount(), 0);
}

// CR, LF and NUL are refused in a value, each on its own and CR with LF together. In a name, a
// colon, a line break and an empty string are refused too. The NUL case passes its length, 6 + 1 +
// 1 = 8, to keep the byte after the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedHeader,
    ::testing::Values(BadHeader{"CrLfInValue", "Authorization", "Bearer secret\r\nX-Injected: 1"},
                      BadHeader{"LfInValue", "X-Token", "secret\nX-Injected: 1"},
                      BadHeader{"CrInValue", "X-Token", "secret\rX-Injected: 1"},
                      BadHeader{"NulInValue", "X-Token", QByteArray("secret\0X", 8)},
                      BadHeader{"ColonInName", "X-Bad: 1", "v"},
                      BadHeader{"LineBreakInName", "X-A\r\nX-Injected", "v"},
                      BadHeader{"EmptyName", "", "v"}),
    [](const auto& info) { return std::string(info.param.name); });

// The other half of the rule above: the value stays out of the text, but the header's name in
// quotes and the reason, a line break, must be in it so that the user can find the setting to
// correct.
TEST_F(PlainHttp, RefusedHeaderNamesItInTheError) {
    HttpRequest r = request("/h");
    r.headers = {{"Authorization", "Bearer secret\r\nX-Injected: 1"}};
    const HttpResponse res = client.post(r);
    EXPECT_TRUE(res.error.contains(QStringLiteral("\"Authorization\""))) << res.error.toStdString();
    EXPECT_TRUE(res.error.contains(QStringLiteral("salto de línea"))) << res.error.toStdString();
}

// Walks one jar through its life: empty, filled by /login, sent on repeated calls, cleared, and
// filled again.
TEST_F(PlainHttp, CookiesAreKeptForTheSessionOfOneClient) {
    server.setsCookie("/login", "session", "abc123");
    // Answers with the Cookie header it received, so the reply body shows what the client sent;
    // without that header the body is empty.
    server.onPost("/check", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });

    EXPECT_EQ(client.post(request("/check")).body, "");
    EXPECT_EQ(client.post(request("/login")).body, "");
    EXPECT_EQ(client.post(request("/check")).body, "session=abc123");
    EXPECT_EQ(client.post(request("/check")).body, "session=abc123");
    EXPECT_EQ(client.cookies().size(), 1);

    // Made while the first client still holds its cookie, so a jar shared between clients would
    // show up here.
    HttpClient other{HttpSettings{}};
    EXPECT_EQ(other.post(request("/check")).body, "") << "cookies belong to one client object";

    client.clearCookies();
    EXPECT_EQ(client.post(request("/check")).body, "");
    // The jar keeps working after it was emptied.
    EXPECT_EQ(client.post(request("/login")).body, "");
    // Clearing must empty the jar without switching cookie handling off; otherwise the login just
    // above would leave nothing to send.
    EXPECT_EQ(client.post(request("/check")).body, "session=abc123");
}

// The request must have reached the server, hence the count of 1: the limit is hit while waiting
// for the reply, not while connecting.
TEST_F(PlainHttp, TimeoutOnAServerThatNeverAnswersIsAFailureWithAClearText) {
    server.neverAnswer("/slow");
    HttpSettings s;
    // Far below the default connect timeout of 30000 ms, so it is the total limit that ends this
    // call and that the error text has to quote.
    s.totalTimeoutMs = 300;
    HttpClient quick(s);

    QElapsedTimer timer;
    timer.start();
    const HttpResponse res = quick.post(request("/slow"));

    EXPECT_FALSE(res.transferred);
    // A wide margin over the 300 ms, so a slow machine does not fail the test while a hanging call
    // still does.
    EXPECT_LT(timer.elapsed(), 5000) << "the call must end near its limit, not hang";
    EXPECT_TRUE(res.error.contains(QStringLiteral("agotó el tiempo de espera"))) << res.error.toStdString();
    EXPECT_TRUE(res.error.contains(QStringLiteral("límite total 300 ms"))) << res.error.toStdString();
    EXPECT_EQ(server.requestCount(), 1);
}

// The payload is bodyBytes long and is measured against a limit of 4096; fits gives the expected
// outcome.
struct SizeCase {
    const char* name;
    int bodyBytes;
    bool chunked; // no Content-Length: the limit must hold while receiving
    bool fits;
};

class ResponseLimit : public PlainHttp, public ::testing::WithParamInterface<SizeCase> {};

// The same limit is reached by two roads. With a Content-Length the size is known from the header;
// a chunked reply announces none, so the client has to count what it receives.
TEST_P(ResponseLimit, BodyAboveTheLimitEndsTheCallAsAFailure) {
    const SizeCase& c = GetParam();
    const std::string payload(size_t(c.bodyBytes), 'z');
    server.onPost("/big", [&](const httplib::Request&, httplib::Response& res) {
        if (!c.chunked) {
            res.set_content(payload, "text/plain");
            return;
        }
        // The server calls this again and again with the number of bytes already written, until
        // done() ends the body.
        res.set_chunked_content_provider("text/plain", [&payload](size_t offset, httplib::DataSink& sink) {
            if (offset >= payload.size()) {
                sink.done();
                return true;
            }
            // Pieces of at most 1000 bytes: 4096 goes out as four of 1000 and one of 96, while for
            // 200000 the limit is already passed by the fifth piece, at 5000.
            const size_t n = std::min<size_t>(1000, payload.size() - offset);
            sink.write(payload.data() + offset, n);
            return true;
        });
    });
    HttpSettings s;
    s.maxResponseBytes = 4096;
    HttpClient limited(s);

    const HttpResponse res = limited.post(request("/big"));

    if (c.fits) {
        ASSERT_TRUE(res.isSuccess()) << res.error.toStdString();
        EXPECT_EQ(res.body.size(), c.bodyBytes);
    } else {
        EXPECT_FALSE(res.transferred);
        // The part received before the limit was passed is dropped, so a caller cannot mistake a
        // cut body for a whole one.
        EXPECT_TRUE(res.body.isEmpty());
        EXPECT_TRUE(res.error.contains(QStringLiteral("supera el límite de tamaño de 4096 bytes")))
            << res.error.toStdString();
    }
}

// The limit is inclusive: 4096 bytes pass and 4097 fail.
INSTANTIATE_TEST_SUITE_P(Cases, ResponseLimit,
                         ::testing::Values(SizeCase{"AtLimit", 4096, false, true},
                                           SizeCase{"AboveLimit", 4097, false, false},
                                           SizeCase{"ChunkedAtLimit", 4096, true, true},
                                           SizeCase{"ChunkedFarAboveLimit", 200000, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpFailures, ConnectionRefusedGivesAClearError) {
    int port = 0;
    {
        // Lives just long enough to be given a port. Once the inner block ends the server is
        // destroyed, and the number is left with no listener, which makes the connection fail at
        // once.
        TestHttpServer gone;
        port = gone.port();
    }
    HttpClient client{HttpSettings{}};
    HttpRequest r;
    // User information and a query are put in the address so that the checks below can tell
    // whether they leak into the error.
    r.url = QStringLiteral("http://user:pw@127.0.0.1:%1/x?apikey=k").arg(port);

    const HttpResponse res = client.post(r);

    EXPECT_FALSE(res.transferred);
    EXPECT_TRUE(res.error.contains(QStringLiteral("http://127.0.0.1:%1/x").arg(port))) << res.error.toStdString();
    // This word has to come from the library's own English text: the Spanish sentence says
    // "conectar", with a single n, and would not match.
    EXPECT_TRUE(res.error.contains(QStringLiteral("connect"), Qt::CaseInsensitive)) << res.error.toStdString();
    // Pins the start of the message: the address without credentials or query, the Spanish reason
    // by kind of error, and an opening parenthesis for the detail.
    EXPECT_TRUE(res.error.startsWith(QStringLiteral("La llamada a http://127.0.0.1:%1/x falló: no se pudo conectar con el "
                                                    "servidor (")
                                         .arg(port)))
        << res.error.toStdString();
    EXPECT_FALSE(res.error.contains(QStringLiteral("pw"))) << "no user information in error texts";
    EXPECT_FALSE(res.error.contains(QStringLiteral("apikey"))) << "no query in error texts";
}

// Each of these must end as an ordinary failed response with a text, including the string that is
// no address and the empty one. The file scheme matters most, since libcurl itself can read local
// files.
TEST(HttpFailures, OnlyHttpAndHttpsAddressesAreCalled) {
    HttpClient client{HttpSettings{}};
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url", ""}) {
        HttpRequest r;
        r.url = QString::fromLatin1(url);
        const HttpResponse res = client.post(r);
        EXPECT_FALSE(res.transferred) << url;
        EXPECT_FALSE(res.error.isEmpty()) << url;
        EXPECT_TRUE(res.body.isEmpty()) << url;
    }
}

TEST(HttpFailures, ProxyVariablesOfTheEnvironmentAreIgnored) {
    TestHttpServer server;
    server.replyWith("/p", 200, "direct");
    // All three name a proxy address other than the test server's, so a client that followed them
    // would not get the "direct" reply. They are set before the client is built, to cover reading
    // them at construction as well as at the call.
    qputenv("http_proxy", "http://127.0.0.1:9");
    qputenv("HTTP_PROXY", "http://127.0.0.1:9");
    qputenv("ALL_PROXY", "http://127.0.0.1:9");
    HttpClient client{HttpSettings{}};
    HttpRequest r;
    r.url = server.url(QStringLiteral("/p"));
    const HttpResponse res = client.post(r);
    // The environment belongs to the whole process, so the variables are removed before the check
    // and do not reach later tests.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    qunsetenv("ALL_PROXY");
    EXPECT_EQ(res.body, "direct") << res.error.toStdString();
}

// Covers three outcomes for a variable: a valid number replaces the default, a word where a number
// belongs leaves the default and is reported, and an unset one changes nothing.
TEST(HttpSettingsTest, EnvironmentOverridesDefaultsAndIgnoresNonsense) {
    qputenv("KVELORIM_HTTP_TIMEOUT_MS", "1500");
    qputenv("KVELORIM_HTTP_CONNECT_TIMEOUT_MS", "soon");
    qputenv("KVELORIM_HTTP_MAX_RESPONSE_BYTES", "1048576");
    qputenv("KVELORIM_CA_BUNDLE", "/tmp/site-ca.pem");
    QStringList problems;
    const HttpSettings s = HttpSettings::fromEnvironment(&problems);
    // Removed before the checks, which also lets the second fromEnvironment call below see an
    // environment without them.
    for (const char* n : {"KVELORIM_HTTP_TIMEOUT_MS", "KVELORIM_HTTP_CONNECT_TIMEOUT_MS",
                          "KVELORIM_HTTP_MAX_RESPONSE_BYTES", "KVELORIM_CA_BUNDLE"})
        qunsetenv(n);
    EXPECT_EQ(s.totalTimeoutMs, 1500);
    // "soon" is no number, so the default of 30000 ms stays in force.
    EXPECT_EQ(s.connectTimeoutMs, 30000);
    EXPECT_EQ(s.maxResponseBytes, 1048576);
    EXPECT_EQ(s.caBundle, "/tmp/site-ca.pem");
    // Called without a problem list, which is optional, and with the variables gone: the CA bundle
    // is back to empty.
    EXPECT_EQ(HttpSettings::fromEnvironment().caBundle, "");
    // What does not parse is named for the program to refuse; a CA file that is not there too.
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].startsWith("KVELORIM_HTTP_CONNECT_TIMEOUT_MS debe ser un número")) << problems[0].toStdString();
    HttpSettings missing;
    missing.caBundle = QStringLiteral("/nonexistent/ca.pem");
    // problems() checks the settings object itself, so it also covers a path that was set in code
    // and did not come from the environment.
    EXPECT_EQ(missing.problems(), QStringList{"El archivo de certificados /nonexistent/ca.pem no se puede leer"});
    EXPECT_TRUE(HttpSettings{}.problems().isEmpty());
}

} // namespace

namespace {

// reply holds the complete bytes the raw server sends back, head and body; the other fields are
// what the client should make of them.
struct StatusCase {
    const char* name;
    QByteArray reply;
    int status;
    QString statusLine;
    QByteArray body;
};

class StatusLine : public ::testing::TestWithParam<StatusCase> {};

// The status line is kept exactly as the server wrote it; after an interim reply the final one counts.
TEST_P(StatusLine, IsKeptAsTheServerSentIt) {
    const StatusCase& c = GetParam();
    kv::test::RawHttpServer raw(c.reply);
    HttpRequest r;
    r.url = raw.url(QStringLiteral("/s"));
    r.body = "x";
    const HttpResponse res = HttpClient(HttpSettings{}).post(r);
    ASSERT_TRUE(res.transferred) << res.error.toStdString();
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.statusLine, c.statusLine);
    EXPECT_EQ(res.body, c.body);
    EXPECT_TRUE(raw.lastRequest().startsWith("POST /s HTTP/1.1\r\n"));
}

// The reason phrase is free text and may be empty, in which case the blank after 204 is still
// kept. After "100 Continue" neither its status line nor its empty head may be mixed into the
// final 422. The last case has no Content-Length, so the closing of the connection marks the end
// of the body.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLine,
    ::testing::Values(
        StatusCase{"CustomReason", "HTTP/1.1 299 Quite Fine Indeed\r\nContent-Length: 2\r\n\r\nok", 299,
                   "HTTP/1.1 299 Quite Fine Indeed", "ok"},
        StatusCase{"NoReason", "HTTP/1.1 204 \r\nContent-Length: 0\r\n\r\n", 204, "HTTP/1.1 204 ", ""},
        StatusCase{"Http10Reply", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nold", 200, "HTTP/1.0 200 OK", "old"},
        StatusCase{"AfterContinue",
                   "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 422 Unprocessable Entity\r\nContent-Length: 3\r\n\r\nbad", 422,
                   "HTTP/1.1 422 Unprocessable Entity", "bad"},
        StatusCase{"BodyUntilClose", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", 200, "HTTP/1.1 200 OK",
                   "to the end"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// ---- bodies decoded as they were sent

namespace {

// windowBits as zlib takes them: 16 + MAX_WBITS gzip, MAX_WBITS the zlib wrapper, -MAX_WBITS raw.
QByteArray zlibCompress(const QByteArray& data, int windowBits) {
    // Zeroed first because deflateInit2 reads the allocator fields, where null selects zlib's own
    // allocation.
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, as its answer depends on the wrapper and window.
    // With room for the worst case, one deflate call with Z_FINISH writes the whole stream and no
    // loop is needed.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    return out;
}
QByteArray gzip(const QByteArray& data) { return zlibCompress(data, 16 + MAX_WBITS); }
// What HTTP formally calls "deflate": a deflate stream inside the zlib wrapper.
QByteArray deflated(const QByteArray& data) { return zlibCompress(data, MAX_WBITS); }
// The bare stream without wrapper, which some servers also send under the name "deflate"; a client
// has to tell the two apart by the data.
QByteArray rawDeflated(const QByteArray& data) { return zlibCompress(data, -MAX_WBITS); }
QByteArray brotli(const QByteArray& data) {
    // Used in both directions: it goes in as the capacity of the buffer and comes back as the
    // number of bytes written, which then trims the array.
    size_t n = BrotliEncoderMaxCompressedSize(size_t(data.size()));
    QByteArray out(qsizetype(n), '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, size_t(data.size()),
                          reinterpret_cast<const uint8_t*>(data.constData()), &n, reinterpret_cast<uint8_t*>(out.data()));
    out.truncate(qsizetype(n));
    return out;
}
QByteArray zstd(const QByteArray& data) {
    // Sized for the worst case first; ZSTD_compress returns the length actually used, and the
    // array is cut to it.
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(data.size()))), '\0');
    out.truncate(qsizetype(ZSTD_compress(out.data(), size_t(out.size()), data.constData(), size_t(data.size()), 3)));
    return out;
}
// A text that does not compress to a few bytes, so that a cut lands inside the stream.
QByteArray sampleText() {
    QByteArray t;
    // The number jumps from row to row but is the same on every run: i = 0, 1, 2 give 0, 919 and
    // 838. The 400 numbers are all different, since 7919 shares no factor with 1000.
    for (int i = 0; i < 400; ++i) t += "{\"fila\":" + QByteArray::number(i * 7919 % 1000) + ",\"nombre\":\"Núñez\"}\n";
    return t;
}

// Each header line passed in must bring its own CRLF, as the next one is appended directly.
// Content-Length is taken from the body given here, so even a body cut short counts as a complete
// transfer.
QByteArray reply(const QByteArray& headers, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

struct DecodeCase {
    const char* name;
    QByteArray headers;
    QByteArray body;
    // A plain C string so that null can mean refused, as distinct from an expected empty text.
    const char* text;  // expected text (UTF-8); nullptr: refused
    bool note = false; // an unknown charset read as UTF-8
};

class BodyDecoding : public ::testing::TestWithParam<DecodeCase> {};

// A body that cannot be read as text does not fail the call. transferred stays true in every case,
// and only text and textError show the refusal.
TEST_P(BodyDecoding, FollowsTheDeclaredCharsetAndEncoding) {
    const DecodeCase& c = GetParam();
    kv::test::RawHttpServer raw(reply(c.headers, c.body));
    HttpClient client{HttpSettings{}};
    HttpRequest r;
    r.url = raw.url(QStringLiteral("/d"));
    const HttpResponse res = client.post(r);
    ASSERT_TRUE(res.transferred) << res.error.toStdString();
    // The refused case: no partly converted text is given out, and the reason is in textError.
    if (!c.text) {
        EXPECT_TRUE(res.text.isEmpty());
        EXPECT_TRUE(res.textError.contains(QStringLiteral("no es texto válido"))) << res.textError.toStdString();
        return;
    }
    EXPECT_TRUE(res.textError.isEmpty()) << res.textError.toStdString();
    EXPECT_EQ(res.text, QString::fromUtf8(c.text));
    // A note is wanted exactly where an unknown charset fell back to UTF-8; in the other cases it
    // must be empty, so that it keeps its meaning.
    EXPECT_EQ(!res.charsetNote.isEmpty(), c.note);
    // Every encoding libcurl can undo is offered.
    bool offered = false;
    // Header names are matched without regard to case. The value is searched for gzip as a sign
    // that the offer was made.
    for (const QByteArray& line : kv::test::RawHttpServer::headLines(raw.lastRequest()))
        offered = offered || (line.toLower().startsWith("accept-encoding:") && line.contains("gzip"));
    EXPECT_TRUE(offered);
}

// Compression is undone before the charset is applied, as the gzip case with iso-8859-1 content
// shows. Encodings are listed in the order they were applied, so "gzip, br" is a brotli stream
// around a gzip one and brotli comes off first. Two gzip members in a row count as one body.
// Literals are split after some hex escapes because a following digit or letter from a to f would
// be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyDecoding,
    ::testing::Values(
        DecodeCase{"latin1", "Content-Type: application/json; charset=iso-8859-1\r\n", "{\"n\":\"Jos\xe9 N\xfa\xf1" "ez\"}",
                   "{\"n\":\"José Núñez\"}"},
        DecodeCase{"windows1252", "Content-Type: text/plain; charset=\"windows-1252\"\r\n", "\x93" "50 \x80\x94",
                   "“50 €”"},
        DecodeCase{"utf8_declared", "Content-Type: application/json; charset=UTF-8\r\n", "{\"n\":\"Núñez\"}",
                   "{\"n\":\"Núñez\"}"},
        DecodeCase{"utf8_by_default", "Content-Type: application/json\r\n", "ñ", "ñ"},
        DecodeCase{"not_utf8_refused", "Content-Type: application/json\r\n", "Jos\xe9", nullptr},
        DecodeCase{"unknown_charset_read_as_utf8", "Content-Type: text/plain; charset=x-nada\r\n", "ñ", "ñ", true},
        DecodeCase{"gzip", "Content-Type: application/json; charset=iso-8859-1\r\nContent-Encoding: gzip\r\n",
                   gzip("{\"n\":\"N\xfa\xf1" "ez\"}"), "{\"n\":\"Núñez\"}"},
        DecodeCase{"gzip_two_members", "Content-Encoding: gzip\r\n", gzip("{\"a\":") + gzip("1}"), "{\"a\":1}"},
        DecodeCase{"deflate", "Content-Encoding: deflate\r\n", deflated("{\"n\":\"Núñez\"}"), "{\"n\":\"Núñez\"}"},
        DecodeCase{"raw_deflate", "Content-Encoding: deflate\r\n", rawDeflated("{\"n\":1}"), "{\"n\":1}"},
        DecodeCase{"brotli", "Content-Encoding: br\r\n", brotli("{\"n\":\"Núñez\"}"), "{\"n\":\"Núñez\"}"},
        DecodeCase{"zstd", "Content-Encoding: zstd\r\n", zstd("{\"n\":\"Núñez\"}"), "{\"n\":\"Núñez\"}"},
        DecodeCase{"gzip_then_brotli", "Content-Encoding: gzip, br\r\n", brotli(gzip("{\"n\":2}")), "{\"n\":2}"}),
    [](const auto& info) { return std::string(info.param.name); });

// A compressed body cut short, with a Content-Length that matches what was sent: the transfer
// itself ends normally, only the stream is incomplete.
struct CutCase {
    const char* name;
    const char* encoding;
    // Lets the helpers above be named directly in the case table, each beside the encoding name
    // the server declares for it.
    QByteArray (*compress)(const QByteArray&);
    int percent;
};

class CutBody : public ::testing::TestWithParam<CutCase> {};

// Bytes arrive as announced, so only the decoder can notice that its stream has not ended. The
// call must then fail with no body instead of handing over the part that could be expanded.
TEST_P(CutBody, IsAFailedCallNamingTheEncoding) {
    const CutCase& c = GetParam();
    const QByteArray whole = c.compress(sampleText());
    // Integer arithmetic that rounds down: a stream of 1000 bytes keeps 970 at 97 percent. A cut
    // so near the end leaves nearly all the text decodable, which makes the loss easy to miss.
    const QByteArray cut = whole.left(whole.size() * c.percent / 100);
    kv::test::RawHttpServer raw(reply("Content-Encoding: " + QByteArray(c.encoding) + "\r\n", cut));
    HttpClient client{HttpSettings{}};
    HttpRequest r;
    r.url = raw.url(QStringLiteral("/d"));
    const HttpResponse res = client.post(r);
    EXPECT_FALSE(res.transferred);
    EXPECT_TRUE(res.body.isEmpty());
    EXPECT_TRUE(res.error.contains(QStringLiteral("no se pudo descomprimir"))) << res.error.toStdString();
    // The encoding stands right before the reason, which tells an incomplete stream from one whose
    // data is wrong.
    EXPECT_TRUE(res.error.contains(QString::fromLatin1(c.encoding) + QStringLiteral(": el contenido comprimido llegó incompleto")))
        << res.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, CutBody,
                         ::testing::Values(CutCase{"gzip30", "gzip", gzip, 30}, CutCase{"gzip80", "gzip", gzip, 80},
                                           CutCase{"gzip97", "gzip", gzip, 97},
                                           CutCase{"deflate80", "deflate", deflated, 80},
                                           CutCase{"brotli80", "br", brotli, 80}, CutCase{"zstd80", "zstd", zstd, 80}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the cut bodies: all bytes arrive, but they do not begin with the gzip
// signature, so decoding fails at the start.
TEST(BodyDecodingFailures, ABrokenCompressedBodyIsAFailedCall) {
    kv::test::RawHttpServer raw(reply("Content-Encoding: gzip\r\n", "esto no es gzip"));
    HttpClient client{HttpSettings{}};
    HttpRequest r;
    r.url = raw.url(QStringLiteral("/d"));
    const HttpResponse res = client.post(r);
    EXPECT_FALSE(res.transferred);
    EXPECT_TRUE(res.error.contains(QStringLiteral("no se pudo descomprimir"))) << res.error.toStdString();
}

TEST(BodyDecodingFailures, AnExpandedBodyOverTheLimitIsRefused) {
    // The run of one letter shrinks to a few hundred bytes, so neither Content-Length nor the
    // bytes received come near the limit. Only counting the expanded output, 200000 against
    // 100000, can refuse it.
    kv::test::RawHttpServer raw(reply("Content-Encoding: gzip\r\n", gzip(QByteArray(200000, 'a'))));
    HttpSettings s;
    s.maxResponseBytes = 100000;
    HttpClient client{s};
    HttpRequest r;
    r.url = raw.url(QStringLiteral("/d"));
    const HttpResponse res = client.post(r);
    EXPECT_FALSE(res.transferred);
    EXPECT_TRUE(res.error.contains(QStringLiteral("supera el límite de tamaño de 100000 bytes"))) << res.error.toStdString();
}

// The evidence counts what crossed the wire: the request exactly as the server read it, and the
// reply's header lines and body as sent (still compressed).
TEST(CallEvidenceBytes, AreTheBytesOnTheWire) {
    const QByteArray body = gzip(sampleText());
    const QByteArray answer = reply("Content-Encoding: gzip\r\n", body);
    // A small request body and a large one, so the count must hold whether the request leaves in
    // one piece or in many.
    for (const qsizetype size : {qsizetype(40), qsizetype(300000)}) {
        kv::test::RawHttpServer raw(answer);
        HttpClient client{HttpSettings{}};
        HttpRequest r;
        r.url = raw.url(QStringLiteral("/d"));
        r.body = QByteArray(size, 'x');
        const HttpResponse res = client.post(r);
        ASSERT_TRUE(res.transferred) << res.error.toStdString();
        // The caller gets the expanded text while the evidence below counts the compressed form;
        // the two sizes must not be mixed.
        EXPECT_EQ(res.body, sampleText());
        // lastRequest holds request line, headers and body, so a count of the body alone would
        // fall short.
        EXPECT_EQ(res.evidence.bytesSent, raw.lastRequest().size()) << size;
        EXPECT_EQ(res.evidence.bytesReceived, answer.size()) << size;
    }
}

} // namespace
