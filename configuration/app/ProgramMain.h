#pragma once
// The configuration app's start as a program, shared by the shipped main and its test build: protection of
// the verified program, the privileged shell's helper, the page engine, the log file, the command line.

#include "FWCAppDelegate.h"

#include <functional>

// Runs the app; `completeHooks` (the test build's) may add to the delegate's window hooks.
int FWCConfigurationProgramMain(int argc, char** argv, std::function<void(FWCAppDelegate::Hooks&)> completeHooks = {});
