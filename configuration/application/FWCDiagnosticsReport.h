#pragma once
// The diagnostics report: on the user's request the app gathers what support needs (rules and profiles as the
// daemon holds them, the product's logs, an excerpt of the system log, recent crash reports, the loaded kernel
// extensions, system information, component versions) into "Ferrowall Diagnostics.zip" on the user's desktop.
//
// The texts are made by the plain functions below. The gathering reaches the system only through
// FWCDiagnosticsSources, so tests script the rights, the privileged reads, the daemon and the alerts.
//
// Safety: files that only an administrator may read are read through the privileged shell with two fixed
// command lines ("cat" of one file, "ls -1" of one folder); the path travels as an environment variable, never
// through a shell's parsing, and every path the report reads is fixed by the program (file names listed in a
// folder are accepted only as single path components). Child processes run with fixed argument vectors. The
// archive is written by libarchive under a temporary name and renamed into place only once complete, so a
// refused or failed report leaves no archive. Settings files that hold keys are never collected.

#include "FWAuthorizationRights.h"
#include "FWDaemonProtocols.h"
#include "FWRule.h"

#include "foundation/Date.h"
#include "foundation/Range.h"

namespace NS {
class Window;
}

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// --- Texts ----------------------------------------------------------------------------------------------------

// Every name followed by one space.
QString FWCDiagnosticsNameList(const QStringList& names);
// "any" for all ports, the port for one, "first - last" for more, "{start, 0}" for none.
QString FWCDiagnosticsPortText(NS::Range range);
// The record of one rule (18 parts joined by single spaces); `profileDescription` null: the rule has no profile.
QString FWCDiagnosticsRuleRecord(const FWRule& rule, const QString& profileDescription = QString());
// The lines of a system log (ISO Latin 1) that mention the product, each with 5 lines before and after, the
// window stretched by further mentions; windows apart are separated by "========".
QString FWCDiagnosticsLogExcerpt(const QByteArray& latin1Log);
// The kind of a crash report name: its beginning up to the first ".", digit or "_"; "unknown" without one.
QString FWCDiagnosticsCrashReportKind(const QString& name);
// The report names to copy from a folder listing: those of the product or of panics, at most 10 per kind, the
// ones that sort last.
QStringList FWCDiagnosticsCrashReportsToCopy(const QStringList& names);
// Appends "<padding><name>: <version>\n": the name right-aligned in 44 columns (the whole path for the kernel
// extension, else the last component); a null version is "not installed".
void FWCAppendBundleVersion(QString& text, const QString& path, const QString& version);
// "<m>months <d>days <h>hours <min>minutes" from boot to now, in the calendar of `now`'s time zone.
QString FWCDiagnosticsUptime(const QDateTime& boot, const QDateTime& now);

// --- Gathering --------------------------------------------------------------------------------------------------

// Reads what only an administrator may read. Each answers nullopt when the read failed.
class FWCDiagnosticsPrivilegedReader {
public:
    virtual ~FWCDiagnosticsPrivilegedReader() = default;
    virtual std::optional<QByteArray> readFile(const QString& path) = 0;
    virtual std::optional<QStringList> listFolder(const QString& path) = 0;
};
// The reader over the privileged shell (pkexec or sudo once for the report); null when root was refused.
std::unique_ptr<FWCDiagnosticsPrivilegedReader> FWCMakeShellPrivilegedReader();

// One alert: its localization keys (table "DiagnosticsReport"), a value for a format key, and button titles.
struct FWCDiagnosticsAlert {
    QString messageKey;
    QString informativeKey;
    QString informativeArgument; // empty: the informative key is no format
    QStringList buttons;
};

struct FWCDiagnosticsSources {
    // Asks for the administrator right with the prompt; nil when cancelled or refused.
    std::function<FWAuthorizationRef(const QString& prompt)> acquireRights;
    // Opens the privileged reads for the report; null when root is refused.
    std::function<std::unique_ptr<FWCDiagnosticsPrivilegedReader>()> openPrivilegedReader;
    // The daemon session; null without one.
    std::function<NS::Ref<FWDaemonProtocol>()> daemon;
    // Runs the kernel-extension listing with its standard output into the file; answers the exit status
    // (-1: it could not be run).
    std::function<int(const QString& outputPath)> runKextstat;
    // A system value by its name ("kern.version", "hw.model", "machdep.cpu.brand_string", "systemVersion");
    // empty when unknown.
    std::function<QString(const QString& name)> systemValue;
    // The boot time in seconds since 1970 (0: unknown) and now.
    std::function<double()> bootTime;
    std::function<QDateTime()> now;
    // The app's own information dictionary as text, and the installed bundle versions (path -> version).
    std::function<QString()> bundleInfo;
    std::function<QString(const QString& bundlePath)> bundleVersion;
    // Runs an alert modally and answers the index of the button chosen.
    std::function<int(const FWCDiagnosticsAlert&)> runAlert;
    // Shows (true) or takes away (false) the progress window.
    std::function<void(bool)> showProgress;
    // Shows the archive in the file manager.
    std::function<void(const QString& archivePath)> reveal;
};

// The sources of the running app: polkit, the privileged shell, the daemon proxy, the system.
FWCDiagnosticsSources FWCDefaultDiagnosticsSources();

enum class FWCDiagnosticsOutcome { Cancelled, NotAuthorized, NoFolder, ArchiveFailed, Made };

// The report folder's first choice ("~/Desktop/Ferrowall Diagnostics") and the archive beside a folder.
QString FWCDiagnosticsReportFolder();
QString FWCDiagnosticsArchivePath(const QString& folder = FWCDiagnosticsReportFolder());
// The first report folder whose name and archive name are both free: the first choice, else the first
// choice with " 2", " 3", ...; empty when none is. Nothing of the user's is ever replaced or removed.
QString FWCDiagnosticsFreeReportFolder();

// Makes the report with the sources (unset members take the defaults).
FWCDiagnosticsOutcome FWCCreateDiagnosticsReport(FWCDiagnosticsSources sources);
void FWCCreateDiagnosticsReport();

// The privileged shell's command lines: fixed texts, the path only as the variable they name.
inline constexpr char FWCDiagnosticsPathVariable[] = "FWC_DIAGNOSTICS_PATH";
inline constexpr char FWCDiagnosticsCatCommand[] = "exec /bin/cat -- \"$FWC_DIAGNOSTICS_PATH\"";
inline constexpr char FWCDiagnosticsListCommand[] = "exec /bin/ls -1 -- \"$FWC_DIAGNOSTICS_PATH\"";

// --- The small interface over it ----------------------------------------------------------------------------

// Runs the alert application-modal with the texts of the table "DiagnosticsReport"; answers the button index.
int FWCRunDiagnosticsAlert(const FWCDiagnosticsAlert& alert);
// The borderless "Collecting Data…" window (200 by 50) centred on the main window; false takes it away.
void FWCShowDiagnosticsProgress(bool shown);
// The progress window while it is shown (for tests); null otherwise.
NS::Ref<NS::Window> FWCDiagnosticsProgressWindow();
// Selects the archive in the file manager, in a viewer of its folder.
void FWCRevealInFileManager(const QString& path);
