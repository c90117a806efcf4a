// The configuration app's pictures: the shipped program's start (its bundle, its session with the daemon,
// its document and rules window as it shows them at launch), then, the way a person opens them, the rules
// window full and empty with its menus, its rule sheet and context menu, each scope's bar above its table, its
// editing lock closed and open, the preferences panes, the welcome
// window and the network map of two located networks, once with a map service (a stand-in on loopback that
// draws the markers on a plain grid) and once without any, as on a machine offline.

#include "Screenshots.h"

#include "FWCDocument.h"
#include "FWCMapService.h"
#include "FWCNetworkMapView.h"
#include "FWCNetworkWindowController.h"
#include "FWCUserDefaults.h"
#include "FWSharedNotificationNames.h"
#include "FWCPreferencesController.h"
#include "FWCProfileSwitchingBehavior.h"
#include "FWCRuleInspector.h"
#include "FWCRulesWindowController.h"
#include "FWCOutlineView.h"
#include "FWCSourceListNode.h"
#include "FWCUserDefaults.h"
#include "FWSharedNotificationNames.h"
#include "FWCTestTriggers.h"
#include "FWCWebEnginePage.h"
#include "FWCWelcomeWindowController.h"
#include "ProgramMain.h"
#include "QVModelObjectContext.h"

#include "appkit/Application.h"
#include "appkit/Dragging.h"
#include "appkit/Menu.h"
#include "appkit/TableView.h"
#include "appkit/TreeController.h"
#include "foundation/Clock.h"
#include "foundation/Timer.h"
#include "testsupport/LoopbackHTTPServer.h"
#include "testsupport/WindowUser.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMimeData>
#include <cmath>

namespace {

using namespace screenshots;

// A stand-in for the map library: the markers as stars on a grid, placed within the page's extent.
const QByteArray kStandInLibrary = R"JS(
var MM = { Extent: function (a, b, c, d) { this.box = [a, b, c, d]; } };
var mapbox = (function () {
  var features = [];
  function draw(box) {
    var el = document.getElementById('map');
    el.style.background = 'repeating-linear-gradient(0deg, #dfe6d8 0 39px, #c9d2c0 39px 40px),'
      + 'repeating-linear-gradient(90deg, #dfe6d8 0 39px, #c9d2c0 39px 40px)';
    el.style.backgroundBlendMode = 'multiply';
    var pad = 0.03, w = el.clientWidth, h = el.clientHeight;
    var lat0 = box[0] - pad, lon0 = box[1] - pad, lat1 = box[2] + pad, lon1 = box[3] + pad;
    features.forEach(function (f) {
      var lon = f.geometry.coordinates[0], lat = f.geometry.coordinates[1];
      var m = document.createElement('div');
      m.style.cssText = 'position:absolute;font:13px sans-serif;color:#333;white-space:nowrap';
      m.style.left = ((lon - lon0) / (lon1 - lon0) * w - 8) + 'px';
      m.style.top = ((lat1 - lat) / (lat1 - lat0) * h - 10) + 'px';
      m.innerHTML = '<span style="color:' + f.properties['marker-color'] + ';font-size:20px">\u2605</span> '
        + f.properties.title;
      el.appendChild(m);
    });
  }
  return {
    map: function () { return { addLayer: function () {}, setExtent: function (e) { draw(e.box); },
                                ui: { zoomer: { add: function () {} } } }; },
    layer: function () { return { id: function () { return this; } }; },
    markers: { layer: function () { return { add_feature: function (f) { features.push(f); } }; },
               interaction: function () {} }
  };
})();
)JS";

// The map service's settings for the stand-in library served by `service` (static map images it has none).
FWCMapServiceSettings standInMapService(fwtest::LoopbackHTTPServer& service)
{
    service.add(QStringLiteral("/mapbox.js/v0.6.7/mapbox.js"), kStandInLibrary, "application/javascript");
    service.add(QStringLiteral("/mapbox.js/v0.6.7/mapbox.css"), "", "text/css");
    FWCMapServiceSettings settings = FWCMapServiceDefaultSettings();
    settings.serviceURL = service.address();
    settings.webAddress = QStringLiteral("http://app.ferrowall.test");
    return settings;
}

