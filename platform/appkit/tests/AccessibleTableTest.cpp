// Tables, outlines and toolbars as assistive software reads them (AccessibleTable.h, the toolbar's element):
// column headers and cells with the table and table-cell interfaces, what each cell shows (text, check box,
// image description), selection (told to clients) and the press that selects as a click does (the delegate may refuse), the
// header's press that sorts, outline items that expand, collapse and tell their level, the toolbar's items
// pressed as clicks; and with the gate closed, nothing of it.

#include "AppKitTestSupport.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/AccessibleView.h"
#include "appkit/ButtonCell.h"
#include "appkit/Image.h"
#include "appkit/ImageCell.h"
#include "appkit/OutlineView.h"
#include "appkit/Responder.h"
#include "appkit/ScrollView.h"
#include "appkit/TableHeaderView.h"
#include "appkit/TableView.h"
#include "appkit/TextFieldCell.h"
#include "appkit/Toolbar.h"
#include "appkit/ToolbarItem.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/NotificationCenter.h"
#include "testsupport/AccessibilityClient.h"

using namespace NS;
using fwtest::AccessibilityClient;

namespace {

// Programs with a kind (an image), a name and whether they may connect (a check box).
class AccessibleRows : public Object, public TableViewDataSource, public TableViewDelegate {
public:
    struct Entry {
        QString name;
        bool allowed;
    };
    std::vector<Entry> rows{{QStringLiteral("curl"), true}, {QStringLiteral("wget"), false}, {QStringLiteral("ssh"), true}};
    Ref<Image> kind; // what the kind column shows
    long refusedRow = -1;
    std::vector<long> toggled;
    int sorts = 0;

    std::optional<long> numberOfRowsInTableView(TableView*) override { return long(rows.size()); }
    std::optional<QVariant> objectValueForTableColumn(TableView*, TableColumn* column, long row) override
    {
        const Entry& e = rows.at(size_t(row));
        if (column->identifier() == u"allowed")
            return QVariant(qlonglong(e.allowed ? ControlStateValueOn : ControlStateValueOff));
        if (column->identifier() == u"kind")
            return wrap(kind);
        return QVariant(e.name);
    }
    std::optional<bool> setObjectValue(TableView*, const QVariant& value, TableColumn* column, long row) override
    {
        if (column->identifier() != u"allowed")
            return false;
        rows.at(size_t(row)).allowed = value.toLongLong() == ControlStateValueOn;
        toggled.push_back(row);
        return true;
    }
    std::optional<bool> shouldSelectRow(TableView*, long row) override { return row != refusedRow; }
    std::optional<QString> toolTipForCell(TableView*, Cell*, Rect*, TableColumn* column, long row) override
    {
        if (column->identifier() == u"name" && row == 2)
            return QStringLiteral("Runs as root");
        return std::nullopt;
    }
    void sortDescriptorsDidChange(TableView*, const SortDescriptorList&) override { ++sorts; }
};

class AccessibleTableTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        setAccessibilityGate([this] { return open; });
        window = make<Window>(makeRect(100, 100, 420, 300), WindowStyleMaskTitled);
        auto content = make<View>(makeRect(0, 0, 420, 300));
        window->setContentView(content);
        scroll = make<ScrollView>(makeRect(0, 0, 420, 300));
        scroll->setHasVerticalScroller(true);
        content->addSubview(scroll);
    }
    void TearDown() override
    {
        detail::setAccessibleEventObserver({});
        setAccessibilityGate({});
        AppKitTest::TearDown();
    }
    // Counts the selection changes told to clients on `element` from now on.
    int* countSelectionEvents(QAccessibleInterface* on)
    {
        selectionEvents = 0;
        detail::setAccessibleEventObserver([this, on](QAccessibleEvent* event) {
            if (event->type() == QAccessible::SelectionWithin && event->accessibleInterface() == on)
                ++selectionEvents;
        });
        return &selectionEvents;
    }
    int selectionEvents = 0;
    // The program table: kind (an image), name, allowed (a check box), and a hidden column.
    void showTable()
    {
        table = make<TableView>(makeRect(0, 0, 400, 260));
        kindImage = make<Image>(makeSize(16, 16));
        kindImage->setAccessibilityDescription(QStringLiteral("Program"));
        const struct {
            const char* identifier;
            const char* title;
            Ref<Cell> cell;
        } columns[] = {
            {"kind", "Kind", make<ImageCell>(kindImage)},
            {"name", "Name", nullptr},
            {"allowed", "Allowed", nullptr},
            {"hidden", "Hidden", nullptr},
        };
        for (const auto& c : columns) {
            auto column = make<TableColumn>(QString::fromLatin1(c.identifier));
            column->setTitle(QString::fromLatin1(c.title));
            column->setSortDescriptorPrototype(SortDescriptor::sortDescriptorWithKey(QString::fromLatin1(c.identifier), true));
            if (c.cell)
                column->setDataCell(c.cell);
            if (column->identifier() == u"allowed") {
                auto box = make<ButtonCell>();
                box->setButtonType(ButtonType::Switch);
                box->setTitle(QString());
                column->setDataCell(box);
            }
            column->setHidden(column->identifier() == u"hidden");
            table->addTableColumn(column);
        }
        rows = make<AccessibleRows>();
        rows->kind = kindImage;
        table->setDataSource(rows);
        table->setDelegate(rows);
        scroll->setDocumentView(table);
        window->makeKeyAndOrderFront(nullptr);
        runOnce();
        client = std::make_unique<AccessibilityClient>(window);
        element = client->find(QAccessible::Table, QString());
        t = element ? element->tableInterface() : nullptr;
    }

    bool open = true;
    Ref<Window> window;
    Ref<ScrollView> scroll;
    Ref<TableView> table;
    Ref<AccessibleRows> rows;
    Ref<Image> kindImage;
    // The table as a client finds it (showTable).
    std::unique_ptr<AccessibilityClient> client;
    QAccessibleInterface* element = nullptr;
    QAccessibleTableInterface* t = nullptr;
};

