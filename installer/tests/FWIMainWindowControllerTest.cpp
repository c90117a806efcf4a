// The main window: install-type detection, the pages from greeting to result with scripted answers, the
// questions it asks, quitting, the information text's links, and the application's menu and log window.

#include "FWIApplication.h"
#include "InstallerTestSupport.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Timer.h"

#include <cmath>

using itest::rooted;

class FWIMainWindowControllerTest : public itest::InstallerFixture {
protected:
    FWIMainWindowController::Hooks hooks()
    {
        FWIMainWindowController::Hooks h;
        h.terminate = [this] { ++terminations; };
        h.showLogWindow = [this] { ++logWindowShown; };
        h.requestUserAttention = [this] { ++attention; };
        h.playSystemSound = [this](int sound) { sounds.append(sound); };
        h.controlAndOptionHeld = [this] { return controlOption; };
        h.after = [](double seconds, std::function<void()> block) {
            NS::Timer::scheduledTimer(seconds, false, [block](NS::Timer&) { block(); });
        };
        return h;
    }
    // Runs a whole installation or removal from the page that starts it.
    void runToResult(FWIMainWindowController& c)
    {
        ASSERT_EQ(c.status(), 2);
        EXPECT_EQ(c.lowerPage(), FWIMainWindowController::LowerPage::Progress);
        EXPECT_FALSE(c.mayTerminate());
        ASSERT_TRUE(runUntil([&] { return c.status() == 3; }));
    }

    int terminations = 0, logWindowShown = 0, attention = 0;
    QList<int> sounds;
    bool controlOption = false;
};

TEST_F(FWIMainWindowControllerTest, InstallTypes)
{
    struct Case {
        int version;
        int kernel;
        bool outdated, kernelFile, hostRunning;
        QList<int> installed;
        int type;
        bool permissive;
        QString greeting;
    } cases[] = {
        {10009005, 14, false, true, true, {}, 0, false, "OSTooOldForThisVersion %@"},
        {10010005, 17, false, true, true, {}, 1, false, "OSTooNewForThisVersion %@"},
        {10010005, 9, false, true, true, {}, 1, false, "OSTooNewForThisVersion %@"},
        {10010005, 14, true, true, true, {}, 2, false, "ThisVersionIsOutdated"},
        {10010005, 14, false, false, true, {}, 3, false, "MachKernelMissing"},
        {10010005, 14, false, true, false, {}, 4, false, "kextdNotRunning"},
        {10010005, 14, false, true, true, {}, 5, true, "InstallFromScratchGreeting %@"},
        {10010005, 14, false, true, true, {3828}, 6, true, "InstallNewerGreeting %@"},
        {10010005, 14, false, true, true, {3829}, 6, false, "InstallNewerGreeting %@"},
        {10010005, 14, false, true, true, {4722}, 7, false, "InstallSameGreeting %@"},
        {10010005, 14, false, true, true, {5000}, 8, false, "InstallOtherGreeting %@"},
        {10010005, 14, false, true, true, {3000, 4722}, 9, true, "InstallOtherGreeting %@"},
    };
    for (const Case& k : cases) {
        SetUp();
        systemVersion = k.version;
        kernelMajor = k.kernel;
        outdated = k.outdated;
        kernelFile = k.kernelFile;
        kernelHostRunning = k.hostRunning;
        const char* places[] = {"/Library/Ferrowall/Ferrowall Agent.app", "/Library/Ferrowall/Ferrowall UIAgent.app"};
        for (qsizetype i = 0; i < k.installed.size(); ++i)
            itest::makeBundle(rooted(QString::fromUtf8(places[i])), k.installed[i], "x");
        FWIMainWindowController c(hooks());
        EXPECT_EQ(c.installType(), k.type) << k.type;
        EXPECT_EQ(c.installer().shouldActivatePermissiveMode(), k.permissive) << k.type << " " << k.installed.value(0);
        EXPECT_EQ(FWIComponent::showFWCOnNextBoot(), k.type == 5);
        EXPECT_EQ(c.status(), 0);
        EXPECT_TRUE(c.infoString().text.startsWith(k.greeting.section(' ', 0, 0))) << c.infoString().text.toStdString();
        EXPECT_EQ(c.continueButtonTitle(), k.type >= 5 ? "Continue" : "Quit");
        EXPECT_EQ(c.resultImageName(), k.type >= 5 ? "" : "Failure");
        EXPECT_EQ(c.infoStringIsRed(), k.type < 5);
        TearDown();
    }
    SetUp();
}

