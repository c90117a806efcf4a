// The header view and the cells of the framework's tables: the header's per-column menu and its washed-out
// look while the table is disabled, the highlight image cell, the small-arrow pop-up cell and the table
// pop-up cell (arrows, and opening only when the control view allows it). Drawing is checked at key
// pixels of small renders.

#include "QVTableCells.h"
#include "QVTableHeaderView.h"
#include "QVTableView.h"

#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/TableColumn.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "appkit/tests/DrawingTestSupport.h"

#include <QImage>
#include <QPainter>
#include <functional>

using NS::Ref;

namespace {

class FlippedView : public NS::View {
public:
    using NS::View::View;
    bool isFlipped() const override { return true; }
};


using fwtest::NamedImages;
using fwtest::renderFlipped;

class Rows : public NS::Object, public NS::TableViewDataSource {
public:
    std::optional<long> numberOfRowsInTableView(NS::TableView*) override { return 3; }
    std::optional<QVariant> objectValueForTableColumn(NS::TableView*, NS::TableColumn*, long) override { return QVariant(qlonglong(0)); }
};

class HeaderDelegate : public NS::Object, public QVTableViewDelegate {
public:
    std::optional<Ref<NS::Menu>> willReturnMenu(NS::TableView*, const Ref<NS::Menu>& menu, const NS::Point& point,
                                                NS::TableColumn* column) override
    {
        proposed = menu;
        this->point = point;
        this->column = column ? column->identifier() : QString();
        return answer ? std::optional<Ref<NS::Menu>>(answer) : std::nullopt;
    }
    Ref<NS::Menu> answer, proposed;
    NS::Point point{-1, -1};
    QString column;
};

class TableCellsTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 400, 300), NS::WindowStyleMaskTitled);
        table = NS::make<QVTableView>(NS::makeRect(0, 0, 300, 200));
        for (const char* id : {"name", "verdict"}) {
            auto column = NS::make<NS::TableColumn>(QString::fromLatin1(id));
            column->setWidth(120);
            table->addTableColumn(column);
        }
        rows = NS::make<Rows>();
        table->setDataSource(rows);
        header = NS::make<QVTableHeaderView>(NS::makeRect(0, 250, 300, 23));
        table->setHeaderView(header);
        window->contentView()->addSubview(table);
        window->contentView()->addSubview(header);
    }
    Ref<NS::Window> window;
    Ref<QVTableView> table;
    Ref<Rows> rows;
    Ref<QVTableHeaderView> header;
};

// --- header view -----------------------------------------------------------------------------------------------------

TEST_F(TableCellsTest, TheHeaderMenuComesFromTheDelegateWithTheClickRelativeToTheColumnHeader)
{
    auto own = NS::make<NS::Menu>(QStringLiteral("header"));
    header->setMenu(own);
    const NS::Rect second = header->headerRectOfColumn(1);
    const NS::Point inWindow = header->convertPointToView(NS::Point{second.origin.x + 15, second.origin.y + 7}, nullptr);
    auto click = mouse(NS::EventType::RightMouseDown, window, inWindow.x, inWindow.y);

    // No delegate, or one that does not answer: the platform's menu.
    EXPECT_EQ(header->menuForEvent(click), own);
    auto delegate = NS::make<HeaderDelegate>();
    table->setDelegate(delegate);
    EXPECT_EQ(header->menuForEvent(click), own);
    EXPECT_EQ(delegate->proposed, own);

    delegate->answer = NS::make<NS::Menu>(QStringLiteral("verdicts"));
    EXPECT_EQ(header->menuForEvent(click), delegate->answer);
    EXPECT_EQ(delegate->point, (NS::Point{15, 7}));
    EXPECT_EQ(delegate->column, u"verdict");

    // Beside every column the delegate is not asked.
    delegate->column.clear();
    const NS::Point beside = header->convertPointToView(NS::Point{290, 7}, nullptr);
    EXPECT_EQ(header->menuForEvent(mouse(NS::EventType::RightMouseDown, window, beside.x, beside.y)), own);
    EXPECT_TRUE(delegate->column.isEmpty());
}

