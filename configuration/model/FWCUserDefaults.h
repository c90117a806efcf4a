#pragma once
// The configuration app's shared preferences: the product's FWUserDefaults plus four administrator-mode
// switches that live only in this process's memory. They read NO (nil) until set, are observable like every
// other key, are never sent to the daemon and are forgotten when the app quits.
//
// With UseNSUserDefaults set (a development mode that keeps the shared preferences in the app's own
// defaults) the development defaults below are registered in the registration domain.
//
// The process has one shared-preferences object: the app makes it as an FWCUserDefaults (sharedInstance)
// before anything asks FWUserDefaults, so that both class names answer this object.

#include "FWUserDefaults.h"

inline const QString FWCAdministratorModeKey = QStringLiteral("AdministratorMode");
inline const QString FWCAdministratorModeFilterFactoryRulesKey = QStringLiteral("AdministratorModeFilterFactoryRules");
inline const QString FWCAdministratorModeFilterHiddenRulesKey = QStringLiteral("AdministratorModeFilterHiddenRules");
inline const QString FWCAdministratorModeFilterRulesForCurrentUserKey =
    QStringLiteral("AdministratorModeFilterRulesForCurrentUser");

class FWCUserDefaults : public FWUserDefaults {
    NS_OBJECT(FWCUserDefaults, FWUserDefaults)
public:
    FWCUserDefaults() = default;

    // The process's object, made as an FWCUserDefaults when none exists. Raises
    // NSInternalInconsistencyException when another class made the process's object first.
    static NS::Ref<FWCUserDefaults> sharedInstance();

    static bool isInMemoryKey(const QString& key);
    // The 27 defaults registered in the development mode.
    static QVariantMap developmentDefaults();

    QVariant valueForKey(const QString& key) const override;
    // Whether the network filter is on, as the daemon last said, without asking it: what drawing code reads.
    // The daemon is asked when the process's object is made (and reset), and again whenever it says that the
    // status changed; ON until then.
    static bool networkFilterIsOn();
    // The inherited reset (tests), then the in-memory keys forgotten and the development defaults registered
    // again in the development mode.
    void resetForTesting();
    void setValueForKey(const QVariant& value, const QString& key) override;

protected:
    void initSharedInstance() override;

private:
    QVariantMap m_localDefaults;
};
