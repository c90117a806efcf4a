// The application shell: the launch road on the virtual clock (which window shows when, the welcome window's
// version, a file handed over before the end of launching, command URLs), the refusal to go on without a
// session, the Trash check, the termination alert, the autosave follow-up, and the web pages the shell
// opens (German pages, the support question's details), and the help book the app ships.

#include "FWCAppDelegate.h"

#include "FWCApplication.h"
#include "FWCCommandURLs.h"
#include "FWCCoreModelSupport.h"
#include "FWCFilterScopes.h"
#include "FWCPreferencesController.h"
#include "FWCPreferencesLogic.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"

#include "appkit/Application.h"
#include "appkit/HelpManager.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "QVLocalizationPrivate.h"
#include "testsupport/WindowUser.h"

#include <QMenu>
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"
#include "RunLoopPasses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(700000000.0);
        auto standard = NS::UserDefaults::standardUserDefaults();
        for (const QString& key : {QStringLiteral("UseFlatFileAdapter"), QStringLiteral("AutosaveChanges"),
                                   FWCShowTerminationAlertKey, FWCLastShownWelcomeWindowVersionKey})
            standard->removeObject(key);
        // Registered defaults live as long as the process: start each test without the delegate's.
        auto registered = standard->volatileDomainForName(NS::RegistrationDomain);
        registered.remove(FWCShowTerminationAlertKey);
        standard->setVolatileDomain(registered, NS::RegistrationDomain);
        FWCApplication::registerApplicationDefaults();
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setObject(QStringLiteral("/earlier/Ferrowall Configuration.app"),
                                                     FWConfigurationAppBundlePath);
    }
    void TearDown() override
    {
        for (const auto& window : windows)
            window->orderOut(nullptr);
        if (previousMainMenu)
            NS::Application::sharedApplication()->setMainMenu(*previousMainMenu);
        // Delays a test left pending must not run in the next one.
        for (const auto& timer : timers)
            timer->invalidate();
        delegate.reset();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWResetDaemonProxyForTesting();
        NS::Clock::useRealTime();
    }
    // A delegate made with `h`, whose main menu is the application's until the test ends.
    void useMainMenuOf(const FWCAppDelegate::Hooks& h)
    {
        auto app = NS::Application::sharedApplication();
        if (!previousMainMenu)
            previousMainMenu = app->mainMenu();
        delegate = NS::make<FWCAppDelegate>(h);
        app->setMainMenu(delegate->makeMainMenu());
    }
    // A titled window in front, whose menu bar shows the application's main menu; it goes at the test's end.
    NS::Ref<NS::Window> frontTitledWindow()
    {
        auto window = NS::make<NS::Window>(NS::Rect{{100, 100}, {800, 300}}, NS::WindowStyleMaskTitled);
        window->setTitle(QStringLiteral("Ferrowall Configuration"));
        window->makeKeyAndOrderFront(nullptr);
        windows.push_back(window);
        return window;
    }
    // The running program's hooks with the windows and the system recorded, times after launch.
    FWCAppDelegate::Hooks hooks()
    {
        FWCAppDelegate::Hooks h = FWCAppDelegate::defaultHooks();
        const auto record = [this](const QString& event) {
            events << QStringLiteral("%1 @%2").arg(event).arg(NS::Clock::uptime() - launchedAt, 0, 'f', 2);
        };
        h.showRulesWindow = [record](const NS::Ref<FWCDocument>& document) {
            record(document ? QStringLiteral("rules") : QStringLiteral("rules without document"));
        };
        h.showWelcomeWindow = [record] { record(QStringLiteral("welcome")); };
        h.showPreferencesPane = [record](const QString& pane) { record(QStringLiteral("preferences ") + pane); };
        h.newRuleForProcessPath = [record](const NS::Ref<FWCDocument>&, const QString& path) {
            record(QStringLiteral("new rule ") + path);
        };
        h.setSaveMenuItemsHidden = [this](bool hidden) { saveItemsHidden = hidden; };
        h.runTerminationPanel = [this](const QString& message) {
            panels << message;
            return tickDontShowAgain;
        };
        h.runAlert = [this](const QString& message, const QString&, const QStringList& buttons) {
            alerts << message + QStringLiteral(" [") + buttons.join(QLatin1Char('|')) + QLatin1Char(']');
            return choice;
        };
        h.openURL = [this](const QString& url) { opened << url; };
        h.restartComputer = [record] { record(QStringLiteral("restart")); };
        h.createDiagnosticsReport = [record] { record(QStringLiteral("diagnostics report")); };
        h.terminate = [record] { record(QStringLiteral("terminate")); };
        // The program's timers on the virtual clock, kept so that the test can take back what is left.
        h.after = [this](double seconds, std::function<void()> block) {
            timers.push_back(NS::Timer::scheduledTimer(seconds, false, [block](NS::Timer&) { block(); }));
        };
        h.bundlePath = bundlePath;
        h.infoDictionary = info;
        h.preferredLocalization = localization;
        h.systemVersion = [] { return QStringLiteral("12.5.B7"); };
        h.agentVersion = [] { return QStringLiteral("3.7.1"); };
        h.machine = [this] { return machine; };
        return h;
    }
    // The launch road as the program runs it; `beforeFinish` runs between the two callbacks.
    void launch(const std::function<void()>& beforeFinish = {})
    {
        launchedAt = NS::Clock::uptime();
        delegate = NS::make<FWCAppDelegate>(hooks());
        ASSERT_TRUE(delegate->init());
        delegate->applicationWillFinishLaunching();
        if (beforeFinish)
            beforeFinish();
        delegate->applicationDidFinishLaunching();
    }

    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCAppDelegate> delegate;
    std::vector<NS::Ref<NS::Timer>> timers;
    std::vector<NS::Ref<NS::Window>> windows;
    std::optional<decltype(NS::Application::sharedApplication()->mainMenu())> previousMainMenu;
    double launchedAt = 0;
    QStringList events, panels, alerts, opened;
    std::optional<bool> saveItemsHidden;
    bool tickDontShowAgain = false;
    int choice = 0;
    QString bundlePath = QStringLiteral("/opt/Applications/Ferrowall Configuration.app");
    QVariantMap info{{QStringLiteral("WelcomeWindowVersion"), 3}};
    QString localization = QStringLiteral("en");
    QString machine = QStringLiteral("x86_64");
};

