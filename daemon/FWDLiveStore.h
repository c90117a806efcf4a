#pragma once
// The daemon's live rule store (FWDSettings::shared()) seen as an FWDConfigurationStore, so that the
// configuration files, the preferences, the factory rules and the reset work on it. It always acts on the
// current shared store, so it stays valid when a restore replaces the store. Also here: the conversions
// between the live store and the content of a configuration file.

#include "FWDConfiguration.h"
#include "FWDConfigurationStore.h"

class FWDSettings;

class FWDLiveStore : public FWDConfigurationStore {
public:
    static FWDLiveStore& shared();

    QList<NS::Ref<FWModelObject>> storedObjects() const override;
    NS::Ref<FWModelObject> objectForBaseIdentifier(quint64 baseIdentifier) const override;
    void addObjectWithNewIdentifier(const NS::Ref<FWModelObject>& object) override;
    void insertNewObject(const NS::Ref<FWModelObject>& object) override;
    void removeStoredObject(const NS::Ref<FWModelObject>& object) override;
    void removeObjectsOfUserID(std::optional<quint32> userID, bool keepUntilLoginObjects,
                               bool preserveRulesWithProfile) override;
    qint32 configVersion() const override;
    void setConfigVersion(qint32 configVersion) override;
    QVariantMap& userDefaultsForUserID(quint32 userID) override;
    QVariantMap& globalDefaults() override;
    void replaceUserDefaults(quint32 userID, const QVariantMap& defaults) override;
    void discardChanges() override;
    void scheduleSave() override;
    void updateKernelTables() override;

    // What a save writes: a snapshot of the live store.
    NS::Ref<FWDConfiguration> snapshot() const;
};

// A live store holding the content of a configuration file (objects under their identifiers, preferences,
// configuration version, active profile); nothing is logged or posted.
NS::Ref<FWDSettings> FWDSettingsFromConfiguration(const FWDConfiguration& configuration);
