/*
 * Runs real helper processes against one temporary registry folder, then builds a guard inside the
 * test process as one more instance. SetUp has to swap in the registry and the terminate handler
 * before a guard is built, so that a refusal only raises a counter and does not end the test
 * program. The tests that start helpers wait for the RUNNING line of one before starting the next,
 * which fixes both the counts and which instance is the last one.
 */
#include "framework/controls/TPBJustOne.h"
#include "platform/ui/Application.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Real instances of a small program, all sharing one registry folder.
class JustOneTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the folder outlives the registry and the processes
    // that use it.
    QTemporaryDir dir{QStringLiteral("/tmp/kvj-XXXXXX")};
    std::vector<std::unique_ptr<QProcess>> instances;
    std::unique_ptr<kv::InstanceRegistry> registry;
    kv::InstanceRegistry* previous = nullptr;
    int ended = 0;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        registry = std::make_unique<kv::InstanceRegistry>(dir.path());
        previous = TPBJustOne::SetRegistry(registry.get());
        saved = TPBJustOne::Terminate();
        TPBJustOne::Terminate() = [this] { ++ended; };
    }
    // The handler captures this fixture and the static registry pointer refers to `registry`, so
    // both are put back before that object is destroyed.
    void TearDown() override {
        TPBJustOne::Terminate() = saved;
        TPBJustOne::SetRegistry(previous);
        registry.reset();
        for (auto& p : instances) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
        kv::Application::instance().setTitle(QString());
    }

    QProcess* start(const QString& title, bool minimized = false) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KV_INSTANCE_DIR"), dir.path());
        p->setProcessEnvironment(env);
        QStringList args{title};
        if (minimized)
            args << QStringLiteral("minimized");
        p->start(QStringLiteral(KV_JUSTONE_HELPER), args);
        // The returned pointer stays valid when the vector grows, because only the unique_ptrs
        // move, not the processes.
        instances.push_back(std::move(p));
        return instances.back().get();
    }
    // Waits for the next line of `p`.
    static QString line(QProcess* p, int ms = 5000) {
        // The time limit covers the whole wait: output without a line end only continues it with
        // the time that remains. After a timeout the result is whatever has arrived, possibly an
        // empty string, so the caller's comparison fails and the test does not hang.
        QDeadlineTimer deadline(ms);
        while (!p->canReadLine() && !deadline.hasExpired())
            if (!p->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                break;
        return QString::fromLocal8Bit(p->readLine()).trimmed();
    }

    std::function<void()> saved;
};

} // namespace

TEST_F(JustOneTest, WithOneOtherInstanceTheProcessGoesOn) {
    QProcess* first = start(QStringLiteral("Cliente Runtime"));
    ASSERT_EQ(line(first), QStringLiteral("RUNNING 1 minimized=0"));
    kv::Application::instance().setTitle(QStringLiteral("Cliente Runtime"));
    TPBJustOne guard;
    EXPECT_EQ(TPBJustOne::LastCount(), 2);
    EXPECT_EQ(ended, 0);
}

TEST_F(JustOneTest, AThirdInstanceBringsTheLastOtherOneToTheFrontRestoredAndEnds) {
    QProcess* a = start(QStringLiteral("Cliente Runtime"));
    ASSERT_EQ(line(a), QStringLiteral("RUNNING 1 minimized=0"));
    QProcess* b = start(QStringLiteral("Cliente Runtime"), true);
    ASSERT_EQ(line(b), QStringLiteral("RUNNING 2 minimized=1"));
    QProcess* other = start(QStringLiteral("Otro programa")); // same class, another title
    ASSERT_EQ(line(other), QStringLiteral("RUNNING 1 minimized=0"));

    // A real third instance: it brings b (the last one) to the front and ends at once.
    QProcess* c = start(QStringLiteral("Cliente Runtime"));
    ASSERT_TRUE(c->waitForFinished(5000));
    EXPECT_EQ(c->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(c->exitCode(), 0);
    EXPECT_EQ(c->readAll(), QByteArray()); // it never got past the guard
    EXPECT_EQ(line(b), QStringLiteral("FRONT restored=1"));

    // The same from inside this process, through the seam.
    kv::Application::instance().setTitle(QStringLiteral("Cliente Runtime"));
    TPBJustOne guard;
    // The 3 are a, b and this process; the program with the other title is left out.
    EXPECT_EQ(TPBJustOne::LastCount(), 3); // the ended third instance no longer counts
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(line(b), QStringLiteral("FRONT restored=1"));
    EXPECT_FALSE(a->canReadLine());
    // Output from another process can arrive late, so a gets 200 ms to show a wrong FRONT line
    // before its output is checked to be empty.
    a->waitForReadyRead(200);
    EXPECT_EQ(a->readAll(), QByteArray()); // only the last other instance was asked
}

TEST_F(JustOneTest, AnInstanceThatDiedWithoutCleaningUpIsNotCounted) {
    QProcess* a = start(QStringLiteral("Cliente Runtime"));
    ASSERT_EQ(line(a), QStringLiteral("RUNNING 1 minimized=0"));
    QProcess* b = start(QStringLiteral("Cliente Runtime"));
    ASSERT_EQ(line(b), QStringLiteral("RUNNING 2 minimized=0"));
    b->kill(); // its entry stays behind, but nobody holds its lock
    ASSERT_TRUE(b->waitForFinished(3000));
    kv::Application::instance().setTitle(QStringLiteral("Cliente Runtime"));
    TPBJustOne guard;
    EXPECT_EQ(TPBJustOne::LastCount(), 2);
    EXPECT_EQ(ended, 0);
}

TEST_F(JustOneTest, AnEmptyTitleMatchesNothing) {
    kv::Application::instance().setTitle(QString());
    TPBJustOne guard;
    // Not even this process is counted: the result is 0, where a lone instance with a title gets
    // 1.
    EXPECT_EQ(TPBJustOne::LastCount(), 0);
    EXPECT_EQ(ended, 0);
}
