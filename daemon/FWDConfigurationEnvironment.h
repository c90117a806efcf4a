#pragma once
// Everything the configuration files depend on outside themselves, in one place:
// - the keys that prove a file or resource is the product's own (main-file digest suffix, factory cipher and
//   digest keys, new-install marker seed). They are read from a root-owned settings file,
//   <root>/Library/Ferrowall/Daemon.settings, lines "Key hex-digits" ("#" starts a comment), so that no
//   secret is built into the program; keys missing from the file keep their defaults. A file not owned by
//   root, writable by group or others, or a symbolic link is ignored with a log line;
// - the paths of the configuration files (built at run time under the root prefix);
// - the hooks into the rest of the daemon: the live rule store, the users' home folders, the user contexts
//   (whose agents are active), the general alerts, the relay of notifications to clients, the
//   administrator test.
// Tests replace the hooks and paths through shared(); the programs keep the defaults.

#include <QByteArray>
#include <QStringList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <sys/types.h>

class FWDConfigurationStore;
class FWDConfiguration;

// Keys of the information dictionary of a failed load (handed to the general alert).
inline const QString FWDConfigurationLoadErrorKindKey = QStringLiteral("FWDConfigurationLoadErrorKind");
inline const QString FWDAlertFilePathKey = QStringLiteral("FWDAlertFilePath");
inline const QString FWDConfigurationChecksumError = QStringLiteral("FWDConfigurationChecksumError");
inline const QString FWDConfigurationReadError = QStringLiteral("FWDConfigurationReadError");
// Why a file was refused or a save failed, in words for the administrator (alerts 2 and 7).
inline const QString FWDConfigurationErrorReasonKey = QStringLiteral("FWDConfigurationErrorReason");

// General alert codes raised by the configuration files.
enum FWDConfigurationAlertCode : int {
    FWDAlertMainConfigurationChecksumError = 1,
    FWDAlertMainConfigurationReadError = 2,
    FWDAlertUserConfigurationChecksumError = 3,
    // The main configuration could not be saved (full disk, I/O error, something not ours at its path): the
    // file on disk is the last one saved. Administrators only; raised once while one is queued.
    FWDAlertConfigurationSaveFailed = 7,
};

struct FWDKnownUser {
    quint32 userID = 0;
    bool hasActiveAgent = false;
};

struct FWDConfigurationKeys {
    QByteArray mainDigestSuffix;    // 42 bytes
    QByteArray factoryCipherKey;    // 16 bytes
    QByteArray factoryDigestKey;    // 67 bytes
    QByteArray newInstallMarkerSeed; // 8 bytes

    static FWDConfigurationKeys defaults();
    // Applies "Key hex" lines; answers the 1-based numbers of the lines that did not parse (a wrong length
    // does not parse).
    std::vector<int> parse(const QByteArray& text);
};

struct FWDConfigurationEnvironment {
    FWDConfigurationKeys keys;

    QString configurationFilePath;         // the main file
    QString previousConfigurationFilePath; // the previous major version's main file
    QString configurationFolderPath;       // holds the main file
    QString secondFolderPath;              // the daemon's second folder
    QString userConfigurationFolderPath;   // relative to a home folder
    QString userConfigurationFilePath;     // relative to a home folder, inside the folder above
    QString previousUserConfigurationFilePath; // relative to a home folder
    QString factoryResourcePath;           // empty: no resource
    QString bundleIdentifier;              // the daemon's bundle identifier
    double saveDelay = 1.2;                // seconds of coalescing
    // The largest configuration file, digest included: the one limit of what a save may write and a load
    // reads (FWDConfigurationFileLimits derives the rest from it).
    qsizetype maximumFileSize = 64 * 1024 * 1024;
    // After a failed save the next attempt follows this many seconds later, doubled after each further
    // failure up to the maximum.
    double saveRetryDelay = 5.0;
    double maximumSaveRetryDelay = 600.0;

    // The live store (nullptr before it exists).
    std::function<FWDConfigurationStore*()> sharedStore;
    // A user's home folder, empty when the user has none (the default reads the user database; under a
    // private root, <root>/home/<name>).
    std::function<QString(quint32 userID)> homeDirectoryOfUser;
    // Every user the daemon knows, with whether an agent of the user is active.
    std::function<std::vector<FWDKnownUser>()> allUserContexts;
    // Queues a general alert; userID nullopt for an alert to every user.
    std::function<void(int code, const QVariantMap& information, std::optional<quint32> userID)> raiseAlert;
    // Relays a notification without user info to the clients of one user (nullopt: every user).
    std::function<void(const QString& name, std::optional<quint32> userID)> relay;
    // Makes a loaded configuration the live store (a restore, the reply to the checksum alert).
    std::function<void(const std::shared_ptr<FWDConfiguration>& settings)> replaceSharedStore;
    // Whether the user may act beyond their own data (root or an administrators' group).
    std::function<bool(quint32 userID)> isAdministrator;
    // The user of the active console session, nullopt when nobody holds it (unset: the console-user source).
    std::function<std::optional<quint32>()> consoleUserID;
    // How the bytes of a configuration file reach the disk (write(2) when unset); tests put a slow or
    // failing disk here.
    std::function<ssize_t(int fd, const char* data, size_t size)> writeFileData;

    // The defaults (paths under the root prefix, keys from the settings file, hooks that do nothing).
    static FWDConfigurationEnvironment makeDefault();
    static FWDConfigurationEnvironment& shared();
    // Reads the settings file into keys (see above); false when it was ignored or missing.
    static bool loadKeysFromSettingsFile(const QString& path, FWDConfigurationKeys* keys);
};

inline const char kFWDSettingsPath[] = "/Library/Ferrowall/Daemon.settings";

// Reads a settings file that only root may change: a regular file (no symbolic link) owned by root, not
// writable by group or others, at most 16 KB. False when it is missing; false with a log line when it is
// not trusted.
bool FWDReadTrustedSettingsFile(const QString& path, QByteArray* text);

// The daemon's own values in the same settings file, beside the keys, one "Name value" line each:
//   UnregisteredSessionLimit <decimal above 0>   sessions that never register a notification object
//   GeneralAlertQueueLimit <decimal above 0>     general alert requests kept queued
//   SetupAssistantDomains <domain>[,<domain>...] the system vendor's update and content servers
//   ConfigurationFileLimit <bytes>               a lower limit of the configuration file's size (at least
//                                                MinimumConfigurationFileLimit, at most the default)
// A value that is absent or does not parse is unset (its default holds); a bad value is logged.
struct FWDDaemonSettingValues {
    static constexpr qsizetype MinimumConfigurationFileLimit = 16 * 1024;

    std::optional<qsizetype> unregisteredSessionLimit;
    std::optional<int> generalAlertQueueLimit;
    std::optional<QStringList> setupAssistantDomainSuffixes;
    std::optional<qsizetype> configurationFileLimit;

    // The names above (the key parser leaves their lines alone).
    static bool isSettingName(const QByteArray& name);
    static FWDDaemonSettingValues parse(const QByteArray& text, const QString& pathForLog = QString());
    static FWDDaemonSettingValues read(const QString& settingsPath);
};

// Whether the user id belongs to an administrator: root, or a member of "sudo", "wheel" or "admin".
bool FWDUserIsAdministrator(quint32 userID);
