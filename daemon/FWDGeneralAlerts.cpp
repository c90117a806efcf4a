#include "FWDGeneralAlerts.h"

#include "FWDConfigurationEnvironment.h"
#include "FWDNotificationCenter.h"
#include "FWDSettings.h"
#include "FWDUserSessionHooks.h"
#include "FWDUserSessions.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"

namespace {

QString alertFilePath(const FWDClientNotification& alert)
{
    return alert.info() ? alert.info()->value(FWDAlertFilePathKey).toString() : QString();
}

bool isAdministrator(quint32 userID)
{
    const FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
    return env.isAdministrator && env.isAdministrator(userID);
}

// Accepting the main configuration that failed its checksum replaces every user's rules: an administrator's
// decision. A failed save is the administrator's to fix. Other users neither see those requests nor can
// answer them.
bool mayAnswer(const FWDClientNotification& alert, quint32 userID)
{
    if (alert.userID() && *alert.userID() != userID)
        return false;
    const bool administrators = alert.contextID() == FWDAlertMainConfigurationChecksumError
                                || alert.contextID() == FWDAlertConfigurationSaveFailed;
    return !administrators || isAdministrator(userID);
}

} // namespace

NS::Ref<FWAlertParameters> FWDPendingAlertParameters(quint32 userID)
{
    for (const FWDClientNotificationRef& alert : FWDNotificationCenter::defaultCenter().alerts())
        if (mayAnswer(*alert, userID))
            return alert->alertParameters();
    return nullptr;
}

void FWDReplyToAlertWithIdentifier(quint32 userID, qint32 identifier, qint32 result)
{
    try {
        const FWDClientNotificationRef alert =
            FWDNotificationCenter::defaultCenter().alertWithIdentifier(quint32(identifier));
        if (!alert)
            return;
        if (!mayAnswer(*alert, userID)) {
            FWDLogLine(NS::format("User %u may not answer general alert %u (code %i)", userID, alert->identifier(),
                                  alert->contextID()));
            return;
        }
        const qint32 code = alert->contextID();
        alert->setUserID(userID);
        FWDPerformFollowUpOfAlert(alert, result);
        if (code == FWDAlertMainConfigurationChecksumError)
            FWDAnswerAlertsWithContextID(FWDAlertUserConfigurationChecksumError, result);
    } catch (const NS::Exception& e) {
        FWDLogLine(NS::format("replyToAlertWithIdentifier:result: exception %@: %@", e.name(), e.reason()));
    } catch (const std::exception& e) {
        FWDLogLine(NS::format("replyToAlertWithIdentifier:result: exception %s", e.what()));
    }
}

void FWDPerformFollowUpOfAlert(const FWDClientNotificationRef& alert, qint32 result)
{
    if (!alert)
        return;
    FWDUserSessionHooks& hooks = FWDUserSessionHooks::shared();
    const std::optional<quint32> user = alert->userID();
    switch (alert->contextID()) {
    case FWDAlertMainConfigurationChecksumError:
        if (result == 0) {
            if (hooks.replaceSharedSettingsFromFile)
                hooks.replaceSharedSettingsFromFile(alertFilePath(*alert));
            if (user && hooks.reloadUserSettingsOrRestoreFactoryRules)
                hooks.reloadUserSettingsOrRestoreFactoryRules(QString(), *user);
        }
        break;
    case FWDAlertMainConfigurationReadError:
        if (user && hooks.ensureProtectedFactoryRulesForUser)
            hooks.ensureProtectedFactoryRulesForUser(*user);
        if (const NS::Ref<FWDSettings> store = FWDSettings::shared())
            store->updateKernelTables();
        break;
    case FWDAlertUserConfigurationChecksumError:
        if (result == 0 && user && hooks.reloadUserSettingsOrRestoreFactoryRules)
            hooks.reloadUserSettingsOrRestoreFactoryRules(alertFilePath(*alert), *user);
        break;
    case FWDAlertConfigurationSaveFailed: // only told; the next save tries again
        break;
    case FWDAlertUntilLoginRulesConverted:
    case FWDAlertSetupAssistantRuleEnded:
    case FWDAlertPermissiveModeEnded:
        if (result == 0 && user)
            FWDUserSessions::shared().openConfigurationURL(FWDSuggestedLoginRulesURL, *user, 0.1);
        break;
    default:
        FWDLogLine(NS::format("General alert with unknown code %i answered with %i", alert->contextID(), result));
        break;
    }
    FWDNotificationCenter::defaultCenter().removeAlert(alert.get());
}

void FWDAnswerAlertsWithContextID(qint32 contextID, qint32 result)
{
    FWDNotificationCenter& center = FWDNotificationCenter::defaultCenter();
    while (const FWDClientNotificationRef alert = center.alertWithContextID(contextID))
        FWDPerformFollowUpOfAlert(alert, result);
}

void FWDRaiseGeneralAlert(qint32 contextID, const std::optional<QVariantMap>& info, std::optional<quint32> userID)
{
    FWDNotificationCenter& center = FWDNotificationCenter::defaultCenter();
    const FWDClientNotificationRef alert = FWDClientNotification::notificationWithContextID(contextID, info, userID);
    if (contextID == FWDAlertSetupAssistantRuleEnded && center.containsAlert(alert.get()))
        return;
    // Every failed save of a full disk would queue another request: one tells the administrator enough.
    if (contextID == FWDAlertConfigurationSaveFailed && center.alertWithContextID(contextID))
        return;
    center.enqueueAlert(alert);
}
