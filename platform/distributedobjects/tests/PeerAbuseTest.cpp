// Peers that try to wear a server down: floods of requests whose answers are never read, floods of messages
// that fail authentication, large or silent unauthenticated connections, one user opening connection after
// connection. The server and its run loop are in this process; the peers are raw sockets (or a child process
// of another user) writing frames by hand.

#include "TestProtocols.h"
#include "distributedobjects/PortMessage.h"
#include "foundation/Archiver.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "posix/UnixSocket.h"

#include <QFile>
#include <atomic>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace NS;

namespace {

bool peerAbuseSpinUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 20000 && !done(); ++i)
        RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
    return done();
}

QByteArray request(const QString& selector, const QByteArray& payload = {}, bool oneway = false,
                   const QByteArray& secret = {})
{
    PortMessage m;
    m.kind = PortMessage::Kind::Request;
    m.selector = selector;
    m.payload = payload;
    m.oneway = oneway;
    m.sequence = oneway ? 0 : 9;
    if (!secret.isEmpty())
        m.authenticationData = TestSigningDelegate::digest(m.components(), secret);
    return m.frame();
}

QByteArray int32Argument(qint32 value)
{
    Archiver a;
    a.encodeInt32(value);
    return a.archiverData();
}

// Whether the peer closed the socket (end of file once what it sent is read).
bool closedByPeer(int fd)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n < 0)
            return errno == ECONNRESET;
    }
}

// The frames a peer got, read without waiting.
std::vector<PortMessage> framesReceived(int fd)
{
    QByteArray buffer;
    char chunk[65536];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
        buffer.append(chunk, n);
    std::vector<PortMessage> frames;
    for (;;) {
        qsizetype used = 0;
        QString error;
        auto m = PortMessage::takeFrame(buffer, &used, &error);
        if (!m)
            break;
        frames.push_back(*m);
        buffer.remove(0, used);
    }
    return frames;
}

qsizetype linesContaining(const LogCapture& log, const QString& text)
{
    qsizetype n = 0;
    for (const QString& line : log.messages())
        n += line.contains(text) ? 1 : 0;
    return n;
}

// Counts how deep runs of the connection reply mode nest on this thread; past `stopAt` it ends `victim`, so
// that code which would nest without end is stopped before it exhausts the stack.
class NestingProbe {
public:
    NestingProbe(int stopAt, std::function<void()> stop) : m_stopAt(stopAt), m_stop(std::move(stop))
    {
        m_observer = RunLoop::current()->addObserver(
            RunLoopActivity::Entry | RunLoopActivity::Exit, {ConnectionReplyMode}, [this](RunLoopActivity a) {
                if (a == RunLoopActivity::Entry) {
                    m_deepest = std::max(m_deepest, ++m_depth);
                    if (m_depth > m_stopAt && m_stop)
                        m_stop();
                } else {
                    --m_depth;
                }
            });
    }
    ~NestingProbe() { RunLoop::current()->removeObserver(m_observer); }
    int deepest() const { return m_deepest; }

private:
    int m_stopAt;
    std::function<void()> m_stop;
    RunLoop::ObserverId m_observer = 0;
    int m_depth = 0;
    int m_deepest = 0;
};

// --- A connection over a socket pair, without authentication ------------------------------------------------------

class FloodTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::useVirtualTime();
        registerTestClasses();
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
        root = make<TestRootImpl>();
        server = Connection::connectionWithSocket(fds[0]);
        server->setRootObject(root);
    }
    void TearDown() override
    {
        server->invalidate();
        ::close(peer);
        Clock::useRealTime();
    }

    // Writes `frame` `count` times as fast as the server takes it, running the server's loop in between, until
    // all are written or the server closed. Calls `between` after each pass of the loop.
    int flood(const QByteArray& frame, int count, const std::function<void()>& between = {})
    {
        QByteArray batch;
        for (int i = 0; i < 256; ++i)
            batch += frame;
        const qint64 total = qint64(count) * frame.size();
        qint64 sent = 0;
        for (int round = 0; round < 1000000 && sent < total && server->isValid(); ++round) {
            while (sent < total) {
                const qsizetype offset = qsizetype(sent % batch.size());
                const qint64 length = std::min<qint64>(batch.size() - offset, total - sent);
                const ssize_t n = ::send(peer, batch.constData() + offset, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0)
                    break;
                sent += n;
            }
            RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
            if (between)
                between();
        }
        return int(sent / frame.size());
    }

    int peer = -1;
    Ref<TestRootImpl> root;
    Ref<Connection> server;
};

// Every request is refused with an exception reply that the peer never reads; the peer writes from a thread of
// its own, as fast as the server takes its frames. The replies fill the output queue; then the connection
// goes, no frame was served inside a wait for room, and the server's timers ran meanwhile.
TEST_F(FloodTest, APeerThatNeverReadsItsAnswersLosesItsConnectionAndNothingNests)
{
    LogCapture log;
    int ticks = 0;
    auto timer = Timer::scheduledTimer(1.0, true, [&](Timer&) { ++ticks; });
    NestingProbe probe(4, [this] {
        server->invalidate();
        RunLoop::current()->stop();
    });
    // A long unknown selector: each refusal names it, so the answers outgrow what the peer sends.
    const QByteArray frame = request(QString(PortMessage::MaxSelectorLength, QLatin1Char('q')));
    QByteArray batch;
    for (int i = 0; i < 256; ++i)
        batch += frame;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        qint64 sent = 0;
        const qint64 total = qint64(100000) * frame.size();
        while (sent < total && !done) {
            pollfd p{peer, POLLOUT, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            const qsizetype offset = qsizetype(sent % batch.size());
            const ssize_t n = ::send(peer, batch.constData() + offset, size_t(batch.size() - offset),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN)
                break; // closed
            sent += std::max<ssize_t>(n, 0);
        }
    });
    int rounds = 0;
    while (server->isValid() && rounds < 2000000) {
        RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
        if (++rounds % 8 == 0)
            Clock::advance(1.0);
    }
    done = true;
    writer.join();
    timer->invalidate();

    EXPECT_EQ(probe.deepest(), 0) << "a reply waited for room in a nested run of the loop";
    EXPECT_FALSE(server->isValid()) << "the connection of a peer that does not read is closed";
    EXPECT_TRUE(closedByPeer(peer));
    EXPECT_GE(ticks, rounds / 8 - 1) << "the timers ran while the peer flooded";
    EXPECT_EQ(linesContaining(log, QStringLiteral("the peer does not read")), 1)
        << log.messages().join('\n').toStdString();
    EXPECT_LE(log.messages().size(), 3) << log.messages().join('\n').toStdString();
}

// One-way requests that fail are logged, but a flood of them is not logged line by line: a burst, then one
// line that tells how many were held back.
TEST_F(FloodTest, RefusalsAreLoggedAtABoundedRate)
{
    LogCapture log;
    const QString refusal = QStringLiteral("one-way noSuchMethod: failed");
    const QByteArray frame = request(QStringLiteral("noSuchMethod:"), {}, true);
    // The answer to a request after the flood tells that the server has gone through all of it.
    const auto served = [&] {
        std::vector<PortMessage> answers;
        return peerAbuseSpinUntil([&] {
            auto more = framesReceived(peer);
            answers.insert(answers.end(), more.begin(), more.end());
            return !answers.empty();
        });
    };
    ASSERT_EQ(flood(frame, 2000), 2000);
    ASSERT_EQ(flood(request(QStringLiteral("sum")), 1), 1);
    ASSERT_TRUE(served());
    const qsizetype logged = linesContaining(log, refusal);
    EXPECT_GT(logged, 0);
    EXPECT_LE(logged, 20) << "every refusal was logged";
    EXPECT_TRUE(server->isValid()) << "one-way refusals alone do not end the link";

    Clock::advance(61);
    log.clear();
    ASSERT_EQ(flood(frame, 1), 1);
    ASSERT_EQ(flood(request(QStringLiteral("sum")), 1), 1);
    ASSERT_TRUE(served());
    EXPECT_EQ(linesContaining(log, refusal), 1);
    const QString told =
        QStringLiteral("%1 more refusals about user %2 were not logged").arg(2000 - logged).arg(::getuid());
    EXPECT_EQ(linesContaining(log, told), 1) << log.messages().join('\n').toStdString();
}

