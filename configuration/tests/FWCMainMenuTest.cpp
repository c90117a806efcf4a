// The configuration app's menus as a person uses them: the app launched on a daemon session with the shipped
// bundle, its rules window in front with the main menu as its menu bar. Every menu shows its items and key
// hints in the shipped words; representative items are chosen through the menu bar and do their work in the
// windows (the rule sheet, a backup exported and imported through the file panels, About with its
// acknowledgments, Preferences, the networks window, search, the shell's commands); a double click on a rule
// opens its editor.

#include "FWCAppDelegate.h"

#include "ConfigurationTestSupport.h"
#include "FWCApplication.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCNetworkWindowController.h"
#include "FWCPreferencesController.h"
#include "FWCRuleInspector.h"
#include "FWCRulesWindowController.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"
#include "RulesWindowTestSupport.h"
#include "RunLoopPasses.h"

#include "FWAuthorizationRights.h"
#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "QVLocalizationPrivate.h"
#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "appkit/HelpManager.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/SearchField.h"
#include "appkit/TextView.h"
#include "appkit/Toolbar.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"
#include "testsupport/WindowUser.h"

#include <QFile>
#include <QMenu>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace {

using fwtest::Role;
using fwtest::WindowUser;

// The daemon's side of backups: the files it was asked to write and to read.
class MainMenuSession : public ModelDaemonSession {
public:
    MainMenuSession() { deletionRemovesStored = true; }
    QStringList written, restored;
    void writeConfigurationTo(QString path) override
    {
        written << path;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("backup");
    }
    bool restoreFromFile(QString path) override
    {
        restored << path;
        return true;
    }
};

// Nine rules over three programs, every third one disabled.
QList<NS::Ref<FWModelObject>> mainMenuTestRules()
{
    const QStringList programs{"/bin/sh", "/bin/ls", "/bin/cat"};
    QList<NS::Ref<FWModelObject>> objects;
    for (quint64 i = 1; i <= 9; ++i) {
        auto rule = storedRule(i, 1, programs[int(i % 3)]);
        rule->setUserID(quint32(::getuid()));
        rule->setApproved(true);
        rule->setDisabled(i % 3 == 0);
        objects << rule;
    }
    return objects;
}

