// The configuration app's other windows as a person uses them: profiles in the sidebar (made, switched,
// renamed, deleted; the default profile for other networks in the preferences), the networks window with its
// map tab and a network's status popover, every preferences pane, Check Now, and About. What the daemon
// stored is read back; what the windows show is read through the accessibility bus and, where the fault is
// in the drawing, from the screen.

#include "ConfigurationWorkflow.h"

#include "FWSharedNotificationNames.h"
#include "KnownNetworks.h"

#include <QImage>

#include <algorithm>
#include <filesystem>

namespace fwshipped {
namespace {

// The networks the person's computer knows, with their map service.
KnownNetworks gNetworks;
const bool gNetworksKnown = ShippedSession::addPreparation([](const std::string& root) { return gNetworks.store(root); });

class ConfigurationWindows : public ConfigurationWorkflow {
protected:
    void TearDown() override
    {
        ConfigurationWorkflow::TearDown();
        // The preferences and the other windows a workflow opened are closed again.
        if (::geteuid() == 0 && session().failure().empty() && session().configurationRuns())
            for (const Element& w : Person::windows(app()))
                if (!(w == rulesWindow()) && w.role() == "frame") {
                    w.grabFocus();
                    m_person.clickTitleBar(w);
                    desktop().key("ctrl+w");
                    AtspiClient::waitUntil([&] { return !w.has("showing"); }, 5);
                }
    }

    // The sidebar (the outline of scopes and profiles) and its row of that title.
    Element sidebarRow(const std::string& title, double seconds = 20) const
    {
        return AtspiClient::waitFor(
            [&] {
                for (const Element& tree : rulesWindow().findAll("tree"))
                    if (Element row = tree.findIf([&](const Element& e) { return e.name() == title && e.has("showing"); }))
                        return row;
                return Element();
            },
            seconds);
    }

    // How many dark pixels (drawn text) the element's place on the screen holds now.
    int darkPixelsOf(const Element& element)
    {
        const std::string picture = session().outputFolder() + "/probe.png";
        if (!desktop().screenshot(picture))
            return -1;
        const Extents e = element.extents();
        const QImage screen(QString::fromStdString(picture));
        int dark = 0;
        for (int y = e.y; y < e.y + e.height; ++y)
            for (int x = e.x + 20; x < e.x + e.width; ++x) // right of the row's icon
                dark += qGray(screen.pixel(x, y)) < 110 ? 1 : 0;
        return dark;
    }

    // The preferences window, opened with its shortcut, on the pane of that title.
    Element preferencesPane(const std::string& pane, std::string* why)
    {
        focusRulesWindow();
        if (HasFatalFailure())
            return {};
        person().key("ctrl+comma");
        const Element window = Person::windowWith(app(), "push button", "Security", 20);
        if (!window) {
            *why = "Ctrl+, opened no preferences window";
            return {};
        }
        const Element button = Person::control(window, "push button", pane, 5);
        if (!button || !button.press()) {
            *why = "no pane button '" + pane + "':\n" + window.describe(80);
            return {};
        }
        return window;
    }

