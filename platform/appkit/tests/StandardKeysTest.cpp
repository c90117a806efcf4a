// The keys a person on a Linux desktop expects of every window, pressed through the window system's route:
// Esc cancels a sheet or panel as its cancel button would (also while a field is being edited), Return in a
// field that does nothing with it presses the default button, Ctrl+W
// closes the key window, a window that draws its own close button included, unless the menu takes the key,
// and the edit keys select all, copy, cut, paste, undo and redo in text fields and tables.

#include "AppKitTestSupport.h"

#include "appkit/Button.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Panel.h"
#include "appkit/Pasteboard.h"
#include "appkit/TableColumn.h"
#include "appkit/TableView.h"
#include "appkit/Text.h"
#include "appkit/TextField.h"
#include "appkit/WindowController.h"
#include "testsupport/WindowUser.h"

#include <gtest/gtest.h>

using namespace NS;
using fwtest::Role;
using fwtest::WindowUser;

namespace {

// A sheet's controller, as a document's or an inspector's: cancel: ends the sheet.
class SheetController : public WindowController {
public:
    using WindowController::WindowController;
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"cancel:")
            return [this](const ObjectRef&) {
                performed << QStringLiteral("cancel:");
                if (auto w = window(); w && w->sheetParent())
                    w->sheetParent()->endSheet(w, ModalResponseCode::Cancel);
            };
        if (action == u"commit:")
            return [this](const ObjectRef&) { performed << QStringLiteral("commit:"); };
        if (action == u"fieldAction:")
            return [this](const ObjectRef&) { performed << QStringLiteral("fieldAction:"); };
        return WindowController::actionHandler(action);
    }
    QStringList performed;
};

// A borderless window that draws its own close button and closes itself.
class DrawnFrameWindow : public Window {
public:
    using Window::Window;
    bool canBecomeKeyWindow() const override { return true; }
    void performClose(const ObjectRef&) override { close(); }
};

class StandardKeysTest : public fwtest::AppKitTest {
protected:
    void TearDown() override
    {
        app->setMainMenu(nullptr);
        AppKitTest::TearDown();
    }
    Ref<Window> makeParent()
    {
        auto parent = make<Window>(makeRect(100, 100, 400, 300), WindowStyleMaskTitled | WindowStyleMaskClosable);
        parent->setTitle(QStringLiteral("Rules"));
        parent->makeKeyAndOrderFront(nullptr);
        return parent;
    }
    // A sheet with a field, and a Cancel button (Esc) when asked.
    Ref<Window> makeSheet(bool withCancelButton)
    {
        auto sheet = make<Window>(makeRect(0, 0, 300, 120), 0);
        controller = make<SheetController>(sheet);
        auto content = make<View>(makeRect(0, 0, 300, 120));
        sheet->setContentView(content);
        field = make<TextField>(makeRect(20, 70, 200, 22));
        field->setPlaceholderString(QStringLiteral("Port"));
        content->addSubview(field);
        auto ok = Button::buttonWithTitle(QStringLiteral("OK"), controller, QStringLiteral("commit:"));
        ok->setFrame(makeRect(200, 10, 90, 32));
        ok->setKeyEquivalent(QStringLiteral("\r"));
        content->addSubview(ok);
        if (withCancelButton) {
            cancelButton = Button::buttonWithTitle(QStringLiteral("Cancel"), nullptr, QStringLiteral("cancelButton:"));
            cancelButton->setTarget(cancelTarget = make<SheetController>());
            cancelButton->setAction(QStringLiteral("cancel:"));
            cancelButton->setKeyEquivalent(QStringLiteral("\x1b"));
            cancelButton->setFrame(makeRect(100, 10, 90, 32));
            content->addSubview(cancelButton);
        }
        return sheet;
    }

    Ref<SheetController> controller, cancelTarget;
    Ref<TextField> field;
    Ref<Button> cancelButton;
};

} // namespace

TEST_F(StandardKeysTest, EscCancelsASheetAsItsCancelButtonOrItsControllerWould)
{
    struct Case {
        const char* name;
        bool cancelButton;
        bool editing; // Esc pressed while the field is being edited
    };
    for (const Case& c : {Case{"with a cancel button", true, false}, Case{"without a button: its controller", false, false},
                          Case{"while a field is edited", false, true}, Case{"a button while a field is edited", true, true}}) {
        SCOPED_TRACE(c.name);
        auto parent = makeParent();
        auto sheet = makeSheet(c.cancelButton);
        std::optional<ModalResponse> ended;
        parent->beginSheet(sheet, [&](ModalResponse code) { ended = code; });
        ASSERT_TRUE(sheet->isKeyWindow());
        WindowUser person(sheet);
        if (c.editing) {
            sheet->makeFirstResponder(field);
            person.type(QStringLiteral("80"));
            ASSERT_TRUE(field->currentEditor());
        }
        person.press(Qt::Key_Escape);
        if (c.cancelButton) {
            EXPECT_EQ(cancelTarget->performed, QStringList{"cancel:"}) << "the cancel button was clicked";
            EXPECT_TRUE(controller->performed.isEmpty());
            sheet->sheetParent()->endSheet(sheet, ModalResponseCode::Cancel);
        } else {
            EXPECT_EQ(controller->performed, QStringList{"cancel:"});
        }
        EXPECT_EQ(ended, std::optional<ModalResponse>(ModalResponseCode::Cancel));
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(app->beepCount(), 0);
        parent->orderOut(nullptr);
    }
}

