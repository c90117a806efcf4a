// The look of the connection alert's tokens: the hover area around the text, the embossed text attributes,
// and the plate drawn under a hovered token (border, white fill, menu arrow, square ends where it wraps).
#include "FWARolloverTokenCell.h"

#include "QVRolloverToken.h"
#include "QVRolloverTokenSegmentData.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"
#include "testsupport/QtPrinters.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

class RolloverTokenCell : public ::testing::Test {
protected:
    void SetUp() override { NS::Application::sharedApplication(); }

    // The plate of one segment, drawn into a flipped 1x image of 160 × 60 points on a transparent ground.
    QImage drawPlate(const NS::Rect& textRect, long truncation) const
    {
        auto image = NS::make<NS::Image>(NS::Size{160, 60});
        image->lockFocusFlipped(true);
        auto segment = QVRolloverTokenSegmentData::dataWithRect(textRect, NS::Range{0, 4}, NS::ZeroPoint, truncation);
        cell->drawBackground(*segment, *token);
        image->unlockFocus();
        const QImage pixels = image->representations().front()->qimage().convertToFormat(QImage::Format_ARGB32);
        // Points to pixels (the image may be made at a higher backing scale).
        return pixels.scaled(160, 60, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }

    NS::Ref<FWARolloverTokenCell> cell = NS::make<FWARolloverTokenCell>();
    NS::Ref<QVRolloverToken> token = NS::make<QVRolloverToken>(QStringLiteral("_hostNames"));
};

TEST_F(RolloverTokenCell, TheHoverAreaSurroundsTheTextWithRoomForTheArrow)
{
    const struct {
        NS::Rect text, hover;
    } cases[] = {
        {NS::makeRect(20, 10, 60, 14), NS::makeRect(8, 4, 94, 27)},
        {NS::makeRect(0, 0, 0, 0), NS::makeRect(-12, -6, 34, 13)},
        {NS::makeRect(100.5, 40.25, 10, 16), NS::makeRect(88.5, 34.25, 44, 29)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cell->viewRectForTextRect(c.text), c.hover);
}

TEST_F(RolloverTokenCell, TextIsEmbossedInTheControlTextColourAndMadeOnce)
{
    const auto attributes = cell->textAttributes();
    ASSERT_TRUE(attributes);
    const auto colour = NS::unwrap<NS::Color>(attributes->value(NS::ForegroundColorAttributeName));
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->toQt(), NS::Color::controlTextColor()->toQt());
    const auto shadow = NS::unwrap<NS::Shadow>(attributes->value(NS::ShadowAttributeName));
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->shadowOffset(), (NS::Size{0, -1}));
    EXPECT_DOUBLE_EQ(shadow->shadowBlurRadius(), 0);
    EXPECT_NEAR(shadow->shadowColor()->toQt().alphaF(), 0.6, 0.01);
    EXPECT_NEAR(shadow->shadowColor()->toQt().lightnessF(), 1.0, 0.01);
    // The same dictionary every time: the shadow object is shared.
    EXPECT_EQ(NS::unwrap<NS::Shadow>(cell->textAttributes()->value(NS::ShadowAttributeName)), shadow);
}

TEST_F(RolloverTokenCell, ThePlateHasABorderAWhiteFillAndTheMenuArrow)
{
    // Text rect (20, 10, 60, 14): hover area (8, 4, 94, 27), plate inset by 4: (12, 8, 86, 19).
    const QImage plate = drawPlate(NS::makeRect(20, 10, 60, 14), QVRolloverTokenNotTruncated);
    const QColor border = plate.pixelColor(40, 8);  // top edge of the plate
    const QColor fill = plate.pixelColor(40, 17);   // middle
    EXPECT_NEAR(border.red(), 178, 6) << "border white 0.7";
    EXPECT_EQ(border.alpha(), 255);
    EXPECT_GE(fill.red(), 250) << "white fill";
    EXPECT_EQ(fill.alpha(), 255);
    EXPECT_EQ(plate.pixelColor(40, 2).alpha(), 0) << "nothing above the plate";
    EXPECT_LT(plate.pixelColor(12, 8).alpha(), 200) << "a rounded corner leaves the corner pixel open";
    // The arrow: its 7 × 4 points end 6 points inside the right edge of the fill, 4 points below its top.
    // Fill rect (13, 9, 84, 17): arrow at x 84..91, y 13..17.
    bool dark = false;
    for (int x = 84; x < 91; ++x)
        for (int y = 13; y < 17; ++y)
            dark = dark || plate.pixelColor(x, y).red() < 128;
    EXPECT_TRUE(dark) << "menu arrow at the right end";
    for (int x = 20; x < 80; ++x)
        EXPECT_GE(plate.pixelColor(x, 14).red(), 200) << "no arrow elsewhere, at x " << x;
}

TEST_F(RolloverTokenCell, AWrappedTokenHasSquareEndsAndTheArrowOnlyOnItsLastPart)
{
    // Cut at its right end: square there, no arrow.
    const QImage first = drawPlate(NS::makeRect(20, 10, 60, 14), QVRolloverTokenContinuesOnNextLine);
    EXPECT_EQ(first.pixelColor(97, 8).alpha(), 255) << "square top-right corner";
    EXPECT_LT(first.pixelColor(12, 8).alpha(), 200) << "the left end stays round";
    for (int x = 84; x < 91; ++x)
        for (int y = 13; y < 17; ++y)
            EXPECT_GE(first.pixelColor(x, y).red(), 200) << "no arrow at " << x << "," << y;
    // Cut at its left end: square there, the arrow stays.
    const QImage last = drawPlate(NS::makeRect(20, 10, 60, 14), QVRolloverTokenContinuesFromPreviousLine);
    EXPECT_EQ(last.pixelColor(12, 8).alpha(), 255) << "square top-left corner";
    EXPECT_LT(last.pixelColor(97, 8).alpha(), 200) << "the right end stays round";
}

} // namespace
