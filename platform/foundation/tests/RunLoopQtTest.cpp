// The main thread's loop inside a Qt program: Qt's exec() runs our default-mode work, and our nested runs
// keep Qt's events flowing.
#include "foundation/Clock.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace NS;

namespace {

class RunLoopQtTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "RunLoopQtTest";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete app;
        app = nullptr;
    }
    void SetUp() override { Clock::useVirtualTime(); }
    static QCoreApplication* app;
};
QCoreApplication* RunLoopQtTest::app = nullptr;

// Guards each exec() so a fault ends the test instead of hanging it (real time, only on failure).
void failSafe() { QTimer::singleShot(20000, QCoreApplication::instance(), [] { QCoreApplication::exit(99); }); }

TEST_F(RunLoopQtTest, QtExecRunsDefaultModeWorkButNotOtherModes)
{
    std::vector<QString> ran;
    RunLoop* loop = RunLoop::main();
    loop->perform({ModalPanelRunLoopMode}, [&] { ran.push_back("modal"); });
    auto timer = Timer::scheduledTimer(0.0, false, [&](Timer&) {
        ran.push_back("timer");
        QCoreApplication::exit(0);
    });
    loop->perform({DefaultRunLoopMode}, [&] { ran.push_back("block"); });
    failSafe();
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(ran, (std::vector<QString>{"block", "timer"}));
    loop->runMode(ModalPanelRunLoopMode, Date::distantPast());
    EXPECT_EQ(ran.back(), "modal");
}

TEST_F(RunLoopQtTest, AQtNestedLoopCanStandForAnotherMode)
{
    RunLoop* loop = RunLoop::main();
    std::vector<QString> ran;
    loop->perform({DefaultRunLoopMode}, [&] { ran.push_back("default"); });
    loop->perform({EventTrackingRunLoopMode}, [&] {
        ran.push_back("tracking:" + loop->currentMode());
        QCoreApplication::exit(0);
    });
    loop->setQtPassMode(EventTrackingRunLoopMode); // as around a menu's own Qt loop
    failSafe();
    EXPECT_EQ(QCoreApplication::exec(), 0);
    loop->setQtPassMode(DefaultRunLoopMode);
    EXPECT_EQ(ran, std::vector<QString>{"tracking:" + EventTrackingRunLoopMode});
    loop->runMode(DefaultRunLoopMode, Date::distantPast());
    EXPECT_EQ(ran.back(), "default");
}

TEST_F(RunLoopQtTest, AQtLoopNestedInOurCallbackStillRunsOurWork)
{
    RunLoop* loop = RunLoop::main();
    std::vector<QString> ran;
    loop->perform({DefaultRunLoopMode}, [&] {
        ran.push_back("outer");
        QEventLoop nested; // as a dialog's exec() would, inside one of our callbacks
        loop->perform({DefaultRunLoopMode}, [&] {
            ran.push_back("inner");
            nested.quit();
        });
        nested.exec();
        ran.push_back("after nested");
        QCoreApplication::exit(0);
    });
    failSafe();
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(ran, (std::vector<QString>{"outer", "inner", "after nested"}));
}

TEST_F(RunLoopQtTest, NestedRunInAnotherModeStillProcessesQtEvents)
{
    RunLoop* loop = RunLoop::main();
    bool qtEventSeen = false;
    QString modeDuringQtEvent;
    auto modalSource = std::make_shared<RunLoopSource>([] {});
    loop->addSource(modalSource, {ModalPanelRunLoopMode});
    int defaultRan = 0;
    loop->perform({DefaultRunLoopMode}, [&] { ++defaultRan; });
    // Posted to Qt before the nested run; it can only be handled by Qt's dispatcher during that run.
    QTimer::singleShot(0, app, [&] {
        qtEventSeen = true;
        modeDuringQtEvent = loop->currentMode();
        modalSource->signal();
    });
    failSafe();
    EXPECT_TRUE(loop->runMode(ModalPanelRunLoopMode, Date::distantFuture())); // ends when the source ran
    EXPECT_TRUE(qtEventSeen);
    EXPECT_EQ(modeDuringQtEvent, ModalPanelRunLoopMode);
    EXPECT_EQ(defaultRan, 0) << "default-mode work waits while the loop runs in the modal-panel mode";
    loop->runMode(DefaultRunLoopMode, Date::distantPast());
    EXPECT_EQ(defaultRan, 1);
    modalSource->invalidate();
}

TEST_F(RunLoopQtTest, DescriptorsWakeupsAndObserversUnderQtExec)
{
    RunLoop* loop = RunLoop::main();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    QByteArray got;
    auto source = loop->addFileDescriptor(fds[0], FileDescriptorEvent::Readable, {DefaultRunLoopMode},
                                          [&](int fd, FileDescriptorEvents) {
                                              char buf[8];
                                              ssize_t n = ::read(fd, buf, sizeof buf);
                                              if (n > 0)
                                                  got.append(buf, int(n));
                                              if (got == "ping")
                                                  QCoreApplication::exit(0);
                                          });
    int beforeWaiting = 0;
    auto observer = loop->addObserver(RunLoopActivity::BeforeWaiting, {DefaultRunLoopMode},
                                      [&](RunLoopActivity) { ++beforeWaiting; });
    // A worker waits for the main thread to run a block (while exec() runs), then writes to the pipe.
    std::thread worker([&] {
        bool ranOnMain = false;
        performOnMainThread([&] { ranOnMain = true; }, true);
        EXPECT_TRUE(ranOnMain);
        ASSERT_EQ(::write(fds[1], "ping", 4), 4);
    });
    failSafe();
    EXPECT_EQ(QCoreApplication::exec(), 0);
    worker.join();
    EXPECT_EQ(got, "ping");
    EXPECT_GE(beforeWaiting, 1) << "Qt's waits are the loop's BeforeWaiting";
    source->invalidate();
    loop->removeObserver(observer);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(RunLoopQtTest, RealClockTimerFiresUnderQtExec)
{
    Clock::useRealTime();
    int fired = 0;
    auto timer = Timer::scheduledTimer(0.01, true, [&](Timer& t) {
        if (++fired == 3) {
            t.invalidate();
            QCoreApplication::exit(0);
        }
    });
    failSafe();
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(fired, 3);
    Clock::useVirtualTime();
}

} // namespace
