// A window's toolbar as a person meets it: the row under the menu bar with each item's image and label in the
// display mode, tool tips, items validated when the window opens and after each event, a click sending the
// item's action up the responder chain, and a search field in the row that takes the keyboard.

#include "AppKitTestSupport.h"

#include "appkit/Button.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/SearchField.h"
#include "appkit/Toolbar.h"
#include "appkit/ToolbarItem.h"
#include "appkit/Window.h"
#include "testsupport/AccessibilityClient.h"
#include "testsupport/WindowUser.h"

#include <QMenuBar>
#include <gtest/gtest-spi.h>

using namespace NS;
using fwtest::Role;
using fwtest::AccessibilityClient;
using fwtest::WindowUser;

namespace {

// The window's content: answers the items' actions and validates them as a window controller would, one
// item by its toolbar validation, another only by the general one.
class ToolbarCommands : public View {
public:
    using View::View;
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"newRule:" || action == u"deleteRule:" || action == u"refresh:")
            return [this, action](const ObjectRef& sender) {
                performed << action;
                senders.push_back(sender);
            };
        if (action == u"allowDeleting:")
            return [this](const ObjectRef&) { canDelete = true; };
        return View::actionHandler(action);
    }
    std::optional<bool> validateToolbarItem(ToolbarItem* item) override
    {
        if (item->action() == u"deleteRule:") {
            item->setToolTip(canDelete ? QStringLiteral("Delete the selected rule") : QStringLiteral("Nothing to delete"));
            return canDelete;
        }
        return std::nullopt;
    }
    std::optional<bool> validateUserInterfaceItem(ValidatedUserInterfaceItem* item) override
    {
        ++generalValidations;
        return item->action() != u"refresh:" || canRefresh;
    }
    bool acceptsFirstResponder() override { return true; }

    QStringList performed;
    std::vector<ObjectRef> senders;
    bool canDelete = false, canRefresh = true;
    int generalValidations = 0;
};

class ToolbarItems : public Object, public ToolbarDelegate {
public:
    std::optional<Ref<ToolbarItem>> itemForItemIdentifier(Toolbar*, const QString& id, bool) override
    {
        auto item = make<ToolbarItem>(id);
        item->setLabel(id);
        if (id == u"Search") {
            auto field = make<SearchField>(makeRect(0, 0, 160, 22));
            field->setPlaceholderString(QStringLiteral("Search rules"));
            item->setView(field);
            return item;
        }
        item->setAction(id == u"New" ? QStringLiteral("newRule:") : id == u"Delete" ? QStringLiteral("deleteRule:")
                                                                                      : QStringLiteral("refresh:"));
        item->setToolTip(QStringLiteral("Tip of ") + id);
        item->setImage(icon);
        return item;
    }
    std::optional<QStringList> defaultItemIdentifiers(Toolbar*) override
    {
        return QStringList{"New", "Delete", "Refresh", ToolbarSpaceItemIdentifier, ToolbarFlexibleSpaceItemIdentifier, "Search"};
    }
    Ref<Image> icon;
};

class ToolbarWindowTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        items = make<ToolbarItems>();
        items->icon = Image::imageWithSize(makeSize(32, 32), false, [](const Rect&) { return true; });
        items->icon->setName(QStringLiteral("ToolbarWindowTestIcon"));
        // A main menu, so the window shows a menu bar above its toolbar.
        auto mainMenu = make<Menu>(QStringLiteral("Main Menu"));
        auto file = make<Menu>(QStringLiteral("File"));
        file->addItemWithTitle(QStringLiteral("New Rule…"), QStringLiteral("newRule:"), QStringLiteral("n"));
        auto fileItem = make<MenuItem>(QStringLiteral("File"), QString(), QString());
        fileItem->setSubmenu(file);
        mainMenu->addItem(fileItem);
        app->setMainMenu(mainMenu);
    }
    void TearDown() override
    {
        if (window)
            window->orderOut(nullptr);
        app->setMainMenu(nullptr);
        items->icon->setName(QString());
        AppKitTest::TearDown();
    }

    // A titled window with the toolbar, its content first responder (the items' actions reach it through
    // the responder chain), and a button that allows deleting, opened.
    void open(ToolbarDisplayMode mode = ToolbarDisplayMode::Default)
    {
        window = make<Window>(makeRect(100, 100, 560, 200), WindowStyleMaskTitled | WindowStyleMaskClosable | WindowStyleMaskResizable);
        window->setTitle(QStringLiteral("Rules"));
        commands = make<ToolbarCommands>(makeRect(0, 0, 560, 200));
        window->setContentView(commands);
        auto allow = Button::buttonWithTitle(QStringLiteral("Allow Deleting"), nullptr, QStringLiteral("allowDeleting:"));
        allow->setFrame(makeRect(10, 10, 140, 28));
        commands->addSubview(allow);
        toolbar = make<Toolbar>(QStringLiteral("ToolbarWindowTest"));
        toolbar->setDelegate(items);
        toolbar->setDisplayMode(mode);
        window->setToolbar(toolbar);
        window->makeFirstResponder(commands);
        window->makeKeyAndOrderFront(nullptr);
    }

    Ref<ToolbarItems> items;
    Ref<Window> window;
    Ref<ToolbarCommands> commands;
    Ref<Toolbar> toolbar;
};

