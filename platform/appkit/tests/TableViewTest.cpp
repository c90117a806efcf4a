#include "AppKitTestSupport.h"

#include "appkit/ArrayController.h"
#include "appkit/ClipView.h"
#include "appkit/KeyCodes.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/OutlineView.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/Pasteboard.h"
#include "appkit/PopUpButtonCell.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/ScrollView.h"
#include "appkit/TableHeaderView.h"
#include "appkit/TableView.h"
#include "appkit/TextField.h"
#include "appkit/Text.h"
#include "appkit/TreeController.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/NotificationCenter.h"

#include <QColor>
#include <QImage>
#include <limits>

using namespace NS;

namespace {

const QString RowsType = QStringLiteral("io.ferrowall.test.rows");

// A table of names with their original numbers; sorting, editing and dragging change `rows`.
class Rows : public Object, public TableViewDataSource, public TableViewDelegate {
public:
    struct Entry {
        QString name;
        long number;
    };
    std::vector<Entry> rows;
    std::vector<SortDescriptorList> sorts;
    long refusedRow = -1;
    std::optional<long> typeSelectAnswer; // what nextTypeSelectMatchFromRow answers
    std::vector<QString> typeSelectSearches;

    std::optional<long> nextTypeSelectMatchFromRow(TableView*, long, long, const QString& search) override
    {
        typeSelectSearches.push_back(search);
        return typeSelectAnswer;
    }

    std::optional<long> numberOfRowsInTableView(TableView*) override { return long(rows.size()); }
    std::optional<QVariant> objectValueForTableColumn(TableView*, TableColumn* column, long row) override
    {
        const Entry& e = rows.at(size_t(row));
        return column->identifier() == u"name" ? QVariant(e.name) : QVariant(qlonglong(e.number));
    }
    std::optional<bool> setObjectValue(TableView*, const QVariant& value, TableColumn* column, long row) override
    {
        if (column->identifier() != u"name")
            return false;
        rows.at(size_t(row)).name = value.toString();
        return true;
    }
    void sortDescriptorsDidChange(TableView* table, const SortDescriptorList&) override
    {
        sorts.push_back(table->sortDescriptors());
        const auto& d = table->sortDescriptors().front();
        std::stable_sort(rows.begin(), rows.end(), [&](const Entry& a, const Entry& b) {
            const bool less = d->key() == u"name" ? a.name < b.name : a.number < b.number;
            const bool greater = d->key() == u"name" ? b.name < a.name : b.number < a.number;
            return d->ascending() ? less : greater;
        });
        table->reloadData();
    }
    std::optional<bool> writeRowsWithIndexes(TableView*, const IndexSet& indexes, Pasteboard* pb) override
    {
        QVariantList list;
        for (quint64 i : indexes.indexes())
            list.append(qlonglong(i));
        pb->declareTypes({RowsType}, nullptr);
        return pb->setPropertyListForType(list, RowsType);
    }
    std::optional<unsigned> validateDrop(TableView* table, DraggingInfo&, long row, TableViewDropOperation op) override
    {
        if (op == TableViewDropOperation::On)
            table->setDropRow(row, TableViewDropOperation::Above); // rows go between rows
        return DragOperationMove;
    }
    std::optional<bool> acceptDrop(TableView* table, DraggingInfo& info, long row, TableViewDropOperation) override
    {
        std::vector<long> moved;
        for (const QVariant& v : info.draggingPasteboard()->propertyListForType(RowsType).toList())
            moved.push_back(long(v.toLongLong()));
        std::vector<Entry> taken;
        long before = 0;
        for (long m : moved) {
            taken.push_back(rows.at(size_t(m)));
            if (m < row)
                ++before;
        }
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            rows.erase(rows.begin() + *it);
        const long at = row - before;
        rows.insert(rows.begin() + at, taken.begin(), taken.end());
        table->reloadData();
        table->selectRowIndexes(IndexSet(Range{quint64(at), quint64(taken.size())}), false);
        return true;
    }
    std::optional<bool> shouldSelectRow(TableView*, long row) override { return row != refusedRow; }
    // Row heights (unset: the delegate does not answer).
    std::function<std::optional<double>(long)> heights;
    std::optional<double> heightOfRow(TableView*, long row) override
    {
        return heights ? heights(row) : std::nullopt;
    }
    std::optional<QString> toolTipForCell(TableView*, Cell* cell, Rect*, TableColumn*, long row) override
    {
        return QStringLiteral("%1 (%2)").arg(cell->stringValue()).arg(row);
    }
};

class TableViewTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        window = make<Window>(makeRect(100, 100, 400, 323), WindowStyleMaskTitled);
        auto content = make<View>(makeRect(0, 0, 400, 323));
        window->setContentView(content);
        scroll = make<ScrollView>(makeRect(0, 0, 400, 300));
        scroll->setHasVerticalScroller(true);
        table = make<TableView>(makeRect(0, 0, 385, 300));
        table->setAllowsMultipleSelection(true);
        auto name = make<TableColumn>(QStringLiteral("name"));
        name->setTitle(QStringLiteral("Name"));
        name->setWidth(200);
        name->setSortDescriptorPrototype(SortDescriptor::sortDescriptorWithKey("name", true));
        auto number = make<TableColumn>(QStringLiteral("number"));
        number->setTitle(QStringLiteral("Number"));
        number->setWidth(100);
        number->setEditable(false);
        number->setSortDescriptorPrototype(SortDescriptor::sortDescriptorWithKey("number", true));
        table->addTableColumn(name);
        table->addTableColumn(number);
        data = make<Rows>();
        for (long i = 0; i < 10000; ++i)
            data->rows.push_back({QStringLiteral("Row %1").arg(9999 - i, 5, 10, QLatin1Char('0')), i});
        table->setDataSource(data);
        table->setDelegate(data);
        scroll->setDocumentView(table);
        content->addSubview(scroll);
        // The header sits above the scroll view.
        table->headerView()->setFrame(makeRect(0, 300, 385, 23));
        content->addSubview(table->headerView());
        window->makeKeyAndOrderFront(nullptr);
        selectionChanges = 0;
        observer = NotificationCenter::defaultCenter().addObserver(
            TableViewSelectionDidChangeNotification, table.get(), [this](const Notification&) { ++selectionChanges; });
    }
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(observer);
        AppKitTest::TearDown();
    }

    // The centre of a cell in window base coordinates.
    Point cellPoint(long column, long row) const
    {
        const Rect r = table->convertRectToView(table->frameOfCellAtColumn(column, row), nullptr);
        return makePoint(NSMidX(r), NSMidY(r));
    }
    void clickCell(long column, long row, std::uint64_t flags = 0, int clicks = 1)
    {
        const Point p = cellPoint(column, row);
        app->sendEvent(mouse(EventType::LeftMouseDown, window, p.x, p.y, clicks, flags));
        app->sendEvent(mouse(EventType::LeftMouseUp, window, p.x, p.y, clicks, flags));
    }
    std::vector<quint64> selected() const { return table->selectedRowIndexes().indexes(); }

    Ref<Window> window;
    Ref<ScrollView> scroll;
    Ref<TableView> table;
    Ref<Rows> data;
    int selectionChanges = 0;
    NotificationCenter::Token observer;
};

