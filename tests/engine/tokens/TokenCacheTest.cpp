// The token cache against a real token endpoint on loopback: how many token calls a series of
// main calls makes for each lifetime the token response can give, the refresh on 401, and the
// default that fetches the token for every call; the store shared by many threads.

#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/TestHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace kv;
using namespace kv::test;

namespace {

QString jwt(qint64 exp) {
    const auto part = [](const QByteArray& json) {
        return QString::fromLatin1(
            json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"none"})") + "." +
           part(QStringLiteral(R"({"sub":"ana","exp":%1})").arg(exp).toLatin1()) + ".firma";
}

QString reply(const QString& token, const QString& extra = {}) {
    return QStringLiteral(R"({"access_token":"%1"%2})").arg(token, extra);
}

class TokenCache : public ::testing::Test {
protected:
    // The token endpoint answers `tokenReply(n)` for its n-th call (from 1); the main endpoint
    // takes only the token it was told to take (any when empty).
    void SetUp() override {
        api.onPost("/token", [this](const httplib::Request&, httplib::Response& res) {
            const int n = ++tokenCalls;
            std::lock_guard lock(mutex);
            res.set_content(tokenReply(n).toStdString(), "application/json");
        });
        api.onPost("/v1/x", [this](const httplib::Request& req, httplib::Response& res) {
            ++mainCalls;
            std::lock_guard lock(mutex);
            const bool taken = accepted.isEmpty() ||
                               QString::fromStdString(req.get_header_value("Authorization")) == accepted;
            res.status = taken ? 200 : 401;
            res.set_content(taken ? R"({"ok":true})" : R"({"error":"token"})", "application/json");
        });
        CatalogueEndpoint token = endpoint(40, api.baseUrl(), "token");
        CatalogueEndpoint main = endpoint(41, api.baseUrl(), "v1/x");
        main.auth = "R";
        main.tokenFrom = CatalogueSource{40, "access_token"};
        env.store(oneGroup({token, main}));
    }

    int sendMain() {
        env.prepare(1, 41);
        env.dtm->AddExtendedDataToDataBase();
        env.dtm->ConsumeApiOnDemand(*env.dtm->SClntGnCiapi);
        return env.dtm->LastResultCode();
    }

    std::function<QString(int)> tokenReply = [](int n) { return reply(QStringLiteral("Bearer t%1").arg(n)); };
    QString accepted;
    std::mutex mutex;
    std::atomic<int> tokenCalls{0}, mainCalls{0};
    EngineTestEnv env;
    TestHttpServer api;
};

TEST_F(TokenCache, OffByDefaultEveryCallFetchesItsToken) {
    EXPECT_FALSE(env.dtm->tokenCache());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sendMain(), 0);
    EXPECT_EQ(tokenCalls, 3);
    EXPECT_EQ(mainCalls, 3);
}

struct LifetimeCase {
    const char* name;
    std::function<QString(int)> reply; // the token response of the n-th token call
    int defaultSeconds;
    int tokenCalls; // for five main calls
};

class TokenLifetime : public TokenCache, public ::testing::WithParamInterface<LifetimeCase> {};

TEST_P(TokenLifetime, FiveMainCallsMakeTheTokenCallsTheLifetimeAllows) {
    tokenReply = GetParam().reply;
    env.dtm->setTokenCache(true, GetParam().defaultSeconds);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sendMain(), 0) << i;
    EXPECT_EQ(tokenCalls, GetParam().tokenCalls);
    EXPECT_EQ(mainCalls, 5);
}

const qint64 kNow = QDateTime::currentSecsSinceEpoch();