namespace {

// The rules window as far as the show-rules command reaches it: the scope and the window in front.
class LaunchRulesWindow : public FWCRulesWindowCommands {
public:
    std::function<void(const QString&)> record;
    int scope = -1;
    bool hasAttachedSheet() const override { return false; }
    void setDisabledRulesVisibility(bool) override {}
    void setFilterScope(int tag) override { scope = tag; }
    void setFilterStringScope(int) override {}
    void setFilterString(const QString&) override {}
    void showWindow() override { record(QStringLiteral("rules window: scope %1, shown").arg(scope)); }
    void beginAlertSheet(const NS::Ref<NS::Alert>&) override {}
    void setSelectedProfile(const NS::Ref<FWCProfile>&) override {}
    void showPopoverForProfile(const NS::Ref<FWCProfile>&, const NS::Ref<FWCNetworkTrigger>&) override {}
    void selectRulesAndEnsureVisible(const QList<NS::Ref<FWCRule>>&) override {}
    void inspectAndInsertRules(const QList<NS::Ref<FWCRule>>&) override {}
    void newRuleForExternallySuppliedProcessPath(const QString&) override {}
};

} // namespace

TEST_F(ShellTest, TheLaunchDecidesWhatShowsAndWhen)
{
    LaunchRulesWindow rulesWindow;
    rulesWindow.record = [this](const QString& event) {
        events << QStringLiteral("%1 @%2").arg(event).arg(NS::Clock::uptime() - launchedAt, 0, 'f', 2);
    };
    FWCSetRulesWindowProvider([&rulesWindow](FWCDocument&) -> FWCRulesWindowCommands* { return &rulesWindow; });
    const auto restore = qScopeGuard([] { FWCSetRulesWindowProvider({}); });
    struct Case {
        const char* name;
        QVariant bundleVersion, storedVersion;
        QStringList urls, files; // handed over before launching finished
        QStringList expected;    // within a second after launch
        qint64 storedAfter;
    };
    const QString none;
    const std::vector<Case> cases = {
        {"newer welcome page", 3, 2, {}, {}, {"rules @0.00", "welcome @0.10"}, 3},
        {"welcome page already shown", 3, 3, {}, {}, {"rules @0.00"}, 3},
        {"first start", 3, QVariant(), {}, {}, {"rules @0.00", "welcome @0.10"}, 3},
        {"older bundle", 2, 3, {}, {}, {"rules @0.00"}, 3},
        {"bundle without a welcome page", QVariant(), 1, {}, {}, {"rules @0.00"}, 1},
        {"started by a command", 3, 3, {"x-ferrowall-configuration:open-preferences?id=security"}, {},
         {"preferences security @0.00"}, 3},
        {"started by a command for the rules window", 3, 3, {"x-ferrowall-configuration:show-rules?filter=gui"}, {},
         {"rules window: scope 21, shown @0.00"}, 3},
        {"a URL that is not a command", 3, 3, {"https://example.test/"}, {}, {"rules @0.00"}, 3},
        {"file opened with the app", 3, 3, {}, {"/opt/first-tool", "/opt/tool"}, {"rules @0.00", "new rule /opt/tool @0.25"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        info = {};
        if (c.bundleVersion.isValid())
            info.insert(QStringLiteral("WelcomeWindowVersion"), c.bundleVersion);
        auto standard = NS::UserDefaults::standardUserDefaults();
        if (c.storedVersion.isValid())
            standard->setObject(c.storedVersion, FWCLastShownWelcomeWindowVersionKey);
        else
            standard->removeObject(FWCLastShownWelcomeWindowVersionKey);
        launch([&] {
            for (const QString& url : c.urls)
                delegate->getURL(url);
            for (const QString& file : c.files)
                delegate->openFile(file);
        });
        // Nothing delayed has happened at launch's end; the delays run on the clock, each at its time.
        for (const QString& e : events)
            EXPECT_TRUE(e.endsWith(QLatin1String("@0.00"))) << e.toStdString();
        NS::Clock::advance(0.09);
        EXPECT_EQ(events.filter(QStringLiteral("welcome")).size(), 0);
        NS::Clock::advance(0.91);
        EXPECT_EQ(events, c.expected);
        EXPECT_EQ(standard->integerForKey(FWCLastShownWelcomeWindowVersionKey), c.storedAfter);
        EXPECT_TRUE(delegate->didFinishLaunching());
        FWCCoreModelSupport::resetSharedInstanceForTesting();
    }
}

TEST_F(ShellTest, TheDocumentIsReadFromTheDaemonAtLaunchAndAFileLaterBecomesARuleAtOnce)
{
    launch();
    ASSERT_TRUE(delegate->document());
    EXPECT_FALSE(session->fetchClassNames.isEmpty()) << "the document reads the daemon's objects while it is made";
    EXPECT_EQ(saveItemsHidden, std::optional<bool>(true)) << "Save and Revert are hidden while the document autosaves";
    events.clear();
    EXPECT_TRUE(delegate->openFile(QStringLiteral("/opt/later")));
    EXPECT_EQ(events, QStringList{QStringLiteral("new rule /opt/later @0.00")});
    // The icon clicked again brings the rules window forward.
    events.clear();
    EXPECT_FALSE(delegate->applicationShouldHandleReopen());
    EXPECT_EQ(events, QStringList{QStringLiteral("rules @0.00")});
}

TEST_F(ShellTest, WithoutASessionTheBridgeAlertsAndNothingElseHappens)
{
    NS::ScriptedResponder script;
    QStringList bridgeActions;
    FWCCoreModelSupport::Environment e;
    e.session = []() -> NS::Ref<FWDaemonProtocol> { return nullptr; };
    e.connectionError = [] { return FWError::errorWithCode(9); };
    e.terminate = [&] { bridgeActions << QStringLiteral("terminate"); };
    FWCCoreModelSupport::makeSharedInstance(e);

    delegate = NS::make<FWCAppDelegate>(hooks());
    EXPECT_FALSE(delegate->init());
    EXPECT_EQ(bridgeActions, QStringList{QStringLiteral("terminate")});
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests().at(0).buttons.size(), 3);
    EXPECT_FALSE(NS::UserDefaults::standardUserDefaults()->objectForKey(FWCShowTerminationAlertKey).isValid())
        << "the delegate stops before registering its defaults";
}

TEST_F(ShellTest, ACopyInTheTrashAsksAndNeverBecomesTheCopyOtherProgramsUse)
{
    struct Case {
        const char* bundle;
        int choice;
        bool alert, terminates;
        const char* recordedPath;
    };
    const std::vector<Case> cases = {
        {"/home/u/.Trash/Ferrowall Configuration.app", 0, true, true, "/earlier/Ferrowall Configuration.app"},
        {"/Volumes/Disk/.Trashes/501/Ferrowall Configuration.app", 1, true, false, "/earlier/Ferrowall Configuration.app"},
        {"/home/u/.local/share/Trash/files/Ferrowall Configuration.app", 0, true, true, "/earlier/Ferrowall Configuration.app"},
        {"/media/u/Disk/.Trash-1000/files/Ferrowall Configuration.app", 1, true, false, "/earlier/Ferrowall Configuration.app"},
        {"/opt/Applications/Ferrowall Configuration.app", 0, false, false, "/opt/Applications/Ferrowall Configuration.app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        FWCUserDefaults::sharedInstance()->setObject(QStringLiteral("/earlier/Ferrowall Configuration.app"),
                                                     FWConfigurationAppBundlePath);
        events.clear();
        alerts.clear();
        bundlePath = QString::fromUtf8(c.bundle);
        choice = c.choice;
        launchedAt = NS::Clock::uptime();
        delegate = NS::make<FWCAppDelegate>(hooks());
        ASSERT_TRUE(delegate->init());
        delegate->applicationWillFinishLaunching();
        EXPECT_EQ(alerts.size(), c.alert ? 1 : 0);
        EXPECT_TRUE(events.filter(QStringLiteral("terminate")).isEmpty()) << "quitting waits for the next pass";
        runLoopPass();
        EXPECT_EQ(!events.filter(QStringLiteral("terminate")).isEmpty(), c.terminates);
        EXPECT_EQ(FWCUserDefaults::sharedInstance()->objectForKey(FWConfigurationAppBundlePath).toString(),
                  QString::fromUtf8(c.recordedPath));
        FWCCoreModelSupport::resetSharedInstanceForTesting();
    }
}

TEST_F(ShellTest, ClosingTheLastWindowQuitsAfterTheTerminationAlertWhileItIsOn)
{
    bundlePath = QStringLiteral("/opt/Tools/Ferrowall Configuration.app");
    launch();
    // On by default; not ticked: shown again next time.
    EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed());
    ASSERT_EQ(panels.size(), 1);
    EXPECT_TRUE(panels.at(0).contains(QLatin1String("Tools"))) << panels.at(0).toStdString();
    EXPECT_FALSE(panels.at(0).contains(QLatin1String("%@")));
    // Ticked: the alert is off for later closes, and the app quits all the same.
    tickDontShowAgain = true;
    EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_EQ(panels.size(), 2);
    EXPECT_FALSE(NS::UserDefaults::standardUserDefaults()->boolForKey(FWCShowTerminationAlertKey));
    EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_EQ(panels.size(), 2);
}

