#include "FWDClientContact.h"

#include "FWDConfigurationArchive.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDConsoleUser.h"
#include "FWDDaemon.h"
#include "FWDFactoryRules.h"
#include "FWDLiveStore.h"
#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWDUserDefaults.h"
#include "FWAuthorizationRights.h"
#include "FWKextClient.h"

#include "distributedobjects/Connection.h"
#include "distributedobjects/DistantObject.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Null.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Values.h"

#include <cerrno>
#include <csignal>
#include <cstring>

NS_DEFINE_CLASS(FWDClientContact, 0)

namespace {

QMap<quint32, int>& aquaSessionUserIDs()
{
    static QMap<quint32, int> ids;
    return ids;
}

QList<NS::Ref<FWModelObject>> modelObjectsOf(const QVariantList& values)
{
    QList<NS::Ref<FWModelObject>> objects;
    for (const QVariant& value : values) {
        NS::Ref<FWModelObject> object = NS::unwrap<FWModelObject>(value);
        if (!object)
            NS::Exception::raise(NS::InvalidArgumentException, QStringLiteral("not a model object"));
        objects.append(object);
    }
    return objects;
}

QVariantList wrapAll(const QList<NS::Ref<FWModelObject>>& objects)
{
    QVariantList values;
    values.reserve(objects.size());
    for (const NS::Ref<FWModelObject>& object : objects)
        values.append(NS::wrap(object));
    return values;
}

FWDSettings::IdentifierSet identifiersOf(const NS::Ref<NS::Set>& set)
{
    FWDSettings::IdentifierSet identifiers;
    if (!set)
        return identifiers;
    for (const QVariant& value : set->allObjects())
        if (FWModelObjectIdentifierRef identifier = NS::unwrap<FWModelObjectIdentifier>(value))
            identifiers.append(identifier);
    return identifiers;
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGTRAP:
        return "SIGTRAP";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGABRT:
        return "SIGABRT";
    case SIGKILL:
        return "SIGKILL";
    default:
        return "signal";
    }
}

} // namespace

const QMap<quint32, int>& FWDAquaSessionUserIDs() { return aquaSessionUserIDs(); }

void FWDPostAquaSessionUserIDSet()
{
    QVariantList ids;
    for (quint32 uid : aquaSessionUserIDs().keys())
        ids.append(qint64(uid));
    FWDRelayNotificationToAllUsers(FWAquaSessionUserIDsDidChangeNotification,
                                   {{FWUserIDSetKey, NS::wrap(NS::Set::setWithArray(ids))}});
}

FWDSessionHooks& FWDClientContact::hooks()
{
    static FWDSessionHooks h;
    return h;
}

FWDWatchdogState& FWDClientContact::watchdog()
{
    static FWDWatchdogState state;
    return state;
}

// --- Life ------------------------------------------------------------------------------------------------------

NS::Ref<FWDClientContact> FWDClientContact::contactWithUserID(std::optional<quint32> userID, qint32 type, qint32 pid,
                                                              const std::weak_ptr<FWDDaemon>& daemon)
{
    if (!userID) {
        FWDLogLine(NS::format("No session without a user (client type %d, process %d)", type, pid));
        return nullptr;
    }
    auto contact = NS::make<FWDClientContact>();
    contact->m_daemon = daemon;
    contact->m_userID = *userID;
    contact->m_type = type;
    contact->m_pid = pid;
    contact->m_counted = true;
    if (++aquaSessionUserIDs()[*userID] == 1)
        FWDPostAquaSessionUserIDSet();
    return contact;
}

FWDClientContact::~FWDClientContact()
{
    if (m_heartbeatTimer)
        m_heartbeatTimer->invalidate();
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (!m_counted)
        return;
    userSessionDidResignActive();
    QMap<quint32, int>& ids = aquaSessionUserIDs();
    if (--ids[m_userID] <= 0) {
        ids.remove(m_userID);
        FWDPostAquaSessionUserIDSet();
        if (hooks().userDidLogOut)
            hooks().userDidLogOut(m_userID);
    }
}

