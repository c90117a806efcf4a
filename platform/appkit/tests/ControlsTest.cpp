// Controls in a window: drawing to PNG, clicks sending actions through the responder chain, the key-view
// loop with the field editor, typing, check boxes, radio groups, pop-up buttons and menus answered by the
// scripted responder.

#include "AppKitTestSupport.h"
#include "appkit/Button.h"
#include "appkit/ButtonCell.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/MenuItem.h"
#include "appkit/StringDrawing.h"
#include "foundation/AttributedString.h"
#include "appkit/KeyCodes.h"
#include "appkit/Menu.h"
#include "appkit/Pasteboard.h"
#include "appkit/PopUpButton.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/TextField.h"
#include "foundation/NotificationCenter.h"

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QWidgetAction>

using namespace NS;

namespace {

// The content view answers the actions, so a nil-targeted control reaches it through the chain.
class ContentView : public View, public ControlTextEditingDelegate {
public:
    using View::View;
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"okPressed:" || action == u"toggled:" || action == u"chosen:" || action == u"fieldDone:" ||
            action == u"radio:")
            return [this, action](const ObjectRef& sender) { log.push_back({action, sender}); };
        return View::actionHandler(action);
    }
    std::optional<bool> textShouldEndEditing(Control*, Text* editor) override
    {
        if (refuseEmpty && editor->string().isEmpty())
            return false;
        return std::nullopt;
    }
    struct Sent {
        QString action;
        ObjectRef sender;
    };
    std::vector<Sent> log;
    bool refuseEmpty = false;
};

class ControlsTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        window = make<Window>(makeRect(100, 100, 320, 190), WindowStyleMaskTitled | WindowStyleMaskClosable);
        window->setTitle(QStringLiteral("Controls"));
        content = make<ContentView>(makeRect(0, 0, 320, 190));
        window->setContentView(content);

        field = make<TextField>(makeRect(20, 148, 200, 22));
        field->setPlaceholderString(QStringLiteral("Name"));
        field->setAction(QStringLiteral("fieldDone:"));
        field->setDelegate(content);
        check = Button::checkboxWithTitle(QStringLiteral("Enable logging"), nullptr, QStringLiteral("toggled:"));
        check->setFrameOrigin(makePoint(20, 116));
        popUp = make<PopUpButton>(makeRect(20, 76, 160, 26));
        popUp->addItemsWithTitles({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")});
        popUp->setAction(QStringLiteral("chosen:"));
        button = Button::buttonWithTitle(QStringLiteral("OK"), nullptr, QStringLiteral("okPressed:"));
        button->setFrame(makeRect(220, 16, 84, 32));
        button->setKeyEquivalent(QStringLiteral("\r"));
        for (Ref<View> v : std::initializer_list<Ref<View>>{field, check, popUp, button})
            content->addSubview(v);
        window->makeKeyAndOrderFront(nullptr);
    }

    Point centerInBase(const Ref<View>& v) const
    {
        const Rect r = v->convertRectToView(v->bounds(), nullptr);
        return makePoint(NSMidX(r), NSMidY(r));
    }
    void clickView(const Ref<View>& v)
    {
        const Point p = centerInBase(v);
        click(window, p.x, p.y);
    }
    void type(const QString& chars, std::uint16_t code)
    {
        app->sendEvent(key(window, chars, code));
    }
    View* firstResponderView() const { return dynamic_cast<View*>(window->firstResponder().get()); }

    Ref<Window> window;
    Ref<ContentView> content;
    Ref<TextField> field;
    Ref<Button> check, button;
    Ref<PopUpButton> popUp;
};

TEST_F(ControlsTest, WindowWithControlsRendersToPNG)
{
    field->setStringValue(QStringLiteral("ferrowall"));
    check->setState(ControlStateValueOn);
    popUp->selectItemAtIndex(1);
    const QString path = outputDir() + QStringLiteral("/controls.png");
    ASSERT_TRUE(window->writePNG(path));
    QImage img(path);
    ASSERT_FALSE(img.isNull());
    const double s = window->backingScaleFactor();
    // Pixels (top-left origin) of a base point.
    auto pixel = [&](double x, double y) {
        return img.pixelColor(int(x * s), int((window->frame().size.height - y) * s));
    };
    // The text field's inside is the text background (white); the window background is not.
    EXPECT_EQ(pixel(215, 152), QColor(Qt::white));
    EXPECT_NE(pixel(300, 170), QColor(Qt::white));
    // Some dark text pixels inside each control's rect.
    auto hasInk = [&](const Ref<View>& v) {
        const Rect r = v->convertRectToView(v->bounds(), nullptr);
        for (double y = NSMinY(r) + 2; y < NSMaxY(r) - 2; y += 0.5)
            for (double x = NSMinX(r) + 2; x < NSMaxX(r) - 2; x += 0.5)
                if (pixel(x, y).lightness() < 80)
                    return true;
        return false;
    };
    EXPECT_TRUE(hasInk(field));
    EXPECT_TRUE(hasInk(check));
    EXPECT_TRUE(hasInk(popUp));
    EXPECT_TRUE(hasInk(button));
}