TEST_F(ShellTest, TurningAutosaveOffShowsSaveAndRevertAndTheDocumentFollows)
{
    launch();
    ASSERT_TRUE(delegate->document()->autosaveChanges());
    NS::UserDefaults::standardUserDefaults()->setBool(false, QStringLiteral("AutosaveChanges"));
    EXPECT_FALSE(delegate->document()->autosaveChanges());
    EXPECT_EQ(saveItemsHidden, std::optional<bool>(false));
    NS::UserDefaults::standardUserDefaults()->setBool(true, QStringLiteral("AutosaveChanges"));
    EXPECT_TRUE(delegate->document()->autosaveChanges());
    EXPECT_EQ(saveItemsHidden, std::optional<bool>(true));
}

TEST_F(ShellTest, WebPagesFollowTheLanguageAndTheSupportQuestionCarriesTheSystemsDetails)
{
    EXPECT_EQ(FWCLocalizedWebPageAddress(FWCFAQPageURL(), QStringLiteral("en")), FWCWebSiteAddress + "/ferrowall/faq.html");
    EXPECT_EQ(FWCLocalizedWebPageAddress(FWCFAQPageURL(), QStringLiteral("de")), FWCWebSiteAddress + "/ferrowall/faq-de.html");
    EXPECT_EQ(FWCLocalizedWebPageAddress(FWCSupportQuestionURL(), QStringLiteral("German")),
              FWCWebSiteAddress + "/products/ferrowall/support-de.html?topic=question");
    EXPECT_EQ(FWCLocalizedWebPageAddress(FWCFAQPageURL(), QStringLiteral("fr")), FWCFAQPageURL());

    struct Case {
        const char* localization;
        QString machine;
        int choice;
        QStringList opened;
    };
    const QString base = FWCWebSiteAddress + "/products/ferrowall/support";
    const std::vector<Case> cases = {
        {"en", QStringLiteral("i386"), 0, {base + ".html?topic=question&osversion=12.5.B7&version=3.7.1&cpu=Intel"}},
        {"en", QStringLiteral("Power Macintosh"), 0, {base + ".html?topic=question&osversion=12.5.B7&version=3.7.1&cpu=PowerPC"}},
        {"de", QStringLiteral("x86 64"), 0, {base + "-de.html?topic=question&osversion=12.5.B7&version=3.7.1&cpu=x86%2064"}},
        {"en", QString(), 0, {base + ".html?topic=question&osversion=12.5.B7&version=3.7.1&cpu=(null)"}},
        {"en", QStringLiteral("i386"), 1, {}},
        {"de", QStringLiteral("i386"), 2, {base + "-de.html?topic=question"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localization);
        opened.clear();
        localization = QString::fromUtf8(c.localization);
        machine = c.machine;
        choice = c.choice;
        delegate = NS::make<FWCAppDelegate>(hooks());
        delegate->support();
        EXPECT_EQ(opened, c.opened);
    }
    localization = QStringLiteral("de");
    opened.clear();
    delegate = NS::make<FWCAppDelegate>(hooks());
    delegate->openFAQPage();
    EXPECT_EQ(opened, QStringList{FWCWebSiteAddress + "/ferrowall/faq-de.html"});
}

TEST_F(ShellTest, MenuCommandsReachTheReportAndThePermissiveRestart)
{
    launch();
    events.clear();
    delegate->diagnosticsReport();
    EXPECT_EQ(events, QStringList{QStringLiteral("diagnostics report @0.00")});
    auto shared = FWCUserDefaults::sharedInstance();
    shared->setBool(false, FWMonitorShowSlider);
    choice = 1; // Cancel
    delegate->restartInPermissiveMode();
    EXPECT_FALSE(shared->boolForKey(FWMonitorShowSlider));
    choice = 0; // Restart
    delegate->restartInPermissiveMode();
    EXPECT_TRUE(shared->boolForKey(FWMonitorShowSlider));
    EXPECT_EQ(events.last(), QStringLiteral("restart @0.00"));
    shared->setBool(false, FWMonitorShowSlider);
}

TEST_F(ShellTest, TheApplicationAndTheDelegateRegisterTheAppsDefaults)
{
    auto standard = NS::UserDefaults::standardUserDefaults();
    standard->setVolatileDomain({}, NS::RegistrationDomain);
    EXPECT_FALSE(standard->objectForKey(QStringLiteral("AutosaveChanges")).isValid());
    auto app = NS::make<FWCApplication>();
    EXPECT_TRUE(std::dynamic_pointer_cast<FWApplication>(app)) << "typed keys only, as every program of the product";
    EXPECT_EQ(standard->objectForKey(QStringLiteral("AutosaveChanges")), QVariant(true));
    EXPECT_EQ(standard->objectForKey(QStringLiteral("UseFlatFileAdapter")), QVariant(false));
    EXPECT_EQ(standard->objectForKey(QStringLiteral("UseNSUserDefaults")), QVariant(false));
    EXPECT_FALSE(standard->objectForKey(FWCShowTerminationAlertKey).isValid());
    launch();
    EXPECT_EQ(standard->objectForKey(FWCShowTerminationAlertKey), QVariant(true));
}

} // namespace