void FWDClientContact::watchConnection(const NS::Ref<NS::Connection>& connection)
{
    if (!connection)
        return;
    // The session's process as the kernel named it when it connected: its start time with its id.
    if (m_startTicks < 0 && connection->peerProcessID() == m_pid)
        m_startTicks = connection->peerProcessStartTicks();
    for (const auto& watched : m_watchedConnections)
        if (watched.lock() == connection)
            return;
    m_watchedConnections.push_back(connection);
    NS::Weak<FWDClientContact> weak = std::static_pointer_cast<FWDClientContact>(self());
    NS::NotificationCenter::defaultCenter().addObserver(this, NS::ConnectionDidDieNotification, connection.get(),
                                                        [weak](const NS::Notification&) {
                                                            if (auto contact = weak.lock())
                                                                contact->connectionDidDie();
                                                        });
}

void FWDClientContact::connectionDidDie()
{
    invalidate();
    NS::Weak<FWDDaemon> daemon = m_daemon;
    const FWDClientContact* identity = this;
    NS::RunLoop::main()->perform({NS::RunLoopCommonModes}, [daemon, identity] {
        if (auto d = daemon.lock())
            d->removeClientContact(identity);
    });
}

void FWDClientContact::invalidate()
{
    if (m_invalidated)
        return;
    m_invalidated = true;
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_heartbeatTimer) {
        m_heartbeatTimer->invalidate();
        m_heartbeatTimer = nullptr;
    }
}

NS::Ref<FWDaemonNotificationClient> FWDClientContact::notificationClient() const
{
    if (!m_notificationClient)
        return nullptr;
    NS::Ref<NS::DistantObject> distant = NS::distantObjectFor(m_notificationClient);
    if (distant) {
        NS::Ref<NS::Connection> connection = distant->connectionForProxy();
        if (!connection || !connection->isValid())
            return nullptr;
    }
    return m_notificationClient;
}

// --- Authorization ---------------------------------------------------------------------------------------------

bool FWDClientContact::callerIsAdministrator() const
{
    const auto& isAdministrator = FWDConfigurationEnvironment::shared().isAdministrator;
    return isAdministrator ? isAdministrator(m_userID) : FWDUserIsAdministrator(m_userID);
}

bool FWDClientContact::callerHoldsConsole() const
{
    const auto& consoleUserID = FWDConfigurationEnvironment::shared().consoleUserID;
    const std::optional<quint32> console = consoleUserID ? consoleUserID() : FWDConsoleUserID();
    return console && *console == m_userID;
}

namespace {

bool sameObject(const NS::ObjectRef& a, const NS::ObjectRef& b)
{
    return (!a && !b) || (a && b && a->isEqual(b.get()));
}

// Whether the identifier names one of the daemon's own hidden profiles (the stall-all profile).
bool namesHiddenProfile(const FWModelObjectIdentifierRef& identifier)
{
    if (!identifier)
        return false;
    const auto profile =
        std::dynamic_pointer_cast<FWProfile>(FWDSharedSettings()->modelObjectForBaseIdentifier(identifier->baseIdentifier()));
    return profile && profile->isHidden();
}

} // namespace

