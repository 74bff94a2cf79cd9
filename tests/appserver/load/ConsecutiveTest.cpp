// Consecutive numbers taken on the server: each result of a read of the counter, and eight
// clients taking numbers from one counter of each kind at once.
#include "../bridge/ServerFixture.h"

#include "appserver/Database.h"

#include <QDate>
#include <algorithm>
#include <mutex>
#include <thread>

using namespace kvtest;

namespace {

// The result is the return value of the call, and a refusal to give a number does not show in it.
// The refusal is in number: -1 for an unknown document, -2 for a counter at its limit, -3 when the
// counter or its period has no row. The text numbered is "S" or "N".
struct Taken {
    int result;
    int number;
    QString numbered;
};

// Calls TomarConsecutivo through Generic, which writes its reply into the second argument: the
// number at index 1 and the flag at index 2. QVariantList::value returns an invalid variant for a
// missing index, so a short reply reads as 0 and an empty text instead of failing.
Taken take(kv::AppServer& b, int company, int document, QDate date) {
    QVariantList args{QVariantList{QStringLiteral("TomarConsecutivo"), company, document, date}, QVariantList()};
    const int r = b.call(QStringLiteral("Generic"), args).toInt();
    const QVariantList out = args[1].toList();
    return {r, out.value(1).toInt(), out.value(2).toString()};
}

} // namespace

class ConsecutiveTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // With no server there is no database to fill. The tests check m_server again before they
        // use it.
        if (m_server.isEmpty()) return;
        // The period rows exist only for the year 2024 and for May 2024, so other dates can be
        // used to provoke a missing period. Counter 2 has its kind in lower case and must still
        // behave as annual.
        kv::server::Database& db = m_admin->database();
        // Documents 1-3 numbered by counters 1 (permanent), 2 (annual, 1..100), 3 (monthly);
        // 4 not numbered; 5 numbered by a counter that does not exist; 6 by a permanent at 0.
        for (const char* sql : {
                 "insert into GN_DOCUM values ('X', '2024-01-01', 'A', 1, 1, 'S', 1)",
                 "insert into GN_DOCUM values ('X', '2024-01-01', 'A', 1, 2, 'S', 2)",
                 "insert into GN_DOCUM values ('X', '2024-01-01', 'A', 1, 3, 'S', 3)",
                 "insert into GN_DOCUM values ('X', '2024-01-01', 'A', 1, 4, 'N', 1)",
                 "insert into GN_DOCUM values ('X', '2024-01-01', 'A', 1, 5, 'S', 9)",
                 "insert into GN_DOCUM values ('X', '2024-01-01', 'A', 1, 6, 'S', 6)",
                 "insert into GN_CONSE values ('X', '2024-01-01', 'A', 1, 1, 1, 'P')",
                 "insert into GN_CONSE values ('X', '2024-01-01', 'A', 1, 2, 0, 'a')",
                 "insert into GN_CONSE values ('X', '2024-01-01', 'A', 1, 3, 0, 'M')",
                 "insert into GN_CONSE values ('X', '2024-01-01', 'A', 1, 6, 0, 'P')",
                 "insert into GN_PERCO values ('X', '2024-01-01', 'A', 1, 2, 2024, 0, 1, 100)",
                 "insert into GN_PERCO values ('X', '2024-01-01', 'A', 1, 3, 2024, 5, 1, 0)",
             })
            db.exec(QString::fromLatin1(sql));
    }
};

TEST_P(ConsecutiveTest, EachResultOfTheCounter) {
    if (m_server.isEmpty()) GTEST_SKIP();
    auto b = loggedIn();
    const QDate may(2024, 5, 10);
    // The cases run in order on the same counters: "permanent again" expects 2 only because the
    // case before it took 1. Inserting or moving a case changes the numbers expected after it.
    struct Case {
        const char* name;
        int document;
        QDate date;
        int number;
        const char* numbered;
    };
    for (const Case& c : {
             Case{"permanent", 1, may, 1, "S"},
             Case{"permanent again", 1, may, 2, "S"},
             Case{"annual", 2, may, 1, "S"},
             Case{"monthly", 3, may, 1, "S"},
             Case{"monthly without its month", 3, QDate(2024, 6, 1), -3, "S"},
             Case{"annual without its year", 2, QDate(2025, 1, 1), -3, "S"},
             Case{"not numbered", 4, may, 0, "N"},
             Case{"no counter row", 5, may, -3, "S"},
             Case{"counter at zero", 6, may, 0, "S"}, // told apart from "not numbered"
             Case{"no such document", 99, may, -1, "N"},
         }) {
        const Taken t = take(*b, 1, c.document, c.date);
        // Every case returns 0, the refused ones included, because the call itself worked.
        EXPECT_EQ(t.result, 0) << c.name;
        EXPECT_EQ(t.number, c.number) << c.name;
        EXPECT_EQ(t.numbered, QString::fromLatin1(c.numbered)) << c.name;
    }
    EXPECT_EQ(take(*b, 2, 1, may).result, 1); // a company the user may not enter with this session
}

