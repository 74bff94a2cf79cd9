// Consuming endpoints end to end: a real application server over SQLite, real loopback HTTP and
// HTTPS servers, the data module as the windows and the command line drive it.

#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/RawHttpServer.h"
#include "tests/support/http/TestHttpServer.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

// The text of a successful call is this status line followed directly by the body; the reply's
// headers are not in it. Tests append the body they expect.
const QString kOk = QStringLiteral("HTTP/1.1 200 OK\r\n");

// GoogleTest builds a new fixture for each test, so each one has its own database, session and
// loopback server, and request counts start at zero.
class ConsumeTest : public ::testing::Test {
protected:
    // The setting belongs to the whole process. With it "31/12/2023" is read as day, month, year;
    // the default order is not something the tests may rely on.
    void SetUp() override { FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy"); }
    // Puts the defaults back, so tests that run later in the same process do not inherit this date
    // order.
    void TearDown() override { FormatSettings::process() = FormatSettings{}; }

    // Sends for the endpoint chosen by prepare and returns the text that the module also records.
    QString send() { return env.dtm->ConsumeApiOnDemand(*env.dtm->SClntGnCiapi); }
    // Stores the request rows, array cells included, before the call. Tests that look at GN_DRAPI
    // afterwards depend on that save, as prepare leaves those rows pending.
    QString sendSaved() {
        env.dtm->AddExtendedDataToDataBase();
        return send();
    }

    EngineTestEnv env;
    TestHttpServer api;
};

TEST_F(ConsumeTest, ParametersModeSendsTheDocumentAndRecordsTheResponse) {
    api.replyWith("/v1/empleados", 200, R"({"ok":true})");
    CatalogueEndpoint e = endpoint(10, api.baseUrl(), "v1/empleados");
    e.headers = {item(1, "X-App", "S", QStringLiteral("kvelorim"))};
    // Items 4 and 5 name item 3 as their parent, so they are the columns of "lineas" and not
    // members of the document's top level.
    e.elements = {item(2, "nombre", "S", QStringLiteral("Ana \"la jefa\"")),
                  item(3, "lineas", "A", QString()),
                  item(4, "codigo", "S", QString(), 3),
                  item(5, "valor", "S", QString(), 3),
                  item(6, "ingreso", "D", QStringLiteral("31/12/2023"))};
    env.store(oneGroup({e}));
    env.prepare(1, 10);
    // Rows go to the array that is current, so the move must come before addRow.
    env.goToElement("lineas");
    env.addRow({"A1", "10"});

    const QString text = sendSaved();
    EXPECT_EQ(text, kOk + R"({"ok":true})");
    EXPECT_EQ(env.dtm->LastResultCode(), 0);

    const RecordedRequest req = api.lastRequest();
    // Each level is indented by a tab and lines end in CRLF. An array closes with its own line
    // break, so the comma after it stands alone on the next line. The date typed as 31/12/2023
    // leaves in ISO form with a zero time, and the quotes in the name are escaped.
    EXPECT_EQ(req.body, QByteArrayLiteral("{\r\n"
                                          "\t\"nombre\":\"Ana \\\"la jefa\\\"\",\r\n"
                                          "\t\"lineas\":[\r\n"
                                          "\t\t{\r\n"
                                          "\t\t\t\"codigo\":\"A1\",\r\n"
                                          "\t\t\t\"valor\":\"10\"\r\n"
                                          "\t\t}\r\n"
                                          "\t]\r\n"
                                          ",\r\n"
                                          "\t\"ingreso\":\"2023-12-31T00:00:00\"\r\n"
                                          "}"));
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("X-App"), "kvelorim");
    EXPECT_EQ(req.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    // This endpoint asks for no authorization, so the header is absent altogether. With auth "R"
    // and no token an empty header is sent instead, as the authorization cases show.
    EXPECT_FALSE(req.hasHeader("Authorization"));

    const QVariantList row = env.transactionRow(env.dtm->IdeTran());
    ASSERT_EQ(row.size(), 2);
    EXPECT_EQ(row[0].toInt(), 0);
    // The log holds the same text the caller received, status line included.
    EXPECT_EQ(row[1].toString(), text);
}

TEST_F(ConsumeTest, JsonModeSendsTheTextAsGiven) {
    api.echo("/echo");
    env.store(oneGroup({endpoint(11, api.baseUrl(), "echo")}));
    // The elements are not opened, since the caller's text replaces the document that would be
    // built from them.
    env.prepare(1, 11, false);
    const QString body = QStringLiteral("{\"libre\": \"ñandú\"}");
    // The echo returns the body, so equal text also shows that ñ and ú survive the way out and
    // back as UTF-8.
    EXPECT_EQ(env.dtm->SendInfoJsonToAPI(body), kOk + body);
    EXPECT_EQ(api.lastRequest().body, body.toUtf8());
}

TEST_F(ConsumeTest, FormBodyUsesTheStructureAndNeverSendsTheToken) {
    api.echo("/form");
    CatalogueEndpoint e = endpoint(12, api.baseUrl(), "form", "F");
    // The endpoint has a token and requires it, yet the form request below must leave without an
    // Authorization header.
    e.auth = "R";
    e.token = QStringLiteral("Bearer secret-token");
    e.headers = {item(1, "X-Trace", "S", QStringLiteral("t1"))};
    e.elements = {item(2, "nombre", "S", QStringLiteral("Ana María")), item(3, "lista", "A", QString()),
                  item(4, "col", "S", QStringLiteral("c&d"), 3), item(5, "vacio", "S", std::nullopt)};
    env.store(oneGroup({e}));
    env.prepare(1, 12);
    const QString text = sendSaved();
    EXPECT_EQ(env.dtm->LastResultCode(), 0) << text.toStdString();
    const RecordedRequest req = api.lastRequest();
    // The form is flat: the array gives an empty "lista=" and its column "col" follows as a pair
    // of its own. A null value is sent as "vacio=". A space becomes +, í becomes %C3%AD and &
    // becomes %26, so a value cannot split into two pairs.
    EXPECT_EQ(req.body, QByteArrayLiteral("nombre=Ana+Mar%C3%ADa&lista=&col=c%26d&vacio="));
    EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(req.header("Accept"), "application/x-www-form-urlencoded");
    EXPECT_EQ(req.header("X-Trace"), "t1");
    EXPECT_FALSE(req.hasHeader("Authorization"));
}

TEST_F(ConsumeTest, FormBodyIsTheRequestRowsAsTheUserLeftThem) {
    api.echo("/form");
    CatalogueEndpoint e = endpoint(12, api.baseUrl(), "form", "F");
    e.elements = {item(1, "nombre", "S", QStringLiteral("Ana")), item(2, "edad", "I", QStringLiteral("30"))};
    env.store(oneGroup({e}));
    env.prepare(1, 12);
    // Built from the rows in memory, before anything is saved.
    EXPECT_EQ(env.dtm->BuildFormRequest(), "nombre=Ana&edad=30");
    kv::ClientDataSet& rows = *env.dtm->SClntGnDrapiElements;
    ASSERT_TRUE(rows.locate("NMB_ITEM", {QStringLiteral("edad")}));
    // The dataset takes a new value between edit and post; the rebuilt form below shows it after
    // the post.
    rows.edit();
    rows.fieldByName("VAL_ITEM")->setAsString("41 & más");
    rows.post();
    EXPECT_EQ(env.dtm->BuildFormRequest(), "nombre=Ana&edad=41+%26+m%C3%A1s"); // what the Request page shows
    const QString text = sendSaved();
    EXPECT_EQ(env.dtm->LastResultCode(), 0) << text.toStdString();
    EXPECT_EQ(api.lastRequest().body, QByteArrayLiteral("nombre=Ana&edad=41+%26+m%C3%A1s"))
        << "the transaction records the edited value: the API must receive it";
}

// A one-shot raw HTTP listener: keeps the request bytes exactly as they arrived (the loopback
// test server drops headers with an empty value).
class RawCapture {
public:
    // Opens a listener on a free loopback port and starts a thread that serves a single
    // connection. Listening begins before the thread does, so a client may connect before accept
    // is reached.
    RawCapture() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing leaves the port 0, which asks the system for a free one; getsockname then reads
        // back the port it gave.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 1);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            const int c = ::accept(m_fd, nullptr, nullptr);
            // accept fails when the destructor closes a listener nobody connected to; the thread
            // then ends with no request kept.
            if (c < 0) return;
            QByteArray data;
            char buf[4096];
            // TCP may deliver the request in pieces, so reading goes on until the head is complete
            // and the announced body has arrived. With the blank line at byte 100 and a length of
            // 20, that is 100 + 4 + 20 = 124 bytes.
            for (;;) {
                const int head = data.indexOf("\r\n\r\n");
                if (head >= 0) {
                    // The search runs on a lower-case copy, so the header is found in whatever
                    // case it was sent; 15 is the length of "content-length:". Without the header
                    // the body is taken as empty.
                    const int cl = data.toLower().indexOf("content-length:");
                    const int len = cl >= 0 ? data.mid(cl + 15, data.indexOf("\r\n", cl) - cl - 15).trimmed().toInt() : 0;
                    if (data.size() >= head + 4 + len) break;
                }
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                // Zero means the client closed and a negative value an error; what arrived until
                // then is still kept.
                if (n <= 0) break;
                data.append(buf, int(n));
            }
            // Stored before the reply goes out and read after the thread is joined, so the member
            // needs no lock.
            m_request = data;
            // The announced length 2 is that of "{}". Closing the connection keeps the client from
            // using it again, as nothing would answer a second request. The send leaves out the
            // array's final zero byte.
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            ::send(c, reply, sizeof reply - 1, 0);
            ::close(c);
        });
    }
    // On Linux the shutdown wakes a thread still waiting in accept, without which the join could
    // wait forever. The join is required too: destroying a joinable std::thread ends the process.
    ~RawCapture() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        if (m_thread.joinable()) m_thread.join();
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // The request's header lines named `name` (case-insensitive), as sent.
    QList<QByteArray> headerLines(const QByteArray& name) {
        // Waits until the exchange is over, so call this after a request was sent; with no client
        // the wait would not end. A second call finds the thread joined and goes straight on.
        if (m_thread.joinable()) m_thread.join();
        QList<QByteArray> out;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed removes.
        // It also removes the space after the colon of an empty header, so such a header reads as
        // "Authorization:" in the expected values. The colon in the comparison keeps longer header
        // names from matching.
        for (const QByteArray& line : m_request.left(m_request.indexOf("\r\n\r\n")).split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':')) out << line.trimmed();
        return out;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    QByteArray m_request;
};

