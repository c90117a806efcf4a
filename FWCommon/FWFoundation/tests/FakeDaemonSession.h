#pragma once
// A daemon session served in the test's own process: it answers the protocol from memory and records the
// calls the preferences and the notification center make, so their batching and routing can be checked
// without a daemon.

#include "FWDaemonProtocols.h"

#include "foundation/Null.h"

#include <QHash>
#include <QStringList>

class FakeDaemonSession : public NS::Object, public FWDaemonProtocol {
    NS_OBJECT(FakeDaemonSession, NS::Object)
public:
    QVariantMap defaults;                 // what daemonUserDefaults answers
    std::vector<QVariantMap> updates;     // each updateDaemonUserDefaults: received
    QStringList observerCalls;            // "+name", "-name", "-(nil)"
    QStringList relayed;                  // "name/all" or "name/user"
    bool filterActive = true;
    std::vector<bool> filterCommands;
    int defaultsFetches = 0;
    int filterQueries = 0;

    bool daemonIsAlive() override { return true; }
    bool isFilterActive() override
    {
        ++filterQueries;
        return filterActive;
    }
    void setFilterEnabled(bool enabled) override { filterCommands.push_back(enabled); }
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
    QVariantMap daemonUserDefaults() override
    {
        ++defaultsFetches;
        return defaults;
    }
    void updateDaemonUserDefaults(QVariantMap changes) override { updates.push_back(changes); }
    void registerNotificationClient(NS::Ref<FWDaemonNotificationClient>) override {}
    void addObserverForNotificationName(QString name) override { observerCalls.append(QLatin1Char('+') + name); }
    void removeObserverForNotificationName(QString name) override
    {
        observerCalls.append(QLatin1Char('-') + (name.isNull() ? QStringLiteral("(nil)") : name));
    }
    void relayNotificationName(QString name, QVariantMap, bool toAllUsers) override
    {
        relayed.append(name + (toAllUsers ? QStringLiteral("/all") : QStringLiteral("/user")));
    }
    void clientIsAlive() override {}
};
NS_DEFINE_CLASS(FakeDaemonSession, 0) // include this header in one source per test program
