// Notifications between two processes: this test binary starts a second copy of itself in the child role.
#include "foundation/Clock.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "posix/UnixSocket.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace NS;

namespace {

bool isChild() { return qEnvironmentVariableIsSet("FW_DISTRIBUTED_CHILD"); }

// Runs the main loop until `done` or a generous real-time limit (a limit only a fault reaches).
bool runUntil(const std::function<bool()>& done, double seconds = 30.0)
{
    Date limit = Date::dateWithTimeIntervalSinceNow(seconds);
    while (!done() && Date::now() < limit)
        RunLoop::main()->runMode(DefaultRunLoopMode, limit);
    return done();
}

// Leaves a socket file nobody listens on, as a crashed relay would. A relay that answers (this process's own,
// started by an earlier test) is left alone: replacing its file would cut it off from every later process.
void leaveStaleSocket(const QString& path)
{
    const int probe = Posix::connectedUnixSocket(QFile::encodeName(path).toStdString(), SOCK_STREAM);
    if (probe >= 0) {
        ::close(probe);
        return;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ::unlink(QFile::encodeName(path).constData());
    ASSERT_EQ(Posix::bindUnixSocket(fd, QFile::encodeName(path).toStdString()), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));
}

// The child: answers one "Ping" from the parent with a "Pong" carrying the same user info, then ends.
TEST(DistributedNotificationChild, ChildRole)
{
    if (!isChild())
        GTEST_SKIP() << "runs only as the parent's helper process";
    Clock::useRealTime();
    auto& center = DistributedNotificationCenter::defaultCenter();
    bool answered = false;
    int owner = 0;
    const QString parent = qEnvironmentVariable("FW_DISTRIBUTED_CHILD"); // the parent's pid
    center.addObserver(&owner, "Ping", parent, [&](const QString&, const QString&, const QVariantMap& info) {
        QVariantMap reply = info;
        reply["childPid"] = qint64(getpid());
        center.post("Pong", "child of " + parent, reply);
        answered = true;
    });
    ASSERT_TRUE(center.post("ChildReady", "child of " + parent));
    ASSERT_TRUE(runUntil([&] { return answered; }));
}

// Helper roles for the relay take-over: each prints FW-UP once its own notification has come back through
// the relay, then waits.
bool roundTrip(DistributedNotificationCenter& center, const QString& name)
{
    bool back = false;
    int owner = 0;
    center.addObserver(&owner, name, "", [&](const QString&, const QString&, const QVariantMap&) { back = true; });
    bool ok = center.post(name) && runUntil([&] { return back; });
    center.removeObserver(&owner);
    return ok;
}

TEST(DistributedNotificationChild, FirstRelay)
{
    if (qEnvironmentVariable("FW_DISTRIBUTED_ROLE") != "first")
        GTEST_SKIP() << "runs only as the parent's helper process";
    Clock::useRealTime();
    ASSERT_TRUE(roundTrip(DistributedNotificationCenter::defaultCenter(), "FirstUp"));
    std::printf("FW-UP\n");
    std::fflush(stdout);
    runUntil([] { return false; }, 60); // until the parent kills it
}

TEST(DistributedNotificationChild, Survivor)
{
    if (qEnvironmentVariable("FW_DISTRIBUTED_ROLE") != "survivor")
        GTEST_SKIP() << "runs only as the parent's helper process";
    Clock::useRealTime();
    auto& center = DistributedNotificationCenter::defaultCenter();
    ASSERT_TRUE(roundTrip(center, "SurvivorUp"));
    std::printf("FW-UP\n");
    std::fflush(stdout);
    // Told on stdin that the relay has died: post until a notification comes back through a new relay.
    Ref<Timer> poster;
    bool echoed = false;
    int owner = 0;
    center.addObserver(&owner, "Echo", "", [&](const QString&, const QString&, const QVariantMap&) { echoed = true; });
    auto input = RunLoop::main()->addFileDescriptor(0, FileDescriptorEvent::Readable, {DefaultRunLoopMode}, [&](int fd, FileDescriptorEvents) {
        char buf[16];
        if (::read(fd, buf, sizeof buf) <= 0 || poster)
            return;
        poster = Timer::scheduledTimer(0.1, true, [&](Timer&) { center.post("Echo"); });
        poster->fire();
    });
    EXPECT_TRUE(runUntil([&] { return echoed; }));
    input->invalidate();
    if (poster)
        poster->invalidate();
}

class DistributedNotificationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (isChild())
            GTEST_SKIP();
        Clock::useRealTime(); // a real second process: the failure limits are real time
    }
    void TearDown() override { Clock::useVirtualTime(); }
};

