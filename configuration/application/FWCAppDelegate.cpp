#include "FWCAppDelegate.h"

#include "FWCRulesWindowController.h"

#include "FWCAbout.h"
#include "FWCAdapter.h"
#include "FWCCommandURLs.h"
#include "FWCCoreModelSupport.h"
#include "FWCDiagnosticsReport.h"
#include "FWInstalledPaths.h"
#include "FWCPreferencesController.h"
#include "FWCUserDefaults.h"
#include "FWCWelcomeWindowController.h"

#include "FWMiscFoundationFunctions.h"
#include "FWSharedNotificationNames.h"
#include "QVLocalizedString.h"
#include "QVPathExtensions.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Event.h"
#include "appkit/HelpManager.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"

#include <QHash>
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/Paths.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <sys/utsname.h>

NS_DEFINE_CLASS(FWCAppDelegate, 0)

namespace {

const QString AutosaveChangesKey = QStringLiteral("AutosaveChanges");

QString appDelegateText(const QString& key) { return QVLocalizedString(key); }

// A missing value is written as the platform's formatting writes a missing object.
QString orNull(const QString& value) { return value.isNull() ? QStringLiteral("(null)") : value; }

NS::Ref<NS::UserDefaults> defaults() { return NS::UserDefaults::standardUserDefaults(); }

// A copy in a Trash: the platform's Trash folders, and the desktop's on Linux (the home Trash, and the
// ".Trash-<uid>" folders of other volumes), where a trashed app actually lands here.
bool inTrash(const QString& path)
{
    static const QRegularExpression volumeTrash(QStringLiteral("/\\.Trash-[0-9]+/"));
    return QVPathExtensions::isTrashFolderSubPath(path) || path.contains(QLatin1String("/.local/share/Trash/")) ||
           path.contains(volumeTrash);
}

} // namespace

// --- web pages ------------------------------------------------------------------------------------------------

QString FWCFAQPageURL() { return FWCWebSiteAddress + QStringLiteral("/ferrowall/faq.html"); }
QString FWCDownloadPageURL() { return FWCWebSiteAddress + QStringLiteral("/ferrowall/download.html"); }
QString FWCSupportQuestionURL()
{
    return FWCWebSiteAddress + QStringLiteral("/products/ferrowall/support.html?topic=question");
}

QString FWCLocalizedWebPageAddress(const QString& address, const QString& preferredLocalization)
{
    if (preferredLocalization != QLatin1String("German") && preferredLocalization != QLatin1String("de"))
        return address;
    QString localized = address;
    return localized.replace(QStringLiteral(".html"), QStringLiteral("-de.html"));
}

QString FWCSupportCPUName(const QString& machine)
{
    if (machine == QLatin1String("Power Macintosh"))
        return QStringLiteral("PowerPC");
    if (machine == QLatin1String("i386"))
        return QStringLiteral("Intel");
    return machine;
}

QString FWCSupportQuestionURLWithDetails(const QString& osVersion, const QString& agentVersion, const QString& cpu)
{
    const QString address = FWCSupportQuestionURL() + QStringLiteral("&osversion=") + orNull(osVersion) +
                            QStringLiteral("&version=") + orNull(agentVersion) + QStringLiteral("&cpu=") + orNull(cpu);
    // Escapes what an address cannot hold (blanks, non-ASCII, quotes), keeps its structure.
    return QString::fromLatin1(QUrl::toPercentEncoding(address, "!$&'()*+,;=:@/?#[]-._~%"));
}

// --- hooks of the running program -------------------------------------------------------------------------------

