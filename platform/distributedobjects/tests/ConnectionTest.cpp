// Distributed Objects within one process and one thread: both ends of every link are served by the same
// run loop, which a waiting call keeps running, so each exchange is deterministic.

#include "TestProtocols.h"
#include "distributedobjects/DistantObject.h"
#include "distributedobjects/PortMessage.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/RunLoop.h"
#include "posix/ProcessStart.h"
#include "posix/UnixSocket.h"

#include <stdexcept>
#include <QFile>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace NS;

namespace {

// Runs passes of the current loop (without waiting) until `done`; sockets of one process deliver at once.
bool spinUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 10000 && !done(); ++i)
        RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
    return done();
}

bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

QByteArray readAll(int fd)
{
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

class DistributedObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::useVirtualTime();
        registerTestClasses();
        name = QStringLiteral("io.test.") + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        root = make<TestRootImpl>();
        service = Connection::serviceConnection(root);
        QString error;
        ASSERT_TRUE(service->registerName(name, &error)) << error.toStdString();
    }
    void TearDown() override
    {
        service->invalidate();
        Clock::useRealTime();
    }

    Ref<TestRoot> connectRoot()
    {
        client = Connection::connectionWithRegisteredName(name);
        if (!client)
            return nullptr;
        return TestRoot::proxyWithTarget(client->rootProxy());
    }

    QString name;
    Ref<TestRootImpl> root;
    Ref<Connection> service;
    Ref<Connection> client;
};

TEST_F(DistributedObjectsTest, SessionByReferenceModelByCopy)
{
    auto rootProxy = connectRoot();
    ASSERT_TRUE(rootProxy);
    Ref<TestSession> session = rootProxy->sessionFor(QStringLiteral("alice"));
    ASSERT_TRUE(session);
    ASSERT_TRUE(distantObjectFor(session)) << "a session arrives as a proxy";
    EXPECT_EQ(distantObjectFor(session)->connectionForProxy(), client);
    EXPECT_TRUE(session->isAlive());
    // The same remote object received again while its proxy lives is the same proxy.
    EXPECT_EQ(distantObjectFor(rootProxy->lastSession()), distantObjectFor(session));

    auto model = make<TestModel>();
    model->name = QStringLiteral("ab");
    model->count = 4;
    Ref<TestModel> result = session->transform(model, 3);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, QStringLiteral("ababab"));
    EXPECT_EQ(result->count, 12);
    EXPECT_EQ(result->decodedVersion, 3) << "the class version travels with the copy";
    // The callee got an independent copy: changing ours afterwards does not reach it.
    model->name = QStringLiteral("changed");
    EXPECT_EQ(session->storedModelName(), QStringLiteral("ab"));
    EXPECT_EQ(session->transform(nullptr, 2)->name, QStringLiteral("nil"));
}

TEST_F(DistributedObjectsTest, CallbacksRunWhileTheCallWaits)
{
    auto session = connectRoot()->sessionFor(QStringLiteral("cb"));
    auto callback = make<TestCallbackImpl>();
    session->registerCallback(callback);

    // The callee sends a one-way message to our object before it answers.
    session->postToCallback(QStringLiteral("hello"));
    EXPECT_EQ(callback->posted, QStringList{QStringLiteral("hello/5")});
    // A two-way call back into us, nested in our call.
    EXPECT_EQ(session->askCallbackToAdd(2, 40), 42);
    // Our own object passed and returned comes back as itself, not as a proxy of a proxy.
    Ref<TestCallback> echoed = session->echoCallback(callback);
    EXPECT_EQ(echoed.get(), static_cast<TestCallback*>(callback.get()));
}

