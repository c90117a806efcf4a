// What an accessibility client (the AT-SPI bridge, through Qt's accessibility) finds in a window of our views:
// the tree of elements with roles, names, values and states, the geometry, the focus, actions that go the
// way of a person's click, values set and text edited; and nothing at all while the accessibility gate is
// closed.

#include "AppKitTestSupport.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/AccessibleView.h"
#include "appkit/Box.h"
#include "appkit/Button.h"
#include "appkit/ComboBox.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/Matrix.h"
#include "appkit/Panel.h"
#include "appkit/PopUpButton.h"
#include "appkit/Popover.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/SearchField.h"
#include "appkit/SegmentedControl.h"
#include "appkit/Slider.h"
#include "appkit/TabView.h"
#include "appkit/TabViewItem.h"
#include "appkit/TextField.h"
#include "appkit/TextView.h"
#include "appkit/ViewController.h"

#include "testsupport/PopupGuard.h"

#include <QAccessible>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>

namespace {

using namespace NS;

// The target of every control: counts the actions it received by name.
class A11yActionCounter : public View {
public:
    using View::View;
    ActionHandler actionHandler(const QString& action) override
    {
        static const QStringList known = {"ok:", "cancel:", "remember:", "decide:", "slid:", "segment:", "matrix:", "chose:"};
        if (known.contains(action))
            return [this, action](const ObjectRef&) { ++received[action]; };
        return View::actionHandler(action);
    }
    QHash<QString, int> received;
};

// What clients are told.
struct ToldEvent {
    QAccessible::Event type;
    QAccessibleInterface* element;
    QVariant value;
};
std::vector<ToldEvent>& toldEvents()
{
    static std::vector<ToldEvent> events;
    return events;
}
void catchEvent(QAccessibleEvent* event)
{
    QVariant value;
    if (event->type() == QAccessible::ValueChanged)
        value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
    toldEvents().push_back({event->type(), event->accessibleInterface(), value});
}

// Every element below `root`, depth first; checks on the way that each child names its parent.
void walkAccessibleTree(QAccessibleInterface* root, std::vector<QAccessibleInterface*>& out)
{
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        ASSERT_NE(child, nullptr) << "child " << i << " of " << root->text(QAccessible::Name).toStdString();
        EXPECT_EQ(child->parent(), root) << child->text(QAccessible::Name).toStdString();
        EXPECT_EQ(root->indexOfChild(child), i) << child->text(QAccessible::Name).toStdString();
        out.push_back(child);
        walkAccessibleTree(child, out);
    }
}

class AccessibilityTreeTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        setAccessibilityGate([this] { return allowed; });
        toldEvents().clear();
        detail::setAccessibleEventObserver(catchEvent);

        window = make<Window>(makeRect(100, 100, 500, 400), WindowStyleMaskTitled);
        window->setTitle(QStringLiteral("Rule"));
        content = make<A11yActionCounter>(makeRect(0, 0, 500, 400));
        window->setContentView(content);

        ok = place(Button::buttonWithTitle(QStringLiteral("OK"), content, QStringLiteral("ok:")), makeRect(400, 10, 80, 24));
        ok->setKeyEquivalent(QStringLiteral("\r"));
        cancel = place(Button::buttonWithTitle(QStringLiteral("Cancel"), content, QStringLiteral("cancel:")), makeRect(310, 10, 80, 24));
        cancel->setEnabled(false);
        auto secret = place(Button::buttonWithTitle(QStringLiteral("Secret"), content, QStringLiteral("ok:")), makeRect(400, 40, 80, 24));
        secret->setHidden(true);

        box = place(make<Box>(makeRect(10, 300, 220, 90)), makeRect(10, 300, 220, 90));
        box->setTitle(QStringLiteral("Options"));
        remember = Button::checkboxWithTitle(QStringLiteral("Remember"), content, QStringLiteral("remember:"));
        remember->setFrame(makeRect(10, 10, 120, 18));
        box->contentView()->addSubview(remember);
        allow = place(Button::radioButtonWithTitle(QStringLiteral("Allow"), content, QStringLiteral("decide:")), makeRect(250, 360, 100, 18));
        deny = place(Button::radioButtonWithTitle(QStringLiteral("Deny"), content, QStringLiteral("decide:")), makeRect(250, 335, 100, 18));
        allow->setState(ControlStateValueOn);

        place(TextField::labelWithString(QStringLiteral("Name:")), makeRect(10, 260, 60, 22));
        name = place(TextField::textFieldWithString(QStringLiteral("alice")), makeRect(80, 260, 150, 22));
        name->setPlaceholderString(QStringLiteral("user name"));
        name->addUserChangeHandler([this](Control&) { ++nameChanges; });
        auto search = place(make<SearchField>(makeRect(0, 0, 120, 22)), makeRect(360, 300, 120, 22));
        search->setPlaceholderString(QStringLiteral("Search"));
        port = place(make<ComboBox>(makeRect(0, 0, 100, 24)), makeRect(250, 260, 100, 24));
        port->addItemsWithObjectValues({QStringLiteral("80"), QStringLiteral("443")});
        port->setToolTip(QStringLiteral("Port"));

        place(TextField::labelWithString(QStringLiteral("Protocol:")), makeRect(10, 230, 60, 22));
        protocol = place(make<PopUpButton>(makeRect(0, 0, 150, 24)), makeRect(80, 230, 150, 24));
        protocol->addItemsWithTitles({QStringLiteral("Any"), QStringLiteral("TCP"), QStringLiteral("UDP")});
        protocol->selectItemAtIndex(1);
        protocol->setTarget(content);
        protocol->setAction(QStringLiteral("chose:"));

        place(TextField::labelWithString(QStringLiteral("Volume:")), makeRect(10, 200, 60, 22));
        volume = place(make<Slider>(makeRect(0, 0, 150, 21)), makeRect(80, 200, 150, 21));
        volume->setMinValue(0);
        volume->setMaxValue(100);
        volume->setDoubleValue(50);
        volume->setTarget(content);
        volume->setAction(QStringLiteral("slid:"));

        period = place(make<SegmentedControl>(makeRect(0, 0, 240, 24)), makeRect(250, 200, 240, 24));
        period->setSegmentCount(3);
        const QStringList periods = {"Day", "Week", "Month"};
        for (long i = 0; i < 3; ++i) {
            period->setLabel(periods[int(i)], i);
            period->setWidth(80, i);
        }
        period->setSelectedSegment(0);
        period->setTarget(content);
        period->setAction(QStringLiteral("segment:"));

        auto prototype = make<ButtonCell>(QStringLiteral("Choice"));
        prototype->setButtonType(ButtonType::Radio);
        choices = place(make<Matrix>(makeRect(0, 0, 200, 38), MatrixMode::Radio, prototype, 2, 1), makeRect(250, 140, 200, 38));
        choices->setCellSize(makeSize(200, 18));
        choices->setIntercellSpacing(makeSize(0, 2));
        choices->cellAtRow(0, 0)->setTitle(QStringLiteral("First"));
        choices->cellAtRow(1, 0)->setTitle(QStringLiteral("Second"));
        choices->selectCellAtRow(0, 0);
        choices->setTarget(content);
        choices->setAction(QStringLiteral("matrix:"));
        choices->setToolTip(QStringLiteral("Choices"));

        auto shield = make<Image>(makeSize(16, 16));
        shield->setAccessibilityDescription(QStringLiteral("Shield"));
        place(ImageView::imageViewWithImage(shield), makeRect(10, 140, 32, 32));

        tabs = place(make<TabView>(makeRect(0, 0, 280, 120)), makeRect(10, 10, 280, 120));
        for (const char* label : {"General", "Advanced"}) {
            auto item = make<TabViewItem>(QString::fromLatin1(label));
            item->setLabel(QString::fromLatin1(label));
            item->setView(make<View>());
            tabs->addTabViewItem(item);
        }
        tabs->selectTabViewItemAtIndex(0);
        tabs->tabViewItemAtIndex(0)->view()->addSubview(TextField::labelWithString(QStringLiteral("Inside")));

        notes = place(make<TextView>(makeRect(0, 0, 190, 80)), makeRect(300, 50, 190, 80));
        notes->setString(QStringLiteral("Hello world"));
        notes->setToolTip(QStringLiteral("Notes"));
        place(make<ProgressIndicator>(makeRect(0, 0, 190, 4)), makeRect(300, 134, 190, 4));

        window->makeKeyAndOrderFront(nullptr);
        ASSERT_NE(window->qtWidget(), nullptr);
        root = QAccessible::queryAccessibleInterface(window->qtWidget());
        ASSERT_NE(root, nullptr);
    }

    void TearDown() override
    {
        detail::setAccessibleEventObserver({});
        setAccessibilityGate({});
        AppKitTest::TearDown();
    }

    template <class V> Ref<V> place(const Ref<V>& view, const Rect& frame)
    {
        view->setFrame(frame);
        content->addSubview(view);
        return view;
    }

    std::vector<QAccessibleInterface*> everything()
    {
        std::vector<QAccessibleInterface*> all;
        walkAccessibleTree(root, all);
        return all;
    }
    // The one element with this role and name (nil when there is none; a failure when there are several).
    QAccessibleInterface* find(QAccessible::Role role, const QString& name)
    {
        QAccessibleInterface* found = nullptr;
        for (QAccessibleInterface* e : everything())
            if (e->role() == role && e->text(QAccessible::Name) == name) {
                EXPECT_EQ(found, nullptr) << "two elements named " << name.toStdString();
                found = e;
            }
        return found;
    }
    QAccessibleInterface* element(QAccessible::Role role, const QString& name)
    {
        QAccessibleInterface* e = find(role, name);
        EXPECT_NE(e, nullptr) << "no element " << name.toStdString() << " of role " << int(role);
        return e;
    }
    int received(const char* action) const { return content->received.value(QString::fromLatin1(action)); }

    bool allowed = true;
    Ref<Window> window;
    Ref<A11yActionCounter> content;
    Ref<Button> ok, cancel, remember, allow, deny;
    Ref<Box> box;
    Ref<TextField> name;
    Ref<ComboBox> port;
    Ref<PopUpButton> protocol;
    Ref<Slider> volume;
    Ref<SegmentedControl> period;
    Ref<Matrix> choices;
    Ref<TabView> tabs;
    Ref<TextView> notes;
    QAccessibleInterface* root = nullptr;
    int nameChanges = 0;
};

