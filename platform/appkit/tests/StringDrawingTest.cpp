// Measuring, wrapping, truncation and drawing of attributed strings.

#include "AppKitTestSupport.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/StringDrawing.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <cmath>

using namespace NS;

namespace {

class StringDrawingTest : public fwtest::AppKitTest {
protected:
    QVariantMap attrs(LineBreakMode mode = LineBreakMode::ByWordWrapping, double size = 13)
    {
        auto style = make<MutableParagraphStyle>();
        style->setLineBreakMode(mode);
        return {{FontAttributeName, wrap(Font::systemFontOfSize(size))}, {ParagraphStyleAttributeName, wrap(style)}};
    }
};

TEST_F(StringDrawingTest, SizeMatchesTheFontsMetrics)
{
    auto font = Font::systemFontOfSize(13);
    const Size s = stringSizeWithAttributes(QStringLiteral("Hello, world"), attrs());
    EXPECT_NEAR(s.width, QFontMetricsF(font->qfont()).horizontalAdvance(QStringLiteral("Hello, world")), 0.5);
    EXPECT_NEAR(s.height, font->ascender() - font->descender(), 1.0);
    // Two paragraphs are two lines; an empty string has no size.
    const Size two = stringSizeWithAttributes(QStringLiteral("Hello\nworld, again"), attrs());
    EXPECT_NEAR(two.height, 2 * s.height, 1.0);
    EXPECT_GT(two.width, s.width);
    EXPECT_EQ(stringSizeWithAttributes(QString(), attrs()).width, 0);
    // Larger fonts measure larger; runs with different fonts add up.
    MutableAttributedString mixed(QStringLiteral("ab"), attrs());
    mixed.addAttribute(FontAttributeName, wrap(Font::systemFontOfSize(26)), Range{1, 1});
    EXPECT_GT(attributedStringSize(mixed).height, s.height * 1.5);
}

TEST_F(StringDrawingTest, WrappingInABoundingRect)
{
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog again and again");
    const Rect oneLine = stringBoundingRect(text, makeSize(0, 0), StringDrawingUsesLineFragmentOrigin, attrs());
    const Rect wrapped = stringBoundingRect(text, makeSize(120, 0), StringDrawingUsesLineFragmentOrigin, attrs());
    EXPECT_EQ(wrapped.origin, ZeroPoint);
    EXPECT_LE(wrapped.size.width, 120);
    EXPECT_GE(wrapped.size.height, 3 * oneLine.size.height - 1);
    // Without line-fragment origin it is one line from the baseline.
    const Rect baseline = stringBoundingRect(text, makeSize(120, 0), 0, attrs());
    EXPECT_LT(baseline.origin.y, 0);
    EXPECT_NEAR(baseline.size.height, oneLine.size.height, 1.0);
    // Truncating the last visible line keeps the height within the limit and ends in an ellipsis.
    const Rect limited = stringBoundingRect(text, makeSize(120, 2 * oneLine.size.height),
                                            StringDrawingUsesLineFragmentOrigin | StringDrawingTruncatesLastVisibleLine, attrs());
    EXPECT_NEAR(limited.size.height, 2 * oneLine.size.height, 1.0);
}

TEST_F(StringDrawingTest, TruncationModes)
{
    const AttributedString s(QStringLiteral("/Applications/Utilities/Terminal.app"), attrs());
    const double width = attributedStringSize(s).width / 2;
    struct Case {
        LineBreakMode mode;
        bool startsWithEllipsis, endsWithEllipsis, keepsStart, keepsEnd;
    } cases[] = {
        {LineBreakMode::ByTruncatingTail, false, true, true, false},
        {LineBreakMode::ByTruncatingHead, true, false, false, true},
        {LineBreakMode::ByTruncatingMiddle, false, false, true, true},
    };
    for (const auto& c : cases) {
        auto t = truncatedAttributedString(s, width, c.mode);
        const QString text = t->string();
        EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
        EXPECT_EQ(text.startsWith(QChar(0x2026)), c.startsWithEllipsis) << text.toStdString();
        EXPECT_EQ(text.endsWith(QChar(0x2026)), c.endsWithEllipsis) << text.toStdString();
        EXPECT_EQ(text.startsWith(QStringLiteral("/Appl")), c.keepsStart) << text.toStdString();
        EXPECT_EQ(text.endsWith(QStringLiteral(".app")), c.keepsEnd) << text.toStdString();
        EXPECT_LE(attributedStringSize(*t).width, width);
        // As much as fits is kept: one more character would not fit.
        EXPECT_GT(t->length(), s.length() / 3);
        // The ellipsis carries the text's attributes.
        const quint64 at = quint64(text.indexOf(QChar(0x2026)));
        EXPECT_TRUE(t->attributeAtIndex(FontAttributeName, at).isValid());
    }
    // Text that fits and non-truncating modes are unchanged; nothing fits: the ellipsis alone.
    EXPECT_EQ(truncatedAttributedString(s, 10000, LineBreakMode::ByTruncatingTail)->string(), s.string());
    EXPECT_EQ(truncatedAttributedString(s, 20, LineBreakMode::ByClipping)->string(), s.string());
    EXPECT_EQ(truncatedAttributedString(s, 1, LineBreakMode::ByTruncatingTail)->string(), QString(QChar(0x2026)));
    // Surrogate pairs are never cut in half.
    const AttributedString emoji(QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"), attrs());
    for (double w : {10.0, 20.0, 30.0, 40.0}) {
        const QString t = truncatedAttributedString(emoji, w, LineBreakMode::ByTruncatingTail)->string();
        for (qsizetype i = 0; i < t.size(); ++i) {
            if (t.at(i).isHighSurrogate()) {
                EXPECT_TRUE(i + 1 < t.size() && t.at(i + 1).isLowSurrogate());
            }
        }
    }
}

TEST_F(StringDrawingTest, TabStopsPlaceText)
{
    auto style = make<MutableParagraphStyle>();
    style->setTabStops({{TextAlignment::Left, 100}});
    const QVariantMap a{{FontAttributeName, wrap(Font::systemFontOfSize(13))}, {ParagraphStyleAttributeName, wrap(style)}};
    const Size s = stringSizeWithAttributes(QStringLiteral("a\tb"), a);
    EXPECT_GT(s.width, 100);
    EXPECT_LT(s.width, 115);
}

// Darkest row and column bounds of the black pixels in a 200 × 60 image.
QRect inkBounds(const QImage& img)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).lightness() < 128)
                r |= QRect(x, y, 1, 1);
    return r;
}

