// A small daemon for the tests of the daemon link: it vends the daemon's protocols under the name derived
// from a seed, checks every message with the session secret and keeps preferences and model objects in
// memory. Usage: fwmodel_test_daemon <seed> <secret in hex>. It reports what happens as lines on its
// standard output ("ready", "session uid=… pid=…", "heartbeat pid=…", …), which the tests read.

#include "FWDaemonProxy.h"
#include "../NullDaemonSession.h"
#include "FWSharedNotificationNames.h"
#include "QVComponentData.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Null.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Values.h"

#include <QHash>
#include <cstdio>
#include <vector>

namespace {

void report(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class TestDaemon;

class TestSession : public NS::Object, public NullDaemonSession {
    NS_OBJECT(TestSession, NS::Object)
public:
    TestDaemon* daemon = nullptr;
    quint32 uid = 0;
    qint64 pid = 0;
    qint32 clientType = 0;
    std::weak_ptr<NS::Connection> connection;
    NS::Ref<FWDaemonNotificationClient> client;
    QHash<QString, int> observed; // counted

    void deliver(const QString& name, const QVariantMap& userInfo)
    {
        if (!client || observed.value(name) <= 0)
            return;
        try {
            client->daemonDidPostNotificationName(name, userInfo);
        } catch (const NS::Exception& e) {
            report(QStringLiteral("delivery-failed pid=%1 %2").arg(pid).arg(e.name()));
        }
    }

    bool isFilterActive() override;
    void setFilterEnabled(bool enabled) override;
    QVariantList modelObjectsOfClassNamed(QString, quint32) override;
    QVariantList insertModelObjects(QVariantList objects) override;
    NS::Ref<NS::Set> currentAquaSessionUIDSet() override;
    quint32 configurationVersion() override { return 1; }
    QVariantMap daemonUserDefaults() override;
    void updateDaemonUserDefaults(QVariantMap changes) override;
    void registerNotificationClient(NS::Ref<FWDaemonNotificationClient> notificationClient) override;
    void addObserverForNotificationName(QString name) override
    {
        ++observed[name];
        report(QStringLiteral("observe pid=%1 %2").arg(pid).arg(name));
    }
    void removeObserverForNotificationName(QString name) override
    {
        if (name.isNull())
            observed.clear();
        else if (--observed[name] <= 0)
            observed.remove(name);
    }
    void relayNotificationName(QString name, QVariantMap userInfo, bool toAllUsers) override;
    void clientIsAlive() override { report(QStringLiteral("heartbeat pid=%1").arg(pid)); }
};
NS_DEFINE_CLASS(TestSession, 0)

class TestDaemon : public NS::Object, public FWDaemonConnectionProtocol {
    NS_OBJECT(TestDaemon, NS::Object)
public:
    std::vector<NS::Ref<TestSession>> sessions;
    QVariantMap globalDefaults;
    QHash<quint32, QVariantMap> userDefaults;
    QVariantList storedObjects;
    bool filterActive = true;

    NS::Ref<FWDaemonProtocol> sessionForUserID(quint32 claimedUid, qint32 clientType, qint32 claimedPid) override
    {
        NS::Ref<NS::Connection> connection = NS::Connection::currentRequestConnection();
        if (!connection)
            return nullptr;
        // The caller's identity is the socket's; a claim that differs is refused.
        if (connection->peerUserID() != qint64(claimedUid) || connection->peerProcessID() != qint64(claimedPid)) {
            report(QStringLiteral("refused claimed-uid=%1 uid=%2 pid=%3")
                       .arg(claimedUid)
                       .arg(connection->peerUserID())
                       .arg(connection->peerProcessID()));
            return nullptr;
        }
        auto session = NS::make<TestSession>();
        session->daemon = this;
        session->uid = quint32(connection->peerUserID());
        session->pid = connection->peerProcessID();
        session->clientType = clientType;
        session->connection = connection;
        sessions.push_back(session);
        std::weak_ptr<TestSession> weak = session;
        NS::NotificationCenter::defaultCenter().addObserver(
            session.get(), NS::ConnectionDidDieNotification, connection.get(), [this, weak](const NS::Notification&) {
                auto gone = weak.lock();
                if (!gone)
                    return;
                NS::NotificationCenter::defaultCenter().removeObserver(gone.get());
                std::erase(sessions, gone);
                report(QStringLiteral("session-ended pid=%1").arg(gone->pid));
            });
        report(QStringLiteral("session uid=%1 pid=%2 type=%3").arg(session->uid).arg(session->pid).arg(clientType));
        return session;
    }

    QVariantMap mergedDefaults(quint32 uid) const
    {
        QVariantMap merged{{FWRuleDetailLevel, qint64(1)}, {FWSilentModeEnabled, false}}; // factory defaults
        for (auto it = globalDefaults.cbegin(); it != globalDefaults.cend(); ++it)
            merged.insert(it.key(), it.value());
        const QVariantMap own = userDefaults.value(uid);
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            merged.insert(it.key(), it.value());
        return merged;
    }

    // To the sessions of `uid`, or of everybody.
    void post(const QString& name, const QVariantMap& userInfo, std::optional<quint32> uid)
    {
        const auto targets = sessions; // a delivery may end a session
        for (const auto& session : targets)
            if (!uid || session->uid == *uid)
                session->deliver(name, userInfo);
    }
};
NS_DEFINE_CLASS(TestDaemon, 0)

bool TestSession::isFilterActive() { return daemon->filterActive; }

void TestSession::setFilterEnabled(bool enabled)
{
    daemon->filterActive = enabled;
    daemon->post(FWNetworkFilterStatusDidChangeNotification, {}, std::nullopt);
}

QVariantList TestSession::modelObjectsOfClassNamed(QString, quint32) { return daemon->storedObjects; }

QVariantList TestSession::insertModelObjects(QVariantList objects)
{
    daemon->storedObjects.append(objects);
    return objects;
}

NS::Ref<NS::Set> TestSession::currentAquaSessionUIDSet()
{
    QVariantList uids;
    for (const auto& s : daemon->sessions)
        uids.append(qint64(s->uid));
    return NS::Set::setWithArray(uids);
}

QVariantMap TestSession::daemonUserDefaults() { return daemon->mergedDefaults(uid); }

void TestSession::updateDaemonUserDefaults(QVariantMap changes)
{
    bool global = false;
    QVariantMap& own = daemon->userDefaults[uid];
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const bool isGlobal = FWGlobalPreferenceKeys().contains(it.key());
        global = global || isGlobal;
        QVariantMap& target = isGlobal ? daemon->globalDefaults : own;
        if (NS::isNull(it.value()))
            target.remove(it.key());
        else
            target.insert(it.key(), it.value());
        report(QStringLiteral("update pid=%1 %2=%3").arg(pid).arg(it.key(), NS::describe(it.value())));
    }
    daemon->post(FWDaemonUserDefaultsDidChangeNotification, {}, global ? std::nullopt : std::optional<quint32>(uid));
}

void TestSession::registerNotificationClient(NS::Ref<FWDaemonNotificationClient> notificationClient)
{
    auto distant = NS::distantObjectFor(notificationClient);
    if (!distant || !distant->connectionForProxy()->isValid())
        return;
    if (client)
        report(QStringLiteral("replaced-client pid=%1").arg(pid));
    distant->connectionForProxy()->setRequestTimeout(0);
    client = notificationClient;
}

void TestSession::relayNotificationName(QString name, QVariantMap userInfo, bool toAllUsers)
{
    daemon->post(name, userInfo, toAllUsers ? std::nullopt : std::optional<quint32>(uid));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <seed> <secret in hex>\n", argv[0]);
        return 2;
    }
    const quint32 seed = quint32(std::strtoul(argv[1], nullptr, 10));
    FWSetAuthenticationSecret(QByteArray::fromHex(argv[2]));
    auto daemon = NS::make<TestDaemon>();
    auto service = NS::Connection::serviceConnection(daemon);
    service->setDelegate(QVComponentData::sharedInstance());
    QString error;
    if (!service->registerName(FWDaemonConnectionNameForSeed(seed), &error)) {
        report(QStringLiteral("failed %1").arg(error));
        return 1;
    }
    report(QStringLiteral("ready"));
    NS::RunLoop::current()->run();
    return 0;
}