class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(810000000.0);
        texts.emplace(QStringLiteral(FWC_SHIPPED_BUNDLE), QStringLiteral("Configuration"));
        (void)FWCRulesWindowController::classInfo();
        (void)FWCNetworkWindowController::classInfo();
        FWCDocument::setRuleConsolidationFactory({});
        auto defaults = NS::UserDefaults::standardUserDefaults();
        for (const char* key : {"AutosaveChanges", "NSWindow Frame RulesWindow", "RulesWindow.leftSidebarCollapsed",
                                "RulesWindow.rightSidebarCollapsed", "SuppressImportInfoAlert"})
            defaults->removeObject(QString::fromLatin1(key));
        FWCApplication::registerApplicationDefaults();
        defaults->setBool(true, FWCShowDisabledRulesKey);
        session = NS::make<MainMenuSession>();
        session->caller = quint32(::getuid());
        session->stored = mainMenuTestRules();
        FWSetDaemonProxyForTesting(session);
        authority = std::make_shared<FWScriptedAuthorizationBackend>();
        FWSetAuthorizationBackend(authority);
        FWCUserDefaults::sharedInstance()->setBool(false, QStringLiteral("AdministratorMode"));
        FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));

        // The launch road as the program runs it, with the system's services and the welcome page recorded.
        FWCAppDelegate::Hooks h = FWCAppDelegate::defaultHooks();
        h.openSession = nullptr;
        // No welcome page at the end of launching, and the copy other programs use stays as it is.
        h.infoDictionary = {};
        h.bundlePath = QString();
        h.preferredLocalization = QStringLiteral("en");
        h.runAlert = [this](const QString& message, const QString&, const QStringList&) {
            events << QStringLiteral("alert ") + message;
            return 1; // the second button: cancel
        };
        h.openURL = [this](const QString& url) { events << QStringLiteral("open ") + url; };
        h.createDiagnosticsReport = [this] { events << QStringLiteral("diagnostics report"); };
        h.restartComputer = [this] { events << QStringLiteral("restart"); };
        h.showWelcomeWindow = [this] { events << QStringLiteral("welcome"); };
        h.terminate = [] {};
        h.after = [this](double seconds, std::function<void()> block) {
            timers.push_back(NS::Timer::scheduledTimer(seconds, false, [block](NS::Timer&) { block(); }));
        };
        auto app = NS::Application::sharedApplication();
        previousMainMenu = app->mainMenu();
        delegate = NS::make<FWCAppDelegate>(h);
        ASSERT_TRUE(delegate->init());
        app->setMainMenu(delegate->makeMainMenu());
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        runLoopPasses();
        document = delegate->document();
        ASSERT_TRUE(document);
        controller = std::dynamic_pointer_cast<FWCRulesWindowController>(document->rulesWindowController());
        ASSERT_TRUE(controller);
        window = controller->window();
        ASSERT_TRUE(window->isVisible());
        window->makeKeyAndOrderFront(nullptr);
        window->makeFirstResponder(controller->tableView());
        runLoopPasses();
    }
    void TearDown() override
    {
        for (const auto& timer : timers)
            timer->invalidate();
        for (const auto& w : NS::Application::sharedApplication()->windows())
            if (w->isVisible())
                w->orderOut(nullptr);
        NS::Application::sharedApplication()->setMainMenu(previousMainMenu);
        window.reset();
        controller.reset();
        document.reset();
        delegate.reset();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWResetDaemonProxyForTesting();
        FWSetAuthorizationBackend(nullptr);
        texts.reset();
        NS::Clock::useRealTime();
    }

    // The titles of the main menu's menus as the menu bar shows them.
    static QStringList menuTitles()
    {
        QStringList titles;
        for (const auto& item : NS::Application::sharedApplication()->mainMenu()->itemArray())
            titles << item->title();
        return titles;
    }
    // A menu opened from the menu bar, as shown; the menus closed again.
    QStringList shownItems(WindowUser& person, const QString& menuTitle)
    {
        QMenu* menu = person.openMenu(menuTitle);
        const QStringList items = menu ? WindowUser::menuItemTexts(menu) : QStringList();
        person.closeMenus();
        return items;
    }
    // Chooses the item through the menu bar, then lets the window finish what it started.
    bool choose(WindowUser& person, const QString& menuTitle, const QString& itemTitle)
    {
        NS::Clock::advance(5); // a click of its own
        const bool chosen = person.chooseMenuItem(menuTitle, itemTitle);
        runLoopPasses();
        return chosen;
    }
    QStringList arrangedPaths() const { return ::arrangedPaths(*controller); }
    static NS::Ref<NS::Window> visibleWindowTitled(const QString& title)
    {
        for (const auto& w : NS::Application::sharedApplication()->orderedWindows())
            if (w->title() == title)
                return w;
        return nullptr;
    }

    std::optional<QVShippedTextsForTesting> texts;
    NS::Ref<MainMenuSession> session;
    std::shared_ptr<FWScriptedAuthorizationBackend> authority;
    NS::Ref<NS::Menu> previousMainMenu;
    NS::Ref<FWCAppDelegate> delegate;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller;
    NS::Ref<NS::Window> window;
    std::vector<NS::Ref<NS::Timer>> timers;
    QStringList events;
};

} // namespace