TEST_F(TableCellsTest, ADisabledTablesHeaderIsWashedOutExceptItsOuterEdge)
{
    auto draw = [&] { return renderFlipped(300, 23, [&] { header->drawRect(header->bounds()); }); };
    const QImage enabled = draw();
    table->setEnabled(false);
    const QImage disabled = draw();
    const std::pair<int, int> inner[] = {{5, 5}, {150, 11}, {298, 21}, {1, 1}};
    for (const auto& [x, y] : inner) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const QColor before = enabled.pixelColor(x, y), after = disabled.pixelColor(x, y);
        EXPECT_NEAR(after.red(), (before.red() + 255) / 2.0, 1.5);
        EXPECT_NEAR(after.green(), (before.green() + 255) / 2.0, 1.5);
        EXPECT_NEAR(after.blue(), (before.blue() + 255) / 2.0, 1.5);
    }
    const std::pair<int, int> edge[] = {{0, 0}, {0, 11}, {150, 0}, {150, 22}, {299, 11}};
    for (const auto& [x, y] : edge)
        EXPECT_EQ(disabled.pixelColor(x, y), enabled.pixelColor(x, y)) << x << "," << y;
}

// --- highlight image cell --------------------------------------------------------------------------------------------

TEST_F(TableCellsTest, TheHighlightImageCellDrawsOnePointHigherAndItsHImageOnADarkBackground)
{
    NamedImages images;
    auto lock = images.add(QStringLiteral("qvtest-lock"), Qt::red, 8, 8);
    images.add(QStringLiteral("qvtest-lockH"), Qt::blue, 8, 8);
    auto plain = images.add(QStringLiteral("qvtest-plain"), Qt::green, 8, 8);
    auto unnamed = images.add(QString(), Qt::yellow, 8, 8);
    FlippedView view(NS::makeRect(0, 0, 40, 40));

    struct Case {
        const char* name;
        Ref<NS::Image> image;
        NS::BackgroundStyle style;
        QColor expected;
    };
    const Case cases[] = {
        {"light background: own image", lock, NS::BackgroundStyle::Light, Qt::red},
        {"dark background: the H image", lock, NS::BackgroundStyle::Dark, Qt::blue},
        {"dark, no H image: own image", plain, NS::BackgroundStyle::Dark, Qt::green},
        {"dark, unnamed image: own image", unnamed, NS::BackgroundStyle::Dark, Qt::yellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cell = NS::make<QVHighlightImageCell>(c.image);
        cell->setBackgroundStyle(c.style);
        const QImage out = renderFlipped(40, 40, [&] { cell->drawWithFrame(NS::makeRect(10, 10, 8, 8), &view); });
        EXPECT_EQ(out.pixelColor(12, 9), c.expected) << "moved up by one point";
        EXPECT_EQ(out.pixelColor(17, 16), c.expected);
        EXPECT_EQ(out.pixelColor(12, 17), QColor(Qt::white));
    }
}

// --- small-arrow pop-up cells ----------------------------------------------------------------------------------------

class PopUpDrawing : public TableCellsTest {
protected:
    void SetUp() override
    {
        TableCellsTest::SetUp();
        images.add(QStringLiteral("QVTablePopUpArrows"), Qt::green, 6, 8);
        images.add(QStringLiteral("QVTablePopUpArrowsH"), Qt::magenta, 6, 8);
    }
    // The arrows of a cell in frame (10, 10, 60, 20) stand at x 62..67 (10 + 50 + 2), y 16..23 (centred).
    static QColor arrowPixel(const QImage& out) { return out.pixelColor(64, 19); }
    QImage draw(NS::PopUpButtonCell& cell, QColor background = Qt::white)
    {
        return renderFlipped(80, 40, [&] { cell.drawWithFrame(NS::makeRect(10, 10, 60, 20), &view); }, background);
    }
    NamedImages images;
    FlippedView view{NS::makeRect(0, 0, 80, 40)};
};

TEST_F(PopUpDrawing, ArrowsStandTwoPointsRightOfTheTitleAndCentred)
{
    QVSmallArrowPopUpButtonCell cell;
    const QImage light = draw(cell);
    EXPECT_EQ(arrowPixel(light), QColor(Qt::green));
    EXPECT_EQ(light.pixelColor(62, 16), QColor(Qt::green));
    EXPECT_EQ(light.pixelColor(67, 23), QColor(Qt::green));
    EXPECT_EQ(light.pixelColor(61, 19), QColor(Qt::white));
    EXPECT_EQ(light.pixelColor(68, 19), QColor(Qt::white));
    EXPECT_EQ(light.pixelColor(64, 15), QColor(Qt::white));
    EXPECT_EQ(light.pixelColor(64, 24), QColor(Qt::white));

    cell.setBackgroundStyle(NS::BackgroundStyle::Dark);
    EXPECT_EQ(arrowPixel(draw(cell)), QColor(Qt::magenta));
}

TEST_F(PopUpDrawing, TheTitleTakesTheBackgroundsColourAndLeavesRoomForTheArrows)
{
    auto darkest = [](const QImage& img, int x0, int x1) {
        int value = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = x0; x < x1; ++x)
                value = std::min(value, qGray(img.pixel(x, y)));
        return value;
    };
    auto lightest = [](const QImage& img, int x0, int x1) {
        int value = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = x0; x < x1; ++x)
                value = std::max(value, qGray(img.pixel(x, y)));
        return value;
    };
    QVSmallArrowPopUpButtonCell cell;
    cell.addItemsWithTitles({QStringLiteral("MMMMMMMMMMMMMMMMMMMMMMMM")});
    cell.selectItemAtIndex(0);

    const QImage enabled = draw(cell);
    EXPECT_LT(darkest(enabled, 10, 60), 100) << "control text colour";
    cell.setEnabled(false);
    const QImage disabled = draw(cell);
    EXPECT_GT(darkest(disabled, 10, 60), darkest(enabled, 10, 60)) << "paler while disabled";
    cell.setEnabled(true);
    cell.setBackgroundStyle(NS::BackgroundStyle::Dark);
    const QImage dark = draw(cell, Qt::black);
    EXPECT_GT(lightest(dark, 10, 60), 200) << "white on a dark background";
    // Nothing of the long title spills into the arrows' room.
    EXPECT_EQ(lightest(dark, 60, 62), 0);
}

