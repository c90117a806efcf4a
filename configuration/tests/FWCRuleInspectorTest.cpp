// The rule inspector sheet over its array controller: the fields show a common text or the controller's
// markers, typed text is validated at once and normalised, a text that does not parse blocks OK, incoming
// name rules switch to addresses, temporary rules may be made permanent, protected and all-user rules are
// not editable, the SSH server asks first, the process choosers use the open panel, the simulator
// applications are gathered off the main thread only while their menu is open, and the width stays.

#include "FWCRuleInspector.h"

#include "FWCConcreteRule.h"
#include "FWCDestination.h"
#include "FWCInspectorSegmentedControl.h"
#include "FWCTestTexts.h"
#include "FWCUserDefaults.h"

#include "FWSharedNotificationNames.h"

#include "appkit/Application.h"
#include "appkit/ArrayController.h"
#include "appkit/Event.h"
#include "appkit/Pasteboard.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/ObjectController.h"
#include "appkit/OpenPanel.h"
#include "appkit/PopUpButton.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/TabView.h"
#include "appkit/Text.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "RunLoopPasses.h"
#include "SystemFilesFixture.h"
#include "testsupport/WindowUser.h"

#include <QCoreApplication>
#include <atomic>
#include <gtest/gtest.h>

namespace {

class RuleInspectorTest : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        NS::Clock::useVirtualTime(100000);
        FWCUserDefaults::sharedInstance()->setBool(false, FWAllowGlobalEditing);
        hosts.insert(QStringLiteral("example.com"), {QStringLiteral("93.184.216.34")});
        parent = NS::make<NS::Window>(NS::Rect{0, 0, 800, 600}, 0);
        inspector = FWCRuleInspector::ruleInspector();
    }
    void TearDown() override
    {
        if (inspector->isRunning())
            inspector->cancel(nullptr);
        runLoopPasses();
        inspector.reset();
        FWCRuleInspector::setEnvironment({});
        FWCUserDefaults::sharedInstance()->setBool(false, FWAllowGlobalEditing);
        NS::Clock::useRealTime();
        fwctest::TextsFixture::TearDown();
    }
    static NS::Ref<FWCConcreteRule> newRule(const QString& path = QStringLiteral("/usr/bin/curl"))
    {
        auto rule = NS::make<FWCConcreteRule>();
        rule->initWithModelObjectIdentifier(QVariant());
        rule->setProcessPath(path);
        rule->setDirection(FWCRuleDirectionOutgoing);
        rule->setUserID(QVariant(quint32(501)));
        return rule;
    }
    // An update session: the inspector edits copies of the rules.
    void inspect(const QList<NS::Ref<FWCRule>>& rules) { ASSERT_TRUE(inspector->runForRules(parent, rules, nullptr)); }
    // Types the text into the field and leaves it (as Tab would): answers whether the field let go.
    bool type(const NS::Ref<FWCInspectorTextField>& field, const QString& text)
    {
        auto sheet = inspector->window();
        // The field editor becomes the first responder in the field's place.
        sheet->makeFirstResponder(field.get());
        auto editor = field->currentEditor();
        if (!editor) {
            ADD_FAILURE() << "no editor";
            return false;
        }
        editor->setString(text);
        return sheet->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
    }

    NS::ScriptedResponder script;
    NS::Ref<NS::Window> parent;
    NS::Ref<FWCRuleInspector> inspector;
};

TEST_F(RuleInspectorTest, FieldsShowTheCommonTextOrTheMarkersAndATypeChoiceGoesToEveryRule)
{
    auto a = newRule();
    a->setDestination(FWCDestination::destinationWithHostnames({QStringLiteral("a.example.com")}));
    a->setPortRange(NS::Range{443, 1});
    auto b = newRule();
    b->setDestination(FWCDestination::destinationWithHostnames({QStringLiteral("b.example.com")}));
    b->setPortRange(NS::Range{443, 1});
    inspect({a, b});
    EXPECT_EQ(inspector->destinationType(), QVariant(qint64(0))) << "several rules: the pop-up shows any";
    EXPECT_EQ(inspector->destinationDescription(), NS::multipleValuesMarker());
    EXPECT_EQ(inspector->portRangeDescription(), QVariant(FWCRule::portRangeDescriptionForPortRange(NS::Range{443, 1})));
    EXPECT_EQ(inspector->portRangeField()->stringValue(), FWCRule::portRangeDescriptionForPortRange(NS::Range{443, 1}));

    // The type chosen in the pop-up reaches both edited rules (through the binding).
    ASSERT_TRUE(NS::bindingValueChanged(inspector->destinationTypePopUp().get(), NS::SelectedTagBinding, QVariant(qint64(3))));
    const auto edited = inspector->editedRules();
    ASSERT_EQ(edited.size(), 2);
    EXPECT_EQ(edited[0]->destinationType(), 3);
    EXPECT_EQ(edited[1]->destinationType(), 3);
    EXPECT_FALSE(inspector->isResolvingDestination());

    // Nothing edited: the no-selection marker.
    inspector->cancel(nullptr);
    EXPECT_EQ(a->destinationType(), 2) << "cancelling leaves the originals alone";
    inspect({});
    EXPECT_EQ(inspector->portRangeDescription(), NS::noSelectionMarker());
}

