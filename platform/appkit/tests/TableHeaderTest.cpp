// A table's header in its scroll view, used as a person does: it stands above the rows, follows them
// sideways, sorts on a click, moves and resizes columns on a drag; a table without a header gets no room.

#include "AppKitTestSupport.h"

#include "appkit/ClipView.h"
#include "appkit/Scroller.h"
#include "appkit/ScrollView.h"
#include "appkit/TableHeaderView.h"
#include "appkit/TableView.h"
#include "testsupport/WindowUser.h"

using namespace NS;
using fwtest::WindowUser;

namespace {

// Rows of three numbers; a sort by any column orders by its number.
class HeaderRows : public Object, public TableViewDataSource {
public:
    std::vector<long> rows{3, 1, 2};
    std::optional<long> numberOfRowsInTableView(TableView*) override { return long(rows.size()); }
    std::optional<QVariant> objectValueForTableColumn(TableView*, TableColumn* column, long row) override
    {
        return QStringLiteral("%1 %2").arg(column->identifier()).arg(rows.at(size_t(row)));
    }
    void sortDescriptorsDidChange(TableView* table, const SortDescriptorList&) override
    {
        const bool ascending = table->sortDescriptors().front()->ascending();
        std::sort(rows.begin(), rows.end(), [&](long a, long b) { return ascending ? a < b : b < a; });
        table->reloadData();
    }
};

class TableHeaderTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        window = make<Window>(makeRect(100, 100, 400, 300), WindowStyleMaskTitled);
        auto content = make<View>(makeRect(0, 0, 400, 300));
        window->setContentView(content);
        scroll = make<ScrollView>(makeRect(0, 0, 400, 300));
        scroll->setHasVerticalScroller(true);
        scroll->setHasHorizontalScroller(true);
        table = make<TableView>(makeRect(0, 0, 385, 262));
        // Three columns of 200 points: wider than the scroll view, so it scrolls sideways.
        for (const char* title : {"First", "Second", "Third"}) {
            auto column = make<TableColumn>(QString::fromLatin1(title));
            column->setTitle(QString::fromLatin1(title));
            column->setWidth(197);
            column->setSortDescriptorPrototype(SortDescriptor::sortDescriptorWithKey(QString::fromLatin1(title), true));
            table->addTableColumn(column);
        }
        data = make<HeaderRows>();
        table->setDataSource(data);
        scroll->setDocumentView(table);
        content->addSubview(scroll);
        window->makeKeyAndOrderFront(nullptr);
        user = std::make_unique<WindowUser>(window);
    }
    void TearDown() override
    {
        user.reset();
        AppKitTest::TearDown();
    }

    Rect headerRect(long column) const
    {
        auto header = table->headerView();
        return header->convertRectToView(header->headerRectOfColumn(column), nullptr);
    }
    Point headerMiddle(long column) const { return makePoint(NSMidX(headerRect(column)), NSMidY(headerRect(column))); }
    QStringList columnOrder() const
    {
        QStringList order;
        for (const auto& c : table->tableColumns())
            order << c->identifier();
        return order;
    }
    // Drags the horizontal scroller's knob to the right end.
    void scrollToTheRightEnd()
    {
        auto scroller = scroll->horizontalScroller();
        const Rect knob = scroller->convertRectToView(scroller->rectForPart(ScrollerPart::Knob), nullptr);
        const Rect slot = scroller->convertRectToView(scroller->bounds(), nullptr);
        user->drag(makePoint(NSMidX(knob), NSMidY(knob)), makePoint(NSMaxX(slot) + 50, NSMidY(knob)));
    }

    Ref<Window> window;
    Ref<ScrollView> scroll;
    Ref<TableView> table;
    Ref<HeaderRows> data;
    std::unique_ptr<WindowUser> user;
};

TEST_F(TableHeaderTest, HeaderStandsAboveTheRowsAndFollowsThemSideways)
{
    auto header = table->headerView();
    auto headerClip = scroll->headerClipView();
    ASSERT_TRUE(headerClip);
    EXPECT_EQ(header->superview(), headerClip.get());
    // The header area: the header's height across the clip view's width, the corner above the scroller.
    EXPECT_EQ(headerClip->frame(), makeRect(0, 0, 385, 23));
    EXPECT_EQ(scroll->contentView()->frame(), makeRect(0, 23, 385, 300 - 23 - 15));
    ASSERT_TRUE(scroll->cornerView());
    EXPECT_EQ(scroll->cornerView()->frame(), makeRect(385, 0, 15, 23));
    EXPECT_EQ(scroll->verticalScroller()->frame(), makeRect(385, 23, 15, 300 - 23 - 15));
    // The first row starts right under the header, which shows the column titles.
    const Rect row0 = table->convertRectToView(table->rectOfRow(0), nullptr);
    EXPECT_EQ(NSMaxY(row0), NSMinY(headerRect(0)));
    EXPECT_EQ(user->drawnStrings(header), (QStringList{"First", "Second"}));

    scrollToTheRightEnd();
    const double offset = scroll->contentView()->bounds().origin.x;
    EXPECT_EQ(offset, 3 * 200 - 385);
    EXPECT_EQ(headerClip->bounds().origin.x, offset);
    for (long c = 0; c < 3; ++c)
        EXPECT_EQ(NSMinX(headerRect(c)), NSMinX(table->convertRectToView(table->rectOfColumn(c), nullptr))) << c;
    EXPECT_EQ(user->drawnStrings(header), (QStringList{"Second", "Third"}));
}

