// The demo's sample API answers as its README documents, through the engine's HTTP client.
#include "apps/sample-api/SampleApi.h"
#include "platform/net/HttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Gives each test its own API server on this machine and sends it POST requests, checking the
// status and the JSON that comes back. SetUp has to succeed before post() is used, because the URL
// is built from the port that start() returned. The tests read replies through json(), which turns
// a body that is not a JSON object into an empty one, so a wrong reply shows up as a failed
// comparison.
class SampleApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        kv::SampleApiOptions options;
        // Port 0 lets the system pick a free port, so the real number is known only from what
        // start() returns.
        options.port = 0;
        options.token = QStringLiteral("tok-1");
        api = std::make_unique<kv::SampleApi>(options);
        port = api->start();
        ASSERT_GT(port, 0);
    }

    kv::HttpResponse post(const char* path, QByteArray body, QByteArray type,
                          QList<QPair<QByteArray, QByteArray>> headers = {}) {
        kv::HttpRequest r;
        r.url = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path));
        r.body = std::move(body);
        r.contentType = type;
        r.accept = type;
        r.headers = std::move(headers);
        return client.post(r);
    }

    static QJsonObject json(const kv::HttpResponse& res) { return QJsonDocument::fromJson(res.body).object(); }

    // Declared before the client, so it is destroyed after it and the server outlives the client
    // that talks to it.
    std::unique_ptr<kv::SampleApi> api;
    int port = 0;
    kv::HttpClient client{kv::HttpSettings{}};
};

TEST_F(SampleApiTest, TokenSitsInANestedMember) {
    const kv::HttpResponse res = post("/auth/token", "{}", "application/json");
    ASSERT_EQ(res.statusLine, "HTTP/1.1 200 OK") << res.error.toStdString();
    const QJsonObject data = json(res).value(QStringLiteral("data")).toObject();
    EXPECT_EQ(data.value(QStringLiteral("access_token")).toString(), "tok-1");
    EXPECT_EQ(data.value(QStringLiteral("authorization")).toString(), "Bearer tok-1");
}

TEST_F(SampleApiTest, EchoesJsonAndFormsWithoutEchoingTheAuthorizationValue) {
    const kv::HttpResponse j = post("/echo/json", R"({"a":"x\"y","n":[1,2]})", "application/json",
                                    {{"Authorization", "Bearer tok-1"}, {"X-Site", "norte"}});
    ASSERT_TRUE(j.isSuccess()) << j.error.toStdString();
    const QJsonObject echoed = json(j);
    EXPECT_EQ(echoed.value(QStringLiteral("json")).toObject().value(QStringLiteral("a")).toString(), "x\"y");
    EXPECT_EQ(echoed.value(QStringLiteral("contentType")).toString(), "application/json");
    EXPECT_EQ(echoed.value(QStringLiteral("headers")).toObject().value(QStringLiteral("X-Site")).toString(), "norte");
    EXPECT_TRUE(echoed.value(QStringLiteral("authorization")).toObject().value(QStringLiteral("present")).toBool());
    // Searches the whole raw body, so the token may not turn up under any other member either.
    EXPECT_FALSE(j.body.contains("tok-1"));

    // The name x is sent twice: the reply has to list fields in order and keep repeats, giving
    // three entries with "2" last. An object keyed by name would keep just one x.
    const kv::HttpResponse f =
        post("/echo/form", kv::HttpClient::encodeForm({{"name", QStringLiteral("Ana Núñez")}, {"x", "1"}, {"x", "2"}}),
             "application/x-www-form-urlencoded");
    const QJsonArray fields = json(f).value(QStringLiteral("fields")).toArray();
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0].toObject().value(QStringLiteral("value")).toString(), QStringLiteral("Ana Núñez"));
    EXPECT_EQ(fields[2].toObject().value(QStringLiteral("value")).toString(), "2");

    // Malformed JSON still gets a success status; the parse failure is told in the jsonError
    // member.
    const kv::HttpResponse broken = post("/echo/json", "{not json", "application/json");
    EXPECT_TRUE(broken.isSuccess());
    EXPECT_TRUE(json(broken).contains(QStringLiteral("jsonError")));
}

TEST_F(SampleApiTest, EmployeesWantTheToken) {
    const kv::HttpResponse none = post("/employees", R"({"name":"Ana"})", "application/json");
    EXPECT_EQ(none.statusLine, "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(json(none).value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(), 401);
    EXPECT_EQ(post("/employees", "{}", "application/json", {{"Authorization", "Bearer wrong"}}).status, 401);

    // The token is accepted with the Bearer prefix and also bare.
    for (const QByteArray& auth : {QByteArray("Bearer tok-1"), QByteArray("tok-1")}) {
        const kv::HttpResponse ok = post("/employees", R"({"name":"Ana"})", "application/json", {{"Authorization", auth}});
        EXPECT_EQ(ok.status, 201) << auth.constData();
        EXPECT_EQ(json(ok).value(QStringLiteral("data")).toObject().value(QStringLiteral("employee")).toObject()
                      .value(QStringLiteral("name")).toString(), "Ana");
    }
}

TEST_F(SampleApiTest, FlakyFailsEveryOtherCall) {
    // The order matters: the first call to a new server fails, the second succeeds, the third
    // fails. A client that repeated a 503 by itself would report 200 here.
    EXPECT_EQ(post("/flaky", "{}", "application/json").status, 503);
    EXPECT_EQ(post("/flaky", "{}", "application/json").status, 200);
    EXPECT_EQ(post("/flaky", "{}", "application/json").status, 503);
}

} // namespace
