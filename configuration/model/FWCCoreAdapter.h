#pragma once
// The store of every normal run: each operation goes to the daemon bridge, and the daemon's shared objects
// come back wrapped in new proxies (FWCCoreRuleProxy, FWCCoreProfileProxy, FWCCoreNetworkTriggerProxy); a
// proxy is never shared between two reads.
//
// Reading fetches the own objects, or in administrator mode also other users' and hidden ones. Inserting and
// updating send the proxies' shared objects and hand each proxy the stored object at its position; when the
// daemon answers another number of objects nothing is handed back (logged), and the proxies keep their
// identifiers until the next read.
//
// Notifications (default center, object: the adapter):
//   FWCAdapterModelObjectsDidChangeNotification      "change": a QVModelObjectChange of the daemon's change
//                                                    (no userInfo when the change was empty, and when the
//                                                    administrator mode changed: read the store again)
//   FWCAdapterActiveProfileDidChangeNotification     the bridge's active profile changed
//   FWCCurrentNetworkSignatureDidChangeNotification  the bridge's network signature changed

#include "FWCAdapter.h"
#include "FWCCoreModelSupport.h"

inline const QString FWCAdapterModelObjectsDidChangeNotification = QStringLiteral("FWCAdapterModelObjectsDidChangeNotification");
inline const QString FWCAdapterActiveProfileDidChangeNotification = QStringLiteral("FWCAdapterActiveProfileDidChangeNotification");
inline const QString FWCCurrentNetworkSignatureDidChangeNotification =
    QStringLiteral("FWCCurrentNetworkSignatureDidChangeNotification");

class FWCUserDefaults;

class FWCCoreAdapter : public FWCAdapter {
    NS_OBJECT(FWCCoreAdapter, FWCAdapter)
public:
    FWCCoreAdapter() = default;
    ~FWCCoreAdapter() override;
    // Starts observing the bridge (default: the process's bridge) and the administrator mode.
    void initWithBridge(const NS::Ref<FWCCoreModelSupport>& bridge);
    NS::Ref<FWCCoreModelSupport> bridge() const { return m_bridge; }

    const NS::ClassInfo* ruleClass() const override;
    const NS::ClassInfo* profileClass() const override;
    const NS::ClassInfo* networkTriggerClass() const override;

    void restoreFactoryDefaultsWithOptions(unsigned options) override;
    bool exportRulesToFile(const QString& path, QString* error) override;
    bool importRulesFromBackup(const QString& path, QString* error) override;
    Objects fetchObjectsWithCoreIdentifiers(const QVariantList& identifiers) override;
    NS::Ref<QVModelObject> activeProfileInModelObjectContext(const QVModelObjectContext* context) const override;
    void setActiveProfile(const NS::Ref<QVModelObject>& profile) override;
    // The rules of one user other than the caller in a profile of the daemon (nil for any other profile).
    std::optional<Objects> rulesOfOtherUsersInProfile(const NS::Ref<QVModelObject>& profile) const override;
    NS::Ref<FWNetworkSignature> currentNetworkSignature() const override;

    Objects readObjectsFromStore() override;
    unsigned implementedOperations() const override { return InsertObjects | UpdateObjects | DeleteObjects; }
    void insertObjects(const Objects& objects) override;
    void updateObjects(const Objects& objects) override;
    void deleteObjects(const Objects& objects) override;

    // The proxies of the shared objects, in order; objects of other classes are skipped.
    Objects _modelObjectsForCoreModelObjects(const QList<NS::Ref<FWModelObject>>& objects) const;
    void _coreModelObjectsDidChange(const QVariantMap& userInfo);
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

private:
    void writeObjects(const Objects& objects, bool inserting);
    void stopObserving();

    NS::Ref<FWCCoreModelSupport> m_bridge;
    NS::Ref<FWCUserDefaults> m_defaults;
    bool m_observing = false;
};
