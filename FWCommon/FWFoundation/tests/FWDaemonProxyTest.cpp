// The daemon link within one process: the service runs on the test's own run loop, so every exchange is
// deterministic. Message authentication, the service name, the failures of opening and the daemon's death.

#include "FakeDaemonSession.h"
#include "FWDaemonProxy.h"
#include "QVComponentData.h"
#include "QVNotificationCenter.h"

#include "distributedobjects/DistantObject.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// --- Message authentication ------------------------------------------------------------------------------------

TEST(AuthenticationDigest, DependsOnTheDataAndTheSecretOnly)
{
    const QByteArray header = QByteArrayLiteral("header bytes");
    const QByteArray payload = QByteArrayLiteral("payload");
    const QByteArray secret = QByteArrayLiteral("0123456789abcdef");
    const QByteArray base = FWAuthenticationDigestWithSecret({header, payload}, secret);
    EXPECT_EQ(base.size(), 32);

    struct Case {
        const char* name;
        QVariantList components;
        QByteArray secret;
        bool same;
    };
    const std::vector<Case> cases = {
        {"same message", {header, payload}, secret, true},
        {"components that are not data are skipped", {header, QVariant(qint64(7)), payload, QVariant(QStringLiteral("port"))}, secret, true},
        {"another secret", {header, payload}, QByteArrayLiteral("0123456789abcdeF"), false},
        {"no secret", {header, payload}, QByteArray(), false},
        {"a changed byte", {header, QByteArrayLiteral("paylOad")}, secret, false},
        {"a byte moved between components", {header + 'p', QByteArrayLiteral("ayload")}, secret, false},
        {"components swapped", {payload, header}, secret, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FWAuthenticationDigestWithSecret(c.components, c.secret) == base, c.same) << c.name;
}

TEST(AuthenticationDigest, TheDelegateChecksWithTheProcessSecret)
{
    FWSetAuthenticationSecret(QByteArrayLiteral("secret one"));
    auto delegate = QVComponentData::sharedInstance();
    const QVariantList components{QByteArrayLiteral("h"), QByteArrayLiteral("p")};
    const QByteArray data = *delegate->authenticationDataForComponents(components);
    EXPECT_EQ(data, FWAuthenticationDigest(components));
    EXPECT_TRUE(*delegate->authenticateComponents(components, data));
    EXPECT_FALSE(*delegate->authenticateComponents(components, data.left(16))) << "a shortened digest";
    EXPECT_FALSE(*delegate->authenticateComponents(components, QByteArray()));
    FWSetAuthenticationSecret(QByteArrayLiteral("secret two"));
    EXPECT_FALSE(*delegate->authenticateComponents(components, data)) << "signed with another secret";
    FWSetAuthenticationSecret({});
}

TEST(DaemonConnectionName, IsDerivedFromTheSeed)
{
    const QString name = FWDaemonConnectionNameForSeed(0x12345678u);
    EXPECT_TRUE(name.startsWith(QStringLiteral("io.quorv.Ferrowall")));
    const QString suffix = name.mid(18);
    EXPECT_FALSE(suffix.isEmpty());
    for (QChar c : suffix)
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << name.toStdString();
    EXPECT_EQ(FWDaemonConnectionNameForSeed(0x12345678u), name);
    EXPECT_NE(FWDaemonConnectionNameForSeed(0x12345679u), name);
    EXPECT_LE(NS::Connection::socketPathForName(name).size(), 4096);
}

// --- The link ---------------------------------------------------------------------------------------------------

class TestRoot : public NS::Object, public FWDaemonConnectionProtocol {
    NS_OBJECT(TestRoot, NS::Object)
public:
    NS::Ref<FakeDaemonSession> session = NS::make<FakeDaemonSession>();
    QString request;
    NS::Ref<FWDaemonProtocol> sessionForUserID(quint32 uid, qint32 type, qint32 pid) override
    {
        auto connection = NS::Connection::currentRequestConnection();
        request = QStringLiteral("%1 %2 %3 peer %4").arg(uid).arg(type).arg(pid).arg(connection ? connection->peerUserID() : -1);
        return session;
    }
};
NS_DEFINE_CLASS(TestRoot, 0)

// The daemon's side keeps its own copy of the secret (in one process the client's may change under it).
class DaemonSideSigner : public NS::ConnectionDelegate {
public:
    std::optional<QByteArray> authenticationDataForComponents(const QVariantList& components) override
    {
        return FWAuthenticationDigestWithSecret(components, QByteArrayLiteral("the secret"));
    }
    std::optional<bool> authenticateComponents(const QVariantList& components, const QByteArray& data) override
    {
        return FWAuthenticationDigestWithSecret(components, QByteArrayLiteral("the secret")) == data;
    }
};

class DaemonProxyTest : public ::testing::Test {
protected:
    static constexpr quint32 Seed = 77;
    void SetUp() override
    {
        NS::Clock::useVirtualTime();
        FWResetDaemonProxyForTesting();
        FWDaemonLinkKernel kernel;
        kernel.clientType = 37003;
        kernel.open = [this](quint32& seed, QByteArray& secret) -> NS::Ref<FWError> {
            ++kernelOpens;
            if (kernelError)
                return FWError::errorWithCode(kernelError);
            seed = Seed;
            secret = QByteArrayLiteral("the secret");
            return nullptr;
        };
        kernel.close = [this] { ++kernelCloses; };
        FWSetDaemonLinkKernel(kernel);
    }
    void TearDown() override
    {
        if (service)
            service->invalidate();
        FWResetDaemonProxyForTesting();
        FWSetDaemonLinkKernel({});
        FWSetAuthenticationSecret({});
        NS::Clock::useRealTime();
    }
    void serve()
    {
        service = NS::Connection::serviceConnection(root);
        service->setDelegate(signer);
        QString error;
        ASSERT_TRUE(service->registerName(FWDaemonConnectionNameForSeed(Seed), &error)) << error.toStdString();
    }
    static bool spinUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 10000 && !done(); ++i)
            NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        return done();
    }

    NS::Ref<TestRoot> root = NS::make<TestRoot>();
    std::shared_ptr<DaemonSideSigner> signer = std::make_shared<DaemonSideSigner>();
    NS::Ref<NS::Connection> service;
    int kernelOpens = 0;
    int kernelCloses = 0;
    qint64 kernelError = 0;
};

