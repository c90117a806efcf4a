// Window tests as a person: controls found by role and title, clicks and keys through the window system's
// route (keys counted as typed on a keyboard), what the views drew, and the menu bar of titled windows built
// from the main menu with its validation and Linux key hints.

#include "AppKitTestSupport.h"
#include "DrawingTestSupport.h"

#include "appkit/Button.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Panel.h"
#include "appkit/TextField.h"
#include "appkit/WindowHost.h"
#include "testsupport/PopupGuard.h"
#include "testsupport/WindowUser.h"

#include <QApplication>
#include <gtest/gtest-spi.h>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

using namespace NS;
using fwtest::Role;
using fwtest::WindowUser;

namespace {

// Answers the actions of buttons and menu items, with a validation that can refuse and retitle.
class Commands : public View {
public:
    using View::View;
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"save:" || action == u"closeAll:" || action == u"toggleSidebar:" || action == u"deleteRule:" ||
            action == u"newRule:")
            return [this, action](const ObjectRef&) { performed << action; };
        return View::actionHandler(action);
    }
    std::optional<bool> validateMenuItem(MenuItem* item) override
    {
        if (item->action() == u"toggleSidebar:")
            item->setTitle(sidebarShown ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar"));
        if (item->action() == u"deleteRule:")
            return canDelete;
        return true;
    }
    bool acceptsFirstResponder() override { return true; }
    QStringList performed;
    bool sidebarShown = true;
    bool canDelete = false;
};

class WindowUserTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        filter = app->addEventFilter([this](const Ref<Event>& e) {
            if (e->isKeyEvent())
                keys.push_back(e);
            return true;
        });
    }
    void TearDown() override
    {
        app->removeEventFilter(filter);
        app->setMainMenu(nullptr);
        AppKitTest::TearDown();
    }

    // A titled window whose content view answers the commands, with a label, a field and two buttons.
    Ref<Window> makeWindow()
    {
        auto window = make<Window>(makeRect(100, 100, 320, 160), WindowStyleMaskTitled | WindowStyleMaskClosable);
        window->setTitle(QStringLiteral("Rules"));
        commands = make<Commands>(makeRect(0, 0, 320, 160));
        window->setContentView(commands);
        label = TextField::labelWithString(QStringLiteral("Rule name:"));
        label->setFrame(makeRect(10, 110, 100, 20));
        field = make<TextField>(makeRect(120, 110, 180, 22));
        field->setPlaceholderString(QStringLiteral("Name"));
        save = Button::buttonWithTitle(QStringLiteral("Save"), nullptr, QStringLiteral("save:"));
        save->setFrame(makeRect(220, 10, 90, 28));
        auto check = Button::checkboxWithTitle(QStringLiteral("Enabled"), nullptr, QStringLiteral("save:"));
        check->setFrame(makeRect(10, 60, 120, 20));
        for (const Ref<View>& v : std::initializer_list<Ref<View>>{label, field, save, check})
            commands->addSubview(v);
        window->makeKeyAndOrderFront(nullptr);
        window->makeFirstResponder(commands); // the menu items' actions reach it through the responder chain
        return window;
    }

    Ref<Menu> makeMainMenu()
    {
        auto mainMenu = make<Menu>(QStringLiteral("Main Menu"));
        const auto addMenu = [&](const QString& title) { return fwtest::addMenuTo(mainMenu, title); };
        auto file = addMenu(QStringLiteral("File"));
        file->addItemWithTitle(QStringLiteral("New Rule…"), QStringLiteral("newRule:"), QStringLiteral("N"));
        file->addItemWithTitle(QStringLiteral("Save"), QStringLiteral("save:"), QStringLiteral("s"));
        file->addItem(MenuItem::separatorItem());
        auto closeAll = file->addItemWithTitle(QStringLiteral("Close All"), QStringLiteral("closeAll:"), QStringLiteral("w"));
        closeAll->setKeyEquivalentModifierMask(EventModifierFlagCommand | EventModifierFlagOption);
        auto edit = addMenu(QStringLiteral("Edit"));
        edit->addItemWithTitle(QStringLiteral("Delete Rule"), QStringLiteral("deleteRule:"), QString(QChar(0x08)));
        auto view = addMenu(QStringLiteral("View"));
        view->addItemWithTitle(QStringLiteral("Hide Sidebar"), QStringLiteral("toggleSidebar:"), QStringLiteral("s"))
            ->setKeyEquivalentModifierMask(EventModifierFlagCommand | EventModifierFlagControl);
        view->addItemWithTitle(QStringLiteral("Next Page"), QStringLiteral("save:"), QString(QChar(0xF703)));
        return mainMenu;
    }

    Application::ObserverId filter{};
    std::vector<Ref<Event>> keys;
    Ref<Commands> commands;
    Ref<TextField> label, field;
    Ref<Button> save;
};