// One stored token, the headers configured beside it and the single line expected on the wire. An
// unset token is different from a missing header: the line is still sent, empty.
struct AuthCase {
    const char* name;
    std::optional<QString> token;
    QList<CatalogueItem> headers;
    QByteArray expected;
};

class AuthorizationTest : public ConsumeTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AuthorizationTest, SendsTheTokenAsTheWholeHeader) {
    // The raw listener is needed for the empty-token case, which the usual test server could not
    // show.
    RawCapture raw;
    CatalogueEndpoint e = endpoint(13, raw.baseUrl(), "a");
    e.auth = "R";
    e.token = GetParam().token;
    e.headers = GetParam().headers;
    env.store(oneGroup({e}));
    env.prepare(1, 13);
    EXPECT_EQ(sendSaved(), kOk + "{}");
    // Comparing with a list of one also checks that the header is not sent twice. In the last case
    // a configured "authorization", in lower case, gives way to the stored token.
    EXPECT_EQ(raw.headerLines("Authorization"), QList<QByteArray>{GetParam().expected});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuthorizationTest,
    ::testing::Values(AuthCase{"stored_token", QStringLiteral("Bearer abc.def"), {}, "Authorization: Bearer abc.def"},
                      AuthCase{"no_token_sends_empty", std::nullopt, {}, "Authorization:"},
                      AuthCase{"replaces_a_configured_header",
                               QStringLiteral("Basic dTpw"),
                               {item(1, "authorization", "S", QStringLiteral("Bearer configured"))},
                               "Authorization: Basic dTpw"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsumeTest, SuccessTextIsCutTo999CharactersAndRecordedSo) {
    // The cut counts the status line as well: its 17 characters leave room for 982 of the 5000.
    api.replyWith("/big", 200, std::string(5000, 'x'), "text/plain");
    env.store(oneGroup({endpoint(14, api.baseUrl(), "big")}));
    env.prepare(1, 14);
    const QString text = sendSaved();
    ASSERT_EQ(text.size(), 999);
    EXPECT_TRUE(text.startsWith(kOk));
    EXPECT_EQ(env.transactionRow(env.dtm->IdeTran()).value(1).toString(), text);
}

TEST_F(ConsumeTest, TheWholeResponseIsKeptBesideTheCutText) {
    // 5010 characters in total, well past the cut, so the whole response and the short text must
    // differ.
    const std::string body = "{\"eco\":\"" + std::string(5000, 'x') + "\"}";
    api.replyWith("/big", 200, body);
    api.echo("/echo");
    env.store(oneGroup({endpoint(14, api.baseUrl(), "big"), endpoint(13, api.baseUrl(), "echo")}));
    env.prepare(1, 14);
    const QString text = sendSaved();
    EXPECT_EQ(text.size(), 999);
    // The uncut response stays available in the module next to the shortened text that send
    // returned.
    EXPECT_EQ(env.dtm->LastWholeResponse(), kOk + QString::fromStdString(body));
    Params p;
    p.add("P_IDE_TRAN", FieldType::String, env.dtm->IdeTran());
    const QString sql = "Select NUM_INTE, COD_HTTP, ENC_RESP, CUE_RESP, CUE_ENVI, FEC_INIC from GN_RSAPI where "
                        "COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN";
    // GN_RSAPI holds one row for the call: attempts, HTTP status, response headers, response body,
    // sent body and start time, in the order selected.
    DataPacket call = env.query(sql, p);
    ASSERT_EQ(call.rows.size(), 1);
    EXPECT_EQ(call.rows[0][0].toInt(), 1);
    EXPECT_EQ(call.rows[0][1].toInt(), 200);
    EXPECT_TRUE(call.rows[0][2].toString().contains("Content-Type: application/json\r\n"));
    // The bodies are compared as bytes, so a change of encoding on the way to the table would
    // show.
    EXPECT_EQ(call.rows[0][3].toByteArray(), QByteArray::fromStdString(body));
    EXPECT_TRUE(call.rows[0][4].isNull()) << "a document built from the stored rows is not kept twice";
    EXPECT_TRUE(call.rows[0][5].toDateTime().isValid());

    // A JSON text given by the caller is kept as sent.
    env.prepare(1, 13, false);
    const QString given = QStringLiteral("{\"libre\": \"ñandú\"}");
    env.dtm->SendInfoJsonToAPI(given);
    // prepare opened a new transaction, so the parameters are rebuilt with its identifier; the old
    // ones would still find the first call.
    p = Params();
    p.add("P_IDE_TRAN", FieldType::String, env.dtm->IdeTran());
    call = env.query(sql, p);
    ASSERT_EQ(call.rows.size(), 1);
    EXPECT_EQ(call.rows[0][4].toByteArray(), given.toUtf8());
    EXPECT_EQ(call.rows[0][3].toByteArray(), given.toUtf8());
    // Sent again in the same transaction (an edited text): the row describes the last call.
    env.dtm->SendInfoJsonToAPI("{\"otra\":1}");
    call = env.query(sql, p);
    // Still one row: the second send in the transaction replaces the record of the first instead
    // of adding to it.
    ASSERT_EQ(call.rows.size(), 1);
    EXPECT_EQ(call.rows[0][4].toByteArray(), QByteArray("{\"otra\":1}"));
    EXPECT_EQ(call.rows[0][3].toByteArray(), QByteArray("{\"otra\":1}"));
}

// The reply is given as raw bytes, so that its charset label and its body can disagree. A null
// text marks the case whose message contains the server's address, which changes with the port.
struct ReadCase {
    const char* name;
    QByteArray reply;
    int code;
    const char* text;
};

class ResponseTextTest : public ConsumeTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ResponseTextTest, IsDecodedAsItWasSent) {
    RawHttpServer raw(GetParam().reply);
    env.store(oneGroup({endpoint(25, raw.url(""), "d")}));
    env.prepare(1, 25);
    const QString text = sendSaved();
    EXPECT_EQ(env.dtm->LastResultCode(), GetParam().code);
    // The failure text names the address, with a port chosen at run time, so its beginning and its
    // end are checked and not the whole.
    if (GetParam().text)
        EXPECT_EQ(text, QString::fromUtf8(GetParam().text));
    else
        EXPECT_TRUE(text.startsWith(kOk) && text.endsWith("/d no es texto válido en UTF-8")) << text.toStdString();
    EXPECT_EQ(env.transactionRow(env.dtm->IdeTran()).value(1).toString(), text);
}

// Lengths count bytes: with é as the single byte E9 the first body has 12. An unknown charset is
// read as UTF-8 with a note placed before the body, and the call still succeeds. The last reply
// names no charset and ends in E9, which in UTF-8 starts a longer sequence, so the call fails with
// -1 despite its status 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseTextTest,
    ::testing::Values(
        ReadCase{"latin1", "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=iso-8859-1\r\n"
                           "Content-Length: 12\r\nConnection: close\r\n\r\n{\"n\":\"Jos\xe9\"}",
                 0, "HTTP/1.1 200 OK\r\n{\"n\":\"José\"}"},
        ReadCase{"unknown_charset_noted", "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=x-nada\r\n"
                                          "Content-Length: 2\r\nConnection: close\r\n\r\nok",
                 0, "HTTP/1.1 200 OK\r\n(juego de caracteres \"x-nada\" desconocido: la respuesta se leyó como "
                    "UTF-8)\r\nok"},
        ReadCase{"not_text_is_a_failure", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                          "Content-Length: 4\r\nConnection: close\r\n\r\nJos\xe9",
                 -1, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsumeTest, AnErrorStatusIsRetriedOnceAndRecordedWithItsBody) {
    api.alwaysFail("/fail", 503, "mantenimiento");
    env.store(oneGroup({endpoint(15, api.baseUrl(), "fail")}));
    env.prepare(1, 15);
    const QString text = sendSaved();
    // For an error status the text is its own status line and the body, without the 200 line that
    // kOk holds.
    EXPECT_EQ(text, QStringLiteral("HTTP/1.1 503 Service Unavailable\r\nmantenimiento"));
    EXPECT_EQ(env.dtm->LastResultCode(), -1);
    // The first request and one repeat; a server that keeps failing is not tried a third time.
    EXPECT_EQ(api.requestCount(), 2);
    const QVariantList row = env.transactionRow(env.dtm->IdeTran());
    EXPECT_EQ(row.value(0).toInt(), -1);
    EXPECT_EQ(row.value(1).toString(), text);
}

// A second attempt only where it can help: a server error, a timeout the server reports, too
// many requests. A refused, conflicting or moved call is sent once; a redirect is not followed.
struct RetryCase {
    const char* name;
    int status;
    // Requests in total, the first one included: 2 means one repeat.
    int attempts;
};

class RetryRuleTest : public ConsumeTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryRuleTest, SendsAgainOnlyWhenASecondAttemptCanHelp) {
    const int status = GetParam().status;
    // The status is captured by value because the handler runs later, for each request that
    // arrives.
    api.onPost("/r", [status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        // The target is another port on purpose. Had the redirect been followed, the text could
        // not begin with the 3xx status line checked below.
        if (status >= 300 && status < 400) res.set_header("Location", "http://127.0.0.1:9/otra");
        res.set_content("respuesta " + std::to_string(status), "text/plain");
    });
    api.replyWith("/otra", 200, "{}");
    env.store(oneGroup({endpoint(15, api.baseUrl(), "r")}));
    env.prepare(1, 15);
    const QString text = sendSaved();
    EXPECT_EQ(env.dtm->LastResultCode(), -1);
    // The server's count and the module's own must agree, so an attempt cannot go unreported.
    EXPECT_EQ(api.requestCount(), GetParam().attempts);
    EXPECT_EQ(env.dtm->LastAttempts(), GetParam().attempts);
    EXPECT_TRUE(text.startsWith(QStringLiteral("HTTP/1.1 %1 ").arg(status))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("respuesta %1").arg(status))) << text.toStdString();
    // The cases hold no 2xx status, so below 400 means a redirect here. The text of a redirect
    // then shows where it pointed, while the other errors carry no Location line.
    EXPECT_EQ(text.contains("\r\nLocation: http://127.0.0.1:9/otra\r\n"), status < 400) << text.toStdString();
    Params p;
    p.add("P_IDE_TRAN", FieldType::String, env.dtm->IdeTran());
    const DataPacket call = env.query(
        "Select NUM_INTE, COD_HTTP from GN_RSAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN", p);
    // Two attempts still make one row; NUM_INTE carries their number and COD_HTTP the last status.
    ASSERT_EQ(call.rows.size(), 1);
    EXPECT_EQ(call.rows[0][0].toInt(), GetParam().attempts);
    EXPECT_EQ(call.rows[0][1].toInt(), status);
}

