#include "FWCCoreModelSupport.h"

#include "FWCVersionLog.h"

#include "FWDaemonProtocols.h"
#include "FWDaemonProxy.h"
#include "FWKextClient.h"
#include "FWMiscFoundationFunctions.h"
#include "FWSharedNotificationNames.h"
#include "QVLocalizedString.h"
#include "QVNotificationCenter.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Set.h"
#include "foundation/UserDefaults.h"
#include "foundation/Values.h"

#include <QHash>

NS_DEFINE_CLASS(FWCCoreModelSupport, 0)
NS_PROPERTIES(FWCCoreModelSupport, NS::attribute("activeProfile", &FWCCoreModelSupport::activeProfile),
              NS::attribute("currentNetworkSignature", &FWCCoreModelSupport::currentNetworkSignature))

namespace {

// The configuration app's client type, set before the program's entry runs. A program with windows: its
// calls to the daemon are bounded in time.
[[maybe_unused]] const bool clientTypeSet = (FWSetClientType(37003), FWLimitDaemonCallTime(true), true);

const QString CoreBridgeTable = QStringLiteral("CoreBridge");
const QString UseFlatFileAdapterKey = QStringLiteral("UseFlatFileAdapter");

NS::Ref<FWCCoreModelSupport>& processBridge()
{
    static auto* bridge = new NS::Ref<FWCCoreModelSupport>; // lives for the process
    return *bridge;
}

QString coreModelSupportText(const QString& key) { return QVLocalizedStringFromTable(key, CoreBridgeTable); }

QVariantList wrapped(const FWCCoreModelSupport::Objects& objects)
{
    QVariantList list;
    list.reserve(objects.size());
    for (const auto& object : objects)
        list.append(NS::wrap(object));
    return list;
}

// Runs one operation on the daemon. A daemon that did not answer within the link's time limit is said in
// the log and to the user, and the app goes on (false); other failures reach the caller.
bool answeredInTime(const char* operation, const std::function<void()>& call)
{
    try {
        call();
        return true;
    } catch (const NS::Exception& e) {
        if (e.name() != NS::PortTimeoutException)
            throw;
        FWCLogWithVersion(NS::format("The daemon did not answer (%s): %@", operation, e.reason()));
        auto alert = NS::make<NS::Alert>();
        alert->setAlertStyle(NS::AlertStyle::Warning);
        alert->setMessageText(coreModelSupportText(QStringLiteral("_daemonTimeoutAlertMessageText")));
        alert->setInformativeText(coreModelSupportText(QStringLiteral("_daemonTimeoutAlertInformativeText")));
        alert->addButtonWithTitle(coreModelSupportText(QStringLiteral("_daemonTimeoutAlertOKButtonTitle")));
        alert->runModal();
        return false;
    }
}

FWCCoreModelSupport::Objects unwrapped(const QVariantList& list)
{
    FWCCoreModelSupport::Objects objects;
    objects.reserve(list.size());
    for (const QVariant& value : list)
        if (auto object = NS::unwrap<FWModelObject>(value))
            objects.append(object);
    return objects;
}

} // namespace

FWCCoreModelSupport::Environment FWCCoreModelSupport::defaultEnvironment()
{
    Environment e;
    e.session = [] { return FWDaemonProxy(); };
    e.connectionError = [] { return FWDaemonConnectionError(); };
    e.installedSinceBoot = [] { return FWInstalledSinceBoot(); };
    e.terminate = [] { NS::Application::sharedApplication()->terminate(nullptr); };
    return e;
}

NS::Ref<FWCCoreModelSupport> FWCCoreModelSupport::sharedInstance()
{
    if (!processBridge())
        return makeSharedInstance(defaultEnvironment());
    return processBridge();
}

NS::Ref<FWCCoreModelSupport> FWCCoreModelSupport::makeSharedInstance(Environment environment)
{
    if (NS::UserDefaults::standardUserDefaults()->boolForKey(UseFlatFileAdapterKey))
        return nullptr;
    if (processBridge())
        return processBridge();
    auto bridge = NS::make<FWCCoreModelSupport>();
    processBridge() = bridge;
    bridge->initWithEnvironment(std::move(environment));
    return bridge;
}