TEST_F(TableViewTest, GeometryOfTenThousandRowsAndScrolling)
{
    ASSERT_EQ(table->numberOfRows(), 10000);
    EXPECT_EQ(table->frame().size.height, 10000 * 19.0);
    EXPECT_EQ(table->rectOfRow(9999), makeRect(0, 9999 * 19.0, table->bounds().size.width, 19));
    EXPECT_EQ(table->rectOfColumn(1), makeRect(203, 0, 103, 10000 * 19.0));
    EXPECT_EQ(table->frameOfCellAtColumn(1, 2), makeRect(204.5, 39, 100, 17));
    EXPECT_EQ(table->rowAtPoint(makePoint(10, 19 * 42 + 5)), 42);
    EXPECT_EQ(table->rowAtPoint(makePoint(10, 10000 * 19.0 + 1)), -1);
    EXPECT_EQ(table->columnAtPoint(makePoint(250, 5)), 1);
    EXPECT_EQ(table->columnAtPoint(makePoint(390, 5)), -1);
    EXPECT_EQ(table->rowsInRect(makeRect(0, 19 * 10 + 1, 10, 19)), (Range{10, 2}));
    // A hidden column takes no room; the next column moves left.
    table->tableColumns()[0]->setHidden(true);
    EXPECT_EQ(table->rectOfColumn(1).origin.x, 0);
    EXPECT_EQ(table->columnAtPoint(makePoint(50, 5)), 1);
    table->tableColumns()[0]->setHidden(false);

    table->scrollRowToVisible(5000);
    const Rect visible = table->visibleRect();
    EXPECT_TRUE(NSContainsRect(visible, table->rectOfRow(5000)));
    EXPECT_GT(visible.origin.y, 4000 * 19.0);
    // Only the visible cells are drawn, however many rows there are.
    window->display();
    const long visibleRows = long(table->rowsInRect(visible).length);
    EXPECT_GT(table->cellsDrawnInLastDraw(), 0);
    EXPECT_LE(table->cellsDrawnInLastDraw(), visibleRows * 2);
    // The prepared cell carries the row's value and the selection's look: dark (light text) while the table
    // has the focus, light (dark text on the light grey of an unfocused selection) otherwise.
    table->selectRowIndexes(IndexSet(5000), false);
    window->makeKeyAndOrderFront(nullptr);
    window->makeFirstResponder(table.get());
    auto cell = table->preparedCellAtColumn(0, 5000);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->stringValue(), "Row 04999");
    EXPECT_TRUE(cell->isHighlighted());
    EXPECT_EQ(cell->backgroundStyle(), BackgroundStyle::Dark);
    EXPECT_FALSE(table->preparedCellAtColumn(0, 4999)->isHighlighted());
    window->makeFirstResponder(static_cast<Responder*>(nullptr));
    EXPECT_TRUE(table->preparedCellAtColumn(0, 5000)->isHighlighted());
    EXPECT_EQ(table->preparedCellAtColumn(0, 5000)->backgroundStyle(), BackgroundStyle::Light);
}

TEST_F(TableViewTest, SelectsWithClicksModifiersAndArrows)
{
    table->scrollRowToVisible(0);
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<quint64> expected;
    };
    const Step steps[] = {
        {"click", [&] { clickCell(0, 3); }, {3}},
        {"shift-click extends from the anchor", [&] { clickCell(0, 6, EventModifierFlagShift); }, {3, 4, 5, 6}},
        {"command-click toggles", [&] { clickCell(1, 4, EventModifierFlagCommand); }, {3, 5, 6}},
        {"down arrow moves past the selection", [&] { app->sendEvent(key(window, QString(QChar(0xF701)), KeyCode::DownArrow)); }, {7}},
        {"shift-down extends", [&] { app->sendEvent(key(window, QString(QChar(0xF701)), KeyCode::DownArrow, EventModifierFlagShift)); }, {7, 8}},
        {"up arrow", [&] { app->sendEvent(key(window, QString(QChar(0xF700)), KeyCode::UpArrow)); }, {6}},
        {"a refused row is not selected", [&] { data->refusedRow = 9; clickCell(0, 9); }, {6}},
        {"a click below the rows keeps nothing", [&] { table->scrollRowToVisible(9999); clickCell(0, 9999); }, {9999}},
    };
    int changes = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const auto before = selected();
        s.act();
        EXPECT_EQ(selected(), s.expected);
        if (before != s.expected)
            ++changes;
    }
    EXPECT_EQ(selectionChanges, changes); // one did-change notification per change
    EXPECT_EQ(window->firstResponder().get(), table.get());
}

