// Values reach the framework's controls by every route the platform has: a binding to a model, KVC, code
// that holds a plain platform pointer, and the user (typing, arrow keys through the window). The controls
// react the same way on each: the tool-tip field checks for truncation, the token search field parses,
// the dynamic button resizes, the arrow-key pop-up writes its binding back and sends its action.

#include "QVAutoresizing.h"
#include "QVPopUpButton.h"
#include "QVSegementedControl.h"
#include "QVTokenSearchField.h"
#include "QVToolbar.h"
#include "QVTooltipTextField.h"

#include "appkit/Image.h"
#include "appkit/KeyCodes.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/MenuItem.h"
#include "appkit/Nib.h"
#include "appkit/ObjectController.h"
#include "appkit/Window.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/KeyValueCoding.h"

using NS::Ref;

namespace {

class RoutesModel : public NS::Object {
    NS_OBJECT(RoutesModel, NS::Object)
public:
    QString text;
    qlonglong choice = 0;
};
NS_DEFINE_CLASS(RoutesModel, 0)
NS_PROPERTIES(RoutesModel, NS::attribute("text", &RoutesModel::text), NS::attribute("choice", &RoutesModel::choice))

class ActionTarget : public NS::Responder {
public:
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"chosen:")
            return [this](const NS::ObjectRef& sender) { senders.push_back(sender); };
        return NS::Responder::actionHandler(action);
    }
    std::vector<NS::ObjectRef> senders;
};

enum class Route { Binding, Kvc, BasePointer, Typing };
const char* name(Route r)
{
    switch (r) {
    case Route::Binding: return "binding";
    case Route::Kvc: return "KVC";
    case Route::BasePointer: return "base pointer";
    case Route::Typing: return "typing";
    }
    return "?";
}

class ValueRoutes : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 600, 300), NS::WindowStyleMaskTitled);
        window->makeKeyAndOrderFront(nullptr);
        model = NS::make<RoutesModel>();
        controller = NS::make<NS::ObjectController>(NS::wrap(model));
    }
    // Types the text into the first responder's field editor with key events through the window, then Return.
    void type(const QString& text)
    {
        for (QChar c : text)
            app->sendEvent(key(window, QString(c), 0));
        app->sendEvent(key(window, QStringLiteral("\r"), NS::KeyCode::Return));
    }
    // Sets a text control's string by one route.
    void setText(Route route, const Ref<NS::TextField>& field, const QString& text)
    {
        switch (route) {
        case Route::Binding:
            NS::bind(field, NS::ValueBinding, controller, QStringLiteral("selection.text"));
            model->setValueForKey(text, QStringLiteral("text"));
            break;
        case Route::Kvc:
            field->setValueForKey(text, QStringLiteral("stringValue"));
            break;
        case Route::BasePointer: {
            NS::Control* plain = field.get();
            plain->setStringValue(text);
            break;
        }
        case Route::Typing:
            window->makeFirstResponder(field); // the field editor takes the focus in the field's place
            ASSERT_TRUE(field->currentEditor());
            type(text);
            ASSERT_EQ(field->stringValue(), text);
            break;
        }
    }
    static double fittedWidth(const QString& title)
    {
        auto probe = NS::make<NS::Button>(NS::makeRect(0, 0, 10, 20));
        probe->setTitle(title);
        probe->sizeToFit();
        return probe->frame().size.width;
    }

    Ref<NS::Window> window;
    Ref<RoutesModel> model;
    Ref<NS::ObjectController> controller;
    const QString longText = QStringLiteral("Outgoing connections of the mail client and its helpers");
};

const Route allRoutes[] = {Route::Binding, Route::Kvc, Route::BasePointer, Route::Typing};

TEST_F(ValueRoutes, TheTooltipFieldChecksEveryNewValue)
{
    for (Route route : allRoutes) {
        SCOPED_TRACE(name(route));
        auto field = NS::make<QVTooltipTextField>(NS::makeRect(10, 10, 120, 22));
        field->cell()->setUsesSingleLineMode(true);
        window->contentView()->addSubview(field);
        setText(route, field, longText);
        EXPECT_TRUE(field->isTruncated());
        EXPECT_EQ(field->toolTip(), longText);
        if (route == Route::Binding) {
            model->setValueForKey(QStringLiteral("Mail"), QStringLiteral("text"));
            EXPECT_FALSE(field->isTruncated());
            EXPECT_EQ(field->toolTip(), QString());
        }
        field->removeFromSuperview();
    }
}