void FWCCoreModelSupport::resetSharedInstanceForTesting()
{
    if (processBridge())
        processBridge()->stopObserving();
    processBridge().reset();
}

FWCCoreModelSupport::~FWCCoreModelSupport() { stopObserving(); }

// --- opening -------------------------------------------------------------------------------------------------

bool FWCCoreModelSupport::initWithEnvironment(Environment environment)
{
    m_environment = std::move(environment);
    m_observing = true;
    NS::NotificationCenter::defaultCenter().addObserver(this, FWDaemonConnectionDidDieNotification, nullptr,
                                                        [this](const NS::Notification&) { daemonConnectionDidDie(); });
    NS::Ref<FWError> error = m_environment.connectionError ? m_environment.connectionError() : nullptr;
    if (error || !session()) {
        runConnectionFailureAlert(error);
        if (m_environment.terminate)
            m_environment.terminate();
        return false;
    }
    auto relay = QVNotificationCenter::defaultCenter();
    relay->addObserver(
        this, [this](const NS::Notification& n) { _coreModelObjectsDidChange(n.userInfo()); },
        FWModelObjectsDidChangeNotification);
    _setActiveProfile(session()->activeProfile(), false);
    relay->addObserver(
        this, [this](const NS::Notification& n) { _activeProfileDidChange(n.userInfo()); },
        FWActiveProfileDidChangeNotification);
    willChangeValueForKey(QStringLiteral("currentNetworkSignature"));
    m_currentNetworkSignature = session()->currentNetworkSignature();
    didChangeValueForKey(QStringLiteral("currentNetworkSignature"));
    relay->addObserver(
        this, [this](const NS::Notification& n) { _networkSignatureDidChange(n.userInfo()); },
        FWNetworkSignatureDidChangeNotification);
    m_running = true;
    return true;
}

void FWCCoreModelSupport::runConnectionFailureAlert(const NS::Ref<FWError>& error)
{
    const qint64 code = error ? error->code() : 9;
    const bool installedSinceBoot = m_environment.installedSinceBoot && m_environment.installedSinceBoot();
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Critical);
    if (installedSinceBoot && (code == 7 || code == 8 || code == 9)) {
        FWCLogWithVersion(QStringLiteral(
            "After installing Ferrowall, a restart is required before Ferrowall Configuration can be used."));
        alert->setMessageText(coreModelSupportText(QStringLiteral("_restartPendingAlertMessageText")));
        alert->setInformativeText(coreModelSupportText(QStringLiteral("_restartPendingAlertMessageInformativeText")));
        alert->addButtonWithTitle(coreModelSupportText(QStringLiteral("_restartPendingAlertRestartButtonTitle")));
        alert->addButtonWithTitle(coreModelSupportText(QStringLiteral("_restartPendingAlertQuitButtonTitle")));
        if (alert->runModal() == NS::ModalResponseCode::AlertFirstButton && m_environment.restartComputer)
            m_environment.restartComputer();
        return;
    }
    const bool mismatch = code == 8;
    const QString prefix = mismatch ? QStringLiteral("_versionMismatchAlert") : QStringLiteral("_brokenInstallationAlert");
    // The log keeps why the app would not run, for whoever reads it later (and where no one saw the alert).
    FWCLogWithVersion(NS::format("No session of the daemon (error %ld): %@ %@", code,
                                 coreModelSupportText(prefix + QStringLiteral("MessageText")),
                                 coreModelSupportText(prefix + (mismatch ? QStringLiteral("MessageInformativeText")
                                                         : QStringLiteral("InformativeText")))));
    alert->setMessageText(coreModelSupportText(prefix + QStringLiteral("MessageText")));
    alert->setInformativeText(coreModelSupportText(prefix + (mismatch ? QStringLiteral("MessageInformativeText")
                                                      : QStringLiteral("InformativeText"))));
    alert->addButtonWithTitle(coreModelSupportText(prefix + QStringLiteral("QuitButtonTitle")));
    alert->addButtonWithTitle(coreModelSupportText(prefix + QStringLiteral("DownloadButtonTitle")));
    alert->addButtonWithTitle(coreModelSupportText(prefix + QStringLiteral("DiagnosticsReportButtonTitle")));
    const NS::ModalResponse response = alert->runModal();
    if (response == NS::ModalResponseCode::AlertFirstButton + 1 && m_environment.openDownloadPage)
        m_environment.openDownloadPage();
    else if (response == NS::ModalResponseCode::AlertFirstButton + 2 && m_environment.createDiagnosticsReport)
        m_environment.createDiagnosticsReport();
}

