#include "AppKitTestSupport.h"

#include "appkit/ButtonCell.h"
#include "appkit/ComboBox.h"
#include "appkit/Form.h"
#include "appkit/KeyCodes.h"
#include "appkit/Matrix.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/SearchField.h"
#include "appkit/SegmentedControl.h"
#include "appkit/Slider.h"
#include "appkit/SplitView.h"
#include "appkit/TabView.h"
#include "appkit/Text.h"
#include "foundation/Clock.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

using namespace NS;

namespace {

class Content : public View {
public:
    using View::View;
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"changed:")
            return [this](const ObjectRef& sender) { senders.push_back(sender); };
        return View::actionHandler(action);
    }
    std::vector<ObjectRef> senders;
};

class ControlsIITest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        window = make<Window>(makeRect(100, 100, 500, 400), WindowStyleMaskTitled);
        content = make<Content>(makeRect(0, 0, 500, 400));
        window->setContentView(content);
        window->makeKeyAndOrderFront(nullptr);
    }
    Point basePoint(const Ref<View>& v, const Point& p) const { return v->convertPointToView(p, nullptr); }
    void clickAt(const Ref<View>& v, const Point& p, int clicks = 1)
    {
        const Point b = basePoint(v, p);
        app->sendEvent(mouse(EventType::LeftMouseDown, window, b.x, b.y, clicks));
        app->sendEvent(mouse(EventType::LeftMouseUp, window, b.x, b.y, clicks));
    }
    Ref<Window> window;
    Ref<Content> content;
};

class Sidebar : public Object, public SplitViewDelegate {
public:
    std::optional<double> constrainMinCoordinate(SplitView*, double proposed, long) override { return proposed + 100; }
    std::optional<double> constrainMaxCoordinate(SplitView*, double proposed, long) override { return proposed - 150; }
    std::optional<bool> canCollapseSubview(SplitView* split, View* v) override { return v == split->subviews().front().get(); }
    std::optional<bool> shouldCollapseSubviewForDoubleClickOnDivider(SplitView*, View*, long) override { return true; }
    std::optional<bool> shouldAdjustSizeOfSubview(SplitView* split, View* v) override { return v != split->subviews().front().get(); }
};

TEST_F(ControlsIITest, SplitViewConstrainsCollapsesAndResizes)
{
    auto split = make<SplitView>(makeRect(0, 0, 500, 300));
    split->setVertical(true);
    split->setDividerStyle(SplitViewDividerStyle::Thin);
    EXPECT_EQ(split->dividerThickness(), 1);
    auto left = make<View>(makeRect(0, 0, 200, 300)), right = make<View>(makeRect(0, 0, 299, 300));
    split->addSubview(left);
    split->addSubview(right);
    auto delegate = make<Sidebar>();
    split->setDelegate(delegate);
    content->addSubview(split);
    EXPECT_EQ(left->frame(), makeRect(0, 0, 200, 300));
    EXPECT_EQ(right->frame(), makeRect(201, 0, 299, 300));

    const struct {
        double proposed;
        double leftWidth;
        bool collapsed;
    } cases[] = {
        {250, 250, false}, // free
        {400, 349, false}, // the right side keeps 150
        {80, 100, false},  // the left side keeps 100: not past half of it
        {30, 0, true},     // past half: the collapsible left side collapses
        {180, 180, false}, // and comes back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed);
        split->setPositionOfDividerAtIndex(c.proposed, 0);
        EXPECT_EQ(split->isSubviewCollapsed(left.get()), c.collapsed);
        EXPECT_EQ(left->frame().size.width, c.leftWidth);
        EXPECT_EQ(left->isHidden(), c.collapsed);
        EXPECT_EQ(right->frame().origin.x + right->frame().size.width, 500);
    }
    // Dragging the divider with the mouse.
    const Point start = basePoint(split, makePoint(180.5, 100));
    const Point to = basePoint(split, makePoint(260.5, 100));
    app->postEvent(mouse(EventType::LeftMouseDragged, window, to.x, to.y), false);
    app->postEvent(mouse(EventType::LeftMouseUp, window, to.x, to.y), false);
    app->sendEvent(mouse(EventType::LeftMouseDown, window, start.x, start.y));
    EXPECT_EQ(left->frame().size.width, 260);
    // A double click on the divider collapses the side the delegate names.
    clickAt(split, makePoint(260.5, 100), 2);
    EXPECT_TRUE(split->isSubviewCollapsed(left.get()));
    split->setSubviewCollapsed(left.get(), false);
    // Growing the split view grows only the side the delegate allows.
    const double leftBefore = left->frame().size.width;
    split->setFrameSize(makeSize(600, 300));
    EXPECT_EQ(left->frame().size.width, leftBefore);
    EXPECT_EQ(NSMaxX(right->frame()), 600);
}