// Every command of the app has its item, with its key hint, in the shipped words; Save and Revert show only
// while changes wait to be saved.
TEST_F(MainMenuTest, EveryMenuShowsItsItemsAndKeysInTheShippedWords)
{
    WindowUser person(window);
    ASSERT_TRUE(person.menuBar());
    const QString app = QStringLiteral("Ferrowall Configuration");
    EXPECT_EQ(menuTitles(), (QStringList{app, "File", "Edit", "Rule", "View", "Window", "Help"}));
    const struct {
        QString menu;
        QStringList items;
    } menus[] = {
        {app, {"About Ferrowall Configuration", "-", "Preferences…\tCtrl+,", "-", "Quit Ferrowall Configuration\tCtrl+Q"}},
        {"File",
         {"New Rule…\tCtrl+N", "-", "Close\tCtrl+W", "-", "Export Rules…", "Import Rules…", "-", "Restore Factory Defaults…"}},
        {"Edit",
         {"Undo\tCtrl+Z", "Redo\tCtrl+Shift+Z", "-", "Cut\tCtrl+X", "Copy\tCtrl+C", "Paste\tCtrl+V",
          "Paste to Selected Programs\tCtrl+Alt+V", "Delete", "Select All\tCtrl+A", "-", "Find…\tCtrl+F",
          "Search All Rules\tCtrl+Alt+F"}},
        // Validated by the rules window: nothing selected, editing allowed, disabled rules and both sidebars shown.
        {"Rule",
         {"Edit Rules…\tCtrl+E", "Duplicate\tCtrl+D", "Approve", "Enable", "Disable", "Turn into Permanent Rule",
          "Turn into Global Rule", "-", "Copy Path", "Show in File Manager", "Repair Path", "-", "Prevent Changes\tCtrl+L"}},
        {"View",
         {"Hide Disabled Rules\tCtrl+Shift+D", "-", "Sort by Name", "Sort by Precedence", "Sort by Creation Date", "-",
          "Refresh\tCtrl+R", "-", "Hide Sidebar\tCtrl+Alt+S", "Hide Info\tCtrl+Alt+I", "Show or Hide Toolbar\tCtrl+Alt+T"}},
        {"Window", {"Minimize\tCtrl+M", "Zoom", "-", "Rules\tCtrl+1", "Networks\tCtrl+2"}},
        {"Help",
         {"Ferrowall Configuration Help\tCtrl+?", "Frequently Asked Questions", "Ask Support…", "Welcome to Ferrowall", "-",
          "Create Diagnostics Report", "Reload Rules from Ferrowall", "Restart in Permissive Mode…"}},
    };
    for (const auto& m : menus) {
        SCOPED_TRACE(m.menu.toStdString());
        EXPECT_EQ(shownItems(person, m.menu), m.items);
    }

    // Without autosaving, changes wait for Save: the File menu offers Save and Revert.
    NS::UserDefaults::standardUserDefaults()->setBool(false, QStringLiteral("AutosaveChanges"));
    runLoopPasses();
    EXPECT_EQ(shownItems(person, QStringLiteral("File")),
              (QStringList{"New Rule…\tCtrl+N", "-", "Close\tCtrl+W", "Save\tCtrl+S", "Revert to Saved", "-", "Export Rules…",
                           "Import Rules…", "-", "Restore Factory Defaults…"}));
    NS::UserDefaults::standardUserDefaults()->setBool(true, QStringLiteral("AutosaveChanges"));
    runLoopPasses();
    EXPECT_FALSE(shownItems(person, QStringLiteral("File")).contains(QStringLiteral("Save\tCtrl+S")));
    EXPECT_EQ(QVShippedTextsForTesting::missingTexts(), QStringList());
}

// Items follow the window's state as the menu opens: titles, and what the lock allows.
TEST_F(MainMenuTest, ItemsFollowTheSelectionAndTheLock)
{
    WindowUser person(window);
    person.clickAt(person.middleOfRow(controller->tableView(), 0));
    runLoopPasses();
    ASSERT_EQ(controller->selectedRules().size(), 1);
    QMenu* rule = person.openMenu(QStringLiteral("Rule"));
    ASSERT_TRUE(rule);
    const QStringList shown = WindowUser::menuItemTexts(rule);
    EXPECT_EQ(shown.front(), QStringLiteral("Edit Rule…\tCtrl+E"));
    person.closeMenus();

    FWCUserDefaults::sharedInstance()->setBool(false, QStringLiteral("AllowRuleAndProfileEditing"));
    runLoopPasses();
    EXPECT_EQ(shownItems(person, QStringLiteral("Rule")).last(), QStringLiteral("Allow Changes\tCtrl+L"));
    // Locked, a new rule cannot be made: neither the item nor its key opens the sheet.
    EXPECT_FALSE(choose(person, QStringLiteral("File"), QStringLiteral("New Rule…")));
    person.press(Qt::Key_N, Qt::ControlModifier);
    runLoopPasses();
    EXPECT_FALSE(controller->ruleInspector() && controller->ruleInspector()->isRunning());
}

TEST_F(MainMenuTest, NewRuleOpensTheRuleSheetFromItsItemAndItsKey)
{
    WindowUser person(window);
    const struct {
        const char* how;
        std::function<void()> act;
    } routes[] = {
        {"the File menu's item", [&] { EXPECT_TRUE(choose(person, QStringLiteral("File"), QStringLiteral("New Rule…"))); }},
        {"Ctrl+N", [&] { person.press(Qt::Key_N, Qt::ControlModifier); runLoopPasses(); }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.how);
        route.act();
        const auto inspector = controller->ruleInspector();
        ASSERT_TRUE(inspector && inspector->isRunning());
        EXPECT_EQ(window->attachedSheet(), inspector->window());
        WindowUser(inspector->window()).press(Qt::Key_Escape);
        runLoopPasses();
        EXPECT_FALSE(inspector->isRunning());
    }
}