INSTANTIATE_TEST_SUITE_P(Statuses, RetryRuleTest,
                         ::testing::Values(RetryCase{"moved_301", 301, 1}, RetryCase{"found_302", 302, 1},
                                           RetryCase{"permanent_308", 308, 1}, RetryCase{"unauthorized_401", 401, 1},
                                           RetryCase{"forbidden_403", 403, 1}, RetryCase{"not_found_404", 404, 1},
                                           RetryCase{"conflict_409", 409, 1}, RetryCase{"too_large_413", 413, 1},
                                           RetryCase{"timeout_408", 408, 2}, RetryCase{"too_many_429", 429, 2},
                                           RetryCase{"server_error_500", 500, 2},
                                           RetryCase{"unavailable_503", 503, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsumeTest, AFirstFailureThenSuccessIsRecordedAsSuccess) {
    api.failOnceThen("/flaky", 200, R"({"second":true})");
    env.store(oneGroup({endpoint(16, api.baseUrl(), "flaky")}));
    env.prepare(1, 16);
    const QString text = sendSaved();
    // The failed first attempt leaves no trace in the text or in the transaction, just in the
    // request count.
    EXPECT_EQ(text, kOk + R"({"second":true})");
    EXPECT_EQ(api.requestCount(), 2);
    const QVariantList row = env.transactionRow(env.dtm->IdeTran());
    EXPECT_EQ(row.value(0).toInt(), 0);
    EXPECT_EQ(row.value(1).toString(), text);
}

TEST_F(ConsumeTest, ALongFailureIsReturnedWholeAndStoredInTheColumnsLength) {
    const std::string body(3000, 'e');
    api.alwaysFail("/long", 500, body);
    env.store(oneGroup({endpoint(17, api.baseUrl(), "long")}));
    env.prepare(1, 17);
    const QString text = sendSaved();
    // Unlike a success, a failure is not cut at 999: the 36 characters of the status line and the
    // 3000 of the body come back as 3036.
    EXPECT_EQ(text.size(), QStringLiteral("HTTP/1.1 500 Internal Server Error\r\n").size() + 3000);
    const QVariantList row = env.transactionRow(env.dtm->IdeTran());
    EXPECT_EQ(row.value(0).toInt(), -1);
    // The log takes the first 1000 characters, so for a long failure the returned text and the
    // recorded one differ.
    EXPECT_EQ(row.value(1).toString(), text.left(1000));
}

TEST_F(ConsumeTest, ARefusedConnectionIsOneAttemptWithAClearText) {
    int port = 0;
    {
        // The server exists just long enough to be given a free port. Once the block ends nothing
        // listens there, and the connection is refused.
        TestHttpServer gone;
        port = gone.port();
    }
    env.store(oneGroup({endpoint(18, QStringLiteral("http://127.0.0.1:%1").arg(port), "x")}));
    env.prepare(1, 18);
    const QString text = sendSaved();
    EXPECT_EQ(env.dtm->LastResultCode(), -1);
    // The wording is not fixed here; the test asks that there is a text and that the same one is
    // recorded.
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(env.transactionRow(env.dtm->IdeTran()).value(1).toString(), text);
}

TEST_F(ConsumeTest, AServerThatNeverAnswersTimesOut) {
    HttpSettings http = EngineTestEnv::defaultHttp();
    // The limits are passed when an environment is built, so this test makes a second one. The
    // fixture's server still answers it, while the send helpers work on env and cannot be used.
    http.totalTimeoutMs = 1500;
    EngineTestEnv slow(http);
    api.neverAnswer("/hang");
    slow.store(oneGroup({endpoint(19, api.baseUrl(), "hang")}));
    slow.prepare(1, 19);
    QElapsedTimer t;
    t.start();
    slow.dtm->AddExtendedDataToDataBase();
    const QString text = slow.dtm->ConsumeApiOnDemand(*slow.dtm->SClntGnCiapi);
    // Two attempts of 1.5 seconds would also fit in this bound, so it is the request count below
    // that shows there was no repeat.
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_EQ(slow.dtm->LastResultCode(), -1);
    EXPECT_EQ(api.requestCount(), 1); // a failure that is not an error status is not sent again
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(slow.transactionRow(slow.dtm->IdeTran()).value(0).toInt(), -1);
}

TEST_F(ConsumeTest, AResponseAboveTheSizeLimitIsAFailure) {
    HttpSettings http = EngineTestEnv::defaultHttp();
    // The reply has 100000 bytes, far beyond this limit, so the call must end as a failure
    // although its status is 200.
    http.maxResponseBytes = 4096;
    EngineTestEnv limited(http);
    api.replyWith("/huge", 200, std::string(100000, 'h'), "text/plain");
    limited.store(oneGroup({endpoint(24, api.baseUrl(), "huge")}));
    limited.prepare(1, 24);
    limited.dtm->AddExtendedDataToDataBase();
    const QString text = limited.dtm->ConsumeApiOnDemand(*limited.dtm->SClntGnCiapi);
    EXPECT_EQ(limited.dtm->LastResultCode(), -1);
    // The part that was read before the limit must not appear in the text, so a cut body is not
    // mistaken for a complete one.
    EXPECT_FALSE(text.contains("hhhh")) << text.left(200).toStdString();
    EXPECT_EQ(api.requestCount(), 1);
    EXPECT_EQ(limited.transactionRow(limited.dtm->IdeTran()).value(0).toInt(), -1);
}

TEST_F(ConsumeTest, CookiesAreKeptBetweenCalls) {
    api.setsCookie("/c", "SESION", "s-123");
    env.store(oneGroup({endpoint(20, api.baseUrl(), "c")}));
    env.prepare(1, 20);
    EXPECT_EQ(sendSaved(), kOk);
    // A new transaction on the same data module: the cookie belongs to the module and outlives the
    // transaction that received it. The first reply had no cookie to show, hence the empty body.
    env.prepare(1, 20);
    EXPECT_EQ(sendSaved(), kOk + "SESION=s-123");
}

TEST_F(ConsumeTest, AHeaderValueWithALineBreakIsRefusedNotFolded) {
    api.replyWith("/h", 200, "{}");
    CatalogueEndpoint e = endpoint(21, api.baseUrl(), "h");
    // Sent as it stands, this value would end its header line and begin another one named
    // X-Injected.
    e.headers = {item(1, "X-Bad", "S", QStringLiteral("a\r\nX-Injected: 1"))};
    env.store(oneGroup({e}));
    env.prepare(1, 21);
    const QString text = sendSaved();
    EXPECT_EQ(env.dtm->LastResultCode(), -1);
    // The call fails before a connection carries anything, so the server sees no request at all.
    EXPECT_EQ(api.requestCount(), 0) << text.toStdString();
}

TEST_F(ConsumeTest, TheAddressAlwaysJoinsItsPartsWithOneInsertedSlash) {
    api.replyWith("//v1/x", 200, "{}");
    // The base address already ends in a slash and the join adds its own without looking, so the
    // path becomes "//v1/x". Catalogues depend on the exact address, which is why the server is
    // set up for the doubled form.
    env.store(oneGroup({endpoint(26, api.baseUrl() + "/", "v1/x")}));
    env.prepare(1, 26);
    EXPECT_EQ(sendSaved(), kOk + "{}");
    EXPECT_EQ(api.lastRequest().path, QByteArray("//v1/x"));
}

TEST_F(ConsumeTest, AnAddressThatMerelyContainsHttpsChoosesTheTlsHandlerAndStillWorks) {
    api.replyWith("/httpsproxy/x", 200, "{}");
    env.store(oneGroup({endpoint(22, api.baseUrl(), "httpsproxy/x")}));
    env.prepare(1, 22);
    // The choice looks for "https" anywhere in the address, and here it stands in the path of an
    // http one. The TLS handler must therefore serve plain HTTP as well, which the send below
    // shows.
    EXPECT_TRUE(env.dtm->SetupHandlerByConsume(api.url("/httpsproxy/x")));
    EXPECT_FALSE(env.dtm->SetupHandlerByConsume(api.url("/plain")));
    EXPECT_EQ(sendSaved(), kOk + "{}");
}

TEST_F(ConsumeTest, AnUnknownBodyFormatSendsAndRecordsNothing) {
    api.replyWith("/z", 200, "{}");
    env.store(oneGroup({endpoint(23, api.baseUrl(), "z")}));
    // The format is changed in the table after the store and before prepare, which loads the
    // endpoint that the send uses.
    env.exec(QStringLiteral("Update GN_CIAPI set BDY_FRMT = 'Z' where COD_EMPR = 1 and COD_ENDP = 23"));
    env.prepare(1, 23);
    EXPECT_EQ(sendSaved(), QString());
    // Code 1 is neither the 0 of a success nor the -1 of a failed call: nothing was attempted.
    EXPECT_EQ(env.dtm->LastResultCode(), 1);
    EXPECT_EQ(api.requestCount(), 0);
    const QVariantList row = env.transactionRow(env.dtm->IdeTran());
    ASSERT_EQ(row.size(), 2);
    // prepare had already stored the transaction, so its row exists, with the result still null.
    EXPECT_TRUE(row[0].isNull());
}

// ---- TLS versions per endpoint

struct TlsCase {
    const char* name;
    TlsMode server;
    const char* autUsua;
    bool succeeds;
};

// Not based on ConsumeTest, because each case needs a server with its own TLS mode.
class TlsVersionTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TlsVersionTest, TakesTheMinimumFromTheEndpoint) {
    EngineTestEnv env;
    TestHttpServer server(GetParam().server);
    server.replyWith("/t", 200, "{}");
    CatalogueEndpoint e = endpoint(30, server.baseUrl(), "t");
    e.tls = QString::fromLatin1(GetParam().autUsua);
    env.store(oneGroup({e}));
    env.prepare(1, 30);
    env.dtm->AddExtendedDataToDataBase();
    const QString text = env.dtm->ConsumeApiOnDemand(*env.dtm->SClntGnCiapi);
    EXPECT_EQ(env.dtm->LastResultCode(), GetParam().succeeds ? 0 : -1) << text.toStdString();
    // When the handshake fails no HTTP request is made, so the server's count stays at 0.
    EXPECT_EQ(server.requestCount(), GetParam().succeeds ? 1 : 0);
}

// The endpoint's value is a minimum: "tls10" also reaches a server that speaks just 1.2, while
// "tls11" and "tls12" rule out one that speaks just 1.0. An empty value behaves as "tls10" does.
// In the last case the versions agree and the certificate's host name does not, which is enough to
// refuse.
INSTANTIATE_TEST_SUITE_P(Cases, TlsVersionTest,
                         ::testing::Values(TlsCase{"tls10_server_tls10_endpoint", TlsMode::Tls10Only, "tls10", true},
                                           TlsCase{"tls10_server_other_value", TlsMode::Tls10Only, "", true},
                                           TlsCase{"tls10_server_tls12_endpoint", TlsMode::Tls10Only, "tls12", false},
                                           TlsCase{"tls10_server_tls11_endpoint", TlsMode::Tls10Only, "tls11", false},
                                           TlsCase{"tls12_server_tls10_endpoint", TlsMode::Tls12Only, "tls10", true},
                                           TlsCase{"tls12_server_tls12_endpoint", TlsMode::Tls12Only, "tls12", true},
                                           TlsCase{"modern_server_tls12_endpoint", TlsMode::Default, "tls12", true},
                                           TlsCase{"wrong_host_name_refused", TlsMode::WrongName, "tls12", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The main endpoint names tls10 or no version at all: either way a TLS 1.2-only token call
// made first leaves it free to reach a TLS 1.0-only server.
class TlsPerCall : public ::testing::TestWithParam<const char*> {};

TEST_P(TlsPerCall, ATokenCallDoesNotChangeTheMainCallsVersions) {
    EngineTestEnv env;
    TestHttpServer tokens(TlsMode::Tls12Only);
    TestHttpServer legacy(TlsMode::Tls10Only);
    tokens.replyWith("/token", 200, R"({"access":"Bearer t12"})");
    legacy.replyWith("/old", 200, "{}");
    // The token endpoint demands 1.2 and is called first. Were its minimum kept for the next call,
    // the handshake with the 1.0-only server would fail.
    CatalogueEndpoint token = endpoint(40, tokens.baseUrl(), "token");
    token.tls = QStringLiteral("tls12");
    CatalogueEndpoint main = endpoint(41, legacy.baseUrl(), "old");
    main.tls = QString::fromLatin1(GetParam());
    main.auth = "R";
    main.tokenFrom = CatalogueSource{40, "access"};
    env.store(oneGroup({token, main}));
    env.prepare(1, 41);
    env.dtm->AddExtendedDataToDataBase();
    const QString text = env.dtm->ConsumeApiOnDemand(*env.dtm->SClntGnCiapi);
    EXPECT_EQ(env.dtm->LastResultCode(), 0) << text.toStdString();
    // The token can come only from the other server's reply, so this shows that both calls were
    // made, each with its own versions.
    EXPECT_EQ(legacy.lastRequest().header("Authorization"), "Bearer t12");
}

// A test name cannot be empty, so the empty parameter is shown as "no_version".
INSTANTIATE_TEST_SUITE_P(MainEndpoint, TlsPerCall, ::testing::Values("tls10", ""),
                         [](const auto& info) { return std::string(*info.param ? info.param : "no_version"); });

// ---- values and tokens from other endpoints

TEST_F(ConsumeTest, TheTokenComesFromANestedMemberOfAnotherEndpoint) {
    // The reply also has a "token" at the top level with another value. Taking it would mean the
    // path was not followed member by member.
    api.onPost("/auth", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data":{"session":{"token":"Bearer nested-1"}},"token":"top"})", "application/json");
    });
    api.replyWith("/main", 200, "{}");
    CatalogueEndpoint auth = endpoint(50, api.baseUrl(), "auth");
    auth.elements = {item(1, "client", "S", QStringLiteral("kv")), item(2, "secret", "S", QStringLiteral("s\"1"))};
    CatalogueEndpoint main = endpoint(51, api.baseUrl(), "main");
    main.auth = "R";
    main.tokenFrom = CatalogueSource{50, "data.session.token"};
    env.store(oneGroup({auth, main}));
    env.prepare(1, 51);
    EXPECT_EQ(sendSaved(), kOk + "{}");
    const QList<RecordedRequest> reqs = api.requests();
    // The source endpoint is called first and its answer goes into the main request, so the order
    // of the two is part of the result.
    ASSERT_EQ(reqs.size(), 2);
    EXPECT_EQ(reqs[0].path, "/auth");
    // A source endpoint's body is written compactly, without the line breaks and tabs of the main
    // document, but a quote inside a value is escaped in the same way.
    EXPECT_EQ(reqs[0].body, QByteArrayLiteral(R"({"client":"kv","secret":"s\"1"})"));
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer nested-1");
}

TEST_F(ConsumeTest, TheInternalBodyRepeatsMembersAndEscapes) {
    api.replyWith("/source", 200, R"({"valor":"v-1"})");
    api.echo("/main");
    CatalogueEndpoint source = endpoint(52, api.baseUrl(), "source");
    // Two elements share the name "id" on purpose. A body built through a JSON object would keep
    // one of them; both must be sent, in order.
    source.elements = {item(1, "id", "S", QStringLiteral("1")), item(2, "id", "S", QStringLiteral("2")),
                       item(3, "q", "S", QStringLiteral("say \"hi\"\n"))};
    CatalogueEndpoint main = endpoint(53, api.baseUrl(), "main");
    main.headers = {fetched(1, "X-Valor", 52, "valor")};
    main.elements = {fetched(2, "valor", 52, "valor")};
    env.store(oneGroup({source, main}));
    env.prepare(1, 53);
    const QString text = sendSaved();
    const QList<RecordedRequest> reqs = api.requests();
    // The header and the element take the same member, yet each makes its own call to the source;
    // the reply is not shared between them.
    ASSERT_EQ(reqs.size(), 3); // header value, element value, main call
    EXPECT_EQ(reqs[0].body, QByteArrayLiteral(R"({"id":"1","id":"2","q":"say \"hi\"\n"})"));
    EXPECT_EQ(reqs[2].header("X-Valor"), "v-1");
    EXPECT_EQ(text, kOk + "{\r\n\t\"valor\":\"v-1\"\r\n}");
}

// Values taken from replies arrive as the reply wrote them: an integer past 64 bits keeps its
// digits, and a reply that is a bare scalar is the value of an empty member path.
TEST_F(ConsumeTest, ValuesTakenFromRepliesKeepTheirDigits) {
    // The integer is 2^63, one more than a signed 64-bit number holds, and the fraction has more
    // digits than a double keeps. Passing either through a number would change its text.
    api.replyWith("/grande", 200, R"({"n":9223372036854775808,"d":0.10000000000000000001})");
    api.replyWith("/escalar", 200, "true");
    api.echo("/main");
    CatalogueEndpoint main = endpoint(59, api.baseUrl(), "main");
    // The empty path takes the whole reply, here the bare scalar true. The elements are of type S,
    // so all three values are sent in quotes.
    main.elements = {fetched(1, "n", 62, "n"), fetched(2, "d", 62, "d"), fetched(3, "b", 63, "")};
    env.store(oneGroup({endpoint(62, api.baseUrl(), "grande"), endpoint(63, api.baseUrl(), "escalar"), main}));
    env.prepare(1, 59);
    EXPECT_EQ(sendSaved(),
              kOk + "{\r\n\t\"n\":\"9223372036854775808\",\r\n\t\"d\":\"0.10000000000000000001\",\r\n\t\"b\":\"true\"\r\n}");
}

// A value that cannot be obtained from its endpoint is never sent in its place: the main call
// stops before anything leaves, and the transaction says which item, from where and why.
enum class Use { Token, Header, Element, FormElement };

// One way of using a value from another endpoint, with the reason it cannot be obtained. Two cases
// have an empty reason and check the opposite, that the value is sent.
struct UnobtainedCase {
    const char* name;
    Use use;
    const char* source; // path of the source endpoint on the test server; "" = a closed port
    const char* member;
    const char* why;    // expected end of the text; empty: the value is obtained and sent
    // Calls the source endpoint must have received, repeats included: 2 for a 500, 0 for the
    // closed port.
    int sourceCalls;
};

class UnobtainedValueTest : public ConsumeTest, public ::testing::WithParamInterface<UnobtainedCase> {};

TEST_P(UnobtainedValueTest, StopsTheCallBeforeAnythingIsSent) {
    const UnobtainedCase& c = GetParam();
    api.replyWith("/ok", 200, R"({"data":{"valor":"v-1","vacio":""}})");
    api.alwaysFail("/e404", 404, R"({"detalle":"interno"})");
    api.alwaysFail("/e500", 500, "sin datos");
    api.replyWith("/html", 200, "<html>no</html>", "text/html");
    api.echo("/main");
    // An empty source means that the first character is the string's end; the endpoint then points
    // at loopback port 1, where nothing is expected to listen.
    const QString base = *c.source ? api.baseUrl() : QStringLiteral("http://127.0.0.1:1");
    // The leading slash is dropped because the address is joined with one: "/e404" is stored as
    // "e404".
    CatalogueEndpoint source = endpoint(101, base, *c.source ? QString::fromLatin1(c.source).mid(1) : "x");
    CatalogueEndpoint main = endpoint(55, api.baseUrl(), "main", c.use == Use::FormElement ? "F" : "J");
    const QString member = QString::fromLatin1(c.member);
    // The name the message must give, changed below for a token or a header. From here on it hides
    // the builder item, so this test makes its items with fetched.
    QString item = QStringLiteral("valor");
    switch (c.use) {
    case Use::Token:
        main.auth = "R";
        main.tokenFrom = CatalogueSource{101, member};
        item = QStringLiteral("Authorization");
        break;
    case Use::Header: main.headers = {fetched(1, "X-Valor", 101, member)}; item = "X-Valor"; break;
    case Use::Element:
    case Use::FormElement: main.elements = {fetched(2, "valor", 101, member)}; break;
    }
    env.store(oneGroup({source, main}));
    env.prepare(1, 55);
    const QString text = sendSaved();
    QList<QByteArray> paths;
    for (const RecordedRequest& r : api.requests()) paths << r.path;
    // The main endpoint is called once when the value was obtained and not at all otherwise.
    EXPECT_EQ(paths.count("/main"), *c.why ? 0 : 1) << text.toStdString();
    // What is left after taking away the main calls are those to the source.
    EXPECT_EQ(paths.size() - paths.count("/main"), c.sourceCalls);
    // The cases where the value was obtained end here; the checks below concern the failure text.
    if (!*c.why) {
        EXPECT_EQ(env.dtm->LastResultCode(), 0) << text.toStdString();
        return;
    }
    EXPECT_EQ(env.dtm->LastResultCode(), -1);
    const QString start = QStringLiteral("No se obtuvo el valor de '%1' del endpoint 101: ").arg(item);
    EXPECT_TRUE(text.startsWith(start)) << text.toStdString();
    // A search inside the text, since some reasons continue with details that depend on the system
    // or the parser.
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.why))) << text.toStdString();
    EXPECT_FALSE(text.contains("interno")) << "the source's error body stays out of the text";
    const QVariantList row = env.transactionRow(env.dtm->IdeTran());
    EXPECT_EQ(row.value(0).toInt(), -1);
    EXPECT_EQ(row.value(1).toString(), text);
}