TEST_F(RuleInspectorTest, TypedTextIsNormalisedAndWrittenIntoTheRulesOnlyWhenItParses)
{
    auto rule = newRule();
    inspect({rule});
    ASSERT_TRUE(type(inspector->portRangeField(), QStringLiteral("80")));
    const QString normalised = FWCRule::portRangeDescriptionForPortRange(NS::Range{80, 1});
    auto edited = inspector->editedRules().at(0);
    EXPECT_EQ(edited->portRange().location, 80u);
    EXPECT_EQ(edited->portRange().length, 1u);
    EXPECT_EQ(inspector->portRangeField()->stringValue(), normalised) << "the field shows the normalised text";
    EXPECT_EQ(inspector->portRangeDescription(), QVariant(normalised));

    // Host names chosen in the pop-up, then typed.
    ASSERT_TRUE(NS::bindingValueChanged(inspector->destinationTypePopUp().get(), NS::SelectedTagBinding, QVariant(qint64(2))));
    ASSERT_TRUE(type(inspector->destinationField(), QStringLiteral("example.com")));
    EXPECT_EQ(edited->destinationArgument(), inspector->destinationField()->stringValue());
    EXPECT_FALSE(inspector->isResolvingDestination());

    // A port that does not parse: the field keeps its text and the focus, the error is shown, OK does nothing.
    script.clear();
    EXPECT_FALSE(type(inspector->portRangeField(), QStringLiteral("70000")));
    EXPECT_EQ(edited->portRange().location, 80u) << "the rule keeps its port";
    runLoopPasses(); // the alert shows once the event that met the error is handled
    ASSERT_FALSE(script.requests().empty());
    EXPECT_EQ(script.requests().back().messageText.isEmpty(), false);
    inspector->commit(nullptr);
    EXPECT_TRUE(inspector->isRunning()) << "the sheet stays open while a field does not validate";
    EXPECT_EQ(rule->portRange().location, 0u);
    // Corrected, OK merges the edits into the rule.
    inspector->portRangeField()->currentEditor()->setString(QStringLiteral("22"));
    inspector->commit(nullptr);
    EXPECT_FALSE(inspector->isRunning());
    EXPECT_EQ(rule->portRange().location, 22u);
}

TEST_F(RuleInspectorTest, IncomingNameRulesSwitchToAddressesAndOtherTypesStay)
{
    const struct {
        NS::Ref<FWCDestination> destination;
        qint64 expectedType;
    } cases[] = {
        {FWCDestination::destinationWithHostnames({QStringLiteral("example.com")}), 3},
        {FWCDestination::destinationWithType(4), 4}, // local network
    };
    for (const auto& c : cases) {
        auto rule = newRule();
        rule->setDestination(c.destination);
        inspect({rule});
        auto controller = inspector->arrayController();
        controller->setValueForKeyPath(QVariant(qint64(FWCRuleDirectionIncoming)), QStringLiteral("selection.direction"));
        EXPECT_EQ(inspector->editedRules().at(0)->destinationType(), c.expectedType);
        EXPECT_EQ(inspector->destinationType(), QVariant(c.expectedType)) << "the pop-up follows";
        inspector->cancel(nullptr);
    }
}

TEST_F(RuleInspectorTest, TemporaryRulesCheckboxAndItsTitle)
{
    const struct {
        QList<qint64> lifetimes;
        bool hidden;
        QString title;
    } cases[] = {
        {{0, 4}, true, QStringLiteral("Temporarily")},
        {{4}, false, QStringLiteral("Until Logout")},
        {{1, 1}, false, QStringLiteral("Until Quit")},
        {{3, 5}, false, QStringLiteral("Temporarily")},
    };
    for (const auto& c : cases) {
        QList<NS::Ref<FWCRule>> rules;
        for (qint64 lifetime : c.lifetimes) {
            auto rule = newRule();
            rule->setLifetime(lifetime);
            rules << rule;
        }
        inspect(rules);
        EXPECT_EQ(inspector->temporaryCheckboxHidden(), c.hidden);
        EXPECT_EQ(inspector->temporary(), !c.hidden);
        EXPECT_EQ(inspector->temporaryCheckboxTitle(), c.title);
        inspector->cancel(nullptr);
    }
    // Cleared, the checkbox makes the rule permanent on OK; left on, it stays temporary.
    auto logout = newRule();
    logout->setLifetime(4);
    inspect({logout});
    inspector->setTemporary(false);
    inspector->commit(nullptr);
    EXPECT_FALSE(logout->isTemporaryRule());
    auto kept = newRule();
    kept->setLifetime(4);
    inspect({kept});
    inspector->commit(nullptr);
    EXPECT_EQ(kept->lifetime(), 4);
}

