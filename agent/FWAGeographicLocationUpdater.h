#pragma once
// Finds the geographic position of networks: takes requests for network triggers, gets one usable position
// fix from the location provider, reverse geocodes it and writes the location, or a status code, into every
// waiting trigger through the daemon (one updateModelObjects for all of them).
//
// Status codes written: 4 updating, 5 saving locations switched off, 6 location services off system-wide,
// 7 access denied, 8 no usable fix within 30 s (or a request left over from an earlier run, 600 s and older),
// 9 the provider failed; 0 for a request of user 0 left over from an earlier run. A fix is usable when it is
// at most 30 s old and both its accuracies are 100 m or better.
//
// While locations are saved ("AutomaticProfileSwitchingSaveGeoLocation") the updater keeps the location rule
// enabled: a protected, permanent allow rule of the agent for the location service's domain. The rule and
// the preference follow each other: switching the preference switches the rule, and disabling the rule
// elsewhere switches the preference off. "LocationServicesAuthorizationStatus" records 1 (allowed or not yet
// asked), 2 (location services off) or 3 (restricted or denied).
//
// A request that is already waiting is not added twice (triggers are the same when their base identifiers
// are); a waiting trigger that is deleted is dropped. Main thread only; the provider reports there too.

#include "FWALocationProvider.h"

#include "FWDaemonProtocols.h"
#include "FWGeographicLocation.h"
#include "FWNetworkTrigger.h"
#include "FWRule.h"

#include "QVSingleton.h"

#include "foundation/Date.h"
#include "foundation/Notification.h"
#include "foundation/Timer.h"

#include <optional>
#include <vector>

// The domain of the location service the location rule allows (a setting; this is the default).
QString FWAGeographicLocationServiceDomain();

namespace detail {
// One trigger waiting for the running update.
class FWAGeographicLocationUpdateRequest : public NS::Object {
    NS_OBJECT(FWAGeographicLocationUpdateRequest, NS::Object)
public:
    FWAGeographicLocationUpdateRequest() = default;
    explicit FWAGeographicLocationUpdateRequest(NS::Ref<FWNetworkTrigger> networkTrigger);
    static NS::Ref<FWAGeographicLocationUpdateRequest> updateRequestWithNetworkTrigger(
        const NS::Ref<FWNetworkTrigger>& networkTrigger);

    NS::Date requestDate() const { return m_requestDate; }
    NS::Ref<FWNetworkTrigger> networkTrigger() const { return m_networkTrigger; }

private:
    NS::Date m_requestDate;
    NS::Ref<FWNetworkTrigger> m_networkTrigger;
};
} // namespace detail

class FWAGeographicLocationUpdater : public QVSingleton, public FWALocationProviderDelegate {
    QV_SINGLETON(FWAGeographicLocationUpdater, QVSingleton)
public:
    struct Environment {
        std::function<NS::Ref<FWDaemonProtocol>()> session; // default: FWDaemonProxy()
        std::optional<quint32> userID;                      // default: the process's real user id
        QString ownExecutablePath;                          // default: this program's executable
        std::shared_ptr<FWALocationProvider> provider;      // default: the system's (GeoClue)
        QString serviceDomain;                              // default: FWAGeographicLocationServiceDomain()
    };

    static constexpr double MaximumFixAge = 30.0;
    static constexpr double MaximumAccuracy = 100.0;
    static constexpr double UpdateTimeout = 30.0;
    static constexpr double StaleRequestAge = 600.0;

    FWAGeographicLocationUpdater() = default;
    ~FWAGeographicLocationUpdater() override;

    // The start-up of the shared instance with the given environment (the shared instance uses the
    // defaults): reports the authorization with a forced check, switches the location rule to the save
    // preference, observes the preference and recovers requests left over from an earlier run.
    void startWithEnvironment(Environment environment);

    void startUpdatingGeographicLocationOfNetworkTrigger(const NS::Ref<FWNetworkTrigger>& trigger);
    bool observesNotifications() const { return m_observesNotifications; }
    void setObservesNotifications(bool on);

    // The location rule as a template (not stored).
    NS::Ref<FWRule> locationRuleTemplate() const;
    void _setDeterminingGeographicLocationRuleEnabled(bool enabled);
    void _locationServicesAuthorizationDidChangeToStatus(qint32 status, bool forceUpdate);
    void _checkGeolocationInCurrentTrigger();
    void _modelObjectsDidChange(const NS::Notification& notification);
    void _recoverStaleRequests();

    // FWALocationProviderDelegate
    void locationProviderDidUpdateLocation(const FWALocationFix& fix) override;
    void locationProviderDidFailWithError(qint32 code) override;
    void locationProviderDidChangeAuthorizationStatus(qint32 status) override;

    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

    // State, for the agent's status and for tests.
    bool isLocating() const { return !m_ignoreLocationDelegateUpdatedCalls; }
    std::optional<NS::Date> updateStartDate() const { return m_updateStartDate; }
    QList<NS::Ref<FWNetworkTrigger>> waitingTriggers() const;

protected:
    void initSharedInstance() override;

private:
    NS::Ref<FWDaemonProtocol> session() const;
    bool savesLocations() const;
    // Steps of an update.
    bool prepareTrigger(const NS::Ref<FWNetworkTrigger>& trigger);
    void writeStatus(const NS::Ref<FWNetworkTrigger>& trigger, const NS::Ref<FWGeographicLocationStatus>& status);
    void addRequest(const NS::Ref<FWNetworkTrigger>& trigger);
    void startLocating();
    void stopLocating();
    void updateTimeoutCheck();
    void finish(const NS::Ref<FWGeographicLocation>& location, qint32 statusCode);

    Environment m_environment;
    bool m_started = false;
    bool m_observesNotifications = false;
    bool m_observesPreference = false;
    std::vector<NS::Ref<detail::FWAGeographicLocationUpdateRequest>> m_updateRequests;
    std::optional<NS::Date> m_updateStartDate;
    NS::Ref<NS::Timer> m_updateTimeoutTimer;
    bool m_ignoreLocationDelegateUpdatedCalls = true;
    // Counts the updates, so that a geocoding answer of an abandoned update finds nothing to finish.
    quint64 m_updateGeneration = 0;
    std::vector<NS::Ref<NS::Timer>> m_checkTimers;
};