// Profiles and network triggers belong to the machine. The user at the console may do what answering the
// new-network alert and finding a network's place take: store a new trigger or a new profile, give any
// trigger its location (or the status of finding it), and choose what the current network's trigger
// activates. Renaming, deleting or otherwise changing them stays with administrators.
bool FWDClientContact::consoleUserMayStore(const NS::Ref<FWModelObject>& object, bool inserting) const
{
    const bool isTrigger = object->isKindOfClass(FWNetworkTrigger::classInfo());
    const bool isProfile = object->isKindOfClass(FWProfile::classInfo());
    if (!isTrigger && !isProfile)
        return false;
    const FWModelObjectIdentifierRef identifier = object->modelObjectID();
    const NS::Ref<FWModelObject> stored =
        identifier ? FWDSharedSettings()->modelObjectForBaseIdentifier(identifier->baseIdentifier()) : nullptr;
    // The daemon's hidden profiles stay its own: no trigger of a user activates one.
    if (isTrigger && namesHiddenProfile(static_cast<const FWNetworkTrigger*>(object.get())->profileID()))
        return false;
    if (inserting) {
        // Something new, which the daemon gives its identifier: never in the place of a stored (or deleted)
        // object.
        if (identifier)
            return false;
        return isTrigger || !static_cast<const FWProfile*>(object.get())->isHidden();
    }
    if (!isTrigger || !stored || !stored->isKindOfClass(FWNetworkTrigger::classInfo()))
        return false;
    const auto* before = static_cast<const FWNetworkTrigger*>(stored.get());
    const auto* after = static_cast<const FWNetworkTrigger*>(object.get());
    // Its network and its name stay. When it last fired is not compared: a copy read before the daemon's last
    // firing carries the older date.
    if (!sameObject(before->networkSignature(), after->networkSignature()) || before->customName() != after->customName())
        return false;
    if (before->updatesProfile() == after->updatesProfile() && sameObject(before->profileID(), after->profileID()))
        return true;
    const NS::Ref<FWNetworkTrigger> current = hooks().currentNetworkTrigger ? hooks().currentNetworkTrigger() : nullptr;
    return current && current->modelObjectID() && current->modelObjectID()->baseIdentifier() == identifier->baseIdentifier();
}

bool FWDClientContact::ownerNeedsAdministrator(std::optional<quint32> owner) const
{
    // Objects of all users (no owner), of the system (0) and of other users are not the caller's own.
    return !owner || *owner != m_userID;
}

void FWDClientContact::requireAdministrator(bool needed, const QString& what) const
{
    if (!needed || callerIsAdministrator())
        return;
    FWDLogLine(NS::format("Refused %@ for user %u (process %d): needs an administrator", what, m_userID, m_pid));
    NS::Exception::raise(FWDNotAuthorizedException, NS::format("%@ needs an administrator", what));
}

void FWDClientContact::requireUnrestricted(FWDRestriction restriction, const QString& what) const
{
    if (FWDUserDefaults::forUserID(m_userID)->allows(restriction) || callerIsAdministrator())
        return;
    FWDLogLine(NS::format("Refused %@ for user %u (process %d): locked for this user by an administrator", what,
                          m_userID, m_pid));
    NS::Exception::raise(FWDNotAuthorizedException,
                         NS::format("%@ is locked for this user; an administrator can unlock it", what));
}

bool FWDClientContact::polkitAuthorizesCaller(const QString& action) const
{
    return hooks().polkitAuthorizes ? hooks().polkitAuthorizes(*this, action)
                                    : FWPolkitAuthorizesProcess(action, m_pid, m_startTicks, m_userID);
}

void FWDClientContact::requireRestrictionsAllowStoring(const QList<NS::Ref<FWModelObject>>& objects, bool inserting) const
{
    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    for (const NS::Ref<FWModelObject>& object : objects) {
        if (!object->isKindOfClass(FWNetworkTrigger::classInfo())) {
            requireUnrestricted(FWDRestriction::RuleAndProfileEditing, QStringLiteral("editing rules and profiles"));
            continue;
        }
        // A trigger decides which profile a network activates: that is switching profiles. Its location
        // alone is not.
        const FWModelObjectIdentifierRef identifier = object->modelObjectID();
        const NS::Ref<FWModelObject> stored =
            identifier ? store->modelObjectForBaseIdentifier(identifier->baseIdentifier()) : nullptr;
        const auto* before = stored && stored->isKindOfClass(FWNetworkTrigger::classInfo())
                                 ? static_cast<const FWNetworkTrigger*>(stored.get())
                                 : nullptr;
        const auto* after = static_cast<const FWNetworkTrigger*>(object.get());
        const bool sameChoice = before && !inserting && before->updatesProfile() == after->updatesProfile() &&
                                sameObject(before->profileID(), after->profileID());
        if (!sameChoice)
            requireUnrestricted(FWDRestriction::ProfileSwitching, QStringLiteral("switching profiles"));
    }
}

// --- Filter, profiles, networks ------------------------------------------------------------------------------

