// Geometry functions, transforms, colours, paths, gradients, fonts and images.

#include "AppKitTestSupport.h"
#include "appkit/AffineTransform.h"
#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Gradient.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Shadow.h"
#include "foundation/Bundle.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>

using namespace NS;

namespace {

TEST(Geometry, RectFunctions)
{
    const Rect r = makeRect(10, 20, 100, 50);
    EXPECT_EQ(NSInsetRect(r, 5, 10), makeRect(15, 30, 90, 30));
    EXPECT_EQ(NSOffsetRect(r, -10, 5), makeRect(0, 25, 100, 50));
    EXPECT_EQ(NSMidX(r), 60);
    EXPECT_EQ(NSMaxY(r), 70);

    struct Case {
        Rect a, b, intersection, unionRect;
    } cases[] = {
        {makeRect(0, 0, 10, 10), makeRect(5, 5, 10, 10), makeRect(5, 5, 5, 5), makeRect(0, 0, 15, 15)},
        // Touching edges do not intersect.
        {makeRect(0, 0, 10, 10), makeRect(10, 0, 10, 10), ZeroRect, makeRect(0, 0, 20, 10)},
        // An empty rect neither intersects nor grows a union.
        {makeRect(0, 0, 10, 10), makeRect(3, 3, 0, 5), ZeroRect, makeRect(0, 0, 10, 10)},
        {makeRect(0, 0, 0, 0), makeRect(0, 0, 0, 0), ZeroRect, ZeroRect},
        {makeRect(-5, -5, 10, 10), makeRect(-20, 0, 100, 2), makeRect(-5, 0, 10, 2), makeRect(-20, -5, 100, 10)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NSIntersectionRect(c.a, c.b), c.intersection) << NSStringFromRect(c.a).toStdString() << NSStringFromRect(c.b).toStdString();
        EXPECT_EQ(NSUnionRect(c.a, c.b), c.unionRect) << NSStringFromRect(c.a).toStdString() << NSStringFromRect(c.b).toStdString();
    }
    EXPECT_TRUE(NSIsEmptyRect(makeRect(0, 0, -1, 5)));
    EXPECT_TRUE(NSContainsRect(r, makeRect(10, 20, 100, 50)));
    EXPECT_FALSE(NSContainsRect(r, makeRect(10, 20, 101, 50)));
}

TEST(Geometry, PointAndMouseInRectEdges)
{
    const Rect r = makeRect(0, 0, 10, 10);
    struct Case {
        Point p;
        bool inPoint, inMouseFlipped, inMouseUnflipped;
    } cases[] = {
        {{0, 0}, true, true, false},   // min-y edge: inside when flipped (the visual top)
        {{0, 10}, false, false, true}, // max-y edge: inside when unflipped (the visual top)
        {{10, 5}, false, false, false}, // the max-x edge is outside
        {{0, 5}, true, true, true},
        {{-0.01, 5}, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NSPointInRect(c.p, r), c.inPoint) << c.p.x << "," << c.p.y;
        EXPECT_EQ(NSMouseInRect(c.p, r, true), c.inMouseFlipped) << c.p.x << "," << c.p.y;
        EXPECT_EQ(NSMouseInRect(c.p, r, false), c.inMouseUnflipped) << c.p.x << "," << c.p.y;
    }
}

TEST(Geometry, DivideAndIntegral)
{
    Rect slice, rest;
    NSDivideRect(makeRect(0, 0, 100, 40), &slice, &rest, 30, RectEdge::MinX);
    EXPECT_EQ(slice, makeRect(0, 0, 30, 40));
    EXPECT_EQ(rest, makeRect(30, 0, 70, 40));
    NSDivideRect(makeRect(0, 0, 100, 40), &slice, &rest, 10, RectEdge::MaxY);
    EXPECT_EQ(slice, makeRect(0, 30, 100, 10));
    EXPECT_EQ(rest, makeRect(0, 0, 100, 30));
    NSDivideRect(makeRect(0, 0, 100, 40), &slice, &rest, 500, RectEdge::MaxX); // clamped to the width
    EXPECT_EQ(slice, makeRect(0, 0, 100, 40));
    EXPECT_EQ(rest, makeRect(0, 0, 0, 40));
    EXPECT_EQ(NSIntegralRect(makeRect(0.5, 1.2, 10.1, 3.3)), makeRect(0, 1, 11, 4));
    EXPECT_EQ(NSIntegralRect(makeRect(3, 3, 0, 5)), ZeroRect);
}

TEST(Geometry, StringForms)
{
    EXPECT_EQ(NSStringFromRect(makeRect(1, 2.5, 30, -4)), QStringLiteral("{{1, 2.5}, {30, -4}}"));
    EXPECT_EQ(NSStringFromSize(makeSize(640, 480)), QStringLiteral("{640, 480}"));
    EXPECT_EQ(NSRectFromString(u"{{1, 2.5}, {30, -4}}"), makeRect(1, 2.5, 30, -4));
    EXPECT_EQ(NSSizeFromString(u"{200, 100}"), makeSize(200, 100));
    // Malformed text reads what numbers there are, the rest as 0.
    EXPECT_EQ(NSRectFromString(u"{{7, 8}"), makeRect(7, 8, 0, 0));
    EXPECT_EQ(NSSizeFromString(u"garbage"), ZeroSize);
    EXPECT_EQ(NSPointFromString(u"{1e2, .5}"), makePoint(100, 0.5));
}

TEST(Geometry, AffineTransformPrependsOperations)
{
    AffineTransform t;
    t.translateXBy(10, 0);
    t.scaleBy(2); // points are scaled first, then translated
    EXPECT_EQ(t.transformPoint(makePoint(1, 1)), makePoint(12, 2));
    AffineTransform r;
    r.rotateByDegrees(90);
    const Point p = r.transformPoint(makePoint(1, 0));
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12); // counter-clockwise in a y-up space
    AffineTransform inv = t;
    inv.invert();
    EXPECT_EQ(inv.transformPoint(makePoint(12, 2)), makePoint(1, 1));
}

