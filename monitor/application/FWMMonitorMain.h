#pragma once
// The network monitor program: its start-up around FWNetworkMonitorAppDelegate, shared by the shipped
// program and by tests that run it as a separate process.
//
// In order: the live data source (the monitor's kernel connection and daemon session; the program ends at
// once when they cannot be opened), the error output to the program's log file, URL commands (a second
// start hands its URLs to the running monitor and ends), the application and its delegate, then the run
// loop until the delegate or the daemon's death ends it.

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

// The monitor's bundle identifier: its preferences domain and the name of its URL-command channel.
inline const QString FWMMonitorBundleIdentifier = QStringLiteral("io.quorv.FerrowallNetworkMonitor");
