// A client program for the tests of the daemon link. It opens the link as a program does (the kernel step
// answers the seed and the secret given on the command line) and then follows commands, one per line on its
// standard input, reporting what happens as lines on its standard output:
//   open | reconnect | claim <uid> | observe <name> | post <name> <all 0|1> <value> | watch <key> |
//   set <key> <integer> | heartbeat | badsecret | quit
// Usage: fwmodel_test_daemon_client <seed> <secret in hex>.

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVComponentData.h"
#include "QVNotificationCenter.h"

#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Values.h"

#include <cstdio>
#include <unistd.h>

namespace {

void report(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString errorText()
{
    auto error = FWDaemonConnectionError();
    return error ? QStringLiteral("error %1").arg(error->code()) : QStringLiteral("ok");
}

class Watcher : public NS::Object {
    NS_OBJECT(Watcher, NS::Object)
public:
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap&, void*) override
    {
        report(QStringLiteral("changed %1 %2").arg(keyPath, NS::describe(object->valueForKey(keyPath))));
    }
};
NS_DEFINE_CLASS(Watcher, 0)

QByteArray g_secret;
QByteArray g_input;

void runCommand(const QStringList& words)
{
    const QString command = words.value(0);
    try {
        if (command == QLatin1String("open")) {
            FWDaemonProxy();
            report(QStringLiteral("open %1").arg(errorText()));
        } else if (command == QLatin1String("reconnect")) {
            FWDaemonProxyReconnect();
            report(QStringLiteral("reconnect %1").arg(errorText()));
        } else if (command == QLatin1String("claim")) {
            auto connection = NS::Connection::connectionWithRegisteredName(FWDaemonConnectionName());
            if (!connection) {
                report(QStringLiteral("claim no-daemon"));
                return;
            }
            connection->setDelegate(QVComponentData::sharedInstance());
            auto root = FWDaemonConnectionProtocol::proxyWithTarget(connection->rootProxy());
            auto session = root->sessionForUserID(words.value(1).toUInt(), 1, qint32(::getpid()));
            report(session ? QStringLiteral("claim session") : QStringLiteral("claim nil"));
            connection->invalidate();
        } else if (command == QLatin1String("observe")) {
            const QString name = words.value(1);
            QVNotificationCenter::defaultCenter()->addObserver(
                &g_secret,
                [](const NS::Notification& n) {
                    report(QStringLiteral("received %1 %2").arg(n.name(), n.userInfo().value(QStringLiteral("v")).toString()));
                },
                name);
            report(QStringLiteral("observing %1").arg(name));
        } else if (command == QLatin1String("post")) {
            QVNotificationCenter::defaultCenter()->postNotificationName(
                words.value(1), {{QStringLiteral("v"), words.value(3)}}, words.value(2) == QLatin1String("1"));
            report(QStringLiteral("posted %1").arg(words.value(1)));
        } else if (command == QLatin1String("watch")) {
            static auto watcher = NS::make<Watcher>();
            FWUserDefaults::sharedInstance()->addObserver(watcher.get(), words.value(1));
            report(QStringLiteral("watching %1 %2")
                       .arg(words.value(1), NS::describe(FWUserDefaults::sharedInstance()->valueForKey(words.value(1)))));
        } else if (command == QLatin1String("set")) {
            FWUserDefaults::sharedInstance()->setInteger(words.value(2).toLongLong(), words.value(1));
            report(QStringLiteral("set %1").arg(words.value(1)));
        } else if (command == QLatin1String("heartbeat")) {
            if (auto session = FWDaemonProxy())
                session->clientIsAlive();
            report(QStringLiteral("heartbeat sent"));
        } else if (command == QLatin1String("badsecret")) {
            // Messages signed with another secret: a one-way is dropped, a two-way refused.
            FWSetAuthenticationSecret(QByteArrayLiteral("not the session secret"));
            QString outcome = QStringLiteral("no exception");
            try {
                auto session = FWDaemonProxy();
                session->clientIsAlive();
                session->daemonIsAlive();
            } catch (const NS::Exception& e) {
                outcome = e.name();
            }
            FWSetAuthenticationSecret(g_secret);
            report(QStringLiteral("badsecret %1").arg(outcome));
        } else if (command == QLatin1String("quit")) {
            std::fflush(stdout);
            ::_exit(0);
        } else {
            report(QStringLiteral("unknown %1").arg(command));
        }
    } catch (const NS::Exception& e) {
        report(QStringLiteral("exception %1 %2").arg(e.name(), e.reason()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <seed> <secret in hex>\n", argv[0]);
        return 2;
    }
    const quint32 seed = quint32(std::strtoul(argv[1], nullptr, 10));
    g_secret = QByteArray::fromHex(argv[2]);
    FWDaemonLinkKernel kernel;
    kernel.clientType = 1;
    kernel.open = [seed](quint32& seedOut, QByteArray& secretOut) -> NS::Ref<FWError> {
        seedOut = seed;
        secretOut = g_secret;
        return nullptr;
    };
    kernel.close = [] { report(QStringLiteral("kernel-closed")); };
    FWSetDaemonLinkKernel(kernel);

    NS::NotificationCenter::defaultCenter().addObserver(
        &g_input, FWDaemonConnectionDidDieNotification, FWDaemonProxyConnection::notificationObject(),
        [](const NS::Notification&) { report(QStringLiteral("died %1").arg(errorText())); });

    auto* loop = NS::RunLoop::current();
    auto input = loop->addFileDescriptor(0, NS::FileDescriptorEvent::Readable, {NS::DefaultRunLoopMode}, [](int fd, NS::FileDescriptorEvents) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            ::_exit(0); // the test went away
        g_input.append(buffer, n);
        qsizetype end;
        while ((end = g_input.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(g_input.left(end));
            g_input.remove(0, end + 1);
            runCommand(line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        }
    });
    loop->run();
    return 0;
}