FWCAppDelegate::Hooks FWCAppDelegate::defaultHooks()
{
    Hooks h;
    h.openSession = [] {
        const auto bridge = FWCCoreModelSupport::sharedInstance();
        // Without the bridge (the development flat-file store) the app runs on its own files.
        return !bridge || bridge->isRunning();
    };
    h.makeDocument = [] {
        // The document makes its rules window by class name: the program carries the window's class.
        (void)FWCRulesWindowController::classInfo();
        return NS::make<FWCDocument>(FWCAdapter::defaultAdapter());
    };
    h.newRuleForProcessPath = [](const NS::Ref<FWCDocument>& document, const QString& path) {
        if (document)
            document->newRuleForProcessPath(path);
    };
    h.runTerminationPanel = [](const QString& message) {
        auto alert = NS::make<NS::Alert>();
        alert->setMessageText(message);
        alert->addButtonWithTitle(appDelegateText(QStringLiteral("OK")));
        alert->setShowsSuppressionButton(true);
        alert->runModal();
        return alert->suppressionButton()->state() == NS::ControlStateValueOn;
    };
    h.runAlert = [](const QString& message, const QString& informative, const QStringList& buttons) {
        auto alert = NS::make<NS::Alert>();
        alert->setAlertStyle(NS::AlertStyle::Critical);
        alert->setMessageText(message);
        alert->setInformativeText(informative);
        for (const QString& title : buttons)
            alert->addButtonWithTitle(title);
        return int(alert->runModal() - NS::ModalResponseCode::AlertFirstButton);
    };
    h.openURL = [](const QString& url) { NS::Workspace::sharedWorkspace()->openURL(QUrl(url)); };
    // The system's restart through the service manager: a fixed command line.
    h.restartComputer = [] { QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("reboot")}); };
    h.createDiagnosticsReport = [] { FWCCreateDiagnosticsReport(); };
    h.showPreferencesWindow = [] { FWCPreferencesController::sharedInstance()->showWindow(nullptr); };
    h.showPreferencesPane = [](const QString& pane) { FWCPreferencesController::sharedInstance()->showPaneWithIdentifier(pane); };
    h.showAboutWindow = [] {
        // Made on the first showing and kept.
        static NS::Ref<FWCAbout> about;
        if (!about)
            about = NS::make<FWCAbout>();
        about->showWindow(nullptr);
    };
    h.showWelcomeWindow = [] {
        // Made on demand and dropped when its window closes, so that every showing builds a new window.
        static NS::Ref<FWCWelcomeWindowController> welcome;
        if (!welcome) {
            welcome = NS::make<FWCWelcomeWindowController>();
            welcome->setWindowWillCloseBlock([](const NS::Notification&) {
                // After the close has run: the controller is still on the stack here.
                NS::Timer::scheduledTimer(0, false, [](NS::Timer&) { welcome.reset(); });
            });
        }
        welcome->showWindow(nullptr);
    };
    h.terminate = [] { NS::Application::sharedApplication()->terminate(nullptr); };
    h.after = [](double seconds, std::function<void()> block) {
        NS::Timer::scheduledTimer(seconds, false, [block](NS::Timer&) { block(); });
    };
    if (const auto bundle = NS::Bundle::mainBundle()) {
        h.bundlePath = bundle->bundlePath();
        h.infoDictionary = bundle->infoDictionary();
    }
    h.preferredLocalization = QVPreferredLocalization();
    h.systemVersion = [] {
        // "<version>.<build>" of the installed system; "Unknown" when it cannot be read.
        QFile file(NS::Paths::resolve(QStringLiteral("/etc/os-release")));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("Unknown");
        QString version, build;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QString l = QString::fromUtf8(line);
            const auto value = [&](const char* key) { return l.mid(int(qstrlen(key)) + 1).remove(QLatin1Char('"')); };
            if (l.startsWith(QLatin1String("VERSION_ID=")))
                version = value("VERSION_ID");
            else if (l.startsWith(QLatin1String("BUILD_ID=")))
                build = value("BUILD_ID");
        }
        if (version.isEmpty())
            return QStringLiteral("Unknown");
        return version + QLatin1Char('.') + (build.isEmpty() ? QStringLiteral("0") : build);
    };
    h.agentVersion = [] {
        auto agent = NS::Bundle::bundleWithPath(NS::Paths::resolve(FWInstalledAgentPath()));
        return agent ? agent->objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString() : QString();
    };
    h.machine = [] {
        utsname name{};
        return ::uname(&name) == 0 ? QString::fromLatin1(name.machine) : QString();
    };
    return h;
}

// --- life -------------------------------------------------------------------------------------------------------

FWCAppDelegate::FWCAppDelegate(Hooks hooks) : m_hooks(std::move(hooks)) {}