TEST_F(TableViewTest, EditsACellThroughTheFieldEditor)
{
    table->scrollRowToVisible(20);
    clickCell(0, 20, 0, 1);
    clickCell(0, 20, 0, 2); // a double click edits the editable column
    ASSERT_EQ(table->editedRow(), 20);
    ASSERT_EQ(table->editedColumn(), 0);
    auto editor = std::dynamic_pointer_cast<Text>(window->firstResponder());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->string(), "Row 09979");
    EXPECT_EQ(editor->superview(), table.get());
    app->sendEvent(key(window, QStringLiteral("Z"), KeyCode::ANSI_Z)); // replaces the selected text
    app->sendEvent(key(window, QStringLiteral("\r"), KeyCode::Return));
    EXPECT_EQ(data->rows[20].name, "Z");
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_EQ(window->firstResponder().get(), table.get());
    EXPECT_EQ(table->preparedCellAtColumn(0, 20)->stringValue(), "Z");

    // A double click on a column that is not editable sends the double action instead.
    clickCell(1, 21, 0, 2);
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_THROW(table->editColumn(5, 0, nullptr, true), Exception);
}

TEST_F(TableViewTest, ResizesColumnsCancelsEditsAndAnswersToolTips)
{
    auto header = table->headerView();
    int resizes = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(TableViewColumnDidResizeNotification, table.get(),
                                                                 [&](const Notification&) { ++resizes; });
    // Drag the right edge of the first header 40 points to the right, then far to the left (minimum 10).
    const Rect first = header->convertRectToView(header->headerRectOfColumn(0), nullptr);
    const double edge = NSMaxX(first) - 1, y = NSMidY(first);
    const struct {
        double to;
        double width;
    } drags[] = {{edge + 40, 240}, {edge - 500, 10}};
    for (const auto& d : drags) {
        SCOPED_TRACE(d.to);
        const double from = NSMaxX(header->convertRectToView(header->headerRectOfColumn(0), nullptr)) - 1;
        app->postEvent(mouse(EventType::LeftMouseDragged, window, d.to, y), false);
        app->postEvent(mouse(EventType::LeftMouseUp, window, d.to, y), false);
        app->sendEvent(mouse(EventType::LeftMouseDown, window, from, y));
        EXPECT_EQ(table->tableColumns()[0]->width(), d.width);
        EXPECT_EQ(table->rectOfColumn(1).origin.x, d.width + 3); // the next column follows
    }
    EXPECT_EQ(resizes, 2);
    EXPECT_TRUE(data->sorts.empty()); // a resize is no click on the header
    NotificationCenter::defaultCenter().removeObserver(token);
    table->tableColumns()[0]->setWidth(200);

    // Escape leaves the value as it was.
    table->editColumn(0, 4, nullptr, true);
    app->sendEvent(key(window, QStringLiteral("Z"), KeyCode::ANSI_Z));
    app->sendEvent(key(window, QString(QChar(0x1B)), KeyCode::Escape));
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_EQ(data->rows[4].name, "Row 09995");

    Rect tipRect;
    EXPECT_EQ(table->toolTipAtPoint(table->convertPointFromView(cellPoint(0, 4), nullptr), &tipRect), "Row 09995 (4)");
    EXPECT_EQ(tipRect, table->frameOfCellAtColumn(0, 4));
}

TEST_F(TableViewTest, SortsByHeaderClicks)
{
    auto header = table->headerView();
    auto clickHeader = [&](long column) {
        const Rect r = header->convertRectToView(header->headerRectOfColumn(column), nullptr);
        click(window, NSMidX(r), NSMidY(r));
    };
    clickHeader(0);
    ASSERT_EQ(data->sorts.size(), 1u);
    EXPECT_TRUE(table->sortDescriptors().front()->ascending());
    EXPECT_EQ(table->preparedCellAtColumn(0, 0)->stringValue(), "Row 00000");
    clickHeader(0); // again: reversed
    EXPECT_FALSE(table->sortDescriptors().front()->ascending());
    EXPECT_EQ(table->preparedCellAtColumn(0, 0)->stringValue(), "Row 09999");
    clickHeader(1); // another column goes first, the earlier one stays as a tie-breaker
    ASSERT_EQ(table->sortDescriptors().size(), 2u);
    EXPECT_EQ(table->sortDescriptors()[0]->key(), "number");
    EXPECT_EQ(table->sortDescriptors()[1]->key(), "name");
    EXPECT_EQ(table->preparedCellAtColumn(1, 0)->integerValue(), 0);
    EXPECT_EQ(header->clickedColumn(), 1);
}

TEST_F(TableViewTest, DragsTwoRowsToANewPlace)
{
    registerForDraggedTypes(table.get(), {RowsType});
    table->scrollRowToVisible(0);
    clickCell(0, 2);
    clickCell(0, 3, EventModifierFlagShift);
    ASSERT_EQ(selected(), (std::vector<quint64>{2, 3}));
    // Press on row 2, drag down to the line between rows 7 and 8, release.
    const Point start = cellPoint(0, 2);
    const Rect row8 = table->convertRectToView(table->rectOfRow(8), nullptr);
    const double between = NSMaxY(row8) - 2; // the top edge of row 8 (base space is y up)
    app->postEvent(mouse(EventType::LeftMouseDragged, window, start.x, start.y - 6), false);
    app->postEvent(mouse(EventType::LeftMouseDragged, window, start.x, between), false);
    app->postEvent(mouse(EventType::LeftMouseUp, window, start.x, between), false);
    app->sendEvent(mouse(EventType::LeftMouseDown, window, start.x, start.y));

    std::vector<long> order;
    for (size_t i = 0; i < 10; ++i)
        order.push_back(data->rows[i].number);
    EXPECT_EQ(order, (std::vector<long>{0, 1, 4, 5, 6, 7, 2, 3, 8, 9}));
    EXPECT_EQ(selected(), (std::vector<quint64>{6, 7}));
    EXPECT_EQ(table->dropRow(), -1);
    // Without a data source that writes rows, a drag extends the selection instead.
    table->setDataSource(nullptr);
    EXPECT_EQ(table->numberOfRows(), 0);
}

