#include "FWDUserDefaults.h"

#include "FWDConfigurationEnvironment.h"
#include "FWDConfigurationStore.h"

#include "FWAuthorizationRights.h"

#include "foundation/Null.h"
#include "foundation/Number.h"
#include "foundation/NotificationCenter.h"

#include <QHash>
#include <mutex>

NS_DEFINE_CLASS(FWDUserDefaults, 0)

bool FWDIsLoginUser(quint32 userID)
{
    return (userID == 201 || userID >= 500) && userID != 4294967294u && userID != 4294967295u;
}

QVariantMap FWDFactoryDefaults(std::optional<quint32> userID)
{
    const bool monitor = userID && (*userID == 201 || *userID >= 500);
    QVariantMap d;
    d.insert(QStringLiteral("ConfirmWithReturnKey"), true);
    d.insert(QStringLiteral("AllowRuleAndProfileEditing"), true);
    d.insert(QStringLiteral("AllowProfileSwitching"), true);
    d.insert(QStringLiteral("AllowPreferencesEditing"), true);
    d.insert(QStringLiteral("AllowGUIScripting"), false);
    d.insert(QStringLiteral("AllowScriptingAdditions"), false);
    d.insert(QStringLiteral("ConfirmAutomatically"), false);
    d.insert(QStringLiteral("AutoConfirmationAction"), 1);
    d.insert(QStringLiteral("AutoConfirmationDelay"), 45);
    d.insert(QStringLiteral("ShowInactivityWarning"), true);
    d.insert(QStringLiteral("SmartRuleSuggestion"), true);
    d.insert(FWDSilentModeEnabled, false);
    d.insert(QStringLiteral("ShowSilentModeInStatusItem"), true);
    d.insert(QStringLiteral("UseColorTrafficMeters"), true);
    d.insert(FWDSilentModeAction, 1);
    d.insert(QStringLiteral("RuleDetailLevel"), 2);
    d.insert(QStringLiteral("ShowNetworkActivityInMenubar"), true);
    d.insert(QStringLiteral("ShowNumericalDataRatesInStatusItem"), false);
    d.insert(FWDPrimitiveShowStatusItem, true);
    d.insert(FWDMonitorEnabled, monitor ? 1 : 0);
    d.insert(QStringLiteral("MonitorHotKeyEnabled"), false);
    d.insert(QStringLiteral("MonitorHotKey"), QStringLiteral("6400@46"));
    d.insert(QStringLiteral("MonitorAutoShowOnMouseHover"), true);
    d.insert(QStringLiteral("MonitorAutoHideAfterHover"), true);
    d.insert(QStringLiteral("MonitorAutoHideAfterHoverDelay"), 2.0);
    d.insert(QStringLiteral("MonitorMaxConnectionsInModel"), 20000);
    d.insert(QStringLiteral("ApproveRulesAutomatically"), true);
    d.insert(QStringLiteral("AllowGlobalEditing"), false);
    d.insert(FWDRespectOtherUsersPrivacy, true);
    return d;
}

const QSet<QString>& FWDGlobalDefaultsKeys()
{
    static const QSet<QString> keys{FWDConfigurationAppBundlePath,
                                    FWDMonitorShowSlider,
                                    QStringLiteral("AutomaticProfileSwitchingEnabled"),
                                    QStringLiteral("AutomaticProfileSwitchingSaveGeoLocation"),
                                    QStringLiteral("AutomaticProfileSwitchingDefaultProfile"),
                                    FWDSilentModeEnabled,
                                    FWDSilentModeAction};
    return keys;
}

const QSet<QString>& FWDRestrictionKeys()
{
    static const QSet<QString> keys{FWDAllowPreferencesEditing, FWDAllowRuleAndProfileEditing, FWDAllowProfileSwitching,
                                    FWDPrimitiveAllowProfileSwitching, FWDRespectOtherUsersPrivacy};
    return keys;
}

QString FWDRestrictionRight(const QString& key)
{
    // The rules window's lock guards editing and switching; the preferences window's lock everything else.
    if (key == FWDAllowRuleAndProfileEditing || key == FWDAllowProfileSwitching || key == FWDPrimitiveAllowProfileSwitching)
        return QString::fromLatin1(FWConfigurationRightNames[1]);
    return QString::fromLatin1(FWConfigurationRightNames[0]);
}

const QSet<QString>& FWDUnlockedStateKeys()
{
    static const QSet<QString> keys{FWLocationServicesAuthorizationStatus};
    return keys;
}

void FWDMergeFactoryDefaults(QVariantMap& defaults, std::optional<quint32> userID)
{
    const QVariantMap factory = FWDFactoryDefaults(userID);
    const QSet<QString>& global = FWDGlobalDefaultsKeys();
    for (auto it = factory.cbegin(); it != factory.cend(); ++it) {
        if (defaults.contains(it.key()))
            continue;
        if (global.contains(it.key()) != !userID.has_value())
            continue;
        defaults.insert(it.key(), it.value());
    }
}