TEST_F(DistributedObjectsTest, RemoteExceptionsReachTheCaller)
{
    auto session = connectRoot()->sessionFor(QStringLiteral("x"));
    const struct {
        QString name;
        QString reason;
    } cases[] = {
        {QStringLiteral("FWCustomException"), QStringLiteral("went wrong")},
        {InvalidArgumentException, QString()},
    };
    for (const auto& c : cases) {
        QString reason;
        EXPECT_EQ(exceptionName([&] { session->fail(c.name, c.reason); }, &reason), c.name);
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_TRUE(session->isAlive()) << "the link survives a remote exception";
}

TEST_F(DistributedObjectsTest, DefaultAndDeclaredPassing)
{
    auto session = connectRoot()->sessionFor(QStringLiteral("p"));
    auto model = make<TestModel>();
    // Registered model classes go by copy, other objects by reference, values by value.
    EXPECT_EQ(session->describe(wrap(model)), QStringLiteral("TestModel"));
    EXPECT_EQ(session->describe(wrap(make<TestUnlisted>())), QStringLiteral("DistantObject"));
    EXPECT_EQ(session->describe(QVariant(QStringLiteral("text"))), QStringLiteral("QString"));
    EXPECT_EQ(session->describe(QVariantList{wrap(model)}), QStringLiteral("QVariantList"));
    // Declared bycopy, an unregistered class is sent as a copy, and the receiver refuses to decode it.
    EXPECT_EQ(exceptionName([&] { session->describeCopy(wrap(make<TestUnlisted>())); }),
              InvalidUnarchiveOperationException);
    EXPECT_TRUE(session->isAlive());
}

TEST_F(DistributedObjectsTest, ExportedObjectsLiveWhileTheirProxiesDo)
{
    auto rootProxy = connectRoot();
    auto session = rootProxy->sessionFor(QStringLiteral("r"));
    EXPECT_EQ(sessionsAlive(), 1) << "the server keeps the session while the client holds its proxy";

    auto callback = make<TestCallbackImpl>();
    std::weak_ptr<TestCallbackImpl> watch = callback;
    session->registerCallback(callback);
    for (int i = 0; i < 3; ++i)
        session->echoCallback(callback); // more references to the same object, then given back
    callback.reset();
    spinUntil([] { return false; });
    EXPECT_FALSE(watch.expired()) << "the server's stored proxy keeps our object";
    session->registerCallback(nullptr);
    EXPECT_TRUE(spinUntil([&] { return watch.expired(); })) << "released when the server's last proxy went";

    session.reset();
    EXPECT_TRUE(spinUntil([] { return sessionsAlive() == 0; }));
    EXPECT_TRUE(rootProxy->sessionFor(QStringLiteral("again"))) << "the root object is never released";
}

TEST_F(DistributedObjectsTest, OneWayMessagesArriveInOrder)
{
    auto rootProxy = connectRoot();
    for (int i = 1; i <= 100; ++i)
        rootProxy->count(i);
    EXPECT_EQ(root->total, 0) << "one-way calls return before the receiver runs";
    EXPECT_EQ(rootProxy->sum(), 5050);
}

TEST_F(DistributedObjectsTest, UnknownSelectorIsRefused)
{
    auto rootProxy = connectRoot();
    // The root does not implement the session protocol.
    auto wrong = TestSession::proxyWithTarget(client->rootProxy());
    QString reason;
    EXPECT_EQ(exceptionName([&] { wrong->isAlive(); }, &reason), InvalidArgumentException);
    EXPECT_TRUE(reason.contains(QStringLiteral("unrecognized selector"))) << reason.toStdString();
    EXPECT_EQ(rootProxy->sum(), 0);
}

TEST_F(DistributedObjectsTest, CallsFromAnotherThreadAreRefused)
{
    auto rootProxy = connectRoot();
    QString name;
    std::thread other([&] { name = exceptionName([&] { rootProxy->count(1); }); });
    other.join();
    EXPECT_EQ(name, InternalInconsistencyException);
    EXPECT_EQ(rootProxy->sum(), 0);
}

TEST_F(DistributedObjectsTest, PeerCredentials)
{
    auto rootProxy = connectRoot();
    EXPECT_EQ(client->peerProcessID(), qint64(::getpid()));
    EXPECT_EQ(client->peerUserID(), qint64(::getuid()));
    EXPECT_EQ(client->peerProcessStartTicks(), Posix::processStartTicks(::getpid()))
        << "the peer's start time is read while it is connected, to name it for good";
    EXPECT_EQ(rootProxy->callerCredentials(), QStringLiteral("%1:%2").arg(::getuid()).arg(::getpid()));
    EXPECT_EQ(Connection::currentRequestConnection(), nullptr);
}

TEST_F(DistributedObjectsTest, DeathFailsThePendingCallAndPostsTheNotification)
{
    auto rootProxy = connectRoot();
    auto session = rootProxy->sessionFor(QStringLiteral("d"));
    QList<const Object*> died;
    ScopedObserver observer(ConnectionDidDieNotification, nullptr,
                                                                 [&](const Notification& n) { died.append(n.sender()); });
    // The server drops the link while our call waits: the call fails at once.
    QString reason;
    EXPECT_EQ(exceptionName([&] { rootProxy->dropCallerDuringCall(); }, &reason), InvalidReceivePortException);
    EXPECT_EQ(reason, QStringLiteral("connection went invalid while waiting for a reply"));
    EXPECT_FALSE(client->isValid());
    EXPECT_TRUE(died.contains(client.get()));
    EXPECT_EQ(died.size(), 2) << "both ends posted";
    EXPECT_TRUE(service->clientConnections().empty());
    EXPECT_EQ(sessionsAlive(), 0) << "what the dead link exported is released";
    EXPECT_EQ(exceptionName([&] { session->isAlive(); }), InvalidSendPortException);
}

TEST_F(DistributedObjectsTest, ClientGoingAwayEndsItsServerConnection)
{
    auto session = connectRoot()->sessionFor(QStringLiteral("g"));
    ASSERT_EQ(service->clientConnections().size(), 1u);
    Ref<Connection> serverSide = service->clientConnections().front();
    bool serverSawDeath = false;
    ScopedObserver observer(ConnectionDidDieNotification, serverSide.get(),
                                                                 [&](const Notification&) { serverSawDeath = true; });
    client->invalidate();
    EXPECT_TRUE(spinUntil([&] { return serverSawDeath; }));
    EXPECT_TRUE(service->clientConnections().empty());
    EXPECT_EQ(sessionsAlive(), 0);
}

TEST_F(DistributedObjectsTest, RequestModes)
{
    auto rootProxy = connectRoot();
    ASSERT_EQ(rootProxy->sum(), 0);
    Ref<Connection> serverSide = service->clientConnections().front();
    rootProxy->count(5);
    for (int i = 0; i < 20; ++i)
        RunLoop::current()->runMode(ModalPanelRunLoopMode, Date::distantPast());
    EXPECT_EQ(root->total, 0) << "not served outside the request modes";
    serverSide->addRequestMode(ModalPanelRunLoopMode);
    EXPECT_TRUE(serverSide->requestModes().contains(ModalPanelRunLoopMode));
    for (int i = 0; i < 20 && root->total == 0; ++i)
        RunLoop::current()->runMode(ModalPanelRunLoopMode, Date::distantPast());
    EXPECT_EQ(root->total, 5);
}

// --- Names ----------------------------------------------------------------------------------------------------

TEST_F(DistributedObjectsTest, LiveNameCannotBeRegisteredTwice)
{
    QString error;
    EXPECT_FALSE(Connection::serviceConnection()->registerName(name, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("held by a running server"))) << error.toStdString();
    EXPECT_TRUE(connectRoot()) << "the first server still answers";
}

TEST_F(DistributedObjectsTest, StaleSocketFileIsReplaced)
{
    const QString staleName = name + QStringLiteral(".stale");
    const QString path = Connection::socketPathForName(staleName);
    {
        // A socket file left behind by a server that is gone: bound, never listened, closed.
        QFile::remove(path);
        auto first = Connection::serviceConnection(root);
        ASSERT_TRUE(first->registerName(staleName));
        first.reset(); // a crash leaves the file; dropping the object here removes it, so bind one by hand
    }
    QString error;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(Posix::bindUnixSocket(fd, QFile::encodeName(path).toStdString()), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_FALSE(Connection::connectionWithRegisteredName(staleName)) << "nobody answers on a stale file";

    auto second = Connection::serviceConnection(root);
    EXPECT_TRUE(second->registerName(staleName, &error)) << error.toStdString();
    auto link = Connection::connectionWithRegisteredName(staleName);
    ASSERT_TRUE(link);
    EXPECT_EQ(TestRoot::proxyWithTarget(link->rootProxy())->sum(), 0);
    second->invalidate();
    EXPECT_FALSE(QFile::exists(path)) << "an invalidated service removes its socket file";
}

TEST_F(DistributedObjectsTest, NamesStayInsideTheRunDirectory)
{
    const QString dir = Paths::runDirectory() + QLatin1Char('/');
    const QString cases[] = {QStringLiteral("../../etc/passwd"), QStringLiteral("a/b"), QStringLiteral(".."),
                             QStringLiteral(".hidden"), QStringLiteral("na\u00efve name"), QStringLiteral("x%2Fy")};
    QStringList seen;
    for (const QString& n : cases) {
        const QString path = Connection::socketPathForName(n);
        ASSERT_TRUE(path.startsWith(dir)) << path.toStdString();
        const QString file = path.mid(dir.size());
        EXPECT_FALSE(file.contains(QLatin1Char('/'))) << file.toStdString();
        EXPECT_FALSE(file.startsWith(QLatin1Char('.'))) << file.toStdString();
        EXPECT_FALSE(seen.contains(file)) << "two names share a file: " << file.toStdString();
        seen.append(file);
    }
    EXPECT_EQ(Connection::socketPathForName(QString()), QString());
    EXPECT_EQ(Connection::socketPathForName(QString(Connection::MaxNameLength + 1, QLatin1Char('a'))), QString());
    QString error;
    EXPECT_FALSE(Connection::serviceConnection()->registerName(QString(), &error));
    EXPECT_FALSE(Connection::connectionWithRegisteredName(QStringLiteral("io.test.nobody")));
}

// --- Wire input -------------------------------------------------------------------------------------------------

class RawPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::useVirtualTime();
        registerTestClasses();
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        raw = fds[1];
        root = make<TestRootImpl>();
        server = Connection::connectionWithSocket(fds[0]);
        server->setRootObject(root);
        server->addRequestMode(DefaultRunLoopMode);
    }
    void TearDown() override
    {
        server->invalidate();
        ::close(raw);
        Clock::useRealTime();
    }
    void sendRaw(const QByteArray& bytes) { ASSERT_EQ(::write(raw, bytes.constData(), size_t(bytes.size())), bytes.size()); }
    // The next frame the server sends us, or nullopt when it closed the link.
    std::optional<PortMessage> receive()
    {
        QByteArray buffer;
        for (int i = 0; i < 10000; ++i) {
            RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
            if (readable(raw)) {
                const QByteArray more = readAll(raw);
                if (more.isEmpty())
                    return std::nullopt; // closed
                buffer += more;
                qsizetype used = 0;
                QString error;
                if (auto m = PortMessage::takeFrame(buffer, &used, &error))
                    return m;
            }
        }
        return std::nullopt;
    }
    static QByteArray request(const QString& selector, const QByteArray& payload, quint64 target = 0, bool oneway = false)
    {
        PortMessage m;
        m.kind = PortMessage::Kind::Request;
        m.selector = selector;
        m.payload = payload;
        m.target = target;
        m.oneway = oneway;
        m.sequence = oneway ? 0 : 9;
        return m.frame();
    }

    int raw = -1;
    Ref<TestRootImpl> root;
    Ref<Connection> server;
};