TEST_F(WindowUserTest, FindsControlsByRoleAndTitleAndSaysWhatIsThereWhenOneIsMissing)
{
    auto window = makeWindow();
    WindowUser person(window);
    EXPECT_EQ(person.find(Role::Button, QStringLiteral("Save")), save);
    EXPECT_EQ(person.find(Role::Label, QStringLiteral("Rule name:")), label);
    EXPECT_EQ(person.find(Role::TextField, QStringLiteral("Name")), field) << "an empty field by its placeholder";
    EXPECT_EQ(person.titles(Role::CheckBox), QStringList{QStringLiteral("Enabled")});
    EXPECT_TRUE(person.findAll(Role::Button, QStringLiteral("Enabled")).empty()) << "a check box is not a push button";
    save->setHidden(true);
    EXPECT_TRUE(person.findAll(Role::Button).empty()) << "hidden controls cannot be found";
    save->setHidden(false);

    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        EXPECT_FALSE(person.find(Role::Button, QStringLiteral("Cancel")));
    }
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find("no button \"Cancel\""), std::string::npos) << message;
    EXPECT_NE(message.find("\"Save\""), std::string::npos) << "names what is there: " << message;
}

TEST_F(WindowUserTest, ClicksAndTypedKeysArriveAsTheWindowSystemsFromAKeyboard)
{
    auto window = makeWindow();
    WindowUser person(window);
    person.click(Role::Button, QStringLiteral("Save"));
    EXPECT_EQ(commands->performed, QStringList{QStringLiteral("save:")});

    person.click(person.find(Role::TextField, QStringLiteral("Name")));
    person.type(QStringLiteral("Web Browser!"));
    window->makeFirstResponder(nullptr); // ends the editing
    EXPECT_EQ(field->stringValue(), QStringLiteral("Web Browser!"));
    ASSERT_FALSE(keys.empty());
    for (const auto& key : keys) {
        EXPECT_TRUE(key->hasWindowSystemOrigin());
        EXPECT_EQ(key->sourceState(), EventSourceState::HIDSystem) << "typed on a keyboard, so input protection admits it";
        EXPECT_EQ(key->sourceDeviceName(), fwtest::kTestKeyboardName);
        EXPECT_FALSE(key->wasSentByClient());
    }
    const auto shifted = std::find_if(keys.begin(), keys.end(), [](const Ref<Event>& e) { return e->characters() == u"W"; });
    ASSERT_NE(shifted, keys.end());
    EXPECT_TRUE((*shifted)->modifierFlags() & EventModifierFlagShift);

    // A key combination: Ctrl is the Command key.
    keys.clear();
    person.press(QKeySequence(QStringLiteral("Ctrl+S")));
    const auto down = std::find_if(keys.begin(), keys.end(), [](const Ref<Event>& e) { return e->type() == EventType::KeyDown; });
    ASSERT_NE(down, keys.end());
    EXPECT_EQ((*down)->charactersIgnoringModifiers(), QStringLiteral("s"));
    EXPECT_TRUE((*down)->modifierFlags() & EventModifierFlagCommand);
    EXPECT_EQ((*down)->sourceState(), EventSourceState::HIDSystem);

    // Outside the test's keyboard, a key from the window system names no device and counts as made by software.
    const NS::Ref<NS::Event> unnamed = detail::keyEventFromQt(QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")),
                                                              true, window, true);
    EXPECT_EQ(unnamed->sourceState(), EventSourceState::Private);
}

