#include "FWDaemonProxy.h"

#include "FWCommandArgumentCodec.h"
#include "FWKextClient.h"
#include "FWProgramSettings.h"
#include "QVComponentData.h"
#include "QVNotificationCenter.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <cmath>
#include <unistd.h>

NS_DEFINE_CLASS(FWDaemonProxyConnection, 0)

namespace {

// The fixed arithmetic behind the service name; the daemon derives its name the same way.
constexpr quint32 NameMaskA = 0x5A17C3E9u;
constexpr quint32 NameFactorB = 2654435761u;
constexpr quint32 NameOffsetC = 0x3C6EF372u;

struct LinkState {
    FWDaemonLinkKernel kernel;
    bool callTimeLimited = false;
    bool attempted = false;
    bool kernelOpen = false;
    quint32 seed = 0;
    NS::Ref<FWDaemonProtocol> session;
    NS::Ref<FWError> lastError;
    QString lastFailure; // logged once while attempts keep failing the same way
    NS::Ref<NS::Connection> connection;
    NS::NotificationCenter::Token deathObserver;
};

LinkState& state()
{
    static auto* s = new LinkState; // never destroyed: the run loop may still post at exit
    return *s;
}

void stopWatchingConnection()
{
    LinkState& s = state();
    if (s.deathObserver) {
        NS::NotificationCenter::defaultCenter().removeObserver(s.deathObserver);
        s.deathObserver.reset();
    }
}

void closeKernel()
{
    LinkState& s = state();
    if (s.kernelOpen && s.kernel.close)
        s.kernel.close();
    s.kernelOpen = false;
}

void fail(qint64 code, const QString& why)
{
    LinkState& s = state();
    if (why != s.lastFailure) // a program waiting for its daemon tries every few seconds
        NS::Log(QStringLiteral("Daemon link: %@"), why);
    s.lastFailure = why;
    s.lastError = FWError::errorWithCode(code);
}

void open()
{
    LinkState& s = state();
    s.attempted = true;
    s.lastError.reset();

    if (!s.kernel.open)
        s.kernel = FWDaemonLinkKernelUsingKextClient(FWClientType());
    quint32 seed = 0;
    QByteArray secret;
    if (NS::Ref<FWError> error = s.kernel.open(seed, secret)) {
        s.lastError = error;
        return;
    }
    s.kernelOpen = true;
    s.seed = seed;
    FWSetAuthenticationSecret(secret);

    try {
        s.session.reset();
        stopWatchingConnection();
        if (s.connection)
            s.connection->invalidate();
        s.connection.reset();

        const QString name = FWDaemonConnectionNameForSeed(seed);
        NS::Ref<NS::Connection> connection = NS::Connection::connectionWithRegisteredName(name);
        if (!connection) {
            fail(9, QStringLiteral("no daemon serves \"%1\"").arg(name));
            return;
        }
        connection->setDelegate(QVComponentData::sharedInstance());
        if (s.callTimeLimited)
            connection->setReplyTimeout(FWDaemonReplyTimeLimit());
        NS::Ref<FWDaemonProtocol> session;
        if (connection->isValid()) {
            NS::Ref<FWDaemonConnectionProtocol> root = FWDaemonConnectionProtocol::proxyWithTarget(connection->rootProxy());
            if (root)
                session = root->sessionForUserID(quint32(::getuid()), s.kernel.clientType, qint32(::getpid()));
        }
        if (connection->isValid() && session) {
            session->registerNotificationClient(QVNotificationCenter::defaultCenter());
            connection->addRequestMode(NS::ModalPanelRunLoopMode);
            connection->addRequestMode(NS::EventTrackingRunLoopMode);
        } else {
            session.reset();
        }
        if (!session) {
            connection->invalidate();
            fail(9, QStringLiteral("the daemon gave no session"));
            return;
        }
        s.session = session;
        s.connection = connection;
        s.lastFailure.clear();
        s.deathObserver = NS::NotificationCenter::defaultCenter().addObserver(
            NS::ConnectionDidDieNotification, connection.get(), &FWDaemonProxyConnection::postDaemonConnectionDidDieNotification);
    } catch (const NS::Exception& e) {
        NS::Log(QStringLiteral("Daemon link: %@: %@"), e.name(), e.reason());
        s.session.reset();
        stopWatchingConnection();
        if (s.connection)
            s.connection->invalidate();
        s.connection.reset();
        s.lastError = FWError::errorWithCode(9);
    }
}

} // namespace

void FWSetDaemonLinkKernel(FWDaemonLinkKernel kernel) { state().kernel = std::move(kernel); }

void FWLimitDaemonCallTime(bool limited) { state().callTimeLimited = limited; }