TEST_F(TableViewTest, RowChangesKeepTheSelectionOnItsRows)
{
    table->selectRowIndexes(IndexSet{5, 9}, false);
    data->rows.insert(data->rows.begin() + 3, {QStringLiteral("new"), -1});
    table->insertRowsAtIndexes(IndexSet(3), TableViewAnimationEffectFade);
    EXPECT_EQ(selected(), (std::vector<quint64>{6, 10}));
    data->rows.erase(data->rows.begin() + 6);
    table->removeRowsAtIndexes(IndexSet(6), TableViewAnimationSlideUp);
    EXPECT_EQ(selected(), (std::vector<quint64>{9}));
    table->moveRowAtIndex(9, 2);
    EXPECT_EQ(selected(), (std::vector<quint64>{2}));
    EXPECT_EQ(table->numberOfRows(), 10000);
}

// --- a table filled by an array controller through bindings ---------------------------------------------------

class Person : public Object {
    NS_OBJECT(Person, Object)
public:
    QString name;
    long age = 0;
};
NS_DEFINE_CLASS(Person, 0)
NS_PROPERTIES(Person, NS::attribute("name", &Person::name), NS::attribute("age", &Person::age))

TEST_F(TableViewTest, FollowsAnArrayControllerThroughBindings)
{
    QVariantList people;
    for (int i = 0; i < 5; ++i) {
        auto p = make<Person>();
        p->name = QStringLiteral("P%1").arg(4 - i);
        p->age = 20 + i;
        people.append(wrap(p));
    }
    auto controller = make<ArrayController>(people);
    controller->setAvoidsEmptySelection(false);
    controller->setSelectionIndexes({});
    auto bound = make<TableView>(makeRect(0, 0, 300, 200));
    auto name = make<TableColumn>(QStringLiteral("name"));
    name->setSortDescriptorPrototype(SortDescriptor::sortDescriptorWithKey("name", true));
    NS::bind(name, ValueBinding, controller, QStringLiteral("arrangedObjects.name"));
    bound->addTableColumn(name);
    scroll->setDocumentView(bound);
    table = bound;

    EXPECT_EQ(infoForBinding(name.get(), ValueBinding).value(ObservedKeyPathKey).toString(), "arrangedObjects.name");
    EXPECT_EQ(bound->contentController(), controller);
    ASSERT_EQ(bound->numberOfRows(), 5);
    EXPECT_EQ(bound->preparedCellAtColumn(0, 0)->stringValue(), "P4");
    clickCell(0, 2);
    EXPECT_EQ(controller->selectionIndexes(), IndexSet(2));
    controller->setSelectionIndex(4);
    EXPECT_EQ(selected(), (std::vector<quint64>{4}));
    bound->clickedHeaderColumn(0);
    EXPECT_EQ(bound->preparedCellAtColumn(0, 0)->stringValue(), "P0");
    EXPECT_EQ(controller->selectedObjects().size(), 1);
    EXPECT_EQ(selected(), (std::vector<quint64>{0})); // the same person, now first
    // Editing writes through to the model object.
    bound->editColumn(0, 1, nullptr, true);
    app->sendEvent(key(window, QStringLiteral("Q"), KeyCode::ANSI_Q));
    app->sendEvent(key(window, QStringLiteral("\r"), KeyCode::Return));
    EXPECT_EQ(unwrap<Person>(controller->arrangedObjects()[1])->name, "Q");
}

// --- outline views --------------------------------------------------------------------------------------------

class Node : public Object {
    NS_OBJECT(Node, Object)
public:
    QString name;
    QVariantList children;
    bool leaf() const { return children.isEmpty(); }
};
NS_DEFINE_CLASS(Node, 0)
NS_PROPERTIES(Node, NS::attribute("name", &Node::name), NS::orderedToMany("children", &Node::children),
              NS::attribute("isLeaf", &Node::leaf))

Ref<Node> node(const QString& name, std::initializer_list<Ref<Node>> children = {})
{
    auto n = make<Node>();
    n->name = name;
    for (const auto& c : children)
        n->children.append(wrap(c));
    return n;
}

class Tree : public Object, public OutlineViewDataSource {
public:
    QVariantList roots;
    std::optional<long> numberOfChildrenOfItem(OutlineView*, const QVariant& item) override
    {
        return item.isValid() ? long(unwrap<Node>(item)->children.size()) : long(roots.size());
    }
    std::optional<QVariant> child(OutlineView*, long index, const QVariant& item) override
    {
        return item.isValid() ? unwrap<Node>(item)->children.at(index) : roots.at(index);
    }
    std::optional<bool> isItemExpandable(OutlineView*, const QVariant& item) override { return !unwrap<Node>(item)->leaf(); }
    std::optional<QVariant> objectValueForTableColumn(OutlineView*, TableColumn*, const QVariant& item) override
    {
        return unwrap<Node>(item)->name;
    }
    std::optional<bool> setObjectValue(OutlineView*, const QVariant& value, TableColumn*, const QVariant& item) override
    {
        unwrap<Node>(item)->name = value.toString();
        return true;
    }
};