TEST(Colors, ComponentsBlendsAndSpaces)
{
    auto red = Color::colorWithCalibratedRed(1, 0, 0, 1);
    auto half = red->blendedColorWithFraction(0.5, Color::blueColor());
    EXPECT_DOUBLE_EQ(half->redComponent(), 0.5);
    EXPECT_DOUBLE_EQ(half->blueComponent(), 0.5);
    EXPECT_EQ(red->blendedColorWithFraction(0.5, nullptr), nullptr);
    EXPECT_DOUBLE_EQ(red->colorWithAlphaComponent(0.25)->alphaComponent(), 0.25);
    EXPECT_DOUBLE_EQ(Color::colorWithCalibratedWhite(0.2, 1)->highlightWithLevel(0.5)->whiteComponent(), 0.6);
    EXPECT_NEAR(red->colorUsingColorSpaceName(CalibratedWhiteColorSpace)->whiteComponent(), 0.3, 1e-12);
    EXPECT_EQ(red->colorUsingColorSpaceName(QStringLiteral("NoSuchSpace")), nullptr);
    EXPECT_TRUE(Color::colorWithDeviceRed(2, -1, 0.5, 9)->isEqual(Color::colorWithDeviceRed(1, 0, 0.5, 1).get())); // clamped
    EXPECT_EQ(Color::controlTextColor(), Color::controlTextColor()); // system colours are shared
    EXPECT_LT(Color::disabledControlTextColor()->alphaComponent(), 1);
}