TEST_F(AccessibleTableTest, ATableReadsByHeadersRowsAndCells)
{
    showTable();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->columnCount(), 3) << "the hidden column is left out";
    EXPECT_EQ(t->columnDescription(1), QStringLiteral("Name"));

    // The children: the three headers, then the cells row by row.
    ASSERT_EQ(element->childCount(), 3 + 3 * 3);
    QStringList headers;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(element->child(i)->role(), QAccessible::ColumnHeader);
        headers << element->child(i)->text(QAccessible::Name);
    }
    EXPECT_EQ(headers, (QStringList{"Kind", "Name", "Allowed"}));
    EXPECT_EQ(AccessibilityClient::columnHeaders(element), headers);

    const struct {
        int row, column;
        QAccessible::Role role;
        const char* name;
        bool checked;
    } cells[] = {
        {0, 0, QAccessible::Cell, "Program", false}, // an image reads as its description
        {0, 1, QAccessible::Cell, "curl", false},
        {0, 2, QAccessible::CheckBox, "Allowed", true}, // a check box without a title is named by its column
        {1, 2, QAccessible::CheckBox, "Allowed", false},
        {2, 1, QAccessible::Cell, "ssh", false},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
        QAccessibleInterface* cell = t->cellAt(c.row, c.column);
        ASSERT_TRUE(cell);
        EXPECT_EQ(element->indexOfChild(cell), 3 + c.row * 3 + c.column);
        EXPECT_EQ(cell->parent(), element);
        EXPECT_EQ(cell->role(), c.role);
        EXPECT_EQ(cell->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(cell->state().checked, c.checked);
        QAccessibleTableCellInterface* place = cell->tableCellInterface();
        ASSERT_TRUE(place);
        EXPECT_EQ(place->rowIndex(), c.row);
        EXPECT_EQ(place->columnIndex(), c.column);
        EXPECT_EQ(place->table(), element);
        ASSERT_EQ(place->columnHeaderCells().size(), 1);
        EXPECT_EQ(place->columnHeaderCells().first(), element->child(c.column));
        EXPECT_TRUE(cell->rect().intersects(element->rect())) << "cells lie in the table on screen";
    }
    EXPECT_EQ(t->cellAt(2, 1)->text(QAccessible::Description), QStringLiteral("Runs as root")) << "the cell's tool tip";
    EXPECT_TRUE(t->cellAt(1, 1)->text(QAccessible::Description).isEmpty());
    EXPECT_EQ(t->rowDescription(0), QStringLiteral("Program, curl"));
    EXPECT_EQ(AccessibilityClient::rowContaining(element, QStringLiteral("wget")), 1);
    EXPECT_FALSE(t->cellAt(3, 0)) << "past the last row";
}