class Tabs : public Object, public TabViewDelegate {
public:
    std::optional<bool> shouldSelectTabViewItem(TabView*, TabViewItem* item) override { return item->identifier() != QVariant("locked"); }
    void didSelectTabViewItem(TabView*, TabViewItem* item) override { selected << item->identifier().toString(); }
    QStringList selected;
};

TEST_F(ControlsIITest, TabViewSelectsPagesByClickIdentifierAndDelegate)
{
    auto tabs = make<TabView>(makeRect(10, 10, 400, 300));
    auto delegate = make<Tabs>();
    tabs->setDelegate(delegate);
    for (const char* id : {"general", "network", "locked"}) {
        auto item = make<TabViewItem>(QString::fromLatin1(id));
        item->setLabel(QString::fromLatin1(id));
        item->setView(make<View>());
        tabs->addTabViewItem(item);
    }
    content->addSubview(tabs);
    EXPECT_EQ(tabs->selectedTabViewItem()->identifier(), "general");
    EXPECT_EQ(tabs->subviews().size(), 1u);
    EXPECT_EQ(tabs->subviews().front(), tabs->tabViewItemAtIndex(0)->view());
    EXPECT_EQ(tabs->subviews().front()->frame(), tabs->contentRect());
    const Rect second = tabs->rectOfTabAtIndex(1);
    clickAt(tabs, makePoint(NSMidX(second), NSMidY(second)));
    EXPECT_EQ(tabs->selectedTabViewItem()->identifier(), "network");
    tabs->selectTabViewItemWithIdentifier(QStringLiteral("locked")); // refused
    EXPECT_EQ(tabs->selectedTabViewItem()->identifier(), "network");
    tabs->setTabViewType(TabViewType::NoTabsNoBorder);
    EXPECT_EQ(tabs->contentRect(), tabs->bounds());
    EXPECT_EQ(tabs->selectedTabViewItem()->view()->frame(), tabs->bounds());
    tabs->selectPreviousTabViewItem(nullptr);
    EXPECT_EQ(delegate->selected, QStringList({"general", "network", "general"}));
    EXPECT_EQ(tabs->indexOfTabViewItemWithIdentifier(QStringLiteral("nothing")), -1);
}

