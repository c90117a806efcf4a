// The status menu's filter-off line as a view: where its title and image go, its text colour by the
// enabled flag, and what it draws.
#include "FWARightIconMenuItemView.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "testsupport/QtPrinters.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using View = detail::FWARightIconMenuItemView;

NS::Ref<NS::Image> redSquare(double side)
{
    auto image = NS::make<NS::Image>(NS::Size{side, side});
    image->lockFocus();
    NS::Color::redColor()->setFill();
    NS::NSRectFill(NS::makeRect(0, 0, side, side));
    image->unlockFocus();
    return image;
}

class RightIconMenuItemView : public ::testing::Test {
protected:
    void SetUp() override { NS::Application::sharedApplication(); }
};

TEST_F(RightIconMenuItemView, TitleAtTheLeftAndTheImageAtTheRightEdge)
{
    auto view = NS::make<View>(NS::makeRect(0, 0, 200, 22));
    view->setTitle(QStringLiteral("Network filter is off"));
    // Without an image the title takes the bounds less 21 points on either side.
    EXPECT_EQ(view->titleRect(), NS::makeRect(21, 0, 158, 22));
    EXPECT_EQ(view->imageRect(), NS::ZeroRect);

    view->setImage(redSquare(14));
    const double titleHeight = NS::stringSizeWithAttributes(view->title(), view->titleAttributes()).height;
    EXPECT_EQ(view->titleRect(), NS::makeRect(21, std::ceil((22 - titleHeight) / 2), 158 - 14 - 8, titleHeight));
    EXPECT_EQ(view->imageRect(), NS::makeRect(200 - 14 - 8, 5, 14, 14));
}

TEST_F(RightIconMenuItemView, TheTitleIsBlackOnlyWhileEnabled)
{
    auto view = NS::make<View>(NS::makeRect(0, 0, 200, 22));
    const auto colour = [&] { return NS::unwrap<NS::Color>(view->titleAttributes().value(NS::ForegroundColorAttributeName))->toQt(); };
    EXPECT_FALSE(view->isEnabled());
    EXPECT_EQ(colour(), NS::Color::disabledControlTextColor()->toQt());
    view->setEnabled(true);
    EXPECT_EQ(colour(), NS::Color::blackColor()->toQt());
    EXPECT_DOUBLE_EQ(NS::unwrap<NS::Font>(view->titleAttributes().value(NS::FontAttributeName))->pointSize(),
                     NS::Font::menuFontOfSize(0)->pointSize());
}

TEST_F(RightIconMenuItemView, DrawsTheImageAtItsOwnSizeNearTheRightEdge)
{
    auto view = NS::make<View>(NS::makeRect(0, 0, 100, 22));
    view->setImage(redSquare(10));
    auto canvas = NS::make<NS::Image>(NS::Size{100, 22});
    canvas->lockFocus();
    view->drawRect(view->bounds());
    canvas->unlockFocus();
    const QImage pixels = canvas->representations().front()->qimage().convertToFormat(QImage::Format_ARGB32).scaled(
        100, 22, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Image rect (82, 7, 10, 10) in y-up points: rows 5..14 from the top.
    EXPECT_EQ(pixels.pixelColor(87, 10), QColor(Qt::red));
    EXPECT_EQ(pixels.pixelColor(82, 5), QColor(Qt::red));
    EXPECT_EQ(pixels.pixelColor(91, 14), QColor(Qt::red));
    EXPECT_EQ(pixels.pixelColor(93, 10).alpha(), 0) << "8 points left free at the right";
    EXPECT_EQ(pixels.pixelColor(87, 3).alpha(), 0);
}

} // namespace
