#pragma once
// The names every program and the daemon share: the product's reverse-domain text, the names of the
// notifications the daemon relays (and the keys of their user info), the process-local notifications of the
// daemon link and the preferences, and the keys of the shared preferences. The texts travel between
// processes, so they are fixed here once; each notification name's text is its identifier.

#include <QString>
#include <QStringList>

// The product's reverse-domain text; also the prefix of the daemon's service name.
inline const QString FWProductDomain = QStringLiteral("io.quorv.Ferrowall");

// --- Notifications relayed through the daemon ---------------------------------------------------------------
// Their texts carry the product's domain: clients may relay names of their own through the daemon, and these
// must not collide with them.
inline const QString FWDaemonUserDefaultsDidChangeNotification =
    QStringLiteral("io.quorv.Ferrowall.FWDaemonUserDefaultsDidChangeNotification");
inline const QString FWDaemonDidEnqueueGeneralAlertRequestNotification =
    QStringLiteral("io.quorv.Ferrowall.FWDaemonDidEnqueueGeneralAlertRequestNotification");
inline const QString FWModelObjectsDidChangeNotification =
    QStringLiteral("io.quorv.Ferrowall.FWModelObjectsDidChangeNotification");
inline const QString FWNetworkFilterStatusDidChangeNotification =
    QStringLiteral("io.quorv.Ferrowall.FWNetworkFilterStatusDidChangeNotification");
inline const QString FWDaemonTransactionDidFinishNotification =
    QStringLiteral("io.quorv.Ferrowall.FWDaemonTransactionDidFinishNotification");
inline const QString FWActiveProfileDidChangeNotification =
    QStringLiteral("io.quorv.Ferrowall.FWActiveProfileDidChangeNotification");
inline const QString FWOpenConfigurationOnBehalfOfDaemonNotification =
    QStringLiteral("io.quorv.Ferrowall.FWOpenConfigurationOnBehalfOfDaemonNotification");
inline const QString FWAquaSessionUserIDsDidChangeNotification =
    QStringLiteral("io.quorv.Ferrowall.FWAquaSessionUserIDsDidChangeNotification");
inline const QString FWPerformedAutomaticProfileChangeNotification =
    QStringLiteral("io.quorv.Ferrowall.FWPerformedAutomaticProfileChangeNotification");
inline const QString FWNetworkDidChangeAlertRequestNotification =
    QStringLiteral("io.quorv.Ferrowall.FWNetworkDidChangeAlertRequestNotification");
inline const QString FWNetworkSignatureDidChangeNotification =
    QStringLiteral("io.quorv.Ferrowall.FWNetworkSignatureDidChangeNotification");
inline const QString FWIncomingConnectionBlockedNotification =
    QStringLiteral("io.quorv.Ferrowall.FWIncomingConnectionBlockedNotification");

// User-info keys of the relayed notifications.
inline const QString FWInsertedObjectsKey = QStringLiteral("inserted");
inline const QString FWUpdatedObjectsKey = QStringLiteral("updated");
inline const QString FWDeletedObjectsKey = QStringLiteral("deleted");
inline const QString FWActiveProfileKey = QStringLiteral("FWActiveProfileKey");
inline const QString FWUserIDKey = QStringLiteral("userID");
inline const QString FWUserIDSetKey = QStringLiteral("userIDSet");
inline const QString FWNetworkSignatureKey = QStringLiteral("FWNetworkSignatureKey");
inline const QString FWNetworkTriggerKey = QStringLiteral("FWNetworkTriggerKey");
inline const QString FWProfileKey = QStringLiteral("FWProfileKey");
inline const QString FWCurrentNetworkSignatureKey = QStringLiteral("FWCurrentNetworkSignatureKey");
inline const QString FWConnectionAttemptKey = QStringLiteral("connectionAttempt");

// --- Process-local notifications --------------------------------------------------------------------------
// The daemon link died (object: FWDaemonProxyConnection::notificationObject(), no user info).
inline const QString FWDaemonConnectionDidDieNotification = QStringLiteral("FWDaemonConnectionDidDieNotification");
// A value that only the daemon knows changed (object: the derived preference).
inline const QString FWDerivedDaemonNotificationUserDefaultDidChange =
    QStringLiteral("FWDerivedDaemonNotificationUserDefaultDidChange");

