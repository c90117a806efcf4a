// The rules window around its table, driven as a person would through the real window over a document on an
// in-process daemon: the bars under the sidebar and the info view (their divider handles, the buttons that
// show and hide the panes and what the menu items then say), the profile rows (rules dropped onto them,
// their context menu, renaming in place, double click, delete key), the info view following the selection,
// the administrator panel, and the drawn images the window uses.

#include "FWCRulesWindowController.h"

#include "ConfigurationTestSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCFilterScopes.h"
#include "FWCProfileRowsController.h"
#include "FWCProfileSheets.h"
#include "FWCRuleCommands.h"
#include "FWCRulesBottomBarController.h"
#include "FWCRulesWindowArtwork.h"
#include "FWCRulesWindowPanes.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"
#include "RulesWindowTestSupport.h"

#include "FWDaemonProxy.h"
#include "FWProfile.h"
#include "FWUserDefaults.h"
#include "QVGradientBackgroundView.h"
#include "QVLocalizedString.h"
#include "QVModelObjectContext.h"
#include "QVSourceListCell.h"

#include "appkit/Application.h"
#include "appkit/Dragging.h"
#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/KeyCodes.h"
#include "appkit/Pasteboard.h"
#include "appkit/Popover.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/Text.h"
#include "appkit/TextStorage.h"
#include "appkit/TreeController.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "RunLoopPasses.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QRegularExpression>

namespace {

// Lets the virtual clock run (slides, delayed performs) and the run loop deliver what came due.
void elapse(double seconds)
{
    for (double t = 0; t < seconds; t += 0.05) {
        NS::Clock::advance(0.05);
        runLoopPasses();
    }
}

const quint64 kHome = 9001, kWork = 9002;

NS::Ref<FWProfile> panesStoredProfile(quint64 base, const char* name)
{
    auto profile = NS::make<FWProfile>();
    profile->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 1));
    profile->setName(QString::fromLatin1(name));
    return profile;
}

// A drag over the window at a point, with the modifier keys held.
class PanesDrop : public NS::DraggingInfo {
public:
    PanesDrop(NS::Ref<NS::Pasteboard> pasteboard, NS::Point location, std::uint64_t flags, NS::Window* window)
        : m_pasteboard(std::move(pasteboard)), m_location(location), m_flags(flags), m_window(window)
    {
    }
    NS::Ref<NS::Pasteboard> draggingPasteboard() const override { return m_pasteboard; }
    NS::View* draggingSource() const override { return nullptr; }
    NS::Point draggingLocation() const override { return m_location; }
    unsigned draggingSourceOperationMask() const override { return NS::DragOperationEvery; }
    NS::Ref<NS::Image> draggedImage() const override { return nullptr; }
    NS::Window* draggingDestinationWindow() const override { return m_window; }
    std::uint64_t modifierFlags() const override { return m_flags; }

private:
    NS::Ref<NS::Pasteboard> m_pasteboard;
    NS::Point m_location;
    std::uint64_t m_flags;
    NS::Window* m_window;
};

class RulesWindowPanesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Application::sharedApplication();
        (void)FWCRulesWindowController::classInfo();
        auto app = NS::UserDefaults::standardUserDefaults();
        app->removeObject(QStringLiteral("AutosaveChanges"));
        app->removeObject(QStringLiteral("NSWindow Frame RulesWindow"));
        for (const char* key : {"leftSidebarCollapsed", "rightSidebarCollapsed", "leftSidebarWidth", "rightSidebarWidth"})
            app->removeObject(QStringLiteral("RulesWindow.") + QString::fromLatin1(key));
        app->setBool(true, FWCShowDisabledRulesKey);
        app->setBool(true, FWCShowRulesNotAssignedToProfilesKey);
        app->setObject(QByteArray(), FWCRuleTableSortDescriptorsKey);
        const auto shared = FWCUserDefaults::sharedInstance();
        shared->setBool(false, FWCAdministratorModeKey);
        shared->setBool(false, FWCAdministratorModeFilterFactoryRulesKey);
        shared->setBool(false, FWCAdministratorModeFilterHiddenRulesKey);
        shared->setBool(false, FWCAdministratorModeFilterRulesForCurrentUserKey);
        shared->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        shared->setBool(true, QStringLiteral("AllowProfileSwitching"));
        shared->setBool(false, FWAllowGlobalEditing);

        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        session->stored = {panesStoredProfile(kHome, "Home"), panesStoredProfile(kWork, "Work")};
        const char* programs[] = {"/bin/ls", "/bin/cat", "/bin/sh", "/usr/bin/env"};
        for (quint64 i = 1; i <= 8; ++i) {
            auto rule = storedRule(i, 1, QString::fromLatin1(programs[(i - 1) % 4]));
            rule->setApproved(true);
            rule->setUserID(quint32(::getuid())); // the current user's, not everyone's
            if (i == 3)
                rule->setProtected(true);
            if (i == 4)
                rule->setHidden(true);
            if (i >= 5)
                rule->setProfileModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(kWork, 1));
            session->stored << rule;
        }
        FWSetDaemonProxyForTesting(session);
        auto opened = openRulesWindowDocument(session);
        adapter = opened.adapter;
        document = opened.document;
        controller = opened.controller;
        ASSERT_TRUE(controller);
        runLoopPasses();
        ASSERT_TRUE(controller->panes());
    }
    void TearDown() override
    {
        runLoopPasses();
        closeRulesWindowDocument(controller, document, adapter);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowProfileSwitching"));
        runLoopPasses();
        // The panes' states are kept for the next window: leave none behind for other tests.
        for (const char* key : {"leftSidebarCollapsed", "rightSidebarCollapsed", "leftSidebarWidth", "rightSidebarWidth"})
            NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("RulesWindow.") + QString::fromLatin1(key));
        NS::Clock::useRealTime();
    }

    const FWCRulesWindowController::Panes& panes() const { return *controller->panes(); }
    QVModelObjectContext& context() const { return *document->modelObjectContext(); }
    template <class T> NS::Ref<T> object(quint64 base) const
    {
        return std::dynamic_pointer_cast<T>(context().objectRegisteredForIdentifier(QVariant(base)));
    }
    NS::Ref<FWCRule> rule(quint64 base) const { return object<FWCRule>(base); }
    NS::Ref<FWCProfile> profile(quint64 base) const { return object<FWCProfile>(base); }
    template <class T> NS::Ref<T> stored(quint64 base) const
    {
        for (const auto& o : session->stored)
            if (o->modelObjectID()->baseIdentifier() == base)
                return std::dynamic_pointer_cast<T>(o);
        return nullptr;
    }
    QList<NS::Ref<FWCRule>> registeredRules() const
    {
        QList<NS::Ref<FWCRule>> rules;
        for (const QVariant& v : context().enumeratorOfRegisteredObjectsOfClass(&FWCRule::classInfo())->allObjects())
            rules << NS::unwrap<FWCRule>(v);
        return rules;
    }
    QList<NS::Ref<FWCRule>> arranged() const { return arrangedRules(*controller); }

    // The sidebar row showing a profile (nil: the all-profiles row), or a group.
    long rowOfProfile(const NS::Ref<FWCProfile>& p) const
    {
        const auto outline = controller->sidebarOutlineView();
        for (long row = 0; row < outline->numberOfRows(); ++row) {
            const auto node = NS::unwrap<FWCSourceListNode>(NS::unwrap<NS::TreeNode>(outline->itemAtRow(row))->representedObject());
            if (node && node->semanticTag() == 129 && node->profile() == p)
                return row;
        }
        return -1;
    }
    long rowOfNode(const NS::Ref<FWCSourceListNode>& n) const
    {
        const auto outline = controller->sidebarOutlineView();
        for (long row = 0; row < outline->numberOfRows(); ++row)
            if (NS::unwrap<FWCSourceListNode>(NS::unwrap<NS::TreeNode>(outline->itemAtRow(row))->representedObject()) == n)
                return row;
        return -1;
    }
    // The middle of a sidebar row, in window coordinates.
    NS::Point pointOfRow(long row) const
    {
        const auto outline = controller->sidebarOutlineView();
        const NS::Rect r = outline->rectOfRow(row);
        return outline->convertPointToView(NS::Point{NSMidX(r), NSMidY(r)}, nullptr);
    }
    NS::Ref<NS::Event> mouse(NS::EventType type, NS::Point p, long clicks = 1, std::uint64_t flags = 0) const
    {
        return NS::Event::mouseEventWithType(type, p, flags, NS::Clock::uptime(), controller->window(), clicks);
    }
    void click(NS::View& view, NS::Point p, long clicks = 1) const
    {
        NS::Application::sharedApplication()->postEvent(mouse(NS::EventType::LeftMouseUp, p, clicks), false);
        view.mouseDown(mouse(NS::EventType::LeftMouseDown, p, clicks));
        runLoopPasses();
    }
    NS::Ref<NS::Event> key(const QString& characters, std::uint16_t code) const
    {
        return NS::Event::keyEventWithType(NS::EventType::KeyDown, NS::ZeroPoint, 0, NS::Clock::uptime(), controller->window(),
                                           characters, characters, false, code);
    }
    // Rules dragged onto a sidebar row (with the modifier keys held): the operation the row offered, and
    // whether the drop was taken.
    std::pair<unsigned, bool> dropRules(const QList<NS::Ref<FWCRule>>& rules, long row, std::uint64_t flags = 0) const
    {
        auto pasteboard = NS::Pasteboard::pasteboardWithUniqueName();
        pasteboard->declareTypes({FWCRuleIdentifierPasteboardType}, nullptr);
        pasteboard->setDataForType(FWCRuleIdentifierPasteboardData(rules), FWCRuleIdentifierPasteboardType);
        PanesDrop drop(pasteboard, pointOfRow(row), flags, controller->window().get());
        const auto outline = controller->sidebarOutlineView();
        const unsigned offered = outline->draggingEntered(drop);
        const bool taken = offered != NS::DragOperationNone && outline->performDragOperation(drop);
        runLoopPasses();
        return {offered, taken};
    }

    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller;
};

} // namespace

// --- the bottom bars --------------------------------------------------------------------------------------------