TEST_F(RawPeerTest, BadRequestsAreAnsweredWithExceptions)
{
    auto args = [](const std::function<void(Archiver&)>& write) {
        Archiver a;
        write(a);
        return a.archiverData();
    };
    const struct {
        const char* what;
        QByteArray frame;
        QString exception;
    } cases[] = {
        {"unknown selector", request(QStringLiteral("noSuchMethod:"), {}), InvalidArgumentException},
        {"unknown target object", request(QStringLiteral("sum"), {}, 77), InvalidArgumentException},
        {"argument of the wrong type",
         request(QStringLiteral("sessionForName:"), args([](Archiver& a) { a.encodeInt32(3); })),
         InvalidUnarchiveOperationException},
        {"object where a string belongs",
         request(QStringLiteral("sessionForName:"), args([](Archiver& a) { a.encodeObject(QVariantList{}); })),
         InvalidArgumentException},
        {"missing argument", request(QStringLiteral("sessionForName:"), {}), InvalidUnarchiveOperationException},
        {"extra argument", request(QStringLiteral("sum"), args([](Archiver& a) { a.encodeInt32(1); })),
         InvalidUnarchiveOperationException},
        {"two-way request for a one-way method",
         request(QStringLiteral("count:"), args([](Archiver& a) { a.encodeInt32(1); })), InvalidArgumentException},
        {"reference to an object never passed",
         request(QStringLiteral("sessionForName:"), QByteArray("@OL") + QByteArray(8, '\x05')),
         InvalidUnarchiveOperationException},
        {"truncated value", request(QStringLiteral("sessionForName:"), QByteArray("@s\x09\x00\x00\x00" "ab", 8)),
         InvalidUnarchiveOperationException},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sendRaw(c.frame);
        auto reply = receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, PortMessage::Kind::ExceptionReply);
        EXPECT_EQ(reply->sequence, 9u);
        EXPECT_TRUE(reply->payload.contains(c.exception.toUtf8())) << reply->payload.toStdString();
        EXPECT_TRUE(server->isValid());
    }
    EXPECT_EQ(root->total, 0);
}

