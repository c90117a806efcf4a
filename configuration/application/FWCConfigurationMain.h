#pragma once
// The configuration app's program: its start-up around FWCAppDelegate, shared by the shipped program and by
// programs that run the whole app with scripted answers (end-to-end tests).
//
// In order: the program's domain, the error output to the program's log file, the application object
// (FWCApplication, with its defaults), the shared preferences as the app's, the daemon bridge (its failure
// alert's buttons filled: the download page, the diagnostics report, the restart), the delegate (without a
// session the bridge has shown its alert and quit the app: the program ends there), URL commands (a second
// start hands its URLs to the app that runs already and ends), the launch, then the run loop.

#include "FWCAppDelegate.h"

#include <QStringList>
#include <functional>

struct FWCConfigurationMainOptions {
    // Sends the error output to the program's log file (the shipped program); unset keeps it.
    std::function<void()> redirectErrorOutput;
    // URLs given on the command line ("x-ferrowall-configuration:..." commands) and files to open.
    QStringList urls;
    QStringList files;
    // Fills the window hooks of the delegate (the window layer); the defaults leave them unset.
    std::function<void(FWCAppDelegate::Hooks&)> completeHooks;
};

int FWCConfigurationMain(const FWCConfigurationMainOptions& options = {});

// The app's bundle identifier: its preferences domain and the name of its URL-command channel.
inline const QString FWCConfigurationBundleIdentifier = QStringLiteral("io.quorv.FerrowallConfiguration");