// The networks window with two networks, the located one selected: its list (the map of the selected one
// cannot be loaded from the stand-in service), then its map tab through Ctrl+2.
void networksWindow(const NS::Ref<FWCDocument>& document)
{
    fwtest::LoopbackHTTPServer service;
    FWCMapServiceSettings settings = standInMapService(service);
    FWCSetMapServiceSettingsForTesting(&settings);
    FWCUserDefaults::sharedInstance()->setBool(true, FWAutomaticProfileSwitchingEnabled);
    document->showNetworksWindow();
    NS::Ref<FWCNetworkWindowController> controller;
    for (const auto& c : document->windowControllers())
        if (auto networks = std::dynamic_pointer_cast<FWCNetworkWindowController>(c))
            controller = networks;
    if (!controller) {
        failed(QStringLiteral("the networks window did not open"));
        FWCSetMapServiceSettingsForTesting(nullptr);
        return;
    }
    // Shown as the document would list them, whatever networks this machine has met.
    const auto office = fwctest::locatedTrigger(QStringLiteral("Office"), 48.2082, 16.3738, QStringLiteral("Wi-Fi"),
                                                QStringLiteral("quorv-office"));
    const auto lab = fwctest::locatedTrigger(QStringLiteral("Lab"), std::nan(""), 0, QStringLiteral("Ethernet"));
    controller->setNetworkTriggerArray({office, lab});
    controller->setSelectedNetworkTriggers({office});
    settle(1.0);
    save(*controller->window(), QStringLiteral("networks"), QStringLiteral("list"));
    fwtest::WindowUser person(controller->window());
    person.press(QKeySequence(QStringLiteral("Ctrl+2")));
    if (auto page = std::dynamic_pointer_cast<FWCWebEnginePage>(controller->networksMapViewController()->mapView()->webPage()))
        runUntil([&] { return page->loadFinished(); });
    settle(1.0);
    save(*controller->window(), QStringLiteral("networks"), QStringLiteral("map"));
    controller->close();
    FWCSetMapServiceSettingsForTesting(nullptr);
}

bool showMap(const QString& state, const QList<NS::Ref<FWCNetworkTrigger>>& triggers)
{
    auto window = NS::make<NS::Window>(NS::Rect{{200, 200}, {560, 360}}, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable);
    window->setTitle(QStringLiteral("Networks"));
    auto map = NS::make<FWCNetworkMapView>(window->contentView()->bounds());
    map->setControlsEnabled(true);
    window->contentView()->addSubview(map);
    window->orderFront(nullptr);
    map->setNetworkTriggers(triggers);
    map->updateMap();
    auto& page = static_cast<FWCWebEnginePage&>(*map->webPage());
    if (!runUntil([&] { return page.loadFinished(); })) {
        std::fprintf(stderr, "screenshots: the map page did not load\n");
        return false;
    }
    settle(1.0);
    const bool saved = save(*window, QStringLiteral("network-map"), state);
    window->orderOut(nullptr);
    return saved;
}