FWCAppDelegate::~FWCAppDelegate()
{
    if (m_observingAutosave)
        NS::NotificationCenter::defaultCenter().removeObserver(this);
}

bool FWCAppDelegate::init()
{
    if (m_hooks.openSession && !m_hooks.openSession())
        return false;
    defaults()->registerDefaults({{FWCShowTerminationAlertKey, true}});
    return true;
}

void FWCAppDelegate::after(double seconds, std::function<void()> block)
{
    if (m_hooks.after)
        m_hooks.after(seconds, std::move(block));
}

// --- launching ----------------------------------------------------------------------------------------------------

void FWCAppDelegate::applicationWillFinishLaunching()
{
    // The session (opened by the bridge) has also keyed the codec of authenticated command arguments.
    m_document = m_hooks.makeDocument ? m_hooks.makeDocument() : nullptr;
    updateSaveMenuItemsVisibility();
    if (!m_observingAutosave) {
        m_observingAutosave = true;
        auto standard = defaults();
        auto last = std::make_shared<bool>(standard->boolForKey(AutosaveChangesKey));
        NS::NotificationCenter::defaultCenter().addObserver(
            this, NS::UserDefaultsDidChangeNotification, nullptr, [this, last](const NS::Notification&) {
                const bool now = defaults()->boolForKey(AutosaveChangesKey);
                if (now == *last)
                    return;
                *last = now;
                autosaveChangesDidChange();
            });
    }
    if (m_document)
        m_document->makeWindowControllers();
    m_showRulesWhenAppDidFinishLaunching = true;
    removeWindowItemOfApplicationMenu();

    // A copy started from the Trash offers to quit, and never becomes the copy other programs talk to.
    if (inTrash(m_hooks.bundlePath)) {
        const int choice = m_hooks.runAlert ? m_hooks.runAlert(appDelegateText(QStringLiteral("_startedFromTrashAlertMessageText")),
                                                               appDelegateText(QStringLiteral("_startedFromTrashAlertInformativeText")),
                                                               {appDelegateText(QStringLiteral("_startedFromTrashAlertQuitButtonTitle")),
                                                                appDelegateText(QStringLiteral("_startedFromTrashAlertProceedButtonTitle"))})
                                            : 1;
        if (choice == 0)
            after(0, [terminate = m_hooks.terminate] {
                if (terminate)
                    terminate();
            });
    } else if (!m_hooks.bundlePath.isEmpty() &&
               FWCUserDefaults::sharedInstance()->valueForKey(FWConfigurationAppBundlePath).toString() != m_hooks.bundlePath) {
        // Written only when it changes: it is a key of every user, which a standard user's daemon session may
        // not write (the refusal is logged and the app carries on).
        FWCUserDefaults::sharedInstance()->setObject(m_hooks.bundlePath, FWConfigurationAppBundlePath);
    }
}

// The application menu's item with tag 1000 shows a window of the interface file that the app does not
// offer: when its target is that window, the item goes, and so does the window.
void FWCAppDelegate::removeWindowItemOfApplicationMenu()
{
    const auto application = NS::Application::sharedApplicationIfExists();
    const NS::Ref<NS::Menu> mainMenu = application ? application->mainMenu() : nullptr;
    const NS::Ref<NS::MenuItem> first = mainMenu && mainMenu->numberOfItems() > 0 ? mainMenu->itemAtIndex(0) : nullptr;
    const NS::Ref<NS::Menu> applicationMenu = first ? first->submenu() : nullptr;
    const NS::Ref<NS::MenuItem> item = applicationMenu ? applicationMenu->itemWithTag(1000) : nullptr;
    const auto window = item ? std::dynamic_pointer_cast<NS::Window>(item->target()) : nullptr;
    if (!window)
        return;
    applicationMenu->removeItem(item);
    window->close();
}

