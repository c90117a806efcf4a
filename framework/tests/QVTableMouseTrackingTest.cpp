// Mouse tracking in cell-based tables: each movement redraws the cell under the mouse (and the one it left),
// leaving the table clears the tracked cell, and the tracker keeps one tracking area over the table.

#include "QVSourceListCell.h"
#include "QVTableMouseTracking.h"

#include "appkit/Image.h"
#include "appkit/TableColumn.h"
#include "appkit/TrackingArea.h"
#include "appkit/View.h"
#include "appkit/tests/AppKitTestSupport.h"

using NS::Ref;

namespace {

class TrackingRows : public NS::Object, public NS::TableViewDataSource {
public:
    std::optional<long> numberOfRowsInTableView(NS::TableView*) override { return 3; }
    std::optional<QVariant> objectValueForTableColumn(NS::TableView*, NS::TableColumn*, long row) override
    {
        return QStringLiteral("row %1").arg(row);
    }
};

class RecordingTable : public QVMouseTrackingTableView {
public:
    using QVMouseTrackingTableView::QVMouseTrackingTableView;
    // Cell rects only: preparing a cell for a row marks the whole table on its own.
    void setNeedsDisplayInRect(const NS::Rect& rect) override
    {
        if (rect != bounds())
            redrawn.push_back(rect);
        QVMouseTrackingTableView::setNeedsDisplayInRect(rect);
    }
    std::vector<NS::Rect> redrawn;
};

class TableTracking : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 400, 300), 0u);
        table = NS::make<RecordingTable>(NS::makeRect(0, 0, 300, 200));
        for (const char* id : {"name", "count"}) {
            auto column = NS::make<NS::TableColumn>(QString::fromLatin1(id));
            column->setWidth(140);
            table->addTableColumn(column);
        }
        rows = NS::make<TrackingRows>();
        table->setDataSource(rows);
        window->contentView()->addSubview(table);
        table->updateTrackingAreas();
        table->redrawn.clear();
    }
    Ref<NS::Event> moveTo(long column, long row)
    {
        const NS::Rect cell = table->frameOfCellAtColumn(column, row);
        return at(NS::Point{NSMidX(cell), NSMidY(cell)});
    }
    Ref<NS::Event> at(NS::Point inTable)
    {
        const NS::Point p = table->convertPointToView(inTable, nullptr);
        return mouse(NS::EventType::MouseMoved, window, p.x, p.y);
    }
    Ref<NS::Window> window;
    Ref<RecordingTable> table;
    Ref<TrackingRows> rows;
};

TEST_F(TableTracking, RedrawsOnlyTheCellsTheMouseIsOverOrLeft)
{
    auto tracker = table->mouseTracker();
    ASSERT_TRUE(tracker);
    const NS::Rect first = table->frameOfCellAtColumn(0, 1);
    const NS::Rect second = table->frameOfCellAtColumn(1, 1);

    tracker->mouseEntered(moveTo(0, 1));
    EXPECT_EQ(tracker->trackingCellFrame(), first);
    // Within the same cell: that cell again, the tracked frame unchanged.
    table->redrawn.clear();
    tracker->mouseMoved(at(NS::Point{first.origin.x + 2, NSMidY(first)}));
    EXPECT_EQ(table->redrawn, std::vector<NS::Rect>{first});
    EXPECT_EQ(tracker->trackingCellFrame(), first);

    // To the next cell: both.
    table->redrawn.clear();
    tracker->mouseMoved(moveTo(1, 1));
    EXPECT_EQ(table->redrawn, (std::vector<NS::Rect>{second, first}));
    EXPECT_EQ(tracker->trackingCellFrame(), second);

    // Leaving the table: the last cell and the cell at the last location; everything cleared.
    table->redrawn.clear();
    tracker->mouseExited(at(NS::Point{-20, -20}));
    EXPECT_EQ(table->redrawn, (std::vector<NS::Rect>{second, second}));
    EXPECT_EQ(tracker->trackingCellFrame(), NS::ZeroRect);
    EXPECT_EQ(tracker->previousMouseLocation(), NS::ZeroPoint);
    EXPECT_FALSE(tracker->trackingCellTrackingRects());
}

TEST_F(TableTracking, OneTrackingAreaThatFollowsTheTable)
{
    auto tracker = table->mouseTracker();
    table->updateTrackingAreas();
    table->updateTrackingAreas();
    size_t owned = 0;
    for (const auto& area : table->trackingAreas())
        if (area->owner() == tracker)
            ++owned;
    EXPECT_EQ(owned, 1u);
    EXPECT_EQ(tracker->trackingArea()->rect(), table->bounds());
    table->removeFromSuperview();
    EXPECT_FALSE(tracker->trackingArea());
    for (const auto& area : table->trackingAreas())
        EXPECT_NE(area->owner(), tracker);

    // A plain table has no tracker.
    auto plain = NS::make<NS::TableView>(NS::makeRect(0, 0, 100, 100));
    plain->updateTrackingAreas();
    EXPECT_TRUE(plain->trackingAreas().empty());
}

TEST_F(TableTracking, ButtonCellsReportTheirAreas)
{
    auto cell = NS::make<QVSourceListCell>(QStringLiteral("Rules"));
    cell->setSourceListCellType(QVSourceListCellType::Button);
    cell->buttonCell()->setImage(NS::make<NS::Image>(NS::Size{12, 12}));
    const NS::Rect frame = NS::makeRect(0, 0, 140, 20);
    const auto rects = QVCellMouseTrackingRects(*cell, frame);
    ASSERT_TRUE(rects);
    EXPECT_EQ(*rects, std::vector<NS::Rect>{cell->buttonRectForFrame(frame)});
    auto plain = NS::make<NS::Cell>(QStringLiteral("x"));
    EXPECT_FALSE(QVCellMouseTrackingRects(*plain, frame));
}

} // namespace