TEST_F(StandardKeysTest, ReturnInAFieldPressesTheDefaultButtonUnlessTheFieldActsOnIt)
{
    struct Case {
        const char* name;
        bool fieldHasAction;
        QStringList performed;
    };
    for (const Case& c : {Case{"a field with no action: the sheet's OK", false, {"commit:"}},
                          Case{"a field that acts on Return keeps it", true, {"fieldAction:"}}}) {
        SCOPED_TRACE(c.name);
        auto parent = makeParent();
        auto sheet = makeSheet(true);
        if (c.fieldHasAction) {
            field->setTarget(controller);
            field->setAction(QStringLiteral("fieldAction:"));
        }
        parent->beginSheet(sheet, [](ModalResponse) {});
        WindowUser person(sheet);
        sheet->makeFirstResponder(field);
        person.type(QStringLiteral("8080"));
        ASSERT_TRUE(field->currentEditor());
        controller->performed.clear();
        person.press(Qt::Key_Return);
        // The typed text is the field's before the button acts.
        EXPECT_EQ(field->stringValue(), QStringLiteral("8080"));
        EXPECT_EQ(controller->performed, c.performed);
        EXPECT_EQ(app->beepCount(), 0);
        parent->endSheet(sheet, ModalResponseCode::Cancel);
        parent->orderOut(nullptr);
    }
}

TEST_F(StandardKeysTest, EscClosesAPanelWithACloseButtonAndLeavesOtherWindowsOpen)
{
    auto panel = make<Panel>(makeRect(100, 100, 240, 120), WindowStyleMaskTitled | WindowStyleMaskClosable);
    panel->makeKeyAndOrderFront(nullptr);
    WindowUser(panel).press(Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());

    auto fixed = make<Panel>(makeRect(100, 100, 240, 120), WindowStyleMaskTitled);
    fixed->makeKeyAndOrderFront(nullptr);
    WindowUser(fixed).press(Qt::Key_Escape);
    EXPECT_TRUE(fixed->isVisible()) << "a panel without a close button or a cancel cannot be cancelled";
    EXPECT_EQ(app->beepCount(), 1);

    auto document = makeParent();
    WindowUser(document).press(Qt::Key_Escape);
    EXPECT_TRUE(document->isVisible()) << "Esc does not close a document window";
}

TEST_F(StandardKeysTest, CtrlWClosesTheKeyWindowUnlessTheMenuTakesIt)
{
    auto titled = makeParent();
    WindowUser(titled).press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(titled->isVisible());

    // A borderless window with a close button of its own drawing (a HUD window) closes too.
    auto drawn = make<DrawnFrameWindow>(makeRect(100, 100, 240, 120), WindowStyleMaskBorderless);
    drawn->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(drawn->isKeyWindow());
    WindowUser(drawn).press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(drawn->isVisible());
    EXPECT_EQ(app->beepCount(), 0);

    // A sheet has no close button: the key beeps and the sheet stays.
    auto parent = makeParent();
    auto sheet = makeSheet(false);
    parent->beginSheet(sheet, {});
    WindowUser(sheet).press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(app->beepCount(), 1);
    parent->endSheet(sheet);

    // The menu's own Ctrl+W item comes first.
    auto mainMenu = make<Menu>(QStringLiteral("Main"));
    auto file = make<Menu>(QStringLiteral("File"));
    auto fileItem = make<MenuItem>(QStringLiteral("File"), QString(), QString());
    fileItem->setSubmenu(file);
    mainMenu->addItem(fileItem);
    auto target = make<SheetController>();
    file->addItemWithTitle(QStringLiteral("Close Tab"), QStringLiteral("commit:"), QStringLiteral("w"))->setTarget(target);
    app->setMainMenu(mainMenu);
    WindowUser(parent).press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(target->performed, QStringList{"commit:"});
    EXPECT_TRUE(parent->isVisible());
}

namespace {

// A window with a text field and a table of five rows whose controller copies the selected rows, as a
// program's window controller does through the responder chain.
class RowsController : public View, public TableViewDataSource {
public:
    using View::View;
    std::optional<long> numberOfRowsInTableView(TableView*) override { return 5; }
    std::optional<QVariant> objectValueForTableColumn(TableView*, TableColumn*, long row) override
    {
        return QStringLiteral("row %1").arg(row);
    }
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"copy:" && table && table->numberOfSelectedRows() > 0)
            return [this](const ObjectRef&) {
                QStringList rows;
                for (quint64 row : table->selectedRowIndexes().indexes())
                    rows << QStringLiteral("row %1").arg(row);
                Pasteboard::generalPasteboard()->clearContents();
                Pasteboard::generalPasteboard()->setStringForType(rows.join(u'\n'), PasteboardTypeString);
            };
        return View::actionHandler(action);
    }
    TableView* table = nullptr;
};

