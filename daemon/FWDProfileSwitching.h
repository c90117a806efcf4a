#pragma once
// Which profile is active, and automatic switching when the network changes. The daemon controller owns one
// FWDProfileSwitching; clients switch by hand through activateProfile; a change of the network signature
// (FWDNetworkSignatureMonitor) fires the stored network trigger that recognises the new network (score at
// least 1.0 without the domain), or activates the default profile of the preferences, or raises the
// new-network alert for the users' agents, proposing the profile of a trigger that matches at least 0.5 with
// the domain.
//
// While an alert is pending and someone can answer it (an agent is active, Setup Assistant is not running),
// the hidden stall-all profile is active: its rules hold every connection as a pending request ("ask"),
// except what a few system services need. The profile and its rules are transient: made on first need in
// the running store, never archived. Leaving it restores the profile that was active before.
//
// A network already handled (same signature as the last handled one, same trigger fired) is not handled
// again; a network without a firing trigger is handled each time it is reported. Relays go to the clients
// through FWDRelay after the kernel tables are uploaded. Everything runs on the daemon's main thread.

#include "FWNetworkSignature.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"

#include "foundation/NotificationCenter.h"

#include <functional>

class FWDClientContact;

// What other parts of the daemon tell this one; an unset hook answers false.
struct FWDProfileSwitchingHooks {
    std::function<bool()> isSetupAssistantRunning;
    // At least one user has an active agent.
    std::function<bool()> hasActiveAgent;
};

class FWDProfileSwitching {
public:
    static inline const QString StallAllProfileName = QStringLiteral("stallAnyConnection695879a7");

    FWDProfileSwitching();
    ~FWDProfileSwitching();
    FWDProfileSwitching(const FWDProfileSwitching&) = delete;
    FWDProfileSwitching& operator=(const FWDProfileSwitching&) = delete;

    FWDProfileSwitchingHooks& hooks() { return m_hooks; }

    // Points the rule store's network hooks (current signature, trigger fired for it) at this object, which
    // must then outlive the store's use of them.
    void installSettingsHooks();
    // Observes the shared signature monitor's change notification (made on first use).
    void startObserving();
    void stopObserving();

    FWProfileRef activeProfile() const;
    // Client nil: every client session hears of the change; else every one but the client's.
    void activateProfile(const FWProfileRef& profile, const FWDClientContact* client);
    FWProfileRef _stallAnyConnectionProfile();
    void setStallingAllConnections(bool stalling);
    bool isStallingAllConnections() const;
    // nil, nil ends a pending alert.
    void showNetworkAlertForSignature(const FWNetworkSignatureRef& signature, const FWProfileRef& proposed);
    void dismissNetworkAlert() { showNetworkAlertForSignature(nullptr, nullptr); }
    void setLastFiredNetworkTriggerIdentifier(const FWModelObjectIdentifierRef& identifier);
    void _networkSignatureDidChange();
    FWNetworkTriggerRef currentNetworkTrigger() const;

    FWNetworkSignatureRef networkAlertSignature() const { return m_networkAlertSignature; }
    FWProfileRef networkAlertProposedProfile() const { return m_networkAlertProposedProfile; }
    FWNetworkSignatureRef currentNetworkSignature() const;

    FWNetworkSignatureRef lastValidNetworkSignature() const { return m_lastValidNetworkSignature; }
    quint64 lastFiredNetworkTriggerBaseID() const { return m_lastFiredNetworkTriggerBaseID; }

private:
    FWDProfileSwitchingHooks m_hooks;
    FWNetworkSignatureRef m_lastValidNetworkSignature;
    quint64 m_lastFiredNetworkTriggerBaseID = ~quint64(0);
    FWNetworkSignatureRef m_networkAlertSignature;
    FWProfileRef m_networkAlertProposedProfile;
    FWModelObjectIdentifierRef m_profileBeforeStalling;
    NS::NotificationCenter::Token m_observation;
    bool m_observing = false;
};

// The stored network trigger that scores best against the signature (the first of equal scores, never one
// scoring 0), with that score (0 without one) in `score`.
FWNetworkTriggerRef FWDBestMatchingNetworkTrigger(const FWNetworkSignature* signature, bool considerDomain,
                                                  float* score);