TEST_F(AccessibilityTreeTest, AClientFindsEveryControlWithItsRoleNameAndValue)
{
    EXPECT_EQ(root->role(), QAccessible::Window);
    EXPECT_EQ(root->text(QAccessible::Name), QStringLiteral("Rule"));
    struct Case {
        QAccessible::Role role;
        const char* name;
        const char* value; // nullptr: not checked
    };
    const Case cases[] = {
        {QAccessible::PushButton, "OK", nullptr},
        {QAccessible::PushButton, "Cancel", nullptr},
        {QAccessible::CheckBox, "Remember", nullptr},
        {QAccessible::RadioButton, "Allow", nullptr},
        {QAccessible::RadioButton, "Deny", nullptr},
        {QAccessible::StaticText, "Name:", nullptr},
        {QAccessible::EditableText, "Name:", "alice"}, // named by the label before it
        {QAccessible::ComboBox, "Port", nullptr},      // no label: its tool tip
        {QAccessible::EditableText, "Search", ""},     // a search field alone: its placeholder
        {QAccessible::ComboBox, "Protocol:", "TCP"},   // a pop-up: the chosen item is its value
        {QAccessible::Slider, "Volume:", "50"},
        {QAccessible::Grouping, "Options", nullptr},
        {QAccessible::Graphic, "Shield", nullptr}, // the image's description
        {QAccessible::Grouping, "", nullptr},      // the segmented control
        {QAccessible::RadioButton, "Week", nullptr},
        {QAccessible::Grouping, "Choices", nullptr},   // the radio matrix, named by its tool tip
        {QAccessible::RadioButton, "Second", nullptr}, // one of its cells
        {QAccessible::PageTabList, "", nullptr},
        {QAccessible::PageTab, "General", nullptr},
        {QAccessible::PageTab, "Advanced", nullptr},
        {QAccessible::StaticText, "Inside", nullptr}, // on the page shown
        {QAccessible::EditableText, "Notes", "Hello world"},
        {QAccessible::ProgressBar, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* e = element(c.role, QString::fromUtf8(c.name));
        if (!e)
            continue;
        EXPECT_FALSE(e->state().invisible);
        if (c.value)
            EXPECT_EQ(e->text(QAccessible::Value), QString::fromUtf8(c.value));
    }
    EXPECT_EQ(find(QAccessible::PushButton, QStringLiteral("Secret")), nullptr) << "a hidden view is left out";
    // A placeholder that names its field is not read twice; one beside a label describes the field.
    EXPECT_EQ(element(QAccessible::EditableText, QStringLiteral("Search"))->text(QAccessible::Description), QString());
    EXPECT_EQ(element(QAccessible::EditableText, QStringLiteral("Name:"))->text(QAccessible::Description), QStringLiteral("user name"));
    // The check box sits in the box it is drawn in; the segments and the tabs under their controls.
    EXPECT_EQ(element(QAccessible::CheckBox, QStringLiteral("Remember"))->parent(), element(QAccessible::Grouping, QStringLiteral("Options")));
    EXPECT_EQ(element(QAccessible::RadioButton, QStringLiteral("Week"))->parent()->childCount(), 3);
    EXPECT_EQ(element(QAccessible::PageTab, QStringLiteral("General"))->parent()->role(), QAccessible::PageTabList);

    // Another page shown: its views replace the first page's.
    tabs->tabViewItemAtIndex(1)->view()->addSubview(TextField::labelWithString(QStringLiteral("Deeper")));
    tabs->selectTabViewItemAtIndex(1);
    EXPECT_EQ(find(QAccessible::StaticText, QStringLiteral("Inside")), nullptr);
    EXPECT_NE(find(QAccessible::StaticText, QStringLiteral("Deeper")), nullptr);
}

TEST_F(AccessibilityTreeTest, StatesSayWhatIsDisabledCheckedDefaultAndEditable)
{
    struct Case {
        QAccessible::Role role;
        const char* name;
        std::function<bool(const QAccessible::State&)> holds;
        const char* what;
    };
    const Case cases[] = {
        {QAccessible::PushButton, "OK", [](auto s) { return s.defaultButton && !s.disabled && !s.checkable; }, "the default button"},
        {QAccessible::PushButton, "Cancel", [](auto s) { return s.disabled && !s.defaultButton && !s.focusable; }, "disabled"},
        {QAccessible::CheckBox, "Remember", [](auto s) { return s.checkable && !s.checked; }, "unchecked"},
        {QAccessible::RadioButton, "Allow", [](auto s) { return s.checkable && s.checked; }, "checked"},
        {QAccessible::RadioButton, "Day", [](auto s) { return s.checkable && s.checked; }, "the selected segment"},
        {QAccessible::RadioButton, "First", [](auto s) { return s.checkable && s.checked; }, "the selected cell"},
        {QAccessible::EditableText, "Name:", [](auto s) { return s.editable && !s.readOnly && s.focusable; }, "editable"},
        {QAccessible::StaticText, "Name:", [](auto s) { return s.readOnly && !s.editable; }, "a label"},
        {QAccessible::ComboBox, "Protocol:", [](auto s) { return s.hasPopup; }, "opens a menu"},
        {QAccessible::PageTab, "General", [](auto s) { return s.selected && s.selectable; }, "the tab shown"},
        {QAccessible::PageTab, "Advanced", [](auto s) { return !s.selected; }, "a tab not shown"},
        {QAccessible::EditableText, "Notes", [](auto s) { return s.multiLine && s.editable; }, "multi-line"},
    };
    for (const Case& c : cases)
        if (QAccessibleInterface* e = element(c.role, QString::fromUtf8(c.name)))
            EXPECT_TRUE(c.holds(e->state())) << c.name << ": " << c.what;

    notes->setEditable(false);
    QAccessibleInterface* readOnly = element(QAccessible::EditableText, QStringLiteral("Notes"));
    EXPECT_TRUE(readOnly->state().readOnly);
    EXPECT_EQ(readOnly->editableTextInterface(), nullptr) << "a read-only text offers no editing";
    ASSERT_TRUE(readOnly->textInterface());
    EXPECT_EQ(readOnly->textInterface()->text(0, 5), QStringLiteral("Hello"));
}

TEST_F(AccessibilityTreeTest, ElementsLieWhereTheirViewsAreDrawn)
{
    QAccessibleInterface* okElement = element(QAccessible::PushButton, QStringLiteral("OK"));
    QAccessibleInterface* cancelElement = element(QAccessible::PushButton, QStringLiteral("Cancel"));
    QAccessibleInterface* boxElement = element(QAccessible::Grouping, QStringLiteral("Options"));
    QAccessibleInterface* rememberElement = element(QAccessible::CheckBox, QStringLiteral("Remember"));
    QAccessibleInterface* weekElement = element(QAccessible::RadioButton, QStringLiteral("Week"));
    ASSERT_TRUE(okElement && cancelElement && boxElement && rememberElement && weekElement);
    const QRect windowRect = root->rect();
    EXPECT_EQ(okElement->rect().size(), QSize(80, 24));
    EXPECT_TRUE(windowRect.contains(okElement->rect()));
    // Qt counts from the top: the OK button at the window's bottom edge, the box near its top.
    EXPECT_EQ(okElement->rect().bottom(), windowRect.bottom() - 10);
    EXPECT_EQ(okElement->rect().left(), windowRect.left() + 400);
    EXPECT_LT(boxElement->rect().top(), okElement->rect().top());
    const QRect segmentedRect = weekElement->parent()->rect();
    EXPECT_TRUE(segmentedRect.contains(weekElement->rect()));
    EXPECT_GE(weekElement->rect().left(), segmentedRect.left() + 70) << "the second segment";

    const QPoint okCentre = okElement->rect().center();
    EXPECT_EQ(root->childAt(okCentre.x(), okCentre.y()), okElement);
    const QPoint rememberCentre = rememberElement->rect().center();
    EXPECT_EQ(root->childAt(rememberCentre.x(), rememberCentre.y()), boxElement) << "the window's child there";
    EXPECT_EQ(boxElement->childAt(rememberCentre.x(), rememberCentre.y()), rememberElement);
    const QPoint weekCentre = weekElement->rect().center();
    EXPECT_EQ(weekElement->parent()->childAt(weekCentre.x(), weekCentre.y()), weekElement);
}

TEST_F(AccessibilityTreeTest, ActionsGoTheWayOfAClickOnceEachAndNotWhenDisabled)
{
    struct Case {
        QAccessible::Role role;
        const char* name;
        QString action;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {QAccessible::PushButton, "OK", QAccessibleActionInterface::pressAction(), [&] { return received("ok:") == 1; }},
        {QAccessible::CheckBox, "Remember", QAccessibleActionInterface::toggleAction(),
         [&] { return received("remember:") == 1 && remember->state() == ControlStateValueOn; }},
        {QAccessible::RadioButton, "Deny", QAccessibleActionInterface::toggleAction(),
         [&] { return received("decide:") == 1 && deny->state() == ControlStateValueOn && allow->state() == ControlStateValueOff; }},
        {QAccessible::RadioButton, "Month", QAccessibleActionInterface::toggleAction(),
         [&] { return received("segment:") == 1 && period->selectedSegment() == 2; }},
        {QAccessible::RadioButton, "Second", QAccessibleActionInterface::toggleAction(),
         [&] { return received("matrix:") == 1 && choices->selectedRow() == 1; }},
        {QAccessible::PageTab, "Advanced", QAccessibleActionInterface::pressAction(),
         [&] { return tabs->selectedTabViewItem() == tabs->tabViewItemAtIndex(1); }},
        {QAccessible::Slider, "Volume:", QAccessibleActionInterface::increaseAction(),
         [&] { return received("slid:") == 1 && volume->doubleValue() == 55; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* e = element(c.role, QString::fromUtf8(c.name));
        ASSERT_TRUE(e && e->actionInterface());
        EXPECT_TRUE(e->actionInterface()->actionNames().contains(c.action));
        e->actionInterface()->doAction(c.action);
        EXPECT_TRUE(c.done());
    }

    // A disabled control offers nothing and does nothing when asked all the same.
    QAccessibleInterface* cancelElement = element(QAccessible::PushButton, QStringLiteral("Cancel"));
    EXPECT_TRUE(cancelElement->actionInterface()->actionNames().isEmpty());
    cancelElement->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(received("cancel:"), 0);
    period->setEnabled(false, 1);
    QAccessibleInterface* week = element(QAccessible::RadioButton, QStringLiteral("Week"));
    EXPECT_TRUE(week->state().disabled);
    week->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(period->selectedSegment(), 2);
    EXPECT_EQ(received("segment:"), 1);
}

TEST_F(AccessibilityTreeTest, ADisabledControlRefusesEveryChangeAClientAsks)
{
    QAccessibleInterface* slider = element(QAccessible::Slider, QStringLiteral("Volume:"));
    QAccessibleInterface* field = element(QAccessible::EditableText, QStringLiteral("Name:"));
    QAccessibleInterface* popUp = element(QAccessible::ComboBox, QStringLiteral("Protocol:"));
    QAccessibleInterface* second = element(QAccessible::RadioButton, QStringLiteral("Second"));
    ASSERT_TRUE(slider && field && popUp && second);
    for (const Ref<Control>& control : std::vector<Ref<Control>>{volume, name, protocol, choices})
        control->setEnabled(false);
    struct Case {
        const char* what;
        QAccessibleInterface* element;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"a slider's value", slider, [&] { slider->valueInterface()->setCurrentValue(80); }},
        {"a slider's step", slider, [&] { slider->actionInterface()->doAction(QAccessibleActionInterface::increaseAction()); }},
        {"a field's text", field, [&] { field->setText(QAccessible::Value, QStringLiteral("mallory")); }},
        {"a field's insertion", field, [&] { field->editableTextInterface()->insertText(0, QStringLiteral("x")); }},
        {"a pop-up's menu", popUp, [&] { popUp->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction()); }},
        {"a matrix cell", second, [&] { second->actionInterface()->doAction(QAccessibleActionInterface::toggleAction()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.element->state().disabled);
        EXPECT_TRUE(c.element->actionInterface()->actionNames().isEmpty());
        c.ask();
        runOnce(); // a menu would open now
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
    EXPECT_EQ(volume->doubleValue(), 50);
    EXPECT_EQ(name->stringValue(), QStringLiteral("alice"));
    EXPECT_EQ(nameChanges, 0);
    EXPECT_EQ(choices->selectedRow(), 0);
    EXPECT_TRUE(content->received.isEmpty());
}

TEST_F(AccessibilityTreeTest, PressingAPopUpOpensItsMenuAfterTheClientsCall)
{
    QAccessibleInterface* popUp = element(QAccessible::ComboBox, QStringLiteral("Protocol:"));
    ASSERT_TRUE(popUp && popUp->actionInterface());
    popUp->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the client's call returns first";
    // Inside the menu's own loop: note that it is open and close it.
    bool menuOpened = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* menu = QApplication::activePopupWidget()) {
            menuOpened = true;
            menu->close();
        }
    });
    poll.start();
    runOnce();
    poll.stop();
    const fwtest::ClosePopupOnExit closeOnFailure;
    EXPECT_TRUE(menuOpened);
    EXPECT_EQ(protocol->titleOfSelectedItem(), QStringLiteral("TCP")) << "closed without a choice";
}

TEST_F(AccessibilityTreeTest, AClientSetsTheSlidersValueAndEditsText)
{
    QAccessibleInterface* slider = element(QAccessible::Slider, QStringLiteral("Volume:"));
    ASSERT_TRUE(slider && slider->valueInterface());
    QAccessibleValueInterface* value = slider->valueInterface();
    EXPECT_EQ(value->minimumValue().toDouble(), 0);
    EXPECT_EQ(value->maximumValue().toDouble(), 100);
    value->setCurrentValue(75);
    EXPECT_EQ(volume->doubleValue(), 75);
    EXPECT_EQ(received("slid:"), 1);
    value->setCurrentValue(500);
    EXPECT_EQ(volume->doubleValue(), 100) << "kept in the range";
    ASSERT_FALSE(toldEvents().empty());
    EXPECT_EQ(toldEvents().back().type, QAccessible::ValueChanged);
    EXPECT_EQ(toldEvents().back().element, slider);
    EXPECT_EQ(toldEvents().back().value.toDouble(), 100);

    // A field not being edited takes the whole text, as a person's change: bindings hear of it.
    QAccessibleInterface* field = element(QAccessible::EditableText, QStringLiteral("Name:"));
    ASSERT_TRUE(field && field->editableTextInterface() && field->textInterface());
    field->setText(QAccessible::Value, QStringLiteral("carol"));
    EXPECT_EQ(name->stringValue(), QStringLiteral("carol"));
    EXPECT_EQ(nameChanges, 1);
    EXPECT_EQ(field->textInterface()->text(1, 3), QStringLiteral("ar"));
    EXPECT_EQ(field->textInterface()->characterCount(), 5);

    // While the field is being edited, edits go into the field editor as typing does, at the range asked.
    window->makeFirstResponder(name);
    ASSERT_TRUE(name->currentEditor());
    QAccessibleTextInterface* text = field->textInterface();
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(0, 5)) << "editing began with all selected";
    field->editableTextInterface()->replaceText(0, 1, QStringLiteral("K"));
    EXPECT_EQ(text->text(0, -1), QStringLiteral("Karol"));
    EXPECT_EQ(text->cursorPosition(), 1);
    text->setCursorPosition(5);
    field->editableTextInterface()->insertText(text->cursorPosition(), QStringLiteral("a"));
    EXPECT_EQ(name->currentEditor()->string(), QStringLiteral("Karola"));
    window->makeFirstResponder(nullptr);
    EXPECT_EQ(name->stringValue(), QStringLiteral("Karola"));

    // A text view: inserted where asked, the selection readable.
    QAccessibleInterface* textView = element(QAccessible::EditableText, QStringLiteral("Notes"));
    ASSERT_TRUE(textView && textView->editableTextInterface());
    textView->editableTextInterface()->insertText(5, QStringLiteral(","));
    EXPECT_EQ(notes->string(), QStringLiteral("Hello, world"));
    textView->textInterface()->setSelection(0, 7, 12);
    EXPECT_EQ(notes->selectedRange(), makeRange(7, 5));
    textView->editableTextInterface()->deleteText(5, 6);
    EXPECT_EQ(notes->string(), QStringLiteral("Hello world"));
}

