// Attachment images in string measuring and drawing.

#include "AppKitTestSupport.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextAttachment.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

using namespace NS;

namespace {

constexpr QRgb kTop = 0xffff0000;    // red upper half
constexpr QRgb kBottom = 0xff0000ff; // blue lower half

class TextAttachmentTest : public fwtest::AppKitTest {
protected:
    // A 20 × 30 point image, red above blue, so position and orientation both show.
    static Ref<Image> twoToneImage()
    {
        QImage pixels(20, 30, QImage::Format_ARGB32_Premultiplied);
        pixels.fill(kBottom);
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 20; ++x)
                pixels.setPixel(x, y, kTop);
        auto image = make<Image>(makeSize(20, 30));
        image->addRepresentation(make<BitmapImageRep>(pixels));
        return image;
    }
    static QVariantMap textAttrs() { return {{FontAttributeName, wrap(Font::systemFontOfSize(12))}}; }
    // "a", the attachment, "b".
    static Ref<MutableAttributedString> withAttachment(const Ref<Image>& image)
    {
        auto s = make<MutableAttributedString>(QStringLiteral("a"), textAttrs());
        auto attachment = make<TextAttachment>();
        attachment->setImage(image);
        s->appendAttributedString(*attributedStringWithAttachment(attachment));
        s->appendAttributedString(AttributedString(QStringLiteral("b"), textAttrs()));
        return s;
    }
};

TEST_F(TextAttachmentTest, AttachmentStringCarriesTheAttachment)
{
    auto attachment = make<TextAttachment>(FileWrapper::regularFileWithContents("x"));
    const auto s = attributedStringWithAttachment(attachment);
    EXPECT_EQ(s->string(), QString(AttachmentCharacter));
    EXPECT_EQ(unwrap<TextAttachment>(s->attributeAtIndex(AttachmentAttributeName, 0)), attachment);
    EXPECT_EQ(attributedStringWithAttachment(nullptr)->length(), 0u);
}

TEST_F(TextAttachmentTest, ImageMakesRoomOnTheLine)
{
    const Size plain = attributedStringSize(AttributedString(QStringLiteral("ab"), textAttrs()));
    const Size with = attributedStringSize(*withAttachment(twoToneImage()));
    EXPECT_NEAR(with.width, plain.width + 20, 1.0);
    // Taller than the text: the line grows to hold the image above the baseline and the descent below.
    const double descent = QFontMetricsF(Font::systemFontOfSize(12)->qfont()).descent();
    EXPECT_GE(with.height, 30 + descent - 0.5);
    EXPECT_GT(with.height, plain.height);
}

TEST_F(TextAttachmentTest, ImageIsDrawnUprightOnTheBaseline)
{
    const double aWidth = attributedStringSize(AttributedString(QStringLiteral("a"), textAttrs())).width;
    const double descent = QFontMetricsF(Font::systemFontOfSize(12)->qfont()).descent();
    for (bool flipped : {true, false}) {
        SCOPED_TRACE(flipped ? "flipped" : "unflipped");
        QImage img(100, 60, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            p.setWorldTransform(flipped ? QTransform() : QTransform(1, 0, 0, -1, 0, 60));
            GraphicsContext ctx(&p, flipped);
            GraphicsContext::Scope scope(&ctx);
            // The point is the text's top-left corner when flipped and its bottom-left corner otherwise; either
            // way the text starts at the visual top of the image.
            const auto s = withAttachment(twoToneImage());
            drawAttributedStringAtPoint(*s, flipped ? makePoint(0, 0) : makePoint(0, 60 - attributedStringSize(*s).height));
        }
        QRect red, blue;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                if (c == kTop)
                    red |= QRect(x, y, 1, 1);
                else if (c == kBottom)
                    blue |= QRect(x, y, 1, 1);
            }
        ASSERT_FALSE(red.isEmpty());
        ASSERT_FALSE(blue.isEmpty());
        // After the "a", at the top of the line, red above blue, bottom on the baseline.
        EXPECT_NEAR(red.left(), aWidth, 1.5);
        EXPECT_NEAR(red.width(), 20, 1);
        EXPECT_NEAR(red.top(), 0, 1);
        EXPECT_NEAR(blue.top(), 15, 1);
        EXPECT_NEAR(blue.bottom() + 1, 30, 1);
        // The text after the image is drawn too, right of it.
        bool inkAfter = false;
        for (int y = 0; y < 30 + int(descent) && !inkAfter; ++y)
            for (int x = red.right() + 1; x < 60 && !inkAfter; ++x)
                inkAfter = qGray(img.pixel(x, y)) < 128;
        EXPECT_TRUE(inkAfter);
    }
}

TEST_F(TextAttachmentTest, AttachmentWithoutImageTakesNoImageRoom)
{
    auto s = withAttachment(nullptr);
    const Size size = attributedStringSize(*s);
    EXPECT_LT(size.width, attributedStringSize(AttributedString(QStringLiteral("ab"), textAttrs())).width + 20);
    QImage img(60, 30, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    GraphicsContext ctx(&p, true);
    GraphicsContext::Scope scope(&ctx);
    drawAttributedStringAtPoint(*s, makePoint(0, 0)); // draws the text and does not fail
}

} // namespace
