#pragma once
// One installable or removable item of the product: a file, a bundle, a folder, a service, or a path that is
// only ever deleted. It installs, starts, shuts down and removes itself through the installer's shell, to
// which it hands every path in an environment variable, never in the command text.
//
// On Linux the platform's launchd jobs are systemd units: a launch daemon is a system unit
// (/etc/systemd/system/<label>.service, enabled with systemctl), a launch agent a global user unit
// (/etc/systemd/user/<label>.service, enabled for every user). The job dictionary is kept as the platform
// has it (Label, KeepAlive, RunAtLoad, StandardErrorPath, StandardOutPath, ProgramArguments) and the unit
// text is made from it. Where systemd does not run, units are still written and the service step is logged
// as skipped. The kernel extension is loaded and unloaded with kernelhost's kextload and kextunload.
//
// Every path goes under the root prefix (NS::Paths::resolve; "~" is the installing user's home there).

#include "FWISystem.h"

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

class QVShell;

// Where the configuration app's desktop entry goes (a system path, under the root prefix when installed).
inline const QString FWIConfigurationDesktopEntryPath = QStringLiteral("/usr/share/applications/io.quorv.FerrowallConfiguration.desktop");

class FWIComponent {
public:
    enum Kind : int {
        File = 0,
        Bundle = 1,
        Directory = 2,
        PrerequisiteDirectory = 3,
        LaunchDaemon = 4,
        LaunchAgent = 5,
        RemoveOnly = 6,
    };
    using Ref = std::shared_ptr<FWIComponent>;

    FWIComponent(int type, const QString& owner, const QString& mode, const QString& path);

    static Ref installFile(const QString& path, const QString& owner, const QString& mode);
    static Ref installBundle(const QString& path, const QString& owner, const QString& mode);
    static Ref installBundleWithBundleIdentifier(const QString& path, const QString& owner, const QString& mode,
                                                 const QString& bundleIdentifier);
    static Ref installBundleWithResourceName(const QString& path, const QString& owner, const QString& mode,
                                             const QString& resourceName);
    static Ref createDirectory(const QString& path, const QString& owner, const QString& mode);
    static Ref prerequisiteDirectory(const QString& path, const QString& owner, const QString& mode);
    static Ref launchDaemon(const QString& label, const QString& target, bool keepAlive, const QString& logfile);
    static Ref launchAgent(const QString& label, const QString& target, bool keepAlive, const QString& logfile);
    static Ref removeOnly(const QString& path, bool isSetting);

    int type() const { return m_type; }
    // The path under the root prefix; logicalPath() is the system path it stands for ("/Library/...").
    const QString& path() const { return m_path; }
    const QString& logicalPath() const { return m_logicalPath; }
    QString bundleIdentifier() const { return m_bundleIdentifier; }
    QString resourceName() const { return m_resourceName; }
    void setResourceName(const QString& name) { m_resourceName = name; }
    QString flagFilePath() const { return m_flagFilePath; }
    void setFlagFilePath(const QString& path) { m_flagFilePath = path; }
    // A desktop entry written beside an installed application bundle (path under the root prefix), so that
    // the desktop lists the application and hands it the URLs of `urlScheme` (empty: none).
    struct DesktopEntry {
        QString path;
        QString name;
        QString urlScheme;
    };
    const DesktopEntry& desktopEntry() const { return m_desktopEntry; }
    void setDesktopEntry(const DesktopEntry& entry) { m_desktopEntry = entry; }
    QString owner() const { return m_owner; }
    QString mode() const { return m_mode; }
    const QVariantMap& launchdConfig() const { return m_launchdConfig; }
    // Adds a key to the job dictionary (the unit's extras below).
    void setLaunchdConfigValue(const QString& key, const QVariant& value) { m_launchdConfig.insert(key, value); }
    QString launchdTarget() const { return m_launchdTarget; }
    bool isSetting() const { return m_isSetting; }
    bool isUninstaller() const { return m_isUninstaller; }
    void setIsUninstaller(bool on) { m_isUninstaller = on; }
    // The user whose rights remove this item (a path in a folder that user may write, such as a trash in a
    // home folder): root would follow whatever links the user put in its way. Unset: the installer's rights.
    std::optional<FWIUser> removalUser() const { return m_removalUser; }
    void setRemovalUser(const std::optional<FWIUser>& user) { m_removalUser = user; }