// The bars under the sidebar and the info view stand under their panes, each with a handle that also drags
// the divider of its pane; the buttons at the ends of the bar under the table show and hide the panes, and
// their images, tool tips and the menu items' titles follow the panes' states.
TEST_F(RulesWindowPanesTest, TheSideBarsHoldTheDividerHandlesAndTheButtonsFollowThePanes)
{
    const auto& p = panes();
    const auto window = controller->window();
    ASSERT_TRUE(p.sidebarController && p.leftBar && p.rightBar);
    for (const auto& bar : {p.leftBar, p.rightBar})
        EXPECT_EQ(bar->window(), window.get()) << "the bar is in the window";
    // Each bar lies at the bottom of its pane, under the pane's view.
    EXPECT_EQ(p.leftBar->superview(), p.leftSidebar.get());
    EXPECT_EQ(p.rightBar->superview(), p.rightSidebar.get());
    const auto sidebarView = p.sidebarScrollView;
    ASSERT_TRUE(sidebarView);
    EXPECT_EQ(p.leftBar->frame().origin.y, 0);
    EXPECT_EQ(sidebarView->frame().origin.y, p.leftBar->frame().size.height);
    EXPECT_EQ(p.infoView->frame().origin.y, p.rightBar->frame().size.height);
    EXPECT_EQ(p.leftBar->frame().size.width, p.leftSidebar->frame().size.width);

    // The handles drag the dividers: the split view's extra divider areas are the handles' frames.
    const auto split = p.sidebarController->splitView();
    ASSERT_TRUE(split);
    ASSERT_EQ(split->subviews().size(), 3u);
    const NS::Rect leftHandle = split->convertRectFromView(p.leftSplitHandle->frame(), p.leftBar.get());
    const NS::Rect rightHandle = split->convertRectFromView(p.rightSplitHandle->frame(), p.rightBar.get());
    EXPECT_FALSE(NSIsEmptyRect(leftHandle));
    EXPECT_EQ(split->splitDelegate()->additionalEffectiveRectOfDividerAtIndex(split.get(), 0), std::optional(leftHandle));
    EXPECT_EQ(split->splitDelegate()->additionalEffectiveRectOfDividerAtIndex(split.get(), 1), std::optional(rightHandle));
    EXPECT_LE(NSMaxX(leftHandle), NSMaxX(p.leftSidebar->frame()) + 0.5) << "by the sidebar's divider";
    EXPECT_GE(rightHandle.origin.x, p.rightSidebar->frame().origin.x - 0.5) << "by the info view's divider";

    // The buttons, clicked, show and hide the panes; the images, tool tips and menu titles follow.
    const struct {
        const char* name;
        NS::Button* button;
        std::function<bool()> collapsed;
    } buttons[] = {{"sidebar", p.leftToggleButton.get(), [&] { return controller->isLeftSidebarCollapsed(); }},
                   {"info", p.rightToggleButton.get(), [&] { return controller->isRightSidebarCollapsed(); }}};
    FWCRuleCommands commands(*document, *controller);
    const auto menuTitle = [&](const char* action) {
        FWCRuleItemAppearance item;
        item.action = QString::fromLatin1(action);
        commands.validateMenuItem(item);
        return item.title;
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(b.button);
        const bool before = b.collapsed();
        b.button->performClick(nullptr);
        elapse(0.6); // the slide
        EXPECT_NE(b.collapsed(), before);
        b.button->performClick(nullptr);
        elapse(0.6);
        EXPECT_EQ(b.collapsed(), before);
    }
    const struct {
        bool leftCollapsed, rightCollapsed;
        const char *leftImage, *rightImage, *leftTip, *rightTip, *sidebarTitle, *infoTitle;
    } states[] = {
        {false, false, "ToggleLeftSidebar", "ToggleRightSidebar", "Hide sidebar", "Hide info sidebar", "Hide Sidebar", "Hide Info"},
        {true, false, "ToggleRightSidebar", "ToggleRightSidebar", "Show sidebar", "Hide info sidebar", "Show Sidebar", "Hide Info"},
        {false, true, "ToggleLeftSidebar", "ToggleLeftSidebar", "Hide sidebar", "Show info sidebar", "Hide Sidebar", "Show Info"},
        {true, true, "ToggleRightSidebar", "ToggleLeftSidebar", "Show sidebar", "Show info sidebar", "Show Sidebar", "Show Info"},
    };
    for (const auto& s : states) {
        SCOPED_TRACE(QStringLiteral("left %1 right %2").arg(s.leftCollapsed).arg(s.rightCollapsed).toStdString());
        p.sidebarController->setLeftSidebarCollapsed(s.leftCollapsed, false);
        p.sidebarController->setRightSidebarCollapsed(s.rightCollapsed, false);
        runLoopPasses();
        EXPECT_EQ(controller->isLeftSidebarCollapsed(), s.leftCollapsed);
        EXPECT_EQ(controller->isRightSidebarCollapsed(), s.rightCollapsed);
        EXPECT_EQ(p.leftToggleButton->image(), NS::Image::imageNamed(QString::fromLatin1(s.leftImage)));
        EXPECT_EQ(p.rightToggleButton->image(), NS::Image::imageNamed(QString::fromLatin1(s.rightImage)));
        EXPECT_TRUE(p.leftToggleButton->image());
        EXPECT_EQ(p.leftToggleButton->toolTip(), QString::fromLatin1(s.leftTip));
        EXPECT_EQ(p.rightToggleButton->toolTip(), QString::fromLatin1(s.rightTip));
        EXPECT_EQ(menuTitle("toggleFilterSidebar:"), QString::fromLatin1(s.sidebarTitle));
        EXPECT_EQ(menuTitle("toggleInfoSidebar:"), QString::fromLatin1(s.infoTitle));
        // The buttons stay reachable: they are in the bar under the table, which never collapses.
        EXPECT_FALSE(p.leftToggleButton->isHiddenOrHasHiddenAncestor());
        EXPECT_FALSE(p.rightToggleButton->isHiddenOrHasHiddenAncestor());
    }
}