TEST_F(RuleInspectorTest, ProtectedAndAllUserRulesAreNotEditableUnlessGlobalEditingIsOn)
{
    auto own = newRule();
    auto guarded = newRule();
    guarded->setProtected(true);
    auto global = newRule();
    global->setGlobal(true);
    const struct {
        NS::Ref<FWCRule> rule;
        bool editable, editableWithGlobalEditing;
    } cases[] = {{own, true, true}, {guarded, false, false}, {global, false, true}};
    for (const auto& c : cases) {
        FWCUserDefaults::sharedInstance()->setBool(false, FWAllowGlobalEditing);
        inspect({c.rule});
        EXPECT_EQ(inspector->editable(), c.editable);
        EXPECT_EQ(inspector->validateUserInterfaceItem(QStringLiteral("chooseApplication:")), c.editable);
        inspector->menuWillOpen(inspector->processPathMenu().get());
        EXPECT_EQ(inspector->iOSSimulatorApplicationsMenuItem()->isEnabled(), c.editable);
        FWCUserDefaults::sharedInstance()->setBool(true, FWAllowGlobalEditing);
        EXPECT_EQ(inspector->editable(), c.editableWithGlobalEditing) << "follows the preference while open";
        inspector->cancel(nullptr);
    }
}

TEST_F(RuleInspectorTest, TheSSHServerAsksFirstAndEditKeepsTheSheet)
{
    auto rule = newRule(QStringLiteral("/usr/sbin/sshd"));
    rule->setLifetime(4);
    inspect({rule});
    inspector->setTemporary(false);
    script.enqueue(NS::ScriptedResponder::Answer::button(1)); // "Edit"
    inspector->commit(nullptr);
    runLoopPasses();
    ASSERT_FALSE(script.requests().empty());
    const auto alert = script.requests().back();
    EXPECT_EQ(alert.kind, NS::ScriptedResponder::Kind::AlertSheet);
    EXPECT_EQ(alert.messageText, QStringLiteral("_launchdSSHAlertMessageText"));
    EXPECT_EQ(alert.informativeText, QStringLiteral("_additionalNotes_launchdSSH"));
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Contine Anyway"), QStringLiteral("Edit")}));
    EXPECT_TRUE(inspector->isRunning());
    EXPECT_FALSE(inspector->editedRules().at(0)->isTemporaryRule()) << "the edits so far are kept in the sheet";
    EXPECT_TRUE(rule->isTemporaryRule()) << "nothing committed";

    script.enqueue(NS::ScriptedResponder::Answer::button(0));
    inspector->commit(nullptr);
    runLoopPasses();
    EXPECT_FALSE(inspector->isRunning());
    EXPECT_FALSE(rule->isTemporaryRule());
}

TEST_F(RuleInspectorTest, ARuleForAnyProcessThroughAnXPCServiceBecomesARuleForTheService)
{
    auto rule = newRule();
    rule->setProcessPath(QString());
    rule->setViaProcessPath(QStringLiteral("/opt/Tool.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch"));
    inspect({rule});
    inspector->commit(nullptr);
    EXPECT_EQ(rule->processPath(), QStringLiteral("/opt/Tool.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch"));
    EXPECT_TRUE(rule->viaProcessPath().isNull());
}

TEST_F(RuleInspectorTest, ProcessChoosersUseTheOpenPanelOnTheSheet)
{
    const struct {
        const char* action;
        bool hidden;
        QString folder;
    } cases[] = {{"chooseApplication:", false, QStringLiteral("/Applications")}, {"chooseSystemProcess:", true, QStringLiteral("/usr")}};
    for (const auto& c : cases) {
        auto a = newRule(QStringLiteral("/usr/bin/curl"));
        auto b = newRule(QStringLiteral("/usr/bin/wget"));
        inspect({a, b});
        script.clear();
        script.enqueue(NS::ScriptedResponder::Answer::choosePaths({QStringLiteral("/bin/true")}));
        inspector->actionHandler(QString::fromLatin1(c.action))(nullptr);
        runLoopPasses();
        ASSERT_EQ(script.requests().size(), 1u);
        const auto request = script.requests()[0];
        EXPECT_EQ(request.kind, NS::ScriptedResponder::Kind::OpenPanel);
        EXPECT_EQ(request.parentWindow, inspector->window().get());
        auto panel = std::dynamic_pointer_cast<NS::OpenPanel>(request.object);
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->showsHiddenFiles(), c.hidden);
        EXPECT_EQ(panel->directoryURL().toLocalFile(), c.folder);
        EXPECT_FALSE(panel->canChooseDirectories());
        for (const auto& edited : inspector->editedRules())
            EXPECT_EQ(edited->processPath(), QStringLiteral("/bin/true"));
        // Cancelled: nothing changes; any process clears the path of all.
        script.enqueue(NS::ScriptedResponder::Answer::cancel());
        inspector->actionHandler(QString::fromLatin1(c.action))(nullptr);
        runLoopPasses();
        EXPECT_EQ(inspector->editedRules().at(0)->processPath(), QStringLiteral("/bin/true"));
        EXPECT_EQ(inspector->commonProcessPath(), QStringLiteral("/bin/true"));
        inspector->chooseAnyProcess(nullptr);
        EXPECT_TRUE(inspector->editedRules().at(1)->processPath().isNull());
        EXPECT_TRUE(inspector->commonProcessPath().isNull());
        EXPECT_FALSE(inspector->validateUserInterfaceItem(QStringLiteral("copyPath:")));
        inspector->cancel(nullptr);
    }
}