// A 404 is asked once and a 500 twice, as for a main call. The member "vacio" exists and is empty,
// which counts as a value and lets the call go on, unlike "data.otro", which the reply does not
// have.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnobtainedValueTest,
    ::testing::Values(
        UnobtainedCase{"token_connection_refused", Use::Token, "", "data.valor", "no se pudo conectar con el servidor (", 0},
        UnobtainedCase{"token_not_found_status", Use::Token, "/e404", "data.valor", "HTTP/1.1 404 Not Found", 1},
        UnobtainedCase{"header_server_error_after_retry", Use::Header, "/e500", "data.valor",
                       "HTTP/1.1 500 Internal Server Error", 2},
        UnobtainedCase{"element_not_json", Use::Element, "/html", "data.valor", ": Respuesta JSON no válida: ", 1},
        UnobtainedCase{"element_missing_member", Use::Element, "/ok", "data.otro",
                       "la respuesta no tiene el miembro 'data.otro'", 1},
        UnobtainedCase{"form_element_not_found_status", Use::FormElement, "/e404", "data.valor",
                       "HTTP/1.1 404 Not Found", 1}, // fetched once, into the request rows, as for JSON
        UnobtainedCase{"an_empty_member_is_a_value", Use::Header, "/ok", "data.vacio", "", 1},
        UnobtainedCase{"a_token_from_a_member", Use::Token, "/ok", "data.valor", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsumeTest, AValueTheUserEntersInPlaceOfAnUnobtainedOneIsSent) {
    api.alwaysFail("/e404", 404, "no");
    api.echo("/main");
    CatalogueEndpoint main = endpoint(57, api.baseUrl(), "main");
    main.elements = {fetched(1, "valor", 56, "x")};
    env.store(oneGroup({endpoint(56, api.baseUrl(), "e404"), main}));
    env.prepare(1, 57);
    // The source is called during prepare, so the reason is known before the user sends. The
    // element itself is left empty.
    ASSERT_EQ(env.dtm->UnobtainedValues(),
              QStringList{"No se obtuvo el valor de 'valor' del endpoint 56: HTTP/1.1 404 Not Found"});
    EXPECT_EQ(env.dtm->SClntGnDrapiElements->fieldByName("VAL_ITEM")->asString(), QString());
    // Giving the element a value by hand lifts the stop: the send below goes out with it although
    // the source never answered well.
    env.dtm->SClntGnDrapiElements->edit();
    env.dtm->SClntGnDrapiElements->fieldByName("VAL_ITEM")->setAsString("a mano");
    env.dtm->SClntGnDrapiElements->post();
    EXPECT_EQ(sendSaved(), kOk + "{\r\n\t\"valor\":\"a mano\"\r\n}");
}

TEST_F(ConsumeTest, AnEndpointThatDoesNotExistGivesAnEmptyValue) {
    api.echo("/main");
    CatalogueEndpoint main = endpoint(58, api.baseUrl(), "main");
    main.elements = {fetched(1, "valor", 999, "x")};
    env.store(oneGroup({main}));
    env.prepare(1, 58);
    // An endpoint code that the catalogue does not have gives an empty value, where an existing
    // endpoint that fails would stop the call.
    EXPECT_EQ(env.dtm->SClntGnDrapiElements->fieldByName("VAL_ITEM")->asString(), QString());
    EXPECT_EQ(api.requestCount(), 0);
}

// ---- circular configurations

TEST_F(ConsumeTest, ValuesThatLeadBackToTheirEndpointStopTheCall) {
    // 60 (form) takes a value from 61 (form), which takes one from 60 again.
    api.echo("/a");
    api.echo("/b");
    api.echo("/main");
    CatalogueEndpoint a = endpoint(60, api.baseUrl(), "a", "F");
    a.elements = {fetched(1, "desde_b", 61, "x")};
    CatalogueEndpoint b = endpoint(61, api.baseUrl(), "b", "F");
    b.elements = {fetched(1, "desde_a", 60, "x")};
    CatalogueEndpoint main = endpoint(62, api.baseUrl(), "main");
    main.elements = {fetched(1, "valor", 60, "x")};
    env.store(oneGroup({a, b, main}));
    env.prepare(1, 62);
    // The first argument is the chain of endpoints being resolved and the second the one met
    // again, which closes the chain in the text.
    EXPECT_EQ(TDtmVelorim::circularReferenceText({60, 61}, 60),
              QStringLiteral("Referencia circular entre endpoints: 60 -> 61 -> 60"));
    const QString text = sendSaved();
    // Each endpoint needs its value before it can be called, so the loop is found before any
    // request leaves.
    EXPECT_EQ(api.requestCount(), 0);
    // Each level puts its own item and endpoint before the reason it got from the next one. Read
    // from the left, the text leads from the main element down to the loop.
    EXPECT_EQ(text, "No se obtuvo el valor de 'valor' del endpoint 60: No se obtuvo el valor de 'desde_b' del "
                    "endpoint 61: No se obtuvo el valor de 'desde_a' del endpoint 60: Referencia circular entre "
                    "endpoints: 60 -> 61 -> 60");
}

TEST_F(ConsumeTest, ATokenEndpointThatNeedsTheSameTokenDoesNotRecurse) {
    // The token endpoint itself requires the main endpoint's token, which comes from it.
    api.replyWith("/token", 200, R"({"t":"Bearer ok"})");
    api.replyWith("/main", 200, "{}");
    CatalogueEndpoint token = endpoint(63, api.baseUrl(), "token");
    token.auth = "R";
    CatalogueEndpoint main = endpoint(64, api.baseUrl(), "main");
    main.auth = "R";
    main.tokenFrom = CatalogueSource{63, "t"};
    env.store(oneGroup({token, main}));
    env.prepare(1, 64);
    const QString text = sendSaved();
    EXPECT_EQ(api.requestCount(), 0);
    // The shortest loop, an endpoint that needs itself: the chain holds 63 and 63 is asked for
    // again, giving "63 -> 63".
    EXPECT_TRUE(text.endsWith(TDtmVelorim::circularReferenceText({63}, 63))) << text.toStdString();
    EXPECT_EQ(env.dtm->LastResultCode(), -1);
}

// ---- the transaction log

TEST_F(ConsumeTest, ArrayCellsAreNumberedAfterTheTopLevelElements) {
    api.replyWith("/arr", 200, "{}");
    CatalogueEndpoint e = endpoint(70, api.baseUrl(), "arr");
    // Items 1, 2 and 5 are top-level elements and take the first three places in the stored
    // request; 3 and 4 are columns of the array and take none of their own.
    e.elements = {item(1, "a", "S", QStringLiteral("1")), item(2, "filas", "A", QString()),
                  item(3, "c1", "S", QString(), 2), item(4, "c2", "S", QString(), 2),
                  item(5, "b", "S", QStringLiteral("2"))};
    env.store(oneGroup({e}));
    env.prepare(1, 70);
    env.goToElement("filas");
    env.addRow({"x1", "y1"});
    env.addRow({"x2", "y2"});
    sendSaved();
    EXPECT_TRUE(env.dtm->Transaction());

    Params p;
    p.add("P_IDE_TRAN", FieldType::String, env.dtm->IdeTran());
    const DataPacket cells = env.query(
        "Select SEC_ITEM, NMB_ITEM, VAL_ITEM, SEC_ITCT, IDX_EXTN from GN_DRAPI where COD_EMPR = :P_COD_EMPR and "
        "IDE_TRAN = :P_IDE_TRAN and SEC_ITCT is not null order by SEC_ITEM",
        p);
    ASSERT_EQ(cells.rows.size(), 4);
    // Cells are numbered row by row after the three elements: row 1 gives 4 and 5, row 2 gives 6
    // and 7.
    const QList<int> items{4, 5, 6, 7}, rows{1, 1, 2, 2};
    const QStringList names{"c1", "c2", "c1", "c2"}, values{"x1", "y1", "x2", "y2"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cells.rows[i][0].toInt(), items[i]);
        EXPECT_EQ(cells.rows[i][1].toString(), names[i]);
        EXPECT_EQ(cells.rows[i][2].toString(), values[i]);
        EXPECT_EQ(cells.rows[i][3].toInt(), 2);
        EXPECT_EQ(cells.rows[i][4].toInt(), rows[i]);
    }
    // Three elements and four cells; the column definitions add no rows.
    EXPECT_EQ(env.requestRowCount(env.dtm->IdeTran()), 7);
}