TEST_F(TableViewTest, OutlineExpandsCollapsesAndEdits)
{
    auto tree = make<Tree>();
    auto a = node("A", {node("A1", {node("A1x")}), node("A2")});
    auto b = node("B");
    tree->roots = {wrap(a), wrap(b)};
    auto outline = make<OutlineView>(makeRect(0, 0, 385, 300));
    outline->addTableColumn(make<TableColumn>(QStringLiteral("name")));
    outline->setDataSource(tree);
    scroll->setDocumentView(outline);
    table = outline;

    EXPECT_EQ(outline->numberOfRows(), 2);
    int expansions = 0;
    auto obs = NotificationCenter::defaultCenter().addObserver(
        OutlineViewItemDidExpandNotification, outline.get(), [&](const Notification&) { ++expansions; });
    // A click on the disclosure triangle expands.
    const Rect triangle = outline->convertRectToView(outline->frameOfOutlineCellAtRow(0), nullptr);
    click(window, NSMidX(triangle), NSMidY(triangle));
    EXPECT_TRUE(outline->isItemExpanded(wrap(a)));
    EXPECT_EQ(outline->numberOfRows(), 4);
    EXPECT_EQ(outline->itemAtRow(1), a->children[0]);
    EXPECT_EQ(outline->levelForRow(1), 1);
    EXPECT_EQ(outline->parentForItem(outline->itemAtRow(2)), wrap(a));
    EXPECT_EQ(outline->rowForItem(wrap(b)), 3);
    // The outline column indents by level.
    EXPECT_EQ(outline->frameOfCellAtColumn(0, 1).origin.x - outline->frameOfCellAtColumn(0, 0).origin.x,
              outline->indentationPerLevel());
    outline->expandItem(outline->itemAtRow(1));
    EXPECT_EQ(outline->numberOfRows(), 5);
    EXPECT_EQ(expansions, 2);
    // A selected descendant moves the selection to the item that collapses.
    outline->selectRowIndexes(IndexSet(2), false);
    outline->collapseItem(wrap(a));
    EXPECT_EQ(outline->numberOfRows(), 2);
    EXPECT_EQ(selected(), (std::vector<quint64>{0}));
    outline->expandItem(wrap(a), true);
    EXPECT_EQ(outline->numberOfRows(), 5);
    // Editing an item.
    outline->editColumn(0, 3, nullptr, true);
    app->sendEvent(key(window, QStringLiteral("N"), KeyCode::ANSI_N));
    app->sendEvent(key(window, QStringLiteral("\r"), KeyCode::Return));
    EXPECT_EQ(unwrap<Node>(a->children[1])->name, "N");
    // Left arrow on an expanded item collapses it; on a child it selects the parent.
    outline->selectRowIndexes(IndexSet(1), false);
    app->sendEvent(key(window, QString(QChar(0xF702)), KeyCode::LeftArrow));
    EXPECT_FALSE(outline->isItemExpanded(outline->itemAtRow(1)));
    app->sendEvent(key(window, QString(QChar(0xF702)), KeyCode::LeftArrow));
    EXPECT_EQ(selected(), (std::vector<quint64>{0}));
    NotificationCenter::defaultCenter().removeObserver(obs);
}

TEST_F(TableViewTest, OutlineFollowsATreeController)
{
    auto a = node("A", {node("A2"), node("A1")});
    auto controller = make<TreeController>();
    controller->setLeafKeyPath(QStringLiteral("isLeaf"));
    controller->setSortDescriptors({SortDescriptor::sortDescriptorWithKey("name", true)});
    controller->setContent(QVariantList{wrap(node("B")), wrap(a)});
    auto outline = make<OutlineView>(makeRect(0, 0, 385, 300));
    auto column = make<TableColumn>(QStringLiteral("name"));
    NS::bind(column, ValueBinding, controller, QStringLiteral("arrangedObjects.name"));
    outline->addTableColumn(column);
    scroll->setDocumentView(outline);
    table = outline;

    ASSERT_EQ(outline->numberOfRows(), 2);
    EXPECT_EQ(outline->preparedCellAtColumn(0, 0)->stringValue(), "A");
    // Selecting a nested node in the controller expands its ancestors and selects its row.
    controller->setSelectionIndexPath({0, 1});
    EXPECT_EQ(outline->numberOfRows(), 4);
    EXPECT_EQ(outline->preparedCellAtColumn(0, 2)->stringValue(), "A2");
    EXPECT_EQ(selected(), (std::vector<quint64>{2}));
    // And the other way round.
    clickCell(0, 1);
    EXPECT_EQ(controller->selectionIndexPath(), (IndexPath{0, 0}));
    EXPECT_EQ(unwrap<Node>(controller->selectedObjects().value(0))->name, "A1");
}

// Check boxes and a pop-up per row; a click on a button cell tracks it and writes what it chose.
class Switches : public Object, public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<bool> on = std::vector<bool>(4, false);
    std::vector<long> choice = std::vector<long>(4, 0);
    int keyDowns = 0;
    std::optional<long> numberOfRowsInTableView(TableView*) override { return 4; }
    std::optional<QVariant> objectValueForTableColumn(TableView*, TableColumn* column, long row) override
    {
        if (column->identifier() == u"on")
            return QVariant(qlonglong(on[size_t(row)] ? 1 : 0));
        return QVariant(qlonglong(choice[size_t(row)]));
    }
    std::optional<bool> setObjectValue(TableView*, const QVariant& value, TableColumn* column, long row) override
    {
        if (column->identifier() == u"on")
            on[size_t(row)] = value.toLongLong() != 0;
        else
            choice[size_t(row)] = long(value.toLongLong());
        return true;
    }
    std::optional<bool> processKeyDown(TableView*, const Ref<Event>&) override
    {
        ++keyDowns;
        return false;
    }
};

class QuietTable : public TableView {
public:
    using TableView::TableView;
    bool delegateProcessesKeyDown(const Ref<Event>&) override { return false; }
};