TEST_F(WindowUserTest, ReadsBackTheStringsAndImagesEachViewDrewAndWhere)
{
    fwtest::NamedImages images;
    auto window = makeWindow();
    auto icon = images.add(QStringLiteral("RuleIcon"), Qt::red, 16, 16);
    auto iconButton = Button::buttonWithImage(icon, nullptr, QStringLiteral("save:"));
    iconButton->setFrame(makeRect(10, 10, 24, 24));
    commands->addSubview(iconButton);
    label->setStringValue(QStringLiteral("A rule name far too long for the room it has"));
    label->cell()->setLineBreakMode(LineBreakMode::TruncatingTail);
    WindowUser person(window);

    const QStringList all = person.drawnStrings();
    EXPECT_TRUE(all.contains(QStringLiteral("Rules"))) << "the title: " << all.join(u'|').toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Save")));
    EXPECT_EQ(person.drawnStrings(save), QStringList{QStringLiteral("Save")}) << "by the view that drew it";
    const QStringList labelText = person.drawnStrings(label);
    ASSERT_EQ(labelText.size(), 1);
    EXPECT_TRUE(labelText.front().endsWith(QChar(0x2026))) << "a clipped label shows as drawn: " << labelText.front().toStdString();
    EXPECT_EQ(person.drawnImages(iconButton), QStringList{QStringLiteral("RuleIcon")});

    // Where the button's title landed: inside the button, in the window's top-left space.
    for (const auto& item : person.drawn()) {
        if (item.text != u"Save")
            continue;
        const Rect frame = save->convertRectToView(save->bounds(), nullptr);
        const QRectF button(frame.origin.x, window->frame().size.height - NSMaxY(frame), frame.size.width, frame.size.height);
        EXPECT_TRUE(button.contains(item.visible)) << "in " << item.visible.x() << "," << item.visible.y();
        EXPECT_EQ(item.window, window.get());
    }
    EXPECT_EQ(person.image().size(), window->renderImage().size());
}

TEST_F(WindowUserTest, TitledWindowsShowTheMainMenuAsAMenuBarAndKeepTheirContentSize)
{
    auto window = makeWindow();
    const Size contentBefore = window->contentView()->frame().size;
    const double topBefore = NSMaxY(window->frame());
    app->setMainMenu(makeMainMenu());
    WindowUser person(window);
    QMenuBar* bar = person.menuBar();
    ASSERT_TRUE(bar);
    QStringList titles;
    for (QAction* a : bar->actions())
        titles << a->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("View")}));
    EXPECT_EQ(window->contentView()->frame().size, contentBefore);
    EXPECT_EQ(NSMaxY(window->frame()), topBefore) << "grown downwards";
    EXPECT_EQ(bar->geometry().top(), int(Window::titleBarHeight));
    EXPECT_GE(bar->geometry().bottom() + 1, 0);
    EXPECT_EQ(window->frame().size.height, contentBefore.height + Window::titleBarHeight + bar->height());
    ASSERT_TRUE(person.writePNG(outputDir() + QStringLiteral("/window-with-menu-bar.png")));

    // Panels and windows without a title bar show none.
    auto panel = make<Panel>(makeRect(50, 50, 200, 100), WindowStyleMaskTitled);
    panel->orderFront(nullptr);
    EXPECT_FALSE(panel->menuBarWidget());
    auto borderless = make<Window>(makeRect(50, 50, 200, 100), WindowStyleMaskBorderless);
    borderless->orderFront(nullptr);
    EXPECT_FALSE(borderless->menuBarWidget());

    // Without a main menu the bar goes, and the window its height.
    app->setMainMenu(nullptr);
    EXPECT_FALSE(window->menuBarWidget());
    EXPECT_EQ(window->frame().size.height, contentBefore.height + Window::titleBarHeight);
}

