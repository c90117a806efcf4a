#pragma once
// A daemon session that answers every message with nothing: no objects, no profile, no signature, empty
// lists and preferences. Test sessions derive from it and override only the messages their test looks at.

#include "FWDaemonProtocols.h"

class NullDaemonSession : public FWDaemonProtocol {
public:
    bool daemonIsAlive() override { return true; }
    bool isFilterActive() override { return true; }
    void setFilterEnabled(bool) override {}
    void activateProfile(NS::Ref<FWProfile>) override {}
    NS::Ref<FWProfile> activeProfile() override { return nullptr; }
    NS::Ref<FWNetworkSignature> currentNetworkAlertSignature() override { return nullptr; }
    NS::Ref<FWProfile> currentNetworkAlertProposedProfile() override { return nullptr; }
    void dismissNetworkAlert() override {}
    NS::Ref<FWNetworkSignature> currentNetworkSignature() override { return nullptr; }
    NS::Ref<FWNetworkTrigger> currentNetworkTrigger() override { return nullptr; }
    NS::Ref<FWModelObject> modelObjectMatching(NS::Ref<FWRule>, qint32, bool) override { return nullptr; }
    QVariantList modelObjectsOfClassNamed(QString, quint32) override { return {}; }
    QVariantList modelObjectsForIdentifiers(NS::Ref<NS::Set>) override { return {}; }
    QVariantList insertModelObjects(QVariantList objects) override { return objects; }
    QVariantList updateModelObjects(QVariantList objects) override { return objects; }
    void deleteModelObjects(NS::Ref<NS::Set>) override {}
    void resetWithOptions(quint32) override {}
    bool restoreFromFile(QString) override { return false; }
    void writeConfigurationTo(QString) override {}
    QVariantList pendingConnectionAttempts() override { return {}; }
    NS::Ref<NS::Set> currentAquaSessionUIDSet() override { return NS::Set::set(); }
    void replyToConnectionAttemptWithIdentifier(quint64, quint32, NS::Ref<FWRule>, qint32, qint32) override {}
    NS::Ref<FWDistributedObject> pendingAlertParameters() override { return nullptr; }
    void replyToAlertWithIdentifier(qint32, qint32) override {}
    void userSessionDidBecomeActive() override {}
    void userSessionDidResignActive() override {}
    quint32 configurationVersion() override { return 0; }
    QVariantList DNSNamesForAddress(NS::Ref<FWIPAddress>) override { return {}; }
    QVariantMap daemonUserDefaults() override { return {}; }
    void updateDaemonUserDefaults(QVariantMap) override {}
    void registerNotificationClient(NS::Ref<FWDaemonNotificationClient>) override {}
    void addObserverForNotificationName(QString) override {}
    void removeObserverForNotificationName(QString) override {}
    void relayNotificationName(QString, QVariantMap, bool) override {}
    void clientIsAlive() override {}
};
