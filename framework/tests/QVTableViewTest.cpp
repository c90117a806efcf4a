// The framework's table view: its keys (arrows, Return, the delete keys, Space), the selection step at
// mouse-down and the rule that a row's pop-up opens only on a click into the row that already was the only
// selected one, context menus, cancelling an edit, drag images, and the table-column helpers. Each optional
// delegate operation is tried both answered and not answered.

#include "QVTableCells.h"
#include "QVTableView.h"
#include "QVTableViewExtensions.h"

#include "appkit/ArrayController.h"
#include "appkit/ButtonCell.h"
#include "appkit/Image.h"
#include "appkit/KeyCodes.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/Menu.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/TableColumn.h"
#include "appkit/Text.h"
#include "appkit/TextFieldCell.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/NotificationCenter.h"

#include <functional>

using NS::Ref;

namespace {

// Rows with a name, a note, a check box and a verdict (a pop-up index).
class Model : public NS::Object, public NS::TableViewDataSource, public QVTableViewDataSource {
public:
    explicit Model(long rows = 10)
    {
        for (long r = 0; r < rows; ++r) {
            names.push_back(QStringLiteral("row %1").arg(r));
            on.push_back(false);
            verdict.push_back(0);
        }
    }
    std::optional<long> numberOfRowsInTableView(NS::TableView*) override { return long(names.size()); }
    std::optional<QVariant> objectValueForTableColumn(NS::TableView*, NS::TableColumn* column, long row) override
    {
        if (!answersValues)
            return std::nullopt;
        const QString id = column->identifier();
        if (id.startsWith(u"on"))
            return QVariant(on[size_t(row)]);
        if (id == u"verdict")
            return QVariant(qlonglong(verdict[size_t(row)]));
        return names[size_t(row)];
    }
    std::optional<bool> setObjectValue(NS::TableView*, const QVariant& value, NS::TableColumn* column, long row) override
    {
        if (!answersSet)
            return std::nullopt;
        writes.emplace_back(column->identifier(), row);
        const QString id = column->identifier();
        if (id.startsWith(u"on"))
            on[size_t(row)] = value.toBool();
        else if (id == u"verdict")
            verdict[size_t(row)] = value.toLongLong();
        else
            names[size_t(row)] = value.toString();
        return true;
    }
    std::optional<Ref<NS::Image>> dragImageForRowsWithIndexes(NS::TableView*, const NS::IndexSet& rows,
                                                              const std::vector<Ref<NS::TableColumn>>& columns,
                                                              const Ref<NS::Event>&, NS::Point* offset) override
    {
        if (!dragImage)
            return std::nullopt;
        draggedRows = rows;
        draggedColumns = long(columns.size());
        if (offset)
            *offset = NS::Point{offset->x + 4, offset->y + 5};
        return dragImage;
    }

    std::vector<QString> names;
    std::vector<bool> on;
    std::vector<long> verdict;
    bool answersValues = true, answersSet = true;
    std::vector<std::pair<QString, long>> writes;
    Ref<NS::Image> dragImage;
    NS::IndexSet draggedRows;
    long draggedColumns = -1;
};

// A delegate whose optional operations answer only when a test gives them an answer.
class Delegate : public NS::Object,
                 public NS::TableViewDelegate,
                 public QVTableViewDelegate,
                 public QVViewMenuDelegate,
                 public NS::ActionTarget {
public:
    std::optional<bool> processKeyDown(NS::TableView*, const Ref<NS::Event>&) override
    {
        ++processKeyCalls;
        return processKey;
    }
    std::optional<bool> shouldEditTableColumn(NS::TableView*, NS::TableColumn* column, long) override
    {
        if (refuseEditing.isEmpty())
            return std::nullopt;
        return column->identifier() != refuseEditing;
    }
    std::optional<bool> shouldPreserveMultipleSelectionAtMouseDown(NS::TableView*, const Ref<NS::Event>&) override
    {
        ++preserveCalls;
        return preserve;
    }
    std::optional<NS::IndexSet> adjustSelectionIndexesForProposedSelection(NS::TableView*, const NS::IndexSet& proposed) override
    {
        if (!adjust)
            return std::nullopt;
        return adjust(proposed);
    }
    std::optional<Ref<NS::Menu>> willReturnMenu(NS::TableView*, const Ref<NS::Menu>& menu, NS::TableColumn* column) override
    {
        if (!columnMenu)
            return std::nullopt;
        columnMenuCalls.push_back({menu, column ? column->identifier() : QStringLiteral("-")});
        return columnMenu;
    }
    std::optional<Ref<NS::Menu>> willReturnMenu(NS::TableView*, const Ref<NS::Menu>&, const NS::Point& point,
                                                NS::TableColumn* column) override
    {
        headerPoint = point;
        headerColumn = column ? column->identifier() : QString();
        return headerMenu ? std::optional<Ref<NS::Menu>>(headerMenu) : std::nullopt;
    }
    std::optional<Ref<NS::Menu>> willReturnMenu(NS::View*, const Ref<NS::Menu>& menu, const Ref<NS::Event>& event) override
    {
        if (!eventMenu)
            return std::nullopt;
        eventMenuCalls.push_back({menu, event});
        return eventMenu;
    }
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (answersDelete && action == u"delete:")
            return [this](const NS::ObjectRef& sender) { deleteSenders.push_back(sender); };
        return {};
    }