TEST_F(FWIMainWindowControllerTest, UnreadableVersionsAreNeverTakenForBuildZero)
{
    // Something of unknown version is installed: it is replaced as when several versions are found.
    itest::makeBundle(rooted("/Library/Ferrowall/Ferrowall Agent.app"), 1, "a", {{"CFBundleVersion", "3.7.1"}});
    {
        FWIMainWindowController c(hooks());
        EXPECT_EQ(c.installType(), FWIMainWindowController::SeveralVersions);
        EXPECT_TRUE(c.installer().shouldActivatePermissiveMode());
        EXPECT_TRUE(c.allowsContinuing());
        EXPECT_TRUE(logContains("INFO: Installation mode: Installed version unknown"));
    }
    // This installer's own version cannot be read: it refuses, in red, and only quits.
    QDir(rooted("/Library/Ferrowall")).removeRecursively();
    FWISystem::shared().installerInfoDictionary = [] {
        return QVariantMap{{"CFBundleVersion", "3.7.1"}, {"CFBundleShortVersionString", "3.7.1"}};
    };
    FWIMainWindowController c(hooks());
    EXPECT_EQ(c.installType(), FWIMainWindowController::InstallerVersionUnreadable);
    EXPECT_FALSE(c.allowsContinuing());
    EXPECT_FALSE(c.installer().shouldActivatePermissiveMode());
    EXPECT_EQ(c.infoString().text, "InstallerVersionUnreadable CFBundleVersion \"3.7.1\" is not a build number");
    EXPECT_TRUE(c.infoStringIsRed());
    EXPECT_EQ(c.resultImageName(), "Failure");
    EXPECT_EQ(c.continueButtonTitle(), "Quit");
    EXPECT_TRUE(logContains("ERROR: This installer's version cannot be read: CFBundleVersion \"3.7.1\" is not a build number"));
    NS::ScriptedResponder script;
    c.continueButtonAction();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(c.status(), 0);
}

TEST_F(FWIMainWindowControllerTest, TooOldSystemNamesItsVersionAndOnlyQuits)
{
    systemVersion = 10009005;
    FWIMainWindowController c(hooks());
    EXPECT_EQ(c.currentOSVersion(), "10.9.5");
    EXPECT_EQ(c.infoString().text, "OSTooOldForThisVersion 10.9.5");
    NS::ScriptedResponder script;
    c.continueButtonAction();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(script.records().empty());
}

TEST_F(FWIMainWindowControllerTest, InstallerWalksGreetingLicenceProgressAndResult)
{
    FWIMainWindowController c(hooks());
    c.installer().shell().setDebugMode(true);
    EXPECT_EQ(c.windowTitle(), "InstallerWindowTitle");
    EXPECT_EQ(c.topPage(), FWIMainWindowController::TopPage::Installer);
    EXPECT_FALSE(c.isCheckboxVisible());
    EXPECT_FALSE(c.isRetryButtonVisible());
    NS::ScriptedResponder script;
    // The restart notice: Cancel keeps the greeting, OK goes on to the licence.
    script.enqueue(NS::ScriptedResponder::Answer::button(1));
    c.continueButtonAction();
    EXPECT_EQ(c.status(), 0);
    script.enqueue(NS::ScriptedResponder::Answer::button(0));
    c.continueButtonAction();
    ASSERT_EQ(script.requests().size(), 2u);
    EXPECT_EQ(script.requests()[1].messageText, "RebootOnInstallAlertMessage");
    EXPECT_EQ(script.requests()[1].buttons, (QStringList{"RebootInfoAlertOKButton", "RebootInfoAlertCancelButton"}));
    EXPECT_EQ(c.status(), 1);
    EXPECT_EQ(c.topPage(), FWIMainWindowController::TopPage::License);
    EXPECT_TRUE(c.licenseFilePath().endsWith("/License Agreement.rtf"));
    EXPECT_TRUE(c.infoString().text.isEmpty());
    // Declining and going back keeps the licence page.
    script.enqueue(NS::ScriptedResponder::Answer::button(0));
    c.declineLicenseAction();
    EXPECT_EQ(c.status(), 1);
    EXPECT_EQ(terminations, 0);
    c.continueButtonAction();
    runToResult(c);
    EXPECT_TRUE(c.didSucceed());
    EXPECT_EQ(c.resultImageName(), "Success");
    EXPECT_EQ(sounds, QList<int>{22});
    EXPECT_EQ(attention, 1);
    // A dry run installed nothing: it says so, and its last button quits instead of restarting.
    EXPECT_EQ(c.continueButtonTitle(), "Quit");
    EXPECT_EQ(c.infoString().text, "InstallationDryRunCompleted");
    EXPECT_FALSE(c.isRetryButtonVisible());
    EXPECT_DOUBLE_EQ(c.progress(), 1.0);
    EXPECT_FALSE(c.shouldShowShutdownSheet()) << "nothing waits for a restart";
    c.continueButtonAction();
    EXPECT_EQ(c.status(), 4);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(c.isContinueButtonEnabled());
}