// A cell that shows a count beside its text, as a source list's badge does.
class BadgedCell : public TextFieldCell {
public:
    ObjectRef copy() const override { return make<BadgedCell>(*this); }
    QString accessibilityValueDescription() const override { return QStringLiteral("27"); }
};

TEST_F(AccessibleTableTest, WhatACellShowsBesideItsTextIsReadWithIt)
{
    showTable();
    ASSERT_TRUE(t);
    table->tableColumns()[1]->setDataCell(make<BadgedCell>());
    EXPECT_EQ(t->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("curl"));
    EXPECT_EQ(t->cellAt(0, 1)->text(QAccessible::Description), QStringLiteral("27"));
    EXPECT_EQ(t->cellAt(2, 1)->text(QAccessible::Description), QStringLiteral("27, Runs as root"));
}

TEST_F(AccessibleTableTest, PressesSelectToggleAndSortAsClicksDo)
{
    showTable();
    ASSERT_TRUE(t);
    table->setAllowsMultipleSelection(true);
    int changes = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(TableViewSelectionDidChangeNotification, table.get(),
                                                                       [&](const Notification&) { ++changes; });

    // A press selects the row alone, as a click does, and clients are told; the delegate's refusal holds.
    const int* told = countSelectionEvents(element);
    ASSERT_TRUE(AccessibilityClient::press(t->cellAt(1, 1)));
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet(1));
    EXPECT_TRUE(t->cellAt(1, 0)->state().selected);
    EXPECT_FALSE(t->cellAt(0, 0)->state().selected);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(*told, 1);
    rows->refusedRow = 2;
    EXPECT_FALSE(t->selectRow(2));
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet(1));
    EXPECT_TRUE(t->selectRow(0)) << "a table of several rows adds to the selection";
    EXPECT_EQ(t->selectedRows(), (QList<int>{0, 1}));
    EXPECT_EQ(t->selectedCellCount(), 6);
    EXPECT_TRUE(t->unselectRow(1));
    EXPECT_EQ(t->selectedRows(), QList<int>{0});

    // A check box in a cell toggles through the table, as a click on it writes it.
    QAccessibleInterface* box = t->cellAt(1, 2);
    EXPECT_EQ(AccessibilityClient::actions(box), (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()}));
    ASSERT_TRUE(AccessibilityClient::act(box, QAccessibleActionInterface::toggleAction()));
    EXPECT_EQ(rows->toggled, std::vector<long>{1});
    EXPECT_TRUE(rows->rows[1].allowed);
    EXPECT_TRUE(box->state().checked);

    // A header's press sorts by its column.
    ASSERT_TRUE(AccessibilityClient::press(element->child(1)));
    EXPECT_EQ(rows->sorts, 1);
    ASSERT_FALSE(table->sortDescriptors().empty());
    EXPECT_EQ(table->sortDescriptors().front()->key(), QStringLiteral("name"));

    // A disabled table offers nothing to press.
    table->setEnabled(false);
    EXPECT_TRUE(element->state().disabled);
    EXPECT_TRUE(AccessibilityClient::actions(t->cellAt(0, 1)).isEmpty());
    EXPECT_FALSE(t->selectRow(2));
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(AccessibleTableTest, WithTheGateClosedTheTableIsAnIgnoredElement)
{
    showTable();
    ASSERT_TRUE(t);
    QAccessibleInterface* cell = t->cellAt(1, 1);
    ASSERT_TRUE(cell);

    open = false;
    EXPECT_TRUE(client->elements().empty());
    EXPECT_EQ(element->childCount(), 0);
    EXPECT_EQ(element->role(), QAccessible::NoRole);
    EXPECT_FALSE(element->tableInterface()) << "no table interface while closed";
    EXPECT_EQ(t->rowCount(), 0);
    EXPECT_FALSE(t->cellAt(1, 1));
    EXPECT_TRUE(t->rowDescription(1).isEmpty());
    EXPECT_FALSE(t->selectRow(1));
    EXPECT_TRUE(cell->text(QAccessible::Name).isEmpty());
    EXPECT_FALSE(cell->tableCellInterface());
    EXPECT_FALSE(AccessibilityClient::press(cell));
    EXPECT_TRUE(table->selectedRowIndexes().isEmpty());
    // A selection the person makes is told to no one while the gate is closed.
    const int* told = countSelectionEvents(element);
    table->selectRowIndexes(IndexSet(2), false);
    EXPECT_EQ(*told, 0);

    open = true;
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("wget")) << "open again, without anything made anew";
}

