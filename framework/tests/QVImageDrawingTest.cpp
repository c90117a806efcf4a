// Image and drawing additions: template names, data: URLs, dimmed copies, scaling with 1x and 2x
// representations (reused when they fit, drawn and letterboxed when not), rounded corners by mask, inner
// shadows, fill-and-stroke with the stroke replacing the fill, colour levels and darkness, shadows in one
// call, and the label field that dims its colour when disabled.

#include "QVBezierPathExtensions.h"
#include "QVColorExtensions.h"
#include "QVColoredLabelTextField.h"
#include "QVImageExtensions.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Shadow.h"
#include "appkit/tests/AppKitTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

using NS::Ref;

namespace {

class ImageDrawing : public fwtest::AppKitTest {};

QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Runs `draw` on a y-up context over a w × h bitmap at one pixel per point; answers its pixels (rows from
// the top).
QImage drawn(int w, int h, const std::function<void()>& draw, QColor background = Qt::transparent)
{
    auto rep = NS::make<NS::BitmapImageRep>(solid(w, h, background), NS::Size{double(w), double(h)});
    {
        auto context = NS::GraphicsContext::graphicsContextWithBitmapImageRep(rep);
        NS::GraphicsContext::Scope scope(context.get());
        draw();
    }
    return rep->qimage().convertToFormat(QImage::Format_ARGB32);
}

TEST_F(ImageDrawing, TemplateNamingConvention)
{
    QTemporaryDir dir;
    struct Case {
        QString name;
        bool isTemplate;
    } cases[] = {
        {"ButtonTemplate.png", true},  {"ButtonTemplate@2x.png", true}, {"ButtonTemplates.png", false},
        {"Button.png", false},         {"Template.png", true},          {"ButtonTemplate.2x.png", false},
        {"Button@2xTemplate.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(QVIsTemplateImageFileName(c.name), c.isTemplate);
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(solid(4, 4, Qt::black).save(path));
        const auto image = QVImageWithContentsOfURLRespectingTemplateImageNamingConvention(QUrl::fromLocalFile(path));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->isTemplate(), c.isTemplate);
    }
    EXPECT_FALSE(QVImageWithContentsOfURLRespectingTemplateImageNamingConvention(QUrl::fromLocalFile(dir.filePath("missing.png"))));
    EXPECT_FALSE(QVImageWithContentsOfURLRespectingTemplateImageNamingConvention(QUrl(QStringLiteral("https://example.com/xTemplate.png"))));
}

TEST_F(ImageDrawing, ImagesFromDataURLs)
{
    const QByteArray bytes = png(solid(3, 2, Qt::red));
    const auto image = QVImageWithDataURI(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (NS::Size{3, 2}));
    ASSERT_EQ(image->representations().size(), 1);
    EXPECT_EQ(image->representations().front()->pixelsWide(), 3);

    for (const QString& bad : {QStringLiteral("data:image/png;base64,AAAA"), QStringLiteral("data:image/png;base64"),
                               QStringLiteral("file:///etc/passwd"), QStringLiteral("not a url"), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(QVImageWithDataURI(bad));
    }
}

TEST_F(ImageDrawing, DimmedCopyKeepsSizeAndScalesOpacity)
{
    auto image = NS::make<NS::Image>(NS::Size{4, 4});
    image->addRepresentation(NS::make<NS::BitmapImageRep>(solid(4, 4, Qt::black), NS::Size{4, 4}));
    for (const double alpha : {1.0, 0.5, 0.0}) {
        SCOPED_TRACE(alpha);
        const auto dimmed = QVImageDimmedWithAlpha(*image, alpha);
        EXPECT_EQ(dimmed->size(), image->size());
        const QImage pixels = dimmed->renderedImage(1).convertToFormat(QImage::Format_ARGB32);
        EXPECT_NEAR(qAlpha(pixels.pixel(2, 2)), 255 * alpha, 2);
    }
}

TEST_F(ImageDrawing, ScalingReusesFittingRepresentations)
{
    auto image = NS::make<NS::Image>(NS::Size{16, 16});
    const auto small = NS::make<NS::BitmapImageRep>(solid(16, 16, Qt::red), NS::Size{16, 16});
    const auto large = NS::make<NS::BitmapImageRep>(solid(32, 32, Qt::blue), NS::Size{16, 16});
    image->addRepresentation(small);
    image->addRepresentation(large);
    const auto scaled = QVImageScaledToSize(*image, NS::Size{16, 16});
    ASSERT_EQ(scaled->representations().size(), 2);
    EXPECT_EQ(scaled->representations()[0], small);
    EXPECT_EQ(scaled->representations()[1], large);

    // Representations of the right pixels but another point size are used as copies of 16 points; a later
    // one of the right point size wins over an earlier one.
    auto mixed = NS::make<NS::Image>(NS::Size{32, 32});
    const auto wrongSize = NS::make<NS::BitmapImageRep>(solid(16, 16, Qt::green), NS::Size{32, 32});
    const auto rightSize = NS::make<NS::BitmapImageRep>(solid(16, 16, Qt::red), NS::Size{16, 16});
    const auto twoX = NS::make<NS::BitmapImageRep>(solid(32, 32, Qt::blue), NS::Size{32, 32});
    mixed->addRepresentation(wrongSize);
    mixed->addRepresentation(twoX);
    mixed->addRepresentation(rightSize);
    const auto reps = QVImageScaledToSize(*mixed, NS::Size{16, 16})->representations();
    ASSERT_EQ(reps.size(), 2);
    EXPECT_EQ(reps[0], rightSize);
    EXPECT_NE(reps[1], twoX);
    EXPECT_EQ(reps[1]->size(), (NS::Size{16, 16}));
    EXPECT_EQ(reps[1]->pixelsWide(), 32);
    EXPECT_EQ(QColor(reps[1]->qimage().pixel(5, 5)), QColor(Qt::blue));
    EXPECT_EQ(twoX->size(), (NS::Size{32, 32})); // the receiver's representation is left alone
}

TEST_F(ImageDrawing, ScalingDrawsMissingRepresentationsLetterboxed)
{
    // One large, wide bitmap: both representations are drawn, centred, with transparent margins.
    auto image = NS::make<NS::Image>(NS::Size{64, 32});
    image->addRepresentation(NS::make<NS::BitmapImageRep>(solid(64, 32, Qt::red), NS::Size{64, 32}));
    const auto scaled = QVImageScaledToSize(*image, NS::Size{16, 16});
    EXPECT_EQ(scaled->size(), (NS::Size{16, 16}));
    const auto reps = scaled->representations();
    ASSERT_EQ(reps.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const int px = 16 * (i + 1);
        EXPECT_EQ(reps[i]->pixelsWide(), px);
        EXPECT_EQ(reps[i]->pixelsHigh(), px);
        EXPECT_EQ(reps[i]->size(), (NS::Size{16, 16}));
        const QImage pixels = reps[i]->qimage().convertToFormat(QImage::Format_ARGB32);
        // The image is 16 × 8 points in the middle: rows 4...12 (scaled) are red, the margins empty.
        EXPECT_EQ(qAlpha(pixels.pixel(px / 2, 0)), 0);
        EXPECT_EQ(qAlpha(pixels.pixel(px / 2, px - 1)), 0);
        EXPECT_EQ(QColor(pixels.pixel(px / 2, px / 2)), QColor(Qt::red));
        EXPECT_EQ(QColor(pixels.pixel(0, px / 2)), QColor(Qt::red));
        EXPECT_EQ(qAlpha(pixels.pixel(px / 2, px / 4 - 1)), 0);
        EXPECT_EQ(qAlpha(pixels.pixel(px / 2, px / 4 + 1)), 255);
    }
}

TEST_F(ImageDrawing, RoundedCornersFollowTheMask)
{
    const NS::Rect r = NS::makeRect(0, 0, 40, 20);
    // Points just inside each corner (y up): inside unless that corner is rounded.
    const NS::Point topLeft{1, 19}, topRight{39, 19}, bottomLeft{1, 1}, bottomRight{39, 1};
    struct Case {
        unsigned mask;
        bool tl, tr, bl, br; // whether the corner point is inside
    } cases[] = {
        {0, true, true, true, true},
        {5, false, true, false, true},
        {QVRectCornerTopRight | QVRectCornerBottomRight, true, false, true, false},
        {15, false, false, false, false},
        {QVRectCornerBottomRight, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        const auto path = QVBezierPathWithRoundedCorners(c.mask, r, 6);
        EXPECT_EQ(path->containsPoint(topLeft), c.tl);
        EXPECT_EQ(path->containsPoint(topRight), c.tr);
        EXPECT_EQ(path->containsPoint(bottomLeft), c.bl);
        EXPECT_EQ(path->containsPoint(bottomRight), c.br);
        EXPECT_TRUE(path->containsPoint(NS::makePoint(20, 10)));
        EXPECT_EQ(path->bounds(), r);
    }
    EXPECT_FALSE(QVBezierPathWithRoundedRect(r, 6)->containsPoint(topLeft));
    // The path starts on the bottom edge at x + radius.
    const auto start = QVBezierPathWithRoundedCorners(0, r, 6);
    EXPECT_EQ(start->bounds(), r);
}

TEST_F(ImageDrawing, InnerShadowFallsInsideThePathOnly)
{
    const auto path = NS::BezierPath::bezierPathWithRect(NS::makeRect(10, 10, 30, 30));
    const auto shadow = QVShadowWithColor(NS::Color::blackColor(), NS::Size{0, -3}, 2);
    const auto white = QColor(Qt::white);
    const auto paint = [&](int repeat) {
        return drawn(50, 50, [&] { QVDrawInnerShadow(*path, *shadow, repeat); }, white);
    };
    // Repeat 0 leaves the drawing unchanged.
    const QImage none = paint(0);
    for (int y = 0; y < 50; y += 3)
        for (int x = 0; x < 50; x += 3)
            ASSERT_EQ(QColor(none.pixel(x, y)), white) << x << "," << y;

    const QImage once = paint(1);
    const QImage thrice = paint(3);
    // Outside the path nothing changes.
    EXPECT_EQ(QColor(once.pixel(5, 5)), white);
    EXPECT_EQ(QColor(once.pixel(45, 25)), white);
    // Offset (0, -3) in a y-up space: the shadow lies along the inside of the top edge (row 10 from the top
    // is y = 40), not the bottom one; each pass darkens it.
    const int nearTop = qRed(once.pixel(25, 11)), nearBottom = qRed(once.pixel(25, 38));
    EXPECT_LT(nearTop, 250);
    EXPECT_GT(nearBottom, nearTop);
    EXPECT_LT(qRed(thrice.pixel(25, 11)), nearTop);
    // The graphics state is restored: a fill afterwards has no shadow and no clip.
    const QImage after = drawn(50, 50, [&] {
        QVDrawInnerShadow(*path, *shadow, 1);
        NS::Color::redColor()->set();
        NS::BezierPath::fillRect(NS::makeRect(0, 0, 5, 5));
    }, white);
    EXPECT_EQ(QColor(after.pixel(2, 47)), QColor(Qt::red));
    EXPECT_EQ(QColor(after.pixel(8, 47)), white);
}

TEST_F(ImageDrawing, StrokeReplacesFillWhereTheyOverlap)
{
    auto path = NS::BezierPath::bezierPathWithRect(NS::makeRect(5, 5, 20, 20));
    path->setLineWidth(4);
    const auto stroke = NS::Color::colorWithCalibratedRed(0, 0, 1, 0.5);
    const QImage pixels = drawn(40, 40, [&] {
        QVDrawPathWithFillAndStroke(*path, NS::Color::redColor(), stroke, NS::makeRect(10, 10, 30, 30));
    });
    // The path is in the offscreen image's coordinates, drawn at (10, 10): the stroke's inner half over the
    // fill is pure translucent blue, not blue mixed with red.
    const QRgb onStroke = pixels.pixel(10 + 6, 39 - (10 + 15));
    EXPECT_NEAR(qAlpha(onStroke), 128, 2);
    EXPECT_EQ(qRed(onStroke), 0);
    EXPECT_EQ(QColor(pixels.pixel(10 + 15, 39 - (10 + 15))), QColor(Qt::red));
    EXPECT_EQ(qAlpha(pixels.pixel(5, 39 - 5)), 0); // outside the clip rectangle's image
}

TEST_F(ImageDrawing, ColourLevelsAndDarkness)
{
    const auto grey = NS::Color::colorWithCalibratedWhite(0.4, 1);
    EXPECT_EQ(QVColorOffsetWithLevel(grey, 0), grey);
    EXPECT_NEAR(QVColorOffsetWithLevel(grey, 0.5)->whiteComponent(), 0.7, 1e-9);
    EXPECT_NEAR(QVColorOffsetWithLevel(grey, -0.5)->whiteComponent(), 0.2, 1e-9);

    struct Case {
        Ref<NS::Color> color;
        bool dark;
    } cases[] = {
        {NS::Color::colorWithCalibratedWhite(0.49, 1), true},
        {NS::Color::colorWithCalibratedWhite(0.5, 1), false},
        {NS::Color::blueColor(), true},
        {NS::Color::yellowColor(), false},
        {NS::Color::colorWithCalibratedRed(0.2, 0.3, 0.9, 1), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVColorIsDark(*c.color), c.dark) << c.color->description().toStdString();

    EXPECT_TRUE(QVControlTextColor(true)->isEqual(NS::Color::controlTextColor().get()));
    EXPECT_TRUE(QVControlTextColor(false)->isEqual(NS::Color::disabledControlTextColor().get()));
}

TEST_F(ImageDrawing, ShadowInOneCall)
{
    const auto shadow = QVShadowWithColor(NS::Color::redColor(), NS::Size{2, -3}, 4);
    EXPECT_EQ(shadow->shadowOffset(), (NS::Size{2, -3}));
    EXPECT_EQ(shadow->shadowBlurRadius(), 4);
    EXPECT_TRUE(shadow->shadowColor()->isEqual(NS::Color::redColor().get()));
    drawn(4, 4, [&] {
        QVSetShadowWithColor(NS::Color::blueColor(), NS::Size{1, 1}, 2);
        const auto current = NS::GraphicsContext::currentContext()->shadow();
        ASSERT_TRUE(current);
        EXPECT_EQ(current->shadowBlurRadius(), 2);
        EXPECT_TRUE(current->shadowColor()->isEqual(NS::Color::blueColor().get()));
    });
}

TEST_F(ImageDrawing, ColoredLabelDimsWhenDisabled)
{
    auto label = NS::make<QVColoredLabelTextField>(NS::makeRect(0, 0, 100, 20));
    EXPECT_FALSE(label->acceptsFirstResponder());
    const auto red = NS::Color::redColor();
    label->setTextColor(red);
    EXPECT_TRUE(label->textColor()->isEqual(red.get()));

    label->setEnabled(false);
    const auto light = label->textColor();
    EXPECT_DOUBLE_EQ(light->redComponent(), 1.0);
    EXPECT_DOUBLE_EQ(light->greenComponent(), 0.5);
    EXPECT_DOUBLE_EQ(light->blueComponent(), 0.5);
    label->setEnabled(false); // no further dimming
    EXPECT_DOUBLE_EQ(label->textColor()->greenComponent(), 0.5);
    // A colour set while disabled is remembered and dimmed at once.
    label->setTextColor(NS::Color::blueColor());
    EXPECT_DOUBLE_EQ(label->textColor()->redComponent(), 0.5);
    label->setTextColor(red);
    label->setEnabled(true);
    EXPECT_TRUE(label->textColor()->isEqual(red.get()));
    EXPECT_TRUE(label->enabledTextColor()->isEqual(red.get()));

    // Without a colour of its own it dims the colour it shows.
    auto plain = NS::make<QVColoredLabelTextField>(NS::makeRect(0, 0, 100, 20));
    const auto shown = plain->textColor();
    plain->setEnabled(false);
    EXPECT_TRUE(plain->textColor()->isEqual(shown->highlightWithLevel(0.5).get()));
}

// The colour of the most opaque pixel of a field's text, unpremultiplied.
QColor inkOf(NS::TextField& field)
{
    auto rep = field.bitmapImageRepForCachingDisplayInRect(field.bounds());
    field.cacheDisplayInRect(field.bounds(), rep);
    const QImage pixels = rep->qimage().convertToFormat(QImage::Format_ARGB32);
    QRgb best = 0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            if (qAlpha(pixels.pixel(x, y)) > qAlpha(best))
                best = pixels.pixel(x, y);
    return QColor::fromRgba(best);
}

TEST_F(ImageDrawing, DisabledLabelsDrawTheirOwnDimmedColour)
{
    auto window = NS::make<NS::Window>(NS::makeRect(0, 0, 200, 100), 0u);
    auto content = NS::make<NS::View>(NS::makeRect(0, 0, 200, 100));
    window->setContentView(content);
    const auto field = [&](Ref<NS::TextField> f) {
        f->setFrame(NS::makeRect(0, 0, 120, 24));
        f->setStringValue(QStringLiteral("MMMM"));
        f->setBezeled(false);
        f->setDrawsBackground(false);
        f->setFont(NS::Font::boldSystemFontOfSize(18));
        content->addSubview(f);
        return f;
    };

    auto label = field(NS::make<QVColoredLabelTextField>());
    label->setTextColor(NS::Color::redColor());
    QColor ink = inkOf(*label);
    EXPECT_EQ(ink.red(), 255);
    EXPECT_LT(ink.green(), 10);
    label->setEnabled(false);
    ink = inkOf(*label); // light red
    EXPECT_EQ(ink.red(), 255);
    EXPECT_NEAR(ink.green(), 128, 3);
    EXPECT_NEAR(ink.blue(), 128, 3);

    // A field in the standard text colour still greys out when disabled.
    auto plain = field(NS::make<NS::TextField>());
    plain->setEnabled(false);
    const auto disabled = NS::Color::disabledControlTextColor()->toQt();
    EXPECT_NEAR(inkOf(*plain).alpha(), disabled.alpha(), 3);
}

} // namespace
