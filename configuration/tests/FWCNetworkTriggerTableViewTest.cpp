// The networks list of the profile popover: separators between rows only, half a point thick on a
// high-resolution screen; the outline that fades over two seconds of the process clock; the Delete key and
// the Edit menu's Delete routed to the delegate; the row layout with and without the current-network offset.
#include "FWCNetworkTriggerTableView.h"

#include "FWCTestTexts.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/TableColumn.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

namespace {

class Rows : public NS::Object, public FWCNetworkTriggerTableViewDelegate, public NS::TableViewDataSource {
public:
    long count = 0;
    std::optional<bool> answer = true;
    QList<char16_t> keys;
    std::optional<long> numberOfRowsInTableView(NS::TableView*) override { return count; }
    std::optional<bool> didProcessKeyDownEvent(FWCNetworkTriggerTableView*, const NS::Ref<NS::Event>& event) override
    {
        keys.append(event->characters().isEmpty() ? 0 : event->characters().at(0).unicode());
        return answer;
    }
};

class NetworkTriggerTableTest : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        NS::Application::sharedApplication();
        NS::Clock::useVirtualTime(800000000.0);
        table = NS::make<FWCNetworkTriggerTableView>(NS::Rect{{0, 0}, {300, 400}});
        table->addTableColumn(NS::make<NS::TableColumn>(QStringLiteral("network")));
        table->setRowHeight(44);
        table->setIntercellSpacing({0, 2});
        table->setDataSource(rows);
        table->setDelegate(rows);
    }
    void TearDown() override
    {
        NS::Clock::useRealTime();
        fwctest::TextsFixture::TearDown();
    }
    void setRows(long n)
    {
        rows->count = n;
        table->reloadData();
    }
    NS::Ref<Rows> rows = NS::make<Rows>();
    NS::Ref<FWCNetworkTriggerTableView> table;
};