bool FWDClientContact::isFilterActive()
{
    return hooks().isFilterActive ? hooks().isFilterActive() : FWKextIsFilterActive();
}

void FWDClientContact::setFilterEnabled(bool enabled)
{
    // The switch acts for every user of the computer.
    requireAdministrator(true, QStringLiteral("switching the network filter"));
    if (auto daemon = m_daemon.lock())
        daemon->setNetworkFilterEnabled(enabled);
}

void FWDClientContact::activateProfile(NS::Ref<FWProfile> profile)
{
    // The active profile decides for every user: the user at the console chooses it (not one of the daemon's
    // hidden profiles), others need an administrator.
    requireAdministrator(!callerHoldsConsole() || (profile && namesHiddenProfile(profile->modelObjectID())),
                         QStringLiteral("activating a profile without the console or a hidden one"));
    requireUnrestricted(FWDRestriction::ProfileSwitching, QStringLiteral("switching profiles"));
    if (hooks().activateProfile)
        hooks().activateProfile(*this, profile);
}

NS::Ref<FWProfile> FWDClientContact::activeProfile()
{
    return hooks().activeProfile ? hooks().activeProfile() : nullptr;
}

NS::Ref<FWNetworkSignature> FWDClientContact::currentNetworkAlertSignature()
{
    return hooks().currentNetworkAlertSignature ? hooks().currentNetworkAlertSignature() : nullptr;
}

NS::Ref<FWProfile> FWDClientContact::currentNetworkAlertProposedProfile()
{
    return hooks().currentNetworkAlertProposedProfile ? hooks().currentNetworkAlertProposedProfile() : nullptr;
}

void FWDClientContact::dismissNetworkAlert()
{
    if (hooks().dismissNetworkAlert)
        hooks().dismissNetworkAlert();
}

NS::Ref<FWNetworkSignature> FWDClientContact::currentNetworkSignature()
{
    return hooks().currentNetworkSignature ? hooks().currentNetworkSignature() : nullptr;
}

NS::Ref<FWNetworkTrigger> FWDClientContact::currentNetworkTrigger()
{
    return hooks().currentNetworkTrigger ? hooks().currentNetworkTrigger() : nullptr;
}

// --- The configuration -----------------------------------------------------------------------------------------

NS::Ref<FWModelObject> FWDClientContact::modelObjectMatching(NS::Ref<FWRule> rule, qint32 options, bool flag)
{
    return FWDSharedSettings()->ruleEquivalentTo(rule.get(), options, false, flag);
}

QVariantList FWDClientContact::modelObjectsOfClassNamed(QString className, quint32 options)
{
    return wrapAll(FWDSharedSettings()->modelObjectsOfClassNamed(className, options, m_userID));
}

QVariantList FWDClientContact::modelObjectsForIdentifiers(NS::Ref<NS::Set> identifiers)
{
    return wrapAll(FWDSharedSettings()->modelObjectsForIdentifiers(identifiersOf(identifiers)));
}

// Whether storing the objects needs an administrator: an object owned by another user, the system or all
// users, or one that takes the place of such a stored object (same base identifier).
bool FWDClientContact::changeNeedsAdministrator(const QList<NS::Ref<FWModelObject>>& objects, bool inserting) const
{
    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    const bool holdsConsole = callerHoldsConsole();
    for (const NS::Ref<FWModelObject>& object : objects) {
        if (holdsConsole && consoleUserMayStore(object, inserting))
            continue;
        if (ownerNeedsAdministrator(object->userID()))
            return true;
        if (const FWModelObjectIdentifierRef identifier = object->modelObjectID())
            if (const NS::Ref<FWModelObject> stored = store->modelObjectForBaseIdentifier(identifier->baseIdentifier()))
                if (ownerNeedsAdministrator(stored->userID()))
                    return true;
    }
    return false;
}

QVariantList FWDClientContact::insertModelObjects(QVariantList values)
{
    const QList<NS::Ref<FWModelObject>> objects = modelObjectsOf(values);
    requireAdministrator(changeNeedsAdministrator(objects, true),
                         QStringLiteral("inserting objects of other users, the system or all users"));
    requireRestrictionsAllowStoring(objects, true);
    return wrapAll(FWDSharedSettings()->insertModelObjects(objects, this));
}