    Person m_person{ShippedSession::shared().desktop()};
};

// A profile is made from the sidebar's context menu and named in place, switched to, renamed and deleted; the
// daemon stores each step. While the new profile is named, the other rows of the sidebar keep their labels.
TEST_F(ConfigurationWindows, ProfilesAreMadeSwitchedRenamedAndDeleted)
{
    // The profiles' rows offer New Profile in their context menu.
    const Element profiles = sidebarRow("Effective in all profiles");
    ASSERT_TRUE(profiles) << rulesWindow().describe(120);
    std::string why;
    ASSERT_TRUE(person().chooseFromContextMenu(profiles, "New Profile", &why)) << why;
    // The new row's name is edited in place: typed, then Return.
    ASSERT_TRUE(sidebarRow("Untitled Profile", 10)) << "no new profile row:\n" << rulesWindow().describe(120);
    const Element allRules = sidebarRow("All Rules");
    ASSERT_TRUE(allRules);
    EXPECT_GT(darkPixelsOf(allRules), 20) << "while the profile is named, the other rows lose their labels";
    keepPicture("naming");
    person().key("ctrl+a");
    person().type("Travel");
    person().key("Return");
    ASSERT_TRUE(AtspiClient::waitUntil([&] {
        const auto p = product().storedProfiles();
        return std::find(p.begin(), p.end(), "Travel") != p.end();
    })) << "stored profiles don't name Travel";
    const Element travel = sidebarRow("Travel");
    ASSERT_TRUE(travel) << rulesWindow().describe(120);

    ASSERT_TRUE(person().chooseFromContextMenu(travel, "Activate", &why)) << why;
    EXPECT_TRUE(AtspiClient::waitUntil([&] { return product().activeProfile() == "Travel"; }))
        << "active: " << product().activeProfile();

    ASSERT_TRUE(person().chooseFromContextMenu(sidebarRow("Travel"), "Rename", &why)) << why;
    person().key("ctrl+a");
    person().type("Trip");
    person().key("Return");
    EXPECT_TRUE(AtspiClient::waitUntil([&] {
        const auto p = product().storedProfiles();
        return std::find(p.begin(), p.end(), "Trip") != p.end() && std::find(p.begin(), p.end(), "Travel") == p.end();
    }));

    ASSERT_TRUE(person().chooseFromContextMenu(sidebarRow("Trip"), "Delete", &why)) << why;
    if (const Element ask = Person::windowWith(app(), "push button", "Delete", 3))
        Person::control(ask, "push button", "Delete").press();
    EXPECT_TRUE(AtspiClient::waitUntil([&] {
        const auto p = product().storedProfiles();
        return std::find(p.begin(), p.end(), "Trip") == p.end();
    }));
    EXPECT_TRUE(AtspiClient::waitUntil([&] { return !sidebarRow("Trip", 0); }, 10));
}

// The preferences' default profile for other networks offers the person's profiles, and the choice is stored.
TEST_F(ConfigurationWindows, TheProfileForOtherNetworksOffersTheProfiles)
{
    ASSERT_NO_FATAL_FAILURE(focusRulesWindow());
    const Element profiles = sidebarRow("Effective in all profiles");
    ASSERT_TRUE(profiles);
    std::string why;
    ASSERT_TRUE(person().chooseFromContextMenu(profiles, "New Profile", &why)) << why;
    ASSERT_TRUE(sidebarRow("Untitled Profile", 10)) << "no new profile row";
    person().key("ctrl+a");
    person().type("Office");
    person().key("Return");
    ASSERT_TRUE(AtspiClient::waitUntil([&] {
        const auto p = product().storedProfiles();
        return std::find(p.begin(), p.end(), "Office") != p.end();
    }));
    const Element window = preferencesPane("Profile Switching", &why);
    ASSERT_TRUE(window) << why;
    const Element popUp = Person::control(window, "combo box", "Profile for other networks:", 10);
    ASSERT_TRUE(popUp) << window.describe(80);
    ASSERT_TRUE(popUp.showMenu() || popUp.press());
    ASSERT_TRUE(AtspiClient::waitUntil([&] { return !Person::openMenuItems(app()).empty(); }, 10));
    const auto items = Person::openMenuItems(app());
    EXPECT_NE(std::find(items.begin(), items.end(), "Office"), items.end())
        << "the pop-up offers only: " << (items.empty() ? "" : items.front()) << " (" << items.size() << " items)";
    if (std::find(items.begin(), items.end(), "Office") != items.end()) {
        ASSERT_TRUE(Person::chooseFromOpenMenu(app(), "Office", &why)) << why;
        EXPECT_TRUE(AtspiClient::waitUntil([&] {
            return !product().storedPreferences().value(FWAutomaticProfileSwitchingDefaultProfile).isNull();
        }, 10)) << "the chosen profile was not stored";
    } else {
        person().key("Escape");
    }
    // The profile goes again; the preference with it.
    ASSERT_TRUE(person().chooseFromContextMenu(sidebarRow("Office"), "Delete", &why)) << why;
    if (const Element ask = Person::windowWith(app(), "push button", "Delete", 3))
        Person::control(ask, "push button", "Delete").press();
}

// Every pane of the preferences shows its controls.
TEST_F(ConfigurationWindows, EveryPreferencesPaneShowsItsControls)
{
    const struct {
        const char* pane;
        const char* role;
        const char* control;
    } panes[] = {
        {"General", "check box", "Show Ferrowall in the panel"},
        {"Monitor", "check box", "Enable Network Monitor"},
        {"Update", "push button", "Check Now"},
        {"Security", "check box", "Allow assistive software to read and control Ferrowall"},
        {"Profile Switching", "check box", "Switch profiles automatically"},
    };
    std::string why;
    const Element window = preferencesPane("General", &why);
    ASSERT_TRUE(window) << why;
    for (const auto& p : panes) {
        SCOPED_TRACE(p.pane);
        const Element button = Person::control(window, "push button", p.pane, 5);
        ASSERT_TRUE(button && button.press()) << window.describe(80);
        EXPECT_TRUE(Person::control(window, p.role, p.control, 10)) << window.describe(80);
    }
    // The assistive access the person allowed reads as allowed.
    ASSERT_TRUE(Person::control(window, "push button", "Security", 5).press());
    const Element assistive = Person::control(window, "check box", "Allow assistive software to read and control Ferrowall", 10);
    ASSERT_TRUE(assistive);
    EXPECT_TRUE(assistive.has("checked"));
}

// Update > Check Now starts the installed software-update program, which shows its window.
TEST_F(ConfigurationWindows, CheckNowOpensTheSoftwareUpdate)
{
    std::string why;
    const Element window = preferencesPane("Update", &why);
    ASSERT_TRUE(window) << why;
    const Element check = Person::control(window, "push button", "Check Now", 10);
    ASSERT_TRUE(check && check.press()) << window.describe(80);
    const Element updater = AtspiClient::application("Ferrowall Software Update", 30);
    std::string shown;
    for (const Element& w : Person::windows(app()))
        shown += Person::alertText(w) + "\n";
    ASSERT_TRUE(updater) << "no software update program; the app shows:\n" << shown;
    EXPECT_TRUE(Person::window(updater, "frame", "", 20)) << "the software update shows no window";
    ::kill(updater.processId(), SIGTERM);
}

// The map images the configuration app keeps in the person's cache folder.
std::vector<std::string> cachedMaps()
{
    std::vector<std::string> files;
    std::error_code error;
    const std::string caches = ShippedSession::shared().product().home() + "/Library/Caches";
    for (auto it = std::filesystem::recursive_directory_iterator(caches, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file() && it->path().parent_path().filename() == "cmi")
            files.push_back(it->path().filename().string());
    return files;
}

// The networks window: automatic profile switching turned on from it, its list of the networks the computer
// knows (the current one and one elsewhere), a network's map and its error's status popover, and the map tab.
TEST_F(ConfigurationWindows, TheNetworksWindowWithItsMapAndStatus)
{
    ASSERT_NO_FATAL_FAILURE(focusRulesWindow());
    person().key("ctrl+2");
    const Element networks = Person::window(app(), "frame", "Networks", 20);
    ASSERT_TRUE(networks) << "Ctrl+2 showed no networks window:\n" << app().describe(60);
    // While switching is off the window offers the preferences: the person turns it on there.
    if (const Element open = Person::control(networks, "push button", "Open Preferences…", 5)) {
        ASSERT_TRUE(open.press());
        const Element preferences = Person::windowWith(app(), "check box", "Switch profiles automatically", 20);
        ASSERT_TRUE(preferences) << "Open Preferences… showed no Profile Switching pane:\n" << app().describe(60);
        const Element automatic = Person::control(preferences, "check box", "Switch profiles automatically", 5);
        ASSERT_TRUE(automatic.toggle() || automatic.press());
        EXPECT_TRUE(AtspiClient::waitUntil([&] {
            return product().storedPreferences().value(FWAutomaticProfileSwitchingEnabled).toBool();
        })) << "the switch was not stored";
        m_person.clickCloseButton(preferences);
        AtspiClient::waitUntil([&] { return !preferences.has("showing"); }, 5);
    }
    const Element map = Person::control(networks, "radio button", "Map", 10);
    ASSERT_TRUE(map) << networks.describe(80);
    // Both known networks are listed; a click on a network's name selects it alone.
    Element list;
    const auto rowOf = [&](const std::string& name) {
        for (int r = 0; list && r < list.rowCount(); ++r)
            for (int c = 0; c < list.columnCount(); ++c)
                if (list.cell(r, c).name() == name)
                    return list.cell(r, c);
        return Element();
    };
    list = AtspiClient::waitFor([&] {
        for (const Element& t : networks.findAll("table"))
            if (t.has("showing") && t.rowCount() >= 2)
                return t;
        return Element();
    });
    ASSERT_TRUE(list) << "the networks window does not list the known networks:\n" << networks.describe(80);
    ASSERT_TRUE(rowOf(KnownNetworks::kHere) && rowOf(KnownNetworks::kElsewhere)) << networks.describe(80);

    // The network elsewhere: its map comes from the map service and is kept in the cache.
    person().click(rowOf(KnownNetworks::kElsewhere));
    EXPECT_TRUE(AtspiClient::waitUntil([&] { return gNetworks.mapsSent() > 0 && !cachedMaps().empty(); }, 20))
        << "the map of " << KnownNetworks::kElsewhere << " was not fetched and kept (" << gNetworks.mapsSent()
        << " sent)";
    keepPicture("map-elsewhere");

    // The current network: the service has no map of it. The map says so and its info button opens the status
    // popover.
    person().click(rowOf(KnownNetworks::kHere));
    // The selected network's map: the view with the button that updates (the current network) or deletes its
    // location.
    const auto hoverButton = [&](const Element& e) {
        const std::string d = e.description();
        return e.role() == "push button" && (d == "Update Location" || d == "Delete Location Information");
    };
    const Element mapView = AtspiClient::waitFor([&] {
        for (const Element& panel : networks.findAll("panel"))
            for (const Element& child : panel.children())
                if (hoverButton(child) && child.description() == "Update Location")
                    return panel;
        return Element();
    }, 20);
    ASSERT_TRUE(mapView) << "no map of the current network:\n" << networks.describe(120);
    const Element info = AtspiClient::waitFor([&] {
        return mapView.findIf([&](const Element& e) {
            return e.role() == "push button" && !hoverButton(e) && e.has("showing") && e.has("enabled");
        });
    }, 20);
    ASSERT_TRUE(info) << "the map of the current network offers no info on its error:\n" << mapView.describe(20);
    keepPicture("map-error");
    person().click(info);
    const Element popover = AtspiClient::waitFor([&] {
        for (const Element& w : Person::windows(app()))
            if (!(w == networks) && !(w == rulesWindow()) && w.findIf([](const Element& e) { return e.role() == "push button"; }))
                return w;
        return Element();
    }, 10);
    ASSERT_TRUE(popover) << "the info button opened no status popover:\n" << app().describe(60);
    keepPicture("status-popover");
    // The popover's action (a search of the app's own rules) is not pressed here yet: the popover's buttons
    // are not all named, and the first one shown was not always the action. The popover closes at the next
    // click elsewhere.

    // The map tab: every located network on one map.
    ASSERT_TRUE(map.toggle() || map.press());
    EXPECT_TRUE(AtspiClient::waitUntil([&] { return map.has("checked"); }, 10)) << map.describe(2);
    keepPicture("map-tab");
}

// About names the program, its version and the kernel's version.
TEST_F(ConfigurationWindows, AboutNamesTheVersions)
{
    std::string why;
    ASSERT_TRUE(Person::chooseFromMenuBar(rulesWindow(), {kConfigurationApp, "About " + kConfigurationApp}, &why)) << why;
    const Element about = AtspiClient::waitFor([&] {
        for (const Element& w : Person::windows(app()))
            if (Person::alertText(w).find("Version") != std::string::npos)
                return w;
        return Element();
    });
    ASSERT_TRUE(about) << app().describe(80);
    const std::string text = Person::alertText(about);
    EXPECT_EQ(text.find("(null)"), std::string::npos) << text;
    EXPECT_NE(text.find("Kernel Version"), std::string::npos) << text;
}

} // namespace
} // namespace fwshipped
