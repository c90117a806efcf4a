// Profiles in the rules window as a person uses them: the sidebar's profile rows and their menu make, rename,
// switch and delete profiles; a profile's popover lists its networks, forgets and renames them, assigns the
// current network and opens the networks window, follows the document's changes and closes on Esc and when
// the app or the window loses the person's attention; the preferences' default profile lists none and the
// document's profiles; and administrator mode is switched on in the preferences.

#include "ConfigurationTestSupport.h"
#include "FWCNetworkTriggerTableView.h"
#include "FWCNetworkWindowController.h"
#include "FWCPreferencesController.h"
#include "FWCProfileArrayController.h"
#include "FWCProfilePopoverViewController.h"
#include "FWCProfileSwitchingBehavior.h"
#include "FWCRulesWindowController.h"
#include "FWCSourceListNode.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"
#include "QVSourceListCell.h"
#include "RulesWindowTestSupport.h"
#include "RunLoopPasses.h"
#include "SidebarRows.h"

#include "FWAuthorizationRights.h"
#include "FWDaemonProxy.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVModelObjectContext.h"

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Panel.h"
#include "appkit/Popover.h"
#include "appkit/PopUpButton.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/TableView.h"
#include "appkit/TreeController.h"
#include "foundation/Clock.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "testsupport/WindowUser.h"

#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const quint64 kProfilesHome = 9101, kProfilesWork = 9102, kOfficeNetwork = 9201, kCafeNetwork = 9202;

// Two profiles; Home is switched to by two networks, the one joined last listed first.
QList<NS::Ref<FWModelObject>> profilesFixture()
{
    QList<NS::Ref<FWModelObject>> objects{storedProfileNamed(kProfilesHome, QStringLiteral("Home")),
                                          storedProfileNamed(kProfilesWork, QStringLiteral("Work"))};
    const struct {
        quint64 base;
        const char* name;
        const char* router;
        double joined;
    } networks[] = {{kOfficeNetwork, "Office", "0:1b:63:a", 1000}, {kCafeNetwork, "Cafe", "0:1b:63:b", 2000}};
    for (const auto& network : networks) {
        auto trigger = storedNetworkTrigger(network.base, QString::fromLatin1(network.name), QString::fromLatin1(network.router),
                                            kProfilesHome);
        trigger->setUpdatesProfile(true);
        trigger->setLastTriggered(NS::Date(network.joined));
        objects << trigger;
    }
    return objects;
}

class RulesWindowProfilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Application::sharedApplication();
        // The round buttons' pictures, as the app's bundle ships them (a button without a picture takes no
        // click).
        for (const char* name : {"RoundDeleteButton", "RoundNextButton", "Sidebar_RoundNextButton", "Sidebar_RoundNextButtonH",
                                 "Sidebar_RoundNextButtonLight"})
            buttonPictures << namedSolidImage(QString::fromLatin1(name), Qt::gray, 15, 15);
        (void)FWCRulesWindowController::classInfo();
        (void)FWCNetworkWindowController::classInfo(); // the networks window, made by name
        auto app = NS::UserDefaults::standardUserDefaults();
        app->removeObject(QStringLiteral("AutosaveChanges"));
        app->removeObject(QStringLiteral("NSWindow Frame RulesWindow"));
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        session->stored = profilesFixture();
        session->signature = wiredNetworkSignature(QStringLiteral("0:1b:63:c")); // a network no trigger knows
        FWSetDaemonProxyForTesting(session);
        const auto shared = FWCUserDefaults::sharedInstance();
        shared->setBool(false, FWCAdministratorModeKey);
        shared->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        shared->setBool(true, QStringLiteral("AllowProfileSwitching"));
        shared->setBool(true, FWAutomaticProfileSwitchingEnabled);
        auto opened = openRulesWindowDocument(session);
        adapter = opened.adapter;
        document = opened.document;
        controller = opened.controller;
        ASSERT_TRUE(controller);
        controller->window()->makeKeyAndOrderFront(nullptr);
        runLoopPasses();
    }
    void TearDown() override
    {
        if (const auto popover = controller ? controller->profilePopover() : nullptr)
            popover->close();
        FWCPreferencesController::resetSharedInstanceForTesting();
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        closeRulesWindowDocument(controller, document, adapter);
        for (const auto& picture : buttonPictures)
            picture->setName(QString());
        NS::Clock::useRealTime();
    }

    QVModelObjectContext& context() const { return *document->modelObjectContext(); }
    template <class T> NS::Ref<T> registered(quint64 base) const
    {
        return std::dynamic_pointer_cast<T>(context().objectRegisteredForIdentifier(QVariant(base)));
    }
    // Lets deferred saves and the popover's animations run (the animations wait on the virtual clock).
    static void letTimePass(double seconds = 1.0)
    {
        runLoopPasses();
        for (int step = 0; step < 4; ++step) {
            NS::Clock::advance(seconds / 4);
            runLoopPasses();
        }
    }
    long sidebarRow(const QString& title) const { return sidebarRowTitled(*controller, title); }
    QStringList profileRowTitles() const { return ::profileRowTitles(*controller); }
    // Right-clicks the profile's row and chooses the item.
    bool chooseForRow(const QString& row, const QString& item)
    {
        const long at = sidebarRow(row);
        if (at < 0)
            return false;
        fwtest::WindowUser person(controller->window());
        NS::Clock::advance(5); // a click of its own, not the second of a double click
        const bool chosen = person.chooseFromContextMenu(person.middleOfRow(controller->sidebarOutlineView(), at), item);
        runLoopPasses();
        return chosen;
    }
    // The popover of the profile's row, opened from the row's menu.
    NS::Ref<FWCProfilePopoverViewController> openPopover(const QString& row)
    {
        if (!chooseForRow(row, QStringLiteral("Assigned Networks…")))
            return nullptr;
        letTimePass();
        const auto popover = controller->profilePopover();
        return popover && popover->isShown()
                   ? std::dynamic_pointer_cast<FWCProfilePopoverViewController>(popover->contentViewController())
                   : nullptr;
    }
    // A point of the row of the listed network, in the popover's window: frame(cell frame) gives the part of
    // the row's cell, in the list's coordinates.
    NS::Point inRowOf(const NS::Ref<FWCProfilePopoverViewController>& content, const QString& network,
                      const std::function<NS::Rect(const NS::Rect&)>& part) const
    {
        const auto table = content->tableView();
        long row = -1;
        for (long r = 0; r < long(content->arrangedNetworkTriggers().size()); ++r)
            if (content->arrangedNetworkTriggers()[r]->displayName() == network)
                row = r;
        EXPECT_GE(row, 0) << network.toStdString();
        const NS::Rect rect = part(table->frameOfCellAtColumn(0, std::max(0L, row)));
        return table->convertPointToView(NS::Point{NS::NSMidX(rect), NS::NSMidY(rect)}, nullptr);
    }
    static NS::Rect nameOfRow(const NS::Rect& cell) { return FWCNetworkTriggerCell::nameFrame(cell, 16, false); }
    NS::Ref<FWNetworkTrigger> storedTrigger(quint64 base) const
    {
        for (const auto& object : session->stored)
            if (auto trigger = std::dynamic_pointer_cast<FWNetworkTrigger>(object);
                trigger && trigger->modelObjectID() && trigger->modelObjectID()->baseIdentifier() == base)
                return trigger;
        return nullptr;
    }
    static QStringList names(const FWCProfilePopoverViewController::Triggers& triggers)
    {
        QStringList out;
        for (const auto& trigger : triggers)
            out << trigger->displayName();
        return out;
    }
    bool deletedFromDaemon(quint64 base) const
    {
        for (const QVariantList& set : session->deletedSets)
            for (const QVariant& id : set)
                if (const auto identifier = NS::unwrap<FWModelObjectIdentifier>(id); identifier && identifier->baseIdentifier() == base)
                    return true;
        return false;
    }

    QList<NS::Ref<NS::Image>> buttonPictures;
    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller;
};

