// Batches of writes on SQLite, on PostgreSQL and through the network server: each step answers
// and stores what it would have alone, whatever the steps around it did, and a busy SQLite file
// makes the whole batch wait and run once.
#include "ServerFixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <future>

using namespace kvtest;
using kv::Delta;
using kv::DeltaRow;
using kv::FieldType;
using kv::Params;
using kv::UpdateKind;
using kv::WriteStep;
using kv::WriteStepResult;

namespace {

const QString kProvider = QStringLiteral("SPrvdrGnDrapiElements");

DeltaRow insertRow(const kv::FieldDefs& fields, int company, int sec, const QVariant& name, const QString& value) {
    DeltaRow r;
    r.kind = UpdateKind::Insert;
    for (const kv::FieldDef& f : fields) {
        const QString n = f.name;
        if (n == "ACT_USUA") r.newValues << QStringLiteral("ANA");
        else if (n == "ACT_HORA") r.newValues << QDateTime(QDate(2025, 3, 1), QTime(8, 0));
        else if (n == "ACT_ESTA") r.newValues << QStringLiteral("A");
        else if (n == "COD_EMPR") r.newValues << company;
        else if (n == "COD_ENDP") r.newValues << 5;
        else if (n == "IDE_TRAN") r.newValues << QStringLiteral("TB");
        else if (n == "SEC_ITEM") r.newValues << sec;
        else if (n == "NMB_ITEM") r.newValues << name;
        else if (n == "TYP_ITEM") r.newValues << QStringLiteral("E");
        else if (n == "TYP_DATA") r.newValues << QStringLiteral("S");
        else if (n == "VAL_ITEM") r.newValues << value;
        else r.newValues << QVariant();
    }
    return r;
}

// One row of an apply step: its SEC_ITEM; a null name makes the database refuse it, company 3
// is one the user may not enter.
struct Row {
    int sec;
    bool named = true;
    int company = 1;
};

struct Step {
    enum Kind { Apply, Statement, UnknownProvider } kind;
    QList<Row> rows;      // Apply
    int maxErrors = -1;
    QString sql;          // Statement
    bool onlyAfterSuccess = false;
};

Step apply(QList<Row> rows, int maxErrors = -1, Step::Kind kind = Step::Apply) {
    return {kind, std::move(rows), maxErrors, {}, false};
}
Step sql(const char* text, bool onlyAfterSuccess = false) {
    return {Step::Statement, {}, -1, QString::fromUtf8(text), onlyAfterSuccess};
}

struct BatchCase {
    const char* name;
    QList<Step> steps;
    QList<int> stored; // the SEC_ITEMs stored at the end, in order
};

const BatchCase kCases[] = {
    {"ApplyApplyStatement",
     {apply({{1}, {2}, {3}}), apply({{4}, {5}}),
      sql("update GN_DRAPI set VAL_ITEM = 'cambiado' where IDE_TRAN = 'TB' and SEC_ITEM = 2")},
     {1, 2, 3, 4, 5}},
    {"RefusedRowsWithoutLimit", {apply({{1}, {2, false}, {3, true, 3}, {4}}), apply({{5}})}, {1, 4, 5}},
    {"RefusedRowWithNoErrorAllowed",
     {apply({{1}}), apply({{2}, {3, false}, {4}}, 0), sql("update GN_DRAPI set VAL_ITEM = 'tras' where SEC_ITEM = 1")},
     {1}},
    {"FailingStatementBetweenApplies",
     {apply({{1}}), sql("update GN_DRAPI set NO_EXISTE = 1 where SEC_ITEM = 1"), apply({{2}})},
     {1, 2}},
    {"StepAfterAFailureSkipped",
     {apply({{1}}), sql("insert into GN_DRAPI (COD_EMPR) values (1)"), apply({{2}}),
      sql("update GN_DRAPI set VAL_ITEM = 'no' where SEC_ITEM = 1", true)},
     {1, 2}},
    {"ApplyRefusedWhole", {apply({{9}}, -1, Step::UnknownProvider), apply({{1}})}, {1}},
};

} // namespace

class BatchTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped()) return;
        m_b = loggedIn();
        Params key;
        key.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, 1);
        key.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, QStringLiteral("TB"));
        m_key = key;
        m_fields = m_b->open(kProvider, {}, m_key).fields;
    }

    QList<WriteStep> steps(const BatchCase& c) const {
        QList<WriteStep> out;
        for (const Step& s : c.steps) {
            if (s.kind == Step::Statement) {
                WriteStep w = WriteStep::sql(s.sql, {});
                w.onlyAfterSuccess = s.onlyAfterSuccess;
                out << w;
                continue;
            }
            Delta d;
            d.fields = m_fields;
            for (const Row& r : s.rows)
                d.rows << insertRow(m_fields, r.company, r.sec, r.named ? QVariant(QStringLiteral("item%1").arg(r.sec)) : QVariant(),
                                    QStringLiteral("v%1").arg(r.sec));
            out << WriteStep::apply(s.kind == Step::UnknownProvider ? QStringLiteral("SPrvdrNoExiste") : kProvider, {}, {},
                                    d, s.maxErrors);
        }
        return out;
    }
    // The request rows stored: SEC_ITEM and VAL_ITEM, in SEC_ITEM order.
    QList<QPair<int, QString>> stored() {
        const kv::DataPacket p = m_b->open(kProvider, {}, m_key);
        const int sec = p.indexOf(QStringLiteral("SEC_ITEM"));
        const int val = p.indexOf(QStringLiteral("VAL_ITEM"));
        QList<QPair<int, QString>> out;
        for (const QVariantList& r : p.rows) out.append({r[sec].toInt(), r[val].toString()});
        std::sort(out.begin(), out.end());
        return out;
    }
    void clear() {
        QVariantList args{QVariantList{QStringLiteral("delete from GN_DRAPI")}, QVariantList(), QString()};
        ASSERT_EQ(m_b->call(QStringLiteral("EjecutarSQL"), args).toInt(), 0) << args[2].toString().toStdString();
    }

    std::unique_ptr<kv::AppServer> m_b;
    Params m_key;
    kv::FieldDefs m_fields;
};