TEST_F(ToolbarWindowTest, TheRowSitsUnderTheMenuBarAndShowsImagesAndLabelsByDisplayMode)
{
    const struct {
        ToolbarDisplayMode mode;
        bool images, labels;
    } cases[] = {
        {ToolbarDisplayMode::Default, true, true},
        {ToolbarDisplayMode::IconAndLabel, true, true},
        {ToolbarDisplayMode::IconOnly, true, false},
        {ToolbarDisplayMode::LabelOnly, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        open(c.mode);
        WindowUser person(window);
        EXPECT_EQ(person.toolbarItemTitles(), (QStringList{"New", "Delete", "Refresh", "Search"})) << "spaces are no items";
        // The row lies between the menu bar and the content, across the whole width.
        QMenuBar* bar = person.menuBar();
        ASSERT_TRUE(bar);
        View* row = toolbar->toolbarView();
        const Rect rowInWindow = row->convertRectToView(row->bounds(), nullptr);
        const double rowTop = window->frame().size.height - NSMaxY(rowInWindow); // from the top, as Qt counts
        EXPECT_GE(rowTop, bar->geometry().bottom()) << "the toolbar is not under the menu bar";
        EXPECT_NEAR(NSMinY(rowInWindow), NSMaxY(window->contentView()->frame()), 0.5);
        EXPECT_DOUBLE_EQ(rowInWindow.size.width, window->frame().size.width);

        const auto rowRef = std::dynamic_pointer_cast<View>(row->weak_from_this().lock());
        const QStringList strings = person.drawnStrings(rowRef);
        const QStringList images = person.drawnImages(rowRef);
        for (const QString label : {"New", "Delete", "Refresh", "Search"})
            EXPECT_EQ(strings.contains(label), c.labels) << label.toStdString();
        EXPECT_EQ(images.count(QStringLiteral("ToolbarWindowTestIcon")), c.images ? 3 : 0);
        EXPECT_TRUE(person.find(Role::SearchField, QStringLiteral("Search rules"))) << "the item's view is in the row";
        window->orderOut(nullptr);
    }
}

TEST_F(ToolbarWindowTest, ItemsAreValidatedWhenTheWindowOpensAndAfterEachEventAndClicksGoUpTheResponderChain)
{
    open();
    WindowUser person(window);
    const auto newItem = person.toolbarItem(QStringLiteral("New"));
    const auto deleteItem = person.toolbarItem(QStringLiteral("Delete"));
    const auto refreshItem = person.toolbarItem(QStringLiteral("Refresh"));
    ASSERT_TRUE(newItem && deleteItem && refreshItem);
    // Opened: the item its validator refuses is disabled and says why; the others are enabled.
    EXPECT_TRUE(newItem->isEnabled());
    EXPECT_FALSE(deleteItem->isEnabled());
    EXPECT_EQ(deleteItem->toolTip(), QStringLiteral("Nothing to delete"));
    EXPECT_TRUE(refreshItem->isEnabled());
    EXPECT_GT(commands->generalValidations, 0) << "items without a toolbar validation ask the general one";

    // A click on a disabled item does nothing; on an enabled one it sends the action with the item as sender.
    person.click(deleteItem);
    person.click(newItem);
    EXPECT_EQ(commands->performed, QStringList{"newRule:"});
    ASSERT_EQ(commands->senders.size(), 1u);
    EXPECT_EQ(commands->senders[0], newItem);

    // The state changes with a person's click elsewhere: the item follows once that event is handled.
    person.click(Role::Button, QStringLiteral("Allow Deleting"));
    EXPECT_TRUE(deleteItem->isEnabled());
    EXPECT_EQ(deleteItem->toolTip(), QStringLiteral("Delete the selected rule"));
    person.click(deleteItem);
    EXPECT_EQ(commands->performed, (QStringList{"newRule:", "deleteRule:"}));

    // An item no responder takes is disabled.
    window->makeFirstResponder(nullptr);
    person.press(Qt::Key_Shift); // any event
    EXPECT_FALSE(newItem->isEnabled());

    // A press let go outside its item sends nothing.
    window->makeFirstResponder(commands);
    person.press(Qt::Key_Shift);
    ASSERT_TRUE(newItem->isEnabled());
    person.drag(person.middleOf(newItem), makePoint(300, 40));
    EXPECT_EQ(commands->performed.size(), 2);
}

// Without a mouse: Tab reaches the row of items, the arrows move over its enabled items, Space clicks the
// focused one; a click on an item leaves the keyboard where it was.
TEST_F(ToolbarWindowTest, TheKeyboardReachesTheItemsAndAClickLeavesTheFocusAlone)
{
    open();
    WindowUser person(window);
    for (const auto& item : person.toolbarItems())
        item->setTarget(commands); // reached from any first responder
    person.press(Qt::Key_Shift);   // validated with their target
    person.click(person.toolbarItem(QStringLiteral("New")));
    EXPECT_EQ(window->firstResponder(), commands) << "a click on an item takes no focus";

    window->makeFirstResponder(nullptr);
    person.press(Qt::Key_Tab);
    View* row = toolbar->toolbarView();
    ASSERT_EQ(window->firstResponder().get(), row) << "the row comes first, at the top";
    person.press(Qt::Key_Right); // over the disabled Delete to Refresh
    const AccessibilityClient client(window);
    QAccessibleInterface* bar = client.find(QAccessible::ToolBar, QString());
    ASSERT_TRUE(bar);
    ASSERT_TRUE(bar->focusChild());
    EXPECT_EQ(bar->focusChild()->text(QAccessible::Name), QStringLiteral("Refresh"));
    EXPECT_TRUE(bar->focusChild()->state().focused) << "the item reads as focused";
    EXPECT_FALSE(bar->state().focused) << "the item has the focus, not its row as well";
    commands->performed.clear();
    person.press(Qt::Key_Space);
    EXPECT_EQ(commands->performed, QStringList{QStringLiteral("refresh:")});
    person.press(Qt::Key_Left);
    person.press(Qt::Key_Space);
    EXPECT_EQ(commands->performed, (QStringList{QStringLiteral("refresh:"), QStringLiteral("newRule:")}));
}

TEST_F(ToolbarWindowTest, ValidationThatChangesNothingRedrawsNothing)
{
    open();
    window->displayIfNeeded();
    ASSERT_FALSE(window->viewsNeedDisplay());
    toolbar->validateVisibleItems();
    EXPECT_FALSE(window->viewsNeedDisplay()) << "the same label, image and state again are no change";
    commands->canRefresh = false;
    toolbar->validateVisibleItems();
    EXPECT_FALSE(toolbar->itemWithIdentifier(QStringLiteral("Refresh"))->isEnabled());
    EXPECT_TRUE(window->viewsNeedDisplay()) << "a disabled item is drawn again";
}

TEST_F(ToolbarWindowTest, TipsShowForTheItemUnderThePointerAndTheSearchFieldTakesTheKeyboard)
{
    open();
    WindowUser person(window);
    const auto refresh = person.toolbarItem(QStringLiteral("Refresh"));
    ASSERT_TRUE(refresh);
    EXPECT_EQ(person.toolTipAt(person.middleOf(refresh)), QStringLiteral("Tip of Refresh"));
    EXPECT_EQ(person.toolTipAt(person.middleOf(person.toolbarItem(QStringLiteral("New")))), QStringLiteral("Tip of New"));

    // The search item is its field: a click puts the keyboard there and typing fills it.
    const auto search = person.toolbarItem(QStringLiteral("Search"));
    ASSERT_TRUE(search && search->view());
    person.click(search);
    auto* field = dynamic_cast<SearchField*>(search->view().get());
    ASSERT_TRUE(field->currentEditor()) << "the search field has the keyboard";
    // With the keyboard in the field the content's commands are out of the responder chain: the items
    // change, and the field keeps the keyboard.
    EXPECT_FALSE(person.toolbarItem(QStringLiteral("New"))->isEnabled());
    person.type(QStringLiteral("curl"));
    EXPECT_TRUE(field->currentEditor());
    EXPECT_EQ(field->stringValue(), QStringLiteral("curl"));

    // A person looking for an item that is not there is told what there is.
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                             &failures);
        EXPECT_FALSE(person.toolbarItem(QStringLiteral("Print")));
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("\"New\", \"Delete\", \"Refresh\", \"Search\""),
              std::string::npos)
        << failures.GetTestPartResult(0).message();
}

} // namespace
