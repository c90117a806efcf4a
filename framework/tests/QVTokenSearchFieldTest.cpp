// The token search field: typed text becomes words and token entries with their ranges in the text, the
// parse follows every keystroke, and recognised prefixes and values are styled.

#include "testsupport/ReferenceImage.h"
#include "QVTokenSearchField.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "appkit/Text.h"
#include "appkit/Window.h"
#include "appkit/tests/AppKitTestSupport.h"

using NS::Ref;

namespace {

struct Word {
    const char* token; // nullptr: a plain word
    const char* value;
    NS::Range tokenRange;
    NS::Range valueRange;
};

QStringList words(const std::vector<Ref<QVSearchTokenData>>& parsed)
{
    QStringList out;
    for (const auto& w : parsed)
        out << (w->token().isNull() ? QStringLiteral("-") : w->token()) + QStringLiteral("|") + w->value();
    return out;
}

TEST(TokenParsing, WordsTokensAndRanges)
{
    const QStringList host{QStringLiteral("Host")};
    struct Case {
        const char* text;
        QStringList valid;
        std::vector<Word> expected;
    } cases[] = {
        {"host:example.com", host, {{"host", "example.com", {0, 5}, {5, 11}}}},
        {"host:example.com", {}, {{nullptr, "host:example.com", {0, 0}, {0, 16}}}},
        {":x", {QString("")}, {{nullptr, ":x", {0, 0}, {0, 2}}}},
        {"port:80", host, {{nullptr, "port:80", {0, 0}, {0, 7}}}},
        {"host:", host, {{"host", "", {0, 5}, {5, 0}}}},
        {"HOST:a b", host, {{"HOST", "a", {0, 5}, {5, 1}}, {nullptr, "b", {0, 0}, {7, 1}}}},
        {"\u201Cmy app\u201D", host, {{nullptr, "my app", {0, 0}, {0, 8}}}},
        {"host:\"a b\" c", host, {{"host", "a b", {0, 5}, {5, 5}}, {nullptr, "c", {0, 0}, {11, 1}}}},
        {"x \"open to end", host, {{nullptr, "x", {0, 0}, {0, 1}}, {nullptr, "open to end", {0, 0}, {2, 12}}}},
        {"\"\" \u00AB\u00BB", host, {}},
        {"   lead  trail   ", host, {{nullptr, "lead", {0, 0}, {3, 4}}, {nullptr, "trail", {0, 0}, {9, 5}}}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        const auto parsed = QVSearchTokenData::parse(text, c.valid);
        ASSERT_EQ(parsed.size(), c.expected.size());
        for (size_t i = 0; i < parsed.size(); ++i) {
            const Word& w = c.expected[i];
            EXPECT_EQ(parsed[i]->token().isNull(), w.token == nullptr);
            if (w.token) {
                EXPECT_EQ(parsed[i]->token(), QString::fromUtf8(w.token));
            }
            EXPECT_EQ(parsed[i]->value(), QString::fromUtf8(w.value));
            EXPECT_EQ(parsed[i]->tokenRange(), w.tokenRange);
            EXPECT_EQ(parsed[i]->valueRange(), w.valueRange);
        }
    }
}

class TokenField : public fwtest::AppKitTest {};

TEST_F(TokenField, TypedTextBecomesTokensAsItIsTyped)
{
    auto window = NS::make<NS::Window>(NS::makeRect(100, 100, 300, 100), 3u);
    auto field = NS::make<QVTokenSearchField>(NS::makeRect(10, 10, 250, 22));
    field->setValidTokenStrings({QStringLiteral("host"), QStringLiteral("port")});
    window->contentView()->addSubview(field);
    window->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(field->beginEditing());
    auto editor = field->currentEditor();
    ASSERT_TRUE(editor);

    struct Step {
        const char* typed;
        QStringList words;
    } steps[] = {
        {"h", {"-|h"}},
        {"ost:", {"host|"}},
        {"web", {"host|web"}},
        {" 80", {"host|web", "-|80"}},
    };
    for (const auto& s : steps) {
        editor->insertText(QString::fromUtf8(s.typed));
        EXPECT_EQ(words(field->parsedString()), s.words) << s.typed;
    }
}

TEST_F(TokenField, TokensAreStyled)
{
    auto field = NS::make<QVTokenSearchField>(NS::makeRect(10, 10, 250, 22));
    field->setFont(NS::Font::systemFontOfSize(13));
    field->setValidTokenStrings({QStringLiteral("host")});
    field->setStringValue(QStringLiteral("host:web plain"));
    EXPECT_EQ(field->stringValue(), "host:web plain");
    ASSERT_EQ(field->parsedString().size(), 2u);
    const NS::AttributedString& styled = field->attributedStringValue();
    const auto fontAt = [&](quint64 i) { return NS::unwrap<NS::Font>(styled.attributesAtIndex(i, nullptr).value(NS::FontAttributeName)); };
    const auto colorAt = [&](quint64 i) { return NS::unwrap<NS::Color>(styled.attributesAtIndex(i, nullptr).value(NS::ForegroundColorAttributeName)); };
    // The prefix: bold, 2 points smaller, light gray (no token colour set).
    EXPECT_TRUE(fontAt(0)->isEqual(NS::Font::boldSystemFontOfSize(11).get()));
    EXPECT_TRUE(colorAt(0)->isEqual(NS::Color::lightGrayColor().get()));
    // The value: bold at the field's size; the plain word: the field's font.
    EXPECT_TRUE(fontAt(6)->isEqual(NS::Font::boldSystemFontOfSize(13).get()));
    EXPECT_TRUE(fontAt(10)->isEqual(NS::Font::systemFontOfSize(13).get()));

    field->setTokenColor(NS::Color::redColor());
    field->setStringValue(QStringLiteral("host:web"));
    EXPECT_TRUE(NS::unwrap<NS::Color>(field->attributedStringValue().attributesAtIndex(0, nullptr).value(NS::ForegroundColorAttributeName))
                    ->isEqual(NS::Color::redColor().get()));
}

TEST_F(TokenField, TheFieldShowsItsStyledText)
{
    auto window = NS::make<NS::Window>(NS::makeRect(100, 100, 300, 60), 0u);
    auto field = NS::make<QVTokenSearchField>(NS::makeRect(10, 10, 260, 24));
    field->setFont(NS::Font::systemFontOfSize(13));
    field->setValidTokenStrings({QStringLiteral("host")});
    field->setTokenColor(NS::Color::colorWithCalibratedRed(0.9, 0.1, 0.1, 1));
    window->contentView()->addSubview(field);
    field->setStringValue(QStringLiteral("host:example.com mail"));

    const auto render = [&] {
        auto rep = field->bitmapImageRepForCachingDisplayInRect(field->bounds());
        field->cacheDisplayInRect(field->bounds(), rep);
        return rep->qimage().convertToFormat(QImage::Format_ARGB32);
    };
    // Pixels in the token colour: only the recognised prefix is drawn in it.
    const auto reddish = [](const QImage& image, int fromX, int toX) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = fromX; x < std::min(toX, image.width()); ++x) {
                const QRgb p = image.pixel(x, y);
                n += qRed(p) > 150 && qGreen(p) < 110 && qBlue(p) < 110;
            }
        return n;
    };
    const QImage styled = render();
    const double prefixEnd = 10 + NS::attributedStringSize(*field->attributedStringValue().attributedSubstringFromRange(NS::makeRange(0, 5))).width;
    EXPECT_GT(reddish(styled, 0, int(prefixEnd) + 2), 10);
    EXPECT_EQ(reddish(styled, int(prefixEnd) + 4, styled.width()), 0);
    EXPECT_TRUE(fwtest::matchesReferenceImage(styled, QStringLiteral("QVTokenSearchField-styled")));

    // While the field is edited the field editor shows the text; without a recognised prefix it is plain.
    window->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(field->beginEditing());
    EXPECT_EQ(reddish(render(), 0, 300), 0);
    field->abortEditing();
    field->setStringValue(QStringLiteral("port:80 mail"));
    EXPECT_EQ(reddish(render(), 0, 300), 0);
}

} // namespace
