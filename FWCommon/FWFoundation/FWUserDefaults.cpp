#include "FWUserDefaults.h"

#include "FWDaemonProxy.h"
#include "FWDerivedDaemonNotificationUserDefault.h"
#include "FWDerivedKVOUserDefault.h"
#include "FWSharedNotificationNames.h"
#include "QVNotificationCenter.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Null.h"
#include "foundation/Number.h"
#include "foundation/Perform.h"
#include "foundation/UserDefaults.h"
#include "foundation/Values.h"

QV_DEFINE_SINGLETON(FWUserDefaults, 0)

namespace {

const QString UseNSUserDefaultsKey = QStringLiteral("UseNSUserDefaults");
// What the daemon raises for a change the caller may not make.
const QString DaemonRefusalException = QStringLiteral("FWDNotAuthorizedException");

QHash<QString, NS::Ref<FWDerivedUserDefault>>& derivedTable()
{
    static auto* table = new QHash<QString, NS::Ref<FWDerivedUserDefault>>; // built once, never destroyed
    return *table;
}

QVariant numberOf(bool value) { return QVariant(qint64(value ? 1 : 0)); }

NS::Ref<FWUserDefaults>& processInstance()
{
    static auto* instance = new NS::Ref<FWUserDefaults>; // lives for the process
    return *instance;
}

} // namespace

NS::Ref<FWUserDefaults> FWUserDefaults::sharedInstance()
{
    return sharedInstanceMadeWith(classInfo(), [] { return std::make_shared<FWUserDefaults>(); });
}

NS::Ref<FWUserDefaults> FWUserDefaults::existingSharedInstance() { return processInstance(); }

NS::Ref<FWUserDefaults> FWUserDefaults::sharedInstanceMadeWith(const NS::ClassInfo& cls,
                                                               const std::function<NS::Ref<FWUserDefaults>()>& make)
{
    if (processInstance())
        return processInstance();
    // Entered before its set-up runs, so that the set-up's own callers already meet it.
    return std::static_pointer_cast<FWUserDefaults>(QVSingleton::sharedInstanceOfClass(cls, [&] {
        NS::Ref<FWUserDefaults> instance = make();
        processInstance() = instance;
        return std::static_pointer_cast<QVSingleton>(instance);
    }));
}

// --- Life ------------------------------------------------------------------------------------------------------

void FWUserDefaults::initSharedInstance()
{
    initializeDerivedUserDefaults();
    m_useStandardDefaults = NS::UserDefaults::standardUserDefaults()->boolForKey(UseNSUserDefaultsKey);
    initDerivedUserDefaults();
    if (!m_useStandardDefaults) {
        m_observingDaemon = true;
        QVNotificationCenter::defaultCenter()->addObserver(
            this, [this](const NS::Notification& n) { _daemonUserDefaultsDidChange(&n); },
            FWDaemonUserDefaultsDidChangeNotification);
    }
    _daemonUserDefaultsDidChange(nullptr);
}

void FWUserDefaults::resetForTesting()
{
    NS::cancelPreviousPerformRequests(this);
    if (m_observingDaemon)
        NS::NotificationCenter::defaultCenter().removeObserver(this, FWDaemonUserDefaultsDidChangeNotification);
    m_observingDaemon = false;
    m_daemonDefaults.clear();
    m_pendingUpdates.clear();
    for (const auto& derived : std::as_const(derivedTable())) {
        if (auto daemonValue = std::dynamic_pointer_cast<FWDerivedDaemonNotificationUserDefault>(derived)) {
            daemonValue->resetValue();
            NS::NotificationCenter::defaultCenter().removeObserver(daemonValue.get());
            daemonValue->observeNotificationsWithName(FWNetworkFilterStatusDidChangeNotification);
        }
    }
    m_useStandardDefaults = NS::UserDefaults::standardUserDefaults()->boolForKey(UseNSUserDefaultsKey);
    if (!m_useStandardDefaults) {
        m_observingDaemon = true;
        QVNotificationCenter::defaultCenter()->addObserver(
            this, [this](const NS::Notification& n) { _daemonUserDefaultsDidChange(&n); },
            FWDaemonUserDefaultsDidChangeNotification);
    }
    _daemonUserDefaultsDidChange(nullptr);
}

// --- Reading and writing ---------------------------------------------------------------------------------------

QVariant FWUserDefaults::valueForKey(const QString& key) const
{
    auto* self = const_cast<FWUserDefaults*>(this);
    if (isDerivedDefaultKey(key))
        return self->valueForDerivedKey(key);
    if (m_useStandardDefaults)
        return NS::UserDefaults::standardUserDefaults()->objectForKey(key);
    if (auto it = m_pendingUpdates.constFind(key); it != m_pendingUpdates.cend())
        return NS::isNull(*it) ? QVariant() : *it;
    return m_daemonDefaults.value(key);
}

