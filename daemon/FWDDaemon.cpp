#include "FWDDaemon.h"
#include "FWDDaemonParts.h"

#include "FWDClientContact.h"
#include "FWDConfigurationArchive.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDFactoryRules.h"
#include "FWDLiveStore.h"
#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWDUserDefaults.h"
#include "FWDaemonProxy.h"
#include "FWKCNotificationDispatcher.h"
#include "FWKextClient.h"
#include "FWMiscFoundationFunctions.h"
#include "FWRemoteEndpoint.h"
#include "FWRuleDaemonExtensions.h"
#include "QVComponentData.h"

#include "distributedobjects/Connection.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/RunLoop.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

NS_DEFINE_CLASS(FWDDaemon, 0)

namespace {

int g_signalPipe[2] = {-1, -1};

void signalHandler(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

constexpr int kTerminationSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGSYS,    SIGPIPE, SIGALRM,
                                       SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

std::function<void(int)>& terminator()
{
    static std::function<void(int)> t;
    return t;
}

quint32& connectionNameSeed()
{
    static quint32 seed = 0;
    return seed;
}

bool isYes(const QVariant& value) { return value.isValid() && !value.isNull() && value.toBool(); }

} // namespace

// --- Kernel calls ----------------------------------------------------------------------------------------------

FWDKernelCalls FWDKernelCalls::kextClient()
{
    FWDKernelCalls k;
    k.checkLoadedVersion = [] { return FWKextCheckLoadedVersion(); };
    k.open = [](qint32 type) {
        FWSetClientType(type);
        NS::Ref<FWError> error = FWKextOpen(type);
        return !error && FWKextIsOpen();
    };
    k.ping = [] { return FWKextPing(); };
    k.checkVersion = [] { return FWKextCheckVersion(); };
    k.authenticate = [] { FWKextAuthenticate(); };
    k.fetchConnectionNameSeed = [](quint32* seed) {
        if (FWKextFetchConnectionNameSeed() != KERN_SUCCESS)
            return false;
        *seed = FWConnectionNameSeed();
        return true;
    };
    k.createSessionSecret = []() -> QByteArray { return FWKextCreateSessionSecret() ? FWSessionSecret() : QByteArray(); };
    k.isOpen = [] { return FWKextIsOpen(); };
    k.startNotificationThread = [] { return FWKextStartNotificationThread(); };
    k.setFilterActive = [](bool active) { FWKextSetFilterActive(active); };
    k.uploadRuleTables = [](const QByteArray& global, const QByteArray& perExecutable) {
        FWKextUploadRuleTables(global, perExecutable);
    };
    k.replaceRuleTables = [](const std::optional<QByteArray>& global, const QByteArray& keys,
                             const QByteArray& perExecutable) { FWKextReplaceRuleTables(global, keys, perExecutable); };
    return k;
}

FWDKernelCalls& FWDDaemon::kernel()
{
    static FWDKernelCalls calls = FWDKernelCalls::kextClient();
    return calls;
}

FWDDaemonHooks& FWDDaemon::hooks()
{
    static FWDDaemonHooks h;
    return h;
}

// --- Life ------------------------------------------------------------------------------------------------------

FWDDaemon::~FWDDaemon()
{
    if (m_housekeepingTimer)
        m_housekeepingTimer->invalidate();
    if (m_signalSource)
        m_signalSource->invalidate();
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

NS::Ref<FWDDaemon> FWDDaemon::sharedDaemon()
{
    // Never destroyed: its sessions must not go while the process exits.
    static auto* shared = new NS::Ref<FWDDaemon>(NS::make<FWDDaemon>());
    return *shared;
}

void FWDDaemon::setTerminator(std::function<void(int)> t) { terminator() = std::move(t); }

void FWDDaemon::terminateWithStatus(int status)
{
    if (terminator())
        terminator()(status);
    // Other threads (the kernel wait, background writes) may still run: no static destructors under them.
    std::fflush(nullptr);
    ::_exit(status);
}

int FWDDaemon::main()
{
    if (::getuid() != 0) {
        FWDLogLine(QString::fromLatin1(FWDNeedsRootMessage));
        return 1;
    }
    NS::Ref<FWDDaemon> daemon = sharedDaemon();
    try {
        daemon->wireStore();
        FWDWireDaemonParts(*daemon);
        daemon->run();
    } catch (const NS::Exception& e) {
        FWDLogLine(NS::format("Exception %@: %@", e.name(), e.reason()));
    }
    daemon->shutDown();
    return 1;
}

void FWDDaemon::run()
{
    if (!connectToKernelExtension()) {
        FWDLogLine(QStringLiteral("Could not connect to the kernel extension"));
        terminateWithStatus(1);
    }
    if (!startUp())
        terminateWithStatus(1);
    NS::RunLoop::current()->run();
}

bool FWDDaemonAcquireInstanceLock()
{
    static int fd = -1;
    if (fd >= 0)
        return true;
    const QString path = NS::Paths::runDirectory() + QStringLiteral("/ferrowalld.lock");
    const int candidate = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (candidate < 0) {
        FWDLogLine(NS::format("Could not open %@: %s", path, std::strerror(errno)));
        return false;
    }
    if (::flock(candidate, LOCK_EX | LOCK_NB) != 0) {
        ::close(candidate);
        return false;
    }
    fd = candidate; // held for the life of the process
    return true;
}

bool FWDDaemon::connectToKernelExtension()
{
    // One daemon at a time, decided before the kernel client is touched: a second daemon's handshake would
    // give the extension a new service-name seed and hide the running daemon from its clients.
    if (!FWDDaemonAcquireInstanceLock()) {
        FWDLogLine(QString::fromLatin1(FWDAlreadyRunningMessage));
        return false;
    }
    FWDKernelCalls& k = kernel();
    if (k.checkLoadedVersion && !k.checkLoadedVersion()) {
        FWDLogLine(QStringLiteral("The loaded kernel extension is of another build"));
        return false;
    }
    if (k.open && !k.open(FWDClientTypeDaemon)) {
        FWDLogLine(QStringLiteral("Could not open the kernel extension's daemon client"));
        return false;
    }
    if (k.ping && !k.ping()) {
        FWDLogLine(QStringLiteral("The kernel extension does not answer"));
        return false;
    }
    if (k.checkVersion && !k.checkVersion()) {
        FWDLogLine(QStringLiteral("The kernel extension's version check failed"));
        return false;
    }
    if (k.authenticate)
        k.authenticate();
    if (hooks().startResponsibleProcessResolver)
        hooks().startResponsibleProcessResolver();
    quint32 seed = 0;
    if (k.fetchConnectionNameSeed && !k.fetchConnectionNameSeed(&seed)) {
        // Without the seed the service name cannot be made; clients could never find the daemon.
        FWDLogLine(QStringLiteral("Could not fetch the service name seed from the kernel extension"));
        return false;
    }
    connectionNameSeed() = seed;
    installSignalHandling();
    return true;
}

bool FWDDaemon::startUp()
{
    FWDPrepareDaemonDirectories();
    if (!FWInstalledSinceBoot()) {
        const QString flag = FWInstallTimestampFile();
        if (!flag.isEmpty() && QFile::exists(flag) && !QFile::remove(flag))
            FWDLogLine(NS::format("Could not remove %@", flag));
    }
    const QByteArray secret = kernel().createSessionSecret ? kernel().createSessionSecret() : QByteArray();
    if (secret.isEmpty()) {
        // Messages keyed with an empty secret would prove nothing about their sender.
        FWDLogLine(QStringLiteral("Could not create the session secret"));
        return false;
    }
    FWSetAuthenticationSecret(secret);
    if (!registerService()) {
        FWDLogLine(QStringLiteral("Could not register the daemon's service"));
        return false;
    }
    if (kernel().isOpen && !kernel().isOpen()) {
        FWDLogLine(QStringLiteral("The kernel connection is not open"));
        return false;
    }
    FWDDaemonHooks& h = hooks();
    if (h.observeDNSCache)
        h.observeDNSCache();
    if (h.startDNSSniffers)
        h.startDNSSniffers();
    if (h.startLocalAddressMonitoring)
        h.startLocalAddressMonitoring();
    if (h.startConsoleUserWatch && !h.startConsoleUserWatch()) {
        FWDLogLine(QStringLiteral("Could not watch the console user"));
        return false;
    }
    if (h.observeAgentsAndProcesses)
        h.observeAgentsAndProcesses();
    observeKernelNotifications();
    prepareInitialState();
    if (isYes(FWDSharedSettings()->globalDefaults().value(FWDMonitorShowSlider)))
        FWDLogLine(QStringLiteral("Permissive Mode ON"));
    if (h.observeLocalAddresses)
        h.observeLocalAddresses();
    if (h.observeNetworkSignature)
        h.observeNetworkSignature();
    NS::Weak<FWDDaemon> weak = std::static_pointer_cast<FWDDaemon>(self());
    m_housekeepingTimer = NS::Timer::scheduledTimer(HousekeepingInterval, true, [weak](NS::Timer&) {
        if (auto daemon = weak.lock())
            daemon->housekeepingTimerFired();
    });
    if (h.observeUserDefaults)
        h.observeUserDefaults();
    FWDLogLine(QStringLiteral("Ferrowall Daemon started"));
    return true;
}

bool FWDDaemon::registerService()
{
    const QString name = FWDaemonConnectionNameForSeed(connectionNameSeed());
    NS::Ref<NS::Connection> service = NS::Connection::serviceConnection(self());
    service->setDelegate(QVComponentData::sharedInstance());
    QString error;
    if (!service->registerName(name, &error)) {
        FWDLogLine(QString::fromLatin1(FWDAlreadyRunningMessage));
        return false;
    }
    m_service = service;
    installRelayDelivery();
    return true;
}

void FWDDaemon::prepareInitialState()
{
    if (hooks().copyConsoleUser) {
        if (const auto user = hooks().copyConsoleUser(); user && hooks().consoleUserDidChange)
            hooks().consoleUserDidChange(user->first, user->second);
    }
    enableNetworkFilter();
    const QString marker = FWDNewInstallMarkerPath();
    if (FWNewInstallMarkerCheck(marker)) {
        FWDSharedSettings()->globalDefaults().insert(FWDMonitorShowSlider, true);
        if (!FWNewInstallMarkerRemove(marker))
            FWDLogLine(NS::format("Could not remove the new-installation marker %@", marker));
    }
}

void FWDDaemon::housekeepingTimerFired() { FWDSharedSettings()->expireDueRules(); }

void FWDDaemon::observeKernelNotifications()
{
    if (m_observingKernel)
        return;
    m_observingKernel = true;
    NS::NotificationCenter& center = NS::NotificationCenter::defaultCenter();
    NS::Ref<FWKCNotificationDispatcher> dispatcher = FWSharedKCNotificationDispatcher();
    NS::Weak<FWDDaemon> weak = std::static_pointer_cast<FWDDaemon>(self());
    center.addObserver(this, FWKextConnectionDidBecomeInvalidNotification, dispatcher.get(),
                       [weak](const NS::Notification&) {
                           if (auto daemon = weak.lock())
                               daemon->kernelConnectionDidBecomeInvalid();
                       });
    center.addObserver(this, FWKextNotification, dispatcher.get(), [](const NS::Notification& n) {
        if (hooks().processPendingRequests)
            hooks().processPendingRequests(quint32(n.userInfo().value(FWKextNotificationFlagsKey).toULongLong()));
    });
    center.addObserver(this, FWKextMessageNotification, nullptr, [](const NS::Notification& n) {
        if (hooks().kernelMessageDidArrive)
            hooks().kernelMessageDidArrive(qint32(n.userInfo().value(FWKextMessageValueKey).toLongLong()));
    });
    if (kernel().startNotificationThread && !kernel().startNotificationThread())
        FWDLogLine(QStringLiteral("Could not start the kernel notification thread"));
}

void FWDDaemon::kernelConnectionDidBecomeInvalid()
{
    FWDLogLine(QStringLiteral("The kernel extension went away"));
    // A change still waiting for its coalesced save would be lost with the process.
    if (FWDConfigurationSaver::shared().isSavePending())
        FWDConfigurationSaver::shared().saveNow();
    FWDConfigurationSaver::shared().waitForBackgroundWrites();
    terminateWithStatus(0);
}

void FWDDaemon::shutDown() { FWDConfigurationSaver::shared().saveNow(); }

bool FWDDaemon::shutDownForSignal(int signal)
{
    if (m_signalHandled)
        return false;
    m_signalHandled = true;
    FWDLogLine(NS::format("Signal %d: saving the configuration", signal));
    shutDown();
    return true;
}

// --- Signals ---------------------------------------------------------------------------------------------------

void FWDDaemon::installSignalHandling()
{
    if (m_signalSource)
        return;
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        FWDLogLine(NS::format("Could not make the signal pipe: %s", std::strerror(errno)));
        return;
    }
    NS::Weak<FWDDaemon> weak = std::static_pointer_cast<FWDDaemon>(self());
    m_signalSource = NS::RunLoop::current()->addFileDescriptor(
        g_signalPipe[0], NS::FileDescriptorEvent::Readable, {NS::RunLoopCommonModes},
        [weak](int, NS::FileDescriptorEvents) {
            if (auto daemon = weak.lock())
                daemon->signalPipeReadable();
        });
    struct sigaction action {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kTerminationSignals)
        ::sigaction(signal, &action, nullptr);
    ::signal(SIGUSR1, SIG_IGN);
    ::signal(SIGUSR2, SIG_IGN);
}

void FWDDaemon::signalPipeReadable()
{
    unsigned char byte = 0;
    while (::read(g_signalPipe[0], &byte, 1) == 1) {
        const int signal = byte;
        shutDownForSignal(signal);
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

// --- The network filter ----------------------------------------------------------------------------------------

void FWDDaemon::setNetworkFilterEnabled(bool enabled)
{
    NS::Ref<FWDSettings> store = FWDSharedSettings();
    store->globalDefaults().insert(FWDMonitorShowRollover, !enabled);
    if (enabled)
        enableNetworkFilter();
    else
        disableNetworkFilter();
    if (FWDSettings::hooks().scheduleSave)
        FWDSettings::hooks().scheduleSave();
}

void FWDDaemon::enableNetworkFilter()
{
    NS::Ref<FWDSettings> store = FWDSharedSettings();
    if (isYes(store->globalDefaults().value(FWDMonitorShowRollover)))
        return;
    if (hooks().updateAllLocalAddresses)
        hooks().updateAllLocalAddresses();
    store->updateKernelTables();
    store->uploadPendingKernelTables(); // the filter decides by these tables from its first connection
    activateKernelFilter();
}

void FWDDaemon::activateKernelFilter()
{
    if (kernel().setFilterActive)
        kernel().setFilterActive(true);
    FWDRelayNotificationToAllUsers(FWNetworkFilterStatusDidChangeNotification);
}

void FWDDaemon::disableNetworkFilter()
{
    if (kernel().setFilterActive)
        kernel().setFilterActive(false);
    FWDRelayNotificationToAllUsers(FWNetworkFilterStatusDidChangeNotification);
}

void FWDDaemon::localAddressesDidChange(bool dnsServersChanged)
{
    NS::Ref<FWDSettings> store = FWDSharedSettings();
    if (dnsServersChanged) {
        for (const NS::Ref<FWModelObject>& object : store->modelObjects().values()) {
            const FWRuleRef rule = std::dynamic_pointer_cast<FWRule>(object);
            if (!rule || !rule->remoteEndpoint() || rule->remoteEndpoint()->type() != FWRemoteEndpointTypeDNSServers)
                continue;
            if (FWDEffectiveAction(rule.get()) != 0)
                store->logUpdateOfObject(rule);
        }
    }
    store->updateKernelTablesRefreshingAddresses(false, nullptr);
}

// --- The store -------------------------------------------------------------------------------------------------

void FWDDaemon::wireStore()
{
    FWDSettingsHooks& s = FWDSettings::hooks();
    s.uploadRuleTables = [](const QByteArray& global, const QByteArray& perExecutable) {
        if (kernel().uploadRuleTables)
            kernel().uploadRuleTables(global, perExecutable);
    };
    // Without the kernel's replacement call (a stand-in kernel) every upload sends everything.
    if (kernel().replaceRuleTables)
        s.replaceRuleTables = [](const std::optional<QByteArray>& global, const QByteArray& keys,
                                 const QByteArray& perExecutable) {
            if (!kernel().replaceRuleTables)
                throw NS::Exception(FWKextUploadRuleTablesException, QStringLiteral(": no replacement"));
            kernel().replaceRuleTables(global, keys, perExecutable);
        };
    else
        s.replaceRuleTables = nullptr;
    s.coalesceUploads = true;
    s.scheduleSave = [] { FWDConfigurationSaver::shared().scheduleSave(); };
    s.saveRefusal = [](const QList<NS::Ref<FWModelObject>>& objects) {
        return FWDConfigurationSaver::shared().sizeLedger().refusalForNewObjects(objects);
    };
    s.objectStored = [](const NS::Ref<FWModelObject>& object) {
        FWDConfigurationSaver::shared().sizeLedger().noteStoredObject(object);
    };
    s.globalFactoryDefaults = [] {
        QVariantMap defaults;
        FWDMergeFactoryDefaults(defaults, std::nullopt);
        return defaults;
    };
    s.loadSharedSettings = []() -> NS::Ref<FWDSettings> {
        FWDLoadFactorySettings();
        NS::Ref<FWDConfiguration> configuration = FWDLoadSharedSettings();
        if (!configuration)
            return nullptr;
        NS::Ref<FWDSettings> settings = FWDSettingsFromConfiguration(*configuration);
        FWDConfigurationSaver::shared().sizeLedger().storeWasReplaced(FWDLastMainArchive());
        return settings;
    };
    s.relayNotification = [](const QString& name, const QVariantMap& userInfo, bool toAllUsers,
                             const FWDClientContact* except) {
        // The store's relays go to every session (toAllUsers) or to the sessions of no particular user.
        Q_UNUSED(toAllUsers);
        FWDRelayNotification(name, userInfo, std::nullopt, except);
    };
    FWDConfigurationSaver::shared().setSnapshotProvider([] { return FWDLiveStore::shared().snapshot(); });

    FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
    env.sharedStore = [] { return static_cast<FWDConfigurationStore*>(&FWDLiveStore::shared()); };
    env.replaceSharedStore = [](const std::shared_ptr<FWDConfiguration>& configuration) {
        if (!configuration)
            return;
        FWDSettings::setShared(FWDSettingsFromConfiguration(*configuration));
        FWDConfigurationSaver::shared().sizeLedger().storeWasReplaced(FWDLastMainArchive());
    };
    env.relay = [](const QString& name, std::optional<quint32> userID) {
        FWDRelayNotificationToUser(name, {}, userID);
    };
    env.isAdministrator = FWDUserIsAdministrator;
    NS::Weak<FWDDaemon> weak = std::static_pointer_cast<FWDDaemon>(self());
    env.allUserContexts = [weak] {
        std::vector<FWDKnownUser> users;
        if (auto daemon = weak.lock())
            for (const NS::Ref<FWDClientContact>& contact : daemon->clientContacts()) {
                auto it = std::find_if(users.begin(), users.end(),
                                       [&](const FWDKnownUser& u) { return u.userID == contact->userID(); });
                if (it == users.end())
                    it = users.insert(users.end(), FWDKnownUser{contact->userID(), false});
                it->hasActiveAgent = it->hasActiveAgent || contact->isActiveAgent();
            }
        return users;
    };
    installRelayDelivery();
}

// --- Sessions --------------------------------------------------------------------------------------------------

NS::Ref<FWDaemonProtocol> FWDDaemon::sessionForUserID(quint32 userID, qint32 clientType, qint32 processID)
{
    NS::Ref<NS::Connection> connection = NS::Connection::currentRequestConnection();
    if (!connection || connection->peerUserID() < 0 || connection->peerProcessID() <= 0) {
        FWDLogLine(NS::format("Refused a session without a known caller (claimed user %u, process %d)", userID,
                              processID));
        NS::Exception::raise(FWDSessionIdentityException, QStringLiteral("the caller is unknown"));
    }
    const qint64 peerUid = connection->peerUserID();
    const qint64 peerPid = connection->peerProcessID();
    if (peerUid != qint64(userID) || peerPid != qint64(processID)) {
        FWDLogLine(NS::format("Refused a session: claimed user %u process %d, but the caller is user %lld process %lld",
                              userID, processID, peerUid, peerPid));
        NS::Exception::raise(FWDSessionIdentityException,
                             QStringLiteral("the claimed user or process is not the caller's"));
    }
    NS::Ref<FWDClientContact> contact = FWDClientContact::contactWithUserID(
        quint32(peerUid), clientType, qint32(peerPid), std::static_pointer_cast<FWDDaemon>(self()));
    if (!contact)
        return nullptr;
    contact->watchConnection(connection);
    addClientContact(contact);
    return contact;
}

void FWDDaemon::addClientContact(const NS::Ref<FWDClientContact>& contact)
{
    m_contacts.push_back(contact);
    // Sessions whose client never registered for notifications are bounded: the oldest go first.
    qsizetype unregistered = 0;
    for (const auto& c : m_contacts)
        unregistered += c->hasRegisteredNotificationClient() ? 0 : 1;
    for (auto it = m_contacts.begin(); unregistered > m_unregisteredLimit && it != m_contacts.end();) {
        if ((*it)->hasRegisteredNotificationClient()) {
            ++it;
            continue;
        }
        FWDLogLine(NS::format("Dropping the oldest session that never registered (process %d)", (*it)->pid()));
        (*it)->invalidate();
        it = m_contacts.erase(it);
        --unregistered;
    }
}

void FWDDaemon::removeClientContact(const FWDClientContact* contact)
{
    std::erase_if(m_contacts, [contact](const NS::Ref<FWDClientContact>& c) { return c.get() == contact; });
}

void FWDDaemon::deliverToContacts(const QString& name, const QVariantMap& userInfo, std::optional<quint32> userID,
                                  const FWDClientContact* skip)
{
    const std::vector<NS::Ref<FWDClientContact>> contacts = m_contacts; // a delivery may end a session
    for (const NS::Ref<FWDClientContact>& contact : contacts)
        if ((!userID || *userID == contact->userID()) && contact.get() != skip)
            contact->deliverNotificationName(name, userInfo);
}

void FWDDaemon::installRelayDelivery()
{
    NS::Weak<FWDDaemon> weak = std::static_pointer_cast<FWDDaemon>(self());
    FWDSetRelayDelivery([weak](const QString& name, const QVariantMap& userInfo, std::optional<quint32> userID,
                               const FWDClientContact* skip) {
        if (auto daemon = weak.lock())
            daemon->deliverToContacts(name, userInfo, userID, skip);
    });
}

// --- Directories -----------------------------------------------------------------------------------------------

namespace {

// Opens (creating when missing) each component of `relative` below the directory `base`, never following a
// symbolic link. Answers the last directory's descriptor, or -1 with errno set.
int openDirectoryBelow(int base, const QStringList& components, mode_t createMode, bool* created = nullptr)
{
    int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    for (const QString& component : components) {
        if (fd < 0)
            return -1;
        const QByteArray name = QFile::encodeName(component);
        if (::mkdirat(fd, name.constData(), createMode) == 0) {
            if (created)
                *created = true;
        } else if (errno != EEXIST) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

} // namespace

bool FWDEnsureDirectory(const QString& path, const FWDDirectoryAttributes& attributes)
{
    // The root prefix is the installation's own choice; below it nothing is followed.
    const QString root = NS::Paths::root();
    QString relative = path;
    QString base = QStringLiteral("/");
    if (root != QLatin1String("/") && (path == root || path.startsWith(root + QLatin1Char('/')))) {
        base = root;
        relative = path.mid(root.size());
    }
    const int baseFd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) {
        FWDLogLine(NS::format("Could not create %@: %s", path, std::strerror(errno)));
        return false;
    }
    const mode_t createMode = attributes.permissions ? *attributes.permissions : 0755;
    const int fd = openDirectoryBelow(baseFd, relative.split(QLatin1Char('/'), Qt::SkipEmptyParts), createMode);
    const int openError = errno;
    ::close(baseFd);
    if (fd < 0) {
        FWDLogLine(NS::format("Could not create %@: %s", path, std::strerror(openError)));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        FWDLogLine(NS::format("Could not read the attributes of %@: %s", path, std::strerror(errno)));
        ::close(fd);
        return false;
    }
    bool ok = true;
    if (attributes.owner && st.st_uid != *attributes.owner && ::fchown(fd, *attributes.owner, gid_t(-1)) != 0) {
        FWDLogLine(NS::format("Could not set owner %u of %@: %s", unsigned(*attributes.owner), path, std::strerror(errno)));
        ok = false;
    }
    if (attributes.group && st.st_gid != *attributes.group && ::fchown(fd, uid_t(-1), *attributes.group) != 0) {
        FWDLogLine(NS::format("Could not set group %u of %@: %s", unsigned(*attributes.group), path, std::strerror(errno)));
        ok = false;
    }
    mode_t mode = st.st_mode & 07777;
    if (attributes.addPermissions && (mode & *attributes.addPermissions) != *attributes.addPermissions)
        mode |= *attributes.addPermissions;
    if (attributes.permissions)
        mode = *attributes.permissions;
    if (mode != (st.st_mode & 07777) && ::fchmod(fd, mode) != 0) {
        FWDLogLine(NS::format("Could not set the permissions of %@: %s", path, std::strerror(errno)));
        ok = false;
    }
    ::close(fd);
    return ok;
}

void FWDPrepareDaemonDirectories()
{
    const FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
    const QString root = NS::Paths::root();
    const QString support = env.configurationFolderPath;
    // Every ancestor below the root prefix becomes searchable by everybody.
    for (qsizetype slash = support.indexOf(QLatin1Char('/'), 1); slash > 0;
         slash = support.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString ancestor = support.left(slash);
        if (ancestor.size() <= root.size() && root.startsWith(ancestor))
            continue;
        FWDDirectoryAttributes add;
        add.addPermissions = 0111;
        FWDEnsureDirectory(ancestor, add);
    }
    FWDDirectoryAttributes owned;
    owned.permissions = 0755;
    owned.owner = 0;
    owned.group = 0;
    FWDEnsureDirectory(support, owned);
    FWDEnsureDirectory(env.secondFolderPath, owned);
}

bool FWDEnsureUserDirectory(quint32 userID)
{
    const FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
    const QString home = env.homeDirectoryOfUser ? env.homeDirectoryOfUser(userID) : QString();
    const int homeFd = home.isEmpty() ? -1
                                      : ::open(QFile::encodeName(home).constData(),
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (homeFd < 0) {
        FWDLogLine(NS::format("home:%@ for uid:%d doesn't exist!", home, int(userID)));
        return false;
    }
    bool created = false;
    const QStringList components = env.userConfigurationFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const int fd = openDirectoryBelow(homeFd, components, 0755, &created);
    const int openError = errno;
    ::close(homeFd);
    const QString path = home + QLatin1Char('/') + env.userConfigurationFolderPath;
    if (fd < 0) {
        FWDLogLine(NS::format("Could not create %@: %s", path, std::strerror(openError)));
        return false;
    }
    if (created) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid != userID && ::fchown(fd, userID, gid_t(-1)) != 0)
            FWDLogLine(NS::format("Could not give %@ to uid %u: %s", path, userID, std::strerror(errno)));
    }
    ::close(fd);
    return true;
}

QString FWDNewInstallMarkerPath() { return NS::Paths::resolve(QStringLiteral("/Library/Ferrowall/NewInstallation.marker")); }