TEST_F(ControlsTest, ClickSendsActionThroughResponderChain)
{
    clickView(button);
    ASSERT_EQ(content->log.size(), 1u);
    EXPECT_EQ(content->log[0].action, "okPressed:");
    EXPECT_EQ(content->log[0].sender.get(), button.get());

    // A click that goes up outside the button sends nothing.
    const Point inside = centerInBase(button);
    app->postEvent(mouse(EventType::LeftMouseUp, window, inside.x + 200, inside.y), false);
    app->sendEvent(mouse(EventType::LeftMouseDown, window, inside.x, inside.y));
    EXPECT_EQ(content->log.size(), 1u);

    // A disabled button sends nothing; the default button answers Return when nothing else takes it.
    button->setEnabled(false);
    clickView(button);
    EXPECT_EQ(content->log.size(), 1u);
    button->setEnabled(true);
    window->makeFirstResponder(check);
    type(QStringLiteral("\r"), KeyCode::Return);
    ASSERT_EQ(content->log.size(), 2u);
    EXPECT_EQ(content->log[1].action, "okPressed:");
}

TEST_F(ControlsTest, CheckBoxAndRadioGroupChangeStateBeforeTheirAction)
{
    clickView(check);
    EXPECT_EQ(check->state(), ControlStateValueOn);
    ASSERT_EQ(content->log.size(), 1u);
    EXPECT_EQ(content->log[0].action, "toggled:");
    clickView(check);
    EXPECT_EQ(check->state(), ControlStateValueOff);
    check->setAllowsMixedState(true);
    check->setState(ControlStateValueOn);
    check->performClick(nullptr);
    EXPECT_EQ(check->state(), ControlStateValueMixed);

    auto a = Button::radioButtonWithTitle(QStringLiteral("A"), nullptr, QStringLiteral("radio:"));
    auto b = Button::radioButtonWithTitle(QStringLiteral("B"), nullptr, QStringLiteral("radio:"));
    a->setFrameOrigin(makePoint(200, 120));
    b->setFrameOrigin(makePoint(200, 100));
    content->addSubview(a);
    content->addSubview(b);
    a->setState(ControlStateValueOn);
    clickView(b);
    EXPECT_EQ(b->state(), ControlStateValueOn);
    EXPECT_EQ(a->state(), ControlStateValueOff);
    clickView(b); // stays on
    EXPECT_EQ(b->state(), ControlStateValueOn);
}

TEST_F(ControlsTest, TypingEditsTheFieldThroughTheFieldEditor)
{
    int changes = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(
        ControlTextDidChangeNotification, field.get(), [&](const Notification&) { ++changes; });
    clickView(field);
    auto editor = field->currentEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(window->firstResponder(), editor);
    EXPECT_EQ(editor->superview(), field.get());

    for (QChar c : QStringLiteral("wall"))
        type(QString(c), KeyCode::ANSI_A);
    type(QString(QChar(LeftArrowFunctionKey)), KeyCode::LeftArrow);
    type(QString(QChar(LeftArrowFunctionKey)), KeyCode::LeftArrow);
    type(QString(QChar(DeleteCharacter)), KeyCode::Delete); // deletes the "a"
    type(QStringLiteral("e"), KeyCode::ANSI_E);
    EXPECT_EQ(editor->string(), "well");
    EXPECT_EQ(field->stringValue(), "well"); // reading the value commits the editor's text
    EXPECT_EQ(changes, 6);

    type(QStringLiteral("\r"), KeyCode::Return);
    EXPECT_EQ(field->stringValue(), "well");
    ASSERT_EQ(content->log.size(), 1u);
    EXPECT_EQ(content->log[0].action, "fieldDone:");
    // Return leaves the field being edited with all its text selected.
    ASSERT_TRUE(field->currentEditor());
    EXPECT_EQ(field->currentEditor()->selectedRange(), makeRange(0, 4));
    NotificationCenter::defaultCenter().removeObserver(observer);
}