void FWUserDefaults::setValueForKey(const QVariant& value, const QString& key)
{
    if (isDerivedDefaultKey(key)) {
        setValueForDerivedKey(value, key);
        return;
    }
    willChangeValueForKey(key);
    if (m_useStandardDefaults) {
        auto defaults = NS::UserDefaults::standardUserDefaults();
        if (NS::isNilOrNull(value))
            defaults->removeObject(key);
        else
            defaults->setObject(value, key);
    } else {
        m_pendingUpdates.insert(key, NS::isNilOrNull(value) ? NS::null() : value);
        scheduleSave();
    }
    didChangeValueForKey(key);
}

bool FWUserDefaults::boolForKey(const QString& key) const
{
    const QVariant v = valueForKey(key);
    return v.isValid() && !NS::isNull(v) && NS::boolValue(v);
}

qint64 FWUserDefaults::integerForKey(const QString& key) const
{
    const QVariant v = valueForKey(key);
    return v.isValid() && !NS::isNull(v) ? NS::integerValue(v) : 0;
}

double FWUserDefaults::doubleForKey(const QString& key) const
{
    const QVariant v = valueForKey(key);
    return v.isValid() && !NS::isNull(v) ? NS::doubleValue(v) : 0.0;
}

bool FWUserDefaults::automaticallyNotifiesObserversForKey(const QString&) const { return false; }

QStringList FWUserDefaults::keyPathsForValuesAffectingValueForKey(const QString& key) const
{
    return keyPathsForValuesAffectingValueForDerivedKey(key);
}

// --- The daemon ------------------------------------------------------------------------------------------------

void FWUserDefaults::scheduleSave()
{
    NS::cancelPreviousPerformRequests(this, &FWUserDefaults::_saveUserDefaultsToDaemon, QVariant());
    NS::performSelector(this, &FWUserDefaults::_saveUserDefaultsToDaemon, QVariant(), 0.0);
}

void FWUserDefaults::flush()
{
    NS::cancelPreviousPerformRequests(this, &FWUserDefaults::_saveUserDefaultsToDaemon, QVariant());
    _saveUserDefaultsToDaemon();
}

void FWUserDefaults::_saveUserDefaultsToDaemon()
{
    if (m_pendingUpdates.isEmpty())
        return;
    const QVariantMap updates = m_pendingUpdates;
    if (auto session = FWDaemonProxy()) {
        try {
            session->updateDaemonUserDefaults(updates);
        } catch (const NS::Exception& e) {
            if (e.name() != DaemonRefusalException)
                throw;
            // The daemon stored none of them (this user may not make such a change): they are dropped, and
            // what the daemon holds shows again.
            NS::Log(QStringLiteral("The daemon refused a change of preferences: %@"), e.reason());
            for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
                auto p = m_pendingUpdates.find(it.key());
                if (p == m_pendingUpdates.end() || !NS::isEqualValue(*p, it.value()))
                    continue;
                willChangeValueForKey(it.key());
                m_pendingUpdates.erase(p);
                didChangeValueForKey(it.key());
            }
            return;
        }
    }
    for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
        if (NS::isNull(it.value()))
            m_daemonDefaults.remove(it.key());
        else
            m_daemonDefaults.insert(it.key(), it.value());
    }
    // Changes made while the message was on its way stay pending.
    for (auto it = updates.cbegin(); it != updates.cend(); ++it)
        if (auto p = m_pendingUpdates.find(it.key()); p != m_pendingUpdates.end() && NS::isEqualValue(*p, it.value()))
            m_pendingUpdates.erase(p);
}

void FWUserDefaults::_daemonUserDefaultsDidChange(const NS::Notification*)
{
    QVariantMap fetched;
    if (auto session = FWDaemonProxy())
        fetched = session->daemonUserDefaults();
    const QStringList cached = m_daemonDefaults.keys();
    for (const QString& key : cached) {
        if (fetched.contains(key))
            continue;
        willChangeValueForKey(key);
        m_daemonDefaults.remove(key);
        didChangeValueForKey(key);
    }
    for (auto it = fetched.cbegin(); it != fetched.cend(); ++it) {
        if (NS::isEqualValue(valueForKey(it.key()), it.value()))
            continue;
        willChangeValueForKey(it.key());
        m_daemonDefaults.insert(it.key(), it.value());
        didChangeValueForKey(it.key());
    }
}

// --- Derived preferences ---------------------------------------------------------------------------------------

NS::Ref<FWDerivedUserDefault> FWUserDefaults::_addDerivedDefaultWithClass(const NS::ClassInfo& cls, const QString& key)
{
    auto derived = std::dynamic_pointer_cast<FWDerivedUserDefault>(NS::ClassRegistry::instantiate(cls.name));
    if (!derived)
        NS::Exception::raise(NS::InvalidArgumentException,
                             QStringLiteral("%1 is not a derived user default class").arg(cls.name));
    derived->setKey(key);
    derivedTable().insert(key, derived);
    return derived;
}