double FWDaemonReplyTimeLimit()
{
    constexpr double Default = 120;
    const std::optional<QByteArray> text = FWProgramSetting("DaemonReplyTimeLimit");
    if (!text)
        return Default;
    bool ok = false;
    const double seconds = text->toDouble(&ok);
    if (ok && seconds > 0 && std::isfinite(seconds))
        return seconds;
    NS::Log(QStringLiteral("Daemon link: ignoring DaemonReplyTimeLimit \"%s\" of the settings file: not a number of "
                           "seconds"),
            *text);
    return Default;
}

FWDaemonLinkKernel FWDaemonLinkKernelUsingKextClient(qint32 clientType)
{
    FWDaemonLinkKernel kernel;
    kernel.clientType = clientType;
    kernel.close = [] { FWKextClose(); };
    kernel.open = [clientType](quint32& seed, QByteArray& secret) -> NS::Ref<FWError> {
        if (!FWKextCheckLoadedVersion())
            return FWError::errorWithCode(8, {});
        if (NS::Ref<FWError> error = FWKextOpen(clientType))
            return error;
        auto failAndClose = [](qint64 code) {
            FWKextClose();
            return FWError::errorWithCode(code, {});
        };
        if (!FWKextPing())
            return failAndClose(7);
        if (!FWKextCheckVersion())
            return failAndClose(8);
        FWKextAuthenticate();
        // Without the seed and the secret the link could neither find the daemon nor sign its messages:
        // a refused fetch ends the attempt instead of going on with empty values. A secret that is not there
        // yet means the extension is fine and the daemon has not started its sessions: said as the daemon's.
        if (FWKextFetchConnectionNameSeed() != KERN_SUCCESS)
            return failAndClose(7);
        const kern_return_t secretResult = FWKextFetchSessionSecret();
        if (secretResult == kIOReturnNotReady)
            return failAndClose(9);
        if (secretResult != KERN_SUCCESS)
            return failAndClose(7);
        seed = FWConnectionNameSeed();
        secret = FWSessionSecret();
        FWSetCommandArgumentSecret(secret.constData(), size_t(secret.size()));
        return nullptr;
    };
    return kernel;
}

NS::Ref<FWDaemonProtocol> FWDaemonProxy()
{
    if (!state().attempted)
        open();
    return state().session;
}

NS::Ref<FWError> FWDaemonConnectionError()
{
    FWDaemonProxy();
    return state().lastError;
}

QString FWDaemonConnectionNameForSeed(quint32 seed)
{
    const quint32 a = seed ^ NameMaskA;
    const quint32 b = seed * NameFactorB;
    const quint32 c = ((seed << 13) | (seed >> 19)) + NameOffsetC;
    return FWProductDomain + QString::number(a, 16).toUpper() + QString::number(b, 16).toUpper() +
           QString::number(c, 16).toUpper();
}

QString FWDaemonConnectionName() { return FWDaemonConnectionNameForSeed(state().seed); }

NS::Ref<FWDaemonProtocol> FWDaemonProxyReconnect()
{
    LinkState& s = state();
    stopWatchingConnection();
    s.session.reset();
    if (s.connection)
        s.connection->invalidate();
    s.connection.reset();
    closeKernel();
    open();
    if (s.session) {
        try {
            QVNotificationCenter::defaultCenter()->registerRelayedNamesWithSession(s.session);
        } catch (const NS::Exception& e) {
            NS::Log(QStringLiteral("Daemon link: %@: %@"), e.name(), e.reason());
        }
    }
    return s.session;
}

NS::Ref<NS::Connection> FWDaemonProxyConnectionForTesting() { return state().connection; }

void FWResetDaemonProxyForTesting()
{
    LinkState& s = state();
    stopWatchingConnection();
    if (s.connection)
        s.connection->invalidate();
    s.connection.reset();
    s.session.reset();
    closeKernel();
    s.attempted = false;
    s.lastError.reset();
    s.lastFailure.clear();
    s.seed = 0;
}

void FWSetDaemonProxyForTesting(const NS::Ref<FWDaemonProtocol>& session)
{
    FWResetDaemonProxyForTesting();
    state().attempted = true;
    state().session = session;
}

const NS::Object* FWDaemonProxyConnection::notificationObject()
{
    static auto* object = new NS::Ref<FWDaemonProxyConnection>(NS::make<FWDaemonProxyConnection>());
    return object->get();
}

void FWDaemonProxyConnection::postDaemonConnectionDidDieNotification(const NS::Notification&)
{
    LinkState& s = state();
    NS::Log(QStringLiteral("Daemon link: the connection to the daemon died"));
    s.lastError = FWError::errorWithCode(9);
    s.session.reset();
    stopWatchingConnection();
    s.connection.reset();
    NS::NotificationCenter::defaultCenter().post(FWDaemonConnectionDidDieNotification, notificationObject());
    closeKernel();
}