TEST_F(NetworkTriggerTableTest, SeparatorsLieInTheMiddleOfTheSpacingBetweenRows)
{
    const NS::Rect all{{0, 0}, {300, 400}};
    const struct {
        const char* name;
        long rows;
        NS::Rect clip;
        std::vector<double> lines;
    } cases[] = {
        {"no rows", 0, all, {}},
        {"one row", 1, all, {}},
        {"three rows", 3, all, {45, 91}},
        {"clip below the first line", 3, {{0, 50}, {300, 100}}, {91}},
        {"clip ends before the second line", 3, {{0, 0}, {300, 91}}, {45}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setRows(c.rows);
        EXPECT_EQ(table->separatorPositions(c.clip), c.lines);
    }
    EXPECT_EQ(table->separatorThickness(), 1.0);
    auto window = NS::make<NS::Window>(NS::Rect{{0, 0}, {300, 400}}, 0);
    window->contentView()->addSubview(table);
    window->setBackingScaleFactorForTesting(2);
    EXPECT_EQ(table->separatorThickness(), 0.5);
    window->setBackingScaleFactorForTesting(1);
    EXPECT_EQ(table->separatorThickness(), 1.0);
}

TEST_F(NetworkTriggerTableTest, TheOutlineFadesOverTwoSecondsAndThenTheRowIsNoLongerHighlighted)
{
    setRows(3);
    table->highlightRow(FWCNetworkTriggerTableView::NotFound);
    EXPECT_EQ(table->highlightedRow(), FWCNetworkTriggerTableView::NotFound);
    EXPECT_EQ(table->highlightAlpha(), 0);

    table->highlightRow(1);
    EXPECT_EQ(table->highlightedRow(), 1);
    const struct {
        double after;
        double alpha;
    } steps[] = {{0, 1.0}, {0.5, 0.75}, {1.0, 0.25}, {0.5, 0.0}};
    for (const auto& s : steps) {
        NS::Clock::advance(s.after);
        EXPECT_NEAR(table->highlightAlpha(), s.alpha, 1e-9);
    }
    table->drawBackgroundInClipRect(table->bounds());
    EXPECT_EQ(table->highlightedRow(), FWCNetworkTriggerTableView::NotFound) << "drawing after the fade ends it";
}

TEST_F(NetworkTriggerTableTest, DeleteKeysGoToTheDelegateFirst)
{
    setRows(2);
    auto key = NS::Event::keyEventWithType(NS::EventType::KeyDown, {}, 0, 0, nullptr, QStringLiteral("a"),
                                           QStringLiteral("a"), false, 0);
    table->keyDown(key);
    table->deleteAction();
    EXPECT_EQ(rows->keys, (QList<char16_t>{u'a', 0x7F})) << "the Edit menu's Delete is the Delete key";
    rows->answer = false;
    table->deleteAction(); // handled by the table itself: no crash, no second call
    EXPECT_EQ(rows->keys.size(), 3);
    EXPECT_FALSE(table->acceptsFirstResponder());
    EXPECT_TRUE(table->acceptsFirstMouse(key));
}

TEST_F(NetworkTriggerTableTest, CellsGetTheWholeRowAndLayOutTheirParts)
{
    setRows(3);
    const NS::Rect row1 = table->rectOfRow(1);
    EXPECT_EQ(table->frameOfCellAtColumn(0, 1), (NS::Rect{row1.origin, {row1.size.width, row1.size.height - 2}}));

    const NS::Rect f{{4, 46}, {280, 44}};
    const double h = 16;
    const struct {
        const char* name;
        bool current;
        NS::Rect nameFrame;
    } cases[] = {
        {"another network", false, {{70, 52}, {177, 16}}},
        {"the current network", true, {{85, 52}, {162, 16}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NS::Rect name = FWCNetworkTriggerCell::nameFrame(f, h, c.current);
        EXPECT_EQ(name, c.nameFrame);
        EXPECT_EQ(FWCNetworkTriggerCell::compassFrame(name), (NS::Rect{{name.origin.x - 13, 56}, {10, 10}}));
        EXPECT_EQ(FWCNetworkTriggerCell::lastJoinedFrame(f, h), (NS::Rect{{72, 70}, {175, 15}}))
            << "the last-joined text ignores the offset";
    }
    EXPECT_EQ(FWCNetworkTriggerCell::iconFrame(f), (NS::Rect{{37, 52}, {32, 32}}));
    auto cell = NS::make<FWCNetworkTriggerCell>();
    const auto forget = cell->buttonCellForTag(FWCNetworkTriggerCell::ForgetButtonTag);
    const auto info = cell->buttonCellForTag(FWCNetworkTriggerCell::InfoButtonTag);
    ASSERT_TRUE(forget && info);
    EXPECT_EQ(cell->frameForButtonCell(*forget, f), (NS::Rect{{13, 60.5}, {15, 15}}));
    EXPECT_EQ(cell->frameForButtonCell(*info, f), (NS::Rect{{260, 60.5}, {15, 15}}));
    auto other = NS::make<NS::ButtonCell>();
    other->setTag(3);
    EXPECT_EQ(cell->frameForButtonCell(*other, f), NS::ZeroRect);
    EXPECT_TRUE(cell->doesHitTestForButtonsOnly());

    cell->setForgetNetworkAction(QStringLiteral("forgetNetworkAction:"));
    cell->setInfoAction(QStringLiteral("infoAction:"));
    auto copy = std::static_pointer_cast<FWCNetworkTriggerCell>(cell->copy());
    EXPECT_NE(copy->nameCell(), cell->nameCell()) << "a copy has its own name cell";
    EXPECT_EQ(copy->infoAction(), QStringLiteral("infoAction:"));
}

TEST_F(NetworkTriggerTableTest, TheLastJoinedTextNamesTheDateOrNeverJoined)
{
    auto trigger = NS::make<FWCCoreNetworkTriggerProxy>();
    trigger->initWithModelObjectIdentifier(QVariant());
    trigger->setCustomName(QStringLiteral("Office"));
    auto cell = NS::make<FWCNetworkTriggerCell>();
    cell->setObjectValue(NS::wrap(trigger));
    EXPECT_EQ(cell->nameCell()->stringValue(), QStringLiteral("Office"));
    EXPECT_EQ(cell->lastTriggeredString(), QStringLiteral("Never joined"));
    trigger->setLastTriggered(QVariant::fromValue(NS::Date::now()));
    EXPECT_TRUE(cell->lastTriggeredString().startsWith(QStringLiteral("Last joined: "))) << cell->lastTriggeredString().toStdString();
    EXPECT_GT(cell->lastTriggeredString().size(), 14);
}

} // namespace