// --- Preference keys --------------------------------------------------------------------------------------
inline const QString FWAllowGUIScripting = QStringLiteral("AllowGUIScripting");
inline const QString FWAllowScriptingAdditions = QStringLiteral("AllowScriptingAdditions");
inline const QString FWAllowGlobalEditing = QStringLiteral("AllowGlobalEditing");
inline const QString FWCreateUnapprovedRules = QStringLiteral("CreateUnapprovedRules");
inline const QString FWAutoConfirmationAction = QStringLiteral("AutoConfirmationAction");
inline const QString FWAutoConfirmationDelay = QStringLiteral("AutoConfirmationDelay");
inline const QString FWConfirmAutomatically = QStringLiteral("ConfirmAutomatically");
inline const QString FWConfirmWithReturnKey = QStringLiteral("ConfirmWithReturnKey");
inline const QString FWShowInactivityWarning = QStringLiteral("ShowInactivityWarning");
inline const QString FWSmartRuleSuggestion = QStringLiteral("SmartRuleSuggestion");
inline const QString FWRuleDetailLevel = QStringLiteral("RuleDetailLevel");
inline const QString FWApproveRulesAutomatically = QStringLiteral("ApproveRulesAutomatically");
inline const QString FWAllowPreferencesEditing = QStringLiteral("AllowPreferencesEditing");
inline const QString FWAllowRuleAndProfileEditing = QStringLiteral("AllowRuleAndProfileEditing");
inline const QString FWAllowProfileSwitching = QStringLiteral("AllowProfileSwitching");
inline const QString FWRespectOtherUsersPrivacy = QStringLiteral("RespectOtherUsersPrivacy");
inline const QString FWMonitorEnabled = QStringLiteral("MonitorEnabled");
inline const QString FWMonitorHotKey = QStringLiteral("MonitorHotKey");
inline const QString FWMonitorHotKeyEnabled = QStringLiteral("MonitorHotKeyEnabled");
inline const QString FWMonitorAutoShowOnMouseHover = QStringLiteral("MonitorAutoShowOnMouseHover");
inline const QString FWMonitorAutoHideAfterHover = QStringLiteral("MonitorAutoHideAfterHover");
inline const QString FWMonitorAutoHideAfterHoverDelay = QStringLiteral("MonitorAutoHideAfterHoverDelay");
inline const QString FWMonitorMaxConnectionsInModel = QStringLiteral("MonitorMaxConnectionsInModel");
inline const QString FWConfigurationAppBundlePath = QStringLiteral("ConfigurationAppBundlePath");
inline const QString FWMonitorShowSlider = QStringLiteral("MonitorShowSlider");
inline const QString FWMonitorShowRollover = QStringLiteral("MonitorShowRollover");
inline const QString FWAutomaticProfileSwitchingEnabled = QStringLiteral("AutomaticProfileSwitchingEnabled");
inline const QString FWAutomaticProfileSwitchingSaveGeoLocation =
    QStringLiteral("AutomaticProfileSwitchingSaveGeoLocation");
inline const QString FWAutomaticProfileSwitchingDefaultProfile =
    QStringLiteral("AutomaticProfileSwitchingDefaultProfile");
inline const QString FWLocationServicesAuthorizationStatus = QStringLiteral("LocationServicesAuthorizationStatus");
inline const QString FWShowSilentModeInStatusItem = QStringLiteral("ShowSilentModeInStatusItem");
inline const QString FWSilentModeEnabled = QStringLiteral("SilentModeEnabled");
inline const QString FWSilentModeAction = QStringLiteral("SilentModeAction");
inline const QString FWShowStatusItem = QStringLiteral("ShowStatusItem");
inline const QString FWUseColorTrafficMeters = QStringLiteral("UseColorTrafficMeters");
inline const QString FWShowNumericalDataRatesInStatusItem = QStringLiteral("ShowNumericalDataRatesInStatusItem");
inline const QString FWShowNetworkActivityInMenubar = QStringLiteral("ShowNetworkActivityInMenubar");
// Derived, never stored: whether the network filter is on (the daemon's answer).
inline const QString FWNetworkFilterStatus = QStringLiteral("NetworkFilterStatus");
// The prefix of the stored value behind a derived preference.
inline const QString FWPrimitiveKeyPrefix = QStringLiteral("Primitive_");

// The keys kept once for the computer; every other key (the stored primitives of derived keys included) is
// kept per user.
inline const QStringList& FWGlobalPreferenceKeys()
{
    static const QStringList keys{FWConfigurationAppBundlePath,
                                  FWMonitorShowSlider,
                                  FWMonitorShowRollover,
                                  FWAutomaticProfileSwitchingEnabled,
                                  FWAutomaticProfileSwitchingDefaultProfile,
                                  FWSilentModeEnabled,
                                  FWSilentModeAction};
    return keys;
}