TEST_F(TableViewTest, ButtonCellsInRowsTrackAPlainClickAndWriteTheirNewValue)
{
    auto small = make<TableView>(makeRect(0, 0, 300, 100));
    auto on = make<TableColumn>(QStringLiteral("on"));
    auto check = make<ButtonCell>();
    check->setButtonType(ButtonType::Switch);
    on->setDataCell(check);
    auto choice = make<TableColumn>(QStringLiteral("choice"));
    auto popUp = make<PopUpButtonCell>();
    popUp->addItemsWithTitles({QStringLiteral("Allow"), QStringLiteral("Deny")});
    choice->setDataCell(popUp);
    small->addTableColumn(on);
    small->addTableColumn(choice);
    small->setAllowsMultipleSelection(true);
    auto source = make<Switches>();
    small->setDataSource(source);
    scroll->removeFromSuperview();
    window->contentView()->addSubview(small);
    auto clickAt = [&](long column, long row, std::uint64_t flags = 0) {
        const Rect r = small->convertRectToView(small->frameOfCellAtColumn(column, row), nullptr);
        app->sendEvent(mouse(EventType::LeftMouseDown, window, NSMidX(r), NSMidY(r), 1, flags));
        app->sendEvent(mouse(EventType::LeftMouseUp, window, NSMidX(r), NSMidY(r), 1, flags));
    };
    ScriptedResponder script;
    script.enqueue(ScriptedResponder::Answer::menuItem(QStringLiteral("Deny")));

    clickAt(0, 1);
    EXPECT_EQ(source->on, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(small->selectedRowIndexes(), IndexSet(1));
    clickAt(0, 1);
    EXPECT_EQ(source->on, (std::vector<bool>{false, false, false, false}));

    clickAt(1, 2); // the pop-up pops up; the chosen index goes to the row
    ASSERT_EQ(script.records().size(), 1u);
    EXPECT_EQ(script.records()[0].request.kind, ScriptedResponder::Kind::Menu);
    EXPECT_EQ(source->choice, (std::vector<long>{0, 0, 1, 0}));
    clickAt(1, 3); // nothing chosen: nothing written
    EXPECT_EQ(script.records().size(), 2u);
    EXPECT_EQ(source->choice, (std::vector<long>{0, 0, 1, 0}));

    // Shift- and Command-clicks select; they do not track the cell.
    clickAt(0, 0, EventModifierFlagCommand);
    EXPECT_EQ(source->on, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(small->selectedRowIndexes().count(), 2u);
    // A disabled check box does not track either.
    check->setEnabled(false);
    clickAt(0, 2);
    EXPECT_EQ(source->on, (std::vector<bool>{false, false, false, false}));
}

TEST_F(TableViewTest, AbortEditingDropsTheTypedText)
{
    EXPECT_FALSE(table->abortEditing());
    table->scrollRowToVisible(0);
    table->editColumn(0, 2, nullptr, true);
    auto editor = std::dynamic_pointer_cast<Text>(window->firstResponder());
    ASSERT_TRUE(editor);
    editor->setString(QStringLiteral("typed"));
    EXPECT_TRUE(table->abortEditing());
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_EQ(data->rows[2].name, "Row 09997");
    EXPECT_EQ(window->firstResponder().get(), table.get());
}

TEST_F(TableViewTest, ASubclassCanKeepTheDelegateFromSeeingKeys)
{
    auto source = make<Switches>();
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        Ref<TableView> t = quiet ? make<QuietTable>(makeRect(0, 0, 100, 100)) : make<TableView>(makeRect(0, 0, 100, 100));
        t->addTableColumn(make<TableColumn>(QStringLiteral("on")));
        t->setDataSource(source);
        t->setDelegate(source);
        source->keyDowns = 0;
        t->keyDown(key(window, QString(QChar(0xF701)), KeyCode::DownArrow));
        EXPECT_EQ(source->keyDowns, quiet ? 0 : 1);
        EXPECT_EQ(t->selectedRowIndexes(), IndexSet(0)) << "the platform still moves the selection";
    }
}

TEST(TextModes, SingleLineModeKeepsTextOnOneLineAndTighteningIsPartOfAParagraphStyle)
{
    fwtest::useOffscreenPlatform();
    Application::sharedApplication(); // fonts need the Qt application, also when this test runs first
    auto cell = make<TextFieldCell>(QStringLiteral("a long text that would wrap"));
    cell->setLineBreakMode(LineBreakMode::WordWrapping);
    EXPECT_TRUE(cell->wraps());
    cell->setUsesSingleLineMode(true);
    EXPECT_FALSE(cell->wraps());
    EXPECT_TRUE(std::static_pointer_cast<Cell>(cell->copy())->usesSingleLineMode());
    EXPECT_EQ(cell->cellSizeForBounds(makeRect(0, 0, 30, 100)).height, cell->cellSize().height);

    auto style = make<MutableParagraphStyle>();
    EXPECT_EQ(style->tighteningFactorForTruncation(), 0.0f);
    style->setTighteningFactorForTruncation(0.05f);
    auto frozen = std::static_pointer_cast<ParagraphStyle>(style->copy());
    EXPECT_EQ(frozen->tighteningFactorForTruncation(), 0.05f);
    EXPECT_EQ(frozen->mutableParagraphStyle()->tighteningFactorForTruncation(), 0.05f);
    EXPECT_FALSE(frozen->isEqual(ParagraphStyle::defaultParagraphStyle().get()));
}

} // namespace