// The welcome page faded in, and the map with a map service and without one.
void pages()
{
    {
        auto controller = NS::make<FWCWelcomeWindowController>();
        controller->showWindow(nullptr);
        auto& page = static_cast<FWCWebEnginePage&>(*controller->webPage());
        if (!runUntil([&] { return page.loadFinished(); }))
            failed(QStringLiteral("the welcome page did not load"));
        settle(1.5); // the fade-in
        save(*controller->window(), QStringLiteral("welcome"), QStringLiteral("first-start"));
        controller->window()->orderOut(nullptr);
    }

    const QList<NS::Ref<FWCNetworkTrigger>> triggers{
        fwctest::locatedTrigger(QStringLiteral("Office"), 48.2082, 16.3738, QStringLiteral("Wi-Fi"), QStringLiteral("quorv-office")),
        fwctest::locatedTrigger(QString(), 48.1900, 16.3000, QStringLiteral("Wi-Fi"), QStringLiteral("Home <5G>"))};
    {
        fwtest::LoopbackHTTPServer service;
        FWCMapServiceSettings settings = standInMapService(service);
        FWCSetMapServiceSettingsForTesting(&settings);
        if (!showMap(QStringLiteral("full"), triggers))
            failed(QStringLiteral("the network map was not drawn"));
    }
    {
        // Nothing answers at the service's address.
        FWCMapServiceSettings settings = FWCMapServiceDefaultSettings();
        settings.serviceURL = QStringLiteral("http://127.0.0.1:9");
        FWCSetMapServiceSettingsForTesting(&settings);
        if (!showMap(QStringLiteral("error"), triggers))
            failed(QStringLiteral("the offline network map was not drawn"));
    }
    FWCSetMapServiceSettingsForTesting(nullptr);
}

// The title of the item of `menu` whose key hint is `hint` ("Ctrl+,"), as a person reads it.
QString itemWithHint(QMenu* menu, const QString& hint)
{
    for (const QString& item : fwtest::WindowUser::menuItemTexts(menu))
        if (item.endsWith(u'\t' + hint))
            return item.section(u'\t', 0, 0);
    return {};
}

void preferences(fwtest::WindowUser& person)
{
    // The application menu's Preferences item (Ctrl+,).
    const QString appMenu = NS::Application::sharedApplication()->mainMenu()->itemAtIndex(0)->title();
    QMenu* menu = person.openMenu(appMenu);
    const QString item = menu ? itemWithHint(menu, QStringLiteral("Ctrl+,")) : QString();
    if (item.isEmpty() || !person.chooseMenuItem(menu, item)) {
        person.closeMenus();
        failed(QStringLiteral("the preferences item was not found in the menu %1").arg(appMenu));
        return;
    }
    const auto controller = FWCPreferencesController::sharedInstance();
    if (!runUntil([&] { return controller->window() && controller->window()->isVisible(); }, 10)) {
        failed(QStringLiteral("the preferences window did not open"));
        return;
    }
    // Each pane as it first shows; Security with its lock closed.
    for (const QString& pane : {QStringLiteral("general"), QStringLiteral("monitor"), QStringLiteral("update"),
                                QStringLiteral("security"), QStringLiteral("profileswitching")}) {
        controller->showPaneWithIdentifier(pane);
        settle(0.3); // the window takes the pane's height
        save(*controller->window(), QStringLiteral("preferences-") + pane,
             pane == u"security" ? QStringLiteral("locked") : QStringLiteral("shown"));
    }
    controller->window()->orderOut(nullptr);
}