// The info view's split view keeps the summary and the notes apart by the fixed limits, and its divider is
// dragged by the notes header except over the notes menu.
TEST_F(RulesWindowPanesTest, TheNotesHeaderIsTheInfoDividersHandle)
{
    const auto& p = panes();
    ASSERT_TRUE(p.infoSplitView);
    NS::SplitViewDelegate* delegate = p.infoSplitView->splitDelegate();
    ASSERT_EQ(delegate, static_cast<NS::SplitViewDelegate*>(controller->bottomBarController().get()));
    EXPECT_EQ(delegate->constrainMinCoordinate(p.infoSplitView.get(), 3, 0), std::optional(100.0));
    EXPECT_EQ(delegate->constrainMaxCoordinate(p.infoSplitView.get(), 900, 0),
              std::optional(p.infoSplitView->bounds().size.height - 110));
    const NS::Rect proposed{{0, 200}, {260, 1}};
    const auto handle = delegate->effectiveRectForDrawnRect(p.infoSplitView.get(), proposed, proposed, 0);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->size.width, p.notesMenuPopUp->frame().origin.x);
    EXPECT_EQ(handle->size.height, p.notesBackgroundView->bounds().size.height);
}

// --- the profile rows ----------------------------------------------------------------------------------------------

// Rules dragged onto a profile row move there (copied with Option, as unprotected permanent rules made now);
// onto the all-profiles row they lose their profile; protected rules are refused with an alert; the change
// reaches the daemon's stored rules.
TEST_F(RulesWindowPanesTest, RulesDroppedOntoAProfileRowMoveOrCopyThere)
{
    const auto home = profile(kHome), work = profile(kWork);
    ASSERT_TRUE(home && work);
    NS::ScriptedResponder script;
    const long homeRow = rowOfProfile(home), allRow = rowOfProfile(nullptr), workRow = rowOfProfile(work);
    ASSERT_GE(homeRow, 0);

    // Moved onto Home: the daemon stores the rule in Home.
    EXPECT_EQ(dropRules({rule(1)}, homeRow), std::pair(unsigned(NS::DragOperationMove), true));
    EXPECT_EQ(rule(1)->profile(), home);
    runLoopPasses();
    ASSERT_TRUE(stored<FWRule>(1)->profileModelObjectID());
    EXPECT_EQ(stored<FWRule>(1)->profileModelObjectID()->baseIdentifier(), kHome);

    // Onto the profile it already has: nothing changes, the drop succeeds.
    const auto countBefore = registeredRules().size();
    EXPECT_EQ(dropRules({rule(1)}, homeRow), std::pair(unsigned(NS::DragOperationMove), true));
    EXPECT_EQ(registeredRules().size(), countBefore);

    // With Option a copy goes to Work: unprotected, permanent, made now; the protected original stays.
    const auto protectedRule = rule(3);
    const auto rulesBefore = registeredRules();
    ASSERT_TRUE(protectedRule->isProtected());
    EXPECT_EQ(dropRules({protectedRule}, workRow, FWCProfileRowsController::OptionKeyMask),
              std::pair(unsigned(NS::DragOperationCopy), true));
    QList<NS::Ref<FWCRule>> copies;
    for (const auto& r : registeredRules())
        if (!rulesBefore.contains(r))
            copies << r;
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies.first()->profile(), work);
    EXPECT_EQ(copies.first()->processPath(), protectedRule->processPath());
    EXPECT_FALSE(copies.first()->isProtected());
    EXPECT_EQ(copies.first()->creationDate().value<NS::Date>().timeIntervalSinceReferenceDate(), NS::Date::now().timeIntervalSinceReferenceDate());
    EXPECT_EQ(protectedRule->profile(), nullptr);
    EXPECT_TRUE(script.requests().empty());

    // Moving the protected rule is refused with an alert on the window; nothing changes.
    EXPECT_EQ(dropRules({protectedRule}, workRow), std::pair(unsigned(NS::DragOperationMove), false));
    EXPECT_EQ(protectedRule->profile(), nullptr);
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::AlertSheet);
    EXPECT_EQ(script.requests()[0].parentWindow, controller->window().get());

    // Onto the all-profiles row: the rules of Work lose their profile.
    EXPECT_EQ(dropRules({rule(5), rule(6)}, allRow), std::pair(unsigned(NS::DragOperationMove), true));
    EXPECT_EQ(rule(5)->profile(), nullptr);
    EXPECT_EQ(rule(6)->profile(), nullptr);

    // A group row and a scope row take nothing; nor does any row while editing is locked.
    EXPECT_EQ(dropRules({rule(7)}, rowOfNode(controller->filterListProfilesNode())).first, unsigned(NS::DragOperationNone));
    EXPECT_EQ(dropRules({rule(7)}, rowOfNode(controller->filterListItemForFilterScope(17))).first, unsigned(NS::DragOperationNone));
    FWCUserDefaults::sharedInstance()->setBool(false, QStringLiteral("AllowRuleAndProfileEditing"));
    EXPECT_EQ(dropRules({rule(7)}, homeRow).first, unsigned(NS::DragOperationNone));
    EXPECT_EQ(rule(7)->profile(), work);
}