TEST_F(ControlsTest, TabMovesTheFirstResponderAlongTheKeyViewLoop)
{
    window->makeFirstResponder(field);
    ASSERT_TRUE(field->currentEditor());
    type(QStringLiteral("x"), KeyCode::ANSI_X);
    type(QStringLiteral("\t"), KeyCode::Tab);
    EXPECT_EQ(field->stringValue(), "x");
    EXPECT_FALSE(field->currentEditor());
    EXPECT_EQ(firstResponderView(), check.get()); // reading order: field, check box, pop-up, button
    type(QStringLiteral("\t"), KeyCode::Tab);
    EXPECT_EQ(firstResponderView(), popUp.get());
    type(QStringLiteral("\t"), KeyCode::Tab);
    EXPECT_EQ(firstResponderView(), button.get());
    type(QStringLiteral("\t"), KeyCode::Tab); // round to the field, which edits again
    ASSERT_TRUE(field->currentEditor());
    EXPECT_EQ(window->firstResponder(), field->currentEditor());
    type(QString(QChar(BackTabCharacter)), KeyCode::Tab);
    EXPECT_EQ(firstResponderView(), button.get());

    // Explicit links win over the reading order; the delegate can keep the editor from ending.
    field->setNextKeyView(button.get());
    window->makeFirstResponder(field);
    type(QStringLiteral("\t"), KeyCode::Tab);
    EXPECT_EQ(firstResponderView(), button.get());
    content->refuseEmpty = true;
    window->makeFirstResponder(field);
    type(QString(QChar(DeleteCharacter)), KeyCode::Delete); // selection was all: now empty
    type(QStringLiteral("\t"), KeyCode::Tab);
    EXPECT_TRUE(field->currentEditor());
    EXPECT_FALSE(window->makeFirstResponder(check));
    EXPECT_EQ(window->firstResponder(), field->currentEditor());
}

TEST_F(ControlsTest, EditorCopiesAndPastesThroughThePasteboard)
{
    window->makeFirstResponder(field);
    for (QChar c : QStringLiteral("abc"))
        type(QString(c), KeyCode::ANSI_A);
    auto editor = field->currentEditor();
    editor->selectAll(nullptr);
    EXPECT_TRUE(app->sendAction(QStringLiteral("copy:"), nullptr, nullptr));
    EXPECT_EQ(Pasteboard::generalPasteboard()->stringForType(PasteboardTypeString), "abc");
    type(QString(QChar(RightArrowFunctionKey)), KeyCode::RightArrow);
    EXPECT_TRUE(app->sendAction(QStringLiteral("paste:"), nullptr, nullptr));
    EXPECT_EQ(editor->string(), "abcabc");
}

TEST_F(ControlsTest, PopUpChoiceComesFromTheScriptedResponder)
{
    ScriptedResponder script;
    script.enqueue(ScriptedResponder::Answer::menuItem(QStringLiteral("Gamma")));
    EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
    clickView(popUp);
    EXPECT_EQ(popUp->titleOfSelectedItem(), "Gamma");
    EXPECT_EQ(popUp->objectValue().toLongLong(), 2);
    EXPECT_EQ(popUp->itemAtIndex(2)->state(), ControlStateValueOn);
    EXPECT_EQ(popUp->itemAtIndex(0)->state(), ControlStateValueOff);
    ASSERT_EQ(content->log.size(), 1u);
    EXPECT_EQ(content->log[0].action, "chosen:");
    ASSERT_EQ(script.records().size(), 1u);
    EXPECT_EQ(script.records()[0].request.kind, ScriptedResponder::Kind::Menu);
    EXPECT_EQ(script.records()[0].request.buttons, QStringList({"Alpha", "Beta", "Gamma"}));

    // No answer: nothing chosen, nothing sent. A disabled item cannot be chosen.
    clickView(popUp);
    EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
    popUp->setAutoenablesItems(false);
    popUp->itemAtIndex(1)->setEnabled(false);
    script.enqueue(ScriptedResponder::Answer::menuItemAt(1));
    clickView(popUp);
    EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
    EXPECT_EQ(content->log.size(), 1u);

    // A pull-down keeps its title item and does not offer it.
    popUp->setPullsDown(true);
    script.enqueue(ScriptedResponder::Answer::menuItem(QStringLiteral("Gamma")));
    clickView(popUp);
    EXPECT_EQ(script.records().back().request.buttons, QStringList({"Beta", "Gamma"}));
    EXPECT_EQ(popUp->cell()->title(), "Alpha");
}