// Fruits and nuts, two levels.
class AccessibleFruitTree : public Object, public OutlineViewDataSource, public OutlineViewDelegate {
public:
    QMap<QString, QStringList> children{{QString(), {"Fruit", "Nuts"}}, {"Fruit", {"Apple", "Pear"}}, {"Nuts", {}}};
    QString refusedExpansion;

    std::optional<long> numberOfChildrenOfItem(OutlineView*, const QVariant& item) override
    {
        return long(children.value(item.toString()).size());
    }
    std::optional<QVariant> child(OutlineView*, long index, const QVariant& item) override
    {
        return QVariant(children.value(item.toString()).at(index));
    }
    std::optional<bool> isItemExpandable(OutlineView*, const QVariant& item) override { return children.contains(item.toString()); }
    std::optional<QVariant> objectValueForTableColumn(OutlineView*, TableColumn*, const QVariant& item) override { return item; }
    std::optional<bool> shouldExpandItem(OutlineView*, const QVariant& item) override { return item.toString() != refusedExpansion; }
};

TEST_F(AccessibleTableTest, AnOutlinesItemsExpandCollapseAndTellTheirLevel)
{
    auto outline = make<OutlineView>(makeRect(0, 0, 400, 260));
    outline->addTableColumn(make<TableColumn>(QStringLiteral("name")));
    outline->setHeaderView(nullptr);
    auto tree = make<AccessibleFruitTree>();
    outline->setDataSource(tree);
    outline->setDelegate(tree);
    scroll->setDocumentView(outline);
    window->makeKeyAndOrderFront(nullptr);
    runOnce();

    AccessibilityClient client(window);
    QAccessibleInterface* element = client.find(QAccessible::Tree, QString());
    ASSERT_TRUE(element);
    QAccessibleTableInterface* t = element->tableInterface();
    ASSERT_TRUE(t);
    EXPECT_EQ(element->childCount(), 2) << "no header: only the two top-level items";
    const auto items = [&] {
        QStringList out;
        for (QAccessibleInterface* item : client.findAll(QAccessible::TreeItem, QString(), element))
            out << item->text(QAccessible::Name) + u'/' + item->text(QAccessible::Description);
        return out;
    };
    EXPECT_EQ(items(), (QStringList{"Fruit/Level 1", "Nuts/Level 1"}));
    QAccessibleInterface* fruit = t->cellAt(0, 0);
    EXPECT_TRUE(fruit->state().expandable);
    EXPECT_TRUE(fruit->state().collapsed);
    EXPECT_FALSE(fruit->state().expanded);
    EXPECT_TRUE(AccessibilityClient::actions(fruit).contains(QAccessibleActionInterface::toggleAction()));
    EXPECT_TRUE(t->cellAt(1, 0)->state().expandable) << "an empty group still expands";

    // The toggle expands it as a click on its triangle does; the children come one level deeper.
    ASSERT_TRUE(AccessibilityClient::act(fruit, QAccessibleActionInterface::toggleAction()));
    EXPECT_TRUE(outline->isItemExpanded(QVariant(QStringLiteral("Fruit"))));
    EXPECT_TRUE(fruit->state().expanded);
    EXPECT_EQ(items(), (QStringList{"Fruit/Level 1", "Apple/Level 2", "Pear/Level 2", "Nuts/Level 1"}));
    QAccessibleInterface* apple = t->cellAt(1, 0);
    EXPECT_FALSE(apple->state().expandable);
    EXPECT_EQ(AccessibilityClient::actions(apple), QStringList{QAccessibleActionInterface::pressAction()});

    // The delegate may refuse, as for a click; the toggle collapses again.
    tree->refusedExpansion = QStringLiteral("Nuts");
    ASSERT_TRUE(AccessibilityClient::act(t->cellAt(3, 0), QAccessibleActionInterface::toggleAction()));
    EXPECT_FALSE(outline->isItemExpanded(QVariant(QStringLiteral("Nuts"))));
    ASSERT_TRUE(AccessibilityClient::act(fruit, QAccessibleActionInterface::toggleAction()));
    EXPECT_EQ(t->rowCount(), 2);

    // A press selects the item.
    ASSERT_TRUE(AccessibilityClient::press(t->cellAt(1, 0)));
    EXPECT_EQ(outline->selectedRow(), 1);
}