TEST_F(AccessibilityTreeTest, TheFocusFollowsTheFirstResponderAndClientsAreTold)
{
    QAccessibleInterface* field = element(QAccessible::EditableText, QStringLiteral("Name:"));
    QAccessibleInterface* remembered = element(QAccessible::CheckBox, QStringLiteral("Remember"));
    ASSERT_TRUE(field && remembered);
    toldEvents().clear();
    window->makeFirstResponder(name); // the field editor takes the keys for the field
    ASSERT_TRUE(name->currentEditor());
    EXPECT_EQ(root->focusChild(), field);
    EXPECT_TRUE(field->state().focused);
    ASSERT_FALSE(toldEvents().empty());
    EXPECT_EQ(toldEvents().back().type, QAccessible::Focus);
    EXPECT_EQ(toldEvents().back().element, field);

    // Another window takes the keyboard: the field stays this window's first responder but is not focused (a
    // client that looks for the focused element must not find two).
    auto other = make<Window>(makeRect(150, 150, 200, 100), WindowStyleMaskTitled);
    other->makeKeyAndOrderFront(nullptr);
    ASSERT_FALSE(window->isKeyWindow());
    EXPECT_FALSE(field->state().focused);
    window->makeKeyAndOrderFront(nullptr);
    other->orderOut(nullptr);
    EXPECT_TRUE(field->state().focused);

    // A click on the check box in its box: the box's child has the focus, the window's child is the box.
    toldEvents().clear();
    const Point centre = remember->convertPointToView(makePoint(60, 9), nullptr);
    click(window, centre.x, centre.y);
    EXPECT_EQ(remember->state(), ControlStateValueOn);
    const auto stateChange = std::find_if(toldEvents().begin(), toldEvents().end(),
                                          [&](const ToldEvent& e) { return e.type == QAccessible::StateChanged; });
    ASSERT_NE(stateChange, toldEvents().end()) << "the checked state changed";
    EXPECT_EQ(stateChange->element, remembered);
    if (window->firstResponder() == remember) {
        EXPECT_EQ(root->focusChild(), element(QAccessible::Grouping, QStringLiteral("Options")));
        EXPECT_EQ(remembered->parent()->focusChild(), remembered);
    }
}