// A database's text without its detail lines (PostgreSQL shows the failing row with its
// generated number, which differs between the two runs).
std::string firstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0).toStdString(); }

void expectSameResult(const WriteStepResult& batch, const WriteStepResult& alone) {
    EXPECT_EQ(batch.skipped, alone.skipped);
    EXPECT_EQ(batch.code, alone.code);
    EXPECT_EQ(firstLine(batch.message), firstLine(alone.message));
    EXPECT_EQ(batch.error, alone.error);
    EXPECT_EQ(batch.databaseError, alone.databaseError);
    EXPECT_EQ(batch.apply.committed, alone.apply.committed);
    ASSERT_EQ(batch.apply.errors.size(), alone.apply.errors.size());
    for (qsizetype i = 0; i < batch.apply.errors.size(); ++i) {
        EXPECT_EQ(batch.apply.errors[i].row, alone.apply.errors[i].row);
        EXPECT_EQ(firstLine(batch.apply.errors[i].message), firstLine(alone.apply.errors[i].message));
    }
}

// Each case runs as one batch, then (on a cleared table) step by step as separate calls: the
// answers and the stored rows are the same, and the rows are the ones the case expects.
TEST_P(BatchTest, EachStepAnswersAndStoresWhatItWouldAlone) {
    for (const BatchCase& c : kCases) {
        SCOPED_TRACE(c.name);
        clear();
        const QList<WriteStep> s = steps(c);
        const QList<WriteStepResult> batch = m_b->applyBatch(s);
        const auto afterBatch = stored();
        clear();
        const QList<WriteStepResult> alone = m_b->kv::AppServer::applyBatch(s);
        const auto afterAlone = stored();
        ASSERT_EQ(batch.size(), s.size());
        ASSERT_EQ(alone.size(), s.size());
        for (qsizetype i = 0; i < s.size(); ++i) {
            SCOPED_TRACE(i);
            expectSameResult(batch[i], alone[i]);
        }
        EXPECT_EQ(afterBatch, afterAlone);
        QList<int> secs;
        for (const auto& r : afterBatch) secs << r.first;
        EXPECT_EQ(secs, c.stored);
    }
}

// What the cases above only compare: the answers themselves.
TEST_P(BatchTest, TheAnswersSayWhatEachStepDid) {
    const QList<WriteStepResult> r = m_b->applyBatch(steps(kCases[4])); // StepAfterAFailureSkipped
    ASSERT_EQ(r.size(), 4);
    EXPECT_TRUE(r[0].succeeded());
    EXPECT_EQ(r[1].code, 1);
    EXPECT_FALSE(r[1].message.isEmpty());
    EXPECT_TRUE(r[2].succeeded()); // not asked to depend on the others
    EXPECT_TRUE(r[3].skipped);
    EXPECT_EQ(stored().value(0).second, QStringLiteral("v1")); // the skipped update changed nothing

    clear();
    const QList<WriteStepResult> w = m_b->applyBatch(steps(kCases[5])); // ApplyRefusedWhole
    ASSERT_EQ(w.size(), 2);
    EXPECT_TRUE(w[0].databaseError);
    EXPECT_EQ(w[0].error, QStringLiteral("Proveedor desconocido: SPrvdrNoExiste"));
    EXPECT_THROW(w[0].raise(), kv::DatabaseError);
    EXPECT_TRUE(w[1].succeeded());

    clear();
    const QList<WriteStepResult> limited = m_b->applyBatch(steps(kCases[2])); // RefusedRowWithNoErrorAllowed
    ASSERT_EQ(limited.size(), 3);
    EXPECT_FALSE(limited[1].apply.committed);
    ASSERT_EQ(limited[1].apply.errors.size(), 1);
    EXPECT_EQ(limited[1].apply.errors[0].row, 1);
    EXPECT_EQ(limited[2].code, 0);
    EXPECT_EQ(stored(), (QList<QPair<int, QString>>{{1, QStringLiteral("tras")}}));
}

// Another connection holds the SQLite file's write lock while the batch starts: the batch waits
// for it and then stores every step once.
TEST_P(BatchTest, ABusyFileMakesTheWholeBatchWaitAndRunOnce) {
    if (GetParam() != Engine::SQLite) GTEST_SKIP() << "a busy file is SQLite's";
    std::promise<bool> locked;
    auto holder = std::async(std::launch::async, [&, path = m_server] {
        bool ok = false;
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("kv-batch-busy"));
            other.setDatabaseName(path);
            QSqlQuery q(other);
            ok = other.open() && q.exec(QStringLiteral("BEGIN IMMEDIATE"));
            locked.set_value(ok);
            if (ok) {
                QThread::msleep(300);
                ok = q.exec(QStringLiteral("COMMIT"));
            }
            q.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("kv-batch-busy"));
        return ok;
    });
    ASSERT_TRUE(locked.get_future().get());
    const QList<WriteStepResult> r = m_b->applyBatch(steps(kCases[0]));
    EXPECT_TRUE(holder.get());
    ASSERT_EQ(r.size(), 3);
    for (const WriteStepResult& s : r) EXPECT_TRUE(s.succeeded()) << s.message.toStdString();
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[1].second, QStringLiteral("cambiado"));
}

INSTANTIATE_TEST_SUITE_P(Backends, BatchTest, ::testing::Values(Engine::SQLite, Engine::PG, Engine::Net), engineName);