TEST_F(ValueRoutes, TheTokenSearchFieldParsesEveryNewValue)
{
    const QString text = QStringLiteral("host:example.com mail");
    for (Route route : allRoutes) {
        SCOPED_TRACE(name(route));
        auto field = NS::make<QVTokenSearchField>(NS::makeRect(10, 10, 300, 22));
        field->setValidTokenStrings({QStringLiteral("Host")});
        window->contentView()->addSubview(field);
        setText(route, field, text);
        ASSERT_EQ(field->parsedString().size(), 2u);
        EXPECT_EQ(field->parsedString()[0]->token(), QStringLiteral("host"));
        EXPECT_EQ(field->parsedString()[0]->value(), QStringLiteral("example.com"));
        EXPECT_EQ(field->parsedString()[1]->value(), QStringLiteral("mail"));
        EXPECT_EQ(field->attributedStringValue().string(), text);
        field->removeFromSuperview();
    }
}

TEST_F(ValueRoutes, TheDynamicButtonResizesForEveryNewTitle)
{
    const QString title = QStringLiteral("Check for updates now");
    for (Route route : {Route::Binding, Route::Kvc, Route::BasePointer}) {
        SCOPED_TRACE(name(route));
        auto button = NS::make<QVDynamicAutoresizingButton>(NS::makeRect(10, 10, 80, 20));
        NS::Button* plain = button.get();
        plain->setTitle(QStringLiteral("Save")); // (itself a title change: the button is fitted plus its slack)
        button->setFrame(NS::makeRect(10, 10, 80, 20));
        window->contentView()->addSubview(button);
        switch (route) {
        case Route::Binding:
            NS::bind(button, NS::TitleBinding, controller, QStringLiteral("selection.text"));
            model->setValueForKey(title, QStringLiteral("text"));
            break;
        case Route::Kvc:
            button->setValueForKey(title, QStringLiteral("title"));
            break;
        default:
            plain->setTitle(title);
            break;
        }
        EXPECT_EQ(button->title(), title);
        // The extra width it had beyond its fitted size is kept; only the growth of the text is added.
        EXPECT_DOUBLE_EQ(button->frame().size.width, 80 - fittedWidth(QStringLiteral("Save")) + fittedWidth(title));
        button->removeFromSuperview();
    }
}

// Loading an interface file restores the button as the file has it (as the platform's decoding does, no
// setter runs for it); once loaded, a new title lays the row out again.
TEST_F(ValueRoutes, TheDynamicButtonKeepsItsInterfaceFileGeometryWhenLoaded)
{
    const QByteArray nibData = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>FWNibVersion</key><integer>1</integer>
  <key>objects</key><dict>
    <key>box</key><dict><key>class</key><string>QVAutoresizingBox</string>
      <key>frame</key><string>{{0, 0}, {400, 30}}</string>
      <key>subviews</key><array><string>@status</string><string>@label</string></array></dict>
    <key>status</key><dict><key>class</key><string>QVDynamicAutoresizingButton</string>
      <key>frame</key><string>{{10, 5}, {120, 20}}</string><key>title</key><string>Checking</string></dict>
    <key>label</key><dict><key>class</key><string>NSTextField</string>
      <key>frame</key><string>{{140, 5}, {100, 20}}</string><key>stringValue</key><string>Done</string></dict>
  </dict>
  <key>topLevelObjects</key><array><string>box</string></array>
  <key>connections</key><array/>
</dict></plist>)";
    auto nib = NS::make<NS::Nib>(nibData);
    QList<NS::ObjectRef> objects;
    ASSERT_TRUE(nib->instantiateWithOwner(nullptr, &objects)) << nib->lastError().toStdString();
    auto box = std::dynamic_pointer_cast<QVAutoresizingBox>(objects.value(0));
    ASSERT_TRUE(box);
    auto status = std::dynamic_pointer_cast<QVDynamicAutoresizingButton>(box->subviews().at(0));
    auto label = box->subviews().at(1);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->title(), QStringLiteral("Checking"));
    EXPECT_EQ(status->frame(), NS::makeRect(10, 5, 120, 20));
    EXPECT_EQ(label->frame().origin.x, 140);

    const QString longer = QStringLiteral("Checking for updates");
    NS::Button* plain = status.get();
    plain->setTitle(longer);
    const double growth = fittedWidth(longer) - fittedWidth(QStringLiteral("Checking"));
    EXPECT_DOUBLE_EQ(status->frame().size.width, 120 + growth);
    EXPECT_DOUBLE_EQ(label->frame().origin.x, 140 + growth);
}