// A responder that validates one of two menu actions.
class Validator : public View {
public:
    using View::View;
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"doThis:" || action == u"doThat:")
            return [this, action](const ObjectRef&) { performed.append(action); };
        return View::actionHandler(action);
    }
    std::optional<bool> validateMenuItem(MenuItem* item) override
    {
        if (item->action() == u"doThat:")
            return allowThat;
        return std::nullopt;
    }
    bool acceptsFirstResponder() override { return true; }
    QStringList performed;
    bool allowThat = false;
};

TEST_F(ControlsTest, MenuValidationKeyEquivalentsAndSubmenus)
{
    auto validator = make<Validator>(makeRect(0, 0, 10, 10));
    content->addSubview(validator);
    window->makeFirstResponder(validator);

    auto menu = make<Menu>(QStringLiteral("Edit"));
    auto doThis = menu->addItemWithTitle(QStringLiteral("Do This"), QStringLiteral("doThis:"), QStringLiteral("t"));
    auto doThat = menu->addItemWithTitle(QStringLiteral("Do That"), QStringLiteral("doThat:"), QStringLiteral("T"));
    auto nobody = menu->addItemWithTitle(QStringLiteral("Nobody"), QStringLiteral("nobodyAnswers:"), QString());
    menu->addItem(MenuItem::separatorItem());
    auto sub = make<Menu>(QStringLiteral("More"));
    auto deep = sub->addItemWithTitle(QStringLiteral("Deep"), QStringLiteral("doThis:"), QStringLiteral("d"));
    deep->setKeyEquivalentModifierMask(EventModifierFlagCommand | EventModifierFlagOption);
    auto more = menu->addItemWithTitle(QStringLiteral("More"), QString(), QString());
    more->setSubmenu(sub);
    EXPECT_EQ(sub->supermenu(), menu.get());

    menu->update();
    EXPECT_TRUE(doThis->isEnabled());
    EXPECT_FALSE(doThat->isEnabled());
    EXPECT_FALSE(nobody->isEnabled());
    EXPECT_TRUE(more->isEnabled());
    validator->allowThat = true;
    menu->update();
    EXPECT_TRUE(doThat->isEnabled());

    struct Case {
        QString chars;
        std::uint64_t flags;
        bool taken;
        QString performed;
    } cases[] = {
        {"t", EventModifierFlagCommand, true, "doThis:"},
        {"t", EventModifierFlagCommand | EventModifierFlagShift, true, "doThat:"}, // upper-case key asks for Shift
        {"t", 0, false, ""},
        {"d", EventModifierFlagCommand, false, ""},
        {"d", EventModifierFlagCommand | EventModifierFlagOption, true, "doThis:"}, // in the submenu
    };
    const auto press = [&](Menu& on, const Case& c) {
        validator->performed.clear();
        auto e = Event::keyEventWithType(EventType::KeyDown, ZeroPoint, c.flags, 0, window, c.chars, c.chars, false, 0);
        EXPECT_EQ(on.performKeyEquivalent(e), c.taken) << c.chars.toStdString() << " " << c.flags;
        EXPECT_EQ(validator->performed.join(","), c.performed) << c.chars.toStdString() << " " << c.flags;
    };
    for (const auto& c : cases)
        press(*menu, c);

    // A sign that needs Shift to be typed ("?" on Shift+/) matches its key with or without that Shift; Shift
    // that turns the key into another sign ("," into "<") does not.
    auto signs = make<Menu>(QStringLiteral("Signs"));
    signs->addItemWithTitle(QStringLiteral("Help"), QStringLiteral("doThat:"), QStringLiteral("?"));
    signs->addItemWithTitle(QStringLiteral("Settings"), QStringLiteral("doThis:"), QStringLiteral(","));
    const Case signCases[] = {
        {"?", EventModifierFlagCommand | EventModifierFlagShift, true, "doThat:"},
        {"?", EventModifierFlagCommand, true, "doThat:"},
        {"?", EventModifierFlagCommand | EventModifierFlagShift | EventModifierFlagOption, false, ""},
        {",", EventModifierFlagCommand, true, "doThis:"},
        {"<", EventModifierFlagCommand | EventModifierFlagShift, false, ""},
    };
    for (const auto& c : signCases)
        press(*signs, c);

    // As the main menu, it gets the command keys the window does not take.
    app->setMainMenu(menu);
    validator->performed.clear();
    app->sendEvent(Event::keyEventWithType(EventType::KeyDown, ZeroPoint, EventModifierFlagCommand, 0, window,
                                           QStringLiteral("t"), QStringLiteral("t"), false, KeyCode::ANSI_T));
    EXPECT_EQ(validator->performed, QStringList{"doThis:"});
    app->setMainMenu(nullptr);

    // Context menu: the script picks an item and its action runs through the chain.
    ScriptedResponder script;
    script.enqueue(ScriptedResponder::Answer::menuItem(QStringLiteral("Do That")));
    validator->performed.clear();
    EXPECT_TRUE(menu->popUpMenuPositioningItem(nullptr, makePoint(5, 5), validator.get()));
    EXPECT_EQ(validator->performed, QStringList{"doThat:"});
    EXPECT_EQ(menu->highlightedItem(), doThat);

    // A right click on a view with a menu pops it up as a context menu.
    validator->setMenu(menu);
    script.enqueue(ScriptedResponder::Answer::menuItem(QStringLiteral("Do This")));
    validator->performed.clear();
    const Rect vr = validator->convertRectToView(validator->bounds(), nullptr);
    app->sendEvent(mouse(EventType::RightMouseDown, window, NSMidX(vr), NSMidY(vr)));
    EXPECT_EQ(validator->performed, QStringList{"doThis:"});
    EXPECT_EQ(script.records().back().request.kind, ScriptedResponder::Kind::Menu);

    EXPECT_EQ(menu->indexOfItemWithTitle(QStringLiteral("More")), 4);
    doThat->setRepresentedObject(QStringLiteral("x"));
    EXPECT_EQ(menu->indexOfItemWithRepresentedObject(QStringLiteral("x")), 1);
    menu->removeItem(doThis);
    EXPECT_EQ(doThis->menu(), nullptr);
    EXPECT_EQ(menu->numberOfItems(), 4);
}

