#include "FWCUserDefaults.h"

#include "FWDerivedDaemonNotificationUserDefault.h"
#include "FWSharedNotificationNames.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Null.h"
#include "foundation/UserDefaults.h"

#include <QSet>

QV_DEFINE_SINGLETON(FWCUserDefaults, 0)

NS::Ref<FWCUserDefaults> FWCUserDefaults::sharedInstance()
{
    NS::Ref<FWUserDefaults> instance =
        sharedInstanceMadeWith(classInfo(), [] { return std::make_shared<FWCUserDefaults>(); });
    auto mine = std::dynamic_pointer_cast<FWCUserDefaults>(instance);
    if (!mine)
        NS::raise(NS::InternalInconsistencyException,
                  "The shared preferences were made as %@ before FWCUserDefaults was asked", instance->className());
    return mine;
}

bool FWCUserDefaults::isInMemoryKey(const QString& key)
{
    static const QSet<QString> keys{FWCAdministratorModeKey, FWCAdministratorModeFilterFactoryRulesKey,
                                    FWCAdministratorModeFilterHiddenRulesKey,
                                    FWCAdministratorModeFilterRulesForCurrentUserKey};
    return keys.contains(key);
}

QVariantMap FWCUserDefaults::developmentDefaults()
{
    return {
        {QStringLiteral("AllowGlobalEditing"), true},
        {QStringLiteral("NetworkFilterStatus"), true},
        {QStringLiteral("AllowPreferencesEditing"), true},
        {QStringLiteral("AllowRuleAndProfileEditing"), true},
        {QStringLiteral("AllowProfileSwitching"), true},
        {QStringLiteral("RespectOtherUsersPrivacy"), true},
        {QStringLiteral("AllowGUIScripting"), false},
        {QStringLiteral("AllowScriptingAdditions"), false},
        {QStringLiteral("ApproveRulesAutomatically"), false},
        {QStringLiteral("AutoConfirmationAction"), qint64(1)},
        {QStringLiteral("AutoConfirmationDelay"), qint64(15)},
        {QStringLiteral("ConfirmAutomatically"), false},
        {QStringLiteral("ConfirmWithReturnKey"), true},
        {QStringLiteral("CreateUnapprovedRules"), true},
        {QStringLiteral("RuleDetailLevel"), qint64(2)},
        {QStringLiteral("MonitorEnabled"), true},
        {QStringLiteral("MonitorHotKey"), QStringLiteral("6400@46")},
        {QStringLiteral("MonitorHotKeyEnabled"), true},
        {QStringLiteral("ShowInactivityWarning"), true},
        {QStringLiteral("SmartRuleSuggestion"), true},
        {QStringLiteral("ShowSilentModeInStatusItem"), true},
        {QStringLiteral("SilentModeEnabled"), false},
        {QStringLiteral("SilentModeAction"), qint64(1)},
        {QStringLiteral("ShowStatusItem"), true},
        {QStringLiteral("UseColorTrafficMeters"), true},
        {QStringLiteral("ShowNumericalDataRatesInStatusItem"), false},
        {QStringLiteral("ShowNetworkActivityInMenubar"), true},
    };
}

void FWCUserDefaults::initSharedInstance()
{
    FWUserDefaults::initSharedInstance();
    m_localDefaults.clear();
    if (useNSUserDefaults())
        NS::UserDefaults::standardUserDefaults()->registerDefaults(developmentDefaults());
    valueForKey(FWNetworkFilterStatus); // read now, so that no window asks the daemon while it draws
}

void FWCUserDefaults::resetForTesting()
{
    FWUserDefaults::resetForTesting();
    m_localDefaults.clear();
    if (useNSUserDefaults())
        NS::UserDefaults::standardUserDefaults()->registerDefaults(developmentDefaults());
    valueForKey(FWNetworkFilterStatus);
}

bool FWCUserDefaults::networkFilterIsOn()
{
    const auto status = std::dynamic_pointer_cast<FWDerivedDaemonNotificationUserDefault>(
        derivedDefaultForKey(FWNetworkFilterStatus));
    const std::optional<QVariant> cached = status ? status->cachedValue() : std::nullopt;
    return !cached || cached->toBool();
}

QVariant FWCUserDefaults::valueForKey(const QString& key) const
{
    if (isInMemoryKey(key))
        return m_localDefaults.value(key);
    return FWUserDefaults::valueForKey(key);
}

void FWCUserDefaults::setValueForKey(const QVariant& value, const QString& key)
{
    if (!isInMemoryKey(key)) {
        FWUserDefaults::setValueForKey(value, key);
        return;
    }
    willChangeValueForKey(key);
    if (NS::isNilOrNull(value))
        m_localDefaults.remove(key);
    else
        m_localDefaults.insert(key, value);
    didChangeValueForKey(key);
}