TEST_F(RuleInspectorTest, SimulatorApplicationsAreGatheredOffTheMainThreadOnlyWhileTheMenuIsOpen)
{
    std::atomic<int> asked{0};
    std::atomic<bool> onMain{false};
    const auto mainThread = std::this_thread::get_id();
    QVariantMap apps;
    FWCRuleInspector::setEnvironment({[&] {
                                          ++asked;
                                          onMain = onMain || std::this_thread::get_id() == mainThread;
                                          return apps;
                                      },
                                      [] { return true; }});
    inspector = FWCRuleInspector::ruleInspector();
    EXPECT_FALSE(inspector->iOSSimulatorApplicationsMenuItem()->isHidden());
    inspect({newRule()});
    auto menu = inspector->iOSSimulatorApplicationsMenu();
    const auto titles = [&] {
        QStringList out;
        for (const auto& item : menu->itemArray())
            out << item->title();
        return out;
    };
    const auto openAndWait = [&](const QStringList& until) {
        inspector->menuWillOpen(menu.get());
        EXPECT_EQ(titles(), QStringList{QStringLiteral("Loading\u2026")});
        EXPECT_FALSE(menu->itemArray().at(0)->isEnabled());
        NS::Clock::advance(0.2);
        while (titles() != until)
            NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantFuture());
    };

    // Closed before the list is ready: never gathered, the menu keeps its loading item.
    inspector->menuWillOpen(menu.get());
    inspector->menuDidClose(menu.get());
    NS::Clock::advance(0.2);
    runLoopPasses();
    EXPECT_EQ(titles(), QStringList{QStringLiteral("Loading\u2026")});

    openAndWait({QStringLiteral("No iOS Simulator Applications found")});
    inspector->menuDidClose(menu.get());
    EXPECT_EQ(asked.load(), 1) << "the closed menu asked for nothing";
    EXPECT_FALSE(onMain.load()) << "gathered on a worker";

    apps.insert(QStringLiteral("iOSSimulator.org.example.zebra"), QVariantList{QStringLiteral("/sim/Zebra.app")});
    apps.insert(QStringLiteral("iOSSimulator.org.example.alpha"), QVariantList{QStringLiteral("/old/Alpha.app"), QStringLiteral("/sim/Alpha.app")});
    openAndWait({QStringLiteral("Alpha"), QStringLiteral("Zebra")});
    auto first = menu->itemArray().at(0);
    EXPECT_EQ(first->action(), QStringLiteral("chooseIOSSimulatorApplication:"));
    inspector->chooseIOSSimulatorApplication(first);
    EXPECT_EQ(inspector->editedRules().at(0)->processPath(), QStringLiteral("iOSSimulator.org.example.alpha"));
    inspector->menuDidClose(menu.get());
}

TEST_F(RuleInspectorTest, WithoutSimulatorToolsTheSubmenuItemIsHidden)
{
    EXPECT_TRUE(inspector->iOSSimulatorApplicationsMenuItem()->isHidden());
}

TEST_F(RuleInspectorTest, TheSheetKeepsItsWidthAndASecondSessionIsRefused)
{
    inspect({newRule()});
    const double width = inspector->window()->frame().size.width;
    const auto size = inspector->windowWillResize(inspector->window().get(), NS::Size{width + 200, 420});
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, width);
    EXPECT_EQ(size->height, 420);
    EXPECT_FALSE(inspector->runForRules(parent, {newRule()}, nullptr)) << "the window beeps instead";
}

TEST_F(RuleInspectorTest, ASuggestionIsShownAsAllowAndCancelLeavesItAlone)
{
    auto suggestion = newRule();
    suggestion->setAction(3);
    inspect({suggestion});
    EXPECT_EQ(inspector->editedRules().at(0)->action(), FWCRuleActionAllow);
    inspector->cancel(nullptr);
    EXPECT_EQ(suggestion->action(), 3);
}