TEST_F(AccessibilityTreeTest, ChangesTheProgramMakesAreToldOnceAndOnlyWhenTheValueMoves)
{
    auto progress = std::dynamic_pointer_cast<ProgressIndicator>(content->subviews().back());
    ASSERT_TRUE(progress);
    progress->setIndeterminate(false);
    struct Case {
        const char* what;
        QAccessibleInterface* element;
        std::function<void()> change;
        QAccessible::Event told;
        QVariant value; // invalid: not checked
    };
    const Case cases[] = {
        {"a slider", element(QAccessible::Slider, QStringLiteral("Volume:")), [&] { volume->setDoubleValue(20); },
         QAccessible::ValueChanged, 20.0},
        {"a field", element(QAccessible::EditableText, QStringLiteral("Name:")), [&] { name->setStringValue(QStringLiteral("dave")); },
         QAccessible::ValueChanged, QStringLiteral("dave")},
        {"a check box", element(QAccessible::CheckBox, QStringLiteral("Remember")), [&] { remember->setState(ControlStateValueOn); },
         QAccessible::StateChanged, QVariant()},
        {"a progress bar", element(QAccessible::ProgressBar, QString()), [&] { progress->setDoubleValue(40); },
         QAccessible::ValueChanged, 40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.element);
        toldEvents().clear();
        c.change();
        ASSERT_EQ(toldEvents().size(), 1u);
        EXPECT_EQ(toldEvents().front().type, c.told);
        EXPECT_EQ(toldEvents().front().element, c.element);
        if (c.value.isValid())
            EXPECT_EQ(toldEvents().front().value, c.value);
        c.change(); // the same value again: nothing moved
        EXPECT_EQ(toldEvents().size(), 1u);
    }
    // Radio buttons turned off by their neighbour's click are told too.
    QAccessibleInterface* allowElement = element(QAccessible::RadioButton, QStringLiteral("Allow"));
    toldEvents().clear();
    element(QAccessible::RadioButton, QStringLiteral("Deny"))->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(std::any_of(toldEvents().begin(), toldEvents().end(), [&](const ToldEvent& e) {
        return e.element == allowElement && e.type == QAccessible::StateChanged;
    }));

    allowed = false;
    toldEvents().clear();
    volume->setDoubleValue(30);
    remember->setState(ControlStateValueOff);
    EXPECT_TRUE(toldEvents().empty()) << "nothing is told behind a closed gate";
}