// The rule set the pictures show beside the daemon's own: two profiles and rules of a few programs of the
// machine, allowed and denied, enabled and not, added through the document as the window's commands add them.
void addFixtureRules(const NS::Ref<FWCDocument>& document)
{
    struct Fixture {
        const char* program;
        qint64 action;
        bool enabled;
    };
    const Fixture fixtures[] = {{"/usr/bin/curl", FWCRuleActionAllow, true},
                                {"/usr/bin/wget", FWCRuleActionDeny, true},
                                {"/usr/lib/firefox-esr/firefox-esr", FWCRuleActionAllow, true},
                                {"/usr/bin/ssh", FWCRuleActionAllow, false},
                                {"/usr/sbin/ntpd", FWCRuleActionDeny, true}};
    const auto office = document->createNewProfileWithName(QStringLiteral("Office"));
    QList<NS::Ref<QVModelObject>> rules{document->createNewProfileWithName(QStringLiteral("Home")), office};
    // Two networks switch to Office: its popover lists them (automatic switching on).
    FWCUserDefaults::sharedInstance()->setBool(true, FWAutomaticProfileSwitchingEnabled);
    for (const auto& trigger : {fwctest::locatedTrigger(QStringLiteral("Office Wi-Fi"), 48.2082, 16.3738,
                                                        QStringLiteral("Wi-Fi"), QStringLiteral("quorv-office")),
                                fwctest::locatedTrigger(QStringLiteral("Meeting Room"), std::nan(""), 0)}) {
        trigger->setProfileSwitchingBehavior(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(office, true));
        rules << trigger;
    }
    for (const Fixture& fixture : fixtures) {
        auto rule = document->createNewRuleWithProfile(nullptr);
        rule->setProcessPath(QString::fromUtf8(fixture.program));
        rule->setAction(fixture.action);
        rule->setEnabled(fixture.enabled);
        rules << rule;
    }
    // One rule for each bar above the table: temporary, unapproved, of a program that is gone, in a profile,
    // and one that the curl rule covers (redundant).
    const auto add = [&](const char* program, const std::function<void(FWCRule&)>& shape) {
        auto rule = document->createNewRuleWithProfile(nullptr);
        rule->setProcessPath(QString::fromUtf8(program));
        rule->setAction(FWCRuleActionAllow);
        shape(*rule);
        rules << rule;
    };
    add("/usr/bin/rsync", [](FWCRule& r) { r.setLifetime(1); });
    add("/usr/bin/git", [](FWCRule& r) { r.setApproved(false); });
    add("/opt/gone/tool", [](FWCRule&) {});
    add("/usr/bin/apt", [&](FWCRule& r) { r.setProfile(std::dynamic_pointer_cast<FWCProfile>(rules.first())); });
    add("/usr/bin/curl", [](FWCRule& r) { r.setPortRange(NS::Range{443, 1}); });
    document->modelObjectContext()->insertObjects(rules);
}

// The sidebar's row titled `title` (-1 when none is shown).
long sidebarRow(const FWCRulesWindowController& controller, const QString& title)
{
    const auto sidebar = controller.sidebarOutlineView();
    for (long row = 0; sidebar && row < sidebar->numberOfRows(); ++row) {
        const auto item = NS::unwrap<NS::TreeNode>(sidebar->itemAtRow(row));
        const auto node = item ? NS::unwrap<FWCSourceListNode>(item->representedObject()) : nullptr;
        if (node && node->title() == title)
            return row;
    }
    failed(QStringLiteral("the sidebar shows no row %1").arg(title));
    return -1;
}

// A profile's context menu in the sidebar, its Assigned Networks popover and a new profile named in place;
// the About window from the application menu.
void profilesAndAbout(const FWCRulesWindowController& controller, fwtest::WindowUser& person)
{
    const auto sidebar = controller.sidebarOutlineView();
    if (const long row = sidebarRow(controller, QStringLiteral("Office")); row >= 0) {
        // The item's popover opens once the menu has closed.
        const QString item = QStringLiteral("Assigned Networks…");
        const auto popover = windowOpenedBy(
            [&] {
                saveMenuOpenedBy([&] { person.clickAt(person.middleOfRow(sidebar, row), 1, {}, Qt::RightButton); },
                                 QStringLiteral("profile-context-menu"), QStringLiteral("full"),
                                 [&](QMenu& menu) { return person.chooseMenuItem(&menu, item); });
            },
            QStringLiteral("the profile popover (%1)").arg(item));
        if (popover) {
            settle(0.5); // the rows slide in
            save(*popover, QStringLiteral("profile-popover"), QStringLiteral("networks"));
            fwtest::WindowUser(popover).press(Qt::Key_Escape);
            settle(0.3);
        }
        // A new profile from the same menu while its name is edited in place, the other rows keeping their
        // titles; Esc keeps the name, and the profile goes again with its menu's Delete.
        person.window()->makeKeyAndOrderFront(nullptr); // the popover had the person's attention
        settle(0.3);
        const auto rightClick = [&](long at) { return [&person, sidebar, at] { person.clickAt(person.middleOfRow(sidebar, at), 1, {}, Qt::RightButton); }; };
        const auto choose = [&](const QString& item) { return [&person, item](QMenu& menu) { return person.chooseMenuItem(&menu, item); }; };
        if (useMenuOpenedBy(rightClick(row), choose(QStringLiteral("New Profile")), QStringLiteral("New Profile"))) {
            settle(0.5);
            save(*person.window(), QStringLiteral("rules"), QStringLiteral("naming-profile"));
            person.press(Qt::Key_Escape);
            settle(0.3);
            if (const long made = sidebarRow(controller, QStringLiteral("Untitled Profile")); made >= 0)
                useMenuOpenedBy(rightClick(made), choose(QStringLiteral("Delete")), QStringLiteral("Delete"));
            settle(0.5);
        }
    }
    const auto mainMenu = NS::Application::sharedApplication()->mainMenu();
    const QString appMenu = mainMenu->itemAtIndex(0)->title();
    const QString about = mainMenu->itemAtIndex(0)->submenu()->itemAtIndex(0)->title();
    if (const auto window = windowOpenedBy([&] { person.chooseMenuItem(appMenu, about); }, about)) {
        save(*window, QStringLiteral("about"), QStringLiteral("shown"));
        window->orderOut(nullptr);
    }
}