TEST_F(RuleInspectorTest, ReturnInAnEmptyOrPartlySelectedFieldKeepsEditing)
{
    inspect({newRule()});
    auto field = inspector->portRangeField();
    auto sheet = inspector->window();
    const struct {
        QString text;
        bool selectAll;
        bool keepsEditing;
    } cases[] = {{QStringLiteral(""), true, true}, {QStringLiteral("80"), false, true}, {QStringLiteral("443"), true, false}};
    for (const auto& c : cases) {
        sheet->makeFirstResponder(field.get());
        auto editor = field->currentEditor();
        ASSERT_TRUE(editor);
        editor->setString(c.text);
        editor->setSelectedRange(NS::Range{0, c.selectAll ? quint64(c.text.size()) : 0});
        editor->endEditing(NS::TextMovement::Return);
        EXPECT_EQ(bool(field->currentEditor()), c.keepsEditing) << c.text.toStdString();
        if (field->currentEditor()) {
            const auto range = field->currentEditor()->selectedRange();
            EXPECT_EQ(range.length, quint64(field->currentEditor()->string().size())) << "all of it selected";
        }
        sheet->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
    }
}

// A control in the sheet that chooses the destination type from the event it handles, as the pop-up does.
class ChoosingView : public NS::View {
public:
    std::function<void()> choose;
    void mouseDown(const NS::Ref<NS::Event>&) override { choose(); }
    void keyDown(const NS::Ref<NS::Event>&) override { choose(); }
    bool acceptsFirstResponder() override { return true; }
};

TEST_F(RuleInspectorTest, TheTypeChosenWithTheMouseSendsTheFocusToTheDestinationField)
{
    inspect({newRule()});
    auto app = NS::Application::sharedApplication();
    auto sheet = inspector->window();
    auto chooser = NS::make<ChoosingView>();
    chooser->setFrame(sheet->contentView()->bounds());
    int chosen = 0;
    chooser->choose = [&] {
        ++chosen;
        // As the pop-up does: its binding applies the chosen type (domain names) before its action is sent.
        ASSERT_TRUE(NS::bindingValueChanged(inspector->destinationTypePopUp().get(), NS::SelectedTagBinding, QVariant(qint64(1))));
        inspector->chooseDestinationType(inspector->destinationTypePopUp());
    };
    sheet->contentView()->addSubview(chooser);

    // With the keyboard the focus stays where it is.
    sheet->makeFirstResponder(chooser.get());
    app->sendEvent(NS::Event::keyEventWithType(NS::EventType::KeyDown, {}, 0, 0, sheet, QStringLiteral(" "), QStringLiteral(" "), false, 49));
    EXPECT_EQ(chosen, 1);
    EXPECT_FALSE(inspector->destinationField()->currentEditor());
    // With the mouse the destination field is entered with its text selected.
    app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, {100, 100}, 0, 0, sheet));
    app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, {100, 100}, 0, 0, sheet));
    EXPECT_EQ(chosen, 2);
    EXPECT_TRUE(inspector->destinationField()->currentEditor());
    chooser->removeFromSuperview();
}

TEST_F(RuleInspectorTest, TheDestinationFieldShowsOnlyForATypeThatTakesAText)
{
    // type tag chosen in the pop-up -> whether the destination field shows
    const struct {
        qint64 type;
        bool shown;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {7, false}, {0, false}};
    inspect({newRule()});
    EXPECT_TRUE(inspector->destinationField()->isHidden()) << "a new rule goes to any destination";
    for (const auto& c : cases) {
        ASSERT_TRUE(NS::bindingValueChanged(inspector->destinationTypePopUp().get(), NS::SelectedTagBinding, QVariant(c.type)));
        EXPECT_EQ(!inspector->destinationField()->isHidden(), c.shown) << "type " << c.type;
    }
    inspector->cancel(nullptr);

    // Several rules: the field shows while one of them has a text to edit.
    auto named = newRule();
    named->setDestination(FWCDestination::destinationWithHostnames({QStringLiteral("a.example.com")}));
    inspect({newRule(), named});
    EXPECT_FALSE(inspector->destinationField()->isHidden());
    inspector->cancel(nullptr);
}

TEST_F(RuleInspectorTest, TheProcessMenuRevealsRepairsOrCopiesTheCommonPath)
{
    const QString existing = QCoreApplication::applicationFilePath();
    auto present = newRule(existing);
    auto missing = newRule(QStringLiteral("/nowhere/e2e-inspector-gone"));
    NS::MenuItem reveal(QString(), QStringLiteral("revealOrRepair:"), QString());

    inspect({present});
    EXPECT_TRUE(inspector->validateMenuItem(reveal));
    EXPECT_EQ(reveal.title(), QStringLiteral("Show in Finder"));
    inspector->copyPath(nullptr);
    EXPECT_EQ(NS::Pasteboard::generalPasteboard()->stringForType(NS::StringPboardType), existing);
    inspector->cancel(nullptr);

    inspect({missing});
    EXPECT_TRUE(inspector->validateMenuItem(reveal));
    EXPECT_EQ(reveal.title(), QStringLiteral("Repair Path"));
    const int beeps = NS::Application::sharedApplication()->beepCount();
    inspector->revealOrRepair(nullptr);
    EXPECT_EQ(NS::Application::sharedApplication()->beepCount(), beeps + 1) << "nothing to repair it with";
    inspector->cancel(nullptr);

    inspect({present, missing});
    EXPECT_FALSE(inspector->validateMenuItem(reveal)) << "no common path";
    EXPECT_EQ(reveal.title(), QStringLiteral("Show in Finder"));
    EXPECT_FALSE(inspector->validateUserInterfaceItem(QStringLiteral("copyPath:")));
}