QVariantList FWDClientContact::updateModelObjects(QVariantList values)
{
    const QList<NS::Ref<FWModelObject>> objects = modelObjectsOf(values);
    requireAdministrator(changeNeedsAdministrator(objects, false),
                         QStringLiteral("changing objects of other users, the system or all users"));
    requireRestrictionsAllowStoring(objects, false);
    return wrapAll(FWDSharedSettings()->updateModelObjects(objects, this));
}

void FWDClientContact::deleteModelObjects(NS::Ref<NS::Set> set)
{
    const FWDSettings::IdentifierSet identifiers = identifiersOf(set);
    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    bool needed = false;
    for (const FWModelObjectIdentifierRef& identifier : identifiers)
        if (const NS::Ref<FWModelObject> stored = store->modelObjectForBaseIdentifier(identifier->baseIdentifier()))
            needed = needed || ownerNeedsAdministrator(stored->userID());
    requireAdministrator(needed, QStringLiteral("deleting objects of other users, the system or all users"));
    if (!identifiers.isEmpty())
        requireUnrestricted(FWDRestriction::RuleAndProfileEditing, QStringLiteral("editing rules and profiles"));
    store->deleteModelObjects(identifiers, this);
}

void FWDClientContact::resetWithOptions(quint32 options)
{
    requireUnrestricted(FWDRestriction::RuleAndProfileEditing, QStringLiteral("resetting rules"));
    QString error;
    if (!FWDResetWithOptions(FWDLiveStore::shared(), options, m_userID, callerIsAdministrator(), &error)) {
        FWDLogLine(NS::format("Refused a reset for user %u (process %d): %@", m_userID, m_pid, error));
        NS::Exception::raise(FWDNotAuthorizedException, error);
    }
    // The reset's removals and additions are not in the change log: every client, the one that asked
    // included, is told that the objects changed and reads them again.
    FWDRelayNotificationToUser(FWModelObjectsDidChangeNotification, {}, std::nullopt);
}

bool FWDClientContact::restoreFromFile(QString path)
{
    requireUnrestricted(FWDRestriction::RuleAndProfileEditing, QStringLiteral("restoring rules"));
    QString why;
    if (!FWDRestoreFromFile(path, m_userID, &why)) // the person is told why, in the app's alert
        NS::Exception::raise(FWDRestoreRefusedException, NS::format("%@ cannot be restored: %@.", path, why));
    return true;
}

void FWDClientContact::writeConfigurationTo(QString path)
{
    // Written before the answer, so that a failure (a full disk, a folder the user may not write) reaches the
    // user as an error instead of being only logged.
    QString why;
    if (!FWDExportConfigurationTo(FWDLiveStore::shared().snapshot(), path, m_userID, &why))
        NS::Exception::raise(FWDExportFailedException, why);
}

quint32 FWDClientContact::configurationVersion() { return FWDFactoryConfigVersion(); }

QVariantMap FWDClientContact::daemonUserDefaults() { return FWDUserDefaults::forUserID(m_userID)->mergedDefaults(); }