// The cells of every array are stored with the keys and audit values of the transaction, each
// with its own array, row, name and value, numbered on from the cells before them.
TEST_F(ConsumeTest, CellsOfTwoArraysCarryTheirOwnArrayAndTheTransactionsKeys) {
    api.replyWith("/arr", 200, "{}");
    CatalogueEndpoint e = endpoint(73, api.baseUrl(), "arr");
    // The arrays are catalogue items 1 and 4 but the first and second top-level elements, so the
    // two ways of numbering them can be told apart.
    e.elements = {item(1, "filas", "A", QString()), item(2, "c1", "S", QString(), 1), item(3, "c2", "S", QString(), 1),
                  item(4, "otras", "A", QString()), item(5, "d1", "S", QString(), 4)};
    env.store(oneGroup({e}));
    env.prepare(1, 73);
    env.goToElement("filas");
    env.addRow({"x1", "y1"});
    env.addRow({"x2", "y2"});
    env.goToElement("otras");
    env.addRow({"z1"});
    env.addRow({"z2"});
    env.addRow({"z3"});
    sendSaved();
    ASSERT_TRUE(env.dtm->Transaction());

    Params p;
    p.add("P_IDE_TRAN", FieldType::String, env.dtm->IdeTran());
    const DataPacket cells = env.query(
        "Select SEC_ITEM, NMB_ITEM, VAL_ITEM, SEC_ITCT, IDX_EXTN, TYP_ITEM, COD_ENDP, ACT_USUA, ACT_ESTA, ACT_HORA "
        "from GN_DRAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN and SEC_ITCT is not null "
        "order by SEC_ITEM",
        p);
    // The part of a stored cell that differs from one to the next; the columns that all cells
    // share are checked in the loop.
    struct Cell {
        int item;
        const char* name;
        const char* value;
        int array, row;
    };
    // Numbering begins at 3, after the two array elements, and runs on from the first array into
    // the second. The array column holds the catalogue item, 4 for "otras", and not its place 2.
    // Row numbers start again at 1 in each array.
    const Cell want[] = {{3, "c1", "x1", 1, 1}, {4, "c2", "y1", 1, 1}, {5, "c1", "x2", 1, 2}, {6, "c2", "y2", 1, 2},
                         {7, "d1", "z1", 4, 1}, {8, "d1", "z2", 4, 2},  {9, "d1", "z3", 4, 3}};
    ASSERT_EQ(cells.rows.size(), qsizetype(std::size(want)));
    for (qsizetype i = 0; i < cells.rows.size(); ++i) {
        const QVariantList& c = cells.rows[i];
        // Adds the cell's index to each failure message of this pass.
        SCOPED_TRACE(i);
        EXPECT_EQ(c[0].toInt(), want[i].item);
        EXPECT_EQ(c[1].toString(), QLatin1String(want[i].name));
        EXPECT_EQ(c[2].toString(), QLatin1String(want[i].value));
        EXPECT_EQ(c[3].toInt(), want[i].array);
        EXPECT_EQ(c[4].toInt(), want[i].row);
        EXPECT_EQ(c[5].toString(), QStringLiteral("E"));
        EXPECT_EQ(c[6].toInt(), 73);
        EXPECT_EQ(c[7].toString(), QStringLiteral("TESTER"));
        EXPECT_EQ(c[8].toString(), QStringLiteral("A"));
        EXPECT_EQ(c[9], cells.rows[0][9]); // one audit time for the cells of one save
    }
}