TEST_F(DaemonProxyTest, WithoutADaemonTheErrorIs9AndThereIsNoSecondAttempt)
{
    EXPECT_FALSE(FWDaemonProxy());
    ASSERT_TRUE(FWDaemonConnectionError());
    EXPECT_EQ(FWDaemonConnectionError()->code(), 9);
    EXPECT_FALSE(FWDaemonProxy());
    EXPECT_EQ(kernelOpens, 1);
    EXPECT_EQ(FWDaemonConnectionName(), FWDaemonConnectionNameForSeed(Seed));
}

TEST_F(DaemonProxyTest, AKernelFailureStopsTheAttempt)
{
    for (qint64 code : {7, 8}) {
        FWResetDaemonProxyForTesting();
        kernelError = code;
        serve();
        EXPECT_FALSE(FWDaemonProxy());
        ASSERT_TRUE(FWDaemonConnectionError());
        EXPECT_EQ(FWDaemonConnectionError()->code(), code);
        EXPECT_TRUE(root->request.isEmpty()) << "the daemon was not asked";
        service->invalidate();
    }
    // Without a hook of its own the link uses the kernel-extension client, which refuses a program that never
    // set its client type (a programming error, raised rather than answered).
    FWResetDaemonProxyForTesting();
    FWSetDaemonLinkKernel({});
    EXPECT_THROW(FWDaemonProxy(), NS::Exception);
}

TEST_F(DaemonProxyTest, OpensASessionAndRegistersTheNotificationCenter)
{
    serve();
    auto session = FWDaemonProxy();
    ASSERT_TRUE(session) << (FWDaemonConnectionError() ? FWDaemonConnectionError()->code() : 0);
    EXPECT_FALSE(FWDaemonConnectionError());
    EXPECT_EQ(root->request, QStringLiteral("%1 37003 %2 peer %1").arg(::getuid()).arg(::getpid()));
    EXPECT_EQ(FWAuthenticationSecret(), QByteArrayLiteral("the secret"));
    EXPECT_TRUE(NS::distantObjectFor(session)) << "the session is a proxy";
    auto connection = FWDaemonProxyConnectionForTesting();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->requestModes().contains(NS::ModalPanelRunLoopMode));
    EXPECT_TRUE(connection->requestModes().contains(NS::EventTrackingRunLoopMode));
    EXPECT_TRUE(session->daemonIsAlive());
    EXPECT_EQ(FWDaemonProxy(), session) << "later calls answer the same session";
}