TEST_F(ControlsIITest, SegmentedControlFollowsItsTrackingMode)
{
    auto seg = make<SegmentedControl>(makeRect(10, 10, 300, 24));
    seg->setSegmentCount(3);
    for (long i = 0; i < 3; ++i) {
        seg->setLabel(QStringLiteral("S%1").arg(i), i);
        seg->setWidth(80, i);
    }
    seg->setAction(QStringLiteral("changed:"));
    seg->setTarget(content);
    content->addSubview(seg);
    auto clickSegment = [&](long i) {
        const Rect r = seg->segmentedCell()->rectForSegment(i, seg->bounds());
        clickAt(seg, makePoint(NSMidX(r), NSMidY(r)));
    };
    clickSegment(1);
    EXPECT_EQ(seg->selectedSegment(), 1);
    clickSegment(2);
    EXPECT_EQ(seg->selectedSegment(), 2);
    EXPECT_FALSE(seg->isSelectedForSegment(1));
    seg->setEnabled(false, 0);
    clickSegment(0); // a disabled segment ignores clicks
    EXPECT_EQ(seg->selectedSegment(), 2);
    EXPECT_EQ(content->senders.size(), 2u);

    seg->setTrackingMode(SegmentSwitchTracking::SelectAny);
    clickSegment(1);
    EXPECT_TRUE(seg->isSelectedForSegment(1));
    EXPECT_TRUE(seg->isSelectedForSegment(2));
    clickSegment(2);
    EXPECT_FALSE(seg->isSelectedForSegment(2));

    seg->setTrackingMode(SegmentSwitchTracking::Momentary);
    clickSegment(2);
    EXPECT_EQ(content->senders.size(), 5u);
    EXPECT_FALSE(seg->isSelectedForSegment(2)); // selected only while the action went out
    seg->segmentedCell()->setTag(42, 0);
    seg->setTrackingMode(SegmentSwitchTracking::SelectOne);
    EXPECT_TRUE(seg->selectSegmentWithTag(42));
    EXPECT_EQ(seg->selectedSegment(), 0);
}

TEST_F(ControlsIITest, SliderTracksSnapsAndSendsItsAction)
{
    auto slider = make<Slider>(makeRect(10, 10, 216, 21));
    slider->setMinValue(0);
    slider->setMaxValue(70);
    slider->setAction(QStringLiteral("changed:"));
    content->addSubview(slider);
    // The knob centre travels from x = 8 to x = 208.
    clickAt(slider, makePoint(108, 10));
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 35);
    EXPECT_FALSE(content->senders.empty());
    slider->setNumberOfTickMarks(8);
    slider->setAllowsTickMarkValuesOnly(true);
    EXPECT_DOUBLE_EQ(slider->tickMarkValueAtIndex(7), 70);
    clickAt(slider, makePoint(8 + 200 * 0.3, 10)); // 21 snaps to the mark at 20
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 20);
    slider->setDoubleValue(500);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 70);
    // A drag follows the mouse, sending as it goes (continuous).
    const size_t before = content->senders.size();
    const Point from = basePoint(slider, makePoint(8, 10)), mid = basePoint(slider, makePoint(108, 10));
    app->postEvent(mouse(EventType::LeftMouseDragged, window, mid.x, mid.y), false);
    app->postEvent(mouse(EventType::LeftMouseUp, window, mid.x, mid.y), false);
    app->sendEvent(mouse(EventType::LeftMouseDown, window, from.x, from.y));
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 40);
    EXPECT_GE(content->senders.size(), before + 2);
}