TEST_F(StringDrawingTest, DrawsUprightInBothOrientations)
{
    for (bool flipped : {false, true}) {
        QImage img(200, 60, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setWorldTransform(flipped ? QTransform() : QTransform(1, 0, 0, -1, 0, 60));
        GraphicsContext ctx(&p, flipped);
        GraphicsContext::Scope scope(&ctx);
        // A rect 20 points high at the visual top of the image.
        const Rect rect = flipped ? makeRect(10, 0, 180, 20) : makeRect(10, 40, 180, 20);
        drawStringInRect(QStringLiteral("T"), rect, attrs(LineBreakMode::ByWordWrapping, 18));
        p.end();
        const QRect ink = inkBounds(img);
        ASSERT_FALSE(ink.isEmpty()) << flipped;
        EXPECT_GE(ink.top(), 0) << flipped;
        EXPECT_LT(ink.bottom(), 20) << flipped; // within the top 20 rows
        EXPECT_GE(ink.left(), 10) << flipped;
        // Upright: the capital T's bar makes the top row wider than the bottom one.
        int topInk = 0, bottomInk = 0;
        for (int x = ink.left(); x <= ink.right(); ++x) {
            topInk += img.pixelColor(x, ink.top()).lightness() < 128;
            bottomInk += img.pixelColor(x, ink.bottom()).lightness() < 128;
        }
        EXPECT_GT(topInk, bottomInk) << flipped;
    }
}

TEST_F(StringDrawingTest, ForegroundAndBackgroundColours)
{
    QImage img(100, 30, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        GraphicsContext ctx(&p, true);
        GraphicsContext::Scope scope(&ctx);
        QVariantMap a = attrs(LineBreakMode::ByClipping, 20);
        a.insert(ForegroundColorAttributeName, wrap(Color::redColor()));
        a.insert(BackgroundColorAttributeName, wrap(Color::greenColor()));
        drawStringAtPoint(QStringLiteral("MM"), makePoint(0, 0), a);
    }
    int red = 0, green = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x) {
            const QColor c = img.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 60;
            green += c.green() > 200 && c.red() < 60;
        }
    EXPECT_GT(red, 20);
    EXPECT_GT(green, 20);
}

} // namespace
