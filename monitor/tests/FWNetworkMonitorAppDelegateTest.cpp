// The monitor program's start-up decisions, headless on the virtual clock: when it quits by itself (the
// switch, open documents, running captures; 5 seconds after launch and after every URL command), the URL
// command and its sealed argument, whether the live window opens at launch, the switch turning off and on,
// the hot key, the hover display, and the modifier flags of the application class.

#include "FWNetworkMonitorAppDelegate.h"

#include "FWMApplication.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficDump.h"

#include "MonitorTestSupport.h"
#include "NullDaemonSession.h"

#include "FWALaunchers.h"
#include "FWCommandArgumentCodec.h"
#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVHotKey.h"

#include "appkit/Event.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "testsupport/WindowUser.h"

#include <QMenu>

#include <QRegularExpression>
#include <QScopeGuard>

using namespace montest;

namespace {

// The monitor's documents as the delegate sees them, recorded.
struct Documents {
    bool liveExists = false;
    bool liveVisible = false;
    bool liveIsKey = false;
    bool snapshotOpen = false;
    std::vector<std::string> calls;
};

class MonitorDelegate : public MonitorFixture {
protected:
    void SetUp() override
    {
        FWSetDaemonProxyForTesting(NS::make<QuietDaemon>());
        MonitorFixture::SetUp();
        FWUserDefaults::sharedInstance()->resetForTesting();
        NS::UserDefaults::standardUserDefaults()->removeObject(FWNetworkMonitorAppDelegate::kLiveConnectionsWindowIsOpen);
        addProcess(600, QStringLiteral("/usr/bin/curl"));
    }
    void TearDown() override
    {
        for (const auto& dump : FWMTrafficDump::activeTrafficDumps())
            dump->setDumpIsRunning(false);
        delegate.reset();
        FWUserDefaults::sharedInstance()->resetForTesting();
        NS::UserDefaults::standardUserDefaults()->removeObject(FWNetworkMonitorAppDelegate::kLiveConnectionsWindowIsOpen);
        FWSetCommandArgumentSecret(nullptr, 0);
        MonitorFixture::TearDown();
        FWResetDaemonProxyForTesting();
    }
    void set(const QString& key, bool value) { FWUserDefaults::sharedInstance()->setBool(value, key); }

    NS::Ref<FWNetworkMonitorAppDelegate> make()
    {
        FWNetworkMonitorAppDelegate::Environment e;
        e.sharedBool = [](const QString& key) { return FWUserDefaults::sharedInstance()->boolForKey(key); };
        e.logoutSavesState = [this] { return logoutSavesState; };
        e.terminate = [this] { ++terminations; };
        e.hide = [this] { docs.calls.push_back("hide"); };
        e.unhideAndActivate = [this] { docs.calls.push_back("activate"); };
        e.isActive = [this] { return active; };
        e.tellWhyTheMonitorIsOff = tellWhyOff;
        FWMDocumentsInterface& d = e.documents;
        d.liveViewDocumentExists = [this] { return docs.liveExists; };
        d.openLiveViewDocument = [this](bool display) {
            docs.calls.push_back(display ? "show live" : "open live hidden");
            docs.liveExists = true;
            docs.liveVisible = docs.liveVisible || display;
        };
        d.closeLiveViewDocument = [this] {
            docs.calls.push_back("close live");
            docs.liveExists = docs.liveVisible = false;
        };
        d.liveViewWindowIsVisible = [this] { return docs.liveVisible; };
        d.liveViewDocumentIsKey = [this] { return docs.liveIsKey; };
        d.showInspectorIfAlreadyVisible = [this] { docs.calls.push_back("inspector"); };
        d.beginHoverMode = [this](const NS::Ref<NS::Screen>&, bool closeAtEnd) {
            docs.calls.push_back(closeAtEnd ? "hover, close at end" : "hover, keep");
        };
        d.endHoverMode = [this] { docs.calls.push_back("end hover"); };
        d.hasOpenDocuments = [this] { return docs.liveExists || docs.snapshotOpen; };
        d.openDocument = [this] { docs.calls.push_back("open panel"); };
        delegate = NS::make<FWNetworkMonitorAppDelegate>(e);
        return delegate;
    }
    void launch()
    {
        make();
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
    }
    NS::Ref<FWMTrafficDump> runningCapture()
    {
        auto summary = NS::make<FWMSummaryConnection>();
        summary->setProcessGroup(FWMDataModel::liveDataModel()->processLookupPID(600, true)->processGroup());
        auto dump = NS::make<FWMTrafficDump>(summary);
        dump->setDumpIsRunning(true);
        return dump;
    }
    QString command(const QVariantMap& plist)
    {
        return QStringLiteral("x-ferrowall-monitor:rpc?arg=") + FWEncodeCommandArgument(plist);
    }

