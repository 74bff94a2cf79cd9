/*
 * Tests runBusy, which runs a function on another thread while the calling thread keeps its event
 * loop going, then returns the result or rethrows the error to the caller. The first test watches
 * this from inside, with a timer that repaints, looks at the cursor and clicks again during the
 * wait. The second covers failing, void and very short functions. After each kind of end the busy
 * cursor must be gone.
 */
#include "platform/text/Error.h"
#include "platform/ui/BusyCall.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {
// Counts real paint events; update() only asks for one, so the count grows only if the event loop
// delivers them.
class PaintCounter : public QWidget {
public:
    int paints = 0;
protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};
} // namespace

TEST(BusyCall, TheWindowKeepsPaintingUnderTheBusyCursorAndInputIsNotDeliveredTwice) {
    PaintCounter window;
    window.resize(200, 100);
    auto* send = new QPushButton(QStringLiteral("Consumir API"), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    int calls = 0;
    int ticks = 0;
    int paintsDuring = 0;
    bool busyCursor = false;
    std::thread::id transferThread;
    QString reply;
    QObject::connect(send, &QPushButton::clicked, [&] {
        ++calls;
        const int paintsBefore = window.paints;
        // The timer belongs to the calling thread, so it fires during the call only if runBusy
        // processes events there.
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++ticks;
            window.update();
            busyCursor = busyCursor || (QGuiApplication::overrideCursor() &&
                                        QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor);
            QTest::mouseClick(send, Qt::LeftButton); // the impatient user clicks again
        });
        ticker.start(20);
        reply = kv::runBusy([&] {
            transferThread = std::this_thread::get_id();
            std::this_thread::sleep_for(400ms);
            return QStringLiteral("{\"ok\":true}");
        });
        // Taken as a difference, so paints from when the window was first shown do not count.
        paintsDuring = window.paints - paintsBefore;
    });
    QTest::mouseClick(send, Qt::LeftButton);

    EXPECT_EQ(reply, QStringLiteral("{\"ok\":true}"));
    EXPECT_EQ(calls, 1);
    // 400 ms at 20 ms a tick would give about 20 ticks; asking for 5 leaves room for a slow
    // machine.
    EXPECT_GE(ticks, 5);
    EXPECT_GE(paintsDuring, 3);
    EXPECT_TRUE(busyCursor);
    EXPECT_NE(transferThread, std::this_thread::get_id());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(kv::busy());
}

TEST(BusyCall, ErrorsOfTheTransferComeBackOnTheUserInterfaceThread) {
    // The return type is spelled out because a body that only throws would be deduced as void, and
    // this call is meant to cover functions with a result.
    EXPECT_THROW(kv::runBusy([]() -> int { throw kv::Error(QStringLiteral("sin conexión")); }), kv::Error);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    std::atomic<int> runs{0};
    kv::runBusy([&] { ++runs; }); // void transfers, already finished before the loop starts
    EXPECT_EQ(runs, 1);
}