// The scopes that show a bar above the table, each clicked in the sidebar with its first rule selected, and
// the window with its editing lock closed (as another window or program closes it) and open again.
void barsAndLock(FWCRulesWindowController& controller, fwtest::WindowUser& person)
{
    const NS::Ref<NS::Window> window = controller.window();
    const auto table = controller.tableView();
    // Invalid and redundant rules are listed in the sidebar's Suggestions group.
    const char* const scopes[][2] = {{"Temporary Rules", "temporary"}, {"Unapproved Rules", "unapproved"},
                                     {"Invalid Rules", "invalid"},     {"Redundant Rules", "redundant"},
                                     {"Home", "profile"}};
    // The unapproved rules' bar shows only while rules are not approved automatically.
    const bool approvedAutomatically = FWCUserDefaults::sharedInstance()->boolForKey(FWApproveRulesAutomatically);
    FWCUserDefaults::sharedInstance()->setBool(false, FWApproveRulesAutomatically);
    for (const auto& [title, state] : scopes) {
        const long row = sidebarRow(controller, QString::fromUtf8(title));
        if (row < 0)
            continue;
        person.clickAt(person.middleOfRow(controller.sidebarOutlineView(), row));
        settle(0.5);
        if (table && table->numberOfRows() > 0) {
            person.clickAt(person.middleOfRow(table, 0));
            settle(0.3);
        }
        save(*window, QStringLiteral("rules-bar"), QString::fromUtf8(state));
    }
    FWCUserDefaults::sharedInstance()->setBool(approvedAutomatically, FWApproveRulesAutomatically);

    if (const long row = sidebarRow(controller, QStringLiteral("All Rules")); row >= 0) {
        person.clickAt(person.middleOfRow(controller.sidebarOutlineView(), row));
        settle(0.5);
    }
    FWCUserDefaults::sharedInstance()->setBool(false, QStringLiteral("AllowRuleAndProfileEditing"));
    person.press(Qt::Key_Shift); // the toolbar follows with the next event
    settle(0.5);
    save(*window, QStringLiteral("rules"), QStringLiteral("locked"));
    FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
    person.press(Qt::Key_Shift);
    settle(0.5);
    save(*window, QStringLiteral("rules"), QStringLiteral("unlocked"));
}