// The popover of a profile with networks lists them, the last joined first, and its list shows their rows
// at the size the popover takes for them.
TEST_F(RulesWindowProfilesTest, ThePopoverListsTheProfilesNetworksAndShowsTheirRows)
{
    const auto content = openPopover(QStringLiteral("Home"));
    ASSERT_TRUE(content);
    EXPECT_EQ(names(content->arrangedNetworkTriggers()), (QStringList{"Cafe", "Office"}));
    EXPECT_TRUE(content->canAddNetworkTriggerForCurrentNetworkSignature());
    EXPECT_FALSE(content->networkTriggerForCurrentNetworkSignature());
    EXPECT_TRUE(content->listAssignButton()->isEnabled());

    fwtest::WindowUser popover(controller->profilePopover()->panel());
    const QStringList drawn = popover.drawnStrings();
    EXPECT_TRUE(drawn.contains(QStringLiteral("Cafe"))) << drawn.join(u'|').toStdString();
    EXPECT_TRUE(drawn.contains(QStringLiteral("Office"))) << drawn.join(u'|').toStdString();
    // The list starts at the top of the popover: no empty band above its first row.
    const auto table = content->tableView();
    const NS::Rect first = table->convertRectToView(table->rectOfRow(0), nullptr);
    const NS::Rect page = content->view()->convertRectToView(content->view()->bounds(), nullptr);
    EXPECT_GE(NS::NSMaxY(page) - NS::NSMaxY(first), 0);
    EXPECT_LE(NS::NSMaxY(page) - NS::NSMaxY(first), 8) << "the first row's top lies near the popover's top edge";
    // Both rows lie within the part of the list the popover shows.
    const NS::Rect visible = table->visibleRect();
    for (long row = 0; row < 2; ++row) {
        const NS::Rect rect = table->rectOfRow(row);
        EXPECT_GE(rect.origin.y, visible.origin.y) << row;
        EXPECT_LE(rect.origin.y + rect.size.height, visible.origin.y + visible.size.height + 0.5) << row;
    }
}

// The round button of a profile's row (shown for good while networks switch to the profile) opens the
// profile's popover.
TEST_F(RulesWindowProfilesTest, TheRowsRoundButtonOpensThePopover)
{
    // A window tall enough for the whole sidebar, as the app opens it (a scroller would stand over the buttons).
    NS::Rect frame0 = controller->window()->frame();
    frame0.size.height = 700;
    controller->window()->setFrame(frame0, true);
    runLoopPasses();
    const auto outline = controller->sidebarOutlineView();
    const long row = sidebarRow(QStringLiteral("Home"));
    ASSERT_GE(row, 0);
    const NS::Rect frame = outline->frameOfCellAtColumn(0, row);
    const auto cell = std::dynamic_pointer_cast<QVSourceListCell>(outline->preparedCellAtColumn(0, row));
    ASSERT_TRUE(cell && cell->buttonCell());
    const NS::Rect button = cell->buttonRectForFrame(frame);
    ASSERT_LE(NS::NSMaxX(button), NS::NSMaxX(outline->visibleRect())) << "the button shows";
    const NS::Point at = outline->convertPointToView(NS::Point{NS::NSMidX(button), NS::NSMidY(button)}, nullptr);
    fwtest::WindowUser person(controller->window());
    person.hover(at);
    person.clickAt(at);
    letTimePass();
    const auto popover = controller->profilePopover();
    ASSERT_TRUE(popover && popover->isShown());
    const auto content = std::dynamic_pointer_cast<FWCProfilePopoverViewController>(popover->contentViewController());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->profile(), registered<FWCProfile>(kProfilesHome));
}

// The open list follows the document: a network moved to another profile leaves it, one assigned to the
// profile joins it, and a new name shows in place.
TEST_F(RulesWindowProfilesTest, TheListFollowsTheDocumentsChanges)
{
    const auto content = openPopover(QStringLiteral("Home"));
    ASSERT_TRUE(content);

    // Cafe now switches to Work: it leaves Home's list.
    const auto cafe = registered<FWCNetworkTrigger>(kCafeNetwork);
    ASSERT_TRUE(cafe);
    cafe->setProfileSwitchingBehavior(
        FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(registered<FWCProfile>(kProfilesWork), true));
    letTimePass();
    EXPECT_EQ(names(content->arrangedNetworkTriggers()), QStringList{"Office"});
    // And back.
    cafe->setProfileSwitchingBehavior(
        FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(registered<FWCProfile>(kProfilesHome), true));
    letTimePass();
    EXPECT_EQ(names(content->arrangedNetworkTriggers()), (QStringList{"Cafe", "Office"}));
    // A rename elsewhere shows in place.
    cafe->setCustomName(QStringLiteral("Corner Cafe"));
    letTimePass();
    EXPECT_TRUE(fwtest::WindowUser(controller->profilePopover()->panel()).drawnStrings().contains(QStringLiteral("Corner Cafe")));
}