// A callback that calls back into the server, deeper and deeper: the waits nest only so deep, then the call
// fails (instead of the stack running out).
class RecursingCallback : public TestCallbackImpl {
public:
    Ref<TestSession> session;
    int budget = 0;
    qint32 add(qint32 a, qint32 b) override
    {
        if (--budget > 0 && session)
            return session->askCallbackToAdd(a, b);
        return a + b;
    }
};

TEST_F(FloodTest, WaitsNestOnlySoDeep)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto serverSide = Connection::connectionWithSocket(fds[0]);
    serverSide->setRootObject(root);
    auto client = Connection::connectionWithSocket(fds[1]);
    auto session = TestRoot::proxyWithTarget(client->rootProxy())->sessionFor(QStringLiteral("deep"));
    auto callback = make<RecursingCallback>();
    session->registerCallback(callback);
    callback->session = session;

    callback->budget = 3;
    EXPECT_EQ(session->askCallbackToAdd(1, 2), 3) << "callbacks nest as they should";
    callback->budget = 40; // 80 nested waits, on one thread (both ends are here)
    QString reason;
    EXPECT_EQ(exceptionName([&] { session->askCallbackToAdd(1, 2); }, &reason), PortTimeoutException);
    EXPECT_TRUE(reason.contains(QStringLiteral("deep"))) << reason.toStdString();
    EXPECT_TRUE(client->isValid()) << "the link survives";
    callback->session.reset();
    client->invalidate();
    serverSide->invalidate();
}

// --- A registered service with authentication, reached by raw peers ------------------------------------------------

class ServiceAbuseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::useVirtualTime();
        registerTestClasses();
        name = QStringLiteral("io.test.abuse.") +
               QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        root = make<TestRootImpl>();
        delegate = std::make_shared<TestSigningDelegate>(TestSecret);
        service = Connection::serviceConnection(root);
        service->setDelegate(delegate);
        QString error;
        ASSERT_TRUE(service->registerName(name, &error)) << error.toStdString();
        path = QFile::encodeName(Connection::socketPathForName(name)).toStdString();
    }
    void TearDown() override
    {
        service->invalidate();
        for (int fd : peers)
            ::close(fd);
        Clock::useRealTime();
    }

    // A raw peer connected and accepted; its server side into *accepted.
    int connectPeer(Ref<Connection>* accepted = nullptr)
    {
        const size_t before = service->clientConnections().size();
        const int fd = Posix::connectedUnixSocket(path, SOCK_STREAM);
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return -1;
        peers.push_back(fd);
        EXPECT_TRUE(peerAbuseSpinUntil([&] { return service->clientConnections().size() > before; }));
        if (accepted && !service->clientConnections().empty())
            *accepted = service->clientConnections().back();
        return fd;
    }
    static void send(int fd, const QByteArray& bytes)
    {
        ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
    }
    // Sends more than the socket holds, serving the loop whenever it is full.
    static void sendServing(int fd, const QByteArray& bytes)
    {
        qsizetype sent = 0;
        for (int round = 0; round < 100000 && sent < bytes.size(); ++round) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += n;
            else
                RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
        }
        ASSERT_EQ(sent, bytes.size());
    }

    QString name;
    std::string path;
    Ref<TestRootImpl> root;
    std::shared_ptr<TestSigningDelegate> delegate;
    Ref<Connection> service;
    std::vector<int> peers;
};

