#pragma once
// Questions about the running system: time from the monotonic clock, uptime and boot time, whether the
// product was installed after the last boot, the kernel's major version and whether it is supported, the
// executable of a process, the processes of a name, and the relation between a bundle and its executable.
//
// Every answer from the system comes through one FWSystemInformation source, which tests replace. The
// default source reads Linux: CLOCK_MONOTONIC for absolute time (timebase 1/1), CLOCK_BOOTTIME for uptime,
// /proc/stat's btime for the boot time, /proc for the process table and executables. The kernel release is
// the Darwin release the product targets ("14.5.0"; the environment variable FERROWALL_DARWIN_RELEASE
// overrides it), so the compatibility checks run as they would on the supported systems.
//
// All functions may be called from any thread.

#include "foundation/Date.h"
#include "foundation/Object.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

class FWSystemInformation {
public:
    struct Timebase {
        quint32 numerator = 1;
        quint32 denominator = 1;
    };
    // One entry of the kernel's process table.
    struct Process {
        qint32 pid = 0;
        quint32 effectiveUID = 0;
        QByteArray command; // the kernel's command name, at most 16 bytes
    };

    virtual ~FWSystemInformation() = default;
    virtual std::optional<Timebase> timebase() const;
    virtual quint64 absoluteTime() const;
    virtual double uptime() const;                       // seconds since boot
    virtual std::optional<double> bootTime() const;      // whole seconds since 1970
    virtual std::optional<QString> kernelRelease() const; // "16.7.0"
    virtual std::optional<std::vector<Process>> processTable() const;
    virtual QByteArray executablePathForPID(qint32 pid) const; // empty when unknown

    // The source in use; setSystemInformation(nullptr) restores the default.
    static std::shared_ptr<FWSystemInformation> shared();
    static void setSystemInformation(std::shared_ptr<FWSystemInformation> source);
};

// --- Time ----------------------------------------------------------------------------------------------------
// Seconds for an absolute time: the time times numerator / denominator / 1e9 of the source's timebase,
// computed once per process (a failing timebase stops the program: nothing can be timed without it).
double FWTimeIntervalFromAbsoluteTime(quint64 absoluteTime);
double FWAbsoluteTimeNow();
double FWSystemUptime();
NS::Date FWBootDate();  // now minus the uptime
double FWBootTime();    // the kernel's boot time, seconds since 1970; 0 when unknown

// --- Installation and system version ------------------------------------------------------------------------
// The installer's install-time file: a property-list dictionary with "startTimestamp" (seconds since 2001).
QString FWInstallTimestampFile();
// YES when the install-time file's "startTimestamp", rounded down, is not earlier than the boot date rounded
// down; NO without file or time stamp.
bool FWInstalledSinceBoot();
int FWKernelMajorVersion(); // the number before the first "." of the release; 0 when unknown
int FWOSCompatibility();    // -1 below Darwin 10, 1 above Darwin 16, 0 in between

// --- Processes -----------------------------------------------------------------------------------------------
QString FWPathForPID(qint32 pid); // null when unknown
// The ids of the processes whose command name matches `name`, in table order. Without `allUsers` only
// processes of the guest account (201) and of regular users (above 499) count. A name longer than 16 bytes
// is compared on its first 16 bytes, and then the executable's file name must equal it whole.
QList<qint32> FWPIDsForProcessName(const QString& name, bool allUsers);
QList<qint32> FWPIDsForProcessNameOfAllUsers(const QString& name);
// Whether the user id is one of the system's own accounts rather than a person's login: the ids below the
// first login id (1000 on this system), "nobody" (65534) and the two "no user" values 0xFFFFFFFE and
// 0xFFFFFFFF. Their connections may be decided by any user's agent.
bool FWUserIDIsSystemAccount(quint32 userID);

// --- Bundles and executables ---------------------------------------------------------------------------------
// A bundle's build number: its CFBundleVersion, a string of decimal digits only ("4722"). A missing value, a
// value of another type or any other text ("3.7.1", " 4722", "+4722", "-1", more than 2^31 - 1) is no build
// number: nullopt, with the reason in `error` (naming the value as found).
std::optional<int> FWBundleBuildNumber(const QVariantMap& infoDictionary, QString* error = nullptr);
// The version for log lines: "3.7.1 (4722)" (CFBundleShortVersionString and the build number); without a
// short version only the build; when the build number cannot be read, the reason.
QString FWBundleVersionDescription(const QVariantMap& infoDictionary);
// The executable of the bundle at `path`; the path itself when there is no bundle or executable.
QString QVExecutablePathForBundlePath(const QString& path);
// The application or app-extension bundle an executable belongs to ("…/X.app/Contents/MacOS/X" → "…/X.app";
// "…/Y.appex/Contents/MacOS/Y" → "…/Y.appex"); the path itself (without a trailing "/") when it belongs to
// none; a null string for a null path.
QString QVApplicationPathForExecutablePath(const QString& path);