TEST_F(WindowUserTest, AMenuOfTheBarIsValidatedWhenItOpensAndShowsLinuxKeyHints)
{
    auto window = makeWindow();
    app->setMainMenu(makeMainMenu());
    WindowUser person(window);
    const fwtest::ClosePopupOnExit closeOnFailure;

    QMenu* file = person.openMenu(QStringLiteral("File"));
    ASSERT_TRUE(file);
    EXPECT_EQ(WindowUser::menuItemTexts(file),
              (QStringList{QStringLiteral("New Rule…\tCtrl+Shift+N"), QStringLiteral("Save\tCtrl+S"), QStringLiteral("-"),
                           QStringLiteral("Close All\tCtrl+Alt+W")}));
    for (QAction* a : file->actions())
        EXPECT_TRUE(a->shortcut().isEmpty()) << "hints only: the keys go to the application first";
    person.closeMenus();

    QMenu* edit = person.openMenu(QStringLiteral("Edit"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(WindowUser::menuItemTexts(edit), QStringList{QStringLiteral("Delete Rule\tCtrl+Backspace")});
    EXPECT_FALSE(edit->actions().front()->isEnabled()) << "refused by validation";
    EXPECT_FALSE(person.chooseMenuItem(edit, QStringLiteral("Delete Rule")));
    person.closeMenus();
    commands->canDelete = true;
    EXPECT_EQ(app->keyWindow(), window.get()) << "the window keeps the keyboard";
    EXPECT_FALSE(QApplication::activePopupWidget());
    EXPECT_TRUE(person.chooseMenuItem(QStringLiteral("Edit"), QStringLiteral("Delete Rule"))) << "validated again as it opens";
    EXPECT_EQ(commands->performed, QStringList{QStringLiteral("deleteRule:")});

    QMenu* view = person.openMenu(QStringLiteral("View"));
    ASSERT_TRUE(view);
    EXPECT_EQ(WindowUser::menuItemTexts(view),
              (QStringList{QStringLiteral("Hide Sidebar\tMeta+Ctrl+S"), QStringLiteral("Next Page\tCtrl+Right")}));
    EXPECT_TRUE(person.chooseMenuItem(view, QStringLiteral("Hide Sidebar")));
    commands->sidebarShown = false;
    view = person.openMenu(QStringLiteral("View"));
    ASSERT_TRUE(view);
    EXPECT_EQ(WindowUser::menuItemTexts(view).front(), QStringLiteral("Show Sidebar\tMeta+Ctrl+S")) << "the title validation set";
    person.closeMenus();
    EXPECT_EQ(commands->performed, (QStringList{QStringLiteral("deleteRule:"), QStringLiteral("toggleSidebar:")}));

    // The same items answer their keys, typed as Ctrl.
    person.press(QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    EXPECT_EQ(commands->performed.back(), QStringLiteral("newRule:"));
}

TEST_F(WindowUserTest, KeyHintsNameTheKeysALinuxKeyboardHas)
{
    struct Case {
        QString key;
        std::uint64_t mask;
        const char* hint;
    };
    const Case cases[] = {
        {QStringLiteral("q"), EventModifierFlagCommand, "Ctrl+Q"},
        {QStringLiteral("Q"), EventModifierFlagCommand, "Ctrl+Shift+Q"},
        {QStringLiteral(","), EventModifierFlagCommand, "Ctrl+,"},
        {QStringLiteral("?"), EventModifierFlagCommand, "Ctrl+?"},
        {QString(QChar(0x08)), EventModifierFlagCommand, "Ctrl+Backspace"},
        {QString(QChar(0x7F)), EventModifierFlagCommand, "Ctrl+Backspace"},
        {QString(QChar(0xF728)), 0, "Del"},
        {QString(QChar(0xF700)), EventModifierFlagCommand | EventModifierFlagOption, "Ctrl+Alt+Up"},
        {QStringLiteral("s"), EventModifierFlagCommand | EventModifierFlagControl, "Meta+Ctrl+S"},
        {QString(QChar(0xF704)), 0, "F1"},
        {QStringLiteral("\r"), EventModifierFlagCommand, "Ctrl+Return"},
        {QString(QChar(0x1B)), 0, "Esc"},
        {QStringLiteral("1"), EventModifierFlagControl, "Meta+1"},
        {QString(), EventModifierFlagCommand, ""},
        {QString(QChar(0x01)), EventModifierFlagCommand, ""},
    };
    for (const auto& c : cases) {
        MenuItem item(QStringLiteral("Item"), QStringLiteral("save:"), c.key);
        item.setKeyEquivalentModifierMask(c.mask);
        EXPECT_EQ(Menu::keyEquivalentHint(item), QString::fromUtf8(c.hint)) << "key U+" << std::hex << (c.key.isEmpty() ? 0 : c.key.at(0).unicode());
    }
}

} // namespace