TEST_F(FWIMainWindowControllerTest, SuccessfulRealRunRestarts)
{
    FWIMainWindowController c(hooks());
    NS::ScriptedResponder script;
    c.setStatus(1);
    c.continueButtonAction();
    runToResult(c);
    ASSERT_TRUE(c.didSucceed()) << FWILogLines().join("").toStdString();
    EXPECT_TRUE(QFileInfo::exists(rooted("/Library/Ferrowall/fwd.bundle/Contents/Resources/factory.xpl")));
    EXPECT_EQ(c.continueButtonTitle(), "Restart Now");
    EXPECT_EQ(c.infoString().text, "InstallationCompletedWithSuccess");
    c.continueButtonAction();
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(c.status(), 4);
}

TEST_F(FWIMainWindowControllerTest, FailureOffersTheLogAndRetry)
{
    FWIMainWindowController c(hooks());
    QDir(resources + "/fwd.bundle").removeRecursively();
    NS::ScriptedResponder script;
    c.setStatus(1);
    c.continueButtonAction();
    runToResult(c);
    EXPECT_FALSE(c.didSucceed());
    EXPECT_EQ(c.resultImageName(), "Failure");
    EXPECT_TRUE(c.isRetryButtonVisible());
    EXPECT_EQ(c.continueButtonTitle(), "Open Log");
    EXPECT_EQ(c.infoString().text, "InstallationCompletedWithErrorInLog");
    EXPECT_TRUE(c.infoStringIsRed());
    c.continueButtonAction();
    EXPECT_EQ(logWindowShown, 1);
    EXPECT_EQ(c.status(), 3);
    // Retry after the resource is back.
    makeResources(resources);
    c.retryButtonAction();
    EXPECT_EQ(c.resultImageName(), "");
    EXPECT_TRUE(logContains("INFO: ======================================================="));
    EXPECT_TRUE(logContains("INFO: Retry..."));
    runToResult(c);
    EXPECT_TRUE(c.didSucceed());
    EXPECT_FALSE(c.isRetryButtonVisible());
}

TEST_F(FWIMainWindowControllerTest, OtherSessionsAreAskedAbout)
{
    sessions = 3;
    FWIMainWindowController c(hooks());
    c.installer().shell().setDebugMode(true);
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::button(0));
    c.setStatus(2);
    EXPECT_EQ(c.status(), 0);
    script.enqueue(NS::ScriptedResponder::Answer::button(1));
    c.setStatus(2);
    ASSERT_EQ(script.requests().size(), 2u);
    EXPECT_EQ(script.requests()[0].messageText, "_otherUsersAreLoggedInAlertMessageText");
    EXPECT_EQ(script.requests()[0].informativeText, "_otherUsersAreLoggedInAlertInformativeTextFormat 2");
    EXPECT_EQ(script.requests()[0].buttons, (QStringList{"_otherUsersAreLoggedInAlertOKButtonTitle", "_otherUsersAreLoggedInAlertContinueAnywayButtonTitle"}));
    runToResult(c);
    sessions = 2;
    c.retryButtonAction();
    EXPECT_EQ(script.requests().back().informativeText, "_otherUsersAreLoggedInAlertInformativeTextSingular");
}

TEST_F(FWIMainWindowControllerTest, QuittingIsRefusedWhileWorkingAndAsksAfterwards)
{
    FWInstallerAppDelegate app(hooks(), [this] { ++terminations; });
    auto& c = app.mainWindowController();
    EXPECT_TRUE(app.validateMenuItem("Quit Ferrowall Installer", true, "Ferrowall Installer").enabled);
    NS::ScriptedResponder script;
    c.setStatus(1);
    c.continueButtonAction();
    ASSERT_EQ(c.status(), 2);
    EXPECT_FALSE(app.validateMenuItem("Quit Ferrowall Installer", true, "Ferrowall Installer").enabled);
    EXPECT_FALSE(app.applicationShouldTerminate());
    app.terminate();
    EXPECT_EQ(terminations, 0);
    runToResult(c);
    // After the run, quitting asks to restart or shut down; a successful run offers no Cancel.
    script.enqueue(NS::ScriptedResponder::Answer::button(1));
    app.terminate();
    ASSERT_FALSE(script.requests().empty());
    EXPECT_EQ(script.requests().back().messageText, "To complete the installation, you must restart or shut down now.");
    EXPECT_EQ(script.requests().back().buttons, (QStringList{"Restart", "Shut Down"}));
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(c.status(), 4);
    EXPECT_TRUE(app.mayTerminate());
}