TEST_F(AccessibilityTreeTest, AClosedGateHidesTheTreeAndRefusesEveryActionWithoutARestart)
{
    QAccessibleInterface* okElement = element(QAccessible::PushButton, QStringLiteral("OK"));
    QAccessibleInterface* slider = element(QAccessible::Slider, QStringLiteral("Volume:"));
    QAccessibleInterface* field = element(QAccessible::EditableText, QStringLiteral("Name:"));
    QAccessibleInterface* month = element(QAccessible::RadioButton, QStringLiteral("Month"));
    ASSERT_TRUE(okElement && slider && field && month);
    // What a client kept from before.
    QAccessibleValueInterface* value = slider->valueInterface();
    QAccessibleEditableTextInterface* editing = field->editableTextInterface();
    QAccessibleTextInterface* reading = field->textInterface();
    QAccessibleActionInterface* monthActions = month->actionInterface();
    ASSERT_TRUE(value && editing && reading && monthActions);
    const int children = root->childCount();

    allowed = false;
    toldEvents().clear();
    EXPECT_EQ(root->childCount(), 0);
    EXPECT_TRUE(everything().empty());
    for (QAccessibleInterface* e : {okElement, slider, field, month}) {
        EXPECT_TRUE(e->text(QAccessible::Name).isEmpty());
        EXPECT_TRUE(e->text(QAccessible::Value).isEmpty());
        EXPECT_EQ(e->parent(), nullptr);
        EXPECT_EQ(e->role(), QAccessible::NoRole);
        EXPECT_TRUE(e->state().invisible);
        EXPECT_EQ(e->actionInterface(), nullptr);
        EXPECT_EQ(e->valueInterface(), nullptr);
        EXPECT_EQ(e->textInterface(), nullptr);
        EXPECT_TRUE(e->rect().isEmpty());
    }
    EXPECT_EQ(slider->childAt(slider->rect().center().x(), slider->rect().center().y()), nullptr);
    okElement->setText(QAccessible::Value, QStringLiteral("x"));
    value->setCurrentValue(90);
    editing->replaceText(0, 5, QStringLiteral("mallory"));
    monthActions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(monthActions->actionNames().isEmpty());
    EXPECT_TRUE(reading->text(0, -1).isEmpty());
    EXPECT_EQ(volume->doubleValue(), 50);
    EXPECT_EQ(name->stringValue(), QStringLiteral("alice"));
    EXPECT_EQ(period->selectedSegment(), 0);
    EXPECT_TRUE(content->received.isEmpty());
    // A person's input still works, and nothing of it is told.
    const Point centre = ok->convertPointToView(makePoint(40, 12), nullptr);
    click(window, centre.x, centre.y);
    window->makeFirstResponder(name);
    EXPECT_EQ(received("ok:"), 1);
    EXPECT_TRUE(toldEvents().empty());

    allowed = true;
    EXPECT_EQ(root->childCount(), children);
    EXPECT_EQ(okElement->text(QAccessible::Name), QStringLiteral("OK"));
    okElement->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(received("ok:"), 2);
}