// --- the main menu -------------------------------------------------------------------------------------------------

namespace {

// The application menu as an interface file gives it: a first item, the item with tag 1000 whose target is
// `target`, a last item.
NS::Ref<NS::Menu> mainMenuWithTaggedItem(const NS::ObjectRef& target, NS::Ref<NS::MenuItem>* tagged)
{
    auto applicationMenu = NS::make<NS::Menu>(QStringLiteral("App"));
    applicationMenu->addItem(NS::make<NS::MenuItem>(QStringLiteral("About"), QStringLiteral("showAboutWindow:"), QString()));
    *tagged = NS::make<NS::MenuItem>(QStringLiteral("Development Window"), QStringLiteral("makeKeyAndOrderFront:"), QString());
    (*tagged)->setTag(1000);
    (*tagged)->setTarget(target);
    applicationMenu->addItem(*tagged);
    applicationMenu->addItem(NS::make<NS::MenuItem>(QStringLiteral("Quit"), QStringLiteral("terminate:"), QString()));
    auto mainMenu = NS::make<NS::Menu>(QStringLiteral("Main"));
    auto first = NS::make<NS::MenuItem>(QStringLiteral("App"), QString(), QString());
    first->setSubmenu(applicationMenu);
    mainMenu->addItem(first);
    return mainMenu;
}

} // namespace

