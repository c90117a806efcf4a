// The agent's drawn artwork: every name it looks up answers an image of the size its windows use, and the
// image draws something.
#include "FWAArtwork.h"

#include "appkit/Application.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "testsupport/QtPrinters.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

namespace {

class Artwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Application::sharedApplication();
        FWARegisterArtwork();
    }
};

// Draws `image` at its size, twice the resolution, y upwards as in a window.
QImage renderArtwork(const NS::Ref<NS::Image>& image)
{
    const NS::Size s = image->size();
    QImage out(int(std::ceil(s.width * 2)), int(std::ceil(s.height * 2)), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setWorldTransform(QTransform(2, 0, 0, -2, 0, s.height * 2));
    NS::GraphicsContext context(&painter, false);
    NS::GraphicsContext::Scope scope(&context);
    image->drawInRect(NS::makeRect(0, 0, s.width, s.height));
    return out;
}

// The share of pixels in `rows` [top, bottom) of `pixels` that are not transparent.
double coverage(const QImage& pixels, int top, int bottom)
{
    int painted = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < pixels.width(); ++x)
            if (qAlpha(pixels.pixel(x, y)) > 0)
                ++painted;
    return double(painted) / double(pixels.width() * (bottom - top));
}

TEST_F(Artwork, EveryNameAnswersAnImageOfItsSizeThatIsNotBlank)
{
    struct Case {
        const char* name;
        NS::Size size;
    };
    const Case cases[] = {
        {"Pencil", {14, 14}},
        {"YQVSegmentedMenuIndicatorCellArrow", {7, 4}},
        {"YQVSegmentedMenuIndicatorCellArrowH", {7, 4}},
        {"Ethernet", {48, 48}},
        {"Wi-Fi", {48, 48}},
        {"Bluetooth", {48, 48}},
        {"iPhone", {48, 48}},
        {"FireWire", {48, 48}},
        {"VPN", {48, 48}},
        {"poof", {64, 320}},
        {"Caution", {15, 13}},
        {"BlockedConnection", {16, 16}},
        {"TrafficLightsOff", {16, 18}},
        {"TrafficLightsOffH", {16, 18}},
        {"AllowAction", {12, 12}},
        {"DenyAction", {12, 12}},
    };
    QStringList tested;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        tested.append(name);
        const auto image = NS::Image::imageNamed(name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.size);
        EXPECT_FALSE(image->isTemplate());
        const QImage pixels = renderArtwork(image);
        const double painted = coverage(pixels, 0, pixels.height());
        EXPECT_GT(painted, 0.05) << "drawn";
        EXPECT_LT(painted, 1.0) << "a shape, not a filled box";
    }
    QStringList provided = FWAArtworkNames();
    provided.sort();
    tested.sort();
    EXPECT_EQ(provided, tested) << "every provided name is checked here";
}

TEST_F(Artwork, RegisteringAgainKeepsTheSameImages)
{
    const auto before = NS::Image::imageNamed(QStringLiteral("Pencil"));
    FWARegisterArtwork();
    EXPECT_EQ(NS::Image::imageNamed(QStringLiteral("Pencil")), before);
    NS::Image::clearNameCache();
    EXPECT_EQ(NS::Image::imageNamed(QStringLiteral("Pencil")), before) << "registered names outlive the bundle cache";
}

TEST_F(Artwork, TheHighlightedArrowIsLightAndThePlainOneDark)
{
    const QImage plain = renderArtwork(NS::Image::imageNamed(QStringLiteral("YQVSegmentedMenuIndicatorCellArrow")));
    const QImage light = renderArtwork(NS::Image::imageNamed(QStringLiteral("YQVSegmentedMenuIndicatorCellArrowH")));
    // The arrow points down: wide at the top row, a point at the bottom.
    const QColor top = plain.pixelColor(7, 1), topLight = light.pixelColor(7, 1);
    EXPECT_EQ(top.alpha(), 255);
    EXPECT_LT(top.lightness(), 100);
    EXPECT_GT(topLight.lightness(), 240);
    EXPECT_EQ(plain.pixelColor(1, 7).alpha(), 0) << "the corner beside the point is clear";
}

TEST_F(Artwork, EachFrameOfThePuffIsDrawnAndTheyFade)
{
    const QImage pixels = renderArtwork(NS::Image::imageNamed(QStringLiteral("poof")));
    // Frames are 64 points (128 pixels here) high, top to bottom; the painted part of each is fainter than the
    // one before.
    double previousAlpha = 256;
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_GT(coverage(pixels, frame * 128, (frame + 1) * 128), 0.1);
        double sum = 0;
        int painted = 0;
        for (int y = frame * 128; y < (frame + 1) * 128; ++y)
            for (int x = 0; x < pixels.width(); ++x)
                if (const int a = qAlpha(pixels.pixel(x, y)); a > 0) {
                    sum += a;
                    ++painted;
                }
        ASSERT_GT(painted, 0);
        const double alpha = sum / painted;
        EXPECT_LT(alpha, previousAlpha);
        previousAlpha = alpha;
    }
}

} // namespace