TEST_F(TableHeaderTest, ClickOnAHeaderSortsAlsoWhenScrolledSideways)
{
    scrollToTheRightEnd();
    user->clickAt(headerMiddle(2));
    ASSERT_EQ(table->sortDescriptors().size(), 1u);
    EXPECT_EQ(table->sortDescriptors().front()->key(), u"Third");
    EXPECT_EQ(data->rows, (std::vector<long>{1, 2, 3}));
    user->clickAt(headerMiddle(2));
    EXPECT_FALSE(table->sortDescriptors().front()->ascending());
    EXPECT_EQ(data->rows, (std::vector<long>{3, 2, 1}));
}

TEST_F(TableHeaderTest, DragsInTheHeaderMoveAndResizeColumns)
{
    const struct {
        const char* what;
        std::function<Point()> from;
        std::function<Point()> to;
        QStringList order;
        double firstWidth;
    } cases[] = {
        {"a header dragged onto its neighbour's far half moves its column", [&] { return headerMiddle(0); },
         [&] { return makePoint(NSMidX(headerRect(1)) + 5, NSMidY(headerRect(1))); }, {"Second", "First", "Third"}, 197},
        {"a header's right edge dragged resizes its column",
         [&] { return makePoint(NSMaxX(headerRect(0)) - 1, NSMidY(headerRect(0))); },
         [&] { return makePoint(NSMaxX(headerRect(0)) + 39, NSMidY(headerRect(0))); }, {"First", "Second", "Third"}, 237},
    };
    const QStringList start = columnOrder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the columns as they were.
        for (long i = 0; i < long(start.size()); ++i)
            table->moveColumn(table->columnWithIdentifier(start[i]), i);
        table->tableColumns()[0]->setWidth(197);
        user->drag(c.from(), c.to());
        EXPECT_EQ(columnOrder(), c.order);
        EXPECT_EQ(table->tableColumnWithIdentifier(QStringLiteral("First"))->width(), c.firstWidth);
        EXPECT_TRUE(table->sortDescriptors().empty()) << "a drag is no click on the header";
    }
}

TEST_F(TableHeaderTest, TableWithoutHeaderGetsNoHeaderArea)
{
    table->setHeaderView(nullptr);
    EXPECT_FALSE(scroll->headerClipView());
    EXPECT_FALSE(scroll->cornerView());
    EXPECT_EQ(scroll->contentView()->frame(), makeRect(0, 0, 385, 300 - 15));
    EXPECT_EQ(NSMaxY(table->convertRectToView(table->rectOfRow(0), nullptr)),
              NSMaxY(scroll->convertRectToView(scroll->bounds(), nullptr)));
    EXPECT_FALSE(user->drawnStrings().contains(QStringLiteral("First")));

    // A header given again takes its area back.
    table->setHeaderView(make<TableHeaderView>());
    ASSERT_TRUE(scroll->headerClipView());
    EXPECT_EQ(scroll->contentView()->frame(), makeRect(0, 23, 385, 300 - 23 - 15));
    EXPECT_TRUE(user->drawnStrings(table->headerView()).contains(QStringLiteral("First")));
}

TEST_F(TableHeaderTest, HeaderItsProgramStandsElsewhereStaysThere)
{
    // The header stands on the scroll view, as a list's owner may lay it out.
    auto header = table->headerView();
    scroll->setFrameSize(Size{400, 277});
    header->setFrame(makeRect(0, 277, 385, 23));
    window->contentView()->addSubview(header);
    EXPECT_EQ(header->superview(), window->contentView().get());
    EXPECT_FALSE(scroll->headerClipView());
    EXPECT_EQ(scroll->contentView()->frame(), makeRect(0, 0, 385, 277 - 15));
    // Tiling again leaves it where it stands, and it still works.
    scroll->setFrameSize(Size{400, 270});
    EXPECT_EQ(header->superview(), window->contentView().get());
    user->clickAt(headerMiddle(1));
    ASSERT_EQ(table->sortDescriptors().size(), 1u);
    EXPECT_EQ(table->sortDescriptors().front()->key(), u"Second");
}

} // namespace