TEST_F(ValueRoutes, ArrowKeysOnThePopUpWriteTheBindingAndSendTheAction)
{
    auto popUp = NS::make<QVPopUpButton>(NS::makeRect(10, 10, 160, 24));
    window->contentView()->addSubview(popUp);
    popUp->addItemsWithTitles({"Any", "TCP", "UDP"});
    auto target = NS::make<ActionTarget>();
    popUp->setTarget(target);
    popUp->setAction(QStringLiteral("chosen:"));
    model->choice = 0;
    NS::bind(popUp, QStringLiteral("selectedIndex"), controller, QStringLiteral("selection.choice"));
    ASSERT_EQ(popUp->indexOfSelectedItem(), 0);
    ASSERT_TRUE(window->makeFirstResponder(popUp));

    const auto press = [&](char16_t arrow, std::uint16_t code) {
        app->sendEvent(key(window, QString(QChar(arrow)), code));
    };
    struct Step {
        char16_t key;
        std::uint16_t code;
        long selected;
        size_t actions;
    } steps[] = {
        {NS::RightArrowFunctionKey, NS::KeyCode::RightArrow, 1, 1},
        {NS::RightArrowFunctionKey, NS::KeyCode::RightArrow, 2, 2},
        {NS::RightArrowFunctionKey, NS::KeyCode::RightArrow, 2, 2}, // the end: no choice, nothing sent
        {NS::LeftArrowFunctionKey, NS::KeyCode::LeftArrow, 1, 3},
    };
    for (const Step& s : steps) {
        press(s.key, s.code);
        EXPECT_EQ(popUp->indexOfSelectedItem(), s.selected);
        EXPECT_EQ(model->choice, s.selected);
        EXPECT_EQ(target->senders.size(), s.actions);
    }
    ASSERT_FALSE(target->senders.empty());
    EXPECT_EQ(target->senders.back(), popUp);
    // And the binding's other direction still holds.
    model->setValueForKey(0, QStringLiteral("choice"));
    EXPECT_EQ(popUp->titleOfSelectedItem(), QStringLiteral("Any"));
}

// Other framework controls that change a platform setter: the setter is reached through a platform pointer.
TEST_F(ValueRoutes, OtherHookedSettersAreReachedThroughThePlatformClass)
{
    auto toolbarButton = NS::make<QVMouseDownToolbarButton>(NS::makeRect(0, 0, 32, 32));
    auto small = NS::make<NS::Image>(NS::Size{16, 16}), large = NS::make<NS::Image>(NS::Size{32, 32});
    toolbarButton->setSmallImage(small);
    toolbarButton->setLargeImage(large);
    NS::Control* control = toolbarButton.get();
    control->setControlSize(NS::ControlSize::Small);
    EXPECT_EQ(toolbarButton->image(), small);
    control->setControlSize(NS::ControlSize::Regular);
    EXPECT_EQ(toolbarButton->image(), large);

    auto segmented = NS::make<QVSegementedControl>(NS::makeRect(0, 0, 200, 24));
    auto cell = segmented->menuIndicatorCell();
    cell->setSegmentCount(2);
    cell->setLabel(QStringLiteral("Allow"), 0);
    cell->setLabel(QStringLiteral("Deny"), 1);
    auto menu = NS::make<NS::Menu>(QStringLiteral("Choices"));
    menu->addItemWithTitle(QStringLiteral("Allow"), QString(), QString());
    menu->addItemWithTitle(QStringLiteral("Deny"), QString(), QString());
    cell->setMenu(menu, 1);
    NS::SegmentedControl* plain = segmented.get();
    plain->setSelectedSegment(1);
    EXPECT_EQ(menu->itemAtIndex(1)->state(), NS::ControlStateValueOn);
    EXPECT_EQ(menu->itemAtIndex(0)->state(), NS::ControlStateValueOff);
}

} // namespace