void FWCCoreModelSupport::daemonConnectionDidDie()
{
    if (!m_running)
        return;
    m_running = false;
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Critical);
    alert->setMessageText(coreModelSupportText(QStringLiteral("Internal Error")));
    alert->setInformativeText(coreModelSupportText(QStringLiteral("Lost connection to Ferrowall Daemon")));
    alert->addButtonWithTitle(coreModelSupportText(QStringLiteral("Quit")));
    alert->runModal();
    if (m_environment.terminate)
        m_environment.terminate();
}

void FWCCoreModelSupport::stopObserving()
{
    if (!m_observing)
        return;
    m_observing = false;
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_running) {
        auto relay = QVNotificationCenter::defaultCenter();
        for (const QString& name : {FWNetworkSignatureDidChangeNotification, FWActiveProfileDidChangeNotification,
                                    FWModelObjectsDidChangeNotification})
            relay->removeObserver(this, name);
    }
}

NS::Ref<FWDaemonProtocol> FWCCoreModelSupport::session() const
{
    return m_environment.session ? m_environment.session() : nullptr;
}

bool FWCCoreModelSupport::automaticallyNotifiesObserversForKey(const QString& key) const
{
    if (key == QLatin1String("activeProfile") || key == QLatin1String("currentNetworkSignature"))
        return false;
    return NS::Object::automaticallyNotifiesObserversForKey(key);
}

// --- store operations ----------------------------------------------------------------------------------------

FWCCoreModelSupport::Objects FWCCoreModelSupport::insertObjects(const Objects& objects)
{
    Objects stored;
    answeredInTime("insert", [&] { stored = unwrapped(session()->insertModelObjects(wrapped(objects))); });
    if (stored.size() != objects.size())
        FWCLogWithVersion(NS::format("Internal error: number of inserted objects returned from daemon doesn't match (%ld != %ld)",
                                     qint64(stored.size()), qint64(objects.size())));
    return stored;
}

FWCCoreModelSupport::Objects FWCCoreModelSupport::updateObjects(const Objects& objects)
{
    Objects stored;
    answeredInTime("update", [&] { stored = unwrapped(session()->updateModelObjects(wrapped(objects))); });
    if (stored.size() != objects.size())
        FWCLogWithVersion(NS::format("Internal error: number of updated objects returned from daemon doesn't match (%ld != %ld)",
                                     qint64(stored.size()), qint64(objects.size())));
    return stored;
}

void FWCCoreModelSupport::deleteObjects(const Objects& objects)
{
    auto identifiers = NS::Set::set();
    for (const auto& object : objects)
        if (object && object->modelObjectID())
            identifiers = identifiers->setByAddingObject(NS::wrap(object->modelObjectID()));
    answeredInTime("delete", [&] { session()->deleteModelObjects(identifiers); });
}

quint32 FWCCoreModelSupport::daemonFetchOptionsForAppOptions(unsigned appOptions)
{
    quint32 options = 0;
    if (appOptions & FetchObjectsOfOtherUsers)
        options |= 4;
    if (appOptions & FetchHiddenObjects)
        options |= 2;
    if (appOptions & FetchDeletedObjects)
        options |= 1;
    return options;
}

FWCCoreModelSupport::Objects FWCCoreModelSupport::objectsWithoutDuplicateBaseIdentifiers(const Objects& objects)
{
    QHash<quint64, qsizetype> indexByBase;
    Objects kept;
    bool duplicates = false;
    for (const auto& object : objects) {
        const FWModelObjectIdentifierRef identifier = object->modelObjectID();
        const quint64 base = identifier ? identifier->baseIdentifier() : 0;
        auto it = indexByBase.constFind(base);
        if (it == indexByBase.cend()) {
            indexByBase.insert(base, kept.size());
            kept.append(object);
            continue;
        }
        duplicates = true;
        FWCLogWithVersion(NS::format("Internal error: received duplicate base identifier %@ from daemon", QVariant(base)));
        const FWModelObjectIdentifierRef keptIdentifier = kept[*it]->modelObjectID();
        const quint64 keptVersion = keptIdentifier ? keptIdentifier->version() : 0;
        if ((identifier ? identifier->version() : 0) > keptVersion)
            kept[*it] = object;
    }
    return duplicates ? kept : objects;
}

