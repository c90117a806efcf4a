#pragma once
// The daemon's handling of users: who is at the console, starting a user's agent, a user's first agent
// becoming active, the last agent resigning and the user logging out, and asking a user's agent to open the
// configuration app.
//
// - Console user changes to a real user (not "loginwindow"): the user's configuration is loaded (or the
//   user's factory rules restored) when the store has none of the user yet, the protected factory rules are
//   repaired for a user without client sessions, and the agent's job is started in the user's login
//   session. An agent job is the systemd user unit "<label>.service", started with a fixed command line
//   (FWDUserSessionSettings::agentStartCommand, "--machine=<user>@", "start", the unit) once the user's
//   service manager runs; a failing start is tried ten times in all, with pauses of 0.25, 0.5, ... 2.25 s.
// - A user's first agent becomes active: the user's configuration is loaded, rules made until login become
//   suggestions (permanent, no action; general alert 4), permissive mode ends (general alert 6), and once per
//   run the configuration app is offered 30 s later when the installer left its flag file.
// - The last client of a user goes away: one second later, unless the user has a client again, the user's
//   until-logout rules become suggestions.
//
// All delays run on the process clock (virtual in tests). Main thread only.

#include "FWDUserContext.h"

#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

inline const QString FWDAgentJobLabel = QStringLiteral("io.quorv.FerrowallUIAgent");
inline const QString FWDShowRulesURL = QStringLiteral("x-ferrowall-configuration:show-rules");

class FWDUserSessions {
public:
    static FWDUserSessions& shared();

    // Observes the console watch's notifications from `daemon` and the agent notifications from any object.
    void observe(const NS::Object* daemon);
    void stopObserving();

    void consoleUserDidChange(const QVariantMap& userInfo);
    void userAgentDidBecomeActive(const FWDUserContext& context);
    void userAgentDidResignActive(const FWDUserContext& context);
    void userDidLogOut(quint32 userID);
    void removeUntilLogoutRulesForUserID(quint32 userID);
    bool convertUntilLoginRulesForUserID(quint32 userID);
    bool shouldLaunchFWC();

    void startAgentJobs(const QStringList& labels, quint32 userID);
    void openConfigurationURL(const QString& url, quint32 userID, double delay);
    void postOpenConfigurationRequest(const QVariantMap& request);

    // Forgets the once-per-run offer and drops every delayed step still pending (a test's fresh start).
    void resetForTesting();

private:
    void endPermissiveMode(quint32 userID);
    void launchAgentJob(const QStringList& argv, int retryCount, quint64 generation);
    void after(double seconds, std::function<void()> block);

    bool m_consultedConfigurationAppFlag = false;
    quint64 m_generation = 0;
    const void* m_observer = nullptr;
};

// Waits (on the main run loop, without blocking it) for a process of the user with that command name:
// looks at once, then after pauses of 20 ms growing by half each time until their running total (counted
// from 20 ms) reaches 7 s, about 5.1 s of waiting; 25 ms more when the process appeared after a pause. `done` gets its pid, or nullopt.
void FWDWaitForProcessOfUser(const QString& commandName, quint32 userID, std::function<void(std::optional<qint32>)> done);