// A menu that targets the inspector (not only its own process menu) asks it through the responder chain.
TEST_F(RuleInspectorTest, MenusThatTargetTheInspectorAreValidatedByIt)
{
    auto menu = NS::make<NS::Menu>(QStringLiteral("Process"));
    auto reveal = menu->addItemWithTitle(QStringLiteral("Reveal"), QStringLiteral("revealOrRepair:"), QString());
    auto copy = menu->addItemWithTitle(QStringLiteral("Copy"), QStringLiteral("copyPath:"), QString());
    for (const auto& item : {reveal, copy})
        item->setTarget(inspector);

    inspect({newRule(QCoreApplication::applicationFilePath())});
    menu->update();
    EXPECT_TRUE(reveal->isEnabled());
    EXPECT_TRUE(copy->isEnabled());
    inspector->cancel(nullptr);

    inspect({newRule(QCoreApplication::applicationFilePath()), newRule(QStringLiteral("/nowhere/other"))});
    menu->update();
    EXPECT_FALSE(reveal->isEnabled()) << "no common path";
    EXPECT_FALSE(copy->isEnabled()) << "no common path";
    inspector->cancel(nullptr);
}

TEST_F(RuleInspectorTest, AClickOnTheProcessIconPopsUpTheProcessMenu)
{
    inspect({newRule()});
    auto icon = inspector->processIconView();
    ASSERT_TRUE(icon);
    script.enqueue(NS::ScriptedResponder::Answer::noMenuItem());
    icon->mouseDown(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, {30, 30}, 0, 0, inspector->window()));
    ASSERT_FALSE(script.requests().empty());
    const auto request = script.requests().back();
    EXPECT_EQ(request.kind, NS::ScriptedResponder::Kind::Menu);
    EXPECT_TRUE(request.buttons.contains(QStringLiteral("Any Process"))) << request.buttons.join(u',').toStdString();
    // The triangle sits 9 points in from the right and above the bottom edge.
    const NS::Point flipped = FWCProcessIconView::triangleOrigin(NS::Rect{0, 0, 64, 64}, NS::Size{7, 5}, true);
    EXPECT_EQ(flipped.x, 48);
    EXPECT_EQ(flipped.y, 50);
    EXPECT_EQ(FWCProcessIconView::triangleOrigin(NS::Rect{0, 0, 64, 64}, NS::Size{7, 5}, false).y, 9);
}

// The sheet on screen, used as a person uses it (no scripted answers: the sheet shows as it does in the app).
class RuleSheetTest : public RuleInspectorTest {
protected:
    void SetUp() override
    {
        NS::Application::sharedApplication(); // a widget application: windows come on screen (offscreen)
        RuleInspectorTest::SetUp();
        NS::Application::sharedApplication()->setModalResponder({});
        }
};

// The sheet as a person sees it: the process, the action, the direction, the destination, the port and
// the protocol with their labels, the temporary checkbox when it applies, OK and Cancel; nothing overlaps
// or is cut off.
TEST_F(RuleSheetTest, TheSheetShowsEveryPartOfTheRuleUnclippedAndSideBySide)
{
    inspect({newRule()});
    auto sheet = inspector->window();
    fwtest::WindowUser person(sheet);
    EXPECT_TRUE(person.find(fwtest::Role::SegmentedControl, QStringLiteral("Deny")));
    EXPECT_TRUE(person.find(fwtest::Role::SegmentedControl, QStringLiteral("Incoming")));
    EXPECT_TRUE(person.find(fwtest::Role::Button, QStringLiteral("OK")));
    EXPECT_TRUE(person.find(fwtest::Role::Button, QStringLiteral("Cancel")));
    EXPECT_TRUE(person.findAll(fwtest::Role::CheckBox).empty()) << "a permanent rule stays permanent: no checkbox";
    const QStringList labels = person.titles(fwtest::Role::Label);
    for (const char* label : {"curl", "Action:", "Direction:", "Connections to:", "Port:", "Protocol:"})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(label))) << label << " in " << labels.join(u'|').toStdString();
    EXPECT_EQ(inspector->actionControl()->selectedSegment(), 0) << "allow";
    EXPECT_EQ(inspector->directionControl()->selectedSegment(), 0) << "outgoing";
    EXPECT_TRUE(inspector->processIconView()->image()) << "the program's icon";
    EXPECT_TRUE(inspector->resolvingIndicator()->isHidden()) << "nothing is being resolved";

    // Every shown control lies inside the sheet, takes the room its text needs and overlaps no other.
    std::vector<NS::Ref<NS::View>> shown;
    for (const auto& view : sheet->contentView()->subviews())
        if (!view->isHidden())
            shown.push_back(view);
    const NS::Rect bounds = sheet->contentView()->bounds();
    for (size_t i = 0; i < shown.size(); ++i) {
        const NS::Rect f = shown[i]->frame();
        SCOPED_TRACE(shown[i]->className().toStdString() + " " + std::to_string(f.origin.x) + "," + std::to_string(f.origin.y));
        EXPECT_TRUE(NS::NSContainsRect(bounds, f));
        if (auto control = std::dynamic_pointer_cast<NS::Control>(shown[i]); control && control->cell())
            EXPECT_LE(control->cell()->cellSize().width, f.size.width + 0.5) << control->stringValue().toStdString();
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(NS::NSIntersectsRect(f, shown[j]->frame())) << shown[j]->className().toStdString();
    }
}