TEST(Fonts, SystemAndNamedFontsWithFallbacks)
{
    fwtest::useOffscreenPlatform();
    NS::Application::sharedApplication();
    auto f = Font::systemFontOfSize(13);
    EXPECT_EQ(f->pointSize(), 13);
    EXPECT_GT(f->ascender(), 0);
    EXPECT_LT(f->descender(), 0);
    EXPECT_TRUE(Font::boldSystemFontOfSize(11)->isBold());
    EXPECT_TRUE(Font::systemFontOfSize(12, FontWeight::Semibold)->isBold());
    EXPECT_EQ(Font::systemFontOfSize(0)->pointSize(), Font::systemFontSize());
    for (const char* name : {"Helvetica-Bold", "Lucida Grande Bold", "Futura", "NoSuchFamily-Italic"}) {
        auto named = Font::fontWithName(QString::fromLatin1(name), 26);
        ASSERT_TRUE(named) << name;
        EXPECT_EQ(named->fontName(), QString::fromLatin1(name));
        EXPECT_EQ(named->pointSize(), 26);
    }
    EXPECT_TRUE(Font::fontWithName(QStringLiteral("Helvetica-Bold"), 12)->isBold());
    EXPECT_EQ(Font::fontWithName(QString(), 12), nullptr);
    EXPECT_EQ(Font::fontWithName(QStringLiteral("Helvetica"), std::nan("")), nullptr);
    // Wider text measures wider; a larger size is taller.
    EXPECT_GT(f->widthOfString(QStringLiteral("WWWW")), f->widthOfString(QStringLiteral("iiii")));
    EXPECT_GT(Font::systemFontOfSize(20)->defaultLineHeight(), f->defaultLineHeight());
}

// Draws `draw` into a 40×40 y-up image context and answers the pixels.
QImage drawUp(const std::function<void()>& draw, int size = 40)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setWorldTransform(QTransform(1, 0, 0, -1, 0, size));
    GraphicsContext ctx(&p, false);
    GraphicsContext::Scope scope(&ctx);
    draw();
    p.end();
    return img;
}

// Pixel at user point (x, y) of a y-up image.
QColor geometryAt(const QImage& img, int x, int y) { return img.pixelColor(x, img.height() - 1 - y); }

TEST(Drawing, ArcsFollowTheDirection)
{
    auto ccw = BezierPath::bezierPath();
    ccw->appendBezierPathWithArcWithCenter(makePoint(0, 0), 10, 0, 90);
    const Rect b = ccw->bounds();
    EXPECT_NEAR(NSMinX(b), 0, 1e-6);
    EXPECT_NEAR(NSMaxX(b), 10, 1e-6);
    EXPECT_NEAR(NSMinY(b), 0, 1e-6);
    EXPECT_NEAR(NSMaxY(b), 10, 1e-6);
    auto cw = BezierPath::bezierPath();
    cw->appendBezierPathWithArcWithCenter(makePoint(0, 0), 10, 0, 90, true); // the long way round
    EXPECT_NEAR(NSMinY(cw->bounds()), -10, 1e-6);
    EXPECT_NEAR(NSMinX(cw->bounds()), -10, 1e-6);
    // Tangent arc: a corner of radius 5 between two perpendicular lines.
    auto corner = BezierPath::bezierPath();
    corner->moveToPoint(makePoint(0, 0));
    corner->appendBezierPathWithArcFromPoint(makePoint(20, 0), makePoint(20, 20), 5);
    EXPECT_NEAR(corner->currentPoint().x, 20, 1e-6);
    EXPECT_NEAR(corner->currentPoint().y, 5, 1e-6);
    // Radii beyond half the size are clamped: a 10×10 rect with radius 50 is a circle.
    auto round = BezierPath::bezierPathWithRoundedRect(makeRect(0, 0, 10, 10), 50, 50);
    EXPECT_FALSE(round->containsPoint(makePoint(0.3, 0.3)));
    EXPECT_TRUE(round->containsPoint(makePoint(5, 5)));
}

TEST(Drawing, FillsStrokesClipsAndEvenOdd)
{
    const QImage img = drawUp([] {
        Color::redColor()->set();
        auto ring = BezierPath::bezierPathWithRect(makeRect(5, 5, 30, 30));
        ring->appendBezierPathWithRect(makeRect(15, 15, 10, 10));
        ring->setWindingRule(WindingRule::EvenOdd);
        ring->fill();
        GraphicsContext::saveGraphicsState();
        BezierPath::clipRect(makeRect(0, 0, 40, 3));
        Color::blueColor()->set();
        NSRectFill(makeRect(0, 0, 40, 40)); // only the bottom 3 rows
        GraphicsContext::restoreGraphicsState();
    });
    EXPECT_EQ(geometryAt(img, 8, 8), QColor(Qt::red));
    EXPECT_EQ(geometryAt(img, 20, 20), QColor(Qt::white)); // the even-odd hole
    EXPECT_EQ(geometryAt(img, 20, 1), QColor(Qt::blue));
    EXPECT_EQ(geometryAt(img, 20, 38), QColor(Qt::white)); // clipped away, and the clip restored
}