// A peer without the secret floods two-way requests and never reads: it gets a few refusals, then the
// connection closes; the log does not grow with the flood.
TEST_F(ServiceAbuseTest, UnauthenticatedFloodGetsAFewAnswersThenLosesItsConnection)
{
    LogCapture log;
    Ref<Connection> accepted;
    const int fd = connectPeer(&accepted);
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(accepted->isAuthenticated());
    QByteArray flood;
    for (int i = 0; i < 500; ++i)
        flood += request(QStringLiteral("sum"));
    send(fd, flood);
    EXPECT_TRUE(peerAbuseSpinUntil([&] { return !accepted->isValid(); })) << "the connection stays open";
    const std::vector<PortMessage> answers = framesReceived(fd);
    EXPECT_LT(answers.size(), 4u);
    for (const PortMessage& m : answers)
        EXPECT_EQ(m.kind, PortMessage::Kind::ExceptionReply);
    EXPECT_TRUE(closedByPeer(fd));
    EXPECT_LE(linesContaining(log, QStringLiteral("failed authentication")), 5)
        << log.messages().join('\n').toStdString();
    EXPECT_TRUE(service->clientConnections().empty());
}

// Before a message of it passed the check, a connection may send only small frames: the length of a larger
// one ends it. After, the same frame is read and served.
TEST_F(ServiceAbuseTest, BeforeAuthenticationOnlySmallFramesAreRead)
{
    const QByteArray big = request(QStringLiteral("sum"), QByteArray(64 * 1024, 'x'), false, TestSecret);
    const struct {
        const char* what;
        bool authenticateFirst;
        bool servedAfter;
    } cases[] = {
        {"a large first frame", false, false},
        {"a large frame after an authenticated one", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<Connection> accepted;
        const int fd = connectPeer(&accepted);
        ASSERT_TRUE(accepted);
        if (c.authenticateFirst) {
            send(fd, request(QStringLiteral("sum"), {}, false, TestSecret));
            ASSERT_TRUE(peerAbuseSpinUntil([&] { return accepted->isAuthenticated(); }));
        }
        // Only the first bytes of the large frame: its length alone tells.
        send(fd, big.left(4096));
        for (int i = 0; i < 100; ++i)
            RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
        EXPECT_EQ(accepted->isValid(), c.servedAfter);
        if (c.servedAfter) {
            framesReceived(fd);
            send(fd, big.mid(4096));
            std::vector<PortMessage> answers;
            ASSERT_TRUE(peerAbuseSpinUntil([&] {
                auto more = framesReceived(fd);
                answers.insert(answers.end(), more.begin(), more.end());
                return !answers.empty();
            }));
            EXPECT_EQ(answers.front().kind, PortMessage::Kind::ExceptionReply) << "the extra argument is refused";
            EXPECT_TRUE(accepted->isValid());
        } else {
            EXPECT_TRUE(closedByPeer(fd));
        }
    }
}

// A connection that says nothing is closed at its deadline; one that authenticated stays.
TEST_F(ServiceAbuseTest, SilentConnectionsAreClosedAtTheirDeadline)
{
    Ref<Connection> silent, talking;
    const int silentFd = connectPeer(&silent);
    const int talkingFd = connectPeer(&talking);
    ASSERT_TRUE(silent && talking);
    send(talkingFd, request(QStringLiteral("count:"), int32Argument(4), true, TestSecret));
    ASSERT_TRUE(peerAbuseSpinUntil([&] { return root->total == 4; }));

    Clock::advance(service->clientLimits().authenticationDeadline - 1);
    EXPECT_TRUE(silent->isValid()) << "closed before its deadline";
    Clock::advance(2);
    EXPECT_TRUE(peerAbuseSpinUntil([&] { return !silent->isValid(); }));
    EXPECT_TRUE(closedByPeer(silentFd));
    EXPECT_TRUE(talking->isValid());
    EXPECT_EQ(service->clientConnections().size(), 1u);
}

// A user's flood of connections that never say anything (1,100 of them: more than the service takes in all)
// never locks out a real client of that user: the silent ones are few at any time, the newest in place of the
// oldest, and the real client is served at once, long before any deadline.
TEST_F(ServiceAbuseTest, AFloodOfSilentConnectionsNeverLocksARealClientOut)
{
    const Connection::ClientLimits limits = service->clientLimits();
    for (int i = 0; i < 1100; ++i) {
        const int fd = Posix::connectedUnixSocket(path, SOCK_STREAM);
        ASSERT_GE(fd, 0) << "connection " << i;
        peers.push_back(fd);
        for (int pass = 0; pass < 3; ++pass)
            RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
    }
    EXPECT_LE(service->clientConnections().size(), limits.idleClientsPerUser);

    auto link = Connection::connectionWithRegisteredName(name);
    ASSERT_TRUE(link);
    auto signer = std::make_shared<TestSigningDelegate>(TestSecret);
    link->setDelegate(signer);
    QString reason;
    EXPECT_EQ(exceptionName([&] { EXPECT_EQ(TestRoot::proxyWithTarget(link->rootProxy())->sum(), 0); }, &reason),
              QStringLiteral("no exception"))
        << reason.toStdString();

    // More silent ones afterwards do not take the place of the client that spoke.
    for (int i = 0; i < 50; ++i) {
        peers.push_back(Posix::connectedUnixSocket(path, SOCK_STREAM));
        RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
    }
    EXPECT_EQ(exceptionName([&] { TestRoot::proxyWithTarget(link->rootProxy())->sum(); }, &reason),
              QStringLiteral("no exception"))
        << reason.toStdString();
    link->invalidate();
}

// What a user's authenticated clients hold of messages still coming in is bounded together: a large frame
// beyond what is left is refused with a clear error (and read past, so the link stays usable), and once the
// first frame is whole and handled, the room is there again.
TEST_F(ServiceAbuseTest, WhatOneUsersClientsHoldOfIncomingMessagesIsBoundedTogether)
{
    Connection::ClientLimits limits;
    limits.bufferedBytesPerUser = 1024 * 1024;
    service->setClientLimits(limits);
    Ref<Connection> first, second;
    const int firstFd = connectPeer(&first);
    const int secondFd = connectPeer(&second);
    ASSERT_TRUE(first && second);
    for (int fd : {firstFd, secondFd})
        send(fd, request(QStringLiteral("sum"), {}, false, TestSecret));
    ASSERT_TRUE(peerAbuseSpinUntil([&] { return first->isAuthenticated() && second->isAuthenticated(); }));
    framesReceived(firstFd);
    framesReceived(secondFd);

    const QByteArray large = request(QStringLiteral("sum"), QByteArray(700 * 1024, 'x'), false, TestSecret);
    auto spin = [] {
        for (int i = 0; i < 100; ++i)
            RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
    };
    auto refusedForSize = [](const std::vector<PortMessage>& frames) {
        return frames.size() == 1 && frames[0].kind == PortMessage::Kind::ExceptionReply && frames[0].sequence == 9 &&
               (frames[0].payload.contains("NSPortReceiveException") ||
                frames[0].payload.contains(QByteArray::fromRawData(
                    reinterpret_cast<const char*>(QStringLiteral("NSPortReceiveException").utf16()), 44)));
    };
    send(firstFd, large.left(64 * 1024));
    spin();
    sendServing(secondFd, large);
    spin();
    EXPECT_TRUE(refusedForSize(framesReceived(secondFd))) << "the second large frame was taken in";
    EXPECT_TRUE(second->isValid()) << "the refused client keeps its link";
    EXPECT_TRUE(framesReceived(firstFd).empty());

    // The first frame completes and is answered (its extra argument is refused by the call itself).
    sendServing(firstFd, large.mid(64 * 1024));
    std::vector<PortMessage> answers;
    ASSERT_TRUE(peerAbuseSpinUntil([&] {
        auto more = framesReceived(firstFd);
        answers.insert(answers.end(), more.begin(), more.end());
        return !answers.empty();
    }));
    EXPECT_FALSE(refusedForSize(answers));
    // The room is back: the second client's large frame is now taken in and answered by the call.
    send(secondFd, request(QStringLiteral("sum"), {}, false, TestSecret)); // after the skipped frame, in step
    sendServing(secondFd, large);
    answers.clear();
    ASSERT_TRUE(peerAbuseSpinUntil([&] {
        auto more = framesReceived(secondFd);
        answers.insert(answers.end(), more.begin(), more.end());
        return answers.size() >= 2;
    }));
    EXPECT_EQ(answers[0].kind, PortMessage::Kind::Reply) << "the link is in step after the skipped frame";
    EXPECT_FALSE(refusedForSize({answers[1]}));
    EXPECT_TRUE(first->isValid() && second->isValid());
}

// Another user holds as many connections as its share allows: the next one is closed at once, and root still
// gets a connection from the room kept for it.
TEST_F(ServiceAbuseTest, OneUserHoldsOnlyItsShareAndRootKeepsRoom)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user";
    Connection::ClientLimits limits;
    limits.connections = {.total = 8, .perUser = 8, .reserved = 2};
    service->setClientLimits(limits);
    const int share = 6; // the total less the room kept
    int results[2], proceed[2];
    ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(proceed, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        ::close(proceed[1]);
        char verdict = 'x';
        // Dumpable again after the switch, so that a long socket path can still be reached through /proc/self.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0) {
            verdict = 'o';
            std::vector<int> held;
            for (int i = 0; i < share; ++i) {
                held.push_back(Posix::connectedUnixSocket(path, SOCK_STREAM));
                if (held.back() < 0)
                    verdict = 'c';
            }
            const int extra = Posix::connectedUnixSocket(path, SOCK_STREAM);
            pollfd p{extra, POLLIN, 0};
            char byte;
            if (verdict == 'o' && (extra < 0 || ::poll(&p, 1, 30000) != 1 || ::recv(extra, &byte, 1, 0) != 0))
                verdict = 'e'; // the connection beyond the share was not closed
            for (int fd : held) {
                pollfd h{fd, POLLIN, 0};
                if (verdict == 'o' && ::poll(&h, 1, 0) != 0)
                    verdict = 'h'; // one within the share was closed
            }
        }
        [[maybe_unused]] ssize_t n = ::write(results[1], &verdict, 1);
        n = ::read(proceed[0], &verdict, 1); // hold the connections until the parent has connected
        ::_exit(0);
    }
    ::close(results[1]);
    ::close(proceed[0]);
    bool answered = false;
    auto source = RunLoop::current()->addFileDescriptor(results[0], FileDescriptorEvent::Readable, {DefaultRunLoopMode},
                                                        [&](int, FileDescriptorEvents) { answered = true; });
    while (!answered)
        RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantFuture());
    source->invalidate();
    char verdict = 0;
    EXPECT_EQ(::read(results[0], &verdict, 1), 1);
    EXPECT_EQ(verdict, 'o');
    EXPECT_EQ(service->clientConnections().size(), size_t(share));

    auto link = Connection::connectionWithRegisteredName(name);
    ASSERT_TRUE(link);
    auto signer = std::make_shared<TestSigningDelegate>(TestSecret);
    link->setDelegate(signer);
    EXPECT_EQ(TestRoot::proxyWithTarget(link->rootProxy())->sum(), 0) << "root is served";
    link->invalidate();

    ::close(proceed[1]);
    ::close(results[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(peerAbuseSpinUntil([&] { return service->clientConnections().empty(); }));
}

} // namespace