TEST_F(ControlsTest, ButtonTypesDecideWhatShowsAndWhatChanges)
{
    struct Case {
        ButtonType type;
        bool alternateWhilePressed, alternateWhenOn, clickToggles;
    } cases[] = {
        {ButtonType::MomentaryPushIn, false, false, false},
        {ButtonType::MomentaryChange, true, false, false},
        {ButtonType::Toggle, true, true, true},
        {ButtonType::PushOnPushOff, false, false, true},
        {ButtonType::Switch, true, true, true},
        {ButtonType::OnOff, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        auto b = Button::buttonWithTitle(QStringLiteral("Pause"), nullptr, QStringLiteral("okPressed:"));
        b->setButtonType(c.type);
        b->setAlternateTitle(QStringLiteral("Resume"));
        auto cell = b->buttonCell();
        cell->setHighlighted(true);
        EXPECT_EQ(cell->showsAlternate(), c.alternateWhilePressed);
        cell->setHighlighted(false);
        content->addSubview(b);
        b->performClick(nullptr);
        EXPECT_EQ(b->state() == ControlStateValueOn, c.clickToggles);
        EXPECT_EQ(cell->showsAlternate(), c.alternateWhenOn && c.clickToggles);
        EXPECT_EQ(b->objectValue().toLongLong(), b->state());
    }
}

TEST_F(ControlsTest, FieldEditorCommandsEditUtf16Text)
{
    window->makeFirstResponder(field);
    auto editor = field->currentEditor();
    ASSERT_TRUE(editor);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\xA5"); // one character, two UTF-16 units
    struct Case {
        QString start;
        Range selection;
        QString command;
        QString result;
        Range after;
    } cases[] = {
        {"abc", makeRange(3, 0), "deleteBackward:", "ab", makeRange(2, 0)},
        {"abc", makeRange(0, 0), "deleteBackward:", "abc", makeRange(0, 0)},
        {"a" + emoji, makeRange(3, 0), "deleteBackward:", "a", makeRange(1, 0)},
        {emoji + "b", makeRange(0, 0), "deleteForward:", "b", makeRange(0, 0)},
        {emoji + "b", makeRange(0, 0), "moveRight:", emoji + "b", makeRange(2, 0)},
        {"abcd", makeRange(1, 2), "deleteBackward:", "ad", makeRange(1, 0)},
        {"abcd", makeRange(1, 2), "moveLeft:", "abcd", makeRange(1, 0)},
        {"abcd", makeRange(1, 0), "moveRightAndModifySelection:", "abcd", makeRange(1, 1)},
        {"one two", makeRange(7, 0), "deleteWordBackward:", "one ", makeRange(4, 0)},
        {"one two", makeRange(7, 0), "moveToBeginningOfLine:", "one two", makeRange(0, 0)},
        {"one two", makeRange(0, 0), "selectAll:", "one two", makeRange(0, 7)},
    };
    for (const auto& c : cases) {
        editor->setString(c.start);
        editor->setSelectedRange(c.selection);
        editor->doCommandBySelector(c.command);
        EXPECT_EQ(editor->string(), c.result) << c.command.toStdString();
        EXPECT_EQ(editor->selectedRange(), c.after) << c.command.toStdString();
    }
    // Typed newlines do not enter a field editor's single line.
    editor->setString(QString());
    editor->insertText(QStringLiteral("a\nb"));
    EXPECT_EQ(editor->string(), "a b");
}

TEST_F(ControlsTest, QtMenuMirrorsTheMenu)
{
    auto menu = make<Menu>(QStringLiteral("Rule"));
    auto allow = menu->addItemWithTitle(QStringLiteral("Allow"), QStringLiteral("allow:"), QStringLiteral("a"));
    allow->setState(ControlStateValueOn);
    menu->addItem(MenuItem::separatorItem());
    auto hidden = menu->addItemWithTitle(QStringLiteral("Hidden"), QString(), QString());
    hidden->setHidden(true);
    auto deny = menu->addItemWithTitle(QStringLiteral("Deny"), QStringLiteral("deny:"), QString());
    deny->setEnabled(false);
    deny->setIndentationLevel(1);
    auto sub = make<Menu>(QStringLiteral("Until"));
    sub->addItemWithTitle(QStringLiteral("Quit"), QStringLiteral("untilQuit:"), QString());
    menu->addItemWithTitle(QStringLiteral("Until"), QString(), QString())->setSubmenu(sub);

    std::unique_ptr<QMenu> q(menu->makeQMenu(nullptr));
    const auto actions = q->actions();
    ASSERT_EQ(actions.size(), 4); // the hidden item is left out
    EXPECT_EQ(actions[0]->text(), "Allow");
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_TRUE(actions[2]->text().endsWith(QStringLiteral("Deny")));
    EXPECT_GT(actions[2]->text().size(), 4); // indented
    ASSERT_TRUE(actions[3]->menu());
    EXPECT_EQ(actions[3]->menu()->actions().at(0)->text(), "Quit");
}

// A menu item's view: paints its left half red and logs the mouse events it gets, in its own coordinates.
class MenuLineView : public View {
public:
    using View::View;
    struct Logged {
        EventType type;
        Point at;
    };
    std::vector<Logged> events;
    void drawRect(const Rect&) override
    {
        Color::redColor()->setFill();
        NSRectFill(makeRect(0, 0, bounds().size.width / 2, bounds().size.height));
    }
    void mouseDown(const Ref<Event>& e) override { events.push_back({e->type(), convertPointFromView(e->locationInWindow(), nullptr)}); }
    void mouseUp(const Ref<Event>& e) override { events.push_back({e->type(), convertPointFromView(e->locationInWindow(), nullptr)}); }
};

TEST_F(ControlsTest, AMenuItemWithAViewIsSizedDrawnAndClickedThroughItsView)
{
    auto menu = make<Menu>(QStringLiteral("Status"));
    menu->addItemWithTitle(QStringLiteral("Before"), QStringLiteral("allow:"), QString());
    auto line = menu->addItemWithTitle(QString(), QString(), QString());
    auto lineView = make<MenuLineView>(makeRect(0, 0, 0, 22));
    lineView->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    line->setView(lineView);
    auto wide = menu->addItemWithTitle(QStringLiteral("Wide"), QString(), QString());
    auto wideView = make<MenuLineView>(makeRect(0, 0, 260, 30));
    wide->setView(wideView);
    wide->setEnabled(false);

    std::unique_ptr<QMenu> q(menu->makeQMenu(nullptr));
    const auto actions = q->actions();
    ASSERT_EQ(actions.size(), 3);
    auto* lineAction = qobject_cast<QWidgetAction*>(actions[1]);
    auto* wideAction = qobject_cast<QWidgetAction*>(actions[2]);
    ASSERT_TRUE(lineAction && wideAction);
    EXPECT_FALSE(qobject_cast<QWidgetAction*>(actions[0])) << "a plain item stays a title";
    q->resize(q->sizeHint()); // lays the items out
    QWidget* lineWidget = lineAction->defaultWidget();
    QWidget* wideWidget = wideAction->defaultWidget();
    // The fixed view widens the menu to its width; the width-sizable one takes the menu's width.
    EXPECT_GE(wideWidget->width(), 260);
    EXPECT_EQ(wideWidget->height(), 30);
    EXPECT_EQ(lineWidget->height(), 22);
    EXPECT_EQ(lineWidget->width(), wideWidget->width());

    // The view draws the item, at the menu's width.
    const QImage pixels = lineWidget->grab().toImage();
    EXPECT_EQ(lineView->frame().size, makeSize(lineWidget->width(), 22));
    wideWidget->grab();
    EXPECT_EQ(wideView->frame().size, makeSize(260, 30)) << "a view that is not sizable keeps its size";
    ASSERT_FALSE(pixels.isNull());
    const double scale = pixels.width() / double(lineWidget->width());
    EXPECT_EQ(pixels.pixelColor(int(lineWidget->width() / 4 * scale), int(11 * scale)), QColor(Qt::red));
    EXPECT_NE(pixels.pixelColor(int(lineWidget->width() * 3 / 4 * scale), int(11 * scale)), QColor(Qt::red));

    // A click on the enabled item reaches its view (y up from the view's bottom); the disabled item's does not.
    const auto press = [](QWidget* w, QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &event);
    };
    press(lineWidget, QEvent::MouseButtonPress, QPointF(10, 5));
    press(lineWidget, QEvent::MouseButtonRelease, QPointF(12, 5));
    ASSERT_EQ(lineView->events.size(), 2u);
    EXPECT_EQ(lineView->events[0].type, EventType::LeftMouseDown);
    EXPECT_EQ(lineView->events[0].at, makePoint(10, 17));
    EXPECT_EQ(lineView->events[1].type, EventType::LeftMouseUp);
    EXPECT_EQ(lineView->events[1].at, makePoint(12, 17));
    press(wideWidget, QEvent::MouseButtonPress, QPointF(10, 5));
    press(wideWidget, QEvent::MouseButtonRelease, QPointF(10, 5));
    EXPECT_TRUE(wideView->events.empty());
}