TEST_F(ShellTest, LaunchingRemovesTheApplicationMenusWindowItemAndItsWindow)
{
    auto app = NS::Application::sharedApplication();
    const auto restore = qScopeGuard([app, before = app->mainMenu()] { app->setMainMenu(before); });
    auto window = NS::make<NS::Window>(NS::Rect{{0, 0}, {100, 100}}, NS::WindowStyleMaskTitled);
    window->orderFront(nullptr);
    ASSERT_TRUE(window->isVisible());
    struct Case {
        const char* name;
        NS::ObjectRef target;
        bool removed;
    };
    const Case cases[] = {{"a window: the item and the window go", window, true},
                          {"another target: the item stays", NS::make<NS::Object>(), false},
                          {"no target: the item stays", nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NS::Ref<NS::MenuItem> tagged;
        app->setMainMenu(mainMenuWithTaggedItem(c.target, &tagged));
        launch();
        auto applicationMenu = app->mainMenu()->itemAtIndex(0)->submenu();
        EXPECT_EQ(applicationMenu->numberOfItems(), c.removed ? 2 : 3);
        EXPECT_EQ(applicationMenu->itemWithTag(1000) == nullptr, c.removed);
        if (c.removed) {
            EXPECT_FALSE(window->isVisible());
        }
    }
}

TEST_F(ShellTest, TheApplicationMenusCommandsReachTheDelegate)
{
    auto app = NS::Application::sharedApplication();
    auto h = hooks();
    h.showPreferencesWindow = [this] { events << QStringLiteral("preferences window"); };
    useMainMenuOf(h);
    auto applicationMenu = app->mainMenu()->itemAtIndex(0)->submenu();
    ASSERT_TRUE(applicationMenu);
    QStringList actions;
    for (const auto& item : applicationMenu->itemArray())
        if (!item->isSeparatorItem())
            actions << item->action();
    EXPECT_EQ(actions, (QStringList{"showAboutWindow:", "showPreferencesWindow:", "terminate:"}));
    EXPECT_EQ(applicationMenu->itemWithTag(1000), nullptr);
    auto preferences = applicationMenu->itemAtIndex(2);
    EXPECT_TRUE(app->sendAction(preferences->action(), preferences->target(), preferences));
    EXPECT_EQ(events, QStringList{"preferences window"});
    // The Help menu (the last) opens the book through the application, its first command.
    auto helpMenu = app->mainMenu()->itemAtIndex(app->mainMenu()->numberOfItems() - 1)->submenu();
    ASSERT_TRUE(helpMenu);
    ASSERT_GE(helpMenu->numberOfItems(), 1);
    EXPECT_EQ(helpMenu->itemAtIndex(0)->action(), QStringLiteral("showHelp:"));
    EXPECT_FALSE(helpMenu->itemAtIndex(0)->target());
    // Every command of the delegate has an item that names the delegate as its target.
    QStringList delegateActions;
    for (const auto& menuItem : app->mainMenu()->itemArray())
        for (const auto& item : menuItem->submenu()->itemArray())
            if (item->target() == delegate)
                delegateActions << item->action();
    delegateActions.sort();
    EXPECT_EQ(delegateActions, (QStringList{"diagnosticsReport:", "openFAQPage:", "reloadObjectsFromStore:",
                                            "restartInPermissiveMode:", "showAboutWindow:", "showNetworksWindow:",
                                            "showPreferencesWindow:", "showRulesWindow:", "showWelcomeWindow:", "support:"}));
}

// As a person meets them: the application's menus are the menu bar of its titled windows.
TEST_F(ShellTest, ThePreferencesOpenFromTheMenuBarOfATitledWindow)
{
    auto app = NS::Application::sharedApplication();
    auto h = hooks();
    h.showPreferencesWindow = [this] { events << QStringLiteral("preferences window"); };
    useMainMenuOf(h);
    fwtest::WindowUser person(frontTitledWindow());
    const QString appName = app->mainMenu()->itemAtIndex(0)->title();
    QMenu* menu = person.menuBar() ? person.openMenu(appName) : nullptr;
    ASSERT_TRUE(menu);
    const QStringList items = fwtest::WindowUser::menuItemTexts(menu);
    ASSERT_EQ(items.size(), 5) << items.join(u'|').toStdString();
    EXPECT_TRUE(items[2].endsWith(QStringLiteral("\tCtrl+,"))) << items[2].toStdString();
    EXPECT_TRUE(items[4].endsWith(QStringLiteral("\tCtrl+Q"))) << items[4].toStdString();
    EXPECT_TRUE(person.chooseMenuItem(menu, items[2].section(u'\t', 0, 0)));
    EXPECT_EQ(events, QStringList{"preferences window"});
    QMenu* help = person.openMenu(app->mainMenu()->itemArray().back()->title());
    ASSERT_TRUE(help);
    EXPECT_TRUE(fwtest::WindowUser::menuItemTexts(help).front().endsWith(QStringLiteral("\tCtrl+?")));
    person.closeMenus();
}

// With the bundle as the build ships it, the menus a person opens show the shipped words, never a key, and no
// text the program looked up is missing.
TEST_F(ShellTest, TheMenusShowTheShippedTextsAndNoneIsMissing)
{
    auto app = NS::Application::sharedApplication();
    const QVShippedTextsForTesting texts(QStringLiteral(FWC_SHIPPED_BUNDLE), QStringLiteral("Configuration"));
    auto h = hooks();
    h.showPreferencesWindow = [] {};
    useMainMenuOf(h);
    fwtest::WindowUser person(frontTitledWindow());
    const QString appName = app->mainMenu()->itemAtIndex(0)->title();
    QMenu* menu = person.menuBar() ? person.openMenu(appName) : nullptr;
    ASSERT_TRUE(menu);
    QStringList shown = fwtest::WindowUser::menuItemTexts(menu);
    person.closeMenus();
    EXPECT_EQ(app->mainMenu()->itemArray().back()->title(), "Help");
    for (long i = 1; i < app->mainMenu()->numberOfItems(); ++i) {
        const QString title = app->mainMenu()->itemAtIndex(i)->title();
        QMenu* opened = person.openMenu(title);
        ASSERT_TRUE(opened) << title.toStdString();
        shown << fwtest::WindowUser::menuItemTexts(opened);
        person.closeMenus();
    }
    QStringList titles;
    for (const QString& item : shown)
        if (!item.isEmpty())
            titles << item.section(u'\t', 0, 0);
    EXPECT_TRUE(titles.contains(QStringLiteral("Preferences…"))) << titles.join(u'|').toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Quit ") + appName)) << titles.join(u'|').toStdString();
    EXPECT_TRUE(titles.contains(appName + QStringLiteral(" Help"))) << titles.join(u'|').toStdString();
    for (const QString& title : titles)
        EXPECT_FALSE(title.startsWith(u'_') || title.contains(QStringLiteral("%@"))) << title.toStdString();
    EXPECT_EQ(QVShippedTextsForTesting::missingTexts(), QStringList());
}

// A command URL from the agent or the monitor opens the preferences on the pane it names, in the program as
// it runs (its own hooks), whether the window was closed or showed another pane.
TEST_F(ShellTest, OpenPreferencesShowsTheNamedPane)
{
    const QVShippedTextsForTesting texts(QStringLiteral(FWC_SHIPPED_BUNDLE), QStringLiteral("Configuration"));
    const FWCAppDelegate::Hooks program = FWCAppDelegate::defaultHooks();
    auto h = hooks();
    h.showPreferencesWindow = program.showPreferencesWindow;
    h.showPreferencesPane = program.showPreferencesPane;
    delegate = NS::make<FWCAppDelegate>(h);
    const auto preferences = FWCPreferencesController::sharedInstance();
    const auto window = preferences->window();
    const auto close = qScopeGuard([window] { window->orderOut(nullptr); });
    struct Case {
        const char* url;
        bool openBefore;
        QString pane;
    };
    const Case cases[] = {
        {"open-preferences?id=security", false, FWCPreferencesSecurityPane},
        {"open-preferences?id=profileswitching", true, FWCPreferencesProfileSwitchingPane},
        {"open-preferences?id=monitor", false, FWCPreferencesMonitorPane},
        {"open-preferences?id=update", true, FWCPreferencesUpdatePane},
        {"open-preferences?id=general", true, FWCPreferencesGeneralPane},
        // No pane named: a closed window opens on the first; an unknown pane leaves the one shown.
        {"open-preferences?id=update", true, FWCPreferencesUpdatePane},
        {"open-preferences?id=nonsense", true, FWCPreferencesUpdatePane},
        {"open-preferences", false, FWCPreferencesGeneralPane},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (!c.openBefore)
            window->orderOut(nullptr);
        delegate->getURL(FWCCommandURLs::Scheme + QString::fromLatin1(c.url));
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(preferences->selectedPane(), c.pane);
    }
}

TEST_F(ShellTest, TheBundlesHelpBookIsRegisteredWhenLaunchingEnds)
{
    QTemporaryDir dir;
    const QString bundle = dir.path() + QStringLiteral("/Ferrowall Configuration.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources/en.lproj/Help"));
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(bundle + QStringLiteral("/Contents/Info.plist"),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
          "<key>CFBundleIdentifier</key><string>io.quorv.FerrowallConfiguration</string>"
          "<key>CFBundleHelpBookName</key><string>io.quorv.FerrowallConfiguration.help</string>"
          "<key>CFBundleHelpBookFolder</key><string>Help</string></dict></plist>\n");
    write(bundle + QStringLiteral("/Contents/Resources/en.lproj/Help/index.html"), "<html></html>");
    auto& help = NS::HelpManager::sharedHelpManager();
    help.resetForTesting();
    const auto reset = qScopeGuard([&help] { help.resetForTesting(); });
    bundlePath = bundle;

    launch([&] { EXPECT_TRUE(help.folderForBook(QStringLiteral("io.quorv.FerrowallConfiguration.help")).isEmpty()); });
    const QString folder = help.folderForBook(QStringLiteral("io.quorv.FerrowallConfiguration.help"));
    EXPECT_EQ(QFileInfo(folder).canonicalFilePath(),
              QFileInfo(bundle + QStringLiteral("/Contents/Resources/en.lproj/Help")).canonicalFilePath());
    // A help link of the app's texts leads to the book's page at the anchor; other books and forms lead nowhere.
    const QUrl page = help.urlForHelpLink(QStringLiteral("help:anchor=scopes%20bookID=io.quorv.FerrowallConfiguration.help"));
    EXPECT_EQ(QFileInfo(page.toLocalFile()).fileName(), QStringLiteral("index.html"));
    EXPECT_EQ(page.fragment(), QStringLiteral("scopes"));
    EXPECT_FALSE(help.urlForHelpLink(QStringLiteral("help:anchor=scopes%20bookID=other.help")).isValid());
    EXPECT_FALSE(help.urlForHelpLink(QStringLiteral("https://example.org/")).isValid());
}