TEST_F(ConsumeTest, ArrayRowsAreReusedFromTheLastTransactionInOrder) {
    api.replyWith("/arr", 200, "{}");
    CatalogueEndpoint e = endpoint(71, api.baseUrl(), "arr");
    e.elements = {item(1, "filas", "A", QString()), item(2, "c1", "S", QString(), 1), item(3, "c2", "S", QString(), 1)};
    env.store(oneGroup({e}));

    env.prepare(1, 71);
    env.goToElement("filas");
    env.dtm->SetInfoValuesTransaction(); // no earlier transaction: nothing changes
    EXPECT_EQ(env.dtm->ClntExtendedData->recordCount(), 0);
    env.addRow({"r1a", "r1b"});
    env.addRow({"r2a", "r2b"});
    env.addRow({"r3a", "r3b"});
    sendSaved();
    // A later JSON-mode send keeps a transaction without cells: the rows before it are reused.
    env.prepare(1, 71, false);
    env.dtm->AddExtendedDataToDataBase();
    env.dtm->SendInfoJsonToAPI("{}");

    // A third transaction: its array starts empty, so rows seen after the next step can come only
    // from an earlier one.
    env.prepare(1, 71);
    env.goToElement("filas");
    EXPECT_EQ(env.dtm->ClntExtendedData->recordCount(), 0);
    env.dtm->SetInfoValuesTransaction();
    ClientDataSet& x = *env.dtm->ClntExtendedData;
    ASSERT_EQ(x.recordCount(), 3);
    QStringList seen;
    // Both columns are joined, so a value that changed rows or columns while being copied would
    // show.
    for (x.first(); !x.eof(); x.next()) seen << x.field(0)->asString() + "/" + x.field(1)->asString();
    EXPECT_EQ(seen, (QStringList{"r1a/r1b", "r2a/r2b", "r3a/r3b"}));
    // The rows are stored for the send.
    EXPECT_TRUE(env.dtm->Complex().contains("1"));
    // The copied rows reach the document without being edited or posted again.
    EXPECT_TRUE(env.dtm->BuildJsonRequest().contains("\"c1\":\"r3a\""));
}