// A cell that wants its editor on a yellow ground with the text 8 points in and 6 down.
class InsetEditorCell : public TextFieldCell {
public:
    using TextFieldCell::TextFieldCell;
    Ref<Text> setUpFieldEditorAttributes(const Ref<Text>& editor) override
    {
        TextFieldCell::setUpFieldEditorAttributes(editor);
        editor->setBackgroundColor(Color::yellowColor());
        editor->setDrawsBackground(true);
        editor->setTextContainerInset(makeSize(8, 6));
        return editor;
    }
    ObjectRef copy() const override { return make<InsetEditorCell>(*this); }
};

TEST_F(ControlsTest, ACellSetsTheSharedFieldEditorUpAndTheNextFieldGetsItPlain)
{
    auto special = make<TextField>(makeRect(20, 8, 180, 40));
    auto cell = make<InsetEditorCell>(QStringLiteral("WWW"));
    cell->setEditable(true);
    cell->setBezeled(false); // the editor then covers the whole 40-point height
    special->setCell(cell);
    content->addSubview(special);
    field->setStringValue(QStringLiteral("WWW"));

    // Where the first dark pixel of the edited text lies, from the editor's top left, in points.
    const auto inkOffset = [&](const Ref<Text>& editor) {
        const QImage image = window->renderImage();
        const double scale = image.width() / window->frame().size.width;
        const Rect r = editor->convertRectToView(editor->bounds(), nullptr);
        const int left = int(r.origin.x * scale), top = int((window->frame().size.height - NSMaxY(r)) * scale);
        const int width = int(r.size.width * scale), height = int(r.size.height * scale);
        int inkLeft = width, inkTop = height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (image.pixelColor(left + x, top + y).lightness() < 100) {
                    inkLeft = std::min(inkLeft, x);
                    inkTop = std::min(inkTop, y);
                }
        return makePoint(inkLeft / scale, inkTop / scale);
    };

    ASSERT_TRUE(field->beginEditing(false));
    auto editor = field->currentEditor();
    ASSERT_TRUE(editor);
    const Point plain = inkOffset(editor);

    ASSERT_TRUE(special->beginEditing(false));
    ASSERT_EQ(special->currentEditor(), editor) << "one field editor per window";
    EXPECT_EQ(editor->textContainerInset(), makeSize(8, 6));
    ASSERT_TRUE(editor->backgroundColor());
    EXPECT_EQ(editor->backgroundColor()->toQt(), Color::yellowColor()->toQt());
    const Point inset = inkOffset(editor);
    EXPECT_NEAR(inset.x - plain.x, 6, 1) << "8 points in instead of 2";
    // A 40-point editor would centre the line with its top 12 points down; the inset puts it 6 down.
    EXPECT_LT(inset.y, 12);
    EXPECT_GE(inset.y, 6);

    // The next field edits on the editor's own ground again.
    ASSERT_TRUE(field->beginEditing(false));
    EXPECT_EQ(field->currentEditor(), editor);
    EXPECT_EQ(editor->textContainerInset(), ZeroSize);
    EXPECT_FALSE(editor->backgroundColor());
    EXPECT_NEAR(inkOffset(editor).x, plain.x, 0.6);
}