TEST_F(MainMenuTest, ABackupIsExportedAndImportedThroughTheFilePanelsAndTheResetAsksFirst)
{
    WindowUser person(window);
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("rules.xpl"));
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({file}));
    ASSERT_TRUE(choose(person, QStringLiteral("File"), QStringLiteral("Export Rules…")));
    EXPECT_EQ(session->written, QStringList{file});

    script.enqueue(NS::ScriptedResponder::Answer::button(0)); // the information before an import: go on
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({file}));
    ASSERT_TRUE(choose(person, QStringLiteral("File"), QStringLiteral("Import Rules…")));
    EXPECT_EQ(session->restored, QStringList{file});

    const auto requests = script.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, NS::ScriptedResponder::Kind::SavePanel);
    EXPECT_EQ(requests[0].parentWindow, window.get()) << "the save panel is a sheet on the rules window";
    EXPECT_EQ(requests[1].kind, NS::ScriptedResponder::Kind::Alert);
    EXPECT_EQ(requests[2].kind, NS::ScriptedResponder::Kind::OpenPanel);
    ASSERT_EQ(authority->requests.size(), 1u) << "the import asks for its right";

    // Restoring the factory defaults asks first, in a sheet on the rules window; cancelled, nothing is reset.
    NS::ScriptedResponder restore;
    restore.enqueue(NS::ScriptedResponder::Answer::cancel());
    ASSERT_TRUE(choose(person, QStringLiteral("File"), QStringLiteral("Restore Factory Defaults…")));
    ASSERT_EQ(restore.requests().size(), 1u);
    EXPECT_EQ(restore.requests()[0].kind, NS::ScriptedResponder::Kind::AlertSheet);
    EXPECT_EQ(restore.requests()[0].parentWindow, window.get());
    EXPECT_TRUE(session->resets.empty());
}

// The windows of the shell open from their items: About (whose button opens the acknowledgments shipped in
// the bundle), Preferences and the networks window.
TEST_F(MainMenuTest, AboutPreferencesAndTheNetworksWindowOpenFromTheirItems)
{
    WindowUser person(window);
    const QString app = QStringLiteral("Ferrowall Configuration");
    const struct {
        QString menu, item;
        std::function<NS::Ref<NS::Window>()> opened;
    } cases[] = {
        {QStringLiteral("Window"), QStringLiteral("Networks"),
         [this]() -> NS::Ref<NS::Window> {
             const auto networks = document->_windowControllerForClass(&FWCNetworkWindowController::classInfo());
             return networks ? networks->window() : nullptr;
         }},
        {app, QStringLiteral("Preferences…"), [] { return FWCPreferencesController::sharedInstance()->window(); }},
        {app, QStringLiteral("About Ferrowall Configuration"), [] { return visibleWindowTitled(QStringLiteral("About Ferrowall")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.toStdString());
        window->makeKeyAndOrderFront(nullptr);
        runLoopPasses();
        ASSERT_TRUE(choose(person, c.menu, c.item));
        const NS::Ref<NS::Window> opened = c.opened();
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->isVisible());
        EXPECT_NE(opened, window);
        EXPECT_EQ(NS::Application::sharedApplication()->keyWindow(), opened.get()) << "it comes to the front";
    }

    // The About window, in front, shows its details from the top of the window down to the maker's copyright
    // that the shipped Info names, and opens the acknowledgments shipped in the bundle.
    auto about = visibleWindowTitled(QStringLiteral("About Ferrowall"));
    ASSERT_TRUE(about);
    NS::Ref<NS::TextView> details;
    for (const auto& view : about->contentView()->subviews())
        if (const auto text = std::dynamic_pointer_cast<NS::TextView>(view))
            details = text;
    ASSERT_TRUE(details);
    EXPECT_NEAR(NS::NSMaxY(details->frame()), about->contentView()->bounds().size.height - 20, 0.5);
    EXPECT_TRUE(details->string().startsWith(QStringLiteral("Version ")));
    EXPECT_TRUE(details->string().endsWith(QStringLiteral("\n© 2026 Quorv"))) << details->string().toStdString();
    NS::ScriptedResponder script;
    WindowUser(about).click(Role::Button, QStringLiteral("Acknowledgments"));
    runLoopPasses();
    const auto requests = script.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, NS::ScriptedResponder::Kind::OpenURL);
    const QString path = QUrl(requests[0].url).toLocalFile();
    EXPECT_EQ(path, QStringLiteral(FWC_SHIPPED_BUNDLE) + QStringLiteral("/Contents/Resources/Ferrowall Acknowledgments.pdf"));
    QFile pdf(path);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray content = pdf.readAll();
    EXPECT_TRUE(content.startsWith("%PDF-"));
    EXPECT_TRUE(content.trimmed().endsWith("%%EOF"));
    for (const char* library : {"Qt 6", "libplist", "OpenSSL", "libarchive"})
        EXPECT_TRUE(content.contains(library)) << library;
}