TEST_F(ConsumeTest, ALeftTransactionIsDeletedAndASentOneKept) {
    api.replyWith("/t", 200, "{}");
    CatalogueEndpoint e = endpoint(72, api.baseUrl(), "t");
    e.headers = {item(1, "X-A", "S", QStringLiteral("1"))};
    e.elements = {item(2, "a", "S", QStringLiteral("1"))};
    env.store(oneGroup({e}));

    env.prepare(1, 72);
    const QString left = env.dtm->IdeTran();
    // 32 hexadecimal digits and 4 hyphens, in upper case and without the braces a GUID is often
    // written with.
    EXPECT_EQ(left.size(), 36);
    EXPECT_EQ(left, upperAscii(left));
    EXPECT_FALSE(left.contains('{'));
    EXPECT_EQ(env.transactionRow(left).size(), 2); // stored at once
    EXPECT_EQ(env.requestRowCount(left), 0);       // request rows still pending
    EXPECT_FALSE(env.dtm->Transaction());
    // What happens to a transaction that is prepared and never sent: its row is removed again.
    env.dtm->DropTransactioToDataBase();
    EXPECT_TRUE(env.transactionRow(left).isEmpty());

    env.prepare(1, 72);
    const QString sent = env.dtm->IdeTran();
    EXPECT_NE(sent, left);
    sendSaved();
    EXPECT_TRUE(env.dtm->Transaction());
    // One header and one element, written by the save that comes before the call.
    EXPECT_EQ(env.requestRowCount(sent), 2);
    EXPECT_EQ(env.transactionRow(sent).value(0).toInt(), 0);
}

TEST_F(ConsumeTest, ADeletedArrayRowIsNotSent) {
    api.echo("/arr");
    CatalogueEndpoint e = endpoint(73, api.baseUrl(), "arr");
    e.elements = {item(1, "filas", "A", QString()), item(2, "c", "S", QString(), 1)};
    env.store(oneGroup({e}));
    env.prepare(1, 73);
    env.goToElement("filas");
    env.addRow({"keep"});
    env.addRow({"drop"});
    // Moves to the row added last, "drop", which the next line deletes.
    env.dtm->ClntExtendedData->last();
    env.dtm->ClntExtendedData->deleteRecord();
    const QString text = sendSaved();
    // The endpoint echoes its body, so the response text shows what was sent.
    EXPECT_TRUE(text.contains("keep"));
    EXPECT_FALSE(text.contains("drop"));
    env.dtm->ClntExtendedData->first();
    env.dtm->ClntExtendedData->deleteRecord();
    // Deleting the last row takes away the array's whole entry, kept under its item number "1",
    // and does not leave an empty one behind.
    EXPECT_FALSE(env.dtm->Complex().contains("1"));
}

