#pragma once
// The daemon's preferences. Every user has one dictionary and all users share a global one; both live in the
// rule store and are saved with the configuration. A key of the global key set is stored in the global
// dictionary, every other key in the writing user's. Reads merge: the user's values overlaid by the global
// values of the global keys. Keys of older versions are ported when a main configuration is decoded.
//
// FWDUserDefaults holds only a user id; its dictionary is always the live store's, so it stays valid when a
// restore replaces the store.

#include "FWSharedNotificationNames.h"
#include "foundation/Object.h"

#include <QSet>
#include <QString>
#include <QVariantMap>
#include <optional>

class FWDConfigurationStore;

// Preference keys.
inline const QString FWDConfirmWithReturnKey = QStringLiteral("ConfirmWithReturnKey");
inline const QString FWDAllowRuleAndProfileEditing = QStringLiteral("AllowRuleAndProfileEditing");
inline const QString FWDAllowProfileSwitching = QStringLiteral("AllowProfileSwitching");
inline const QString FWDAllowPreferencesEditing = QStringLiteral("AllowPreferencesEditing");
inline const QString FWDSilentModeEnabled = QStringLiteral("SilentModeEnabled");
inline const QString FWDSilentModeAction = QStringLiteral("SilentModeAction");
inline const QString FWDShowStatusItem = QStringLiteral("ShowStatusItem");
inline const QString FWDPrimitiveShowStatusItem = QStringLiteral("Primitive_ShowStatusItem");
inline const QString FWDMonitorEnabled = QStringLiteral("MonitorEnabled");
inline const QString FWDMonitorShowSlider = QStringLiteral("MonitorShowSlider");
inline const QString FWDMonitorShowRollover = QStringLiteral("MonitorShowRollover");
inline const QString FWDConfigurationAppBundlePath = QStringLiteral("ConfigurationAppBundlePath");
inline const QString FWDRespectOtherUsersPrivacy = QStringLiteral("RespectOtherUsersPrivacy");
inline const QString FWDPrimitiveAllowProfileSwitching = QStringLiteral("Primitive_AllowProfileSwitching");

// Posted inside the daemon after a client changed preferences: object the FWDUserDefaults, user info the
// change dictionary as given.
inline const QString FWDUserDefaultsDidChangeNotification = QStringLiteral("FWDUserDefaultsDidChangeNotification");
// Relayed to clients: the names in FWSharedNotificationNames.h.

// The 29 factory defaults for a user (or for none: the global dictionary's view), built anew on each call.
QVariantMap FWDFactoryDefaults(std::optional<quint32> userID);
const QSet<QString>& FWDGlobalDefaultsKeys();
// Enters the missing factory defaults of the dictionary's scope: with a user id the user keys, without one
// the global keys. Existing values stay.
void FWDMergeFactoryDefaults(QVariantMap& defaults, std::optional<quint32> userID);
// The restrictions an administrator sets for a user. The daemon keeps them itself: a restricted user's
// requests are refused whatever the client sends, and changing a restriction key needs an administrator or
// the polkit right of the lock that guards it (FWDRestrictionRight).
enum class FWDRestriction { PreferencesEditing, RuleAndProfileEditing, ProfileSwitching };
// The keys that set restrictions: the three above (profile switching under both its names) and
// RespectOtherUsersPrivacy.
const QSet<QString>& FWDRestrictionKeys();
// The polkit action of the configuration app's lock that guards the restriction key.
QString FWDRestrictionRight(const QString& key);
// Keys a program keeps up to date on its own, never a choice in the preferences: written also while a user's
// preferences are locked.
const QSet<QString>& FWDUnlockedStateKeys();

// Whether the user id is a login user's (201, or 500 and above, but not 4294967294 or 4294967295).
bool FWDIsLoginUser(quint32 userID);

class FWDUserDefaults : public NS::Object {
    NS_OBJECT(FWDUserDefaults, NS::Object)
public:
    FWDUserDefaults() = default;
    // The user's object, made on first use (and merging the user's factory defaults into the store's
    // dictionary of the user); kept for the daemon's life.
    static NS::Ref<FWDUserDefaults> forUserID(quint32 userID);
    quint32 userID() const { return m_userID; }

    QVariantMap userDefaults() const;                    // the store's dictionary of the user
    QVariant defaultsValueForKey(const QString& key) const; // the user's dictionary only
    QVariantMap mergedDefaults() const;                  // what the user's clients read
    // What the user's restrictions allow, read as the clients read them: a key never stored allows, and
    // profile switching is allowed with rule and profile editing or by its own stored value.
    bool allows(FWDRestriction restriction) const;
    // Applies changes (NS::null() removes a key), posts FWDUserDefaultsDidChangeNotification, relays the
    // client notification (to everyone after a global change, else to this user), uploads the kernel tables
    // when the silent-mode keys changed, and schedules a save. An empty dictionary only posts.
    void updateDaemonUserDefaults(const QVariantMap& changes);
    void replaceUserDefaults(const QVariantMap& defaults);

    // Converts keys of older versions in place (see the table in the source).
    static void _portLegacyKeysInDefaults(QVariantMap& defaults);

private:
    FWDConfigurationStore* store() const;
    quint32 m_userID = 0;
};