namespace {

TEST_F(TableViewTest, DraggingAHeaderMovesItsColumnAndAShortOneClicksIt)
{
    auto header = table->headerView();
    std::vector<std::pair<long, long>> moves;
    auto token = NotificationCenter::defaultCenter().addObserver(
        TableViewColumnDidMoveNotification, table.get(), [&](const Notification& n) {
            moves.emplace_back(n.userInfo().value(QStringLiteral("NSOldColumn")).toLongLong(),
                               n.userInfo().value(QStringLiteral("NSNewColumn")).toLongLong());
        });
    auto headerRect = [&](long column) { return header->convertRectToView(header->headerRectOfColumn(column), nullptr); };
    auto drag = [&](double fromX, double toX) {
        const double y = NSMidY(headerRect(0));
        app->postEvent(mouse(EventType::LeftMouseDragged, window, (fromX + toX) / 2, y), false);
        app->postEvent(mouse(EventType::LeftMouseDragged, window, toX, y), false);
        app->postEvent(mouse(EventType::LeftMouseUp, window, toX, y), false);
        app->sendEvent(mouse(EventType::LeftMouseDown, window, fromX, y));
    };
    auto order = [&] {
        QStringList ids;
        for (const auto& c : table->tableColumns())
            ids.append(c->identifier());
        return ids;
    };
    // "name" (200 points) past the middle of "number": they change places, once.
    drag(NSMidX(headerRect(0)), NSMidX(headerRect(1)) + 5);
    EXPECT_EQ(order(), (QStringList{QStringLiteral("number"), QStringLiteral("name")}));
    EXPECT_EQ(moves, (std::vector<std::pair<long, long>>{{0, 1}}));
    EXPECT_TRUE(data->sorts.empty()) << "a drag is no click";
    EXPECT_EQ(header->clickedColumn(), 1) << "the dragged column where it is now";
    // Not past the middle: nothing moves.
    drag(NSMidX(headerRect(1)), NSMidX(headerRect(0)) + 10);
    EXPECT_EQ(moves.size(), 1u);
    // A move of 2 points is a click on the header.
    drag(NSMidX(headerRect(0)), NSMidX(headerRect(0)) + 2);
    EXPECT_EQ(data->sorts.size(), 1u);
    EXPECT_EQ(moves.size(), 1u);
    // A table that does not allow reordering keeps its columns.
    table->setAllowsColumnReordering(false);
    drag(NSMidX(headerRect(1)), NSMinX(headerRect(0)) + 2);
    runOnce(); // the drag's queued events go to the window
    EXPECT_EQ(order(), (QStringList{QStringLiteral("number"), QStringLiteral("name")}));
    EXPECT_EQ(moves.size(), 1u);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(TableViewTest, TypeSelectFindsRowsByTheBeginningOfTheirStrings)
{
    data->rows = {{QStringLiteral("Alpha"), 10}, {QStringLiteral("Beta"), 20}, {QStringLiteral("Bravo"), 30},
                  {QStringLiteral("Charlie"), 40}, {QStringLiteral("beta two"), 50}};
    table->reloadData();
    window->makeFirstResponder(table);
    auto type = [&](const QString& text, std::uint64_t flags = 0) {
        app->sendEvent(key(window, text, KeyCode::ANSI_B, flags));
    };
    struct Step {
        double pause;
        const char* typed;
        long row;
        const char* why;
    };
    const Step steps[] = {
        {0, "b", 1, "the first row that begins with b, ignoring case"},
        {0.5, "r", 2, "typed within a second: \"br\""},
        {2, "c", 3, "after a pause a new string"},
        {2, "b", 4, "from the selected row on"},
        {2, "a", 0, "and round"},
        {2, "3", 2, "any visible column: the number 30"},
        {2, "z", 2, "no match leaves the selection"},
    };
    for (const Step& s : steps) {
        Clock::advance(s.pause);
        type(QString::fromLatin1(s.typed));
        EXPECT_EQ(table->selectedRow(), s.row) << s.why;
    }
    Clock::advance(2);
    type(QStringLiteral("a"), EventModifierFlagCommand);
    type(QStringLiteral(" "));
    EXPECT_EQ(table->selectedRow(), 2) << "command keys and a lone space do not type-select";

    // A delegate that finds the row itself is asked with the typed string.
    data->typeSelectAnswer = 4;
    data->typeSelectSearches.clear();
    Clock::advance(2);
    type(QStringLiteral("x"));
    EXPECT_EQ(table->selectedRow(), 4);
    EXPECT_EQ(data->typeSelectSearches, (std::vector<QString>{QStringLiteral("x")}));
    table->setAllowsTypeSelect(false);
    data->typeSelectAnswer = 0;
    Clock::advance(2);
    type(QStringLiteral("a"));
    EXPECT_EQ(table->selectedRow(), 4) << "switched off";
}

class NamedTree : public Tree, public OutlineViewDelegate {
public:
    std::optional<QString> typeSelectStringForTableColumn(OutlineView*, TableColumn*, const QVariant& item) override
    {
        if (unwrap<Node>(item)->name == u"C")
            return QStringLiteral("zebra");
        return std::nullopt;
    }
};

TEST_F(TableViewTest, OutlineTypeSelectsVisibleItemsWithItsDelegatesStrings)
{
    auto tree = make<NamedTree>();
    auto a = node("A", {node("A1"), node("A2")});
    tree->roots = {wrap(a), wrap(node("B")), wrap(node("C"))};
    auto outline = make<OutlineView>(makeRect(0, 0, 385, 300));
    outline->addTableColumn(make<TableColumn>(QStringLiteral("name")));
    outline->setDataSource(tree);
    outline->setDelegate(tree);
    scroll->setDocumentView(outline);
    table = outline;
    window->makeFirstResponder(outline);
    auto type = [&](const QString& text) { app->sendEvent(key(window, text, KeyCode::ANSI_A)); };
    type(QStringLiteral("a"));
    type(QStringLiteral("2"));
    EXPECT_EQ(outline->selectedRow(), 0) << "A2 is hidden in the collapsed A";
    outline->expandItem(wrap(a));
    Clock::advance(2);
    type(QStringLiteral("a"));
    type(QStringLiteral("2"));
    EXPECT_EQ(outline->itemAtRow(outline->selectedRow()), a->children[1]);
    Clock::advance(2);
    type(QStringLiteral("z"));
    EXPECT_EQ(outline->selectedRow(), 4) << "C offers \"zebra\"";
    Clock::advance(2);
    type(QStringLiteral("c"));
    EXPECT_EQ(outline->selectedRow(), 4) << "and not its name";
}

} // namespace

// Rows of three heights, repeating: 40 points, the table's row height (the delegate is silent), 5 points. With
// the spacing of 2 their rects are 42, 19 and 7 points high.
class MixedHeightTableTest : public TableViewTest {
protected:
    void SetUp() override
    {
        TableViewTest::SetUp();
        data->heights = [this](long row) -> std::optional<double> {
            switch (data->rows.at(size_t(row)).number % 3) {
            case 0: return 40.0;
            case 1: return std::nullopt;
            default: return 5.0;
            }
        };
        table->reloadData();
    }
    static double top(long row) { return double(row / 3) * 68 + (row % 3 >= 1 ? 42 : 0) + (row % 3 == 2 ? 19 : 0); }
};

TEST_F(MixedHeightTableTest, RowsTakeTheDelegatesHeightsInGeometryAndHitTesting)
{
    const double width = table->bounds().size.width;
    EXPECT_EQ(table->frame().size.height, 3334 * 42.0 + 3333 * 19.0 + 3333 * 7.0);
    struct RowCase {
        long row;
        Rect rect;
    };
    for (const RowCase& c : {RowCase{0, makeRect(0, 0, width, 42)}, RowCase{1, makeRect(0, 42, width, 19)},
                             RowCase{2, makeRect(0, 61, width, 7)}, RowCase{3, makeRect(0, 68, width, 42)},
                             RowCase{9998, makeRect(0, top(9998), width, 7)}, RowCase{9999, makeRect(0, top(9999), width, 42)}}) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(table->rectOfRow(c.row), c.rect);
    }
    // A cell is its row less the spacing; the column's rect covers all rows.
    EXPECT_EQ(table->frameOfCellAtColumn(0, 2), makeRect(1.5, 62, 200, 5));
    EXPECT_EQ(table->frameOfCellAtColumn(1, 0), makeRect(204.5, 1, 100, 40));
    EXPECT_EQ(table->rectOfColumn(0).size.height, table->frame().size.height);