void rulesWindow(const NS::Ref<FWCDocument>& document)
{
    addFixtureRules(document);
    const auto controller = std::dynamic_pointer_cast<FWCRulesWindowController>(document->rulesWindowController());
    if (!controller || !runUntil([&] { return controller->window() && controller->window()->isVisible(); }, 20)) {
        failed(QStringLiteral("the rules window did not open"));
        return;
    }
    const NS::Ref<NS::Window> window = controller->window();
    window->makeKeyAndOrderFront(nullptr);
    controller->setFilterScope(17); // all rules
    settle(0.5);
    fwtest::WindowUser person(window);
    save(*window, QStringLiteral("rules"), QStringLiteral("full"));
    saveMenuBar(window, QStringLiteral("rules"));

    // A rule's context menu, and its Edit item's sheet.
    const auto table = controller->tableView();
    if (table && table->numberOfRows() > 0) {
        const NS::Point row = person.middleOfRow(table, 0);
        bool chosen = false;
        const bool opened = saveMenuOpenedBy([&] { person.clickAt(row, 1, {}, Qt::RightButton); },
                                             QStringLiteral("rules-context-menu"), QStringLiteral("full"), [&](QMenu& menu) {
                                                 for (QAction* action : menu.actions())
                                                     if (!chosen && action->text().startsWith(QStringLiteral("Edit")))
                                                         chosen = person.chooseMenuItem(&menu, action->text().section(u'\t', 0, 0));
                                                 return chosen;
                                             });
        settle(0.3);
        const auto inspector = controller->ruleInspector();
        if (!opened) {
            // already counted
        } else if (!chosen) {
            failed(QStringLiteral("the context menu of a rule has no Edit item"));
        } else if (inspector && inspector->isRunning() && inspector->window()) {
            save(*inspector->window(), QStringLiteral("rule-sheet"), QStringLiteral("full"));
            fwtest::WindowUser(inspector->window()).press(Qt::Key_Escape);
            settle(0.3);
        } else {
            failed(QStringLiteral("the rule sheet did not open"));
        }
    } else {
        failed(QStringLiteral("the rules window lists no rule"));
    }
    // A program dropped on the table from the file manager: the sheet for a new rule.
    if (table && table->numberOfRows() > 0) {
        QMimeData dropped;
        dropped.setUrls({QUrl::fromLocalFile(QStringLiteral("/usr/bin/env"))});
        NS::detail::windowSystemDragDrop(window.get(), dropped, person.middleOfRow(table, table->rowsInRect(table->visibleRect()).location),
                                         NS::DragOperationCopy, 0);
        settle(0.3);
        const auto inspector = controller->ruleInspector();
        if (inspector && inspector->isRunning() && inspector->window()) {
            save(*inspector->window(), QStringLiteral("rule-sheet"), QStringLiteral("new"));
            fwtest::WindowUser(inspector->window()).press(Qt::Key_Escape);
            settle(0.3);
        } else {
            failed(QStringLiteral("a program dropped on the rules table opened no sheet"));
        }
    }

    preferences(person);

    profilesAndAbout(*controller, person);

    // Empty: the sidebar's Incoming Connections, which none of the rule set is.
    if (const long row = sidebarRow(*controller, QStringLiteral("Incoming Connections")); row >= 0) {
        person.clickAt(person.middleOfRow(controller->sidebarOutlineView(), row));
        settle(0.5);
        save(*window, QStringLiteral("rules"), QStringLiteral("empty"));
    }

    barsAndLock(*controller, person);
}

} // namespace

int main(int argc, char** argv)
{
    if (!screenshots::begin(argc, argv, QStringLiteral("configuration")))
        return 2;
    // The shipped start with the pictures taken once the document is read and its window shown.
    char* programArgv[] = {argv[0], nullptr};
    return FWCConfigurationProgramMain(1, programArgv, [](FWCAppDelegate::Hooks& hooks) {
        hooks.makeDocument = [make = hooks.makeDocument] {
            const auto document = make();
            NS::Timer::scheduledTimer(0.5, false, [weak = NS::Weak<FWCDocument>(document)](NS::Timer&) {
                if (const auto d = weak.lock()) {
                    rulesWindow(d);
                    networksWindow(d);
                } else
                    failed(QStringLiteral("the document went away"));
                pages();
                finish();
            });
            return document;
        };
    });
}
