// The text system: storage edits and their notifications, layout geometry (rects of ranges against the
// character at a point), temporary attributes, drawing hooks, and editing in a text view.

#include "AppKitTestSupport.h"
#include "appkit/Color.h"
#include "appkit/Cursor.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/LayoutManager.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/KeyCodes.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextAttachment.h"
#include "appkit/TextAttachmentCell.h"
#include "appkit/TextContainer.h"
#include "appkit/TextStorage.h"
#include "appkit/TextView.h"
#include "foundation/Exception.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

#include <QImage>
#include <algorithm>
#include <functional>

using namespace NS;

namespace {

// A token drawn as a fixed box, lowered a little below the baseline.
class BoxCell : public TextAttachmentCell {
public:
    explicit BoxCell(Size size) : m_size(size) {}
    Size cellSize() const override { return m_size; }
    Point cellBaselineOffset() const override { return makePoint(0, -3); }
    void drawWithFrame(const Rect& frame, View*) override
    {
        Color::darkGrayColor()->set();
        NSRectFill(frame);
    }

private:
    Size m_size;
};

QVariantMap fontAttrs(const QString& name, double size)
{
    return {{FontAttributeName, wrap(Font::fontWithName(name, size))}};
}

// Mixed fonts and sizes, two tokens, a paragraph break and enough words to wrap in 160 points.
Ref<TextStorage> mixedStorage()
{
    auto s = make<TextStorage>();
    s->beginEditing();
    s->appendAttributedString(AttributedString(QStringLiteral("Small words "), fontAttrs(QStringLiteral("Helvetica"), 10)));
    s->appendAttributedString(AttributedString(QStringLiteral("BIG "), fontAttrs(QStringLiteral("Helvetica-Bold"), 22)));
    for (double w : {30.0, 46.0}) {
        auto token = make<TextAttachment>();
        token->setAttachmentCell(make<BoxCell>(makeSize(w, 16)));
        s->appendAttributedString(*attributedStringWithAttachment(token));
        s->appendAttributedString(AttributedString(QStringLiteral(" "), fontAttrs(QStringLiteral("Helvetica"), 12)));
    }
    s->appendAttributedString(AttributedString(QStringLiteral("mono text\nnext paragraph wraps here"),
                                               fontAttrs(QStringLiteral("Courier"), 13)));
    s->endEditing();
    return s;
}

struct TextSystem {
    Ref<TextStorage> storage;
    Ref<LayoutManager> layout;
    Ref<TextContainer> container;
};

TextSystem makeSystem(const Ref<TextStorage>& storage, double width, const Ref<LayoutManager>& lm = make<LayoutManager>())
{
    auto container = make<TextContainer>(makeSize(width, TextContainer::unlimited));
    storage->addLayoutManager(lm);
    lm->addTextContainer(container);
    return {storage, lm, container};
}

Point centerOf(const Rect& r) { return makePoint(NSMidX(r), NSMidY(r)); }

class TextSystemTest : public fwtest::AppKitTest {};

// --- storage -------------------------------------------------------------------------------------------------

// A storage with its own backing, as a subclass keeps one: everything goes through the four primitives.
class CountingStorage : public TextStorage {
public:
    QString string() const override { return m_text.string(); }
    QVariantMap attributesAtIndex(quint64 i, Range* r) const override { return m_text.attributesAtIndex(i, r); }
    void replaceCharactersInRange(Range range, const QString& s) override
    {
        m_text.replaceCharactersInRange(range, s);
        edited(TextStorageEditedCharacters, Range{range.location, quint64(s.size())}, long(s.size()) - long(range.length));
        ++primitiveCalls;
    }
    void setAttributes(const QVariantMap& attrs, Range range) override
    {
        m_text.setAttributes(attrs, range);
        edited(TextStorageEditedAttributes, range, 0);
        ++primitiveCalls;
    }
    int primitiveCalls = 0;

private:
    MutableAttributedString m_text;
};

class RecordingLayoutManager : public LayoutManager {
public:
    struct Edit {
        unsigned mask;
        Range range;
        long delta;
    };
    void textStorageEdited(TextStorage* s, unsigned mask, Range r, long delta, Range inv) override
    {
        edits.push_back({mask, r, delta});
        LayoutManager::textStorageEdited(s, mask, r, delta, inv);
    }
    void drawGlyphsForGlyphRange(Range range, Point origin) override
    {
        drawn.push_back(range);
        LayoutManager::drawGlyphsForGlyphRange(range, origin);
    }
    std::vector<Edit> edits;
    std::vector<Range> drawn;
};

TEST_F(TextSystemTest, EditsAreCollectedAndProcessedOnce)
{
    auto storage = make<CountingStorage>();
    auto lm = make<RecordingLayoutManager>();
    makeSystem(storage, 200, lm);
    int will = 0, did = 0;
    auto t1 = NotificationCenter::defaultCenter().addObserver(TextStorageWillProcessEditingNotification, storage.get(),
                                                              [&](const Notification&) { ++will; });
    auto t2 = NotificationCenter::defaultCenter().addObserver(TextStorageDidProcessEditingNotification, storage.get(),
                                                              [&](const Notification&) { ++did; });
    struct Case {
        const char* name;
        std::function<void()> edit;
        unsigned mask;
        Range range;
        long delta;
        QString text;
    };
    const std::vector<Case> cases = {
        {"insert into empty", [&] { storage->replaceCharactersInRange(Range{0, 0}, QStringLiteral("hello world")); },
         TextStorageEditedCharacters, Range{0, 11}, 11, QStringLiteral("hello world")},
        {"attributes only", [&] { storage->addAttribute(ForegroundColorAttributeName, wrap(Color::redColor()), Range{0, 5}); },
         TextStorageEditedAttributes, Range{0, 5}, 0, QStringLiteral("hello world")},
        {"grouped: delete then insert before it",
         [&] {
             storage->beginEditing();
             storage->replaceCharactersInRange(Range{6, 5}, QStringLiteral("there"));
             storage->replaceCharactersInRange(Range{0, 0}, QStringLiteral(">> "));
             storage->endEditing();
         },
         TextStorageEditedCharacters, Range{0, 14}, 3, QStringLiteral(">> hello there")},
        {"grouped: characters and attributes",
         [&] {
             storage->beginEditing();
             storage->deleteCharactersInRange(Range{0, 3});
             storage->addAttribute(UnderlineStyleAttributeName, 1, Range{6, 5});
             storage->endEditing();
         },
         TextStorageEditedCharacters | TextStorageEditedAttributes, Range{0, 11}, -3, QStringLiteral("hello there")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lm->edits.clear();
        will = did = 0;
        c.edit();
        EXPECT_EQ(storage->string(), c.text);
        ASSERT_EQ(lm->edits.size(), 1u);
        EXPECT_EQ(lm->edits[0].mask, c.mask);
        EXPECT_EQ(lm->edits[0].range, c.range);
        EXPECT_EQ(lm->edits[0].delta, c.delta);
        EXPECT_EQ(will, 1);
        EXPECT_EQ(did, 1);
        EXPECT_EQ(storage->editedMask(), 0u); // reset once processed
    }
    EXPECT_GT(storage->primitiveCalls, 0);
    // Derived operations read through the primitives too.
    EXPECT_EQ(storage->attributedSubstringFromRange(Range{6, 5})->string(), QStringLiteral("there"));
    EXPECT_EQ(storage->attributeAtIndex(UnderlineStyleAttributeName, 7).toInt(), 1);
    EXPECT_THROW(storage->replaceCharactersInRange(Range{5, 100}, QStringLiteral("x")), Exception);
    NotificationCenter::defaultCenter().removeObserver(t1);
    NotificationCenter::defaultCenter().removeObserver(t2);
}

// --- layout geometry -----------------------------------------------------------------------------------------

TEST_F(TextSystemTest, LaysOutMixedFontsAndTokensOnWrappedLines)
{
    auto sys = makeSystem(mixedStorage(), 160);
    auto& lm = *sys.layout;
    const quint64 n = sys.storage->length();
    ASSERT_EQ(lm.glyphRangeForTextContainer(sys.container.get()), (Range{0, n}));
    // The lines cover the text in order, without gaps, each in the container's width.
    quint64 next = 0;
    double bottom = 0;
    int lines = 0;
    while (next < n) {
        Range line;
        const Rect frag = lm.lineFragmentRectForGlyphAtIndex(next, &line);
        ASSERT_EQ(line.location, next);
        ASSERT_GT(line.length, 0u);
        EXPECT_DOUBLE_EQ(frag.size.width, 160);
        EXPECT_NEAR(NSMinY(frag), bottom, 0.01);
        bottom = NSMaxY(frag);
        next = maxRange(line);
        ++lines;
    }
    EXPECT_GE(lines, 4); // it wraps
    // A token takes its cell's width and the line holding it is tall enough for it.
    const quint64 token = sys.storage->string().indexOf(AttachmentCharacter);
    const auto tokenRects = lm.rectArrayForCharacterRange(Range{token, 1}, Range{}, sys.container.get());
    ASSERT_EQ(tokenRects.size(), 1u);
    EXPECT_NEAR(tokenRects[0].size.width, 30, 0.6);
    EXPECT_GE(lm.lineFragmentRectForGlyphAtIndex(token).size.height, 16);
    // The big word's line is taller than the first small line.
    const quint64 big = sys.storage->string().indexOf(QStringLiteral("BIG"));
    EXPECT_GT(lm.lineFragmentRectForGlyphAtIndex(big).size.height, lm.defaultLineHeightForFont(Font::fontWithName(QStringLiteral("Helvetica"), 10)));
    // Text without a final newline has no extra line fragment; with one it has.
    EXPECT_EQ(lm.extraLineFragmentRect(), ZeroRect);
    sys.storage->appendAttributedString(AttributedString(QStringLiteral("\n")));
    EXPECT_NEAR(NSMinY(lm.extraLineFragmentRect()), NSMaxY(lm.usedRectForTextContainer(sys.container.get())) - lm.extraLineFragmentRect().size.height, 0.01);
    EXPECT_GT(lm.extraLineFragmentRect().size.height, 0);
}

// For every range of a small text: the rects of the range and the character at a point agree.
TEST_F(TextSystemTest, RectsOfEveryRangeAgreeWithTheCharacterAtAPoint)
{
    auto sys = makeSystem(mixedStorage(), 160);
    auto& lm = *sys.layout;
    auto* c = sys.container.get();
    const quint64 n = sys.storage->length();
    // Single characters: the centre of a character's rect finds that character, and the insertion point
    // at its left edge is its index.
    for (quint64 i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const auto rects = lm.rectArrayForCharacterRange(Range{i, 1}, Range{}, c);
        ASSERT_EQ(rects.size(), 1u);
        if (rects[0].size.width < 1)
            continue; // nothing to point at
        EXPECT_EQ(lm.characterIndexForPoint(centerOf(rects[0]), c), i);
        const Point leftEdge = makePoint(NSMinX(rects[0]) + 0.25, NSMidY(rects[0]));
        EXPECT_EQ(lm.characterIndexForInsertionAtPoint(leftEdge, c), i);
        if (sys.storage->string().at(qsizetype(i)) != u'\n') { // a line's end reaches the right edge
            double fraction = -1;
            lm.glyphIndexForPoint(centerOf(rects[0]), c, &fraction);
            EXPECT_NEAR(fraction, 0.5, 0.05);
        }
    }
    // All ranges: every point inside a rect of the range finds a character of the range, and the rects lie
    // on the lines of the range's characters.
    for (quint64 a = 0; a < n; ++a)
        for (quint64 b = a + 1; b <= n; ++b) {
            const auto rects = lm.rectArrayForCharacterRange(Range{a, b - a}, Range{}, c);
            ASSERT_FALSE(rects.empty());
            for (const Rect& r : rects) {
                if (r.size.width < 1)
                    continue;
                for (double fx : {0.1, 0.5, 0.9}) {
                    const Point p = makePoint(NSMinX(r) + fx * r.size.width, NSMidY(r));
                    const quint64 i = lm.characterIndexForPoint(p, c);
                    ASSERT_TRUE(i >= a && i < b) << "range " << a << "," << b << " point " << p.x << "," << p.y << " → " << i;
                }
            }
            const Rect bound = lm.boundingRectForGlyphRange(Range{a, b - a}, c);
            for (const Rect& r : rects)
                ASSERT_TRUE(NSMinY(r) >= NSMinY(bound) - 0.01 && NSMaxY(r) <= NSMaxY(bound) + 0.01);
        }
    // Points anywhere: the character found lies on the line at that height, and the glyph range for a
    // rect holds the characters found inside it.
    const Rect used = lm.usedRectForTextContainer(c);
    for (double y = 0.5; y < NSMaxY(used); y += 3)
        for (double x = 0; x < 160; x += 7) {
            const quint64 i = lm.characterIndexForPoint(makePoint(x, y), c);
            const Rect frag = lm.lineFragmentRectForGlyphAtIndex(i);
            ASSERT_TRUE(y >= NSMinY(frag) && y < NSMaxY(frag)) << x << "," << y;
            const Range inRect = lm.glyphRangeForBoundingRect(makeRect(x, y, 1, 1), c);
            ASSERT_TRUE(locationInRange(i, inRect));
        }
}

TEST_F(TextSystemTest, RangeConversionsKeepSurrogatePairsWhole)
{
    auto storage = make<TextStorage>(QString::fromUtf8("a\xF0\x9F\x98\x80" "b"), fontAttrs(QStringLiteral("Helvetica"), 12));
    auto sys = makeSystem(storage, 200);
    Range actual;
    EXPECT_EQ(sys.layout->glyphRangeForCharacterRange(Range{2, 1}, &actual), (Range{1, 2}));
    EXPECT_EQ(actual, (Range{1, 2}));
    EXPECT_EQ(sys.layout->characterRangeForGlyphRange(Range{0, 2}), (Range{0, 3}));
    EXPECT_EQ(sys.layout->numberOfGlyphs(), 4u);
}

TEST_F(TextSystemTest, TemporaryAttributesFollowEditsAndDoNotChangeLayout)
{
    auto sys = makeSystem(make<TextStorage>(QStringLiteral("one two three"), fontAttrs(QStringLiteral("Helvetica"), 12)), 300);
    auto& lm = *sys.layout;
    const Rect before = lm.boundingRectForGlyphRange(Range{4, 3}, sys.container.get());
    lm.addTemporaryAttribute(BackgroundColorAttributeName, wrap(Color::yellowColor()), Range{4, 3});
    EXPECT_EQ(lm.boundingRectForGlyphRange(Range{4, 3}, sys.container.get()), before);
    Range r;
    EXPECT_TRUE(lm.temporaryAttributesAtCharacterIndex(5, &r).contains(BackgroundColorAttributeName));
    EXPECT_EQ(r, (Range{4, 3}));
    sys.storage->replaceCharactersInRange(Range{0, 0}, QStringLiteral(">> "));
    lm.temporaryAttributesAtCharacterIndex(8, &r);
    EXPECT_EQ(r, (Range{7, 3})); // moved with its text
    EXPECT_TRUE(lm.temporaryAttributesAtCharacterIndex(2).isEmpty());
    lm.removeTemporaryAttribute(BackgroundColorAttributeName, Range{0, sys.storage->length()});
    EXPECT_TRUE(lm.temporaryAttributesAtCharacterIndex(8).isEmpty());
}

// --- text view -----------------------------------------------------------------------------------------------

class LinkDelegate : public Object, public TextViewDelegate {
public:
    std::optional<bool> clickedOnLink(TextView*, const QVariant& link, quint64 index) override
    {
        links.push_back({link.toString(), index});
        return true;
    }
    std::optional<bool> shouldChangeTextInRange(TextView*, Range, const QString& s) override { return !s.contains(u'#'); }
    std::vector<std::pair<QString, quint64>> links;
};

TEST_F(TextSystemTest, TextViewEditsWithKeysAndKeepsTheSelection)
{
    auto window = make<Window>(makeRect(100, 100, 300, 200), WindowStyleMaskTitled);
    auto view = make<TextView>(makeRect(0, 0, 300, 200));
    window->setContentView(view);
    window->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(window->makeFirstResponder(view));
    auto type = [&](const QString& chars, std::uint16_t code = 0) { app->sendEvent(key(window, chars, code)); };
    for (QChar ch : QStringLiteral("hello"))
        type(QString(ch));
    EXPECT_EQ(view->string(), QStringLiteral("hello"));
    EXPECT_EQ(view->selectedRange(), (Range{5, 0}));
    EXPECT_TRUE(view->shouldDrawInsertionPoint());
    EXPECT_GT(view->insertionPointRect().size.height, 0);
    type(QString(QChar(0x7F)), KeyCode::Delete);
    EXPECT_EQ(view->string(), QStringLiteral("hell"));
    type(QStringLiteral("\r"), KeyCode::Return);
    type(QStringLiteral("x"));
    EXPECT_EQ(view->string(), QStringLiteral("hell\nx"));
    // The insertion point moved to the second line.
    EXPECT_GT(NSMinY(view->insertionPointRect()), 5);
    auto delegate = make<LinkDelegate>();
    view->setDelegate(delegate);
    type(QStringLiteral("#"));
    EXPECT_EQ(view->string(), QStringLiteral("hell\nx")); // the delegate refused it
    EXPECT_EQ(app->beepCount(), 1);
    view->doCommandBySelector(QStringLiteral("moveToBeginningOfDocument:"));
    view->doCommandBySelector(QStringLiteral("moveRightAndModifySelection:"));
    view->doCommandBySelector(QStringLiteral("moveRightAndModifySelection:"));
    EXPECT_EQ(view->selectedRange(), (Range{0, 2}));
    EXPECT_FALSE(view->shouldDrawInsertionPoint());
    view->doCommandBySelector(QStringLiteral("moveDown:"));
    EXPECT_EQ(view->selectedRange().location, 6u); // the end of the short second line
    // A view that is not editable refuses typing but still selects.
    view->setEditable(false);
    type(QStringLiteral("z"));
    EXPECT_EQ(view->string(), QStringLiteral("hell\nx"));
    view->selectAll(nullptr);
    EXPECT_EQ(view->selectedRange(), (Range{0, 6}));
}

TEST_F(TextSystemTest, TextViewLinksGoToTheDelegateAndGetCursorRects)
{
    auto window = make<Window>(makeRect(100, 100, 300, 200), WindowStyleMaskBorderless);
    auto view = make<TextView>(makeRect(0, 0, 300, 200));
    view->setTextContainerInset(makeSize(4, 6));
    window->setContentView(view);
    window->orderFront(nullptr);
    auto s = view->textStorage();
    s->setAttributedString(AttributedString(QStringLiteral("see the manual now"), fontAttrs(QStringLiteral("Helvetica"), 12)));
    s->addAttribute(LinkAttributeName, QStringLiteral("https://example.com/manual"), Range{8, 6});
    auto delegate = make<LinkDelegate>();
    view->setDelegate(delegate);
    const auto linkRects = view->rectsForCharacterRange(Range{8, 6});
    ASSERT_EQ(linkRects.size(), 1u);
    EXPECT_GE(NSMinY(linkRects[0]), 6); // inside the inset
    // The base space of a borderless window with the view as its content: y up, the view flipped.
    const Point inLink = view->convertPointToView(centerOf(linkRects[0]), nullptr);
    click(window, inLink.x, inLink.y);
    ASSERT_EQ(delegate->links.size(), 1u);
    EXPECT_EQ(delegate->links[0].first, QStringLiteral("https://example.com/manual"));
    EXPECT_TRUE(locationInRange(delegate->links[0].second, (Range{8, 6})));
    // Elsewhere a click places the insertion point.
    const auto firstWord = view->rectsForCharacterRange(Range{0, 3});
    const Point inText = view->convertPointToView(makePoint(NSMaxX(firstWord[0]) - 0.5, NSMidY(firstWord[0])), nullptr);
    click(window, inText.x, inText.y);
    EXPECT_EQ(view->selectedRange(), (Range{3, 0}));
    EXPECT_EQ(delegate->links.size(), 1u);
    // Cursor rects: the I-beam over the view, the pointing hand over the link.
    view->discardCursorRects();
    view->resetCursorRects();
    bool hand = false, beam = false;
    for (const auto& cr : view->cursorRects()) {
        hand = hand || (cr.cursor == Cursor::pointingHandCursor() && cr.rect == linkRects[0]);
        beam = beam || cr.cursor == Cursor::IBeamCursor();
    }
    EXPECT_TRUE(hand);
    EXPECT_TRUE(beam);
    // The context menu has the editing commands, enabled by the state of the selection.
    auto menu = view->menuForEvent(nullptr);
    ASSERT_TRUE(menu);
    QStringList titles;
    for (const auto& item : menu->itemArray())
        titles << item->title();
    EXPECT_EQ(titles, (QStringList{"Cut", "Copy", "Paste", "", "Select All"}));
    EXPECT_FALSE(view->actionHandler(QStringLiteral("copy:")));
    view->setSelectedRange(Range{0, 3});
    EXPECT_TRUE(view->actionHandler(QStringLiteral("copy:")));
}

TEST_F(TextSystemTest, TextViewGrowsToFitAndDrawsThroughTheLayoutManagerHook)
{
    auto storage = make<TextStorage>();
    auto lm = make<RecordingLayoutManager>();
    auto sys = makeSystem(storage, 200, lm);
    sys.container->setWidthTracksTextView(true);
    auto view = make<TextView>(makeRect(0, 0, 200, 20), sys.container);
    auto window = make<Window>(makeRect(0, 0, 200, 300), WindowStyleMaskBorderless);
    window->setContentView(make<View>(makeRect(0, 0, 200, 300)));
    window->contentView()->addSubview(view);
    view->setString(QStringLiteral("line one\nline two\nline three\nline four"));
    const double lineHeight = lm->lineFragmentRectForGlyphAtIndex(0).size.height;
    EXPECT_NEAR(view->frame().size.height, 4 * lineHeight, 0.5);
    const QImage image = window->renderImage();
    ASSERT_FALSE(lm->drawn.empty());
    EXPECT_EQ(lm->drawn.back(), (Range{0, storage->length()}));
    // Some ink where the text is.
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 100;
    EXPECT_GT(dark, 20);
}

// --- the process-wide glyph hook -------------------------------------------------------------------------------

std::vector<std::pair<LayoutManager*, Range>> g_hooked;
void recordHook(LayoutManager* manager, Range glyphs, Point) { g_hooked.emplace_back(manager, glyphs); }

TEST_F(TextSystemTest, TheGlyphHookRunsBeforeEveryStandardDrawingButNotWithoutIt)
{
    auto storage = make<TextStorage>(QStringLiteral("hooked text"));
    auto manager = make<LayoutManager>();
    manager->addTextContainer(make<TextContainer>(Size{300, 100}));
    storage->addLayoutManager(manager);
    auto render = [&](const std::function<void()>& draw) {
        auto image = make<Image>(Size{300, 40});
        image->lockFocusFlipped(true);
        draw();
        image->unlockFocus();
        return image->renderedImage(1);
    };
    g_hooked.clear();
    const auto previous = LayoutManager::setGlyphDrawingHook(&recordHook);
    const QImage hooked = render([&] { manager->drawGlyphsForGlyphRange(Range{0, 11}, Point{2, 2}); });
    const QImage plain = render([&] { manager->drawStandardGlyphs(Range{0, 11}, Point{2, 2}); });
    EXPECT_EQ(LayoutManager::setGlyphDrawingHook(previous), &recordHook);
    ASSERT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(g_hooked[0].first, manager.get());
    EXPECT_EQ(g_hooked[0].second, (Range{0, 11}));
    EXPECT_EQ(hooked, plain);
}

TEST_F(TextSystemTest, OnlyAWindowsDisplayDrawsToTheScreen)
{
    class Probe : public View {
    public:
        using View::View;
        void drawRect(const Rect&) override { seen.push_back(GraphicsContext::currentContext()->isDrawingToScreen()); }
        std::vector<bool> seen;
    };
    auto window = make<Window>(makeRect(0, 0, 100, 100), 0u);
    auto probe = make<Probe>(makeRect(0, 0, 50, 50));
    window->contentView()->addSubview(probe);
    window->orderFront(nullptr);
    window->display();
    ASSERT_FALSE(probe->seen.empty());
    EXPECT_TRUE(std::all_of(probe->seen.begin(), probe->seen.end(), [](bool b) { return b; }));
    probe->seen.clear();
    auto rep = probe->bitmapImageRepForCachingDisplayInRect(probe->bounds());
    probe->cacheDisplayInRect(probe->bounds(), rep);
    EXPECT_EQ(probe->seen, (std::vector<bool>{false}));
}

} // namespace