class EditKeysTest : public StandardKeysTest {
protected:
    Ref<Window> makeWindow()
    {
        auto window = make<Window>(makeRect(100, 100, 360, 240), WindowStyleMaskTitled | WindowStyleMaskClosable);
        window->setTitle(QStringLiteral("Rules"));
        rows = make<RowsController>(makeRect(0, 0, 360, 240));
        window->setContentView(rows);
        field = make<TextField>(makeRect(20, 200, 200, 22));
        field->setPlaceholderString(QStringLiteral("Name"));
        rows->addSubview(field);
        table = make<TableView>(makeRect(20, 20, 300, 160));
        auto column = make<TableColumn>(QStringLiteral("name"));
        column->setWidth(280);
        table->addTableColumn(column);
        table->setDataSource(rows);
        table->setAllowsMultipleSelection(true);
        rows->table = table.get();
        rows->addSubview(table);
        table->reloadData();
        window->makeKeyAndOrderFront(nullptr);
        return window;
    }
    static QString clipboard() { return Pasteboard::generalPasteboard()->stringForType(PasteboardTypeString); }
    Ref<RowsController> rows;
    Ref<TableView> table;
};

} // namespace

TEST_F(EditKeysTest, TheEditKeysOfLinuxSelectCopyCutPasteAndUndoInATextField)
{
    auto window = makeWindow();
    WindowUser person(window);
    window->makeFirstResponder(field);
    person.type(QStringLiteral("hello"));
    const auto shown = [&] { return field->currentEditor() ? field->currentEditor()->string() : field->stringValue(); };

    struct Step {
        const char* keys; // pressed, or typed when it starts with a quote
        const char* text; // the field's text after it
        const char* clipboard; // nullptr: unchanged
    };
    const Step steps[] = {
        {"Ctrl+A", "hello", nullptr},
        {"'x", "x", nullptr},            // typing replaces what Ctrl+A selected, never types "a"
        {"Ctrl+Z", "hello", nullptr},    // the typed run undoes as one
        {"Ctrl+Shift+Z", "x", nullptr},
        {"'yz", "xyz", nullptr},
        {"Ctrl+Z", "x", nullptr},
        {"Ctrl+Z", "hello", nullptr},
        {"Ctrl+A", "hello", nullptr},
        {"Ctrl+C", "hello", "hello"},
        {"Ctrl+X", "", "hello"},
        {"Ctrl+V", "hello", "hello"},
        {"Ctrl+V", "hellohello", "hello"},
        {"Ctrl+Z", "hello", "hello"},    // a paste undoes on its own
        {"Ctrl+B", "hello", "hello"},    // a Ctrl key without a command types nothing (a beep)
    };
    for (const Step& step : steps) {
        const QString keys = QString::fromUtf8(step.keys);
        if (keys.startsWith(u'\''))
            person.type(keys.mid(1));
        else
            person.press(QKeySequence(keys));
        EXPECT_EQ(shown(), QString::fromUtf8(step.text)) << step.keys;
        if (step.clipboard)
            EXPECT_EQ(clipboard(), QString::fromUtf8(step.clipboard)) << step.keys;
    }
    EXPECT_EQ(app->beepCount(), 1) << "Ctrl+B";

    // Once the editing ends its changes are no longer undone through the field.
    window->makeFirstResponder(nullptr);
    EXPECT_EQ(field->stringValue(), QStringLiteral("hello"));
    person.press(QKeySequence(QStringLiteral("Ctrl+Z")));
    EXPECT_EQ(field->stringValue(), QStringLiteral("hello"));
}

TEST_F(EditKeysTest, CtrlASelectsEveryRowOfATableAndCtrlCReachesTheCopyOfTheResponderChain)
{
    auto window = makeWindow();
    WindowUser person(window);
    person.clickAt(person.middleOfRow(table, 1));
    ASSERT_EQ(table->selectedRow(), 1);
    Pasteboard::generalPasteboard()->clearContents();
    person.press(QKeySequence(QStringLiteral("Ctrl+C")));
    EXPECT_EQ(clipboard(), QStringLiteral("row 1"));
    person.press(QKeySequence(QStringLiteral("Ctrl+A")));
    EXPECT_EQ(table->numberOfSelectedRows(), 5);
    person.press(QKeySequence(QStringLiteral("Ctrl+C")));
    EXPECT_EQ(clipboard(), QStringLiteral("row 0\nrow 1\nrow 2\nrow 3\nrow 4"));
    EXPECT_EQ(app->beepCount(), 0);
    person.press(QKeySequence(QStringLiteral("Ctrl+V")));
    EXPECT_EQ(app->beepCount(), 1) << "nothing in the window pastes";
}