    Documents docs;
    std::optional<bool> logoutSavesState;
    bool active = false;
    int terminations = 0;
    std::function<bool()> tellWhyOff;
    NS::Ref<FWNetworkMonitorAppDelegate> delegate;
};

// Five seconds after launch the monitor quits unless it is switched on, a document is open or a capture runs.
TEST_F(MonitorDelegate, QuitsFiveSecondsAfterLaunchOnlyWhenNothingKeepsIt)
{
    const struct {
        bool enabled, snapshot, capture, quits;
    } cases[] = {{false, false, false, true}, {true, false, false, false}, {false, true, false, false},
                 {false, false, true, false}, {true, true, true, false}};
    for (const auto& c : cases) {
        set(FWMonitorEnabled, c.enabled);
        docs = Documents{};
        docs.snapshotOpen = c.snapshot;
        NS::Ref<FWMTrafficDump> capture = c.capture ? runningCapture() : nullptr;
        terminations = 0;
        launch();
        advance(4.9);
        EXPECT_EQ(terminations, 0);
        advance(0.2);
        EXPECT_EQ(terminations, c.quits ? 1 : 0) << c.enabled << c.snapshot << c.capture;
        if (capture)
            capture->setDumpIsRunning(false);
        delegate.reset();
    }
}

// The conditions going away check again at once: a capture ending, the switch turning off (which also
// closes the live window, stops the data source and empties the live model).
TEST_F(MonitorDelegate, TheLastCaptureEndingOrTheSwitchTurningOffQuitsAtOnce)
{
    set(FWMonitorEnabled, false);
    NS::Ref<FWMTrafficDump> capture = runningCapture();
    launch();
    advance(10);
    EXPECT_EQ(terminations, 0);
    capture->setDumpIsRunning(false);
    EXPECT_EQ(terminations, 1);

    delegate.reset();
    terminations = 0;
    set(FWMonitorEnabled, true);
    launch();
    EXPECT_TRUE(delegate->monitorIsEnabled());
    docs.liveExists = docs.liveVisible = true;
    const NS::Ref<FWMDataModel> before = FWMDataModel::liveDataModel();
    ASSERT_TRUE(source->isEnabled());
    set(FWMonitorEnabled, false);
    EXPECT_FALSE(delegate->monitorIsEnabled());
    EXPECT_FALSE(source->isEnabled());
    EXPECT_NE(FWMDataModel::liveDataModel(), before); // flushed: the next request makes a fresh one
    EXPECT_EQ(docs.calls, std::vector<std::string>{"close live"});
    EXPECT_EQ(terminations, 1);

    // Switched on again: the source runs and the live window shows.
    docs.calls.clear();
    set(FWMonitorEnabled, true);
    EXPECT_TRUE(source->isEnabled());
    EXPECT_EQ(docs.calls, std::vector<std::string>{"show live"});
}

// Only a sealed, fresh "ShowOpenDialog" command opens the panel; every URL, good or not, is followed by the
// 5-second check.
TEST_F(MonitorDelegate, URLCommandsOpenThePanelOnlyWhenSealedAndFresh)
{
    const QByteArray secret(32, 'k');
    FWSetCommandArgumentSecret(secret.constData(), size_t(secret.size()));
    const QVariantMap show{{"Command", "ShowOpenDialog"}};
    const QString fresh = command(show);
    QString tampered = fresh;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    set(FWMonitorEnabled, true);
    launch();
    const QString stale = command(show);
    advance(61);
    const struct {
        QString url;
        bool opens;
    } cases[] = {{command(show), true},
                 {stale, false},
                 {tampered, false},
                 {command(QVariantMap{{"Command", "ShowRules"}}), false},
                 {QStringLiteral("x-ferrowall-monitor:open?arg=") + FWEncodeCommandArgument(show), false},
                 {QStringLiteral("x-ferrowall-configuration:rpc?arg=") + FWEncodeCommandArgument(show), false},
                 {QString(), false}};
    for (const auto& c : cases) {
        docs.calls.clear();
        delegate->getURL(c.url);
        EXPECT_EQ(docs.calls, c.opens ? std::vector<std::string>{"open panel"} : std::vector<std::string>{})
            << c.url.left(60).toStdString();
    }

    // Started for a command while switched off: a snapshot opened from the panel keeps the monitor; once it
    // is closed, the check 5 seconds after the next command (even a refused one) ends it.
    set(FWMonitorEnabled, false);
    advance(10);
    terminations = 0;
    docs.snapshotOpen = true;
    delegate->getURL(tampered);
    advance(5.1);
    EXPECT_EQ(terminations, 0);
    docs.snapshotOpen = false;
    delegate->getURL(tampered);
    advance(4.9);
    EXPECT_EQ(terminations, 0);
    advance(0.2);
    EXPECT_EQ(terminations, 1);
}

TEST_F(MonitorDelegate, TheLiveWindowOpensAtLaunchWhenItWasOpenAndTheSessionIsRestored)
{
    const struct {
        bool enabled, wasOpen;
        std::optional<bool> logoutSaves;
        bool opens;
    } cases[] = {{false, true, true, false}, {true, false, true, false}, {true, true, true, true},
                 {true, true, false, false}, {true, true, std::nullopt, true}};
    for (const auto& c : cases) {
        set(FWMonitorEnabled, c.enabled);
        NS::UserDefaults::standardUserDefaults()->setBool(c.wasOpen, FWNetworkMonitorAppDelegate::kLiveConnectionsWindowIsOpen);
        logoutSavesState = c.logoutSaves;
        launch();
        EXPECT_EQ(delegate->applicationShouldOpenUntitledFile(), c.opens) << c.enabled << c.wasOpen;
        delegate.reset();
    }
}

// A person who starts the monitor (nothing launches it at login here) gets its live window, whether or not it
// was open when the monitor last ended.
TEST_F(MonitorDelegate, StartedByAPersonWhileSwitchedOnItShowsTheLiveWindow)
{
    set(FWMonitorEnabled, true);
    NS::UserDefaults::standardUserDefaults()->setBool(false, FWNetworkMonitorAppDelegate::kLiveConnectionsWindowIsOpen);
    launch();
    delegate->launchedWithoutCommand();
    EXPECT_TRUE(std::find(docs.calls.begin(), docs.calls.end(), "show live") != docs.calls.end())
        << testing::PrintToString(docs.calls);
}

// The live window's being open is remembered only while the monitor is switched on.
TEST_F(MonitorDelegate, TheOpenLiveWindowIsRememberedWhileSwitchedOn)
{
    auto defaults = NS::UserDefaults::standardUserDefaults();
    set(FWMonitorEnabled, true);
    launch();
    docs.liveExists = true;
    delegate->liveViewDocumentDidChange();
    EXPECT_TRUE(defaults->boolForKey(FWNetworkMonitorAppDelegate::kLiveConnectionsWindowIsOpen));
    set(FWMonitorEnabled, false); // closes the live window
    docs.liveExists = false;
    delegate->liveViewDocumentDidChange();
    EXPECT_TRUE(defaults->boolForKey(FWNetworkMonitorAppDelegate::kLiveConnectionsWindowIsOpen));
}

TEST_F(MonitorDelegate, TheHotKeyHidesTheKeyLiveWindowAndShowsItOtherwise)
{
    set(FWMonitorEnabled, true);
    launch();
    auto other = NS::make<QVHotKey>(QStringLiteral("SomethingElse"), nullptr, nullptr);
    delegate->hotKeyDown(other.get());
    EXPECT_TRUE(docs.calls.empty());

    auto key = NS::make<QVHotKey>(FWMActivationHotKeyIdentifier, nullptr, nullptr);
    const struct {
        bool exists, active, isKey;
        std::vector<std::string> calls;
    } cases[] = {{true, true, true, {"close live", "hide"}},
                 {true, false, true, {"show live", "inspector", "activate"}},
                 {true, true, false, {"show live", "inspector", "activate"}},
                 {false, true, true, {"show live", "inspector", "activate"}}};
    for (const auto& c : cases) {
        docs.calls.clear();
        docs.liveExists = c.exists;
        docs.liveIsKey = c.isKey;
        active = c.active;
        delegate->hotKeyDown(key.get());
        EXPECT_EQ(docs.calls, c.calls) << c.exists << c.active << c.isKey;
    }
}

// A hover opens the live window without showing it first; it is closed at the end only when the hover
// opened it and the user asked for that.
TEST_F(MonitorDelegate, AHoverClosesOnlyAWindowItShowed)
{
    set(FWMonitorEnabled, true);
    launch();
    const struct {
        bool autoShow, autoHide, wasVisible;
        std::vector<std::string> calls;
    } cases[] = {{false, true, false, {"end hover"}}, // the end is passed on whatever the start did
                 {true, true, false, {"open live hidden", "hover, close at end", "end hover"}},
                 {true, true, true, {"open live hidden", "hover, keep", "end hover"}},
                 {true, false, false, {"open live hidden", "hover, keep"}}};
    for (const auto& c : cases) {
        set(QStringLiteral("MonitorAutoShowOnMouseHover"), c.autoShow);
        set(QStringLiteral("MonitorAutoHideAfterHover"), c.autoHide);
        docs.calls.clear();
        docs.liveVisible = c.wasVisible;
        delegate->beginLiveViewDocumentHoverOnScreen(nullptr);
        delegate->endLiveViewDocumentHover();
        EXPECT_EQ(docs.calls, c.calls) << c.autoShow << c.autoHide << c.wasVisible;
    }
}

TEST_F(MonitorDelegate, ModifierFlagChangesArePostedOnceAndResigningClearsThem)
{
    auto app = NS::make<FWMApplication>();
    std::vector<std::pair<qulonglong, qulonglong>> posted;
    auto token = NS::NotificationCenter::defaultCenter().addObserver(
        FWMModifierFlagsChangedNotification, app.get(), [&](const NS::Notification& n) {
            posted.emplace_back(n.userInfo().value("oldValue").toULongLong(), n.userInfo().value("newValue").toULongLong());
        });
    const auto flags = [&](uint64_t value) {
        app->sendEvent(NS::Event::otherEventWithType(NS::EventType::FlagsChanged, {}, value, 0, nullptr, 0, 0, 0));
    };
    flags(0x20000);
    flags(0x20000);
    flags(0x120000);
    NS::NotificationCenter::defaultCenter().post(NS::ApplicationDidResignActiveNotification, app.get());
    NS::NotificationCenter::defaultCenter().post(NS::ApplicationDidResignActiveNotification, app.get());
    const std::vector<std::pair<qulonglong, qulonglong>> expected{{0, 0x20000}, {0x20000, 0x120000}, {0x120000, 0}};
    EXPECT_EQ(posted, expected);
    EXPECT_EQ(app->modifierFlags(), 0u);
    NS::NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace

namespace {

// The figure of one "<class>: <count>" line of the statistics (the lines are right-aligned to 24
// characters, the counts to 8); -1 when it is missing.
long statisticsCount(const QStringList& lines, const QString& className)
{
    const QString head = className.rightJustified(24) + QStringLiteral(": ");
    for (const QString& line : lines)
        if (line.startsWith(head) && line.size() >= head.size() + 8)
            return line.mid(head.size(), 8).trimmed().toLong();
    return -1;
}

// The command is the main menu's: its item reaches the delegate through the menu's own action sending.
TEST_F(MonitorDelegate, TheMainMenusMemoryStatisticsItemLogsTheStatistics)
{
    make();
    const auto mainMenu = delegate->makeMainMenu();
    const auto item = delegate->printMemoryStatisticsMenuItem();
    ASSERT_TRUE(item);
    const auto applicationMenu = mainMenu->itemAtIndex(0)->submenu();
    ASSERT_TRUE(applicationMenu);
    const long index = applicationMenu->indexOfItem(item.get());
    ASSERT_GE(index, 0) << "the item is in the application menu";
    applicationMenu->update();
    EXPECT_TRUE(item->isEnabled());
    NS::LogCapture log;
    applicationMenu->performActionForItemAtIndex(index);
    ASSERT_FALSE(log.messages().isEmpty());
    EXPECT_EQ(log.messages().front(), "#### object allocation statistics: ####");
}

// As a person meets it: the application menu is the menu bar of the monitor's titled windows.
TEST_F(MonitorDelegate, TheMemoryStatisticsArePrintedFromTheMenuBarOfATitledWindow)
{
    make();
    auto app = NS::Application::sharedApplication();
    const auto restore = qScopeGuard([app, before = app->mainMenu()] { app->setMainMenu(before); });
    app->setMainMenu(delegate->makeMainMenu());
    auto window = NS::make<NS::Window>(NS::Rect{{100, 100}, {400, 300}}, NS::WindowStyleMaskTitled);
    window->setTitle(QStringLiteral("Snapshot.nms"));
    window->makeKeyAndOrderFront(nullptr);
    const auto close = qScopeGuard([window] { window->orderOut(nullptr); });
    fwtest::WindowUser person(window);
    QMenu* menu = person.openMenu(app->mainMenu()->itemAtIndex(0)->title());
    ASSERT_TRUE(menu);
    const QStringList items = fwtest::WindowUser::menuItemTexts(menu);
    ASSERT_EQ(items.size(), 5) << items.join(u'|').toStdString();
    EXPECT_EQ(items[0], QStringLiteral("Preferences…\tCtrl+,"));
    EXPECT_TRUE(items[4].endsWith(QStringLiteral("\tCtrl+Q"))) << items[4].toStdString();
    NS::LogCapture log;
    EXPECT_TRUE(person.chooseMenuItem(menu, QStringLiteral("Print Memory Statistics")));
    ASSERT_FALSE(log.messages().isEmpty());
    EXPECT_EQ(log.messages().front(), "#### object allocation statistics: ####");
    person.closeMenus();

    // The list's commands, with the keys that reach them.
    QMenu* edit = person.openMenu(QStringLiteral("Edit"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(fwtest::WindowUser::menuItemTexts(edit),
              (QStringList{QStringLiteral("Copy\tCtrl+C"), QStringLiteral("Delete\tBackspace"), QStringLiteral("Select All\tCtrl+A"),
                           QStringLiteral("Deselect All\tCtrl+Shift+A"), QStringLiteral("-"), QStringLiteral("Find\tCtrl+F")}));
    person.closeMenus();
    QMenu* file = person.openMenu(QStringLiteral("File"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(fwtest::WindowUser::menuItemTexts(file).contains(QStringLiteral("Close\tCtrl+W")));
    person.closeMenus();
}

// Started by a person while switched off, the monitor says why instead of quitting silently; the user may go
// to the preferences pane, and the monitor then waits for the switch, whose turning on shows the live window.
TEST_F(MonitorDelegate, StartedWhileSwitchedOffItSaysWhyAndOffersThePreferences)
{
    struct Recorder : FWALauncher {
        QStringList urls;
        void launchApplication(const QString&, const QStringList& arguments, bool) override { urls += arguments; }
        QString applicationPathForBundleIdentifier(const QString&) override { return QStringLiteral("/Applications/Ferrowall Configuration.app"); }
        bool fileExists(const QString&) override { return true; }
    };
    auto recorder = std::make_shared<Recorder>();
    FWALauncher::setShared(recorder);
    const auto restore = qScopeGuard([] { FWALauncher::setShared(nullptr); });
    const struct {
        const char* what;
        int button; // 0: Open Preferences…, 1: Quit
        bool command;
    } cases[] = {{"goes to the preferences", 0, false}, {"quits", 1, false}, {"started for a command", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set(FWMonitorEnabled, false);
        docs = Documents{};
        recorder->urls.clear();
        terminations = 0;
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::button(c.button));
        tellWhyOff = FWNetworkMonitorAppDelegate::defaultEnvironment().tellWhyTheMonitorIsOff; // the program's alert
        ASSERT_TRUE(tellWhyOff);
        make();
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        if (c.command)
            delegate->getURL(QStringLiteral("x-ferrowall-monitor:nothing"));
        else
            delegate->launchedWithoutCommand(); // started by a person: the reason shows at once
        advance(c.command ? 5.1 : 0.1);
        if (c.command) {
            EXPECT_TRUE(script.requests().empty()) << "a command's start ends quietly";
            EXPECT_GE(terminations, 1);
            delegate.reset();
            continue;
        }
        ASSERT_EQ(script.requests().size(), 1u);
        EXPECT_EQ(script.requests()[0].messageText, QStringLiteral("Ferrowall Network Monitor is turned off"));
        EXPECT_EQ(script.requests()[0].buttons, (QStringList{QStringLiteral("Open Preferences…"), QStringLiteral("Quit")}));
        if (c.button == 1) {
            EXPECT_EQ(terminations, 1);
            EXPECT_TRUE(recorder->urls.isEmpty());
            delegate.reset();
            continue;
        }
        EXPECT_EQ(terminations, 0) << "it waits for the switch";
        EXPECT_EQ(recorder->urls, QStringList{QStringLiteral("x-ferrowall-configuration:open-preferences?id=monitor")});
        set(FWMonitorEnabled, true);
        EXPECT_EQ(docs.calls, std::vector<std::string>{"show live"});
        set(FWMonitorEnabled, false); // turned off again by the person: no second alert, it quits
        EXPECT_EQ(terminations, 1);
        EXPECT_EQ(script.requests().size(), 1u);
        delegate.reset();
    }
}

TEST_F(MonitorDelegate, TheMemoryStatisticsCountTheLiveModelObjectsOfEachClass)
{
    make();
    const QStringList classes = {"FWMDataModel", "FWMConnectionSet", "FWMSummaryConnection", "FWMTrafficHistory",
                                 "FWMDNSGroup", "FWMDNSName", "FWMDNSAddress", "FWMProcessGroup", "FWMExecutable",
                                 "FWMProcess"};
    auto statistics = [&] {
        NS::LogCapture log;
        delegate->printMemoryStatistics(nullptr);
        return log.messages();
    };
    auto model = FWMDataModel::liveDataModel();
    const QStringList before = statistics();

    // Two programs, three connections to two peers, one of them named by the daemon.
    addProcess(700, QStringLiteral("/usr/bin/wget"));
    daemonNames.insert(QStringLiteral("17.1.2.3"), {QStringLiteral("www.example.com")});
    Report::tcp(1, 600, "17.1.2.3").connected(true).traffic(FWMTrafficRunningTotals, 100, 10).send(*source);
    Report::tcp(2, 600, "17.1.2.4").connected(true).send(*source);
    Report::tcp(3, 700, "17.1.2.3").connected(true).send(*source);
    runPass();
    const QStringList after = statistics();

    // The head, one line per class in this order, the classes' own lines, the tail.
    ASSERT_GE(after.size(), 12) << after.join('\n').toStdString();
    EXPECT_EQ(after.front(), "#### object allocation statistics: ####");
    EXPECT_EQ(after.back(), "#### end statistics ####");
    for (int i = 0; i < classes.size(); ++i)
        EXPECT_TRUE(after[i + 1].startsWith(classes[i].rightJustified(24) + ": ")) << after[i + 1].toStdString();
    const QStringList own = after.mid(classes.size() + 1, after.size() - classes.size() - 2);
    auto physical = [](const QStringList& lines) -> long {
        static const QRegularExpression line("^   FWMPhysicalConnection: ([ \\d]{8}) \\(\\d+ null, \\d+ inactive\\)$");
        for (const QString& l : lines)
            if (auto m = line.match(l); m.hasMatch())
                return m.captured(1).trimmed().toLong();
        return 0; // the class has not been used yet
    };
    EXPECT_EQ(physical(own) - physical(before), 3) << own.join('\n').toStdString();
    EXPECT_TRUE(own.filter(QRegularExpression("^FWMTrafficHistory \\(live\\): +\\d+ $")).size() == 1)
        << own.join('\n').toStdString();
    EXPECT_EQ(own.filter(QRegularExpression("^        \\d[\\d.]* k?B (bytes for objects|in \\d+ (32|64)-bit sections)$")).size(), 3)
        << own.join('\n').toStdString();

    const struct {
        const char* name;
        long added;
    } grown[] = {
        {"FWMProcess", 2}, {"FWMExecutable", 2}, {"FWMProcessGroup", 2}, {"FWMDNSAddress", 2}, {"FWMDNSName", 1},
        {"FWMDataModel", 0},
    };
    for (const auto& g : grown)
        EXPECT_EQ(statisticsCount(after, g.name) - statisticsCount(before, g.name), g.added) << g.name;
    for (const char* name : {"FWMSummaryConnection", "FWMTrafficHistory", "FWMDNSGroup", "FWMConnectionSet"})
        EXPECT_GT(statisticsCount(after, name), statisticsCount(before, name)) << name;

    // Freed objects leave the counts.
    model.reset();
    FWMDataModel::flushLiveDataModel();
    runPass();
    const QStringList flushed = statistics();
    for (const QString& name : classes)
        EXPECT_LT(statisticsCount(flushed, name), statisticsCount(after, name)) << name.toStdString();
}

} // namespace