void FWDUserDefaults::_portLegacyKeysInDefaults(QVariantMap& defaults)
{
    struct Port {
        const char* from;
        QString to;
        bool negate;
    };
    static const Port ports[] = {
        {"PreventEditing", FWDAllowRuleAndProfileEditing, true},
        {"PreventRuleEditing", FWDAllowRuleAndProfileEditing, true},
        {"PreventProfileEditing", FWDAllowProfileSwitching, true},
        {"PreventPreferencesEditing", FWDAllowPreferencesEditing, true},
        {"ShowStatusItem", FWDPrimitiveShowStatusItem, false},
    };
    QStringList remove;
    QStringList replaced;
    QVariantMap converted;
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        if (it.key() == QLatin1String("FWCUserDefaultsVersion")) {
            remove.append(it.key());
            continue;
        }
        for (const Port& p : ports) {
            if (it.key() != QLatin1String(p.from))
                continue;
            replaced.append(it.key());
            converted.insert(p.to, p.negate ? QVariant(!NS::boolValue(it.value())) : it.value());
        }
    }
    for (const QString& key : remove)
        defaults.remove(key);
    for (const QString& key : replaced)
        defaults.remove(key);
    for (auto it = converted.cbegin(); it != converted.cend(); ++it)
        defaults.insert(it.key(), it.value());
}

namespace {
std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}
QHash<quint32, NS::Ref<FWDUserDefaults>>& defaultsRegistry()
{
    static QHash<quint32, NS::Ref<FWDUserDefaults>> objects;
    return objects;
}
} // namespace

NS::Ref<FWDUserDefaults> FWDUserDefaults::forUserID(quint32 userID)
{
    NS::Ref<FWDUserDefaults> defaults;
    {
        std::lock_guard guard(registryLock());
        defaults = defaultsRegistry().value(userID);
        if (defaults)
            return defaults;
        defaults = NS::make<FWDUserDefaults>();
        defaults->m_userID = userID;
        defaultsRegistry().insert(userID, defaults);
    }
    if (FWDConfigurationStore* s = defaults->store())
        FWDMergeFactoryDefaults(s->userDefaultsForUserID(userID), userID);
    return defaults;
}

FWDConfigurationStore* FWDUserDefaults::store() const
{
    const auto& get = FWDConfigurationEnvironment::shared().sharedStore;
    return get ? get() : nullptr;
}

QVariantMap FWDUserDefaults::userDefaults() const
{
    FWDConfigurationStore* s = store();
    return s ? s->userDefaultsForUserID(m_userID) : QVariantMap();
}

QVariant FWDUserDefaults::defaultsValueForKey(const QString& key) const
{
    return userDefaults().value(key);
}

QVariantMap FWDUserDefaults::mergedDefaults() const
{
    QVariantMap merged = userDefaults();
    FWDConfigurationStore* s = store();
    if (!s)
        return merged;
    const QVariantMap& global = s->globalDefaults();
    for (const QString& key : FWDGlobalDefaultsKeys())
        if (global.contains(key))
            merged.insert(key, global.value(key));
    return merged;
}

bool FWDUserDefaults::allows(FWDRestriction restriction) const
{
    const QVariantMap merged = mergedDefaults();
    const auto allowed = [&](const QString& key, bool missing) {
        const QVariant value = merged.value(key);
        return !value.isValid() || NS::isNull(value) ? missing : NS::boolValue(value);
    };
    switch (restriction) {
    case FWDRestriction::PreferencesEditing:
        return allowed(FWDAllowPreferencesEditing, true);
    case FWDRestriction::RuleAndProfileEditing:
        return allowed(FWDAllowRuleAndProfileEditing, true);
    case FWDRestriction::ProfileSwitching:
        return allowed(FWDAllowRuleAndProfileEditing, true) || allowed(FWDPrimitiveAllowProfileSwitching, false);
    }
    return false;
}

void FWDUserDefaults::updateDaemonUserDefaults(const QVariantMap& changes)
{
    FWDConfigurationStore* s = store();
    if (!s)
        return;
    bool globalChanged = false, userChanged = false;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const bool remove = NS::isNull(it.value()) || !it.value().isValid();
        QVariantMap& target = FWDGlobalDefaultsKeys().contains(it.key()) ? s->globalDefaults()
                                                                         : s->userDefaultsForUserID(m_userID);
        (FWDGlobalDefaultsKeys().contains(it.key()) ? globalChanged : userChanged) = true;
        if (remove)
            target.remove(it.key());
        else
            target.insert(it.key(), it.value());
    }
    NS::NotificationCenter::defaultCenter().post(FWDUserDefaultsDidChangeNotification, self(), changes);
    const auto& env = FWDConfigurationEnvironment::shared();
    if (globalChanged)
        env.relay(FWDaemonUserDefaultsDidChangeNotification, std::nullopt);
    else if (userChanged)
        env.relay(FWDaemonUserDefaultsDidChangeNotification, m_userID);
    else
        return;
    // The effective action of rules without action depends on the silent-mode keys.
    if (changes.contains(FWDSilentModeAction) || changes.contains(FWDSilentModeEnabled))
        s->updateKernelTables();
    s->scheduleSave();
}

void FWDUserDefaults::replaceUserDefaults(const QVariantMap& defaults)
{
    if (FWDConfigurationStore* s = store())
        s->replaceUserDefaults(m_userID, defaults);
}