// Deny and incoming chosen with the mouse go into the edited rule, the tab beside the destination follows the
// direction, and OK stores them in the rule; several rules or a temporary one keep their actions.
TEST_F(RuleSheetTest, ActionAndDirectionAreChosenWithTheMouse)
{
    auto rule = newRule();
    inspect({rule});
    runLoopPasses(); // the sheet comes on screen
    fwtest::WindowUser person(inspector->window());
    const auto clickSegment = [&](const NS::Ref<FWCInspectorSegmentedControl>& control, long segment) {
        const NS::Rect r = control->segmentedCell()->rectForSegment(segment, control->bounds());
        person.clickAt(control->convertPointToView(NS::Point{NS::NSMidX(r), NS::NSMidY(r)}, nullptr));
        NS::Clock::advance(2); // separate clicks
    };
    ASSERT_TRUE(inspector->actionControl()->isEnabled());
    clickSegment(inspector->actionControl(), 1);
    clickSegment(inspector->directionControl(), 1);
    EXPECT_EQ(inspector->editedRules().at(0)->action(), FWCRuleActionDeny);
    EXPECT_EQ(inspector->editedRules().at(0)->direction(), FWCRuleDirectionIncoming);
    EXPECT_EQ(inspector->inOutTabView()->indexOfTabViewItem(inspector->inOutTabView()->selectedTabViewItem().get()), 1);
    EXPECT_TRUE(person.titles(fwtest::Role::Label).contains(QStringLiteral("Connections from:")));
    EXPECT_EQ(rule->action(), FWCRuleActionAllow) << "the rule changes only on OK";
    person.click(fwtest::Role::Button, QStringLiteral("OK"));
    runLoopPasses();
    EXPECT_FALSE(inspector->isRunning());
    EXPECT_EQ(rule->action(), FWCRuleActionDeny);
    EXPECT_EQ(rule->direction(), FWCRuleDirectionIncoming);

    // Two rules, or one temporary rule: the action is not offered.
    auto temporary = newRule();
    temporary->setLifetime(1);
    const struct {
        const char* name;
        QList<NS::Ref<FWCRule>> rules;
    } kept[] = {{"two rules", {newRule(), newRule(QStringLiteral("/usr/bin/wget"))}}, {"temporary", {temporary}}};
    for (const auto& c : kept) {
        SCOPED_TRACE(c.name);
        inspect(c.rules);
        EXPECT_FALSE(inspector->actionControl()->isEnabled());
        EXPECT_TRUE(inspector->directionControl()->isEnabled());
        inspector->cancel(nullptr);
    }
}

// Without a mouse: Tab reaches every control of the sheet from the top, as they read (the process, the action,
// the direction, the destination, the fields, then the buttons), Shift+Tab goes back, and Space chooses.
TEST_F(RuleSheetTest, TabReachesEveryControlOfTheSheetInReadingOrder)
{
    auto rule = newRule();
    inspect({rule});
    runLoopPasses(); // the sheet comes on screen
    auto sheet = inspector->window();
    fwtest::WindowUser person(sheet);
    const auto focused = [&]() -> QString {
        for (auto* view = dynamic_cast<NS::View*>(sheet->firstResponder().get()); view; view = view->superview()) {
            const std::pair<NS::View*, const char*> named[] = {
                {inspector->processIconView().get(), "Process"},   {inspector->actionControl().get(), "Action"},
                {inspector->directionControl().get(), "Direction"}, {inspector->destinationTypePopUp().get(), "Connections to"},
                {inspector->destinationField().get(), "Destination"}, {inspector->portRangeField().get(), "Port"},
                {inspector->protocolField().get(), "Protocol"}};
            for (const auto& [known, name] : named)
                if (view == known)
                    return QString::fromUtf8(name);
            if (auto* button = dynamic_cast<NS::Button*>(view))
                return button->title();
        }
        return QStringLiteral("none");
    };
    const QStringList order{QStringLiteral("Process"),        QStringLiteral("Action"), QStringLiteral("Direction"),
                            QStringLiteral("Connections to"), QStringLiteral("Port"),   QStringLiteral("Protocol"),
                            QStringLiteral("Cancel"),         QStringLiteral("OK")};
    QStringList walked;
    for (qsizetype i = 0; i < order.size(); ++i) {
        person.press(Qt::Key_Tab);
        walked << focused();
    }
    // Where the walk starts depends on what had the focus when the sheet opened; the loop is the same.
    const qsizetype start = order.indexOf(walked.front());
    ASSERT_GE(start, 0) << walked.join(u',').toStdString();
    EXPECT_EQ(walked, order.mid(start) + order.mid(0, start));
    while (focused() != QStringLiteral("Direction"))
        person.press(Qt::Key_Tab, Qt::ShiftModifier);
    person.press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), QStringLiteral("Action")) << "Shift+Tab goes back";
    person.press(Qt::Key_Right);
    person.press(Qt::Key_Space);
    EXPECT_EQ(inspector->actionControl()->selectedSegment(), 1) << "Deny, chosen from the keyboard";
    EXPECT_EQ(inspector->editedRules().at(0)->action(), FWCRuleActionDeny);
}