TEST_F(DaemonProxyTest, TheDaemonsDeathIsPostedAndClosesTheKernelConnection)
{
    serve();
    ASSERT_TRUE(FWDaemonProxy());
    int deaths = 0;
    auto token = NS::NotificationCenter::defaultCenter().addObserver(
        FWDaemonConnectionDidDieNotification, FWDaemonProxyConnection::notificationObject(),
        [&](const NS::Notification&) {
            ++deaths;
            EXPECT_FALSE(FWDaemonProxy()) << "the session is gone when observers run";
        });
    service->invalidate();
    EXPECT_TRUE(spinUntil([&] { return deaths > 0; }));
    NS::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(FWDaemonProxy());
    EXPECT_EQ(FWDaemonConnectionError()->code(), 9);
    EXPECT_EQ(kernelCloses, 1);
    EXPECT_EQ(kernelOpens, 1) << "no new attempt by itself";

    serve();
    EXPECT_TRUE(FWDaemonProxyReconnect());
    EXPECT_EQ(kernelOpens, 2);
    EXPECT_FALSE(FWDaemonConnectionError());
}

TEST_F(DaemonProxyTest, AMessageSignedWithAnotherSecretIsRefused)
{
    serve();
    auto session = FWDaemonProxy();
    ASSERT_TRUE(session);
    FWSetAuthenticationSecret(QByteArrayLiteral("a guess")); // our messages and the daemon's checks now disagree
    QString name;
    try {
        session->daemonIsAlive();
    } catch (const NS::Exception& e) {
        name = e.name();
    }
    EXPECT_EQ(name, NS::FailedAuthenticationException);
}

// --- The time limit of a program with windows --------------------------------------------------------------------

// A session that, while held, answers daemonIsAlive only once released (it runs on the daemon's own thread).
class HoldingSession : public FakeDaemonSession {
    NS_OBJECT(HoldingSession, FakeDaemonSession)
public:
    std::atomic<bool> hold{false};
    int asked = ::eventfd(0, EFD_CLOEXEC);
    int released = ::eventfd(0, EFD_CLOEXEC);
    ~HoldingSession() override
    {
        ::close(asked);
        ::close(released);
    }
    bool daemonIsAlive() override
    {
        if (hold) {
            signal(asked);
            wait(released);
        }
        return true;
    }
    static void signal(int fd)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
    static void wait(int fd)
    {
        std::uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
    }
};
NS_DEFINE_CLASS(HoldingSession, 0)

TEST_F(DaemonProxyTest, AProgramWithWindowsWaitsForTheDaemonWithinTheTimeLimitAndKeepsItsLink)
{
    // The daemon on its own thread, so that it can hold an answer while this thread waits for it.
    auto held = NS::make<HoldingSession>();
    root->session = held;
    std::promise<NS::RunLoop*> started;
    std::atomic<bool> done{false};
    std::thread daemon([&] {
        auto daemonService = NS::Connection::serviceConnection(root);
        daemonService->setDelegate(signer);
        QString error;
        const bool registered = daemonService->registerName(FWDaemonConnectionNameForSeed(Seed), &error);
        started.set_value(registered ? NS::RunLoop::current() : nullptr);
        while (registered && !done)
            NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantFuture());
        daemonService->invalidate();
    });
    NS::RunLoop* daemonLoop = started.get_future().get();
    ASSERT_TRUE(daemonLoop);

    FWLimitDaemonCallTime(true);
    auto session = FWDaemonProxy();
    FWLimitDaemonCallTime(false);
    ASSERT_TRUE(session);
    const double limit = FWDaemonReplyTimeLimit();
    EXPECT_EQ(limit, 120) << "without a settings file";
    EXPECT_EQ(FWDaemonProxyConnectionForTesting()->replyTimeout(), limit);

    // The daemon does not answer: once the limit has passed on the process clock the call fails.
    held->hold = true;
    std::thread clock([&] {
        HoldingSession::wait(held->asked);
        NS::Clock::advance(limit + 1);
    });
    QString name;
    try {
        session->daemonIsAlive();
    } catch (const NS::Exception& e) {
        name = e.name();
    }
    clock.join();
    EXPECT_EQ(name, NS::PortTimeoutException);
    // Its late answer is dropped; the link stays up and the next call is answered.
    held->hold = false;
    HoldingSession::signal(held->released);
    EXPECT_TRUE(session->daemonIsAlive());
    EXPECT_TRUE(FWDaemonProxyConnectionForTesting()->isValid());

    FWResetDaemonProxyForTesting();
    done = true;
    daemonLoop->perform({NS::DefaultRunLoopMode}, [] {});
    daemon.join();
}

} // namespace