TEST_F(RawPeerTest, BrokenFramesEndTheLink)
{
    QByteArray good = request(QStringLiteral("sum"), {});
    auto patched = [&](int at, char value) {
        QByteArray f = good;
        f[at] = value;
        return f;
    };
    const struct {
        const char* what;
        QByteArray frame;
    } cases[] = {
        {"length beyond the limit", QByteArray("\xff\xff\xff\x7f", 4) + QByteArray(16, 0)},
        {"unknown version", patched(4, 9)},
        {"three components", patched(5, 3)},
        {"unknown message kind", patched(12, 7)},
        {"unknown flags", patched(13, 4)},
        {"bad selector character", patched(28, '/')},
        {"reply with a target", [] {
             PortMessage m;
             m.kind = PortMessage::Kind::Reply;
             m.sequence = 1;
             QByteArray f = m.frame();
             f[20] = 1; // the target field
             return f;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        LogCapture log;
        sendRaw(c.frame);
        EXPECT_FALSE(receive()) << "the server closes the link";
        EXPECT_FALSE(server->isValid());
        EXPECT_TRUE(log.contains(QStringLiteral("closing the connection"))) << log.messages().join('\n').toStdString();
    }
}

TEST_F(RawPeerTest, WellFormedRequestIsServed)
{
    root->total = 12;
    sendRaw(request(QStringLiteral("sum"), {}));
    auto reply = receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, PortMessage::Kind::Reply);
    Unarchiver u(reply->payload);
    EXPECT_EQ(u.decodeInt64(), 12);
}

// --- Time-outs --------------------------------------------------------------------------------------------------

TEST_F(RawPeerTest, ReplyTimeout)
{
    // Our client side talks to a peer that reads but never answers.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto link = Connection::connectionWithSocket(fds[0]);
    link->setReplyTimeout(5);
    auto silent = TestRoot::proxyWithTarget(link->rootProxy());
    std::thread clock([peer = fds[1]] {
        pollfd p{peer, POLLIN, -1};
        ::poll(&p, 1, -1); // the request is out: now let time pass
        NS::Clock::advance(10);
    });
    QString reason;
    EXPECT_EQ(exceptionName([&] { silent->sum(); }, &reason), PortTimeoutException);
    clock.join();
    EXPECT_TRUE(link->isValid()) << "a time-out does not end the link";
    link->invalidate();
    ::close(fds[1]);
}

TEST_F(RawPeerTest, RequestTimeoutZeroFailsRatherThanWaits)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto link = Connection::connectionWithSocket(fds[0]);
    link->setRequestTimeout(0);
    auto stuck = TestSession::proxyWithTarget(link->rootProxy());
    const QByteArray block(1024 * 1024, 'x');
    QString name;
    for (int i = 0; i < 64 && name.isEmpty(); ++i) {
        try {
            stuck->consume(block); // the peer never reads
        } catch (const Exception& e) {
            name = e.name();
        }
    }
    EXPECT_EQ(name, PortTimeoutException);
    link->invalidate();
    ::close(fds[1]);
}