TEST(Drawing, GradientAngleAndStopsWithAlpha)
{
    auto g = Gradient::gradientWithColors({Color::blackColor(), Color::whiteColor()});
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(g->interpolatedColorAtLocation(0.25)->whiteComponent(), 0.25);
    EXPECT_EQ(Gradient::gradientWithColors({Color::blackColor()}), nullptr);
    const QImage img = drawUp([&] { g->drawInRect(makeRect(0, 0, 40, 40), 90); });
    // Angle 90: black at the bottom (min y), white at the top.
    EXPECT_LT(geometryAt(img, 20, 1).lightness(), 30);
    EXPECT_GT(geometryAt(img, 20, 38).lightness(), 225);
    auto clear = Gradient::gradientWithColorsAndLocations({{Color::colorWithCalibratedRed(1, 0, 0, 0), 0}, {Color::redColor(), 1}});
    const QImage faded = drawUp([&] { clear->drawInRect(makeRect(0, 0, 40, 40), 0); });
    EXPECT_EQ(geometryAt(faded, 0, 20).red(), 255); // transparent red over white stays white
    EXPECT_GT(geometryAt(faded, 0, 20).green(), 240);
    EXPECT_LT(geometryAt(faded, 39, 20).green(), 20);
}

TEST(Drawing, ShadowFallsBelowInBaseSpace)
{
    const QImage img = drawUp([] {
        auto s = make<Shadow>();
        s->setShadowOffset(makeSize(0, -6));
        s->setShadowBlurRadius(0);
        s->setShadowColor(Color::blackColor());
        s->set();
        Color::whiteColor()->set();
        BezierPath::fillRect(makeRect(10, 20, 20, 10));
    });
    EXPECT_EQ(geometryAt(img, 20, 25), QColor(Qt::white)); // the fill itself
    EXPECT_LT(geometryAt(img, 20, 16).lightness(), 40);     // its shadow six points lower
}