void FWUserDefaults::initializeDerivedUserDefaults()
{
    static const bool built = [] {
        auto filter = std::static_pointer_cast<FWDerivedDaemonNotificationUserDefault>(
            _addDerivedDefaultWithClass(FWDerivedDaemonNotificationUserDefault::classInfo(), FWNetworkFilterStatus));
        filter->setGetter([](FWUserDefaults&) {
            auto session = FWDaemonProxy();
            return QVariant(session ? session->isFilterActive() : false);
        });
        filter->setSetter([](FWUserDefaults&, const QVariant& value) {
            if (auto session = FWDaemonProxy())
                session->setFilterEnabled(NS::boolValue(value));
        });

        auto switching = std::static_pointer_cast<FWDerivedKVOUserDefault>(
            _addDerivedDefaultWithClass(FWDerivedKVOUserDefault::classInfo(), FWAllowProfileSwitching));
        switching->setDependentKeys({FWAllowRuleAndProfileEditing});
        switching->setGetter([](FWUserDefaults& d) {
            return numberOf(d.boolForKey(FWAllowRuleAndProfileEditing) ||
                            d.boolForKey(FWPrimitiveKeyPrefix + FWAllowProfileSwitching));
        });

        auto geo = std::static_pointer_cast<FWDerivedKVOUserDefault>(_addDerivedDefaultWithClass(
            FWDerivedKVOUserDefault::classInfo(), FWAutomaticProfileSwitchingSaveGeoLocation));
        geo->setDependentKeys({FWAutomaticProfileSwitchingEnabled});
        geo->setGetter([](FWUserDefaults& d) {
            return numberOf(d.boolForKey(FWAutomaticProfileSwitchingEnabled) &&
                            d.boolForKey(FWPrimitiveKeyPrefix + FWAutomaticProfileSwitchingSaveGeoLocation));
        });

        auto statusItem = std::static_pointer_cast<FWDerivedKVOUserDefault>(
            _addDerivedDefaultWithClass(FWDerivedKVOUserDefault::classInfo(), FWShowStatusItem));
        statusItem->setDependentKeys({FWSilentModeEnabled, FWSilentModeAction});
        statusItem->setGetter([](FWUserDefaults& d) {
            return QVariant(d.boolForKey(FWPrimitiveKeyPrefix + FWShowStatusItem) ||
                            (d.boolForKey(FWSilentModeEnabled) && d.integerForKey(FWSilentModeAction) == 2));
        });
        return true;
    }();
    (void)built;
}

bool FWUserDefaults::isDerivedDefaultKey(const QString& key) { return derivedTable().contains(key); }

NS::Ref<FWDerivedUserDefault> FWUserDefaults::derivedDefaultForKey(const QString& key) { return derivedTable().value(key); }

QVariant FWUserDefaults::valueForDerivedKey(const QString& key)
{
    auto derived = derivedDefaultForKey(key);
    return derived ? derived->callGetterWithUserDefaults(*this) : QVariant();
}

void FWUserDefaults::setValueForDerivedKey(const QVariant& value, const QString& key)
{
    auto derived = derivedDefaultForKey(key);
    if (!derived)
        NS::Exception::raise(NS::InvalidArgumentException,
                             QStringLiteral("Cannot set a value for a derived user default with key \"%1\"").arg(key));
    derived->callSetterWithUserDefaults(*this, value);
}

QStringList FWUserDefaults::keyPathsForValuesAffectingValueForDerivedKey(const QString& key)
{
    if (auto kvo = std::dynamic_pointer_cast<FWDerivedKVOUserDefault>(derivedDefaultForKey(key)))
        return kvo->dependentKeys();
    return {};
}

void FWUserDefaults::initDerivedUserDefaults()
{
    NS::NotificationCenter::defaultCenter().addObserver(
        this, FWDerivedDaemonNotificationUserDefaultDidChange, nullptr,
        [this](const NS::Notification& n) { _derivedDaemonNotificationUserDefaultDidChange(n); });
    if (auto filter = std::dynamic_pointer_cast<FWDerivedDaemonNotificationUserDefault>(
            derivedDefaultForKey(FWNetworkFilterStatus)))
        filter->observeNotificationsWithName(FWNetworkFilterStatusDidChangeNotification);
}

void FWUserDefaults::_derivedDaemonNotificationUserDefaultDidChange(const NS::Notification& notification)
{
    for (const auto& derived : std::as_const(derivedTable())) {
        if (derived.get() != notification.sender())
            continue;
        auto daemonValue = std::dynamic_pointer_cast<FWDerivedDaemonNotificationUserDefault>(derived);
        if (!daemonValue)
            return;
        willChangeValueForKey(derived->key());
        daemonValue->updateValue();
        didChangeValueForKey(derived->key());
        return;
    }
}