// A profile row's context menu, chosen from: activating and deactivating, renaming in place (a taken name is
// refused with its error and the profile keeps its name; a free one reaches the daemon), and what the menu
// holds by row and permission.
TEST_F(RulesWindowPanesTest, TheProfileRowMenuActivatesAndRenamesInPlace)
{
    const auto home = profile(kHome);
    const auto outline = controller->sidebarOutlineView();
    NS::ScriptedResponder script;
    // Opens the row's context menu and chooses an item (none: closes it); answers the titles shown, or
    // "<none>" when the row has no menu.
    const auto openMenu = [&](long row, const QString& choice) {
        const auto before = script.requests().size();
        script.setHandler([choice](const NS::ScriptedResponder::Request& request) -> std::optional<NS::ScriptedResponder::Answer> {
            if (request.kind != NS::ScriptedResponder::Kind::Menu)
                return std::nullopt;
            return choice.isEmpty() ? NS::ScriptedResponder::Answer::noMenuItem() : NS::ScriptedResponder::Answer::menuItem(choice);
        });
        outline->rightMouseDown(mouse(NS::EventType::RightMouseDown, pointOfRow(row)));
        runLoopPasses();
        script.setHandler({});
        const auto requests = script.requests();
        if (requests.size() == before || requests[before].kind != NS::ScriptedResponder::Kind::Menu)
            return QStringList{QStringLiteral("<none>")};
        QStringList titles = requests[before].buttons;
        titles.removeAll(QString()); // separators
        return titles;
    };

    // What the menu holds.
    EXPECT_EQ(openMenu(rowOfProfile(home), QString()),
              (QStringList{QStringLiteral("Activate"), QStringLiteral("Assigned Networks…"), QStringLiteral("Delete"),
                           QStringLiteral("Rename"), QStringLiteral("New Profile")}));
    EXPECT_EQ(openMenu(rowOfProfile(nullptr), QString()),
              (QStringList{QStringLiteral("Assigned Networks…"), QStringLiteral("New Profile")}));
    EXPECT_EQ(openMenu(rowOfNode(controller->filterListItemForFilterScope(17)), QString()), QStringList{QStringLiteral("<none>")})
        << "scope rows have no menu";

    // Activate, then the item reads Deactivate and deactivates.
    openMenu(rowOfProfile(home), QStringLiteral("Activate"));
    EXPECT_EQ(document->activeProfile(), home);
    EXPECT_EQ(controller->filterProfile(), home) << "the row the menu was opened on is selected";
    EXPECT_EQ(openMenu(rowOfProfile(home), QStringLiteral("Deactivate")).first(), QStringLiteral("Deactivate"));
    EXPECT_EQ(document->activeProfile(), nullptr);

    // Rename: the title is edited in its row and checked when the edit ends. A taken or empty name is
    // refused with its error and the profile keeps its name; its own name, or a free one (cleaned of stray
    // blanks), is taken and stored by the daemon.
    const auto profileText = [](const char* key) {
        return QVLocalizedStringFromTable(QString::fromUtf8(key), QStringLiteral("Profile"));
    };
    const struct {
        const char* typed;
        const char* name;  // afterwards
        QString error;     // the sheet's message; empty: none
    } renames[] = {
        {"Work", "Home", profileText("A profile with this name already exists.")},
        {"   ", "Home", profileText("A profile’s name can’t be empty.")},
        {"Home", "Home", QString()},
        {"  Office   Hours ", "Office Hours", QString()},
    };
    for (const auto& r : renames) {
        SCOPED_TRACE(r.typed);
        const auto before = script.requests().size();
        openMenu(rowOfProfile(home), QStringLiteral("Rename"));
        ASSERT_EQ(outline->editedRow(), rowOfProfile(home)) << "the row's title is being edited";
        const auto editor = std::dynamic_pointer_cast<NS::Text>(controller->window()->fieldEditor(false, outline));
        ASSERT_TRUE(editor);
        editor->setString(QString::fromUtf8(r.typed));
        NS::Application::sharedApplication()->sendEvent(key(QStringLiteral("\r"), NS::KeyCode::Return));
        runLoopPasses();
        EXPECT_EQ(home->name(), QString::fromUtf8(r.name));
        EXPECT_EQ(stored<FWProfile>(kHome)->name(), QString::fromUtf8(r.name)) << "the daemon's profile";
        const auto& requests = script.requests();
        ASSERT_GE(requests.size(), before + 1); // the menu
        if (r.error.isEmpty()) {
            EXPECT_EQ(requests.back().kind, NS::ScriptedResponder::Kind::Menu);
        } else {
            EXPECT_EQ(requests.back().kind, NS::ScriptedResponder::Kind::AlertSheet);
            EXPECT_EQ(requests.back().messageText, r.error);
        }
    }
    EXPECT_GE(rowOfProfile(home), 0);

    // Locked editing takes Delete and Rename away (switching stays allowed while it is on); without
    // switching there is no Activate item either.
    const auto shared = FWCUserDefaults::sharedInstance();
    shared->setBool(false, QStringLiteral("AllowRuleAndProfileEditing"));
    shared->setBool(true, QStringLiteral("AllowProfileSwitching"));
    EXPECT_EQ(openMenu(rowOfProfile(home), QString()),
              (QStringList{QStringLiteral("Activate"), QStringLiteral("Assigned Networks…")}));
    shared->setBool(false, QStringLiteral("AllowProfileSwitching"));
    EXPECT_EQ(openMenu(rowOfProfile(home), QString()), QStringList{QStringLiteral("Assigned Networks…")});
}

