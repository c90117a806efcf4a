#include "FWDLiveStore.h"

#include "FWDSettings.h"
#include "FWDUserDefaults.h"

FWDLiveStore& FWDLiveStore::shared()
{
    static FWDLiveStore store;
    return store;
}

QList<NS::Ref<FWModelObject>> FWDLiveStore::storedObjects() const { return FWDSharedSettings()->modelObjects().values(); }

NS::Ref<FWModelObject> FWDLiveStore::objectForBaseIdentifier(quint64 baseIdentifier) const
{
    return FWDSharedSettings()->modelObjectForBaseIdentifier(baseIdentifier);
}

void FWDLiveStore::addObjectWithNewIdentifier(const NS::Ref<FWModelObject>& object)
{
    FWDSharedSettings()->addObjectWithNewIdentifier(object);
}

void FWDLiveStore::insertNewObject(const NS::Ref<FWModelObject>& object) { FWDSharedSettings()->insertNewObject(object); }

void FWDLiveStore::removeStoredObject(const NS::Ref<FWModelObject>& object)
{
    if (object && object->modelObjectID())
        FWDSharedSettings()->removeObject(object);
}

void FWDLiveStore::removeObjectsOfUserID(std::optional<quint32> userID, bool keepUntilLoginObjects,
                                         bool preserveRulesWithProfile)
{
    if (userID)
        FWDSharedSettings()->removeObjectsOfUserID(*userID, keepUntilLoginObjects, preserveRulesWithProfile);
}

qint32 FWDLiveStore::configVersion() const { return FWDSharedSettings()->configVersion(); }

void FWDLiveStore::setConfigVersion(qint32 configVersion) { FWDSharedSettings()->setConfigVersion(configVersion); }

QVariantMap& FWDLiveStore::userDefaultsForUserID(quint32 userID)
{
    QMap<quint32, QVariantMap>& all = FWDSharedSettings()->multiUserDefaults();
    auto it = all.find(userID);
    if (it == all.end()) {
        QVariantMap defaults;
        FWDMergeFactoryDefaults(defaults, userID);
        it = all.insert(userID, defaults);
    }
    return it.value();
}

QVariantMap& FWDLiveStore::globalDefaults() { return FWDSharedSettings()->globalDefaults(); }

void FWDLiveStore::replaceUserDefaults(quint32 userID, const QVariantMap& defaults)
{
    QVariantMap d = defaults;
    FWDMergeFactoryDefaults(d, userID);
    FWDSharedSettings()->multiUserDefaults().insert(userID, d);
}

void FWDLiveStore::discardChanges() { FWDSharedSettings()->takeChangesInto(nullptr); }

void FWDLiveStore::scheduleSave()
{
    if (FWDSettings::hooks().scheduleSave)
        FWDSettings::hooks().scheduleSave();
}

void FWDLiveStore::updateKernelTables() { FWDSharedSettings()->updateKernelTables(); }

NS::Ref<FWDConfiguration> FWDLiveStore::snapshot() const
{
    const NS::Ref<FWDSettings> settings = FWDSharedSettings();
    return FWDConfiguration::snapshotOfStore(*this, settings->activeProfileID(), settings->multiUserDefaults());
}

NS::Ref<FWDSettings> FWDSettingsFromConfiguration(const FWDConfiguration& configuration)
{
    auto settings = NS::make<FWDSettings>();
    settings->setConfigVersion(configuration.configVersion());
    settings->globalDefaults() = configuration.globalDefaultsValue();
    settings->multiUserDefaults() = configuration.multiUserDefaults();
    for (const NS::Ref<FWModelObject>& object : configuration.modelObjects())
        settings->addStoredObject(object);
    settings->setActiveProfileModelObjectIdentifier(configuration.activeProfileID());
    return settings;
}