// "Assign Current Network" on a profile without networks makes a trigger for the network the computer is on,
// switching to that profile; once the network switches to the profile, the button is off.
TEST_F(RulesWindowProfilesTest, AssigningTheCurrentNetworkMakesItsTriggerForTheProfile)
{
    const auto content = openPopover(QStringLiteral("Work"));
    ASSERT_TRUE(content);
    fwtest::WindowUser popover(controller->profilePopover()->panel());
    const auto assign = std::dynamic_pointer_cast<NS::Button>(popover.find(fwtest::Role::Button, QStringLiteral("Assign Current Network")));
    ASSERT_TRUE(assign);
    ASSERT_TRUE(assign->isEnabled()) << "the computer is on a network";
    popover.click(assign);
    letTimePass();
    NS::Ref<FWNetworkTrigger> stored;
    for (const auto& object : session->stored)
        if (auto trigger = std::dynamic_pointer_cast<FWNetworkTrigger>(object);
            trigger && trigger->networkSignature() && trigger->networkSignature()->isEqualToNetworkSignature(session->signature.get()))
            stored = trigger;
    ASSERT_TRUE(stored) << "the daemon stores a trigger for the current network";
    ASSERT_TRUE(stored->profileID());
    EXPECT_EQ(stored->profileID()->baseIdentifier(), kProfilesWork);
    EXPECT_TRUE(stored->updatesProfile());
    letTimePass();
    ASSERT_EQ(content->arrangedNetworkTriggers().size(), 1);
    EXPECT_EQ(content->networkTriggerForCurrentNetworkSignature(), content->arrangedNetworkTriggers().first());
    EXPECT_FALSE(content->canAddNetworkTriggerForCurrentNetwork());
}

// "Known Networks…" opens the networks window.
TEST_F(RulesWindowProfilesTest, KnownNetworksOpensTheNetworksWindow)
{
    ASSERT_TRUE(openPopover(QStringLiteral("Home")));
    fwtest::WindowUser(controller->profilePopover()->panel()).click(fwtest::Role::Button, QStringLiteral("Known Networks…"));
    letTimePass();
    NS::Ref<NS::WindowController> networks;
    for (const auto& windowController : document->windowControllers())
        if (std::dynamic_pointer_cast<FWCNetworkWindowController>(windowController))
            networks = windowController;
    ASSERT_TRUE(networks) << "the document made the networks window";
    EXPECT_TRUE(networks->window()->isVisible());
    networks->window()->orderOut(nullptr);
}

