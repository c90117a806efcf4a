// The help popover's drawn parts: the nested frame of the description, the content view's bottom line, and
// the link button that underlines its title while the mouse is over it.
#include "FWScoutPopoverViews.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "appkit/TrackingArea.h"
#include "testsupport/QtPrinters.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

// The view drawn alone into an unflipped image of its size, one pixel per point.
QImage render(NS::View& view)
{
    const NS::Size size = view.bounds().size;
    auto image = NS::make<NS::Image>(size);
    image->lockFocus();
    view.drawRect(view.bounds());
    image->unlockFocus();
    const QImage pixels = image->representations().front()->qimage().convertToFormat(QImage::Format_ARGB32);
    return pixels.scaled(int(size.width), int(size.height), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

class ScoutPopoverViews : public ::testing::Test {
protected:
    void SetUp() override { NS::Application::sharedApplication(); }
};

TEST_F(ScoutPopoverViews, TheBoxLaysSixRoundedRingsOverEachOther)
{
    auto box = NS::make<FWScoutPopoverBox>(NS::makeRect(0, 0, 40, 40));
    const QImage pixels = render(*box);
    struct Ring {
        int row;       // from the top edge, in the middle of the width
        int alpha;     // expected alpha
        int grey;      // expected grey (un-premultiplied)
    } rings[] = {
        {0, 51, 255},   // white at 0.2
        {1, 133, 255},  // white at 0.4 over it
        {2, 255, 143},  // grey 0.56, opaque
        {20, 255, 178}, // the centre: 0.56 under 0.8 at 0.4, 0.2 and 0.1
    };
    for (const auto& r : rings) {
        const QColor c = pixels.pixelColor(20, r.row);
        EXPECT_NEAR(c.alpha(), r.alpha, 4) << "row " << r.row;
        EXPECT_NEAR(c.red(), r.grey, 4) << "row " << r.row;
    }
    EXPECT_EQ(pixels.pixelColor(0, 0).alpha(), 0) << "the corner is rounded off";
}

TEST_F(ScoutPopoverViews, TheContentViewDrawsItsBottomLineOnlyWhenAsked)
{
    auto view = NS::make<FWScoutPopoverView>(NS::makeRect(0, 0, 200, 40));
    EXPECT_FALSE(view->drawBottomLine());
    QImage pixels = render(*view);
    for (int x = 0; x < 200; x += 10)
        EXPECT_EQ(pixels.pixelColor(x, 17).alpha(), 0);

    view->setDrawBottomLine(true);
    EXPECT_EQ(view->bottomLineRect(), NS::makeRect(16, 22, 168, 1));
    pixels = render(*view);
    // y 22 from the bottom of a 40-point view is row 17 from the top.
    const QColor middle = pixels.pixelColor(100, 17);
    EXPECT_NEAR(middle.alpha(), 127, 6);
    EXPECT_NEAR(middle.red(), 153, 4);
    EXPECT_LT(pixels.pixelColor(17, 17).alpha(), 20) << "faded in from the left end";
    EXPECT_LT(pixels.pixelColor(182, 17).alpha(), 20) << "faded out at the right end";
    EXPECT_EQ(pixels.pixelColor(100, 16).alpha(), 0);
    EXPECT_EQ(pixels.pixelColor(100, 18).alpha(), 0);
    EXPECT_EQ(pixels.pixelColor(8, 17).alpha(), 0) << "16 points left free";
}

TEST_F(ScoutPopoverViews, TheLinkIsUnderlinedWhileTheMouseIsOverIt)
{
    auto button = NS::make<FWScoutPopoverLinkButton>(NS::makeRect(0, 0, 120, 20));
    auto cell = button->linkCell();
    ASSERT_TRUE(cell);
    cell->setAlignment(NS::TextAlignment::Center);
    button->setTitle(QStringLiteral("Turn off"));
    const auto look = [&] { return cell->attributedTitle()->attributesAtIndex(0); };
    EXPECT_EQ(cell->attributedTitle()->string(), QStringLiteral("Turn off"));
    EXPECT_DOUBLE_EQ(NS::unwrap<NS::Font>(look().value(NS::FontAttributeName))->pointSize(), 10);
    EXPECT_EQ(NS::unwrap<NS::Color>(look().value(NS::ForegroundColorAttributeName))->toQt(), QColor(39, 87, 171));
    EXPECT_EQ(NS::unwrap<NS::Color>(look().value(NS::UnderlineColorAttributeName))->toQt(), QColor(39, 87, 171));
    EXPECT_EQ(NS::unwrap<NS::ParagraphStyle>(look().value(NS::ParagraphStyleAttributeName))->alignment(),
              NS::TextAlignment::Center);
    EXPECT_FALSE(look().contains(NS::UnderlineStyleAttributeName));

    // One tracking area, replaced at each update.
    button->updateTrackingAreas();
    const auto first = button->trackingArea();
    button->updateTrackingAreas();
    ASSERT_TRUE(button->trackingArea());
    EXPECT_NE(button->trackingArea(), first);
    EXPECT_EQ(button->trackingArea()->rect(), button->bounds());
    EXPECT_EQ(button->trackingAreas().size(), 1u);

    button->mouseEntered(nullptr);
    EXPECT_TRUE(cell->hover());
    EXPECT_EQ(look().value(NS::UnderlineStyleAttributeName).toInt(), 1);
    button->mouseExited(nullptr);
    EXPECT_FALSE(cell->hover());
    EXPECT_FALSE(look().contains(NS::UnderlineStyleAttributeName));

    // An attributed title keeps only its text; the link's look stays.
    cell->setAttributedTitle(NS::AttributedString(QStringLiteral("More"), {{NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(20))}}));
    EXPECT_EQ(cell->title(), QStringLiteral("More"));
    EXPECT_DOUBLE_EQ(NS::unwrap<NS::Font>(look().value(NS::FontAttributeName))->pointSize(), 10);
}

} // namespace