// Rows are entered one at a time, moving between two arrays and back, and the element the user
// stands on changes only by scrolling; the document and the stored rows are those of the same
// rows handed over at once.
TEST_F(ConsumeTest, RowsEnteredOneByOneGiveTheSameRequestAsTheSameRowsAtOnce) {
    api.echo("/arr");
    CatalogueEndpoint e = endpoint(75, api.baseUrl(), "arr");
    e.elements = {item(1, "a", "A", QString()), item(2, "x", "S", QString(), 1), item(3, "y", "S", QString(), 1),
                  item(4, "b", "A", QString()), item(5, "z", "S", QString(), 4), item(6, "fin", "S", QString("f"))};
    env.store(oneGroup({e}));

    env.prepare(1, 75);
    env.goToElement("a");
    env.addRow({"a1", "1"});
    env.addRow({"a2", "2"});
    env.goToElement("a"); // already there: nothing reloads
    env.addRow({"a3", "3"});
    env.goToElement("b");
    env.addRow({"b1"});
    env.goToElement("a");
    env.addRow({"a4", "4"});
    // The user ends on an element that is no array, so the document must come from the rows kept
    // for each array and not from those on screen.
    env.goToElement("fin");
    const QString oneByOne = env.dtm->BuildJsonRequest();
    sendSaved();
    const QString first = env.dtm->IdeTran();

    // Makes the stored form of an array's rows, a dataset saved to bytes with a string field per
    // column, so that rows can be given without the grid.
    auto image = [](const QStringList& names, const QList<QStringList>& rows) {
        ClientDataSet ds;
        for (const QString& n : names) ds.addFieldDef(FieldDef{n, FieldType::String, 50, true});
        ds.createDataSet();
        for (const QStringList& r : rows) ds.appendRecord(QVariantList(r.begin(), r.end()));
        return ds.saveToBytes();
    };
    env.prepare(1, 75);
    // The key is the array's item number as text, 1 for "a" and 4 for "b". The row a4 stands with
    // the others although it was entered after a visit to "b".
    env.dtm->Complex().setImage("1", image({"x", "y"}, {{"a1", "1"}, {"a2", "2"}, {"a3", "3"}, {"a4", "4"}}));
    env.dtm->Complex().setImage("4", image({"z"}, {{"b1"}}));
    EXPECT_EQ(env.dtm->BuildJsonRequest(), oneByOne);
    sendSaved();
    EXPECT_EQ(env.requestRowCount(env.dtm->IdeTran()), env.requestRowCount(first));
    EXPECT_EQ(env.requestRowCount(first), 3 + 4 * 2 + 1); // three elements, eight cells, one cell
    // Equal documents could both lack the last row, so its presence is checked by itself.
    EXPECT_TRUE(oneByOne.contains("\"x\":\"a4\""));
}

// Consumes one after the other with other rows of the same array, handed over at once or
// entered in the grid: each document and each set of stored cells holds its own rows only.
TEST_F(ConsumeTest, EachConsumeSendsAndStoresItsOwnArrayRows) {
    api.echo("/arr");
    CatalogueEndpoint e = endpoint(76, api.baseUrl(), "arr");
    e.elements = {item(1, "a", "A", QString()), item(2, "x", "S", QString(), 1)};
    env.store(oneGroup({e}));
    // A dataset with one string column, saved to bytes, with a record for each cell.
    auto image = [](const QStringList& cells) {
        ClientDataSet ds;
        ds.addFieldDef(FieldDef{QStringLiteral("x"), FieldType::String, 50, true});
        ds.createDataSet();
        for (const QString& c : cells) ds.appendRecord({c});
        return ds.saveToBytes();
    };
    struct Consume {
        QStringList cells;
        bool entered; // in the grid, one by one
    };
    // The set "uno", "dos" returns after a smaller and after a larger one, and both ways of giving
    // rows follow each other. Rows kept from the consume before, or a document reused because the
    // array looks the same, would show.
    const Consume consumes[] = {{{"uno", "dos"}, false}, {{"tres"}, false}, {{"uno", "dos"}, false},
                                {{"uno", "dos", "cuatro"}, true}, {{"uno", "dos"}, false}, {{"dos"}, true}};
    for (const Consume& c : consumes) {
        SCOPED_TRACE((c.cells.join(',') + (c.entered ? " entered" : " at once")).toStdString());
        // A new transaction for each consume, on the one data module that they share.
        env.prepare(1, 76);
        if (c.entered) {
            env.goToElement("a");
            for (const QString& cell : c.cells) env.addRow({cell});
        } else {
            env.dtm->Complex().setImage("1", image(c.cells));
        }
        const QString body = env.dtm->BuildJsonRequest();
        // Words outside the set must be absent as well, which catches rows left over from an
        // earlier consume. The quotes make the match a complete value.
        for (const QString word : {"uno", "dos", "tres", "cuatro"})
            EXPECT_EQ(body.contains('"' + word + '"'), c.cells.contains(word)) << word.toStdString();
        sendSaved();
        EXPECT_EQ(env.requestRowCount(env.dtm->IdeTran()), 1 + c.cells.size()); // the element and its cells
    }
}

// An array row being entered when the user moves to another element: posted for its own array
// when typed into (never stored under the element that is current at the post), dropped when
// left untouched.
struct PendingRowCase {
    const char* name;
    const char* moveTo;    // the element made current while the row is being entered
    bool typed;            // values typed into the row
    bool postAfterMove;    // the user posts with the other element current (the "+" then typing)
    const char* cells;     // the stored cells of the transaction: "array:name=value;..."
    const char* filasJson; // the array in the body sent
};

class PendingArrayRowTest : public ConsumeTest, public ::testing::WithParamInterface<PendingRowCase> {};

TEST_P(PendingArrayRowTest, BelongsToItsOwnArray) {
    const PendingRowCase& c = GetParam();
    api.echo("/arr");
    CatalogueEndpoint e = endpoint(75, api.baseUrl(), "arr");
    e.elements = {item(1, "filas", "A", QString()), item(2, "c1", "S", QString(), 1), item(3, "s", "S", QString("v")),
                  item(4, "otras", "A", QString()), item(5, "d1", "S", QString(), 4)};
    env.store(oneGroup({e}));
    env.prepare(1, 75);
    env.goToElement("filas");
    // One dataset object serves the arrays in turn and is refilled on each move, so the reference
    // stays good while its rows change.
    ClientDataSet& rows = *env.dtm->ClntExtendedData;
    // Opens a new row that is not posted yet, the state in which the user then moves away.
    rows.append();
    if (c.typed) rows.fieldByName("c1")->setAsString("x1");
    env.goToElement(c.moveTo);
    // The move may already have posted or dropped the row. A post is made only while the dataset
    // is still inserting.
    if (c.postAfterMove && rows.state() == DataSetState::Insert) rows.post();
    // Returning loads the rows kept for "filas", so the two checks that follow look at what was
    // stored for it.
    env.goToElement("filas"); // and back
    EXPECT_EQ(rows.state(), DataSetState::Browse);
    EXPECT_EQ(rows.recordCount(), c.typed ? 1 : 0) << "the row typed before the move is gone";
    sendSaved();
    Params p;
    p.add("P_IDE_TRAN", FieldType::String, env.dtm->IdeTran());
    const DataPacket cells = env.query(
        "Select SEC_ITCT, NMB_ITEM, VAL_ITEM from GN_DRAPI where COD_EMPR = :P_COD_EMPR and "
        "IDE_TRAN = :P_IDE_TRAN and SEC_ITCT is not null order by SEC_ITEM",
        p);
    QStringList stored;
    // Starts with the array's item number, so a row filed under the wrong element gives a
    // different text.
    for (const QVariantList& r : cells.rows)
        stored << QStringLiteral("%1:%2=%3").arg(r[0].toString(), r[1].toString(), r[2].toString());
    EXPECT_EQ(stored.join(';'), QString::fromLatin1(c.cells));
    EXPECT_TRUE(api.lastRequest().body.contains(c.filasJson)) << api.lastRequest().body.toStdString();
}

// The third case looks at "otras" in the body: it must be empty, since the row typed in "filas"
// may not follow the user there. An array without rows is written as brackets around a blank line.
// The untouched row leaves no cell and no entry in the document.
INSTANTIATE_TEST_SUITE_P(
    Moves, PendingArrayRowTest,
    ::testing::Values(PendingRowCase{"typed_then_a_plain_element", "s", true, false, "1:c1=x1",
                                     "\"filas\":[\r\n\t\t{\r\n\t\t\t\"c1\":\"x1\"\r\n\t\t}"},
                      PendingRowCase{"typed_then_posted_on_a_plain_element", "s", true, true, "1:c1=x1",
                                     "\"filas\":[\r\n\t\t{\r\n\t\t\t\"c1\":\"x1\"\r\n\t\t}"},
                      PendingRowCase{"typed_then_another_array", "otras", true, true, "1:c1=x1",
                                     "\"otras\":[\r\n\r\n\t]"},
                      PendingRowCase{"untouched_then_a_plain_element", "s", false, false, "",
                                     "\"filas\":[\r\n\r\n\t]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsumeTest, RowsCannotBeEnteredOnANonArrayElement) {
    CatalogueEndpoint e = endpoint(74, api.baseUrl(), "x");
    e.elements = {item(1, "filas", "A", QString()), item(2, "c", "S", QString(), 1), item(3, "s", "S", QString("v"))};
    env.store(oneGroup({e}));
    env.prepare(1, 74);
    env.goToElement("filas");
    // One field, for the array's single column "c".
    EXPECT_EQ(env.dtm->ClntExtendedData->fieldCount(), 1);
    env.goToElement("s");
    EXPECT_EQ(env.dtm->ClntExtendedData->fieldCount(), 1); // the previous row list stays
    // The fields still on screen are those of "filas", so the refusal has to come from the current
    // element. kv::Abort stops the append before a row exists that would belong to no array.
    EXPECT_THROW(env.dtm->ClntExtendedData->append(), kv::Abort);
}

} // namespace