NS::Ref<NS::Menu> FWCAppDelegate::makeMainMenu()
{
    const auto mainBundle = NS::Bundle::mainBundle();
    const QString name = mainBundle ? mainBundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString() : QString();
    const QString appName = name.isEmpty() ? QStringLiteral("Ferrowall Configuration") : name;
    const NS::ObjectRef delegate = shared_from_this();
    constexpr std::uint64_t command = NS::EventModifierFlagCommand;
    constexpr std::uint64_t shift = NS::EventModifierFlagShift;
    constexpr std::uint64_t option = NS::EventModifierFlagOption;
    auto mainMenu = NS::make<NS::Menu>(QStringLiteral("Main Menu"));
    NS::Ref<NS::Menu> menu;
    const auto submenu = [&](const QString& title) {
        menu = NS::make<NS::Menu>(title);
        auto item = NS::make<NS::MenuItem>(title, QString(), QString());
        item->setSubmenu(menu);
        mainMenu->addItem(item);
    };
    // An item of the menu being filled: the delegate's commands name it as their target; every other item
    // goes along the key window's responder chain (the rules window's controller, a text field, the window).
    const auto add = [&](const QString& title, const char* action, const char* key = "",
                         std::uint64_t modifiers = NS::EventModifierFlagCommand,
                         const NS::ObjectRef& target = nullptr) {
        auto item = NS::make<NS::MenuItem>(title, QString::fromLatin1(action), QString::fromLatin1(key));
        item->setKeyEquivalentModifierMask(modifiers);
        item->setTarget(target);
        menu->addItem(item);
        return item;
    };
    const auto separator = [&] { menu->addItem(NS::MenuItem::separatorItem()); };

    submenu(appName);
    add(appDelegateText(QStringLiteral("About %@")).replace(QStringLiteral("%@"), appName), "showAboutWindow:", "", command, delegate);
    separator();
    add(appDelegateText(QStringLiteral("Preferences…")), "showPreferencesWindow:", ",", command, delegate);
    separator();
    add(appDelegateText(QStringLiteral("Quit %@")).replace(QStringLiteral("%@"), appName), "terminate:", "q");

    submenu(appDelegateText(QStringLiteral("File")));
    add(appDelegateText(QStringLiteral("New Rule…")), "newRule:", "n");
    separator();
    add(appDelegateText(QStringLiteral("Close")), "performClose:", "w");
    // Shown only while changes wait for Save (AutosaveChanges off).
    m_saveMenuItem = add(appDelegateText(QStringLiteral("Save")), "saveDocument:", "s");
    m_revertMenuItem = add(appDelegateText(QStringLiteral("Revert to Saved")), "revertDocumentToSaved:");
    separator();
    add(appDelegateText(QStringLiteral("Export Rules…")), "exportToBackup:");
    add(appDelegateText(QStringLiteral("Import Rules…")), "importFromBackup:");
    separator();
    add(appDelegateText(QStringLiteral("Restore Factory Defaults…")), "restoreFactoryDefaults:");

    submenu(appDelegateText(QStringLiteral("Edit")));
    add(appDelegateText(QStringLiteral("Undo")), "undo:", "z");
    add(appDelegateText(QStringLiteral("Redo")), "redo:", "z", command | shift);
    separator();
    add(appDelegateText(QStringLiteral("Cut")), "cut:", "x");
    add(appDelegateText(QStringLiteral("Copy")), "copy:", "c");
    add(appDelegateText(QStringLiteral("Paste")), "paste:", "v");
    add(appDelegateText(QStringLiteral("Paste to Selected Programs")), "pasteToSelection:", "v", command | option);
    add(appDelegateText(QStringLiteral("Delete")), "delete:");
    add(appDelegateText(QStringLiteral("Select All")), "selectAll:", "a");
    separator();
    add(appDelegateText(QStringLiteral("Find…")), "searchRules:", "f");
    add(appDelegateText(QStringLiteral("Search All Rules")), "searchAllRules:", "f", command | option);

    // The rules window's validation gives the edit item, the toggles and the lock their current titles.
    submenu(appDelegateText(QStringLiteral("Rule")));
    add(appDelegateText(QStringLiteral("Edit Rule…")), "edit:", "e");
    add(appDelegateText(QStringLiteral("Duplicate")), "duplicate:", "d");
    add(appDelegateText(QStringLiteral("Approve")), "approve:");
    add(appDelegateText(QStringLiteral("Enable")), "enable:");
    add(appDelegateText(QStringLiteral("Disable")), "disable:");
    add(appDelegateText(QStringLiteral("Turn into Permanent Rule")), "turnIntoPermanentRule:");
    add(appDelegateText(QStringLiteral("Turn into Global Rule")), "turnIntoGlobalRule:");
    separator();
    add(appDelegateText(QStringLiteral("Copy Path")), "copyProcessPath:");
    add(appDelegateText(QStringLiteral("Show in Finder")), "showInFinder:");
    add(appDelegateText(QStringLiteral("Repair Path")), "repairProcessPath:");
    separator();
    add(appDelegateText(QStringLiteral("Prevent Changes")), "toggleRuleEditingEnabled:", "l");

    submenu(appDelegateText(QStringLiteral("View")));
    add(appDelegateText(QStringLiteral("Hide Disabled Rules")), "toggleDisabledRulesVisibility:", "d", command | shift);
    separator();
    add(appDelegateText(QStringLiteral("Sort by Name")), "takeSortOrderFrom:")->setTag(0);
    add(appDelegateText(QStringLiteral("Sort by Precedence")), "takeSortOrderFrom:")->setTag(1);
    add(appDelegateText(QStringLiteral("Sort by Creation Date")), "takeSortOrderFrom:")->setTag(2);
    separator();
    add(appDelegateText(QStringLiteral("Refresh")), "refresh:", "r");
    separator();
    add(appDelegateText(QStringLiteral("Hide Sidebar")), "toggleFilterSidebar:", "s", command | option);
    add(appDelegateText(QStringLiteral("Hide Info")), "toggleInfoSidebar:", "i", command | option);
    add(appDelegateText(QStringLiteral("Show or Hide Toolbar")), "toggleToolbarShown:", "t", command | option);

    submenu(appDelegateText(QStringLiteral("Window")));
    add(appDelegateText(QStringLiteral("Minimize")), "performMiniaturize:", "m");
    add(appDelegateText(QStringLiteral("Zoom")), "performZoom:");
    separator();
    add(appDelegateText(QStringLiteral("Rules")), "showRulesWindow:", "1", command, delegate);
    add(appDelegateText(QStringLiteral("Networks")), "showNetworksWindow:", "2", command, delegate);

    // Help: the book the bundle ships, opened by the application (the rules window passes its Help on too),
    // the maker's pages, and what support may ask for.
    submenu(appDelegateText(QStringLiteral("Help")));
    add(appDelegateText(QStringLiteral("%@ Help")).replace(QStringLiteral("%@"), appName), "showHelp:", "?");
    add(appDelegateText(QStringLiteral("Frequently Asked Questions")), "openFAQPage:", "", command, delegate);
    add(appDelegateText(QStringLiteral("Ask Support…")), "support:", "", command, delegate);
    add(appDelegateText(QStringLiteral("Welcome to Ferrowall")), "showWelcomeWindow:", "", command, delegate);
    separator();
    add(appDelegateText(QStringLiteral("Create Diagnostics Report")), "diagnosticsReport:", "", command, delegate);
    add(appDelegateText(QStringLiteral("Reload Rules from Ferrowall")), "reloadObjectsFromStore:", "", command, delegate);
    add(appDelegateText(QStringLiteral("Restart in Permissive Mode…")), "restartInPermissiveMode:", "", command, delegate);
    updateSaveMenuItemsVisibility();
    return mainMenu;
}