// A double click on a profile row switches to it (on the all-profiles row: to none); a click gives the
// sidebar the keyboard, where the delete key asks to delete the row's profile.
TEST_F(RulesWindowPanesTest, DoubleClickSwitchesProfilesAndTheDeleteKeyAsksAfterAClick)
{
    const auto work = profile(kWork);
    const auto outline = controller->sidebarOutlineView();
    controller->window()->makeKeyAndOrderFront(nullptr);
    click(*outline, pointOfRow(rowOfProfile(work)), 1);
    EXPECT_EQ(controller->window()->firstResponder(), std::static_pointer_cast<NS::Responder>(outline))
        << "a click on a profile row gives the sidebar the keyboard";
    click(*outline, pointOfRow(rowOfProfile(work)), 2);
    EXPECT_EQ(document->activeProfile(), work);
    click(*outline, pointOfRow(rowOfProfile(nullptr)), 2);
    EXPECT_EQ(document->activeProfile(), nullptr) << "the all-profiles row: no profile active";

    // Work holds rules: the delete key asks with the delete-profile sheet; cancelled, nothing goes.
    click(*outline, pointOfRow(rowOfProfile(work)), 1);
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::cancel());
    NS::Application::sharedApplication()->sendEvent(key(QString(QChar(127)), NS::KeyCode::Delete));
    runLoopPasses();
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<FWCDeleteProfileAlert>(script.requests()[0].object));
    EXPECT_EQ(script.requests()[0].parentWindow, controller->window().get());
    EXPECT_TRUE(profile(kWork));
}

// --- the info view -------------------------------------------------------------------------------------------------

// The info view shows the one selected rule's process and summary; several rules show the process name and
// path they share (nothing when they differ); the notes field shows and edits the selection's notes.
TEST_F(RulesWindowPanesTest, TheInfoViewFollowsTheSelection)
{
    const auto& p = panes();
    controller->setFilterScope(qint64(17));
    const auto rules = controller->rulesController();
    const auto one = rule(2);
    rules->setSelectedObjects({NS::wrap(one)});
    runLoopPasses();
    EXPECT_EQ(p.processNameTextField->stringValue(), one->processAndViaName());
    ASSERT_TRUE(one->detailedSummary());
    EXPECT_EQ(p.ruleSummaryTextView->textStorage()->string(), one->detailedSummary()->string());
    EXPECT_FALSE(p.ruleSummaryTextView->textStorage()->string().isEmpty());

    // Two rules of one program (rules 2 and 6 run /bin/cat).
    rules->setSelectedObjects({NS::wrap(rule(2)), NS::wrap(rule(6))});
    runLoopPasses();
    EXPECT_EQ(p.processNameTextField->stringValue(), one->processName());
    EXPECT_TRUE(p.ruleSummaryTextView->textStorage()->string().contains(one->processPathDisplayString()));
    // Two programs: nothing in common.
    rules->setSelectedObjects({NS::wrap(rule(1)), NS::wrap(rule(2))});
    runLoopPasses();
    EXPECT_TRUE(p.ruleSummaryTextView->textStorage()->string().isEmpty());
    EXPECT_EQ(p.ruleSummaryScrollView->verticalScrollElasticity(), NS::ScrollElasticity::None);

    // The notes: shown for the selection, and typed notes go to the rule.
    rules->setSelectedObjects({NS::wrap(one)});
    one->setLocalizedHelpText(QStringLiteral("Reads files"));
    runLoopPasses();
    EXPECT_EQ(p.notesTextField->stringValue(), QStringLiteral("Reads files"));
    NS::bindingValueChanged(p.notesTextField.get(), NS::ValueBinding, QStringLiteral("Prints files"));
    EXPECT_EQ(one->localizedHelpText(), QStringLiteral("Prints files"));
}

// --- the administrator panel ---------------------------------------------------------------------------------------