// Each client takes 500 numbers for each of three documents, so every counter gives out 4000.
// Errors are gathered in a list and asserted on the main thread after the join.
TEST_P(ConsecutiveTest, EightClientsTakeOneRangeFromEachKind) {
    if (m_server.isEmpty()) GTEST_SKIP();
    constexpr int kClients = 8;
    constexpr int kTakes = 500;
    const QDate may(2024, 5, 10);
    kv::server::Database& db = m_admin->database();
    // The annual counter is set up with a limit of 100, far below the 4000 numbers taken here. A
    // limit of 0 lets it run on.
    db.exec(QStringLiteral("update GN_PERCO set MAX_CONS = 0 where COD_CONS = 2"));
    std::mutex m;
    QMap<int, QList<int>> got;
    QStringList errors;
    std::vector<std::thread> clients;
    for (int n = 0; n < kClients; ++n)
        clients.emplace_back([&] {
            try {
                auto b = loggedIn();
                for (int i = 0; i < kTakes; ++i)
                    for (int document : {1, 2, 3}) {
                        const Taken t = take(*b, 1, document, may);
                        // The lock is taken after the number has been obtained. Holding it during
                        // the call would make the clients take turns, and the test would no longer
                        // exercise concurrent takes.
                        std::lock_guard lock(m);
                        if (t.result != 0 || t.number <= 0) errors << QStringLiteral("documento %1: %2").arg(document).arg(t.number);
                        got[document] << t.number;
                    }
            } catch (const std::exception& e) {
                // An exception that left the thread function would end the whole process, so it is
                // turned into an entry of the list.
                std::lock_guard lock(m);
                errors << QString::fromUtf8(e.what());
            }
        });
    for (std::thread& t : clients) t.join();
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QStringLiteral("; ")).toStdString();
    for (int document : {1, 2, 3}) {
        QList<int> numbers = got[document];
        std::sort(numbers.begin(), numbers.end());
        ASSERT_EQ(numbers.size(), kClients * kTakes) << document;
        // After sorting, position i must hold i + 1, which finds both repeats and gaps: 1, 2, 2, 4
        // already fails at the third position, where 3 is expected.
        for (int i = 0; i < numbers.size(); ++i) {
            ASSERT_EQ(numbers[i], i + 1) << "documento " << document;
        }
    }
}

TEST_P(ConsecutiveTest, AnAnnualCounterStopsAtItsLimit) {
    if (m_server.isEmpty()) GTEST_SKIP();
    auto b = loggedIn();
    const QDate may(2024, 5, 10);
    for (int i = 1; i <= 100; ++i) {
        ASSERT_EQ(take(*b, 1, 2, may).number, i);
    }
    // Asked twice to show that a refusal is stable and does not move the counter past its limit.
    EXPECT_EQ(take(*b, 1, 2, may).number, -2);
    EXPECT_EQ(take(*b, 1, 2, may).number, -2);
    // SiguienteConsecutivo reports the same exhausted counter in another way: the call returns 1
    // and the reply starts with a message, where TomarConsecutivo returns 0 and the number -2.
    QVariantList old{QVariantList{QStringLiteral("SiguienteConsecutivo"), 1, 2, may}, QVariantList()};
    EXPECT_EQ(b->call(QStringLiteral("Generic"), old).toInt(), 1);
    EXPECT_EQ(old[1].toList().value(0).toString(), QStringLiteral("El consecutivo superó su límite"));
}

INSTANTIATE_TEST_SUITE_P(Backends, ConsecutiveTest, ::testing::Values(Engine::SQLite, Engine::PG), engineName);