// --- Authentication ---------------------------------------------------------------------------------------------

// client <-> [relay, may alter bytes] <-> server, all on this thread's loop.
class AuthenticationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::useVirtualTime();
        registerTestClasses();
        int a[2], b[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
        relayClientSide = a[1];
        relayServerSide = b[0];
        root = make<TestRootImpl>();
        serverDelegate = std::make_shared<TestSigningDelegate>(TestSecret);
        server = Connection::connectionWithSocket(b[1]);
        server->setRootObject(root);
        server->setDelegate(serverDelegate);
        client = Connection::connectionWithSocket(a[0]);
        const QStringList modes{DefaultRunLoopMode, ConnectionReplyMode};
        toServer = RunLoop::current()->addFileDescriptor(relayClientSide, FileDescriptorEvent::Readable, modes,
                                                         [this](int, FileDescriptorEvents) { pump(relayClientSide, relayServerSide, true); });
        toClient = RunLoop::current()->addFileDescriptor(relayServerSide, FileDescriptorEvent::Readable, modes,
                                                         [this](int, FileDescriptorEvents) { pump(relayServerSide, relayClientSide, false); });
    }
    void TearDown() override
    {
        toServer->invalidate();
        toClient->invalidate();
        client->invalidate();
        server->invalidate();
        ::close(relayClientSide);
        ::close(relayServerSide);
        Clock::useRealTime();
    }
    void pump(int from, int to, bool towardsServer)
    {
        QByteArray data = readAll(from);
        if (towardsServer && !alterFrom.isEmpty())
            data.replace(alterFrom, alterTo);
        if (!data.isEmpty())
            [[maybe_unused]] auto n = ::write(to, data.constData(), size_t(data.size()));
    }

    int relayClientSide = -1, relayServerSide = -1;
    Ref<FileDescriptorSource> toServer, toClient;
    QByteArray alterFrom, alterTo;
    Ref<TestRootImpl> root;
    std::shared_ptr<TestSigningDelegate> serverDelegate;
    Ref<Connection> server, client;
};