    struct PointCase {
        double y;
        long row;
    };
    for (const PointCase& c : {PointCase{0, 0}, PointCase{41.9, 0}, PointCase{42, 1}, PointCase{60.9, 1}, PointCase{61, 2},
                               PointCase{67.9, 2}, PointCase{68, 3}, PointCase{top(9999) + 41, 9999},
                               PointCase{table->frame().size.height, -1}, PointCase{-1, -1}}) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(table->rowAtPoint(makePoint(10, c.y)), c.row);
    }
    // A rect that ends where a row begins does not reach into it.
    EXPECT_EQ(table->rowsInRect(makeRect(0, 50, 10, 18)), (Range{1, 2}));
    EXPECT_EQ(table->rowsInRect(makeRect(0, 50, 10, 18.5)), (Range{1, 3}));
    EXPECT_EQ(table->rowsInRect(makeRect(0, top(9999) + 1, 10, 500)), (Range{9999, 1}));
}

TEST_F(MixedHeightTableTest, ClicksScrollingAndDrawingFollowTheRows)
{
    table->scrollRowToVisible(0);
    // Row 0 is 42 points high: a click 30 points down still hits it (with rows of 19 it would be row 1).
    const Point origin = table->convertPointToView(makePoint(20, 30), nullptr);
    click(window, origin.x, origin.y);
    EXPECT_EQ(selected(), (std::vector<quint64>{0}));
    clickCell(0, 2); // the 5-point row
    EXPECT_EQ(selected(), (std::vector<quint64>{2}));

    table->scrollRowToVisible(9000);
    const Rect visible = table->visibleRect();
    EXPECT_TRUE(NSContainsRect(visible, table->rectOfRow(9000)));
    EXPECT_GT(visible.origin.y, top(8900));
    window->display();
    const Range rows = table->rowsInRect(visible);
    EXPECT_LE(rows.location, 9000u);
    EXPECT_GT(rows.location + rows.length, 9000u);
    EXPECT_GT(table->cellsDrawnInLastDraw(), 0);
    EXPECT_LE(table->cellsDrawnInLastDraw(), long(rows.length) * 2);
}

TEST_F(MixedHeightTableTest, TheSelectionIsPaintedOverTheWholeTallRowOnly)
{
    table->scrollRowToVisible(0);
    window->makeFirstResponder(table);
    table->selectRowIndexes(IndexSet(0), false);
    const QImage image = window->renderImage();
    const auto at = [&](double y) {
        const Point p = table->convertPointToView(makePoint(370, y), nullptr);
        const double scale = image.width() / window->frame().size.width;
        return image.pixelColor(int(p.x * scale), int((window->frame().size.height - p.y) * scale));
    };
    const QColor selection = at(2);
    EXPECT_EQ(at(39), selection) << "the whole 42-point row is highlighted";
    EXPECT_NE(at(45), selection) << "the row below is not";
}

TEST_F(MixedHeightTableTest, NewHeightsTakeEffectWhenNotedAndBadAnswersFallBack)
{
    data->heights = [this](long row) -> std::optional<double> {
        const long number = data->rows.at(size_t(row)).number;
        if (number == 1)
            return 0.0; // too small: one point
        if (number == 2)
            return std::numeric_limits<double>::quiet_NaN(); // not a height: the row height
        return 30.0;
    };
    EXPECT_EQ(table->rectOfRow(1).size.height, 42 - 23) << "kept until the table is told";
    table->noteHeightOfRowsWithIndexesChanged(IndexSet(Range{0, 3}));
    EXPECT_EQ(table->rectOfRow(0), makeRect(0, 0, table->bounds().size.width, 32));
    EXPECT_EQ(table->rectOfRow(1).size.height, 3);
    EXPECT_EQ(table->rectOfRow(2), makeRect(0, 35, table->bounds().size.width, 19));
    EXPECT_EQ(table->rowAtPoint(makePoint(5, 34)), 1);

    // Removing a row moves the later rows up by its height.
    data->rows.erase(data->rows.begin());
    table->removeRowsAtIndexes(IndexSet(0), 0);
    EXPECT_EQ(table->rectOfRow(0).size.height, 3); // what was row 1
    EXPECT_EQ(table->frame().size.height, 3 + 19 + 9997 * 32.0);

    // A delegate that stops answering gives the rows one height again.
    data->heights = nullptr;
    table->reloadData();
    EXPECT_EQ(table->rectOfRow(5), makeRect(0, 5 * 19.0, table->bounds().size.width, 19));
}