FWCCoreModelSupport::Objects FWCCoreModelSupport::fetchObjects(unsigned appOptions)
{
    Objects fetched;
    answeredInTime("fetch", [&] {
        fetched = unwrapped(session()->modelObjectsOfClassNamed(QString(), daemonFetchOptionsForAppOptions(appOptions)));
    });
    return objectsWithoutDuplicateBaseIdentifiers(fetched);
}

FWCCoreModelSupport::Objects FWCCoreModelSupport::fetchObjectsWithCoreIdentifiers(
    const QList<FWModelObjectIdentifierRef>& identifiers)
{
    QVariantList list;
    for (const auto& identifier : identifiers)
        list.append(NS::wrap(identifier));
    Objects fetched;
    answeredInTime("fetch", [&] { fetched = unwrapped(session()->modelObjectsForIdentifiers(NS::Set::setWithArray(list))); });
    return fetched;
}

void FWCCoreModelSupport::restoreFactoryDefaultsWithOptions(unsigned options)
{
    answeredInTime("reset", [&] { session()->resetWithOptions(options & 15); });
}

bool FWCCoreModelSupport::exportRulesToFile(const QString& path, QString* error)
{
    try {
        // A daemon that does not answer in time has been told to the user already.
        if (answeredInTime("export", [&] { session()->writeConfigurationTo(path); }))
            return true;
        if (error)
            error->clear();
        return false;
    } catch (const NS::Exception& e) {
        if (error)
            *error = e.reason().isEmpty() ? e.name() : e.reason();
        return false;
    }
}

bool FWCCoreModelSupport::importRulesFromBackup(const QString& path, QString* error)
{
    if (error)
        error->clear();
    bool restored = false;
    try {
        // A daemon that does not answer in time has been told to the user already.
        answeredInTime("import", [&] { restored = session()->restoreFromFile(path); });
    } catch (const NS::Exception& e) { // refused, with the reason
        if (error)
            *error = e.reason().isEmpty() ? e.name() : e.reason();
        return false;
    }
    return restored;
}

// --- mirrors -------------------------------------------------------------------------------------------------

void FWCCoreModelSupport::setActiveProfile(const NS::Ref<FWProfile>& profile) { _setActiveProfile(profile, true); }

void FWCCoreModelSupport::_setActiveProfile(const NS::Ref<FWProfile>& profile, bool propagateToDaemon)
{
    const FWModelObjectIdentifierRef current = m_activeProfile ? m_activeProfile->modelObjectID() : nullptr;
    const FWModelObjectIdentifierRef next = profile ? profile->modelObjectID() : nullptr;
    if (NS::isEqual(current, next))
        return;
    willChangeValueForKey(QStringLiteral("activeProfile"));
    m_activeProfile = profile;
    didChangeValueForKey(QStringLiteral("activeProfile"));
    if (propagateToDaemon)
        answeredInTime("activate profile", [&] { session()->activateProfile(profile); });
}

void FWCCoreModelSupport::_activeProfileDidChange(const QVariantMap& userInfo)
{
    _setActiveProfile(NS::unwrap<FWProfile>(userInfo.value(FWActiveProfileKey)), false);
}

void FWCCoreModelSupport::_networkSignatureDidChange(const QVariantMap& userInfo)
{
    willChangeValueForKey(QStringLiteral("currentNetworkSignature"));
    m_currentNetworkSignature = NS::unwrap<FWNetworkSignature>(userInfo.value(FWCurrentNetworkSignatureKey));
    didChangeValueForKey(QStringLiteral("currentNetworkSignature"));
}

void FWCCoreModelSupport::_coreModelObjectsDidChange(const QVariantMap& userInfo)
{
    NS::NotificationCenter::defaultCenter().post(FWCCoreModelObjectsDidChangeNotification, this, userInfo);
}
