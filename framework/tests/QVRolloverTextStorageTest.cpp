// Rollover text storage: the text system never sees the token attribute, whatever edit brought it in, and
// drawing a layout manager over the storage measures every token it touches into one segment per line.

#include "QVExtendedLayoutManager.h"
#include "QVRolloverTextStorage.h"
#include "QVRolloverToken.h"

#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/LayoutManager.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextContainer.h"
#include "appkit/TextStorage.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/AttributedString.h"
#include "foundation/Exception.h"

#include <QImage>

#include <cmath>
#include <functional>

using NS::Range;
using NS::Ref;

namespace {

class RecordingLayoutManager : public NS::LayoutManager {
public:
    struct Edit {
        unsigned mask;
        Range range;
        long delta;
    };
    void textStorageEdited(NS::TextStorage* s, unsigned mask, Range r, long delta, Range inv) override
    {
        edits.push_back({mask, r, delta});
        NS::LayoutManager::textStorageEdited(s, mask, r, delta, inv);
    }
    std::vector<Edit> edits;
};

// The text's look (made after the application, which fonts need).
QVariantMap plainLook()
{
    return {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(13))}};
}

QVariantMap with(const QVariantMap& base, const QString& name, const QVariant& value)
{
    QVariantMap m = base;
    m.insert(name, value);
    return m;
}

// `text` with `token` over `range` (and the plain font everywhere).
NS::AttributedString tokenText(const QString& text, const Ref<QVRolloverToken>& token, Range range)
{
    NS::MutableAttributedString s(text, plainLook());
    if (token)
        s.addAttribute(QVRolloverTokenAttributeName, NS::wrap(token), range);
    return NS::AttributedString(s);
}

// Both texts hold the same characters, the same attributes apart from the token one, and the token attribute
// only in the full text; the storage's reads never show it.
void expectInvariant(const QVRolloverTextStorage& storage)
{
    const auto full = storage.tokenString();
    const auto bare = storage.tokenlessString();
    ASSERT_EQ(full->string(), bare->string());
    ASSERT_EQ(storage.string(), bare->string());
    for (quint64 i = 0; i < full->length(); ++i) {
        QVariantMap a = full->attributesAtIndex(i);
        a.remove(QVRolloverTokenAttributeName);
        const QVariantMap b = bare->attributesAtIndex(i);
        EXPECT_TRUE(NS::attributesEqual(a, b)) << "index " << i;
        EXPECT_FALSE(b.contains(QVRolloverTokenAttributeName)) << "index " << i;
        EXPECT_FALSE(storage.attributesAtIndex(i).contains(QVRolloverTokenAttributeName)) << "index " << i;
    }
    if (full->length() > 0) {
        EXPECT_FALSE(storage.attributedSubstringFromRange(Range{0, full->length()})
                         ->attributesAtIndex(0)
                         .contains(QVRolloverTokenAttributeName));
    }
}

Ref<QVRolloverToken> tokenAt(const QVRolloverTextStorage& storage, quint64 index, Range* run = nullptr)
{
    return NS::unwrap<QVRolloverToken>(
        storage.attributeWithTokens(QVRolloverTokenAttributeName, index, run, Range{0, storage.length()}));
}

class RolloverTextStorage : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        storage = NS::make<QVRolloverTextStorage>();
        manager = NS::make<RecordingLayoutManager>();
        storage->addLayoutManager(manager);
        host = NS::make<QVRolloverToken>(QStringLiteral("host"));
        other = NS::make<QVRolloverToken>(QStringLiteral("other"));
    }
    Ref<QVRolloverTextStorage> storage;
    Ref<RecordingLayoutManager> manager;
    Ref<QVRolloverToken> host, other;
};