// A toolbar's drawn items are buttons a client presses as a person clicks them.
class AccessibleToolbarItems : public Responder, public ToolbarDelegate {
public:
    QStringList sent;
    std::optional<Ref<ToolbarItem>> itemForItemIdentifier(Toolbar*, const QString& identifier, bool) override
    {
        auto item = make<ToolbarItem>(identifier);
        item->setLabel(identifier == u"Blank" ? QString() : identifier);
        item->setToolTip(identifier == u"Blank" ? QStringLiteral("Unnamed but tipped") : QStringLiteral("Shows ") + identifier);
        item->setTarget(self());
        item->setAction(QStringLiteral("choose:"));
        return item;
    }
    std::optional<QStringList> defaultItemIdentifiers(Toolbar*) override
    {
        return QStringList{QStringLiteral("General"), ToolbarFlexibleSpaceItemIdentifier, QStringLiteral("Security"), QStringLiteral("Blank")};
    }
    std::optional<QStringList> selectableItemIdentifiers(Toolbar*) override
    {
        return QStringList{QStringLiteral("General"), QStringLiteral("Security")};
    }
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"choose:")
            return [this](const ObjectRef& sender) {
                if (auto item = std::dynamic_pointer_cast<ToolbarItem>(sender))
                    sent << item->itemIdentifier();
            };
        return Responder::actionHandler(action);
    }
};

TEST_F(AccessibleTableTest, AToolbarsItemsArePressedAsClicks)
{
    auto items = make<AccessibleToolbarItems>();
    auto toolbar = make<Toolbar>(QStringLiteral("AccessibleToolbarTest"));
    toolbar->setAutosavesConfiguration(false);
    toolbar->setDelegate(items);
    window->setToolbar(toolbar);
    toolbar->setSelectedItemIdentifier(QStringLiteral("General"));
    window->makeKeyAndOrderFront(nullptr);
    runOnce();

    AccessibilityClient client(window);
    QAccessibleInterface* bar = client.find(QAccessible::ToolBar, QString());
    ASSERT_TRUE(bar);
    QStringList names;
    for (QAccessibleInterface* button : client.findAll(QAccessible::PushButton, QString(), bar))
        names << button->text(QAccessible::Name) + u'|' + button->text(QAccessible::Description);
    EXPECT_EQ(names, (QStringList{"General|Shows General", "Security|Shows Security", "Unnamed but tipped|"}))
        << "spaces are no items; an item without a label is named by its tool tip";
    QAccessibleInterface* security = client.find(QAccessible::PushButton, QStringLiteral("Security"), bar);
    ASSERT_TRUE(security);
    EXPECT_FALSE(security->state().checked);
    QAccessibleInterface* general = client.find(QAccessible::PushButton, QStringLiteral("General"), bar);
    ASSERT_TRUE(general);
    EXPECT_TRUE(general->state().checked);

    ASSERT_TRUE(AccessibilityClient::press(security));
    EXPECT_EQ(items->sent, QStringList{QStringLiteral("Security")});
    EXPECT_EQ(toolbar->selectedItemIdentifier(), QStringLiteral("Security"));
    EXPECT_TRUE(security->state().checked);

    // A disabled item offers no press; with the gate closed nothing is there.
    toolbar->itemWithIdentifier(QStringLiteral("General"))->setEnabled(false);
    EXPECT_TRUE(AccessibilityClient::actions(general).isEmpty());
    open = false;
    EXPECT_TRUE(client.elements().empty());
    EXPECT_FALSE(AccessibilityClient::press(security));
    EXPECT_EQ(items->sent, QStringList{QStringLiteral("Security")});
}

} // namespace