TEST(Images, NamedResourcesWith2xAndOffscreenDrawing)
{
    fwtest::useOffscreenPlatform();
    NS::Application::sharedApplication();
    QTemporaryDir dir;
    QImage one(8, 8, QImage::Format_ARGB32);
    one.fill(Qt::red);
    one.save(dir.filePath(QStringLiteral("Badge.png")));
    QImage two(16, 16, QImage::Format_ARGB32);
    two.fill(Qt::blue);
    two.save(dir.filePath(QStringLiteral("Badge@2x.png")));
    auto bundle = Bundle::bundleWithPath(dir.path());
    auto img = Image::imageForResource(bundle, QStringLiteral("Badge"));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), makeSize(8, 8));
    ASSERT_EQ(img->representations().size(), 2);
    EXPECT_EQ(img->bestRepresentationForScale(1)->pixelsWide(), 8);
    EXPECT_EQ(img->bestRepresentationForScale(2)->pixelsWide(), 16);
    EXPECT_EQ(Image::imageForResource(bundle, QStringLiteral("Missing")), nullptr);

    // Drawing picks the rep for the device scale: at 2x the blue pixels show.
    QImage device(32, 32, QImage::Format_ARGB32_Premultiplied);
    device.fill(Qt::white);
    {
        QPainter p(&device);
        p.setWorldTransform(QTransform(2, 0, 0, -2, 0, 32));
        GraphicsContext ctx(&p, false);
        GraphicsContext::Scope scope(&ctx);
        img->drawInRect(makeRect(0, 0, 8, 8), ZeroRect, CompositingOperation::SourceOver, 1.0, true);
    }
    EXPECT_EQ(device.pixelColor(2, 30), QColor(Qt::blue));

    // Off-screen drawing; the pixel rows count from the top.
    auto canvas = make<Image>(makeSize(10, 10));
    canvas->lockFocus();
    Color::greenColor()->set();
    NSRectFill(makeRect(0, 0, 10, 5)); // the bottom half
    canvas->unlockFocus();
    auto rep = canvas->representations().front();
    EXPECT_TRUE(rep->colorAtX(5, 8)->isEqual(Color::colorWithDeviceRed(0, 1, 0, 1).get()));
    EXPECT_EQ(rep->colorAtX(5, 1)->alphaComponent(), 0);
    EXPECT_EQ(rep->colorAtX(50, 1), nullptr);

    // TIFF round trip, and bad data gives nil.
    auto decoded = Image::imageWithData(canvas->TIFFRepresentation());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->representations().front()->colorAtX(5, 8)->isEqual(Color::colorWithDeviceRed(0, 1, 0, 1).get()));
    EXPECT_EQ(Image::imageWithData(QByteArray("II*\0garbage", 11)), nullptr);
    // Truncated or corrupted files are refused, never read past their end.
    const QByteArray tiff = canvas->TIFFRepresentation();
    for (int n = 0; n < tiff.size(); n += 7)
        EXPECT_EQ(Image::imageWithData(tiff.left(n)), nullptr) << n;
    QByteArray corrupt = tiff;
    corrupt[4] = char(0xF0); // the directory offset points far outside
    EXPECT_EQ(Image::imageWithData(corrupt), nullptr);
    EXPECT_EQ(Image::imageWithData(QByteArray("not an image")), nullptr);
    EXPECT_TRUE(Image::imageWithData(QByteArray("data:image/png;base64,") + canvas->PNGRepresentation().toBase64()));

    // A drawing handler runs at the scale it is drawn at, in its own (flipped) space.
    int calls = 0;
    auto drawn = Image::imageWithSize(makeSize(4, 4), true, [&](const Rect& r) {
        ++calls;
        Color::blackColor()->set();
        NSRectFill(makeRect(0, 0, r.size.width, 1)); // the top row in a flipped space
        return true;
    });
    const QImage px = drawn->renderedImage(2);
    EXPECT_EQ(px.size(), QSize(8, 8));
    EXPECT_EQ(px.pixelColor(3, 0), QColor(Qt::black));
    EXPECT_EQ(px.pixelColor(3, 7).alpha(), 0);
    EXPECT_EQ(calls, 1);
}

TEST(Images, BitmapGraphicsContext)
{
    QImage pixels(20, 10, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    auto rep = make<BitmapImageRep>(pixels, makeSize(10, 5)); // 2 pixels per point
    {
        auto ctx = GraphicsContext::graphicsContextWithBitmapImageRep(rep);
        ASSERT_TRUE(ctx);
        GraphicsContext::Scope scope(ctx.get());
        Color::redColor()->set();
        NSRectFill(makeRect(0, 0, 10, 1)); // the bottom point row: the last two pixel rows
    }
    EXPECT_EQ(rep->colorAtX(5, 9)->redComponent(), 1);
    EXPECT_EQ(rep->colorAtX(5, 7)->alphaComponent(), 0);
    EXPECT_EQ(GraphicsContext::graphicsContextWithBitmapImageRep(make<BitmapImageRep>()), nullptr);
}

TEST(Images, RegisteredNames)
{
    auto a = make<Image>(makeSize(1, 1));
    auto b = make<Image>(makeSize(2, 2));
    ASSERT_TRUE(a->setName(QStringLiteral("TestRegistered")));
    EXPECT_EQ(Image::imageNamed(QStringLiteral("TestRegistered")), a);
    EXPECT_FALSE(b->setName(QStringLiteral("TestRegistered"))); // taken
    a.reset();
    EXPECT_EQ(Image::imageNamed(QStringLiteral("TestRegistered")), nullptr); // names do not keep images alive
}

} // namespace