TEST_F(ControlsIITest, SearchFieldSendsKeepsRecentsAndBuildsItsMenu)
{
    if (qEnvironmentVariableIsEmpty("FERROWALL_ROOT"))
        GTEST_SKIP() << "run with FERROWALL_ROOT set to a private folder (ctest does)";
    UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("TestSearches"));
    auto field = make<SearchField>(makeRect(10, 300, 200, 22));
    field->setAction(QStringLiteral("changed:"));
    field->setRecentsAutosaveName(QStringLiteral("TestSearches"));
    field->setMaximumRecents(2);
    content->addSubview(field);
    window->makeFirstResponder(field);
    auto editor = field->currentEditor();
    ASSERT_TRUE(editor);

    // Typing sends after a pause; Return sends at once and remembers the search.
    editor->insertText(QStringLiteral("we"));
    EXPECT_TRUE(content->senders.empty());
    Clock::advance(0.5);
    EXPECT_EQ(content->senders.size(), 1u);
    EXPECT_EQ(field->stringValue(), "we");
    field->setSendsSearchStringImmediately(true);
    editor->insertText(QStringLiteral("b"));
    EXPECT_EQ(content->senders.size(), 2u);
    app->sendEvent(key(window, QStringLiteral("\r"), KeyCode::Return));
    EXPECT_EQ(field->recentSearches(), QStringList({"web"}));
    field->addRecentSearch(QStringLiteral("mail"));
    field->addRecentSearch(QStringLiteral("web"));
    field->addRecentSearch(QStringLiteral("dns"));
    EXPECT_EQ(field->recentSearches(), QStringList({"dns", "web"})); // newest first, no duplicates, at most 2
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringArrayForKey(QStringLiteral("TestSearches")), field->recentSearches());

    auto menuTemplate = make<Menu>(QStringLiteral("Search"));
    const struct {
        const char* title;
        long tag;
    } items[] = {{"Recent Searches", SearchFieldRecentsTitleMenuItemTag}, {"", SearchFieldRecentsMenuItemTag},
                 {"Clear", SearchFieldClearRecentsMenuItemTag}, {"No Recent Searches", SearchFieldNoRecentsMenuItemTag},
                 {"Scope", 7}};
    for (const auto& i : items) {
        auto item = make<MenuItem>(QString::fromUtf8(i.title), QString(), QString());
        item->setTag(i.tag);
        menuTemplate->addItem(item);
    }
    field->setSearchMenuTemplate(menuTemplate);
    auto titles = [&] {
        QStringList out;
        const auto menu = field->searchMenu();
        for (const auto& i : menu->itemArray())
            out << i->title();
        return out;
    };
    EXPECT_EQ(titles(), QStringList({"Recent Searches", "dns", "web", "Clear", "Scope"}));
    field->clearRecentSearches(nullptr);
    EXPECT_EQ(titles(), QStringList({"No Recent Searches", "Scope"}));
    // The cancel button clears the field and sends.
    field->setStringValue(QStringLiteral("x"));
    const size_t sent = content->senders.size();
    const Rect cancel = field->cancelButtonRectForBounds(field->bounds());
    clickAt(field, makePoint(NSMidX(cancel), NSMidY(cancel)));
    EXPECT_EQ(field->stringValue(), "");
    EXPECT_EQ(content->senders.size(), sent + 1);
    UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("TestSearches"));
}

TEST_F(ControlsIITest, ComboBoxCompletesAndSelects)
{
    auto box = make<ComboBox>(makeRect(10, 200, 200, 26));
    box->addItemsWithObjectValues({QStringLiteral("Home"), QStringLiteral("Office"), QStringLiteral("Hotel")});
    box->setCompletes(true);
    content->addSubview(box);
    EXPECT_EQ(box->completedString(QStringLiteral("ho")), "Home");
    EXPECT_EQ(box->completedString(QStringLiteral("x")), "");
    window->makeFirstResponder(box);
    auto editor = box->currentEditor();
    ASSERT_TRUE(editor);
    editor->insertText(QStringLiteral("Of"));
    EXPECT_EQ(editor->string(), "Office");
    EXPECT_EQ(editor->selectedRange(), makeRange(2, 4)); // the completed part stays selected
    app->sendEvent(key(window, QStringLiteral("\r"), KeyCode::Return));
    EXPECT_EQ(box->stringValue(), "Office");

    int changes = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(ComboBoxSelectionDidChangeNotification, box.get(),
                                                                 [&](const Notification&) { ++changes; });
    box->selectItemAtIndex(2);
    EXPECT_EQ(box->stringValue(), "Hotel");
    EXPECT_EQ(box->indexOfSelectedItem(), 2);
    box->removeItemAtIndex(0);
    EXPECT_EQ(box->indexOfSelectedItem(), 1);
    box->selectItemAtIndex(7); // out of range: nothing
    EXPECT_EQ(changes, 1);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ControlsIITest, RadioMatrixKeepsOneCellOn)
{
    auto prototype = make<ButtonCell>(QStringLiteral("Choice"));
    prototype->setButtonType(ButtonType::Radio);
    auto matrix = make<Matrix>(makeRect(10, 50, 200, 60), MatrixMode::Radio, prototype, 3, 1);
    matrix->setCellSize(makeSize(200, 18));
    matrix->setIntercellSpacing(makeSize(0, 2));
    matrix->setAction(QStringLiteral("changed:"));
    matrix->setTarget(content);
    for (long r = 0; r < 3; ++r)
        matrix->cellAtRow(r, 0)->setTag(10 + r);
    content->addSubview(matrix);
    matrix->selectCellAtRow(0, 0);
    clickAt(matrix, makePoint(50, 20 * 2 + 9));
    EXPECT_EQ(matrix->selectedRow(), 2);
    EXPECT_EQ(matrix->cellAtRow(2, 0)->state(), ControlStateValueOn);
    EXPECT_EQ(matrix->cellAtRow(0, 0)->state(), ControlStateValueOff);
    EXPECT_EQ(content->senders.size(), 1u);
    clickAt(matrix, makePoint(50, 19)); // in the spacing between rows: nothing
    EXPECT_EQ(matrix->selectedRow(), 2);
    EXPECT_TRUE(matrix->selectCellWithTag(11));
    EXPECT_EQ(matrix->selectedCell()->tag(), 11);
    matrix->deselectAllCells(); // a radio matrix without empty selection keeps its choice
    EXPECT_EQ(matrix->selectedRow(), 1);
    long row = -1, column = -1;
    EXPECT_TRUE(matrix->getRowColumnOfCell(matrix->cellAtRow(2, 0).get(), &row, &column));
    EXPECT_EQ(row, 2);
}