// A network is forgotten through the popover as a person does it: by its row's round forget button, or by a
// click on its row and the Delete key, which then goes to the popover and not to the rules window behind it
// (where it would delete the selected profile). The daemon forgets the network; the popover stays open and
// the rules window stays main.
TEST_F(RulesWindowProfilesTest, ANetworkIsForgottenByItsButtonOrTheDeleteKeyInThePopover)
{
    const auto content = openPopover(QStringLiteral("Home"));
    ASSERT_TRUE(content);
    const auto panel = controller->profilePopover()->panel();
    fwtest::WindowUser person(panel);
    const struct {
        const char* how;
        const char* network;
        quint64 base;
        QStringList left;
    } ways[] = {
        {"the round forget button", "Office", kOfficeNetwork, {"Cafe"}},
        {"a click on the row, then Delete", "Cafe", kCafeNetwork, {}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        const QString network = QString::fromLatin1(way.network);
        NS::Clock::advance(5); // a click of its own
        if (QByteArray(way.how).startsWith("the round")) {
            const NS::Point button = inRowOf(content, network, &FWCNetworkTriggerCell::forgetButtonFrame);
            person.hover(button); // the buttons show under the pointer
            person.clickAt(button);
        } else {
            person.clickAt(inRowOf(content, network, &nameOfRow));
            person.press(Qt::Key_Backspace);
        }
        letTimePass();
        EXPECT_TRUE(deletedFromDaemon(way.base)) << "the daemon is told to forget it";
        EXPECT_EQ(names(content->arrangedNetworkTriggers()), way.left);
        EXPECT_TRUE(controller->profilePopover() && controller->profilePopover()->isShown());
        EXPECT_TRUE(controller->window()->isMainWindow());
    }
    EXPECT_FALSE(deletedFromDaemon(kProfilesHome)) << "the Delete key did not reach the sidebar";
    EXPECT_EQ(profileRowTitles(), (QStringList{"Effective in all profiles", "Home", "Work"}));
}

// A network is renamed in place: a double click on its name edits it, Esc ends the edit without a change
// and leaves the popover open, the name typed over the old one and Return store it at the daemon; then Esc
// closes the popover and the rules window has the keyboard again.
TEST_F(RulesWindowProfilesTest, ANetworkIsRenamedInThePopoverAndEscClosesIt)
{
    const auto content = openPopover(QStringLiteral("Home"));
    ASSERT_TRUE(content);
    const auto panel = controller->profilePopover()->panel();
    fwtest::WindowUser person(panel);
    const auto table = content->tableView();

    NS::Clock::advance(5);
    person.clickAt(inRowOf(content, QStringLiteral("Cafe"), &nameOfRow), 2);
    ASSERT_GE(table->editedRow(), 0) << "the double click edits the name";
    person.type(QStringLiteral("Bar"));
    person.press(Qt::Key_Escape);
    letTimePass();
    EXPECT_LT(table->editedRow(), 0);
    EXPECT_TRUE(controller->profilePopover() && controller->profilePopover()->isShown()) << "Esc only ended the edit";
    ASSERT_TRUE(storedTrigger(kCafeNetwork));
    EXPECT_EQ(storedTrigger(kCafeNetwork)->customName(), QStringLiteral("Cafe"));

    NS::Clock::advance(5);
    person.clickAt(inRowOf(content, QStringLiteral("Cafe"), &nameOfRow), 2);
    ASSERT_GE(table->editedRow(), 0);
    person.type(QStringLiteral("Corner Cafe")); // the whole name is selected: the typing replaces it
    person.press(Qt::Key_Return);
    letTimePass();
    EXPECT_LT(table->editedRow(), 0);
    ASSERT_TRUE(storedTrigger(kCafeNetwork));
    EXPECT_EQ(storedTrigger(kCafeNetwork)->customName(), QStringLiteral("Corner Cafe")) << "the daemon stores the new name";
    EXPECT_EQ(names(content->arrangedNetworkTriggers()), (QStringList{"Corner Cafe", "Office"}));
    EXPECT_EQ(storedTrigger(kOfficeNetwork)->customName(), QStringLiteral("Office"));

    person.press(Qt::Key_Escape);
    runLoopPasses();
    EXPECT_FALSE(controller->profilePopover());
    EXPECT_TRUE(controller->window()->isKeyWindow());
}

// The popover goes away when the person turns elsewhere: another window of the app made main (the networks
// window opened from the popover itself), or the app deactivated by the window system.
TEST_F(RulesWindowProfilesTest, ThePopoverClosesWhenTheWindowStopsBeingMainOrTheAppIsDeactivated)
{
    ASSERT_TRUE(openPopover(QStringLiteral("Home")));
    fwtest::WindowUser(controller->profilePopover()->panel()).click(fwtest::Role::Button, QStringLiteral("Known Networks…"));
    letTimePass();
    EXPECT_FALSE(controller->window()->isMainWindow());
    EXPECT_FALSE(controller->profilePopover());
    for (const auto& windowController : document->windowControllers())
        if (std::dynamic_pointer_cast<FWCNetworkWindowController>(windowController))
            windowController->window()->orderOut(nullptr);
    controller->window()->makeKeyAndOrderFront(nullptr);
    runLoopPasses();

    const auto popover = [&] {
        EXPECT_TRUE(openPopover(QStringLiteral("Home")));
        return controller->profilePopover();
    }();
    ASSERT_TRUE(popover);
    const auto application = NS::Application::sharedApplication();
    application->deactivate();
    runLoopPasses();
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(controller->profilePopover());
    application->activateIgnoringOtherApps(true);
    runLoopPasses();
}

// Esc in the window, or another application made active, closes the popover, and the window lets it go.
TEST_F(RulesWindowProfilesTest, ThePopoverClosesWithEscOrWhenAnotherApplicationBecomesActive)
{
    ASSERT_TRUE(openPopover(QStringLiteral("Home")));
    fwtest::WindowUser(controller->window()).press(Qt::Key_Escape);
    runLoopPasses();
    EXPECT_FALSE(controller->profilePopover());

    ASSERT_TRUE(openPopover(QStringLiteral("Home")));
    const auto popover = controller->profilePopover();
    NS::NotificationCenter::defaultCenter().post(NS::ApplicationDidResignActiveNotification,
                                                 NS::Application::sharedApplication().get());
    runLoopPasses();
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(controller->profilePopover());
}

// A new profile from the sidebar's menu is named "Untitled Profile" and its title is edited in place, while
// the other rows keep showing theirs; typing renames it; a double click on its row switches to it; its menu's
// Delete deletes it at once (no rules, no networks).
TEST_F(RulesWindowProfilesTest, AProfileIsMadeRenamedSwitchedToAndDeletedFromTheSidebar)
{
    ASSERT_TRUE(chooseForRow(QStringLiteral("Work"), QStringLiteral("New Profile")));
    letTimePass(0.2); // the title is edited a tenth of a second later
    EXPECT_EQ(profileRowTitles(), (QStringList{"Effective in all profiles", "Home", "Untitled Profile", "Work"}));
    const auto outline = controller->sidebarOutlineView();
    ASSERT_GE(outline->editedRow(), 0) << "the new profile's title is edited";
    fwtest::WindowUser person(controller->window());
    const QStringList shown = person.drawnStrings(outline);
    for (const char* title : {"All Rules", "Home", "Work"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(title))) << title << " is not drawn while a profile is named: "
                                                              << shown.join(u'|').toStdString();
    person.press(Qt::Key_A, Qt::ControlModifier);
    person.type(QStringLiteral("Travel"));
    person.press(Qt::Key_Return);
    letTimePass();
    EXPECT_EQ(profileRowTitles(), (QStringList{"Effective in all profiles", "Home", "Travel", "Work"}));
    NS::Ref<FWProfile> travel;
    for (const auto& object : session->stored)
        if (auto profile = std::dynamic_pointer_cast<FWProfile>(object); profile && profile->name() == u"Travel")
            travel = profile;
    ASSERT_TRUE(travel) << "the daemon stores the renamed profile";

    NS::Clock::advance(5);
    person.clickAt(person.middleOfRow(outline, sidebarRow(QStringLiteral("Travel"))), 2);
    runLoopPasses();
    ASSERT_FALSE(session->activations.empty());
    ASSERT_TRUE(session->activations.back());
    EXPECT_EQ(session->activations.back()->name(), QStringLiteral("Travel"));

    ASSERT_TRUE(chooseForRow(QStringLiteral("Travel"), QStringLiteral("Delete")));
    letTimePass();
    EXPECT_TRUE(deletedFromDaemon(travel->modelObjectID()->baseIdentifier()));
    EXPECT_EQ(profileRowTitles(), (QStringList{"Effective in all profiles", "Home", "Work"}));
    EXPECT_FALSE(controller->hasAttachedSheet());
}

// Deleting a profile that networks switch to asks first, in a sheet; "Delete Profile" deletes the profile
// with its networks.
TEST_F(RulesWindowProfilesTest, DeletingAProfileWithNetworksAsksInASheet)
{
    ASSERT_TRUE(chooseForRow(QStringLiteral("Home"), QStringLiteral("Delete")));
    const auto sheet = controller->window()->attachedSheet();
    ASSERT_TRUE(sheet) << "the delete-profile sheet";
    fwtest::WindowUser asked(sheet);
    if (const QByteArray dir = qgetenv("FW_WINDOW_PICTURES"); !dir.isEmpty())
        asked.writePNG(QString::fromLocal8Bit(dir) + QStringLiteral("/delete-profile-sheet.png"));
    EXPECT_TRUE(asked.find(fwtest::Role::Button, QStringLiteral("Cancel")));
    asked.click(fwtest::Role::Button, QStringLiteral("Delete Profile"));
    letTimePass();
    EXPECT_FALSE(controller->hasAttachedSheet());
    EXPECT_TRUE(deletedFromDaemon(kProfilesHome));
    EXPECT_TRUE(deletedFromDaemon(kOfficeNetwork));
    EXPECT_TRUE(deletedFromDaemon(kCafeNetwork));
    EXPECT_EQ(profileRowTitles(), (QStringList{"Effective in all profiles", "Work"}));
}

// The preferences' "Profile for other networks" lists the document's profiles by name and follows a new one;
// choosing one stores its identifier.
TEST_F(RulesWindowProfilesTest, TheDefaultProfilePopUpListsTheProfilesAndStoresTheChoice)
{
    auto defaults = FWUserDefaults::sharedInstance();
    defaults->setBool(true, FWAllowPreferencesEditing);
    defaults->setObject(QVariant(), FWAutomaticProfileSwitchingDefaultProfile);
    controller->window()->orderOut(nullptr); // the preferences window alone has the person's attention
    const auto preferences = FWCPreferencesController::sharedInstance();
    preferences->showPaneWithIdentifier(QStringLiteral("profileswitching"));
    // Without an application delegate the test hands the list its document, as the app's delegate would.
    preferences->profileArrayController()->setModelObjectContext(document->modelObjectContext());
    runLoopPasses();
    const auto popUp = preferences->defaultProfilePopUpButton();
    const QString none = QStringLiteral("None (keep the active profile)");
    EXPECT_EQ(popUp->itemTitles(), (QStringList{none, "Home", "Work"}));
    EXPECT_EQ(popUp->titleOfSelectedItem(), none) << "no profile is stored";

    context().insertObjects({document->createNewProfileWithName(QStringLiteral("Lab"))});
    letTimePass();
    EXPECT_EQ(popUp->itemTitles(), (QStringList{none, "Home", "Lab", "Work"}));

    fwtest::WindowUser person(preferences->window());
    ASSERT_TRUE(person.chooseFromMenuOf(popUp, QStringLiteral("Work")));
    runLoopPasses();
    EXPECT_EQ(defaults->integerForKey(FWAutomaticProfileSwitchingDefaultProfile), qint64(kProfilesWork));
    EXPECT_EQ(popUp->titleOfSelectedItem(), QStringLiteral("Work"));
    // And back to none: nothing is stored.
    ASSERT_TRUE(person.chooseFromMenuOf(popUp, none));
    runLoopPasses();
    EXPECT_FALSE(defaults->objectForKey(FWAutomaticProfileSwitchingDefaultProfile).isValid());
    EXPECT_EQ(popUp->titleOfSelectedItem(), none);
}

// Administrator mode is a box of the Security pane, open with the lock: on, the rules window reads hidden
// and other users' objects and shows its administrator panel; off, the panel goes.
TEST_F(RulesWindowProfilesTest, AdministratorModeIsSwitchedInThePreferencesAndShowsThePanel)
{
    const auto preferences = FWCPreferencesController::sharedInstance();
    preferences->showPaneWithIdentifier(QStringLiteral("security"));
    preferences->setAuthorized(true); // the lock opened (the right is granted)
    fwtest::WindowUser person(preferences->window());
    const auto box = std::dynamic_pointer_cast<NS::Button>(person.find(fwtest::Role::CheckBox, QStringLiteral("Administrator mode")));
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->isEnabled());
    session->fetchOptions.clear();
    person.click(box);
    letTimePass();
    EXPECT_TRUE(FWCUserDefaults::sharedInstance()->boolForKey(FWCAdministratorModeKey));
    ASSERT_FALSE(session->fetchOptions.empty());
    EXPECT_EQ(session->fetchOptions.back() & 6u, 6u) << "hidden and other users' objects are read";
    ASSERT_TRUE(controller->adminInspectorWindow());
    EXPECT_TRUE(controller->adminInspectorWindow()->isVisible());

    person.click(box);
    letTimePass();
    EXPECT_FALSE(FWCUserDefaults::sharedInstance()->boolForKey(FWCAdministratorModeKey));
    EXPECT_FALSE(controller->adminInspectorWindow()->isVisible());

    preferences->setAuthorized(false);
    EXPECT_FALSE(box->isEnabled()) << "the lock guards the box";
}

} // namespace
