#pragma once
// What the general alerts and the handling of users, sessions and agents need from the rest of the daemon,
// and the settings they read. Every hook is a std::function; an unset hook does nothing (a query answers
// NO / nothing). The daemon's controller fills them when it starts; tests fill them with recorders.
//
// The rule store itself (rules, preference dictionaries, kernel tables, saving) is reached directly through
// FWDSettings::shared(); relays to clients go through FWDRelay.h.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct FWDUserSessionHooks {
    // --- Configuration files (on the live store) ---------------------------------------------------------
    std::function<bool(quint32 userID)> loadUserSettings;
    std::function<bool(quint32 userID)> restoreFactoryRulesForUser;   // the user's factory rules, not all users'
    std::function<bool(quint32 userID)> ensureProtectedFactoryRulesForUser; // true when rules were added
    // The whole store from a file (a main configuration), with the kernel tables uploaded when it loads.
    std::function<bool(const QString& path)> replaceSharedSettingsFromFile;
    // A null path means the user's current file.
    std::function<void(const QString& path, quint32 userID)> reloadUserSettingsOrRestoreFactoryRules;

    // --- Client sessions and connection alerts ------------------------------------------------------------
    std::function<bool(quint32 userID)> userHasClientSession; // the user has a live client session
    std::function<bool()> isNewNetworkAlertPending;
    std::function<bool()> isSetupAssistantRunning;
    std::function<void(bool stall)> setStallingAllConnections;

    // --- Programs and processes (defaults: posix_spawn and /proc) ------------------------------------------
    // Starts `argv` (argv[0] an absolute path; no shell) with exactly `environment` ("NAME=value") and calls
    // `finished` on the main thread with its termination status (exit code, or the signal number).
    std::function<void(const QStringList& argv, const QStringList& environment,
                       std::function<void(int status)> finished)>
        runProgram;
    // The (pid, command name) of every process whose real user is `userID`.
    std::function<QList<QPair<qint32, QString>>(quint32 userID)> processesOfUser;

    // The hooks in use: runProgram and processesOfUser set to the system's, the others unset.
    static FWDUserSessionHooks& shared();
    static FWDUserSessionHooks makeDefault();
    // Points the configuration-file hooks at the configuration files' functions, on the store that
    // FWDConfigurationEnvironment::shared().sharedStore answers.
    static void useConfigurationFiles(FWDUserSessionHooks& hooks);
};

struct FWDUserSessionSettings {
    // The general alert queue holds at most this many requests; the oldest go first.
    int alertQueueLimit = 100;
    // The agent job's systemd user unit is "<label>.service", started in the user's service manager by
    // agentStartCommand followed by "--machine=<user>@", "start" and the unit.
    QStringList agentStartCommand{QStringLiteral("/usr/bin/systemctl"), QStringLiteral("--user")};
    // Before an agent job starts: wait for this process of the user (the user's service manager), then for
    // the optional second one (empty: no second wait).
    QString userSessionProcessName = QStringLiteral("systemd");
    QString userEventProcessName;
    // The installer's configuration-app flag file (a property list); under the root prefix.
    QString configurationAppFlagFilePath;

    static FWDUserSessionSettings& shared(); // the flag file path resolved under FERROWALL_ROOT
};

// Daemon settings file keys for the values above (read by the controller with the other daemon settings).
inline const char FWDAlertQueueLimitSettingsKey[] = "GeneralAlertQueueLimit";
inline const char kFWDConfigurationAppFlagFile[] = "/Library/Ferrowall/ConfigurationAppFlag.plist";
