// The process watch: exits of real child processes through pidfds, once each, on the main thread, in
// order; a process gone before its watch is reported at once; execs of watched processes where the
// process-event connector listens; the connector's datagrams decoded with every length checked.

#include "tLineEntry.h"

#include "ProcessEventFixtures.h"

#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <cstring>
#include <linux/cn_proc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A child process that runs until it is killed.
struct Child {
    pid_t pid = -1;

    Child()
    {
        pid = ::fork();
        if (pid == 0) {
            for (;;)
                ::pause();
        }
    }
    void end()
    {
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Runs the main loop until `done` or a generous safety timeout.
template <class F> bool runUntil(F done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.05));
    return done();
}

TEST(ProcessWatch, ReportsEachWatchedProcessOnceOnTheMainThreadAndAtOnceForOneAlreadyGone)
{
    std::vector<qint32> exits;
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    bool onMain = true;
    tLineEntry watch([&](qint32 pid) {
        onMain = onMain && QThread::currentThreadId() == mainThread;
        exits.push_back(pid);
    });
    ASSERT_TRUE(watch.isValid());

    Child first;
    Child second;
    Child unwatched;
    watch.tLineD(first.pid);
    watch.tLineD(first.pid); // one watch
    watch.tLineD(second.pid);
    watch.tLineD(unwatched.pid);
    watch.tLineE(unwatched.pid);
    EXPECT_EQ(watch.watchedProcessCount(), 2);

    second.end();
    ASSERT_TRUE(runUntil([&] { return exits.size() == 1; }));
    EXPECT_EQ(exits[0], second.pid);
    first.end();
    unwatched.end();
    ASSERT_TRUE(runUntil([&] { return exits.size() == 2; }));
    EXPECT_EQ(exits[1], first.pid);
    EXPECT_EQ(watch.watchedProcessCount(), 0);

    // A process that no longer exists is reported without waiting.
    Child gone;
    gone.end();
    ::waitpid(gone.pid, nullptr, 0);
    const pid_t reaped = gone.pid;
    gone.pid = -1;
    watch.tLineD(reaped);
    ASSERT_TRUE(runUntil([&] { return exits.size() == 3; }));
    EXPECT_EQ(exits[2], reaped);
    EXPECT_TRUE(onMain);

    // Nothing more arrives.
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.05));
    EXPECT_EQ(exits.size(), 3u);
}

using processevents::datagram;

TEST(ProcessWatch, ConnectorDatagramsAreDecodedWithEveryLengthChecked)
{
    auto two = datagram(proc_event::PROC_EVENT_EXEC, 42, 42);
    const auto thread = datagram(proc_event::PROC_EVENT_EXEC, 43, 42); // a thread, not the process
    const auto fork = datagram(proc_event::PROC_EVENT_FORK, 44, 44);
    const auto second = datagram(proc_event::PROC_EVENT_EXEC, 45, 45);
    for (const auto* d : {&thread, &fork, &second})
        two.insert(two.end(), d->begin(), d->end());
    EXPECT_EQ(tLineEntry::execsInConnectorDatagram(two.data(), two.size()), (std::vector<qint32>{42, 45}));
    // Every cut of the datagram: never a read outside it, never an event from a partial message.
    for (size_t n = 0; n < two.size(); ++n) {
        const std::vector<unsigned char> cut(two.begin(), two.begin() + long(n));
        const auto execs = tLineEntry::execsInConnectorDatagram(cut.data(), cut.size());
        EXPECT_LE(execs.size(), 2u) << n;
    }
    // A header claiming more than there is.
    auto lying = datagram(proc_event::PROC_EVENT_EXEC, 42, 42);
    const uint32_t huge = 0x7fffffff;
    std::memcpy(lying.data(), &huge, sizeof huge);
    EXPECT_TRUE(tLineEntry::execsInConnectorDatagram(lying.data(), lying.size()).empty());
}

TEST(ProcessWatch, AWatchedProcessRunningANewProgramIsReportedWhereTheConnectorListens)
{
    std::vector<qint32> execs, exits;
    tLineEntry watch([&](qint32 pid) { exits.push_back(pid); }, [&](qint32 pid) { execs.push_back(pid); });
    if (!watch.reportsExecs())
        GTEST_SKIP() << "the process-event connector needs CAP_NET_ADMIN in the first network namespace";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char c;
        ::close(go[1]);
        [[maybe_unused]] const ssize_t n = ::read(go[0], &c, 1);
        ::execl("/bin/true", "true", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(go[0]);
    watch.tLineD(child);
    ::close(go[1]); // now it runs the new program and ends
    ASSERT_TRUE(runUntil([&] { return !exits.empty(); }));
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(execs, std::vector<qint32>{child});
    EXPECT_EQ(exits, std::vector<qint32>{child});
}

} // namespace