TEST_F(RolloverTextStorage, EveryEditKeepsTheTokenOutOfTheTextSystem)
{
    using Storage = QVRolloverTextStorage;
    const unsigned A = NS::TextStorageEditedAttributes, C = NS::TextStorageEditedCharacters;
    struct Case {
        const char* name;
        std::function<void(Storage&, const Ref<QVRolloverToken>&, const Ref<QVRolloverToken>&)> edit;
        QString text;
        unsigned mask;
        Range range; // the changed range after the edit
        long delta;
        Range hostRun; // where the first token is afterwards ({0,0}: gone)
    };
    // Every case starts from "connect to example.com" with the first token over "example.com" (11, 11).
    const Case cases[] = {
        {"set attributed string", [](Storage& s, auto& h, auto&) { s.setAttributedString(tokenText("go example.com", h, {3, 11})); },
         "go example.com", A | C, {0, 14}, 14 - 22, {3, 11}},
        {"replace with attributed", [](Storage& s, auto&, auto& o) { s.replaceCharactersInRange(Range{0, 7}, tokenText("reach", o, {0, 5})); },
         "reach to example.com", A | C, {0, 5}, -2, {9, 11}},
        {"insert attributed", [](Storage& s, auto&, auto& o) { s.insertAttributedString(tokenText("now ", o, {0, 3}), 0); },
         "now connect to example.com", A | C, {0, 4}, 4, {15, 11}},
        {"append attributed", [](Storage& s, auto&, auto& o) { s.appendAttributedString(tokenText(" or x.org", o, {4, 5})); },
         "connect to example.com or x.org", A | C, {22, 9}, 9, {11, 11}},
        {"replace with plain string", [](Storage& s, auto&, auto&) { s.replaceCharactersInRange(Range{0, 7}, QStringLiteral("dial")); },
         "dial to example.com", C, {0, 4}, -3, {8, 11}},
        {"delete", [](Storage& s, auto&, auto&) { s.deleteCharactersInRange(Range{0, 8}); },
         "to example.com", A | C, {0, 0}, -8, {3, 11}},
        {"add token attribute", [](Storage& s, auto&, auto& o) { s.addAttribute(QVRolloverTokenAttributeName, NS::wrap(o), Range{0, 7}); },
         "connect to example.com", A, {0, 7}, 0, {11, 11}},
        {"add other attribute over the token", [](Storage& s, auto&, auto&) { s.addAttribute(NS::KernAttributeName, 2.0, Range{8, 10}); },
         "connect to example.com", A, {8, 10}, 0, {11, 11}},
        {"add attributes with a token", [](Storage& s, auto&, auto& o) {
             s.addAttributes({{NS::KernAttributeName, 1.0}, {QVRolloverTokenAttributeName, NS::wrap(o)}}, Range{0, 7}); },
         "connect to example.com", A, {0, 7}, 0, {11, 11}},
        {"set attributes with a token", [](Storage& s, auto&, auto& o) {
             s.setAttributes(with(plainLook(), QVRolloverTokenAttributeName, NS::wrap(o)), Range{0, 7}); },
         "connect to example.com", A, {0, 7}, 0, {11, 11}},
        {"remove token attribute", [](Storage& s, auto&, auto&) { s.removeAttribute(QVRolloverTokenAttributeName, Range{0, 22}); },
         "connect to example.com", A, {0, 22}, 0, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage->setAttributedString(tokenText(QStringLiteral("connect to example.com"), host, Range{11, 11}));
        manager->edits.clear();
        c.edit(*storage, host, other);
        expectInvariant(*storage);
        EXPECT_EQ(storage->string(), c.text);
        ASSERT_EQ(manager->edits.size(), 1u);
        EXPECT_EQ(manager->edits[0].mask, c.mask);
        EXPECT_EQ(manager->edits[0].range, c.range);
        EXPECT_EQ(manager->edits[0].delta, c.delta);
        Range run;
        const auto found = c.hostRun.length ? tokenAt(*storage, c.hostRun.location, &run) : nullptr;
        if (c.hostRun.length) {
            EXPECT_EQ(found, host);
            EXPECT_EQ(run, c.hostRun);
        } else {
            for (quint64 i = 0; i < storage->length(); ++i)
                EXPECT_FALSE(tokenAt(*storage, i)) << i;
        }
    }
}

TEST_F(RolloverTextStorage, TokensDoNotSplitTheRunsTheTextSystemReads)
{
    storage->setAttributedString(tokenText(QStringLiteral("allow example.com now"), host, Range{6, 11}));
    Range run;
    storage->attributesAtIndex(0, &run, Range{0, storage->length()});
    EXPECT_EQ(run, (Range{0, 21}));
    // The token's own run is found in the full text only, limited as asked.
    EXPECT_EQ(tokenAt(*storage, 8, &run), host);
    EXPECT_EQ(run, (Range{6, 11}));
    storage->attributeWithTokens(QVRolloverTokenAttributeName, 8, &run, Range{8, 4});
    EXPECT_EQ(run, (Range{8, 4}));
}

TEST_F(RolloverTextStorage, EditsOutsideTheTextRaise)
{
    storage->setAttributedString(tokenText(QStringLiteral("abc"), host, Range{0, 3}));
    EXPECT_THROW(storage->replaceCharactersInRange(Range{2, 5}, QStringLiteral("x")), NS::Exception);
    EXPECT_THROW(storage->insertAttributedString(NS::AttributedString(QStringLiteral("x")), 4), NS::Exception);
    EXPECT_THROW(storage->addAttribute(QVRolloverTokenAttributeName, NS::wrap(other), Range{1, 3}), NS::Exception);
    expectInvariant(*storage);
    EXPECT_EQ(tokenAt(*storage, 0), host);
}

// --- the token pass ----------------------------------------------------------------------------------------

class TokenPass : public RolloverTextStorage {
protected:
    void SetUp() override
    {
        RolloverTextStorage::SetUp();
        container = NS::make<NS::TextContainer>(NS::Size{1000, 1000});
        manager->addTextContainer(container);
    }
    // Draws a glyph range at `point` into a scratch image (the drawing runs the token pass).
    void draw(Range glyphs, NS::Point point)
    {
        auto image = NS::make<NS::Image>(NS::Size{400, 200});
        image->lockFocusFlipped(true);
        manager->drawGlyphsForGlyphRange(glyphs, point);
        image->unlockFocus();
    }
    // The line fragments' segments of a character range, as the layout manager sees them.
    std::vector<NS::Rect> segments(Range chars)
    {
        std::vector<NS::Rect> out;
        const Range glyphs = manager->glyphRangeForCharacterRange(chars);
        quint64 i = glyphs.location;
        while (i < NS::maxRange(glyphs)) {
            Range line;
            manager->lineFragmentRectForGlyphAtIndex(i, &line);
            const Range segment = NS::intersectionRange(glyphs, line);
            out.push_back(manager->boundingRectForGlyphRange(segment, container.get()));
            i = NS::maxRange(segment);
        }
        return out;
    }
    Ref<NS::TextContainer> container;
};

TEST_F(TokenPass, ATokenOnOneLineGetsOneRoundedSegment)
{
    storage->setAttributedString(tokenText(QStringLiteral("connect to example.com now"), host, Range{11, 11}));
    const NS::Point p{7, 3};
    draw(Range{0, storage->length()}, p);
    const auto box = segments(Range{11, 11});
    ASSERT_EQ(box.size(), 1u);
    ASSERT_TRUE(host->segments());
    ASSERT_EQ(host->segments()->size(), 1u);
    const auto& s = *host->segments()->front();
    EXPECT_EQ(s.textRect(), (NS::Rect{{box[0].origin.x + 7 + 1, box[0].origin.y + 3}, {box[0].size.width - 1, box[0].size.height}}));
    EXPECT_EQ(s.glyphRange(), (Range{11, 11}));
    EXPECT_EQ(s.point(), p);
    EXPECT_EQ(s.truncation(), QVRolloverTokenNotTruncated);
    EXPECT_EQ(host->layoutManager(), manager);
    // The token's container view (none here) is not needed for measuring; another token stays untouched.
    EXPECT_FALSE(other->segments());
}

TEST_F(TokenPass, AWrappedTokenGetsOneSegmentPerLineEndingAtItsWidestEdge)
{
    const QString text = QStringLiteral("aa bbbbbbbbbb cccccccccccccc dd");
    storage->setAttributedString(tokenText(text, host, Range{3, 25}));
    // Wide enough for "aa bbbbbbbbbb" but not for the token's second word.
    const double width = NS::stringSizeWithAttributes(QStringLiteral("aa bbbbbbbbbb cc"), plainLook()).width + 10;
    container->setContainerSize(NS::Size{width, 1000});
    const auto box = segments(Range{3, 25});
    ASSERT_EQ(box.size(), 2u) << "the fixture must wrap the token";
    const NS::Point p{5, 0};
    // Drawing only the second half of the token still measures all of it.
    draw(Range{20, 11}, p);
    ASSERT_TRUE(host->segments());
    const auto& segs = *host->segments();
    ASSERT_EQ(segs.size(), 2u);
    const double widest = std::trunc(std::max(NSMaxX(box[0]), NSMaxX(box[1])));
    EXPECT_EQ(segs[0]->textRect().origin.x, box[0].origin.x + 5 + 1);
    EXPECT_EQ(NSMaxX(segs[0]->textRect()), widest + 5);
    EXPECT_EQ(segs[0]->truncation(), QVRolloverTokenNotTruncated);
    EXPECT_EQ(segs[1]->textRect(), (NS::Rect{{box[1].origin.x + 5 + 1, box[1].origin.y}, {box[1].size.width - 1, box[1].size.height}}));
    EXPECT_EQ(segs[1]->truncation(), QVRolloverTokenContinuesFromPreviousLine);
    EXPECT_EQ(segs[0]->glyphRange().location, 3u);
    EXPECT_EQ(NS::maxRange(segs[1]->glyphRange()), 28u);
    EXPECT_EQ(segs[0]->textRect().origin.y < segs[1]->textRect().origin.y, true);
}

TEST_F(TokenPass, DrawingWithoutTokensMeasuresNothing)
{
    storage->setAttributedString(tokenText(QStringLiteral("plain words then example.com"), host, Range{17, 11}));
    draw(Range{0, 11}, NS::ZeroPoint);
    EXPECT_FALSE(host->segments());
    EXPECT_FALSE(host->layoutManager());
    draw(Range{0, storage->length()}, NS::ZeroPoint);
    const auto first = host->segments();
    ASSERT_TRUE(first);
    // Each drawing measures again: a new list, the same geometry.
    draw(Range{17, 3}, NS::ZeroPoint);
    ASSERT_TRUE(host->segments());
    EXPECT_NE(host->segments(), first);
    EXPECT_EQ(host->segments()->front()->textRect(), first->front()->textRect());
}

TEST_F(TokenPass, AnOrdinaryStorageDrawsAsBefore)
{
    // Same text and attributes (the token included) in a plain storage: nothing is measured, and the pixels
    // are those of the standard drawing.
    auto plain = NS::make<NS::TextStorage>(tokenText(QStringLiteral("connect to example.com"), host, Range{11, 11}));
    auto lm = NS::make<NS::LayoutManager>();
    lm->addTextContainer(NS::make<NS::TextContainer>(NS::Size{1000, 1000}));
    plain->addLayoutManager(lm);
    auto render = [&](bool standard) {
        auto image = NS::make<NS::Image>(NS::Size{200, 30});
        image->lockFocusFlipped(true);
        if (standard)
            QVExtendedLayoutManager::olddrawGlyphsForGlyphRange(*lm, Range{0, 22}, NS::ZeroPoint);
        else
            lm->drawGlyphsForGlyphRange(Range{0, 22}, NS::ZeroPoint);
        image->unlockFocus();
        return image->renderedImage(1);
    };
    EXPECT_EQ(render(false), render(true));
    EXPECT_FALSE(host->segments());
}

} // namespace
