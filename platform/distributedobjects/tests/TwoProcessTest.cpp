// Distributed Objects between two processes: this test program starts itself again as the server
// ("--serve <name> <ready fd>"), which vends a TestRootImpl under the name and signs its messages. The child
// tells the parent through a pipe that its name is registered, so nothing waits on time.

#include "TestProtocols.h"
#include "distributedobjects/DistantObject.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/RunLoop.h"
#include "posix/ProcessStart.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace NS;

namespace {

int serve(const char* name, int readyFd)
{
    registerTestClasses();
    auto delegate = std::make_shared<TestSigningDelegate>(TestSecret);
    auto service = Connection::serviceConnection(make<TestRootImpl>());
    service->setDelegate(delegate);
    QString error;
    const bool ok = service->registerName(QString::fromUtf8(name), &error);
    const QByteArray status = ok ? QByteArray("ok\n") : error.toUtf8() + '\n';
    [[maybe_unused]] auto n = ::write(readyFd, status.constData(), size_t(status.size()));
    ::close(readyFd);
    if (!ok)
        return 1;
    RunLoop::current()->run(); // until killed
    return 0;
}

class Server {
public:
    explicit Server(const QString& name)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        const QByteArray nameBytes = name.toUtf8();
        const QByteArray fdText = QByteArray::number(pipeFds[1]);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(pipeFds[0]);
            const char* argv[] = {"/proc/self/exe", "--serve", nameBytes.constData(), fdText.constData(), nullptr};
            ::execv("/proc/self/exe", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        char buffer[512];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            m_status.append(buffer, n);
        ::close(pipeFds[0]);
    }
    ~Server() { stop(); }
    bool ready() const { return m_status == "ok\n"; }
    QByteArray status() const { return m_status; }
    pid_t pid() const { return m_pid; }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // Reaps a child that ended by itself.
    int wait()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    QByteArray m_status;
};

class TwoProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerTestClasses();
        name = QStringLiteral("io.test.two.") + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        server = std::make_unique<Server>(name);
        ASSERT_TRUE(server->ready()) << server->status().toStdString();
    }
    Ref<TestRoot> connect()
    {
        link = Connection::connectionWithRegisteredName(name);
        if (!link)
            return nullptr;
        link->setDelegate(delegate);
        // A guard only: a broken death path fails the test instead of hanging it.
        link->setReplyTimeout(120);
        return TestRoot::proxyWithTarget(link->rootProxy());
    }

    QString name;
    std::unique_ptr<Server> server;
    std::shared_ptr<TestSigningDelegate> delegate = std::make_shared<TestSigningDelegate>(TestSecret);
    Ref<Connection> link;
};

TEST_F(TwoProcessTest, ClientUsesTheVendedService)
{
    auto root = connect();
    ASSERT_TRUE(root);
    EXPECT_EQ(link->peerProcessID(), qint64(server->pid()));
    EXPECT_EQ(link->peerProcessStartTicks(), Posix::processStartTicks(server->pid()));
    EXPECT_EQ(link->peerUserID(), qint64(::getuid()));
    EXPECT_EQ(root->callerCredentials(), QStringLiteral("%1:%2").arg(::getuid()).arg(::getpid()))
        << "the server reads our credentials from the socket";

    Ref<TestSession> session = root->sessionFor(QStringLiteral("alice"));
    ASSERT_TRUE(distantObjectFor(session));
    auto model = make<TestModel>();
    model->name = QStringLiteral("xy");
    model->count = 2;
    Ref<TestModel> result = session->transform(model, 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, QStringLiteral("xyxy"));
    EXPECT_EQ(result->count, 4);

    auto callback = make<TestCallbackImpl>();
    session->registerCallback(callback);
    session->postToCallback(QStringLiteral("ping"));
    EXPECT_EQ(callback->posted, QStringList{QStringLiteral("ping/4")}) << "the server's one-way call reached us";
    EXPECT_EQ(session->askCallbackToAdd(20, 22), 42);

    QString reason;
    EXPECT_EQ(exceptionName([&] { session->fail(QStringLiteral("FWRemoteException"), QStringLiteral("from afar")); }, &reason),
              QStringLiteral("FWRemoteException"));
    EXPECT_EQ(reason, QStringLiteral("from afar"));

    for (int i = 1; i <= 10; ++i)
        root->count(i);
    EXPECT_EQ(root->sum(), 55);
}

TEST_F(TwoProcessTest, UnsignedClientIsRefused)
{
    auto root = connect();
    link->setDelegate(nullptr);
    EXPECT_EQ(exceptionName([&] { root->sum(); }), FailedAuthenticationException);
}

TEST_F(TwoProcessTest, ServerDeathFailsThePendingCallAndPostsTheNotification)
{
    auto root = connect();
    ASSERT_EQ(root->sum(), 0);
    bool died = false;
    ScopedObserver observer(ConnectionDidDieNotification, link.get(),
                                                                 [&](const Notification&) { died = true; });
    QString reason;
    EXPECT_EQ(exceptionName([&] { root->dieDuringCall(); }, &reason), InvalidReceivePortException);
    EXPECT_TRUE(died);
    EXPECT_FALSE(link->isValid());
    EXPECT_TRUE(WIFSIGNALED(server->wait()));
    EXPECT_EQ(exceptionName([&] { root->sum(); }), InvalidSendPortException);
}

TEST_F(TwoProcessTest, NamesOfLiveAndDeadServers)
{
    QString error;
    EXPECT_FALSE(Connection::serviceConnection()->registerName(name, &error)) << "the child holds the name";
    EXPECT_TRUE(error.contains(QStringLiteral("held by a running server"))) << error.toStdString();

    server->stop(); // killed: its socket file stays behind
    EXPECT_TRUE(QFile::exists(Connection::socketPathForName(name)));
    EXPECT_FALSE(Connection::connectionWithRegisteredName(name));
    auto replacement = Connection::serviceConnection(make<TestRootImpl>());
    EXPECT_TRUE(replacement->registerName(name, &error)) << error.toStdString();
    auto link = Connection::connectionWithRegisteredName(name);
    ASSERT_TRUE(link);
    EXPECT_EQ(TestRoot::proxyWithTarget(link->rootProxy())->sum(), 0);
    replacement->invalidate();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argv[2], std::atoi(argv[3]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