TEST_F(FWIMainWindowControllerTest, ShutdownQuestionAfterAFailureCanBeCancelled)
{
    FWInstallerAppDelegate app(hooks(), [this] { ++terminations; });
    auto& c = app.mainWindowController();
    QDir(resources + "/fwd.bundle").removeRecursively();
    NS::ScriptedResponder script;
    c.setStatus(1);
    c.continueButtonAction();
    runToResult(c);
    script.enqueue(NS::ScriptedResponder::Answer::button(2));
    app.terminate();
    EXPECT_EQ(script.requests().back().buttons, (QStringList{"Restart", "Shut Down", "Cancel"}));
    EXPECT_EQ(c.status(), 3);
    EXPECT_EQ(restarts + shutdowns, 0);
    EXPECT_TRUE(c.shouldShowShutdownSheet());
    // During a system shutdown no question is asked.
    c.workspaceWillPowerOff();
    EXPECT_FALSE(c.shouldShowShutdownSheet());
    app.terminate();
    EXPECT_EQ(terminations, 1);
}

TEST_F(FWIMainWindowControllerTest, UninstallerSkipsTheLicenceAndRemovesSettingsOnRequest)
{
    bundleIdentifier = "io.quorv.FerrowallUninstaller";
    FWInstallerAppDelegate app(hooks(), [this] { ++terminations; });
    auto& c = app.mainWindowController();
    EXPECT_TRUE(c.isUninstaller());
    EXPECT_TRUE(app.isUninstaller());
    EXPECT_EQ(c.installType(), 5);
    EXPECT_EQ(c.windowTitle(), "UninstallerWindowTitle");
    EXPECT_EQ(c.infoString().text, "UninstallerGreeting");
    EXPECT_TRUE(c.isCheckboxVisible());
    c.setCheckboxState(true);
    itest::writeText(NS::Paths::homeDirectory() + "/Library/Logs/Ferrowall Agent.log", "x");
    itest::makeBundle(rooted("/Library/Ferrowall/Ferrowall Uninstaller.app"), 4722, "u");
    itest::makeBundle(rooted("/Library/Ferrowall/Ferrowall Agent.app"), 4722, "a");
    NS::ScriptedResponder script;
    c.continueButtonAction();
    EXPECT_EQ(script.requests().at(0).messageText, "RebootOnUninstallAlertMessage");
    EXPECT_FALSE(c.isCheckboxVisible());
    runToResult(c);
    EXPECT_TRUE(c.didSucceed());
    EXPECT_EQ(c.infoString().text, "RemovalCompletedWithSuccess");
    EXPECT_EQ(c.resultImageName(), "");
    EXPECT_FALSE(QFileInfo::exists(NS::Paths::homeDirectory() + "/Library/Logs/Ferrowall Agent.log"));
    // The running uninstaller neither stops nor removes its own bundle (its folder goes with /Library/Ferrowall).
    EXPECT_FALSE(logContains("Removing " + rooted("/Library/Ferrowall/Ferrowall Uninstaller.app")));
    EXPECT_TRUE(logContains("Removing " + rooted("/Library/Ferrowall/Ferrowall Agent.app")));
    // Its menu shows its own name.
    EXPECT_EQ(app.validateMenuItem("Quit Ferrowall Installer", true, "Ferrowall Uninstaller").title, "Quit Ferrowall Uninstaller");
    EXPECT_EQ(app.validateMenuItem("Hide Others", false, "Ferrowall Uninstaller").title, "Hide Others");
}

TEST_F(FWIMainWindowControllerTest, CommandLoggingIsSwitchedOnWithControlAndOption)
{
    FWIMainWindowController c(hooks());
    controlOption = true;
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::button(1));
    c.continueButtonAction();
    EXPECT_TRUE(c.installer().logCommandExecution());
}