    std::optional<bool> processKey;
    int processKeyCalls = 0;
    QString refuseEditing;
    std::optional<bool> preserve;
    int preserveCalls = 0;
    std::function<NS::IndexSet(const NS::IndexSet&)> adjust;
    Ref<NS::Menu> columnMenu, eventMenu, headerMenu;
    std::vector<std::pair<Ref<NS::Menu>, QString>> columnMenuCalls;
    std::vector<std::pair<Ref<NS::Menu>, Ref<NS::Event>>> eventMenuCalls;
    NS::Point headerPoint{-1, -1};
    QString headerColumn;
    bool answersDelete = false;
    std::vector<NS::ObjectRef> deleteSenders;
};

// An action target (double action, double-click target).
class Target : public NS::Object, public NS::ActionTarget {
public:
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (!action.endsWith(u':'))
            return {};
        return [this, action](const NS::ObjectRef& sender) { received.emplace_back(action, sender); };
    }
    std::vector<std::pair<QString, NS::ObjectRef>> received;
};

// An object whose key "target" holds the double-click target.
class Holder : public NS::Object {
public:
    QVariant valueForKey(const QString& key) const override
    {
        if (key == u"target")
            return NS::wrap(target);
        return NS::Object::valueForKey(key);
    }
    Ref<Target> target;
};

// A superview that answers "delete:" and "cancelOperation:" through the responder chain.
class ChainView : public NS::View {
public:
    using NS::View::View;
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"delete:" || action == u"cancelOperation:")
            return [this, action](const NS::ObjectRef&) { received.push_back(action); };
        return NS::View::actionHandler(action);
    }
    QStringList received;
};

// A table that offers the platform's selection-posting switches and logs them.
class SwitchingTable : public QVTableView {
public:
    using QVTableView::QVTableView;
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"disableSelectionPosting" || action == u"enableSelectionPostingAndPost")
            return [this, action](const NS::ObjectRef&) { log.push_back(action); };
        return QVTableView::actionHandler(action);
    }
    QStringList log;
};

// An editor registered with a controller, to see discardEditing arrive.
class RecordingEditor : public NS::Editor {
public:
    bool commitEditing() override { return true; }
    void discardEditing() override { ++discards; }
    int discards = 0;
};

class QVTableViewTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 400, 300), NS::WindowStyleMaskTitled);
        chain = NS::make<ChainView>(NS::makeRect(0, 0, 400, 300));
        window->contentView()->addSubview(chain);
        model = NS::make<Model>();
        delegate = NS::make<Delegate>();
    }
    void TearDown() override
    {
        if (table)
            table->abortEditing();
        fwtest::AppKitTest::TearDown();
    }

    template <class T = QVTableView> Ref<T> makeTable(const QStringList& columns = {"name", "note", "on"})
    {
        auto t = NS::make<T>(NS::makeRect(0, 0, 360, 250));
        for (const QString& id : columns) {
            auto column = NS::make<NS::TableColumn>(id);
            column->setWidth(100);
            if (id.startsWith(u"on")) {
                auto check = NS::make<NS::ButtonCell>();
                check->setButtonType(NS::ButtonType::Switch);
                column->setDataCell(check);
            } else if (id == u"verdict") {
                auto popUp = NS::make<QVTablePopUpCell>();
                popUp->addItemsWithTitles({QStringLiteral("Allow"), QStringLiteral("Deny")});
                column->setDataCell(popUp);
            } else {
                auto text = NS::make<NS::TextFieldCell>();
                text->setEditable(true);
                column->setDataCell(text);
            }
            t->addTableColumn(column);
        }
        t->setAllowsMultipleSelection(true);
        t->setDataSource(model);
        t->setDelegate(delegate);
        chain->addSubview(t);
        table = t;
        return t;
    }
    void makeKey() { window->makeKeyAndOrderFront(nullptr); }

    Ref<NS::Event> keyEvent(char16_t character, std::uint16_t code, std::uint64_t flags = 0)
    {
        const QString chars(QChar{character});
        return key(window, chars, code, flags);
    }
    // The window point of a cell's middle.
    NS::Point at(long column, long row)
    {
        const NS::Rect cell = table->frameOfCellAtColumn(column, row);
        return table->convertPointToView(NS::Point{NSMidX(cell), NSMidY(cell)}, nullptr);
    }
    Ref<NS::Event> down(long column, long row, std::uint64_t flags = 0, NS::EventType type = NS::EventType::LeftMouseDown)
    {
        const NS::Point p = at(column, row);
        return mouse(type, window, p.x, p.y, 1, flags);
    }
    // A click whose mouse-up is already queued (the tracking loops take only queued events).
    void clickCell(long column, long row, std::uint64_t flags = 0)
    {
        const NS::Point p = at(column, row);
        app->postEvent(mouse(NS::EventType::LeftMouseUp, window, p.x, p.y, 1, flags), false);
        table->mouseDown(down(column, row, flags));
        runOnce();
    }
    static NS::IndexSet rows(std::initializer_list<quint64> list)
    {
        NS::IndexSet s;
        for (quint64 r : list)
            s.addIndex(r);
        return s;
    }

    Ref<NS::Window> window;
    Ref<ChainView> chain;
    Ref<Model> model;
    Ref<Delegate> delegate;
    Ref<QVTableView> table;
};