// Help opens the shipped book from its item and from its key, Ctrl+? typed as a person types "?": with Shift.
TEST_F(MainMenuTest, HelpOpensTheBookFromItsItemAndFromItsKey)
{
    const auto bundle = NS::Bundle::mainBundle(); // the shipped bundle, as the program runs it
    ASSERT_TRUE(bundle);
    auto& help = NS::HelpManager::sharedHelpManager();
    help.resetForTesting();
    const auto reset = qScopeGuard([&help] { help.resetForTesting(); });
    ASSERT_TRUE(help.registerBooksInBundle(bundle));
    const QString book = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookName")).toString();
    const QString startPage = QUrl::fromLocalFile(help.urlForBook(book).toLocalFile()).toString();

    WindowUser person(window);
    NS::ScriptedResponder script;
    ASSERT_TRUE(choose(person, QStringLiteral("Help"), QStringLiteral("Ferrowall Configuration Help")));
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests().at(0).url, startPage);
    person.press(Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier);
    runLoopPasses();
    ASSERT_EQ(script.requests().size(), 2u) << "Ctrl+? opens the book too";
    EXPECT_EQ(script.requests().at(1).url, startPage);
}

// Find puts the keyboard in the toolbar's search field, which filters the rules as it is typed into; Search
// All Rules does the same over all rules, searching every field, sorted by name.
TEST_F(MainMenuTest, FindFiltersTheTableAndSearchAllRulesWidensIt)
{
    WindowUser person(window);
    controller->setFilterScope(qint64(19)); // the temporary rules: none of these
    ASSERT_TRUE(choose(person, QStringLiteral("View"), QStringLiteral("Sort by Precedence")));
    EXPECT_EQ(controller->sortOrderTag(), std::optional<int>(1));
    runLoopPasses();
    EXPECT_TRUE(arrangedPaths().isEmpty());

    ASSERT_TRUE(choose(person, QStringLiteral("Edit"), QStringLiteral("Find…")));
    auto field = std::dynamic_pointer_cast<NS::SearchField>(person.find(Role::SearchField, QStringLiteral("Search")));
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->currentEditor()) << "Find puts the keyboard in the search field";
    person.type(QStringLiteral("cat"));
    runLoopPasses();
    EXPECT_EQ(controller->filterString(), QStringLiteral("cat"));
    EXPECT_TRUE(arrangedPaths().isEmpty()) << "still only among the temporary rules";

    // Search All Rules starts a new search over all rules, in every field.
    ASSERT_TRUE(choose(person, QStringLiteral("Edit"), QStringLiteral("Search All Rules")));
    EXPECT_EQ(controller->filterScope(), 17);
    EXPECT_EQ(controller->filterStringScope(), 0);
    EXPECT_EQ(controller->sortOrderTag(), std::optional<int>(0));
    EXPECT_TRUE(field->currentEditor());
    EXPECT_EQ(field->stringValue(), QString()) << "the field shows the search it holds: none";
    runLoopPasses();
    EXPECT_EQ(arrangedPaths().size(), 9);
    person.type(QStringLiteral("cat"));
    runLoopPasses();
    EXPECT_EQ(arrangedPaths(), QStringList(3, QStringLiteral("/bin/cat")));

    // With the toolbar hidden, Find brings it back for the search.
    ASSERT_TRUE(choose(person, QStringLiteral("View"), QStringLiteral("Show or Hide Toolbar")));
    EXPECT_FALSE(window->toolbar()->isVisible());
    ASSERT_TRUE(choose(person, QStringLiteral("Edit"), QStringLiteral("Find…")));
    EXPECT_TRUE(window->toolbar()->isVisible());
}