TEST_F(DistributedNotificationTest, RoundTripWithASecondProcess)
{
    leaveStaleSocket(DistributedNotificationCenter::socketPath());
    auto& center = DistributedNotificationCenter::defaultCenter();
    int owner = 0;
    bool ready = false;
    QVariantMap pong;
    QStringList seenByAnyObserver;
    const QString me = QString::number(getpid());
    center.addObserver(&owner, "ChildReady", "child of " + me, [&](const QString&, const QString&, const QVariantMap&) { ready = true; });
    center.addObserver(&owner, "Pong", "", [&](const QString&, const QString& object, const QVariantMap& info) {
        EXPECT_EQ(object, "child of " + me);
        pong = info;
    });
    center.addObserver(&owner, "", "", [&](const QString& name, const QString&, const QVariantMap&) { seenByAnyObserver << name; });
    center.addObserver(&owner, "Ping", "somebody else", [&](const QString&, const QString&, const QVariantMap&) {
        ADD_FAILURE() << "object filter ignored";
    });

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FW_DISTRIBUTED_CHILD", me);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QFile::symLinkTarget("/proc/self/exe"),
                {"--gtest_filter=DistributedNotificationChild.ChildRole"});
    ASSERT_TRUE(child.waitForStarted(30000));

    ASSERT_TRUE(runUntil([&] { return ready; }));
    QVariantMap info{{"count", 42}, {"names", QStringList{"a", "b"}}, {"flag", true}};
    ASSERT_TRUE(center.post("Ping", me, info));
    ASSERT_TRUE(runUntil([&] { return !pong.isEmpty(); }));
    EXPECT_EQ(pong.value("count").toInt(), 42);
    EXPECT_EQ(pong.value("names").toStringList(), (QStringList{"a", "b"}));
    EXPECT_EQ(pong.value("flag").toBool(), true);
    EXPECT_EQ(pong.value("childPid").toLongLong(), child.processId());
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(seenByAnyObserver.contains("Ping")) << "the poster's own observers get it too";
    center.removeObserver(&owner);
}

TEST_F(DistributedNotificationTest, BadInputIsRefusedAndAGarbledPeerIsDropped)
{
    auto& center = DistributedNotificationCenter::defaultCenter();
    QString error;
    EXPECT_FALSE(center.post("", "x", {}, &error));
    EXPECT_FALSE(error.isEmpty());
    QVariantMap notPlist{{"bad", QVariant::fromValue(static_cast<void*>(nullptr))}};
    EXPECT_FALSE(center.post("Bad", "x", notPlist, &error));
    EXPECT_FALSE(center.post("Big", "x", {{"data", QByteArray(2 * 1024 * 1024, 'x')}}, &error));

    // A peer sending an impossible frame length is dropped; everyone else keeps working.
    int owner = 0;
    int got = 0;
    center.addObserver(&owner, "AfterGarbage", "", [&](const QString&, const QString&, const QVariantMap&) { ++got; });
    const int fd = Posix::connectedUnixSocket(QFile::encodeName(DistributedNotificationCenter::socketPath()).toStdString(), SOCK_STREAM);
    ASSERT_GE(fd, 0);
    const char garbage[] = "\xff\xff\xff\xffjunk";
    ASSERT_GT(::send(fd, garbage, sizeof garbage, MSG_NOSIGNAL), 0);
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the relay hangs up on it";
    ::close(fd);
    ASSERT_TRUE(center.post("AfterGarbage"));
    ASSERT_TRUE(runUntil([&] { return got == 1; }));
    center.removeObserver(&owner);
}

bool waitForLine(QProcess& process, const QByteArray& line)
{
    Date limit = Date::dateWithTimeIntervalSinceNow(30);
    while (Date::now() < limit) {
        while (process.canReadLine())
            if (process.readLine().trimmed() == line)
                return true;
        if (!process.waitForReadyRead(1000) && process.state() != QProcess::Running)
            return false;
    }
    return false;
}

TEST_F(DistributedNotificationTest, AnotherProcessTakesOverWhenTheRelayDies)
{
    // Two helpers in a root of their own: the first becomes the relay, the second connects to it. The first
    // is killed (leaving its socket file behind); the second must become the relay and keep working.
    QString root = Paths::root() + "/takeover";
    auto start = [&](QProcess& p, const char* role, const char* test) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FERROWALL_ROOT", root);
        env.insert("FW_DISTRIBUTED_ROLE", role);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(QFile::symLinkTarget("/proc/self/exe"), {QString("--gtest_filter=DistributedNotificationChild.") + test});
        return p.waitForStarted(30000);
    };
    QProcess first;
    QProcess survivor;
    ASSERT_TRUE(start(first, "first", "FirstRelay"));
    ASSERT_TRUE(waitForLine(first, "FW-UP"));
    ASSERT_TRUE(start(survivor, "survivor", "Survivor"));
    ASSERT_TRUE(waitForLine(survivor, "FW-UP"));
    first.kill();
    ASSERT_TRUE(first.waitForFinished(30000));
    survivor.write("go\n");
    ASSERT_TRUE(survivor.waitForFinished(30000));
    EXPECT_EQ(survivor.exitCode(), 0) << survivor.readAllStandardOutput().toStdString();
}

} // namespace
