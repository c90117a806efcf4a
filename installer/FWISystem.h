#pragma once
// What the installer asks of the running system, in one place, so that tests can answer it: the service
// manager, running programs, quitting them, restarting, logged-in sessions, versions, the kernel stand-in,
// the installer's own bundle and arguments, and pauses. The programs keep the defaults, which read Linux.
//
// Ownership on Linux: the owners of the component tables name the platform's groups ("root:wheel",
// "root:admin"); on Linux both groups are root's own. Under a private root (FERROWALL_ROOT other than "/")
// the tree belongs to the user who runs the installer: commands run as that user and every owner becomes the
// user's "uid:gid", so a test or demo tree is installed and removed without root.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

struct FWIUser {
    uint userID = 0;
    uint groupID = 0;
    bool operator==(const FWIUser&) const = default;
};

struct FWISystem {
    // Whether systemd runs (and systemctl exists) for this tree (never for a private root); without it
    // services are installed but not enabled.
    std::function<bool()> serviceManagerAvailable;
    // The ids of the processes of any user whose command name is `name`.
    std::function<QList<qint64>(const QString& name)> processIDsForName;
    // The ids of the running applications with this bundle identifier (FWIRunningApplications).
    std::function<QList<qint64>(const QString& bundleIdentifier)> runningApplications;
    // Asks the process to quit (the counterpart of the quit event); answers 0 or an error number.
    std::function<int(qint64 pid)> sendQuit;
    // The path the system knows for an application with this bundle identifier, empty when none
    // (FWIApplicationPathForBundleIdentifier).
    std::function<QString(const QString& bundleIdentifier)> pathForBundleIdentifier;
    // The user whose home folder holds the path (FWIHomeFolderOwner).
    std::function<std::optional<FWIUser>(const QString& path)> homeFolderOwner;
    std::function<void()> restartComputer;
    std::function<void()> shutDownComputer;
    // Blocks for a pause between checks of running processes (tests answer at once).
    std::function<void(double seconds)> pause;
    // Graphical login sessions.
    std::function<int()> numberOfConcurrentLogins;
    // major * 1000000 + minor * 1000 + bug fix; 0 when unknown.
    std::function<int()> systemVersionNumber;
    std::function<int()> kernelMajorVersion;
    // Whether this version of the product is outdated.
    std::function<bool()> isOutdated;
    // Whether the kernel stand-in's program is present.
    std::function<bool()> kernelFileIsPresent;
    // Whether the kernel stand-in runs (the counterpart of "kextd").
    std::function<bool()> kernelHostIsRunning;
    // The boot date, seconds since the reference date.
    std::function<double()> bootDate;
    // The folder of the installer's resources (the bundles it copies) and its Info dictionary.
    std::function<QString()> resourcesPath;
    std::function<QVariantMap()> installerInfoDictionary;
    // The bundle identifier of the running program; the uninstaller's ends in "Uninstaller".
    std::function<QString()> bundleIdentifier;
    // The program's arguments (for "-removeTrashedFWC PATH").
    std::function<QStringList()> arguments;
    // The installing user's id and group id.
    uint userID = 0;
    uint groupID = 0;

    static FWISystem makeDefault();
    static FWISystem& shared();
};

// The graphical login sessions that logind lists in the folder (its session files, "TYPE=x11" or
// "TYPE=wayland", not "STATE=closing").
int FWICountGraphicalSessions(const QString& folder);
// The system version number (major * 1000000 + minor * 1000 + bug fix) of the platform release that runs
// the Darwin release "major.minor.x" ("14.5.0": 10.10.5); 0 when it does not parse.
int FWISystemVersionFromDarwinRelease(const QString& release);
// The application with this bundle identifier, as the desktop knows applications: a bundle of ours
// ("X.app" with an Info.plist naming the identifier) in the Applications folder or a folder inside it (outer
// folders first, in name order, never inside a bundle), else a bundle whose executable a desktop entry
// ("*.desktop" in `desktopFolders`, Exec=) starts. Empty when none.
QString FWIApplicationPathForBundleIdentifier(const QString& bundleIdentifier, const QStringList& desktopFolders);
// The folders of desktop entries: the user's (~/.local/share/applications, or $XDG_DATA_HOME) and the
// system's ($XDG_DATA_DIRS, by default /usr/local/share and /usr/share, each with "/applications"), under
// the root prefix.
QStringList FWIDesktopEntryFolders();
// The program a desktop entry's text starts: the first word of its Exec key in the [Desktop Entry] group,
// unquoted; empty when there is none.
QString FWIDesktopEntryProgram(const QByteArray& text);
// The desktop entry of an installed application: its name, the executable it starts and, with a URL scheme,
// the scheme's handler declaration (MimeType x-scheme-handler/<scheme>), the URL then handed over as one
// argument (%u, never inside quotes and never through a shell). The executable is written as one quoted
// argument with the quoting and string escapes of desktop entries. Empty when the name, the executable
// (not absolute) or the scheme (not a URL scheme) cannot be written safely. The name is also the window
// class the entry claims (StartupWMClass): the program's product name.
QByteArray FWIDesktopEntryText(const QString& name, const QString& executable, const QString& urlScheme);
// The processes whose executable belongs to a bundle with this identifier (the process table and
// executables of FWSystemInformation, so /proc on Linux), in table order.
QList<qint64> FWIRunningApplications(const QString& bundleIdentifier);
// The user whose home folder holds `path` (compared on whole path components; the deepest home wins), from
// the user database; homes of "/" do not count. Under a private root homes are <root>/home/<name>.
std::optional<FWIUser> FWIHomeFolderOwner(const QString& path);

// Whether the installation tree is a private root (see above).
bool FWIIsPrivateRoot();
// The owner as chown takes it on this system (see above). Only program-supplied owners pass through here.
QString FWISystemOwner(const QString& owner);
// Whether the running program is the uninstaller (bundle identifier "io.quorv.FerrowallUninstaller").
bool FWIIsUninstaller();
void FWIRestartComputer();
void FWIShutDownComputer();
// A text of the installer's localization tables ("Installer" unless another is named; the key itself when
// the table has none).
QString FWILocalizedString(const QString& key, const QString& table = QString());