    QString name() const;
    QString pathExtension() const;
    bool isLaunchConfig() const { return m_type == LaunchDaemon || m_type == LaunchAgent; }
    bool isDirectory() const { return m_type == Directory || m_type == PrerequisiteDirectory; }
    bool isKEXT() const;
    bool userCanMove() const;
    QString resourcePath() const;
    QString installedPath();
    bool isInstalled();
    // The installed bundle's build number (its CFBundleVersion, digits only); nullopt, with the reason in
    // `error`, when it has no Info dictionary or its version is not a build number.
    std::optional<int> installedBundleVersion(QString* error = nullptr);
    QString installedBundleShortVersionString();
    // The unit file's name ("io.quorv.ferrowalld.service") for services.
    QString unitName() const;

    // "FWIComponent 0x...: B /path"
    QString description() const;
    // Same path and both or neither remove-only (see FWIComponentSet).
    bool isEqual(const FWIComponent& other) const;

    // YES: this component must come after `other`.
    bool dependsOnComponent(const FWIComponent& other) const;

    // Each answers YES on success or when there is nothing to do; `failureIsError` logs failures as ERROR
    // instead of INFO.
    bool installUsingShell(QVShell& shell, bool failureIsError);
    bool startUsingShell(QVShell& shell, bool failureIsError);
    bool shutDownUsingShell(QVShell& shell, bool failureIsError);
    bool uninstallUsingShell(QVShell& shell, bool failureIsError);

    static void setShowFWCOnNextBoot(bool on);
    static bool showFWCOnNextBoot();

private:
    bool installJob(QVShell& shell, int level);
    bool installFolder(QVShell& shell, int level);
    bool installCopy(QVShell& shell, int level);
    bool writeFlagFileUsingShell(QVShell& shell);
    bool writeDesktopEntryUsingShell(QVShell& shell, const QString& bundlePath, int level);
    bool removeFromSystemLoginItemsUsingShell(QVShell& shell);
    QString jobProgram() const;

    int m_type;
    QString m_logicalPath;
    QString m_path;
    QString m_bundleIdentifier;
    QString m_resourceName;
    QString m_cachedPathForBundleID;
    bool m_lookedUpBundleID = false;
    QString m_flagFilePath;
    DesktopEntry m_desktopEntry;
    QString m_owner;
    QString m_mode;
    QVariantMap m_launchdConfig;
    QString m_launchdTarget;
    bool m_isSetting = false;
    bool m_isUninstaller = false;
    std::optional<FWIUser> m_removalUser;
};

// The job dictionary: Label, KeepAlive (only when set), RunAtLoad, and both output paths when a log file is
// given. ProgramArguments is added at installation.
QVariantMap FWILaunchdConfiguration(const QString& label, bool keepAlive, const QString& logfile);
// The systemd unit for a job dictionary; `systemUnit` for a launch daemon, else a user unit. Two keys of our
// own order units: "FWIAfter" (a unit name: started after it, and wanting it) and "FWIExecStartPost" (an
// argument list run once the service started).
QByteArray FWIUnitFileText(const QVariantMap& config, bool systemUnit);
// FWIComponentDependencyRank of a system path (see dependsOnComponent).
int FWIComponentDependencyRank(const QString& logicalPath, bool userCanMove);
// The dictionary of a property-list file; empty when missing, unreadable or not a dictionary.
QVariantMap FWIReadPropertyList(const QString& path);
// The system login items file.
inline const char kFWISystemLoginItemsFile[] = "/Library/Preferences/com.apple.SystemLoginItems.plist";
