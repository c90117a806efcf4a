#pragma once
// The agent program: its start-up around FWAAppDelegate, shared by the shipped program and by programs that
// run the whole agent with other windows (end-to-end tests answer its alerts from a script).

#include "FWAAlertPresenter.h"
#include "FWAUserNotificationCenter.h"

#include "appkit/Application.h"

#include <functional>
#include <memory>

class FWAAppDelegate;

struct FWAAgentMainOptions {
    // The windows; nil makes the agent's own (FWAWindowPresenter).
    std::function<std::shared_ptr<FWAAlertPresenter>(const NS::Ref<NS::Application>& app,
                                                     const NS::Ref<FWAUserNotificationCenter>& notifications)>
        makePresenter;
    // The shipped agent writes its messages to its log file; a test reads them on standard error.
    bool logToFile = true;
    // Called once the agent has finished launching, with whether it holds its daemon session.
    std::function<void(bool connected)> didFinishLaunching;
    // Called once with the application's delegate, after didFinishLaunching (the pictures script reaches the
    // tray item through it).
    std::function<void(const NS::Ref<FWAAppDelegate>& delegate)> didLaunchDelegate;
};

// Starts the agent and runs it until it terminates; answers the exit status.
int FWAAgentMain(const FWAAgentMainOptions& options = {});