TEST_F(AccessibilityTreeTest, SheetsAndPopoversAreDialogsAndAViewThatGoesTakesItsElementAlong)
{
    auto sheet = make<Window>(makeRect(0, 0, 200, 100), WindowStyleMaskTitled);
    sheet->setContentView(make<View>(makeRect(0, 0, 200, 100)));
    sheet->contentView()->addSubview(Button::buttonWithTitle(QStringLiteral("Done"), content, QStringLiteral("ok:")));
    window->beginSheet(sheet, [](ModalResponse) {});
    ASSERT_NE(sheet->qtWidget(), nullptr);
    QAccessibleInterface* sheetElement = QAccessible::queryAccessibleInterface(sheet->qtWidget());
    ASSERT_NE(sheetElement, nullptr);
    EXPECT_EQ(sheetElement->role(), QAccessible::Dialog);
    std::vector<QAccessibleInterface*> inSheet;
    walkAccessibleTree(sheetElement, inSheet);
    EXPECT_EQ(std::count_if(inSheet.begin(), inSheet.end(),
                            [](QAccessibleInterface* e) { return e->text(QAccessible::Name) == u"Done"; }),
              1);
    EXPECT_EQ(root->role(), QAccessible::Window) << "the window under it stays a window";
    window->endSheet(sheet);

    auto controller = make<ViewController>();
    controller->setView(make<View>(makeRect(0, 0, 120, 60)));
    controller->view()->addSubview(TextField::labelWithString(QStringLiteral("Details")));
    auto popover = make<Popover>();
    popover->setContentViewController(controller);
    popover->showRelativeToRect(ZeroRect, ok.get(), RectEdge::MaxY);
    ASSERT_TRUE(popover->panel() && popover->panel()->qtWidget());
    QAccessibleInterface* popoverElement = QAccessible::queryAccessibleInterface(popover->panel()->qtWidget());
    ASSERT_NE(popoverElement, nullptr);
    EXPECT_EQ(popoverElement->role(), QAccessible::Dialog);
    std::vector<QAccessibleInterface*> inPopover;
    walkAccessibleTree(popoverElement, inPopover);
    EXPECT_EQ(std::count_if(inPopover.begin(), inPopover.end(),
                            [](QAccessibleInterface* e) { return e->text(QAccessible::Name) == u"Details"; }),
              1);
    popover->close();

    QAccessibleInterface* cancelElement = element(QAccessible::PushButton, QStringLiteral("Cancel"));
    const QAccessible::Id id = QAccessible::uniqueId(cancelElement);
    const int before = root->childCount();
    cancel->removeFromSuperview();
    cancel.reset();
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << "the element went with its view";
    EXPECT_EQ(root->childCount(), before - 1);
}

} // namespace