// The shell's own commands: each item reaches what it stands for.
TEST_F(MainMenuTest, TheShellsCommandsDoTheirWork)
{
    WindowUser person(window);
    const struct {
        QString item;
        QString event;
    } cases[] = {
        {QStringLiteral("Frequently Asked Questions"), QStringLiteral("open ") + FWCFAQPageURL()},
        {QStringLiteral("Ask Support…"), QStringLiteral("alert ") + QVLocalizedString(QStringLiteral("_feedbackAlertMessageText"))},
        {QStringLiteral("Welcome to Ferrowall"), QStringLiteral("welcome")},
        {QStringLiteral("Create Diagnostics Report"), QStringLiteral("diagnostics report")},
        {QStringLiteral("Restart in Permissive Mode…"),
         QStringLiteral("alert ") + QVLocalizedString(QStringLiteral("_restartInPermissiveModeAlertMessageText"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.toStdString());
        events.clear();
        ASSERT_TRUE(choose(person, QStringLiteral("Help"), c.item));
        EXPECT_EQ(events, QStringList{c.event});
    }

    // Reloading reads every rule from the daemon again: one changed there shows.
    std::dynamic_pointer_cast<FWRule>(session->stored[0])->setProcessPath(QStringLiteral("/bin/echo"));
    ASSERT_TRUE(choose(person, QStringLiteral("Help"), QStringLiteral("Reload Rules from Ferrowall")));
    runLoopPasses();
    EXPECT_TRUE(arrangedPaths().contains(QStringLiteral("/bin/echo")));

    // The rules window comes back from the Window menu after it was closed.
    ASSERT_TRUE(choose(person, QStringLiteral("File"), QStringLiteral("Close")));
    EXPECT_FALSE(window->isVisible());
    auto another = NS::make<NS::Window>(NS::Rect{{100, 100}, {800, 200}}, NS::WindowStyleMaskTitled);
    another->makeKeyAndOrderFront(nullptr);
    WindowUser other(another);
    ASSERT_TRUE(choose(other, QStringLiteral("Window"), QStringLiteral("Rules")));
    EXPECT_TRUE(window->isVisible());
    another->orderOut(nullptr);
}

// A double click on a rule opens it in the editor; with Ctrl held it does not.
TEST_F(MainMenuTest, ADoubleClickOnARuleOpensItsEditor)
{
    WindowUser person(window);
    const auto table = controller->tableView();
    person.clickAt(person.middleOfRow(table, 1), 2, Qt::ControlModifier);
    runLoopPasses();
    EXPECT_FALSE(controller->ruleInspector() && controller->ruleInspector()->isRunning());

    NS::Clock::advance(5);
    person.clickAt(person.middleOfRow(table, 1), 2);
    runLoopPasses();
    const auto inspector = controller->ruleInspector();
    ASSERT_TRUE(inspector && inspector->isRunning());
    ASSERT_EQ(inspector->editedRules().size(), 1);
    EXPECT_EQ(inspector->editedRules().front()->processPath(), arrangedRules(*controller).at(1)->processPath());
    EXPECT_EQ(controller->selectedRules(), QList<NS::Ref<FWCRule>>{arrangedRules(*controller).at(1)});
    WindowUser(inspector->window()).press(Qt::Key_Escape);
    runLoopPasses();
}

// The Edit menu's commands reach the rules window: a rule deleted there comes back with Undo and goes again
// with Redo, each change reaching the daemon.
TEST_F(MainMenuTest, DeleteUndoAndRedoFromTheEditMenu)
{
    WindowUser person(window);
    person.clickAt(person.middleOfRow(controller->tableView(), 0));
    runLoopPasses();
    ASSERT_EQ(controller->selectedRules().size(), 1);
    const QString path = controller->selectedRules().front()->processPath();
    const auto countOf = [&](const QStringList& paths) { return int(paths.count(path)); };
    const int before = countOf(arrangedPaths());
    const auto stored = [&] {
        QStringList paths;
        for (const auto& object : session->stored)
            if (auto rule = std::dynamic_pointer_cast<FWRule>(object))
                paths << rule->processPath();
        return paths;
    };
    const int storedBefore = countOf(stored());

    ASSERT_TRUE(choose(person, QStringLiteral("Edit"), QStringLiteral("Delete")));
    EXPECT_EQ(countOf(arrangedPaths()), before - 1);
    EXPECT_EQ(countOf(stored()), storedBefore - 1);
    ASSERT_TRUE(choose(person, QStringLiteral("Edit"), QStringLiteral("Undo")));
    EXPECT_EQ(countOf(arrangedPaths()), before);
    EXPECT_EQ(countOf(stored()), storedBefore);
    ASSERT_TRUE(choose(person, QStringLiteral("Edit"), QStringLiteral("Redo")));
    EXPECT_EQ(countOf(arrangedPaths()), before - 1);
    EXPECT_EQ(countOf(stored()), storedBefore - 1);
}