TEST_F(ControlsTest, DisabledTextFieldCellsGreyOnlyTheStandardColour)
{
    struct Case {
        Ref<Color> textColor; // nil: none set
        bool enabled;
        Ref<Color> drawn;
    } cases[] = {
        {nullptr, true, Color::controlTextColor()},
        {nullptr, false, Color::disabledControlTextColor()},
        {Color::controlTextColor(), false, Color::disabledControlTextColor()},
        {Color::redColor(), true, Color::redColor()},
        {Color::redColor(), false, Color::redColor()},
        {Color::colorWithCalibratedWhite(0, 0.251), false, Color::colorWithCalibratedWhite(0, 0.251)},
    };
    for (const auto& c : cases) {
        auto cell = make<TextFieldCell>(QStringLiteral("x"));
        if (c.textColor)
            cell->setTextColor(c.textColor);
        cell->setEnabled(c.enabled);
        EXPECT_TRUE(cell->textColorForDrawing()->isEqual(c.drawn.get()))
            << (c.textColor ? c.textColor->description().toStdString() : "none") << " enabled " << c.enabled;
    }
}

TEST_F(ControlsTest, CellValuesConvertBetweenKinds)
{
    Cell cell(QStringLiteral("  42abc"));
    EXPECT_EQ(cell.intValue(), 0); // not a whole number: scanned as a double gives 0
    cell.setStringValue(QStringLiteral(" 42 "));
    EXPECT_EQ(cell.intValue(), 42);
    cell.setDoubleValue(2.5);
    EXPECT_EQ(cell.stringValue(), "2.5");
    EXPECT_EQ(cell.integerValue(), 2);
    cell.setObjectValue(QVariant());
    EXPECT_EQ(cell.stringValue(), "");
    cell.setState(5); // clamped
    EXPECT_EQ(cell.state(), ControlStateValueOn);
    cell.setState(ControlStateValueMixed); // mixed not allowed: on
    EXPECT_EQ(cell.state(), ControlStateValueOn);
    auto copy = std::dynamic_pointer_cast<Cell>(cell.copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->state(), ControlStateValueOn);
}

