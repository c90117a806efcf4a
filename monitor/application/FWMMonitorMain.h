#pragma once
// The network monitor program: its start-up around FWNetworkMonitorAppDelegate, shared by the shipped
// program and by tests that run it as a separate process.
//
// In order: URL commands (a second start hands its URLs to the running monitor and ends; without URLs it asks
// the running monitor to show its live window), the live data source (the monitor's kernel connection and
// daemon session; when they cannot be opened an alert says so and the program ends), the error output to the
// program's log file, the application and its delegate, then the run loop until the delegate or the
// daemon's death ends it.

#include <QStringList>
#include <functional>

class FWMDocumentController;

struct FWMMonitorMainOptions {
    // Sends the error output to the program's log file (the shipped program); unset keeps it.
    std::function<void()> redirectErrorOutput;
    // URLs given on the command line ("x-ferrowall-monitor:..." commands).
    QStringList urls;
    // Called once the program runs with its documents (programs built around the monitor, such as test
    // drivers, start their work here), and before the program ends.
    std::function<void(FWMDocumentController& documents)> didFinishLaunching;
    std::function<void()> willEnd;
};

int FWMMonitorMain(const FWMMonitorMainOptions& options = {});
// The alert of a monitor that cannot reach the daemon.
void FWMTellTheDaemonCannotBeReached();

// The monitor's bundle identifier: its preferences domain and the name of its URL-command channel.
inline const QString FWMMonitorBundleIdentifier = QStringLiteral("io.quorv.FerrowallNetworkMonitor");
// What a second start without URLs sends the running monitor: show the live window.
inline const QString FWMReopenURL = QStringLiteral("x-ferrowall-monitor:reopen");
