// The installer's and the uninstaller's pictures (one program built twice; this taker runs in either
// bundle): the program's start as it ships, with its shell in debug mode, so that nothing is installed or
// removed (commands are only logged), as `--dry-run` does. The installer's dry run works on an empty root of
// its own, as a person's under a scratch FERROWALL_ROOT (in the pictures' root the other programs' bundles
// stand, whose checks a dry run that copies nothing would fail on). The main window's pages as a person
// walks through them with its Continue button: the greeting, the licence (the installer; the restart notice
// before it is answered OK) and the result, "done" or "error"; then the log window, from its Open Log button
// after an error, else as the program shows it.

#include "Screenshots.h"

#include "FWIApplication.h"
#include "FWIMainWindowController.h"
#include "FWIMainWindowViews.h"
#include "FWISystem.h"

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Timer.h"
#include "testsupport/WindowUser.h"

#include <QDir>
#include <QFile>

namespace {

using namespace screenshots;

void walk(FWInstallerAppDelegate& delegate)
{
    FWIMainWindowController& controller = delegate.mainWindowController();
    const auto views = delegate.mainWindowViews();
    const auto window = views ? views->window() : nullptr;
    if (!window || !runUntil([&] { return window->isVisible(); }, 10)) {
        failed(QStringLiteral("the main window did not open"));
        return;
    }
    settle(0.3);
    save(*window, QStringLiteral("main"), QStringLiteral("greeting"));
    if (window->menuBarWidget())
        saveMenuBar(window, QStringLiteral("main"));

    fwtest::WindowUser person(window);
    NS::ScriptedResponder answers; // the restart notice: OK
    // A click on Continue; true once the controller has reached `status` (the next page).
    const auto next = [&](int status, double seconds, const QString& what) {
        answers.enqueue(NS::ScriptedResponder::Answer::button(0));
        person.click(NS::Ref<NS::View>(views->continueButton()));
        if (runUntil([&] { return controller.status() >= status; }, seconds))
            return true;
        failed(what);
        return false;
    };
    if (!delegate.isUninstaller()) {
        if (!next(1, 10, QStringLiteral("Continue did not lead to the licence")))
            return;
        settle(0.3);
        save(*window, QStringLiteral("main"), QStringLiteral("licence"));
    }
    // Continue (the licence agreed to) starts the work; its end is the result page.
    if (!next(3, 30, QStringLiteral("the work did not come to its result")))
        return;
    settle(0.3);
    const bool done = controller.didSucceed();
    save(*window, QStringLiteral("main"), done ? QStringLiteral("done") : QStringLiteral("error"));
    if (done) {
        if (const auto log = windowOpenedBy([&] { delegate.showLogWindow(); }, QStringLiteral("the log window")))
            save(*log, QStringLiteral("log"), QStringLiteral("done"));
        return;
    }
    const auto openLog = person.find(fwtest::Role::Button, QStringLiteral("Open Log"));
    if (!openLog) {
        failed(QStringLiteral("the error page offers no Open Log button"));
        return;
    }
    if (const auto log = windowOpenedBy([&] { person.click(openLog); }, QStringLiteral("the log window (Open Log)")))
        save(*log, QStringLiteral("log"), QStringLiteral("error"));
}

} // namespace

int main(int argc, char** argv)
{
    auto app = NS::Application::sharedApplication();
    FWIMainWindowController::Hooks hooks;
    hooks.after = [](double seconds, std::function<void()> block) {
        NS::Timer::scheduledTimer(seconds, false, [block](NS::Timer&) { block(); });
    };
    if (!FWIIsUninstaller()) {
        const QString empty = qEnvironmentVariable("FERROWALL_ROOT") + QStringLiteral("/installer-dry-run");
        QDir().mkpath(empty);
        qputenv("FERROWALL_ROOT", QFile::encodeName(empty));
    }
    FWInstallerAppDelegate delegate(hooks, [] {});
    if (!screenshots::begin(argc, argv, delegate.isUninstaller() ? QStringLiteral("uninstaller") : QStringLiteral("installer")))
        return 2;
    delegate.mainWindowController().installer().shell().setDebugMode(true);
    app->finishLaunching();
    delegate.loadMainWindow();
    NS::Timer::scheduledTimer(0.5, false, [&delegate](NS::Timer&) {
        walk(delegate);
        finish();
    });
    app->run();
    return 0;
}