TEST_F(ShellTest, ABookFolderOutsideTheResourcesIsNotRegistered)
{
    QTemporaryDir dir;
    const QString bundle = dir.path() + QStringLiteral("/App.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
    QDir().mkpath(dir.path() + QStringLiteral("/Elsewhere"));
    QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleHelpBookName</key><string>book</string>"
               "<key>CFBundleHelpBookFolder</key><string>../../../Elsewhere</string></dict></plist>\n");
    info.close();
    auto& help = NS::HelpManager::sharedHelpManager();
    help.resetForTesting();
    EXPECT_FALSE(help.registerBooksInBundle(NS::Bundle::bundleWithPath(bundle)));
    EXPECT_TRUE(help.folderForBook(QStringLiteral("book")).isEmpty());
}

// The app as the build ships it: its Info dictionary names a book that its resources hold, every help link of
// its texts leads to an anchor of that book, and Help (the application's showHelp:, which the rules window
// passes on) opens the book's start page. A link of no registered book opens nothing.
TEST_F(ShellTest, TheShippedBookAnswersEveryHelpLinkOfTheShippedTexts)
{
    const auto bundle = NS::Bundle::bundleWithPath(QStringLiteral(FWC_SHIPPED_BUNDLE));
    ASSERT_TRUE(bundle);
    auto& help = NS::HelpManager::sharedHelpManager();
    help.resetForTesting();
    const auto reset = qScopeGuard([&help] {
        help.resetForTesting();
        NS::Bundle::setMainBundle(nullptr);
    });
    ASSERT_TRUE(help.registerBooksInBundle(bundle));
    const QString book = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookName")).toString();

    QFile page(help.urlForBook(book).toLocalFile());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << page.fileName().toStdString();
    const QString text = QString::fromUtf8(page.readAll());

    static const QRegularExpression markup(QStringLiteral("<help:[^|>]*\\|([^>]+)>"));
    QStringList anchors;
    const QString texts = bundle->resourcePath() + QStringLiteral("/en.lproj");
    for (const QString& name : QDir(texts).entryList({QStringLiteral("*.strings")}, QDir::Files)) {
        QFile strings(texts + QLatin1Char('/') + name);
        ASSERT_TRUE(strings.open(QIODevice::ReadOnly));
        for (const auto& match : markup.globalMatch(QString::fromUtf8(strings.readAll())))
            anchors << match.captured(1);
    }
    EXPECT_GE(anchors.size(), 1) << "the texts link into the book";
    for (const QString& anchor : anchors) {
        SCOPED_TRACE(anchor.toStdString());
        const QUrl url = help.urlForHelpLink(QStringLiteral("help:anchor=%1%20bookID=%2").arg(anchor, book));
        EXPECT_EQ(url.toLocalFile(), page.fileName());
        EXPECT_TRUE(text.contains(QStringLiteral("id=\"%1\"").arg(anchor))) << "the book has no such anchor";
    }

    // What a click on such a link and the Help command open.
    NS::Bundle::setMainBundle(bundle);
    NS::ScriptedResponder script;
    EXPECT_TRUE(NS::Workspace::sharedWorkspace()->openURL(QUrl(FWCHelpLinkForAnchor(QStringLiteral("profiles")))));
    const auto app = NS::Application::sharedApplication();
    app->resetBeepCount();
    NS::Application::sharedApplication()->actionHandler(QStringLiteral("showHelp:"))(nullptr);
    ASSERT_EQ(script.requests().size(), 2u);
    EXPECT_EQ(script.requests().at(0).url, QUrl::fromLocalFile(page.fileName()).toString() + QStringLiteral("#profiles"));
    EXPECT_EQ(script.requests().at(1).url, QUrl::fromLocalFile(page.fileName()).toString());
    EXPECT_FALSE(NS::Workspace::sharedWorkspace()->openURL(QUrl(QStringLiteral("help:anchor=profiles%20bookID=other.help"))));
    EXPECT_EQ(script.requests().size(), 2u) << "a link of no registered book is not opened";
    EXPECT_EQ(app->beepCount(), 0);

    // Without a registered book, Help says so and opens nothing.
    help.resetForTesting();
    NS::Application::sharedApplication()->actionHandler(QStringLiteral("showHelp:"))(nullptr);
    EXPECT_EQ(script.requests().size(), 2u);
    EXPECT_EQ(app->beepCount(), 1);
}
