// Token fields: typed text split into tokens through the delegate, tokens drawn as token cells, and token
// cells laid out inside text.

#include "AppKitTestSupport.h"
#include "appkit/KeyCodes.h"
#include "appkit/LayoutManager.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextAttachment.h"
#include "appkit/TextContainer.h"
#include "appkit/TextStorage.h"
#include "appkit/TokenField.h"

#include <QImage>

using namespace NS;

namespace {

// Tokens are hosts: "Host:example.com" is stored as {"host": "example.com"} and shown as "example.com";
// the delegate refuses "localhost".
class HostDelegate : public Object, public TokenFieldDelegate {
public:
    std::optional<QVariant> representedObjectForEditingString(TokenField*, const QString& s) override
    {
        return QVariantMap{{"host", s.startsWith(u"Host:") ? s.mid(5) : s}};
    }
    std::optional<QString> displayStringForRepresentedObject(TokenField*, const QVariant& o) override
    {
        return o.toMap().value("host").toString();
    }
    std::optional<QString> editingStringForRepresentedObject(TokenField*, const QVariant& o) override
    {
        return QStringLiteral("Host:") + o.toMap().value("host").toString();
    }
    std::optional<QVariantList> shouldAddObjects(TokenField*, const QVariantList& tokens, long) override
    {
        QVariantList kept;
        for (const auto& t : tokens)
            if (t.toMap().value("host").toString() != u"localhost")
                kept << t;
        return kept;
    }
};

QStringList hostsOf(const TokenField& field)
{
    QStringList hosts;
    for (const auto& o : field.objectValue().toList())
        hosts << o.toMap().value("host").toString();
    return hosts;
}

class TokenFieldTest : public fwtest::AppKitTest {};

TEST_F(TokenFieldTest, TextIsSplitIntoTokensThroughTheDelegate)
{
    auto field = make<TokenField>(makeRect(10, 10, 300, 24));
    auto delegate = make<HostDelegate>();
    field->setDelegate(delegate);
    struct Case {
        const char* name;
        QString tokenizing;
        QString text;
        QStringList hosts;
    };
    const std::vector<Case> cases = {
        {"commas and spaces", ",", "a.com, Host:b.org ,c.net", {"a.com", "b.org", "c.net"}},
        {"empty parts dropped", ",", ",, a.com,,  ,", {"a.com"}},
        {"refused by the delegate", ",", "localhost, a.com", {"a.com"}},
        {"other tokenizing characters", ";\n", "a.com;b.org\nc.net, d", {"a.com", "b.org", "c.net, d"}},
        {"nothing", ",", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->setTokenizingCharacterSet(c.tokenizing);
        field->setStringValue(c.text);
        EXPECT_EQ(hostsOf(*field), c.hosts);
        ASSERT_EQ(field->tokenFieldCell()->tokenCells().size(), size_t(c.hosts.size()));
        for (qsizetype i = 0; i < c.hosts.size(); ++i)
            EXPECT_EQ(field->tokenFieldCell()->tokenCells()[size_t(i)]->stringValue(), c.hosts[i]);
    }
    // The editing string shows each token's editing string, joined by the first tokenizing character.
    field->setTokenizingCharacterSet(QStringLiteral(","));
    field->setObjectValue(QVariantList{QVariantMap{{"host", "a.com"}}, QVariantMap{{"host", "b.org"}}});
    EXPECT_EQ(field->stringValue(), QStringLiteral("Host:a.com, Host:b.org"));
    // Token frames run left to right without overlapping, each as wide as its cell.
    const auto frames = field->tokenFieldCell()->tokenFramesForBounds(field->bounds());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_LE(NSMaxX(frames[0]), NSMinX(frames[1]));
    EXPECT_DOUBLE_EQ(frames[1].size.width, field->tokenFieldCell()->tokenCells()[1]->cellSize().width);
}

TEST_F(TokenFieldTest, TypedTextBecomesTokensWhenEditingEndsAndTokensAreDrawn)
{
    auto window = make<Window>(makeRect(100, 100, 320, 60), WindowStyleMaskTitled);
    auto field = make<TokenField>(makeRect(10, 18, 300, 24));
    auto delegate = make<HostDelegate>();
    field->setDelegate(delegate);
    window->contentView()->addSubview(field);
    window->makeKeyAndOrderFront(nullptr);
    click(window, 100, 30);
    for (QChar ch : QStringLiteral("a.com, localhost, b.org"))
        app->sendEvent(key(window, QString(ch), 0));
    app->sendEvent(key(window, QStringLiteral("\r"), KeyCode::Return));
    EXPECT_EQ(hostsOf(*field), (QStringList{"a.com", "b.org"}));
    // Once the field is no longer edited its tokens' boxes are drawn in the token colour.
    window->makeFirstResponder(nullptr);
    const QImage image = window->renderImage();
    int tokenPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            tokenPixels += image.pixel(x, y) == qRgb(222, 231, 248);
    EXPECT_GT(tokenPixels, 100);
}

TEST_F(TokenFieldTest, TokenCellsTakeTheirRoomInLaidOutText)
{
    auto storage = make<TextStorage>(QStringLiteral("to "));
    auto attachment = make<TextAttachment>();
    auto token = make<TokenAttachmentCell>(QVariant("x"), QStringLiteral("example.com"));
    attachment->setAttachmentCell(token);
    storage->appendAttributedString(*attributedStringWithAttachment(attachment));
    storage->appendAttributedString(AttributedString(QStringLiteral(" now")));
    auto lm = make<LayoutManager>();
    auto container = make<TextContainer>(makeSize(400, TextContainer::unlimited));
    storage->addLayoutManager(lm);
    lm->addTextContainer(container);
    const auto rects = lm->rectArrayForCharacterRange(Range{3, 1}, Range{}, container.get());
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_NEAR(rects[0].size.width, token->cellSize().width, 0.6);
    EXPECT_GE(lm->lineFragmentRectForGlyphAtIndex(3).size.height, token->cellSize().height);
    EXPECT_EQ(lm->characterIndexForPoint(makePoint(NSMidX(rects[0]), NSMidY(rects[0])), container.get()), 3u);
}

} // namespace
