// A two-way call whose reply comes in while a nested call on the same connection waits: the nested wait
// reads it, and the outer call must end as soon as it runs again, without waiting for anything more. The
// nested call starts from a timer of the reply mode (our own loop waits in poll) and from a Qt event handled
// during the wait (the main thread of a program with windows waits in Qt's dispatcher), the way a repaint
// makes a call. The server runs on its own thread and holds the outer call's reply until the nested call has
// begun, so the order is always the same: outer request, nested request, outer reply, nested reply.

#include "TestProtocols.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <future>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace NS;

namespace {

// sum() answers 1 the first time, once the client has said that its nested call began (after letting a
// second of virtual time pass, for a client that starts it from a timer); 2 afterwards.
class HoldingRoot : public TestRootImpl {
    NS_OBJECT(HoldingRoot, TestRootImpl)
public:
    int nestedStarted = -1; // eventfd, written by the client
    int calls = 0;
    qint64 sum() override
    {
        if (++calls > 1)
            return 2;
        Clock::advance(1);
        std::uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(nestedStarted, &value, sizeof value);
        return 1;
    }
};
NS_DEFINE_CLASS(HoldingRoot, 0)

class NestedWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::useVirtualTime();
        registerTestClasses();
        nestedStarted = ::eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(nestedStarted, 0);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::promise<void> started;
        server = std::thread([this, fd = fds[1], &started] {
            auto root = make<HoldingRoot>();
            root->nestedStarted = nestedStarted;
            auto link = Connection::connectionWithSocket(fd);
            link->setRootObject(root);
            started.set_value();
            while (link->isValid())
                RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantFuture());
            link->invalidate();
        });
        started.get_future().get();
        link = Connection::connectionWithSocket(fds[0]);
        root = TestRoot::proxyWithTarget(link->rootProxy());
    }
    void TearDown() override
    {
        root.reset();
        if (link)
            link->invalidate(); // the server reads the end of the link and leaves its loop
        server.join();
        ::close(nestedStarted);
        Clock::useRealTime();
    }

    // The nested call, as a repaint makes it: it tells the server it began, then calls.
    void nestedCall()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(nestedStarted, &one, sizeof one);
        nested = root->sum();
    }

    // Runs the outer call. A wait of the reply mode after the nested call returned is the fault (the outer
    // reply has been read by then, and nothing more will come): it is recorded and the wait stopped.
    void outerCall()
    {
        RunLoop* loop = RunLoop::current();
        const auto observer = loop->addObserver(RunLoopActivity::BeforeWaiting, {ConnectionReplyMode}, [&](RunLoopActivity) {
            if (nested == 0)
                return;
            waitedWithTheReplyInHand = true;
            loop->stop();
        });
        outer = root->sum();
        loop->removeObserver(observer);
    }

    int nestedStarted = -1;
    std::thread server;
    Ref<Connection> link;
    Ref<TestRoot> root;
    qint64 outer = 0;
    qint64 nested = 0;
    bool waitedWithTheReplyInHand = false;
};

TEST_F(NestedWaitTest, AReplyReadByANestedCallInATimerEndsTheOuterWait)
{
    auto timer = Timer::timer(1.0, false, [this](Timer&) { nestedCall(); });
    RunLoop::current()->addTimer(timer, ConnectionReplyMode);
    outerCall();
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(nested, 2);
    EXPECT_FALSE(waitedWithTheReplyInHand) << "the outer call went on waiting with its reply in hand";
    EXPECT_TRUE(link->isValid());
}

// The same inside a Qt program, with Qt's own dispatcher (not GLib's), whose wait goes on waiting after it
// handled the posted events it found.
class NestedWaitQtTest : public NestedWaitTest {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "NestedWaitQtTest";
        static char* argv[] = {name, nullptr};
        qputenv("QT_NO_GLIB", "1");
        app = new QCoreApplication(argc, argv);
        qunsetenv("QT_NO_GLIB");
    }
    static void TearDownTestSuite()
    {
        delete app;
        app = nullptr;
    }
    static QCoreApplication* app;
};
QCoreApplication* NestedWaitQtTest::app = nullptr;

TEST_F(NestedWaitQtTest, AReplyReadByANestedCallInAQtEventEndsTheOuterWait)
{
    ASSERT_TRUE(RunLoop::current()->isMainRunLoop()) << "the main thread's loop waits in Qt";
    // A posted event, handled in the outer call's wait as a repaint is.
    QMetaObject::invokeMethod(app, [this] { nestedCall(); }, Qt::QueuedConnection);
    // A wait that never returns is the fault too: after 20 s of real time (only on failure) it is ended.
    bool rescued = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, app, [&] {
        rescued = true;
        RunLoop::current()->stop();
    });
    guard.start(20000);
    outerCall();
    guard.stop();
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(nested, 2);
    EXPECT_FALSE(waitedWithTheReplyInHand) << "the outer call went on waiting with its reply in hand";
    EXPECT_FALSE(rescued) << "the outer call's wait did not return after the nested call";
}

} // namespace