TEST_F(ControlsTest, AButtonCellKeepsAnAttributedTitleUntilAPlainOneIsSet)
{
    auto cell = make<ButtonCell>(QStringLiteral("Plain"));
    EXPECT_EQ(cell->attributedTitle()->string(), QStringLiteral("Plain"));
    EXPECT_TRUE(cell->attributedTitle()->attributesAtIndex(0).contains(FontAttributeName));
    AttributedString styled(QStringLiteral("Styled"), {{KernAttributeName, 2.0}});
    cell->setAttributedTitle(styled);
    EXPECT_EQ(cell->title(), QStringLiteral("Styled"));
    EXPECT_TRUE(cell->attributedTitle()->isEqualToAttributedString(styled));
    cell->setTitle(QStringLiteral("Again"));
    EXPECT_FALSE(cell->attributedTitle()->attributesAtIndex(0).contains(KernAttributeName));
}

TEST_F(ControlsTest, AScriptedPopUpRecordsThePositionedItem)
{
    ScriptedResponder script;
    auto menu = make<Menu>(QStringLiteral("m"));
    menu->addItemWithTitle(QStringLiteral("One"), QString(), QString());
    auto two = menu->addItemWithTitle(QStringLiteral("Two"), QString(), QString());
    menu->popUpMenuPositioningItem(two, ZeroPoint, nullptr);
    menu->popUpMenuPositioningItem(nullptr, ZeroPoint, nullptr);
    ASSERT_EQ(script.requests().size(), 2u);
    EXPECT_EQ(script.requests()[0].positionedItemTitle, QStringLiteral("Two"));
    EXPECT_TRUE(script.requests()[1].positionedItemTitle.isEmpty());
}

} // namespace