void FWDClientContact::updateDaemonUserDefaults(QVariantMap changes)
{
    bool global = false;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        global = global || FWDGlobalDefaultsKeys().contains(it.key());
    requireAdministrator(global, QStringLiteral("changing preferences of every user"));
    // Restrictions are an administrator's to set and to lift; while the preferences are locked only what
    // programs keep up to date on their own may change. A value written again as it is changes nothing.
    const NS::Ref<FWDUserDefaults> defaults = FWDUserDefaults::forUserID(m_userID);
    const QVariantMap current = defaults->mergedDefaults();
    const bool preferencesLocked = !defaults->allows(FWDRestriction::PreferencesEditing);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const bool removing = NS::isNull(it.value()) || !it.value().isValid();
        if (removing ? !current.contains(it.key()) : NS::isEqualValue(current.value(it.key()), it.value()))
            continue;
        if (FWDRestrictionKeys().contains(it.key())) {
            const QString right = FWDRestrictionRight(it.key());
            if (!callerIsAdministrator() && !polkitAuthorizesCaller(right)) {
                FWDLogLine(NS::format("Refused changing %@ for user %u (process %d): needs an administrator",
                                      it.key(), m_userID, m_pid));
                NS::Exception::raise(FWDNotAuthorizedException,
                                     NS::format("changing %@ needs an administrator", it.key()));
            }
        } else if (preferencesLocked && !FWDUnlockedStateKeys().contains(it.key())) {
            requireUnrestricted(FWDRestriction::PreferencesEditing, NS::format("changing %@", it.key()));
        }
    }
    try {
        FWDUserDefaults::forUserID(m_userID)->updateDaemonUserDefaults(changes);
    } catch (const NS::Exception& e) {
        FWDLogLine(NS::format("updateDaemonUserDefaults: %@", e.name()));
    }
}

// --- Work of other parts ---------------------------------------------------------------------------------------

QVariantList FWDClientContact::pendingConnectionAttempts()
{
    return hooks().pendingConnectionAttempts ? hooks().pendingConnectionAttempts(*this) : QVariantList();
}

void FWDClientContact::replyToConnectionAttemptWithIdentifier(quint64 identifier, quint32 verdict,
                                                              NS::Ref<FWRule> rule, qint32 processID,
                                                              qint32 viaProcessID)
{
    if (hooks().replyToConnectionAttempt)
        hooks().replyToConnectionAttempt(*this, identifier, verdict, rule, processID, viaProcessID);
}

NS::Ref<FWDistributedObject> FWDClientContact::pendingAlertParameters()
{
    return hooks().pendingAlertParameters ? hooks().pendingAlertParameters(*this) : nullptr;
}

void FWDClientContact::replyToAlertWithIdentifier(qint32 identifier, qint32 result)
{
    if (hooks().replyToAlert)
        hooks().replyToAlert(*this, identifier, result);
}

void FWDClientContact::userSessionDidBecomeActive()
{
    if (m_isActiveAgent)
        return;
    m_isActiveAgent = true;
    if (hooks().agentDidBecomeActive)
        hooks().agentDidBecomeActive(m_userID);
}

void FWDClientContact::userSessionDidResignActive()
{
    if (!m_isActiveAgent)
        return;
    m_isActiveAgent = false;
    const quint32 uid = m_userID;
    // The user context outlives the session; only the user id travels with the delayed call.
    auto timer = NS::Timer::timer(ResignActiveDelay, false, [uid](NS::Timer&) {
        if (hooks().agentDidResignActive)
            hooks().agentDidResignActive(uid);
    });
    NS::RunLoop::main()->addTimer(timer, NS::DefaultRunLoopMode);
}

QVariantList FWDClientContact::DNSNamesForAddress(NS::Ref<FWIPAddress> address)
{
    return hooks().DNSNamesForAddress ? hooks().DNSNamesForAddress(address) : QVariantList();
}

NS::Ref<NS::Set> FWDClientContact::currentAquaSessionUIDSet()
{
    QVariantList ids;
    for (quint32 uid : aquaSessionUserIDs().keys())
        ids.append(qint64(uid));
    return NS::Set::setWithArray(ids);
}

// --- Notifications ---------------------------------------------------------------------------------------------

void FWDClientContact::registerNotificationClient(NS::Ref<FWDaemonNotificationClient> client)
{
    NS::Ref<NS::DistantObject> distant = NS::distantObjectFor(client);
    NS::Ref<NS::Connection> connection = distant ? distant->connectionForProxy() : nullptr;
    if (!connection || !connection->isValid())
        return;
    if (m_notificationClient)
        FWDLogLine(QStringLiteral("already registerd replaced"));
    // A client that does not read its notifications never holds the daemon up.
    connection->setRequestTimeout(0);
    m_notificationClient = client;
    watchConnection(connection);
}

void FWDClientContact::addObserverForNotificationName(QString name)
{
    if (!name.isNull())
        ++m_relayedNotificationNames[name];
}