INSTANTIATE_TEST_SUITE_P(
    Responses, TokenLifetime,
    ::testing::Values(
        LifetimeCase{"expires_in_an_hour",
                     [](int n) { return reply(QStringLiteral("t%1").arg(n), R"(,"expires_in":3600)"); }, 300,
                     1},
        LifetimeCase{"expires_in_as_text",
                     [](int n) { return reply(QStringLiteral("t%1").arg(n), R"(,"expires_in":"3600")"); }, 0,
                     1},
        LifetimeCase{"expires_in_zero",
                     [](int n) { return reply(QStringLiteral("t%1").arg(n), R"(,"expires_in":0)"); }, 300, 5},
        LifetimeCase{"jwt_valid_an_hour", [](int) { return reply("Bearer " + jwt(kNow + 3600)); }, 0, 1},
        LifetimeCase{"jwt_expired", [](int) { return reply("Bearer " + jwt(kNow - 60)); }, 300, 5},
        LifetimeCase{"no_lifetime_default", [](int n) { return reply(QStringLiteral("t%1").arg(n)); }, 300,
                     1},
        LifetimeCase{"no_lifetime_default_zero", [](int n) { return reply(QStringLiteral("t%1").arg(n)); }, 0,
                     5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenCache, A401WithAKeptTokenFetchesAFreshOneForTheOneRetry) {
    env.dtm->setTokenCache(true);
    accepted = QStringLiteral("Bearer t1");
    EXPECT_EQ(sendMain(), 0);
    {
        std::lock_guard lock(mutex);
        accepted = QStringLiteral("Bearer t2"); // the server moved on
    }
    EXPECT_EQ(sendMain(), 0);
    EXPECT_EQ(env.dtm->LastAttempts(), 2);
    EXPECT_EQ(tokenCalls, 2);
    EXPECT_EQ(mainCalls, 3);
    EXPECT_EQ(api.lastRequest().header("Authorization"), "Bearer t2");
    // The fresh token is kept.
    EXPECT_EQ(sendMain(), 0);
    EXPECT_EQ(tokenCalls, 2);

    // Still one retry: a fresh token the server refuses too ends the call as -1.
    {
        std::lock_guard lock(mutex);
        accepted = QStringLiteral("Bearer nunca");
    }
    EXPECT_EQ(sendMain(), -1);
    EXPECT_EQ(env.dtm->LastAttempts(), 2);
    EXPECT_EQ(tokenCalls, 3);
    EXPECT_EQ(mainCalls, 6);
    // A 401 with a token just fetched is the answer: no second token call, no retry.
    EXPECT_EQ(sendMain(), -1);
    EXPECT_EQ(env.dtm->LastAttempts(), 1);
    EXPECT_EQ(tokenCalls, 4);
    EXPECT_EQ(mainCalls, 7);
}

// Callers that share one store from many threads (the workers of a run): those that miss
// together make one token call; a worker refused with the old token does not drop the fresh
// one another worker already kept.
TEST(TokenStoreShared, WorkersThatMissTogetherMakeOneTokenCall) {
    kv::TokenStore store(300);
    std::atomic<int> fetches{0};
    const auto fetch = [&] {
        const int n = ++fetches;
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // everyone arrives meanwhile
        return kv::TokenStore::Fetched{true, QStringLiteral("t%1").arg(n), {}, std::nullopt};
    };
    std::vector<std::thread> workers;
    std::vector<QString> got(8);
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&, w] { got[size_t(w)] = store.take("40/access_token", fetch).fetched.value; });
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(fetches, 1);
    for (const QString& v : got)
        EXPECT_EQ(v, "t1");

    // Worker A is refused t1 and keeps t2; worker B, refused t1 too, forgets t1: t2 stays.
    store.forget("40/access_token", "t1");
    EXPECT_EQ(store.take("40/access_token", fetch).fetched.value, "t2");
    store.forget("40/access_token", "t1");
    const kv::TokenStore::Taken again = store.take("40/access_token", fetch);
    EXPECT_TRUE(again.cached);
    EXPECT_EQ(again.fetched.value, "t2");
    EXPECT_EQ(fetches, 2);

    // A failed fetch keeps nothing; a token without lifetime under a zero default neither.
    kv::TokenStore none(0);
    EXPECT_FALSE(none.take("k",
                           [] {
                               return kv::TokenStore::Fetched{false, {}, "caído", std::nullopt};
                           })
                     .fetched.ok);
    EXPECT_FALSE(none.take("k", fetch).cached);
    EXPECT_FALSE(none.take("k", fetch).cached);
}

// A nested fetch on the same thread (a token endpoint whose own token comes from a third one)
// does not wait for itself.
TEST(TokenStoreShared, ANestedFetchOnTheSameThreadGoesThrough) {
    kv::TokenStore store(300);
    const kv::TokenStore::Taken outer = store.take("41/t", [&] {
        const kv::TokenStore::Taken inner = store.take("40/t", [] {
            return kv::TokenStore::Fetched{true, "interno", {}, std::nullopt};
        });
        return kv::TokenStore::Fetched{true, "con " + inner.fetched.value, {}, std::nullopt};
    });
    EXPECT_EQ(outer.fetched.value, "con interno");
}

} // namespace