NS::ActionHandler FWCAppDelegate::actionHandler(const QString& action)
{
    using D = FWCAppDelegate;
    static const QHash<QString, void (D::*)()> actions = {
        {QStringLiteral("showRulesWindow:"), &D::showRulesWindow},
        {QStringLiteral("showNetworksWindow:"), &D::showNetworksWindow},
        {QStringLiteral("showPreferencesWindow:"), &D::showPreferencesWindow},
        {QStringLiteral("showAboutWindow:"), &D::showAboutWindow},
        {QStringLiteral("showWelcomeWindow:"), &D::showWelcomeWindow},
        {QStringLiteral("diagnosticsReport:"), &D::diagnosticsReport},
        {QStringLiteral("openFAQPage:"), &D::openFAQPage},
        {QStringLiteral("support:"), &D::support},
        {QStringLiteral("reloadObjectsFromStore:"), &D::reloadObjectsFromStore},
        {QStringLiteral("restartInPermissiveMode:"), &D::restartInPermissiveMode},
    };
    const auto it = actions.find(action);
    if (it == actions.end())
        return NS::ActionTarget::actionHandler(action);
    std::weak_ptr<NS::Object> weak = weak_from_this();
    const auto method = *it;
    return [weak, method](const NS::ObjectRef&) {
        if (auto self = std::static_pointer_cast<FWCAppDelegate>(weak.lock()))
            (self.get()->*method)();
    };
}