// Administrator mode shows the panel beside the shown window (not while the window is hidden, until it is
// shown); its boxes narrow the table to the rules they name; leaving the mode or closing the window hides it.
TEST_F(RulesWindowPanesTest, TheAdministratorPanelComesWithTheModeAndNarrowsTheTable)
{
    const auto shared = FWCUserDefaults::sharedInstance();
    EXPECT_FALSE(controller->adminInspectorWindow() && controller->adminInspectorWindow()->isVisible());
    shared->setBool(true, FWCAdministratorModeKey);
    const auto panel = controller->adminInspectorWindow();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());

    // The box for hidden rules: only the hidden rule is listed.
    controller->setFilterScope(qint64(17));
    NS::Button* hiddenBox = nullptr;
    for (const auto& view : panel->contentView()->subviews())
        if (auto* box = dynamic_cast<NS::Button*>(view.get());
            box && box->title() == QVLocalizedStringFromTable(QStringLiteral("Only Hidden Rules"), QStringLiteral("RulesWindow")))
            hiddenBox = box;
    ASSERT_TRUE(hiddenBox);
    hiddenBox->performClick(nullptr);
    runLoopPasses();
    EXPECT_TRUE(shared->valueForKey(FWCAdministratorModeFilterHiddenRulesKey).toBool());
    EXPECT_EQ(arranged(), QList<NS::Ref<FWCRule>>{rule(4)});
    hiddenBox->performClick(nullptr);
    runLoopPasses();
    EXPECT_GT(arranged().size(), 1);

    shared->setBool(false, FWCAdministratorModeKey);
    EXPECT_FALSE(panel->isVisible());

    // Turned on while the window is hidden: the panel waits for the window.
    controller->window()->performClose(nullptr);
    runLoopPasses();
    shared->setBool(true, FWCAdministratorModeKey);
    EXPECT_FALSE(panel->isVisible());
    controller->showWindow();
    EXPECT_TRUE(panel->isVisible());
    controller->window()->performClose(nullptr);
    runLoopPasses();
    EXPECT_FALSE(panel->isVisible()) << "closing the window hides the panel";
}

// --- the drawn images ------------------------------------------------------------------------------------------------

// Every image the window's sidebar, rows and bars name is drawn and registered once the window is up, on its
// 16-point square; what the images show is checked on their shapes and on their pixels.
TEST_F(RulesWindowPanesTest, TheWindowsImagesAreDrawn)
{
    using namespace FWCRulesWindowArtwork;
    QStringList used;
    for (const auto& records : {FWCRulesFilterScopeRecords(), FWCSuggestionsFilterScopeRecords()})
        for (const auto& record : records)
            used << record.imageName;
    used << QStringList{"Sidebar_Profile", "Sidebar_ProfileH", "Sidebar_ActiveProfile", "Sidebar_ActiveProfileH",
                        "Sidebar_RoundNextButton", "Sidebar_RoundNextButtonH", "Sidebar_RoundNextButtonLight",
                        "Sidebar_RoundNextButtonPressed", "ToggleLeftSidebar", "ToggleRightSidebar"};
    for (const QString& name : used) {
        SCOPED_TRACE(name.toStdString());
        const auto image = NS::Image::imageNamed(name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size().width, 16);
        EXPECT_EQ(image->size().height, 16);
        EXPECT_TRUE(imageNames().contains(name));
    }
    // The sidebar rows show them.
    EXPECT_EQ(controller->filterListItemForFilterScope(17)->image(), NS::Image::imageNamed(QStringLiteral("Sidebar_AllRules")));

    // Recorded geometry: highlighted variants are all white; the active profile is the profile's figure in
    // another colour; the round buttons differ only in their body's lightness, pressed darkest.
    const auto colors = [](const QString& name) {
        QList<QColor> out;
        for (const auto& s : drawingForImageName(name).shapes)
            out << s.color;
        return out;
    };
    for (const char* name : {"Sidebar_ProfileH", "Sidebar_ActiveProfileH"})
        for (const QColor& c : colors(QString::fromLatin1(name)))
            EXPECT_EQ(c, QColor(Qt::white)) << name;
    const auto profileShapes = drawingForImageName(QStringLiteral("Sidebar_Profile")).shapes;
    const auto activeShapes = drawingForImageName(QStringLiteral("Sidebar_ActiveProfile")).shapes;
    ASSERT_EQ(profileShapes.size(), activeShapes.size());
    for (qsizetype i = 0; i < profileShapes.size(); ++i) {
        EXPECT_EQ(profileShapes[i].rect, activeShapes[i].rect);
        EXPECT_EQ(profileShapes[i].points, activeShapes[i].points);
        EXPECT_NE(profileShapes[i].color, activeShapes[i].color);
    }
    const auto body = [&](const char* name) { return colors(QString::fromLatin1(name)).first().lightness(); };
    EXPECT_LT(body("Sidebar_RoundNextButtonPressed"), body("Sidebar_RoundNextButton"));
    EXPECT_LT(body("Sidebar_RoundNextButton"), body("Sidebar_RoundNextButtonLight"));
    const auto chevron = drawingForImageName(QStringLiteral("Sidebar_RoundNextButton")).shapes.last().points;
    ASSERT_EQ(chevron.size(), 3);
    EXPECT_GT(chevron[1].x(), chevron[0].x()) << "the chevron points right, to the popover";

    // Reference renders: the two toggles are each other's mirror image, pixel for pixel, with the filled
    // pane on their own side.
    const auto pixels = [](const char* name) {
        const auto image = NS::Image::imageNamed(QString::fromLatin1(name));
        return image && !image->representations().empty() ? image->representations().front()->qimage() : QImage();
    };
    const QImage left = pixels("ToggleLeftSidebar"), right = pixels("ToggleRightSidebar");
    ASSERT_EQ(left.size(), QSize(32, 32)) << "two pixels per point";
    EXPECT_EQ(left.mirrored(true, false).convertToFormat(QImage::Format_ARGB32),
              right.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(qAlpha(left.pixel(6, 16)), 255) << "the left pane is filled";
    EXPECT_EQ(qAlpha(left.pixel(20, 16)), 0) << "the rest is open";
    // The handle is three grip lines on a transparent ground.
    const auto handle = drawingForImageName(SplitHandleImageName);
    EXPECT_EQ(handle.size, QSizeF(15, 23));
    EXPECT_EQ(handle.shapes.size(), 3);
}

// A profile row's round button shows under the mouse (always, while its popover is open); its click opens
// the profile's popover and, clicked again, closes it.
TEST_F(RulesWindowPanesTest, TheRowButtonOpensAndClosesTheProfilesPopover)
{
    const auto work = profile(kWork);
    const auto outline = controller->sidebarOutlineView();
    ASSERT_TRUE(controller->selectSidebarNode(controller->filterListItemForFilterScope(17)));
    const auto buttonOf = [&] {
        const auto cell = std::dynamic_pointer_cast<QVSourceListCell>(outline->preparedCellAtColumn(0, rowOfProfile(work)));
        return cell ? cell->buttonCell() : nullptr;
    };
    auto button = buttonOf();
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->image()) << "no networks: only under the mouse";
    EXPECT_EQ(button->mouseOverImage(), NS::Image::imageNamed(QStringLiteral("Sidebar_RoundNextButtonLight")));
    EXPECT_EQ(button->alternateImage(), NS::Image::imageNamed(QStringLiteral("Sidebar_RoundNextButtonPressed")));
    ASSERT_TRUE(button->mouseOverImage());

    // The click (the button sends its action with itself as the sender).
    NS::Application::sharedApplication()->sendAction(button->action(), button->target(), button);
    runLoopPasses();
    const auto popover = controller->profilePopover();
    ASSERT_TRUE(popover && popover->isShown());
    button = buttonOf();
    // Shown while open; the row is now the selected one, so its highlighted form.
    EXPECT_EQ(controller->filterProfile(), work);
    EXPECT_EQ(button->image(), NS::Image::imageNamed(QStringLiteral("Sidebar_RoundNextButtonH")));
    EXPECT_FALSE(button->mouseOverImage());
    NS::Application::sharedApplication()->sendAction(button->action(), button->target(), button);
    runLoopPasses();
    EXPECT_FALSE(popover->isShown()) << "clicked again, it closes";
}