TEST(FWIMainWindowLayoutTest, LinkMarkup)
{
    struct Case {
        QString markup;
        QString text;
        std::vector<std::pair<QString, QString>> links; // linked text, address
    } cases[] = {
        {"Plain text", "Plain text", {}},
        {"See {our site|https://example.invalid/} now", "See our site now", {{"our site", "https://example.invalid/"}}},
        {"{a|https://a.invalid/} and {b|https://b.invalid/}", "a and b", {{"a", "https://a.invalid/"}, {"b", "https://b.invalid/"}}},
        {"Unclosed {brace|x", "Unclosed {brace|x", {}},
        {"No bar {here} {x|https://x.invalid/}", "No bar {here} x", {{"x", "https://x.invalid/"}}},
        {"Nested {{a|https://a.invalid/}", "Nested {a", {{"a", "https://a.invalid/"}}},
        {"Empty {|} end", "Empty  end", {{"", ""}}},
    };
    for (const Case& c : cases) {
        const FWILinkedText t = FWIResolveLinkMarkup(c.markup);
        EXPECT_EQ(t.text, c.text) << c.markup.toStdString();
        ASSERT_EQ(t.links.size(), c.links.size()) << c.markup.toStdString();
        for (size_t i = 0; i < t.links.size(); ++i) {
            EXPECT_EQ(t.text.mid(t.links[i].location, t.links[i].length), c.links[i].first);
            EXPECT_EQ(t.links[i].url, QUrl(c.links[i].second));
        }
    }
}

TEST(FWIMainWindowLayoutTest, ButtonRows)
{
    const FWIButtonRow alone = FWIRetryButtonLayout(400, 101, 80, false);
    EXPECT_EQ(alone.continueX, std::round(200 - 50.5));
    const FWIButtonRow both = FWIRetryButtonLayout(400, 101, 80, true);
    EXPECT_EQ(both.retryWidth, 101);
    EXPECT_EQ(both.continueWidth, 101);
    EXPECT_EQ(both.retryX, 99);
    EXPECT_EQ(both.continueX, 200);
    const auto [x, width] = FWIResizingButtonFrame(100, 120, 80, 100);
    EXPECT_EQ(width, 140);
    EXPECT_EQ(x, 160 - 70);
}

TEST_F(FWIMainWindowControllerTest, LogWindowFiltersErrorsAndFollowsTheLog)
{
    FWILogWindowController log;
    FWILog(FWILogInfo, "first");
    FWILog(FWILogError, "broken");
    FWILog(FWILogInfo, "second");
    EXPECT_EQ(log.text(), "INFO: first\nERROR: broken\nINFO: second\n");
    EXPECT_FALSE(log.entries()[0].bold);
    EXPECT_TRUE(log.entries()[1].bold);
    log.filterSelectionDidChange(1);
    EXPECT_TRUE(log.showsErrorsOnly());
    EXPECT_EQ(log.text(), "ERROR: broken\n");
    FWILog(FWILogInfo, "third");
    FWILog(FWILogError, "again");
    EXPECT_EQ(log.text(), "ERROR: broken\nERROR: again\n");
    EXPECT_EQ(log.scrolledToEntry(), 1);
    log.filterSelectionDidChange(0);
    EXPECT_EQ(log.text(), "INFO: first\nERROR: broken\nINFO: second\nINFO: third\nERROR: again\n");
    EXPECT_EQ(log.scrolledToEntry(), 4);
}

TEST(FWISystemVersionTest, FromTheDarwinRelease)
{
    const std::pair<const char*, int> cases[] = {
        {"14.5.0", 10010005}, {"13.4.0", 10009004}, {"16.7.0", 10012007}, {"14.0", 10010000},
        {"", 0}, {"14", 0}, {"x.5.0", 0}, {"14.y.0", 0}, {"4.1.0", 0},
    };
    for (const auto& [release, number] : cases)
        EXPECT_EQ(FWISystemVersionFromDarwinRelease(QString::fromUtf8(release)), number) << release;
}

TEST(FWISessionCountTest, GraphicalSessionsOfLogind)
{
    const QString folder = NS::Paths::resolve(QStringLiteral("/run/systemd/sessions"));
    QDir(folder).removeRecursively();
    EXPECT_EQ(FWICountGraphicalSessions(folder), 0);
    itest::writeText(folder + "/1", "UID=1000\nTYPE=x11\nSTATE=active\n");
    itest::writeText(folder + "/2", "UID=1001\nTYPE=wayland\nSTATE=online\n");
    itest::writeText(folder + "/3", "UID=1002\nTYPE=tty\nSTATE=active\n");
    itest::writeText(folder + "/4", "UID=1003\nTYPE=x11\nSTATE=closing\n");
    itest::writeText(folder + "/5.ref", "TYPEX=x11\n");
    EXPECT_EQ(FWICountGraphicalSessions(folder), 2);
}