void FWCAppDelegate::applicationDidFinishLaunching()
{
    // No relaunch at the next login: there is no session-restore of this app here.
    if (m_showRulesWhenAppDidFinishLaunching)
        showRulesWindow();
    m_showRulesWhenAppDidFinishLaunching = false;

    const QVariant bundleWelcome = m_hooks.infoDictionary.value(QStringLiteral("WelcomeWindowVersion"));
    if (bundleWelcome.toLongLong() > defaults()->integerForKey(FWCLastShownWelcomeWindowVersionKey)) {
        defaults()->setObject(bundleWelcome, FWCLastShownWelcomeWindowVersionKey);
        NS::Ref<FWCAppDelegate> self = std::static_pointer_cast<FWCAppDelegate>(shared_from_this());
        after(0.1, [self] { self->showWelcomeWindow(); });
    }
    // The app's help book, for the help links of its texts.
    if (!m_hooks.bundlePath.isEmpty())
        NS::HelpManager::sharedHelpManager().registerBooksInBundle(NS::Bundle::bundleWithPath(m_hooks.bundlePath));
    m_didFinishLaunching = true;
    if (!m_filenameToOpen.isEmpty()) {
        const QString path = QVExecutablePathForBundlePath(m_filenameToOpen);
        m_filenameToOpen.clear();
        const auto document = m_document;
        const auto newRule = m_hooks.newRuleForProcessPath;
        after(0.25, [document, newRule, path] {
            if (newRule)
                newRule(document, path);
        });
    }
}

bool FWCAppDelegate::openFile(const QString& path)
{
    if (m_didFinishLaunching) {
        if (m_hooks.newRuleForProcessPath)
            m_hooks.newRuleForProcessPath(m_document, QVExecutablePathForBundlePath(path));
    } else {
        m_filenameToOpen = path;
    }
    return true;
}

bool FWCAppDelegate::applicationShouldHandleReopen()
{
    showRulesWindow();
    return false;
}

bool FWCAppDelegate::applicationShouldTerminateAfterLastWindowClosed()
{
    if (!defaults()->boolForKey(FWCShowTerminationAlertKey))
        return true;
    const QString folder = QFileInfo(QFileInfo(m_hooks.bundlePath).absolutePath()).fileName();
    const QString message = appDelegateText(QStringLiteral("terminationAlertMessage %@")).replace(QStringLiteral("%@"), folder);
    const bool dontShowAgain = m_hooks.runTerminationPanel && m_hooks.runTerminationPanel(message);
    if (dontShowAgain)
        defaults()->setBool(false, FWCShowTerminationAlertKey);
    return true;
}

void FWCAppDelegate::getURL(const QString& url)
{
    if (!url.startsWith(FWCCommandURLs::Scheme))
        return;
    const auto command = QVCommandURL::commandURLWithString(url, false);
    if (!command)
        return;
    if (command->command() == QLatin1String("open-preferences")) {
        const QString pane = command->arguments().value_or(QVariantMap()).value(QStringLiteral("id")).toString();
        if (m_hooks.showPreferencesPane)
            m_hooks.showPreferencesPane(pane);
        else
            showPreferencesWindow();
    } else if (m_document) {
        m_document->openCommandURL(command);
    }
    m_showRulesWhenAppDidFinishLaunching = false;
}

// --- menu commands ------------------------------------------------------------------------------------------------