TEST_F(ControlsIITest, FormEditsEntriesInTurn)
{
    auto form = make<Form>(makeRect(10, 10, 250, 100));
    form->setAction(QStringLiteral("changed:"));
    form->setTarget(content);
    form->addEntry(QStringLiteral("Name:"));
    form->addEntry(QStringLiteral("Address:"));
    form->insertEntry(QStringLiteral("A:"), 0);
    content->addSubview(form);
    ASSERT_EQ(form->numberOfRows(), 3);
    EXPECT_EQ(form->cellAtIndex(1)->title(), "Name:");
    // The titles share the widest one's width.
    EXPECT_EQ(form->cellAtIndex(0)->titleWidth(), form->cellAtIndex(2)->titleWidth());
    EXPECT_GT(form->cellAtIndex(0)->titleWidth(), 30);

    const Rect entry = form->cellAtIndex(1)->entryRectForBounds(form->cellFrameAtRow(1, 0));
    clickAt(form, makePoint(NSMidX(entry), NSMidY(entry)));
    ASSERT_EQ(form->editedIndex(), 1);
    auto editor = std::dynamic_pointer_cast<Text>(window->firstResponder());
    ASSERT_TRUE(editor);
    editor->insertText(QStringLiteral("Ada"));
    app->sendEvent(key(window, QStringLiteral("\t"), KeyCode::Tab)); // on to the next entry
    EXPECT_EQ(form->cellAtIndex(1)->stringValue(), "Ada");
    EXPECT_EQ(form->editedIndex(), 2);
    editor->insertText(QStringLiteral("Somewhere"));
    app->sendEvent(key(window, QString(QChar(0x1B)), KeyCode::Escape)); // dropped
    EXPECT_EQ(form->cellAtIndex(2)->stringValue(), "");
    EXPECT_EQ(form->editedIndex(), -1);
    form->selectTextAtIndex(0);
    std::dynamic_pointer_cast<Text>(window->firstResponder())->insertText(QStringLiteral("x"));
    app->sendEvent(key(window, QStringLiteral("\r"), KeyCode::Return));
    EXPECT_EQ(form->cellAtIndex(0)->stringValue(), "x");
    EXPECT_EQ(content->senders.size(), 1u);
    form->removeEntryAtIndex(0);
    EXPECT_EQ(form->cellAtIndex(0)->title(), "Name:");
}

} // namespace