TEST_F(AuthenticationTest, SignedMessagesPassAlteredOnesAreRefused)
{
    auto clientDelegate = std::make_shared<TestSigningDelegate>(TestSecret);
    client->setDelegate(clientDelegate);
    auto rootProxy = TestRoot::proxyWithTarget(client->rootProxy());
    auto session = rootProxy->sessionFor(QStringLiteral("hello"));
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->isAlive());
    EXPECT_GT(clientDelegate->signedCount, 0);

    LogCapture log;
    alterFrom = "hello";
    alterTo = "jello";
    QString reason;
    EXPECT_EQ(exceptionName([&] { rootProxy->sessionFor(QStringLiteral("hello")); }, &reason),
              FailedAuthenticationException);
    EXPECT_TRUE(log.contains(QStringLiteral("failed authentication")));
    EXPECT_EQ(sessionsAlive(), 1) << "the altered request never ran";
    alterFrom.clear();
    EXPECT_TRUE(session->isAlive()) << "the link stays usable";
}

TEST_F(AuthenticationTest, WrongOrMissingSecretIsRefused)
{
    const std::optional<QByteArray> secrets[] = {QByteArrayLiteral("another secret"), std::nullopt};
    for (const auto& secret : secrets) {
        std::shared_ptr<TestSigningDelegate> delegate;
        if (secret) {
            delegate = std::make_shared<TestSigningDelegate>(*secret);
            client->setDelegate(delegate);
        } else {
            client->setDelegate(nullptr);
        }
        auto rootProxy = TestRoot::proxyWithTarget(client->rootProxy());
        EXPECT_EQ(exceptionName([&] { rootProxy->count(1); rootProxy->sum(); }), FailedAuthenticationException);
        EXPECT_EQ(root->total, 0) << "the one-way message was dropped too";
    }
}

// An authenticator that fails by throwing (a digest it cannot compute, a secret it cannot read) refuses the
// message as a wrong signature does: the method never runs and the caller hears why.
TEST_F(AuthenticationTest, AnAuthenticatorThatThrowsRefusesTheMessage)
{
    struct ThrowingDelegate : TestSigningDelegate {
        using TestSigningDelegate::TestSigningDelegate;
        bool throwing = false;
        std::optional<bool> authenticateComponents(const QVariantList& components, const QByteArray& data) override
        {
            if (throwing)
                throw std::runtime_error("the secret cannot be read");
            return TestSigningDelegate::authenticateComponents(components, data);
        }
    };
    auto throwing = std::make_shared<ThrowingDelegate>(TestSecret);
    server->setDelegate(throwing);
    auto signing = std::make_shared<TestSigningDelegate>(TestSecret); // delegates are not retained
    client->setDelegate(signing);
    auto rootProxy = TestRoot::proxyWithTarget(client->rootProxy());
    rootProxy->count(2);
    EXPECT_EQ(rootProxy->sum(), 2) << "signed messages pass while the authenticator answers";

    throwing->throwing = true;
    LogCapture log;
    EXPECT_EQ(exceptionName([&] { rootProxy->count(5); rootProxy->sum(); }), FailedAuthenticationException);
    EXPECT_TRUE(log.contains(QStringLiteral("failed authentication")));
    throwing->throwing = false;
    EXPECT_EQ(rootProxy->sum(), 2) << "neither the one-way count nor the request ran";
}

} // namespace
