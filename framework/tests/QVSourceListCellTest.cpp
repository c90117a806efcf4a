// Source-list rows: where the icon, title, badge and button go, the badge's colours, the button that comes
// and goes with the cell's type, and which part of the row a click reaches.

#include "QVSourceListCell.h"
#include "testsupport/ReferenceImage.h"

#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "appkit/Text.h"
#include "appkit/View.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/AttributedString.h"
#include "foundation/Exception.h"

#include <QImage>
#include <cmath>

using NS::Ref;

namespace {

class SourceList : public fwtest::AppKitTest {};

const NS::Rect Row = NS::makeRect(10, 40, 200, 20);

TEST_F(SourceList, BadgeAndTextShareTheRow)
{
    auto cell = NS::make<QVSourceListCell>(QStringLiteral("Rules"));
    cell->setSourceListCellType(QVSourceListCellType::Badge);
    // A type-1 cell without badge text: the text runs to 5 points from the right edge.
    EXPECT_EQ(cell->textRectForFrame(Row), NS::makeRect(13, 40, 200 - 3 - 5, 20));

    cell->setBadgeText(QStringLiteral("7"));
    const NS::Size measured = NS::attributedStringSize(cell->badgeString());
    const double tw = std::ceil(measured.width), th = std::ceil(measured.height), r = std::floor(th / 2);
    const NS::Rect badge = cell->badgeRectForFrame(Row);
    EXPECT_EQ(badge.size, (NS::Size{tw + 2 * r - 2, th}));
    EXPECT_EQ(NSMaxX(badge), NSMaxX(Row) - 2);
    EXPECT_EQ(badge.origin.y, std::round(40 + (20 - th) / 2));

    // Without an image the text starts 3 points in, plus the indentation spacing, and ends 5 before the badge.
    cell->setIndentationMarkerSpacing(8);
    const NS::Rect text = cell->textRectForFrame(Row);
    EXPECT_EQ(text.origin.x, 10 + 3 + 8);
    EXPECT_EQ(NSMaxX(text), badge.origin.x - 3);

    // An icon sits 5 points in, centred; the text follows 3 points after it.
    cell->setIndentationMarkerSpacing(0);
    cell->setCellImage(NS::make<NS::Image>(NS::Size{16, 16}));
    EXPECT_EQ(cell->imageRectForFrame(Row), NS::makeRect(15, 42, 16, 16));
    EXPECT_EQ(cell->textRectForFrame(Row).origin.x, 15 + 16 + 3);
}

TEST_F(SourceList, BadgeColours)
{
    struct Case {
        Ref<NS::Color> badge;
        bool highlighted;
        Ref<NS::Color> text;
        Ref<NS::Color> fill;
    } cases[] = {
        {nullptr, false, NS::Color::whiteColor(), QVSourceListCell::defaultBadgeColor()},
        {NS::Color::colorWithCalibratedRed(0.9, 0.9, 0.9, 1), false, NS::Color::blackColor(), nullptr},
        {NS::Color::colorWithCalibratedWhite(0.8, 1), false, NS::Color::blackColor(), nullptr},
        {NS::Color::colorWithCalibratedWhite(0.79, 1), false, NS::Color::whiteColor(), nullptr},
        {NS::Color::colorWithCalibratedRed(0.2, 0.3, 0.9, 1), false, NS::Color::whiteColor(), nullptr},
        {NS::Color::colorWithCalibratedRed(0.9, 0.9, 0.9, 1), true, nullptr, NS::Color::whiteColor()},
    };
    for (const auto& c : cases) {
        auto cell = NS::make<QVSourceListCell>(QStringLiteral("Rules"));
        cell->setBadgeColor(c.badge);
        cell->setHighlighted(c.highlighted);
        SCOPED_TRACE(c.badge ? c.badge->description().toStdString() : std::string("default"));
        const Ref<NS::Color> badge = c.badge ? c.badge : QVSourceListCell::defaultBadgeColor();
        const Ref<NS::Color> text = c.text ? c.text : badge;
        const Ref<NS::Color> fill = c.fill ? c.fill : badge;
        EXPECT_TRUE(cell->badgeTextColor()->isEqual(text.get())) << cell->badgeTextColor()->description().toStdString();
        EXPECT_TRUE(cell->badgeFillColor()->isEqual(fill.get())) << cell->badgeFillColor()->description().toStdString();
    }
}

TEST_F(SourceList, ButtonComesWithItsType)
{
    auto cell = NS::make<QVSourceListCell>(QStringLiteral("Rules"));
    EXPECT_FALSE(cell->buttonCell());
    cell->setSourceListCellType(QVSourceListCellType::Button);
    auto button = cell->buttonCell();
    ASSERT_TRUE(button);
    cell->setSourceListCellType(QVSourceListCellType::Button);
    EXPECT_EQ(cell->buttonCell(), button);
    EXPECT_EQ(cell->allButtonCells().size(), 1u);
    EXPECT_FALSE(button->isBordered());

    button->setImage(NS::make<NS::Image>(NS::Size{12, 12}));
    EXPECT_EQ(cell->buttonRectForFrame(Row), NS::makeRect(10 + 200 - 12 - 2, 44, 12, 12));
    EXPECT_EQ(NSMaxX(cell->textRectForFrame(Row)), 10 + 200 - 12 - 5);

    // A copy carries its own button.
    auto copy = std::dynamic_pointer_cast<QVSourceListCell>(cell->copy());
    ASSERT_TRUE(copy && copy->buttonCell());
    EXPECT_NE(copy->buttonCell(), button);

    cell->setSourceListCellType(QVSourceListCellType::Badge);
    EXPECT_FALSE(cell->buttonCell());
    EXPECT_TRUE(cell->allButtonCells().empty());
}

// A row with a 12-point button at its right end, drawn in a view of a window.
struct RowWithButton {
    NS::Ref<NS::Window> window = NS::make<NS::Window>(NS::makeRect(0, 0, 300, 100), 0u);
    NS::Ref<NS::View> view = NS::make<NS::View>(NS::makeRect(0, 0, 300, 100));
    NS::Ref<QVSourceListCell> cell = NS::make<QVSourceListCell>(QStringLiteral("Rules"));
    RowWithButton()
    {
        window->setContentView(view);
        cell->setSourceListCellType(QVSourceListCellType::Button);
        cell->buttonCell()->setImage(NS::make<NS::Image>(NS::Size{12, 12}));
    }
};

TEST_F(SourceList, ClicksReachTheTitleOrTheButton)
{
    RowWithButton row;
    const auto& window = row.window;
    const auto& view = row.view;
    const auto& cell = row.cell;

    const auto at = [&](double x, double y) {
        return cell->hitTestForEvent(mouse(NS::EventType::LeftMouseDown, window, x, y), Row, view.get());
    };
    EXPECT_TRUE(at(50, 50) & NS::CellHitEditableTextArea);
    const unsigned onButton = at(10 + 200 - 8, 50);
    EXPECT_TRUE(onButton & NS::CellHitTrackableArea);
    EXPECT_FALSE(onButton & NS::CellHitEditableTextArea);

    // Without an image the highlighting button is not hit.
    auto bare = NS::make<QVHighlightingButtonCell>();
    EXPECT_EQ(bare->hitTestForEvent(mouse(NS::EventType::LeftMouseDown, window, 5, 5), Row, view.get()), 0u);
}

// Records the actions sent to it and who sent them.
class ActionRecorder : public NS::Object, public NS::ActionTarget {
public:
    NS::ActionHandler actionHandler(const QString& action) override
    {
        return [this, action](const NS::ObjectRef& sender) { sent << action, senders.push_back(sender); };
    }
    QStringList sent;
    std::vector<NS::ObjectRef> senders;
};

// A press on the row's button tracks it; released over the button, the button's own action goes to its
// target from the view (the view knows only the row's cell); released elsewhere, or pressed on the title,
// nothing is sent.
TEST_F(SourceList, AButtonReleasedOverItSendsItsActionFromTheView)
{
    RowWithButton row;
    const auto& window = row.window;
    const auto& view = row.view;
    const auto& cell = row.cell;
    cell->buttonCell()->setAction(QStringLiteral("showPopover:"));
    auto target = NS::make<ActionRecorder>();
    cell->setTarget(target);
    const double buttonX = 10 + 200 - 8;
    const struct {
        const char* name;
        double pressX, releaseX;
        bool sends;
    } cases[] = {
        {"pressed and released on the button", buttonX, buttonX, true},
        {"released away from the button", buttonX, 60, false},
        {"pressed on the title", 60, 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target->sent.clear();
        target->senders.clear();
        app->postEvent(mouse(NS::EventType::LeftMouseUp, window, c.releaseX, 50), false);
        cell->trackMouse(mouse(NS::EventType::LeftMouseDown, window, c.pressX, 50), Row, view.get(), true);
        (void)app->nextEventMatchingMask(NS::EventMaskBits::Any, NS::Date::distantPast(), NS::DefaultRunLoopMode, true);
        EXPECT_EQ(target->sent, c.sends ? QStringList{"showPopover:"} : QStringList{});
        if (c.sends) {
            ASSERT_EQ(target->senders.size(), 1u);
            EXPECT_EQ(target->senders[0].get(), view.get());
        }
    }
}

TEST_F(SourceList, EditingHappensOverTheTitleOnly)
{
    auto view = NS::make<NS::View>(NS::makeRect(0, 0, 300, 100));
    auto cell = NS::make<QVSourceListCell>(QStringLiteral("Rules"));
    cell->setEditable(true);
    cell->setSourceListCellType(QVSourceListCellType::Badge);
    cell->setBadgeText(QStringLiteral("12"));
    cell->setCellImage(NS::make<NS::Image>(NS::Size{16, 16}));
    auto editor = NS::make<NS::Text>(NS::ZeroRect);
    cell->editWithFrame(Row, view.get(), editor, nullptr, nullptr);
    EXPECT_EQ(editor->frame(), cell->textRectForFrame(Row));
    EXPECT_EQ(editor->string(), "Rules");
    EXPECT_LT(NSMaxX(editor->frame()), cell->badgeRectForFrame(Row).origin.x);
    EXPECT_GT(editor->frame().origin.x, NSMaxX(cell->imageRectForFrame(Row)));
}

TEST_F(SourceList, ButtonsNeedFrames)
{
    auto cell = NS::make<QVTextAndButtonCell>(QStringLiteral("Trigger"));
    cell->addButtonCellWithTag(3);
    try {
        cell->mouseTrackingRectsForCellFrame(Row);
        ADD_FAILURE() << "no exception";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::GenericException);
    }
    // A calculator places them; a zero rect hides one; the target reaches every button.
    cell->addButtonCellWithTag(5);
    cell->setFrameCalculator([](NS::ButtonCell& button, const NS::Rect& frame) {
        return button.tag() == 3 ? NS::makeRect(NSMaxX(frame) - 20, frame.origin.y, 20, 20) : NS::ZeroRect;
    });
    EXPECT_EQ(cell->mouseTrackingRectsForCellFrame(Row), (std::vector<NS::Rect>{NS::makeRect(190, 40, 20, 20), NS::ZeroRect}));
    auto target = NS::make<NS::Object>();
    cell->setTarget(target);
    for (const auto& button : cell->allButtonCells())
        EXPECT_EQ(button->target(), target);
}

// A sidebar row as the configuration app draws it: a 16-point icon, the title and a count badge, rendered on
// white at one pixel per point (rows from the top).
QImage renderRow(QVSourceListCell& cell, const NS::Rect& frame)
{
    QImage white(int(frame.size.width), int(frame.size.height), QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    auto rep = NS::make<NS::BitmapImageRep>(white);
    {
        auto context = NS::GraphicsContext::graphicsContextWithBitmapImageRep(rep);
        NS::GraphicsContext::Scope scope(context.get());
        cell.drawWithFrame(frame, nullptr);
    }
    return rep->qimage().convertToFormat(QImage::Format_ARGB32);
}

// The columns holding the title's ink: dark, unsaturated pixels (the icon is red, the badge blue-grey).
std::pair<int, int> titleInk(const QImage& pixels)
{
    int first = pixels.width(), last = -1;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb p = pixels.pixel(x, y);
            if (qRed(p) < 110 && qGreen(p) < 110 && qBlue(p) < 110)
                first = std::min(first, x), last = std::max(last, x);
        }
    return {first, last};
}

TEST_F(SourceList, TitleIsDrawnOnceInItsRectangle)
{
    const NS::Rect frame = NS::makeRect(0, 0, 220, 22);
    auto icon = NS::make<NS::Image>(NS::Size{16, 16});
    icon->lockFocus();
    NS::Color::colorWithCalibratedRed(0.85, 0.1, 0.1, 1)->set();
    NS::NSRectFill(NS::makeRect(0, 0, 16, 16));
    icon->unlockFocus();
    auto cell = NS::make<QVSourceListCell>(QStringLiteral("Rules"));
    cell->setCellImage(icon);
    cell->setSourceListCellType(QVSourceListCellType::Badge);
    cell->setBadgeText(QStringLiteral("7"));
    const NS::Rect text = cell->textRectForFrame(frame);
    const NS::Rect badge = cell->badgeRectForFrame(frame);
    ASSERT_EQ(text.origin.x, 24);
    ASSERT_EQ(NSMaxX(text), badge.origin.x - 3);

    // The title's ink starts at its rectangle's left edge (a glyph's side bearing inside), not a second
    // rectangle further in.
    const QImage row = renderRow(*cell, frame);
    const auto [first, last] = titleInk(row);
    EXPECT_GE(first, 24);
    EXPECT_LE(first, 27);
    EXPECT_TRUE(fwtest::matchesReferenceImage(row, QStringLiteral("source-list-row")));

    // A long title ends in an ellipsis up to 3 points before the badge; the badge's width is taken once.
    cell->setStringValue(QStringLiteral("Every connection of every program on this computer"));
    const QImage longRow = renderRow(*cell, frame);
    const auto [longFirst, longLast] = titleInk(longRow);
    EXPECT_LE(longFirst, 27);
    EXPECT_GE(longLast, int(NSMaxX(text)) - 8);
    EXPECT_LT(longLast, int(badge.origin.x));
    EXPECT_TRUE(fwtest::matchesReferenceImage(longRow, QStringLiteral("source-list-row-long")));
}

} // namespace