// A temporary rule shows the checkbox with its lifetime; the spinner turns while a destination is resolved;
// Esc cancels, Return commits.
TEST_F(RuleSheetTest, TheTemporaryCheckboxTheSpinnerAndTheKeysOfTheSheet)
{
    auto rule = newRule();
    rule->setLifetime(1);
    inspect({rule});
    runLoopPasses(); // the sheet comes on screen
    fwtest::WindowUser person(inspector->window());
    const auto box = person.find(fwtest::Role::CheckBox, QStringLiteral("Until Quit"));
    ASSERT_TRUE(box);
    inspector->setResolvingDestination(true);
    EXPECT_FALSE(inspector->resolvingIndicator()->isHidden());
    inspector->setResolvingDestination(false);
    EXPECT_TRUE(inspector->resolvingIndicator()->isHidden());

    person.click(box); // cleared: the rule becomes permanent, but only on OK
    EXPECT_FALSE(inspector->temporary());
    person.press(Qt::Key_Escape);
    runLoopPasses();
    EXPECT_FALSE(inspector->isRunning());
    EXPECT_EQ(rule->lifetime(), 1) << "Esc changes nothing";

    inspect({rule});
    runLoopPasses();
    NS::Clock::advance(2);
    person.click(person.find(fwtest::Role::CheckBox, QStringLiteral("Until Quit")));
    person.press(Qt::Key_Return);
    runLoopPasses();
    EXPECT_FALSE(inspector->isRunning());
    EXPECT_EQ(rule->lifetime(), 0) << "Return commits: permanent";
}

// The protocol typed by name in a root that holds no system files of its own (the demo's): the machine's
// protocol names are taken. A name that is none, confirmed with a click on OK, gives one alert, which leaves
// the text in the field and the sheet open; corrected, OK stores the protocol and the rule names it.
TEST_F(RuleSheetTest, AProtocolIsTypedByNameAndAWrongOneGivesOneAlert)
{
    fwtest::PrivateRoot demoRoot; // nothing under etc/
    FWResetServiceAndProtocolNamesForTesting();
    auto rule = newRule();
    rule->setAction(FWCRuleActionDeny);
    inspect({rule});
    runLoopPasses(); // the sheet comes on screen
    fwtest::WindowUser person(inspector->window());
    const auto field = inspector->protocolField();
    person.click(field);
    person.type(QStringLiteral("tcpx"));
    script.clear();
    NS::Clock::advance(2);
    person.click(fwtest::Role::Button, QStringLiteral("OK"));
    runLoopPasses();
    NS::Clock::advance(1);
    runLoopPasses();
    ASSERT_EQ(script.requests().size(), 1u) << "one click, one alert";
    EXPECT_TRUE(script.requests()[0].messageText.contains(QStringLiteral("protocol"), Qt::CaseInsensitive))
        << script.requests()[0].messageText.toStdString();
    EXPECT_TRUE(inspector->isRunning()) << "the sheet stays for the person to correct the text";
    ASSERT_TRUE(field->currentEditor()) << "the field keeps the focus";
    EXPECT_EQ(field->currentEditor()->string(), QStringLiteral("tcpx"));

    script.clear();
    person.press(QKeySequence(Qt::CTRL | Qt::Key_A));
    person.type(QStringLiteral("tcp"));
    NS::Clock::advance(2);
    person.click(fwtest::Role::Button, QStringLiteral("OK"));
    runLoopPasses();
    EXPECT_TRUE(script.requests().empty()) << script.requests().front().messageText.toStdString();
    EXPECT_FALSE(inspector->isRunning());
    EXPECT_EQ(rule->protocol(), 6u);
    EXPECT_TRUE(rule->summary().contains(QStringLiteral("outgoing TCP connections"))) << rule->summary().toStdString();
    FWResetServiceAndProtocolNamesForTesting();
}

} // namespace
