// Notes of one form saved by eight clients at once: each number is reserved on the server and
// the note applied as the notes window applies it; every note is stored, no number twice.
#include "../bridge/ServerFixture.h"

#include "appserver/Database.h"

#include <QDateTime>
#include <algorithm>
#include <mutex>
#include <thread>

using namespace kvtest;

namespace {

class NoteNumbersTest : public ServerTest {};

TEST_P(NoteNumbersTest, EightClientsSaveNotesOfOneForm) {
    if (m_server.isEmpty()) GTEST_SKIP();
    constexpr int kClients = 8;
    constexpr int kNotes = 100;
    // A note stored before the server reserved numbers: the reservations continue above it.
    m_admin->database().exec(QStringLiteral("insert into GN_NOTAS (ACT_USUA, ACT_HORA, ACT_ESTA, FOR_NOTA, RMT_NOTA, TEM_NOTA) "
                                            "values ('X', '2024-01-01', 'A', 'TFRMVELORIM', 5, 'antigua')"));
    // No note has a negative number, so opening this command returns the field definitions without
    // any rows. The same text goes to applyUpdates, and the order of its columns is the order that
    // newValues must follow below.
    const QString command = QStringLiteral("SELECT FOR_NOTA, RMT_NOTA, TEM_NOTA, USU_NOTA, ACT_USUA, ACT_HORA, ACT_ESTA "
                                           "FROM GN_NOTAS WHERE RMT_NOTA < 0");
    std::mutex m;
    QList<int> numbers;
    QStringList errors;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            try {
                auto b = loggedIn();
                const kv::DataPacket empty = b->open(QStringLiteral("DtsPGnNotas"), command, {});
                for (int i = 0; i < kNotes; ++i) {
                    // The number is reserved in a call of its own, before the note is applied. The
                    // reply holds the number at index 1, or the error text at index 0 when the
                    // call does not return 0.
                    QVariantList args{QVariantList{QStringLiteral("ReservarNumeroNota"), QStringLiteral("TFRMVELORIM")},
                                      QVariantList()};
                    if (b->call(QStringLiteral("Generic"), args).toInt() != 0)
                        throw kv::Error(args[1].toList().value(0).toString());
                    const int number = args[1].toList().value(1).toInt();
                    kv::Delta delta{empty.fields, {}};
                    kv::DeltaRow row;
                    row.kind = kv::UpdateKind::Insert;
                    // Values go by position: form, number, text, the user twice, time and state,
                    // as in the select list above. Changing that list without this one would put
                    // values into the wrong columns.
                    row.newValues = {QStringLiteral("TFRMVELORIM"), number, QStringLiteral("nota %1.%2").arg(c).arg(i),
                                     QStringLiteral("ANA"), QStringLiteral("ANA"), QDateTime::currentDateTime(),
                                     QStringLiteral("A")};
                    delta.rows << row;
                    const kv::ApplyResult r = b->applyUpdates(QStringLiteral("DtsPGnNotas"), command, {}, delta, 0);
                    // Locked only after the reservation and the apply, so that the clients really
                    // compete on the server and not for this mutex.
                    std::lock_guard lock(m);
                    if (!r.errors.isEmpty()) errors << r.errors[0].message;
                    numbers << number;
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(m);
                errors << QString::fromUtf8(e.what());
            }
        });
    for (std::thread& t : clients) t.join();
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QStringLiteral("; ")).toStdString();
    std::sort(numbers.begin(), numbers.end());
    ASSERT_EQ(numbers.size(), kClients * kNotes);
    // Equal numbers are neighbours once sorted, so one pass finds any repeat. Gaps are not
    // checked, unlike in the test of the consecutive counters.
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()); // none twice
    // The note inserted at the start already uses 5, so even the lowest reserved number must be
    // greater.
    EXPECT_GT(numbers.front(), 5);
    QSqlQuery q = m_admin->database().prepareOrdered(
        QStringLiteral("select count(*), count(distinct RMT_NOTA) from GN_NOTAS where FOR_NOTA = 'TFRMVELORIM'"), {});
    m_admin->database().exec(q);
    ASSERT_TRUE(q.next());
    // The 800 notes of the clients and the one inserted at the start make 801. The distinct count
    // must be the same, which proves uniqueness in the table itself and not only among the numbers
    // the clients received.
    EXPECT_EQ(q.value(0).toInt(), kClients * kNotes + 1);
    EXPECT_EQ(q.value(1).toInt(), kClients * kNotes + 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, NoteNumbersTest, ::testing::Values(Engine::SQLite, Engine::PG), engineName);

} // namespace