void FWCAppDelegate::showRulesWindow()
{
    if (m_hooks.showRulesWindow)
        m_hooks.showRulesWindow(m_document);
    else if (m_document)
        m_document->showRulesWindow();
}

void FWCAppDelegate::showNetworksWindow()
{
    if (m_hooks.showNetworksWindow)
        m_hooks.showNetworksWindow(m_document);
    else if (m_document)
        m_document->showNetworksWindow();
}

void FWCAppDelegate::showPreferencesWindow()
{
    if (m_hooks.showPreferencesWindow)
        m_hooks.showPreferencesWindow();
}

void FWCAppDelegate::showAboutWindow()
{
    if (m_hooks.showAboutWindow)
        m_hooks.showAboutWindow();
}

void FWCAppDelegate::showWelcomeWindow()
{
    if (m_hooks.showWelcomeWindow)
        m_hooks.showWelcomeWindow();
}

void FWCAppDelegate::diagnosticsReport()
{
    if (m_hooks.createDiagnosticsReport)
        m_hooks.createDiagnosticsReport();
}

void FWCAppDelegate::openWebPage(const QString& address)
{
    if (m_hooks.openURL)
        m_hooks.openURL(FWCLocalizedWebPageAddress(address, m_hooks.preferredLocalization));
}

void FWCAppDelegate::openFAQPage() { openWebPage(FWCFAQPageURL()); }

void FWCAppDelegate::support()
{
    if (!m_hooks.runAlert)
        return;
    const int choice = m_hooks.runAlert(appDelegateText(QStringLiteral("_feedbackAlertMessageText")),
                                        appDelegateText(QStringLiteral("_feedbackAlertInformativeText")),
                                        {appDelegateText(QStringLiteral("OK")), appDelegateText(QStringLiteral("Cancel")),
                                         appDelegateText(QStringLiteral("_feedbackAlertThirdButtonTitle"))});
    if (choice == 2) {
        openWebPage(FWCSupportQuestionURL());
    } else if (choice == 0) {
        const QString os = m_hooks.systemVersion ? m_hooks.systemVersion() : QStringLiteral("Unknown");
        const QString version = m_hooks.agentVersion ? m_hooks.agentVersion() : QString();
        const QString machine = m_hooks.machine ? m_hooks.machine() : QString();
        openWebPage(FWCSupportQuestionURLWithDetails(os, version, machine.isNull() ? QString() : FWCSupportCPUName(machine)));
    }
}

void FWCAppDelegate::reloadObjectsFromStore()
{
    if (m_document && m_document->modelObjectContext())
        m_document->modelObjectContext()->refreshRegisteredObjects(nullptr);
}

void FWCAppDelegate::restartInPermissiveMode()
{
    if (!m_hooks.runAlert)
        return;
    const int choice = m_hooks.runAlert(appDelegateText(QStringLiteral("_restartInPermissiveModeAlertMessageText")),
                                        appDelegateText(QStringLiteral("_restartInPermissiveModeAlertInformativeText")),
                                        {appDelegateText(QStringLiteral("Restart")), appDelegateText(QStringLiteral("Cancel"))});
    if (choice != 0)
        return;
    // The daemon reads the flag at its next start: it stays set even when the restart fails.
    auto shared = FWCUserDefaults::sharedInstance();
    shared->setBool(true, FWMonitorShowSlider);
    shared->flush();
    if (m_hooks.restartComputer)
        m_hooks.restartComputer();
}

void FWCAppDelegate::autosaveChangesDidChange()
{
    if (m_document)
        m_document->setAutosaveChanges(defaults()->boolForKey(AutosaveChangesKey));
    updateSaveMenuItemsVisibility();
}

void FWCAppDelegate::updateSaveMenuItemsVisibility()
{
    const bool hidden = m_document ? m_document->autosaveChanges() : defaults()->boolForKey(AutosaveChangesKey);
    for (const auto& item : {m_saveMenuItem, m_revertMenuItem})
        if (item)
            item->setHidden(hidden);
    if (m_hooks.setSaveMenuItemsHidden)
        m_hooks.setSaveMenuItemsHidden(m_document && m_document->autosaveChanges());
}