TEST_F(PopUpDrawing, TheTablePopUpShowsItsArrowsOnlyWhileHighlightedOrTracking)
{
    struct Case {
        const char* name;
        bool enabled, highlighted;
        bool arrows;
    };
    const Case cases[] = {
        {"enabled, idle", true, false, false},
        {"enabled, highlighted", true, true, true},
        {"disabled, highlighted", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVTablePopUpCell cell;
        cell.setEnabled(c.enabled);
        cell.setHighlighted(c.highlighted);
        EXPECT_EQ(cell.shouldDrawArrows(), c.arrows);
        EXPECT_EQ(arrowPixel(draw(cell)) == QColor(Qt::green), c.arrows);
    }
}

TEST_F(TableCellsTest, TheTablePopUpOpensOnlyWhenTheControlViewLetsTheSelectedCellTrack)
{
    NS::ScriptedResponder script;
    auto cell = NS::make<QVTablePopUpCell>();
    cell->addItemsWithTitles({QStringLiteral("Allow"), QStringLiteral("Deny")});
    bool trackingDuringMenu = false, arrowsDuringMenu = false;
    script.setHandler([&](const NS::ScriptedResponder::Request&) {
        trackingDuringMenu = cell->isTrackingMouse();
        arrowsDuringMenu = cell->shouldDrawArrows();
        return NS::ScriptedResponder::Answer::menuItem(QStringLiteral("Deny"));
    });
    window->makeKeyAndOrderFront(nullptr);
    auto clickRow = [&](long row) {
        const NS::Rect r = table->frameOfCellAtColumn(0, row);
        const NS::Point p = table->convertPointToView(NS::Point{NSMidX(r), NSMidY(r)}, nullptr);
        app->postEvent(mouse(NS::EventType::LeftMouseUp, window, p.x, p.y), false);
        table->mouseDown(mouse(NS::EventType::LeftMouseDown, window, p.x, p.y));
        runOnce();
        return mouse(NS::EventType::LeftMouseDown, window, p.x, p.y);
    };
    const NS::Rect frame = table->frameOfCellAtColumn(1, 1);

    // A first click into a row: the table's cells do not track.
    table->deselectAll(nullptr);
    auto event = clickRow(1);
    EXPECT_FALSE(cell->trackMouse(event, frame, table.get(), true));
    EXPECT_TRUE(script.records().empty());

    // A second click into the only selected row: the menu opens while the cell tracks.
    event = clickRow(1);
    EXPECT_TRUE(cell->trackMouse(event, frame, table.get(), true));
    ASSERT_EQ(script.records().size(), 1u);
    EXPECT_TRUE(trackingDuringMenu);
    EXPECT_TRUE(arrowsDuringMenu);
    EXPECT_FALSE(cell->isTrackingMouse());
    EXPECT_EQ(cell->indexOfSelectedItem(), 1);

    // Any other view lets it track.
    auto plain = NS::make<FlippedView>(NS::makeRect(0, 0, 100, 30));
    cell->selectItemAtIndex(0);
    EXPECT_TRUE(cell->trackMouse(event, NS::makeRect(0, 0, 100, 20), plain.get(), true));
    EXPECT_EQ(script.records().size(), 2u);
}

} // namespace