// A new profile is named after the ones there are and its title is edited in its row a moment later; the
// name typed there is the one the daemon stores.
TEST_F(RulesWindowPanesTest, ANewProfileIsRenamedInItsRow)
{
    const auto outline = controller->sidebarOutlineView();
    const auto create = [&] {
        NS::Application::sharedApplication()->sendAction(QStringLiteral("createNewProfileAction:"), controller, nullptr);
        runLoopPasses();
    };
    const auto profileNamed = [&](const QString& name) -> NS::Ref<FWCProfile> {
        for (const QVariant& v : context().enumeratorOfRegisteredObjectsOfClass(&FWCProfile::classInfo())->allObjects())
            if (const auto p = NS::unwrap<FWCProfile>(v); p && p->name() == name)
                return p;
        return nullptr;
    };
    create();
    const auto untitled = profileNamed(QStringLiteral("Untitled Profile"));
    ASSERT_TRUE(untitled);
    ASSERT_GE(rowOfProfile(untitled), 0);
    EXPECT_LT(outline->editedRow(), 0) << "not yet";
    elapse(0.15);
    ASSERT_EQ(outline->editedRow(), rowOfProfile(untitled)) << "its title is being edited";
    const auto editor = std::dynamic_pointer_cast<NS::Text>(controller->window()->fieldEditor(false, outline));
    ASSERT_TRUE(editor);
    editor->setString(QStringLiteral("Travel"));
    NS::Application::sharedApplication()->sendEvent(key(QStringLiteral("\r"), NS::KeyCode::Return));
    runLoopPasses();
    EXPECT_EQ(untitled->name(), QStringLiteral("Travel"));
    bool stored = false;
    for (const auto& o : session->stored)
        if (const auto p = std::dynamic_pointer_cast<FWProfile>(o))
            stored = stored || p->name() == QStringLiteral("Travel");
    EXPECT_TRUE(stored);

    create();
    create();
    EXPECT_TRUE(profileNamed(QStringLiteral("Untitled Profile")));
    EXPECT_TRUE(profileNamed(QStringLiteral("Untitled Profile 2")));
    elapse(0.15);
}

// A note being typed is kept when the window loses the keyboard.
TEST_F(RulesWindowPanesTest, ANoteBeingTypedIsKeptWhenTheWindowLosesTheKeyboard)
{
    const auto& p = panes();
    controller->setFilterScope(qint64(17));
    const auto one = rule(2);
    controller->rulesController()->setSelectedObjects({NS::wrap(one)});
    runLoopPasses();
    const auto window = controller->window();
    window->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(p.notesTextField->isEditable());
    ASSERT_FALSE(p.notesTextField->isHiddenOrHasHiddenAncestor());
    window->makeFirstResponder(p.notesTextField); // the field editor takes the keyboard in its place
    const auto editor = std::dynamic_pointer_cast<NS::Text>(p.notesTextField->currentEditor());
    ASSERT_TRUE(editor) << "the notes are being edited";
    editor->setString(QStringLiteral("Half typed"));
    EXPECT_NE(one->localizedHelpText(), QStringLiteral("Half typed"));
    window->resignKeyWindow();
    runLoopPasses();
    EXPECT_EQ(one->localizedHelpText(), QStringLiteral("Half typed"));
    EXPECT_FALSE(p.notesTextField->currentEditor());
}
