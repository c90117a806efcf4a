#pragma once
// Whether the agent's login session is the active one (fast user switching), told to the daemon.
//
// It starts active. When the session resigns, the daemon hears userSessionDidResignActive and the console
// user is checked every 5 s: while the console belongs to another user nothing happens; when it belongs to
// this user but no become-active notice arrived, the fifth such check ends the agent (its notice was lost and
// it would never show alerts again). When the session becomes active the check stops and the daemon hears
// userSessionDidBecomeActive.

#include "FWDaemonProtocols.h"

#include "foundation/Timer.h"

#include <functional>
#include <optional>

class FWUserSessionStatus : public NS::Object {
    NS_OBJECT(FWUserSessionStatus, NS::Object)
public:
    struct Environment {
        std::function<NS::Ref<FWDaemonProtocol>()> session;       // FWDaemonProxy
        std::function<std::optional<quint32>()> consoleUserID;    // the console user, nil when nobody
        std::function<void()> terminate;
        std::optional<quint32> userID;
    };
    static constexpr double ConsoleUserCheckInterval = 5.0;
    static constexpr int ConsoleUserChecksBeforeGivingUp = 5;

    FWUserSessionStatus() = default;
    explicit FWUserSessionStatus(Environment environment);
    ~FWUserSessionStatus() override;

    bool isActive() const { return m_isActive; }
    int consoleUserObservationCounter() const { return m_consoleUserObservationCounter; }

    void _appFinishedLaunching();
    // A new daemon session (the daemon came back): it hears whether this session is the active one.
    void daemonDidReturn();
    void _sessionDidBecomeActiveNotification();
    void _sessionDidResignActiveNotification();
    void _checkConsoleUser();

private:
    void stopConsoleUserObservation();
    NS::Ref<FWDaemonProtocol> session() const;

    Environment m_environment;
    bool m_isActive = true;
    bool m_launched = false;
    NS::Ref<NS::Timer> m_consoleUserObservationTimer;
    int m_consoleUserObservationCounter = 0;
};