// --- arrow keys ------------------------------------------------------------------------------------------------------

TEST_F(QVTableViewTest, ArrowKeysMoveASingleSelection)
{
    struct Case {
        const char* name;
        long rowCount;
        NS::IndexSet before;
        bool up;
        NS::IndexSet after;
    };
    const Case cases[] = {
        {"up with nothing selected takes the last row", 10, {}, true, rows({9})},
        {"down with nothing selected takes row 0", 10, {}, false, rows({0})},
        {"up on row 0 stays", 10, rows({0}), true, rows({0})},
        {"down on the last row stays", 10, rows({9}), false, rows({9})},
        {"up from 2, 5, 7 takes row 1 alone", 10, rows({2, 5, 7}), true, rows({1})},
        {"down from 2, 5, 7 takes row 8 alone", 10, rows({2, 5, 7}), false, rows({8})},
        {"down from 2, 5, 7 when 7 is last keeps row 7 alone", 8, rows({2, 5, 7}), false, rows({7})},
        {"an empty table changes nothing", 0, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model = NS::make<Model>(c.rowCount);
        delegate = NS::make<Delegate>();
        if (table)
            table->removeFromSuperview();
        makeTable();
        table->selectRowIndexes(c.before, false);
        const char16_t ch = c.up ? 0xF700 : 0xF701;
        table->keyDown(keyEvent(ch, c.up ? NS::KeyCode::UpArrow : NS::KeyCode::DownArrow, NS::EventModifierFlagFunction));
        EXPECT_EQ(table->selectedRowIndexes(), c.after);
        EXPECT_EQ(delegate->processKeyCalls, 0) << "the arrow rule consumed the key";
    }
}

TEST_F(QVTableViewTest, ModifiedArrowsGoToTheDelegateOnceAndThenToThePlatform)
{
    makeTable();
    table->selectRowIndexes(rows({4}), false);

    // Shift-up: not the arrow rule; the delegate does not take it, the platform extends the selection.
    delegate->processKey = false;
    table->keyDown(keyEvent(0xF700, NS::KeyCode::UpArrow, NS::EventModifierFlagShift | NS::EventModifierFlagFunction));
    EXPECT_EQ(delegate->processKeyCalls, 1);
    EXPECT_EQ(table->selectedRowIndexes(), rows({3, 4}));

    // Command-down taken by the delegate: nothing else happens.
    delegate->processKey = true;
    table->keyDown(keyEvent(0xF701, NS::KeyCode::DownArrow, NS::EventModifierFlagCommand | NS::EventModifierFlagFunction));
    EXPECT_EQ(delegate->processKeyCalls, 2);
    EXPECT_EQ(table->selectedRowIndexes(), rows({3, 4}));
}

// --- Space -----------------------------------------------------------------------------------------------------------

TEST_F(QVTableViewTest, SpaceTogglesTheCheckBoxesOfTheSelectedRows)
{
    struct Case {
        const char* name;
        std::vector<bool> onBefore; // rows 0..3
        NS::IndexSet selection;
        std::vector<bool> onAfter;
    };
    const Case cases[] = {
        {"mixed: all off", {false, true, false, true}, rows({0, 1, 2}), {false, false, false, true}},
        {"all off: all on", {false, false, false, true}, rows({0, 2}), {true, false, true, true}},
        {"all on: all off", {true, true, false, false}, rows({0, 1}), {false, false, false, false}},
        {"no selection: nothing written", {true, false, false, false}, {}, {true, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model = NS::make<Model>(4);
        model->on = c.onBefore;
        if (table)
            table->removeFromSuperview();
        makeTable();
        table->selectRowIndexes(c.selection, false);
        delegate->processKeyCalls = 0;
        table->keyDown(keyEvent(u' ', NS::KeyCode::Space));
        EXPECT_EQ(model->on, c.onAfter);
        EXPECT_EQ(model->writes.size(), size_t(c.selection.count()));
        EXPECT_EQ(delegate->processKeyCalls, 1);
    }
}

TEST_F(QVTableViewTest, SpaceIsLeftToThePlatformWithoutOneUsableCheckBoxColumn)
{
    struct Case {
        const char* name;
        QStringList columns;
        bool hideCheckBoxes, answersValues, answersSet, withDataSource;
    };
    const Case cases[] = {
        {"two check-box columns", {"name", "on", "on2"}, false, true, true, true},
        {"a check-box and a pop-up column", {"name", "on", "verdict"}, false, true, true, true},
        {"no check-box column", {"name", "note"}, false, true, true, true},
        {"a hidden check-box column", {"name", "on"}, true, true, true, true},
        {"a data source that reads no values", {"name", "on"}, false, false, true, true},
        {"a data source that takes no values", {"name", "on"}, false, true, false, true},
        {"no data source", {"name", "on"}, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model = NS::make<Model>(4);
        model->answersValues = c.answersValues;
        model->answersSet = c.answersSet;
        if (table)
            table->removeFromSuperview();
        makeTable(c.columns);
        if (c.hideCheckBoxes)
            table->tableColumnWithIdentifier(QStringLiteral("on"))->setHidden(true);
        table->selectRowIndexes(rows({1}), false);
        if (!c.withDataSource)
            table->setDataSource(nullptr);
        EXPECT_FALSE(table->_qv_performClickSelectedButtonCells());
        EXPECT_EQ(model->on, (std::vector<bool>{false, false, false, false}));
    }
}

// --- Return ----------------------------------------------------------------------------------------------------------

TEST_F(QVTableViewTest, ReturnEditsTheFirstEditableTextColumnOfTheOnlySelectedRow)
{
    makeTable();
    auto target = NS::make<Target>();
    table->setTarget(target);
    table->setDoubleAction(QStringLiteral("open:"));
    makeKey();

    table->selectRowIndexes(rows({3}), false);
    table->keyDown(keyEvent(u'\r', NS::KeyCode::Return));
    EXPECT_EQ(table->editedRow(), 3);
    EXPECT_EQ(table->editedColumn(), 0);
    EXPECT_TRUE(target->received.empty());
    auto editor = std::dynamic_pointer_cast<NS::Text>(window->fieldEditor(false, table));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->selectedRange(), (NS::Range{0, quint64(model->names[3].size())})) << "the whole text is selected";
    table->abortEditing();

    // The delegate refuses the first text column: the next one is edited. Enter works like Return.
    delegate->refuseEditing = QStringLiteral("name");
    table->keyDown(keyEvent(0x0003, 76));
    EXPECT_EQ(table->editedColumn(), 1);
    table->abortEditing();

    // A column whose text cell is not editable, or that is not editable itself, does not count.
    delegate->refuseEditing.clear();
    table->tableColumns()[0]->dataCell()->setEditable(false);
    table->tableColumns()[1]->setEditable(false);
    EXPECT_EQ(table->_qv_textCellColumnForRow(3), -1);
    table->keyDown(keyEvent(u'\r', NS::KeyCode::Return));
    EXPECT_EQ(table->editedRow(), -1);
    ASSERT_EQ(target->received.size(), 1u);
    EXPECT_EQ(target->received[0].first, u"open:");
    EXPECT_EQ(target->received[0].second, table);
}

TEST_F(QVTableViewTest, ReturnWithSeveralSelectedRowsSendsTheDoubleAction)
{
    makeTable();
    auto target = NS::make<Target>();
    table->setTarget(target);
    table->setDoubleAction(QStringLiteral("open:"));
    makeKey();
    table->selectRowIndexes(rows({1, 2}), false);
    table->keyDown(keyEvent(u'\r', NS::KeyCode::Return));
    EXPECT_EQ(table->editedRow(), -1);
    ASSERT_EQ(target->received.size(), 1u);
    EXPECT_EQ(target->received[0].first, u"open:");
}

TEST_F(QVTableViewTest, ReturnWithoutDoubleActionUsesTheDoubleClickTargetBinding)
{
    makeTable();
    makeKey();
    auto target = NS::make<Target>();
    auto holder = NS::make<Holder>();
    holder->target = target;
    table->selectRowIndexes(rows({1, 2}), false);

    // Bound with a selector name: that selector goes to the bound target.
    NS::bind(table, NS::DoubleClickTargetBinding, holder, QStringLiteral("target"),
             {{NS::SelectorNameBindingOption, QStringLiteral("showDetails:")}});
    table->keyDown(keyEvent(u'\r', NS::KeyCode::Return));
    ASSERT_EQ(target->received.size(), 1u);
    EXPECT_EQ(target->received[0].first, u"showDetails:");
    EXPECT_EQ(target->received[0].second, table);

    // Without the selector name option the key goes to the platform.
    NS::bind(table, NS::DoubleClickTargetBinding, holder, QStringLiteral("target"));
    delegate->processKeyCalls = 0;
    table->keyDown(keyEvent(u'\r', NS::KeyCode::Return));
    EXPECT_EQ(target->received.size(), 1u);
    NS::unbind(table.get(), NS::DoubleClickTargetBinding);
}

// --- delete keys -----------------------------------------------------------------------------------------------------

TEST_F(QVTableViewTest, EveryDeleteKeyDeletesThroughTheDelegateWhenItAnswers)
{
    makeTable();
    auto controller = NS::make<NS::ArrayController>();
    controller->setContent(QVariantList{QStringLiteral("a"), QStringLiteral("b")});
    NS::bind(table, NS::ContentBinding, controller, QStringLiteral("arrangedObjects"));
    delegate->answersDelete = true;
    const std::pair<char16_t, std::uint16_t> keys[] = {
        {0x0008, NS::KeyCode::Delete}, {0x007F, NS::KeyCode::Delete}, {0xF728, NS::KeyCode::ForwardDelete}, {0xF73E, 0}};
    for (const auto& [ch, code] : keys)
        table->keyDown(keyEvent(ch, code));
    ASSERT_EQ(delegate->deleteSenders.size(), 4u);
    EXPECT_EQ(delegate->deleteSenders[0], table);
    EXPECT_EQ(controller->arrangedObjects().size(), 2) << "the bound controller is not touched";
    EXPECT_EQ(app->beepCount(), 0);
    NS::unbind(table.get(), NS::ContentBinding);
}

TEST_F(QVTableViewTest, DeleteWithoutDelegateRemovesThroughTheBoundControllerOrBeeps)
{
    makeTable();
    auto controller = NS::make<NS::ArrayController>();
    controller->setContent(QVariantList{QStringLiteral("a"), QStringLiteral("b")});
    controller->setSelectionIndexes(NS::IndexSet(quint64(1)));
    NS::bind(table, NS::ContentBinding, controller, QStringLiteral("arrangedObjects"));

    table->keyDown(keyEvent(0x007F, NS::KeyCode::Delete));
    EXPECT_EQ(controller->arrangedObjects(), QVariantList{QStringLiteral("a")});
    EXPECT_EQ(app->beepCount(), 0);

    controller->setEditable(false); // cannot remove: beep, and the key is still taken
    table->keyDown(keyEvent(0x007F, NS::KeyCode::Delete));
    EXPECT_EQ(controller->arrangedObjects(), QVariantList{QStringLiteral("a")});
    EXPECT_EQ(app->beepCount(), 1);
    EXPECT_TRUE(chain->received.isEmpty());
    NS::unbind(table.get(), NS::ContentBinding);
}

TEST_F(QVTableViewTest, DeleteWithoutDelegateOrControllerGoesUpTheResponderChain)
{
    makeTable();
    makeKey();
    window->makeFirstResponder(std::static_pointer_cast<NS::Responder>(table));
    EXPECT_TRUE(table->_qv_delete());
    EXPECT_EQ(chain->received, QStringList{QStringLiteral("delete:")});

    // Nobody answers: the key is not handled.
    chain->removeFromSuperview();
    window->contentView()->addSubview(table);
    window->makeFirstResponder(std::static_pointer_cast<NS::Responder>(table));
    EXPECT_FALSE(table->_qv_delete());
}

// --- mouse-down ------------------------------------------------------------------------------------------------------

TEST_F(QVTableViewTest, ARowsPopUpOpensOnlyOnAClickIntoTheRowThatWasAlreadyTheOnlySelection)
{
    makeTable({"name", "verdict"});
    makeKey();
    NS::ScriptedResponder script;
    script.setHandler([](const NS::ScriptedResponder::Request&) { return NS::ScriptedResponder::Answer::menuItem(QStringLiteral("Deny")); });

    clickCell(1, 2); // selects row 2; the pop-up stays closed
    EXPECT_EQ(table->selectedRowIndexes(), rows({2}));
    EXPECT_FALSE(table->selectedCellShouldTrackMouse());
    EXPECT_TRUE(script.records().empty());
    EXPECT_EQ(model->verdict[2], 0);

    clickCell(1, 2); // the only selected row: the menu opens and the choice goes to the row
    EXPECT_TRUE(table->selectedCellShouldTrackMouse());
    ASSERT_EQ(script.records().size(), 1u);
    EXPECT_EQ(script.records()[0].request.kind, NS::ScriptedResponder::Kind::Menu);
    EXPECT_EQ(model->verdict[2], 1);

    clickCell(1, 5); // another row: selected first, no menu
    EXPECT_EQ(table->selectedRowIndexes(), rows({5}));
    EXPECT_FALSE(table->selectedCellShouldTrackMouse());
    EXPECT_EQ(script.records().size(), 1u);
    EXPECT_EQ(model->verdict[5], 0);
}

TEST_F(QVTableViewTest, TheTrackingFlagIsSharedByAllTablesAndFollowsTheLatestClick)
{
    makeTable();
    makeKey();
    auto other = NS::make<QVTableView>(NS::makeRect(0, 0, 10, 10));
    table->selectRowIndexes(rows({4}), false);
    clickCell(0, 4);
    EXPECT_TRUE(other->selectedCellShouldTrackMouse());
    EXPECT_TRUE(QVSelectedCellShouldTrackMouse(other.get()));
    clickCell(0, 6);
    EXPECT_FALSE(other->selectedCellShouldTrackMouse());
    EXPECT_FALSE(QVSelectedCellShouldTrackMouse(table.get()));
    EXPECT_TRUE(QVSelectedCellShouldTrackMouse(chain.get())) << "any other view answers yes";
}

TEST_F(QVTableViewTest, OutsideTheKeyWindowTheClickIsLeftToThePlatform)
{
    makeTable();
    // Not key: the flag says whether exactly one row was selected before, wherever the click goes.
    table->selectRowIndexes(rows({1}), false);
    table->mouseDown(down(0, 7, NS::EventModifierFlagCommand));
    EXPECT_TRUE(table->selectedCellShouldTrackMouse());
    EXPECT_EQ(delegate->preserveCalls, 0);

    // Key window, but with Shift or Command held: no selection step either.
    makeKey();
    table->selectRowIndexes(rows({1}), false);
    table->mouseDown(down(0, 3, NS::EventModifierFlagShift));
    EXPECT_EQ(delegate->preserveCalls, 0);
    EXPECT_EQ(table->selectedRowIndexes(), rows({1, 2, 3})) << "the platform extended it";
    EXPECT_TRUE(table->selectedCellShouldTrackMouse()) << "row 1 was still the only selection when the flag was set";

    table->mouseDown(down(0, 5));
    EXPECT_EQ(delegate->preserveCalls, 1);
}

TEST_F(QVTableViewTest, ADisabledTableIgnoresClicks)
{
    auto t = makeTable<SwitchingTable>();
    makeKey();
    t->selectRowIndexes(rows({1}), false);
    t->setEnabled(false);
    t->mouseDown(down(0, 4));
    EXPECT_EQ(t->selectedRowIndexes(), rows({1}));
    EXPECT_EQ(t->clickedRow(), -1) << "the platform did not see it";
    EXPECT_TRUE(t->log.isEmpty());
}

TEST_F(QVTableViewTest, SelectionPostingIsHeldAroundTheClickWhereTheTableOffersIt)
{
    auto t = makeTable<SwitchingTable>();
    makeKey();
    auto token = NS::NotificationCenter::defaultCenter().addObserver(
        NS::TableViewSelectionIsChangingNotification, t.get(), [&](const NS::Notification&) { t->log.push_back(QStringLiteral("changing")); });
    clickCell(0, 4);
    NS::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_GE(t->log.size(), 3);
    EXPECT_EQ(t->log.first(), u"disableSelectionPosting");
    EXPECT_EQ(t->log.last(), u"enableSelectionPostingAndPost");
    EXPECT_TRUE(t->log.contains(QStringLiteral("changing")));

    // A table without the switches carries on.
    clickCell(0, 5);
    EXPECT_EQ(table->selectedRowIndexes(), rows({5}));
}

TEST_F(QVTableViewTest, SelectingTheRowUnderTheMouse)
{
    struct Case {
        const char* name;
        NS::IndexSet before;
        long clickedRow;
        bool preserve;
        std::function<NS::IndexSet(const NS::IndexSet&)> adjust;
        NS::IndexSet after;
        bool posts;
    };
    const Case cases[] = {
        {"an unselected row becomes the selection", rows({1, 2}), 5, false, nullptr, rows({5}), true},
        {"a row inside a multiple selection without preserving", rows({1, 2, 3}), 2, false, nullptr, rows({2}), true},
        {"a row inside a multiple selection, preserved", rows({1, 2, 3}), 2, true, nullptr, rows({1, 2, 3}), false},
        {"the only selected row changes nothing", rows({4}), 4, false, nullptr, rows({4}), false},
        {"the delegate adjusts the proposal", rows({0}), 5,
         false, [](const NS::IndexSet& p) { NS::IndexSet s = p; s.addIndex(p.firstIndex() + 1); return s; }, rows({5, 6}), true},
        {"a preserved selection that holds the adjusted rows", rows({4, 5, 6}), 5,
         true, [](const NS::IndexSet& p) { NS::IndexSet s = p; s.addIndex(p.firstIndex() + 1); return s; }, rows({4, 5, 6}), false},
    };
    makeTable();
    makeKey();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->makeFirstResponder(static_cast<NS::Responder*>(nullptr));
        table->selectRowIndexes(c.before, false);
        delegate->adjust = c.adjust;
        int posted = 0;
        auto token = NS::NotificationCenter::defaultCenter().addObserver(NS::TableViewSelectionIsChangingNotification, table.get(),
                                                                         [&](const NS::Notification& n) {
                                                                             EXPECT_EQ(n.object(), table);
                                                                             ++posted;
                                                                         });
        table->_qv_selectRowForMouseEvent(down(0, c.clickedRow), c.preserve);
        NS::NotificationCenter::defaultCenter().removeObserver(token);
        EXPECT_EQ(table->selectedRowIndexes(), c.after);
        EXPECT_EQ(posted, c.posts ? 1 : 0);
        EXPECT_EQ(window->firstResponder() == table, c.posts);
    }
    // Below the last row nothing happens.
    table->selectRowIndexes(rows({1}), false);
    const NS::Point below = table->convertPointToView(NS::Point{10, 240}, nullptr);
    table->_qv_selectRowForMouseEvent(mouse(NS::EventType::LeftMouseDown, window, below.x, below.y), false);
    EXPECT_EQ(table->selectedRowIndexes(), rows({1}));
}

// --- context menu ----------------------------------------------------------------------------------------------------

TEST_F(QVTableViewTest, ARightClickKeepsAMultipleSelectionThatHoldsTheRow)
{
    makeTable();
    makeKey();
    table->selectRowIndexes(rows({2, 3, 4}), false);
    table->menuForEvent(down(0, 3, 0, NS::EventType::RightMouseDown));
    EXPECT_EQ(table->selectedRowIndexes(), rows({2, 3, 4}));
    table->menuForEvent(down(0, 7, 0, NS::EventType::RightMouseDown));
    EXPECT_EQ(table->selectedRowIndexes(), rows({7}));
    // A control-click is a left mouse-down.
    table->menuForEvent(down(0, 1, NS::EventModifierFlagControl));
    EXPECT_EQ(table->selectedRowIndexes(), rows({1}));
}

TEST_F(QVTableViewTest, TheDelegateDecidesTheContextMenuPerColumnAndPerEvent)
{
    makeTable();
    makeKey();
    auto own = NS::make<NS::Menu>(QStringLiteral("own"));
    auto perColumn = NS::make<NS::Menu>(QStringLiteral("column"));
    auto perEvent = NS::make<NS::Menu>(QStringLiteral("event"));
    table->setMenu(own);

    // Neither answered: the platform's menu.
    EXPECT_EQ(table->menuForEvent(down(1, 2, 0, NS::EventType::RightMouseDown)), own);

    // Only the column hook: it gets the table's menu and the column under the mouse.
    delegate->columnMenu = perColumn;
    EXPECT_EQ(table->menuForEvent(down(1, 2, 0, NS::EventType::RightMouseDown)), perColumn);
    ASSERT_EQ(delegate->columnMenuCalls.size(), 1u);
    EXPECT_EQ(delegate->columnMenuCalls[0].first, own);
    EXPECT_EQ(delegate->columnMenuCalls[0].second, u"note");

    // Both: the event hook gets what the column hook answered and has the last word.
    delegate->eventMenu = perEvent;
    auto event = down(0, 2, 0, NS::EventType::RightMouseDown);
    EXPECT_EQ(table->menuForEvent(event), perEvent);
    ASSERT_EQ(delegate->eventMenuCalls.size(), 1u);
    EXPECT_EQ(delegate->eventMenuCalls[0].first, perColumn);
    EXPECT_EQ(delegate->eventMenuCalls[0].second, event);

    // Only the event hook: it starts from the table's own menu. Other events have no column.
    delegate->columnMenu = nullptr;
    EXPECT_EQ(table->menuForEvent(key(window, QStringLiteral("a"), 0)), perEvent);
    EXPECT_EQ(delegate->eventMenuCalls.back().first, own);

    // A right-click beside every column passes no column.
    delegate->columnMenu = perColumn;
    const NS::Point beside = table->convertPointToView(NS::Point{340, NSMidY(table->rectOfRow(1))}, nullptr);
    table->menuForEvent(mouse(NS::EventType::RightMouseDown, window, beside.x, beside.y));
    EXPECT_EQ(delegate->columnMenuCalls.back().second, u"-");
}

TEST_F(QVTableViewTest, NoContextMenuWhileASheetIsAttached)
{
    makeTable();
    makeKey();
    table->setMenu(NS::make<NS::Menu>(QStringLiteral("own")));
    delegate->eventMenu = NS::make<NS::Menu>(QStringLiteral("event"));
    auto sheet = NS::make<NS::Window>(NS::makeRect(0, 0, 100, 50), 0u);
    window->beginSheet(sheet, [](NS::ModalResponse) {});
    table->selectRowIndexes(rows({1}), false);
    EXPECT_EQ(table->menuForEvent(down(0, 5, 0, NS::EventType::RightMouseDown)), nullptr);
    EXPECT_EQ(table->selectedRowIndexes(), rows({1}));
    EXPECT_TRUE(delegate->eventMenuCalls.empty());
    window->endSheet(sheet);
}

// --- cancelling an edit ----------------------------------------------------------------------------------------------

TEST_F(QVTableViewTest, CancelDropsTheEditAndGivesTheTableFirstResponderBack)
{
    makeTable();
    makeKey();
    table->editColumn(0, 2, nullptr, true);
    auto editor = std::dynamic_pointer_cast<NS::Text>(window->fieldEditor(false, table));
    ASSERT_TRUE(editor);
    editor->setString(QStringLiteral("typed"));
    table->cancelOperation(nullptr);
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_EQ(model->names[2], u"row 2") << "the text was not kept";
    EXPECT_TRUE(model->writes.empty());
    EXPECT_EQ(window->firstResponder(), table);
    EXPECT_TRUE(chain->received.isEmpty());

    // Escape in the field editor comes here as the same command.
    table->editColumn(1, 3, nullptr, true);
    editor->setString(QStringLiteral("typed"));
    editor->doCommandBySelector(QStringLiteral("cancelOperation:"));
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_TRUE(model->writes.empty());
    EXPECT_EQ(window->firstResponder(), table);
}

TEST_F(QVTableViewTest, CancelDiscardsThroughTheBoundController)
{
    makeTable();
    makeKey();
    auto controller = NS::make<NS::ArrayController>();
    NS::bind(table, NS::ContentBinding, controller, QStringLiteral("arrangedObjects"));
    RecordingEditor other;
    controller->objectDidBeginEditing(&other);
    table->editColumn(0, 1, nullptr, true);
    table->cancelOperation(nullptr);
    EXPECT_EQ(other.discards, 1);
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_TRUE(model->writes.empty());
    controller->objectDidEndEditing(&other);
    NS::unbind(table.get(), NS::ContentBinding);
}

TEST_F(QVTableViewTest, CancelWithoutAnEditGoesToTheNextResponder)
{
    makeTable();
    table->cancelOperation(nullptr);
    EXPECT_EQ(chain->received, QStringList{QStringLiteral("cancelOperation:")});
}

// --- drag image ------------------------------------------------------------------------------------------------------

TEST_F(QVTableViewTest, TheDataSourceMayGiveTheDragImage)
{
    makeTable();
    makeKey();
    const std::vector<Ref<NS::TableColumn>> columns = table->tableColumns();
    NS::Point offset{1, 1};
    auto platform = table->dragImageForRowsWithIndexes(rows({1, 2}), columns, down(0, 1), &offset);
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->size().height, NSMaxY(table->rectOfRow(2)) - NSMinY(table->rectOfRow(1)));

    model->dragImage = NS::make<NS::Image>(NS::Size{8, 8});
    offset = NS::Point{1, 1};
    EXPECT_EQ(table->dragImageForRowsWithIndexes(rows({1, 2}), columns, down(0, 1), &offset), model->dragImage);
    EXPECT_EQ(model->draggedRows, rows({1, 2}));
    EXPECT_EQ(model->draggedColumns, 3);
    EXPECT_EQ(offset, (NS::Point{5, 6})) << "the offset goes in and comes back";
}

// --- table-column helpers --------------------------------------------------------------------------------------------

TEST_F(QVTableViewTest, ShouldEditAsksTheDelegateOnlyWhenItAnswers)
{
    makeTable();
    auto name = table->tableColumns()[0].get(), note = table->tableColumns()[1].get();
    EXPECT_TRUE(QVTableViewExtensions::shouldEditTableColumn(*table, name, 0));
    delegate->refuseEditing = QStringLiteral("name");
    EXPECT_FALSE(QVTableViewExtensions::shouldEditTableColumn(*table, name, 0));
    EXPECT_TRUE(QVTableViewExtensions::shouldEditTableColumn(*table, note, 0));
    table->setDelegate(nullptr);
    EXPECT_TRUE(QVTableViewExtensions::shouldEditTableColumn(*table, name, 0));
}

TEST_F(QVTableViewTest, InsertingAColumnAtAnIndex)
{
    struct Case {
        long index;
        QStringList after;
    };
    const Case cases[] = {
        {0, {"new", "a", "b", "c"}},
        {1, {"a", "new", "b", "c"}},
        {2, {"a", "b", "new", "c"}},
        {3, {"a", "b", "c", "new"}},
        {7, {"a", "b", "c", "new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        NS::TableView plain(NS::makeRect(0, 0, 300, 100));
        for (const char* id : {"a", "b", "c"})
            plain.addTableColumn(NS::make<NS::TableColumn>(QString::fromLatin1(id)));
        QVTableViewExtensions::insertTableColumn(plain, NS::make<NS::TableColumn>(QStringLiteral("new")), c.index);
        QStringList ids;
        for (const auto& column : plain.tableColumns())
            ids << column->identifier();
        EXPECT_EQ(ids, c.after);
    }
    NS::TableView empty;
    QVTableViewExtensions::insertTableColumn(empty, NS::make<NS::TableColumn>(QStringLiteral("only")), 0);
    ASSERT_EQ(empty.numberOfColumns(), 1);
}

} // namespace