void FWDClientContact::removeObserverForNotificationName(QString name)
{
    if (name.isNull()) {
        m_relayedNotificationNames.clear();
        return;
    }
    auto it = m_relayedNotificationNames.find(name);
    if (it != m_relayedNotificationNames.end() && --*it <= 0)
        m_relayedNotificationNames.erase(it);
}

void FWDClientContact::relayNotificationName(QString name, QVariantMap userInfo, bool toAllUsers)
{
    FWDRelayNotificationToUser(name, userInfo, toAllUsers ? std::nullopt : std::optional<quint32>(m_userID));
}

void FWDClientContact::deliverNotificationName(const QString& name, const QVariantMap& userInfo)
{
    const NS::Ref<FWDaemonNotificationClient> client = notificationClient();
    if (!client || m_relayedNotificationNames.value(name) <= 0)
        return;
    try {
        client->daemonDidPostNotificationName(name, userInfo);
    } catch (const NS::Exception&) {
        // One dead client never stops the relay to the others.
    }
}

// --- Heartbeat watchdog ----------------------------------------------------------------------------------------

void FWDClientContact::scheduleHeartbeatTimer(std::optional<double> interval)
{
    const int e = watchdog().exponent;
    if (e >= WatchdogOffExponent)
        return;
    const double wait = interval ? *interval : (e > 11 ? 3600.0 : double(quint64(1) << e) + 120.0);
    NS::Weak<FWDClientContact> weak = std::static_pointer_cast<FWDClientContact>(self());
    m_heartbeatTimer = NS::Timer::timer(wait, false, [weak](NS::Timer&) {
        if (auto contact = weak.lock())
            contact->heartbeatTimerFired();
    });
    NS::RunLoop::current()->addTimer(m_heartbeatTimer, NS::RunLoopCommonModes);
}

void FWDClientContact::clientIsAlive()
{
    if (m_invalidated)
        return;
    if (m_heartbeatTimer)
        m_heartbeatTimer->invalidate();
    m_heartbeatTimer = nullptr;
    m_missedHeartbeats = 0;
    scheduleHeartbeatTimer(std::nullopt);
}

void FWDClientContact::heartbeatTimerFired()
{
    m_heartbeatTimer = nullptr;
    const bool exists = hooks().processExists ? hooks().processExists(m_pid) : FWKextProcessExists(m_pid);
    if (!exists)
        return;
    FWDWatchdogState& state = watchdog();
    int step;
    if (state.diagnosticReports >= DiagnosticReportsBeforeSkipping && m_missedHeartbeats == 0) {
        step = 1;
        m_missedHeartbeats = 2;
    } else {
        step = m_missedHeartbeats++;
    }
    int signal = SIGKILL;
    if (step <= 3) {
        scheduleHeartbeatTimer(step == 0 ? 12.0 : 3.0);
        if (step == 0) {
            FWDLogLine(NS::format("Client process %d (type %d) missed its heartbeat (E=%d): diagnostic report",
                                  m_pid, m_type, state.exponent));
            if (hooks().makeDiagnosticReport)
                hooks().makeDiagnosticReport(m_pid);
            else
                FWDLogLine(NS::format("No diagnostic tool on this system; nothing recorded for process %d", m_pid));
            ++state.diagnosticReports;
            return;
        }
        static const int stepSignals[] = {0, SIGTRAP, SIGQUIT, SIGABRT};
        signal = stepSignals[step];
    }
    if (m_type == FWDClientTypeAgent)
        return;
    const int error = hooks().sendSignal ? hooks().sendSignal(m_pid, signal) : (::kill(m_pid, signal) == 0 ? 0 : errno);
    if (error != 0) {
        FWDLogLine(NS::format("Could not send %s to unresponsive client process %d (E=%d): %s", signalName(signal),
                              m_pid, state.exponent, std::strerror(error)));
        return;
    }
    FWDLogLine(NS::format("Sent %s to unresponsive client process %d (E=%d)", signalName(signal), m_pid,
                          state.exponent));
    if (signal == SIGTRAP)
        ++state.exponent;
}
