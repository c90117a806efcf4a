// Rollover tokens and their container views: the segments of a token indexed in bands, the hover that starts in
// the text rectangle and ends outside the larger hover rectangle, clicks that reach the delegate or the view
// below, the plate drawn under a hovered token, and the pointer monitors that exist only while a container
// view is visible.

#include "QVRolloverTextStorage.h"
#include "QVRolloverToken.h"
#include "QVRolloverTokenCell.h"
#include "QVRolloverTokenContainerView.h"
#include "QVRolloverTokenContainerViewManager.h"
#include "QVRolloverTokenExtensions.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/LayoutManager.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextContainer.h"
#include "appkit/View.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/AttributedString.h"
#include "foundation/Exception.h"

#include <QColor>
#include <QImage>

using NS::Range;
using NS::Ref;

namespace {

// A custom look: red hover text, and a record of the segments it was asked to draw.
class RedTokenCell : public QVRolloverTokenCell {
    NS_OBJECT(RedTokenCell, QVRolloverTokenCell)
public:
    std::optional<QVariantMap> textAttributes() const override
    {
        return QVariantMap{{NS::ForegroundColorAttributeName, NS::wrap(NS::Color::redColor())}};
    }
    void drawWithSegment(const QVRolloverTokenSegmentData& segment, const QVRolloverToken& token) const override
    {
        drawn.push_back(segment.textRect());
        QVRolloverTokenCell::drawWithSegment(segment, token);
    }
    mutable std::vector<NS::Rect> drawn;
};
NS_DEFINE_CLASS(RedTokenCell, 0)

class Delegate : public QVRolloverDelegate {
public:
    void mouseClicked(const Ref<NS::Event>&, QVRolloverToken* token, const Ref<QVRolloverTokenSegmentData>& segment,
                      NS::View* view) override
    {
        clicks.push_back({token, segment, view});
    }
    bool shouldHighlightToken(QVRolloverToken*, QVRolloverTokenContainerView*) override { return allow; }
    struct Click {
        QVRolloverToken* token;
        Ref<QVRolloverTokenSegmentData> segment;
        NS::View* view;
    };
    bool allow = true;
    std::vector<Click> clicks;
};

// A text view in miniature: draws its rollover storage at `origin`, records the clicks that reach it.
class TokenTextView : public NS::View {
public:
    explicit TokenTextView(const NS::Rect& frame) : NS::View(frame)
    {
        storage = NS::make<QVRolloverTextStorage>();
        manager = NS::make<NS::LayoutManager>();
        container = NS::make<NS::TextContainer>(NS::Size{frame.size.width - 20, 1000});
        manager->addTextContainer(container);
        storage->addLayoutManager(manager);
    }
    bool isFlipped() const override { return true; }
    void drawRect(const NS::Rect&) override
    {
        NS::Color::whiteColor()->setFill();
        NS::BezierPath::fillRect(bounds());
        manager->drawGlyphsForGlyphRange(manager->glyphRangeForTextContainer(container.get()), origin);
    }
    void mouseDown(const Ref<NS::Event>& e) override { clicks.push_back(e); }
    Ref<QVRolloverTextStorage> storage;
    Ref<NS::LayoutManager> manager;
    Ref<NS::TextContainer> container;
    NS::Point origin{10, 20};
    std::vector<Ref<NS::Event>> clicks;
};

// The text's look (made after the application, which fonts need).
QVariantMap containerPlainLook()
{
    return {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(13))}};
}

NS::AttributedString withToken(const QString& text, const Ref<QVRolloverToken>& token, Range range)
{
    NS::MutableAttributedString s(text, containerPlainLook());
    s.addAttribute(QVRolloverTokenAttributeName, NS::wrap(token), range);
    return NS::AttributedString(s);
}

QVRolloverTokenSegments segments(std::initializer_list<NS::Rect> rects)
{
    std::vector<Ref<QVRolloverTokenSegmentData>> out;
    for (const auto& r : rects)
        out.push_back(QVRolloverTokenSegmentData::dataWithRect(r, Range{0, 1}, NS::ZeroPoint, QVRolloverTokenNotTruncated));
    return std::make_shared<const std::vector<Ref<QVRolloverTokenSegmentData>>>(std::move(out));
}

class TokenContainer : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        NS::Event::setCurrentInputState(0, 0, NS::Point{-1000, -1000}); // away from every window
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 400, 300), 0u);
        text = NS::make<TokenTextView>(NS::makeRect(0, 0, 400, 300));
        window->contentView()->addSubview(text);
        delegate = std::make_shared<Delegate>();
        token = QVRolloverToken::tokenWithKey(QStringLiteral("host"), text.get());
        token->setActionDelegate(delegate);
        text->storage->setAttributedString(withToken(QStringLiteral("connect to example.com now"), token, Range{11, 11}));
        container = token->nonRetainedTokenContainerView();
    }
    void TearDown() override
    {
        window->orderOut(nullptr);
        QVRolloverTokenContainerViewManager::sharedInstance()->dispatchMouseMovedEventToAllContainerViews();
        fwtest::AppKitTest::TearDown();
    }
    void show()
    {
        window->orderFront(nullptr);
        window->display();
    }
    // Puts the pointer at a point of `view` and delivers the move to the application.
    void pointAt(NS::View* view, NS::Point p)
    {
        const NS::Point inWindow = view->convertPointToView(p, nullptr);
        NS::Event::setCurrentInputState(0, 0, window->convertPointToScreen(inWindow));
        app->sendEvent(mouse(NS::EventType::MouseMoved, window, inWindow.x, inWindow.y));
    }
    void clickAt(NS::View* view, NS::Point p)
    {
        const NS::Point inWindow = view->convertPointToView(p, nullptr);
        click(window, inWindow.x, inWindow.y);
    }
    NS::Rect textRect() const { return token->segments()->front()->textRect(); }

    Ref<NS::Window> window;
    Ref<TokenTextView> text;
    Ref<Delegate> delegate;
    Ref<QVRolloverToken> token;
    Ref<QVRolloverTokenContainerView> container;
};

TEST_F(TokenContainer, AViewGetsOneContainerOverItsWholeBounds)
{
    ASSERT_TRUE(container);
    EXPECT_EQ(text->subviews().back(), container);
    EXPECT_EQ(container->frame(), text->bounds());
    EXPECT_EQ(container->autoresizingMask(), unsigned(NS::ViewWidthSizable | NS::ViewHeightSizable));
    EXPECT_TRUE(container->isFlipped());
    auto second = QVRolloverToken::tokenWithKey(QStringLiteral("domain"), text.get());
    EXPECT_EQ(second->nonRetainedTokenContainerView(), container);
    EXPECT_EQ(container->tokens().size(), 2u);
    second.reset();
    EXPECT_EQ(container->tokens().size(), 1u);

    // The default initializer is refused.
    try {
        NS::make<QVRolloverTokenContainerView>();
        ADD_FAILURE() << "no exception";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), QStringLiteral("InvalidInitalizierCalled"));
    }
    EXPECT_THROW(QVRolloverTokenContainerViewManager::sharedInstance()->dealloc(), NS::Exception);
}

TEST_F(TokenContainer, ClassesShareOneCellPerContainer)
{
    auto a = QVRolloverToken::tokenWithKey(QStringLiteral("a"), text.get());
    auto b = QVRolloverToken::tokenWithKey(QStringLiteral("b"), text.get());
    EXPECT_EQ(container->cellForToken(a.get()), container->cellForToken(token.get()));
    a->setTokenViewClass(&RedTokenCell::classInfo());
    b->setTokenViewClass(&RedTokenCell::classInfo());
    ASSERT_TRUE(std::dynamic_pointer_cast<RedTokenCell>(container->cellForToken(a.get())));
    EXPECT_EQ(container->cellForToken(a.get()), container->cellForToken(b.get()));
    EXPECT_NE(container->cellForToken(a.get()), container->cellForToken(token.get()));
}

TEST_F(TokenContainer, SegmentsAreIndexedInSixtyPointBands)
{
    struct Case {
        NS::Rect segment;
        std::vector<quint64> bands;
    } cases[] = {
        {NS::makeRect(0, 50, 40, 20), {0, 1, 2}},
        {NS::makeRect(0, 0, 40, 60), {0, 1}},
        {NS::makeRect(0, 130, 40, 10), {2, 3}},
    };
    for (const auto& c : cases) {
        token->setSegments(segments({c.segment}));
        std::vector<quint64> found;
        for (quint64 band = 0; band < 6; ++band)
            if (!container->tokensInBand(band).empty())
                found.push_back(band);
        EXPECT_EQ(found, c.bands) << NSStringFromRect(c.segment).toStdString();
    }
    // New segments replace the old ones; a resize rebuilds the bands from the tokens' segments.
    token->setSegments(segments({NS::makeRect(0, 200, 40, 10)}));
    EXPECT_TRUE(container->tokensInBand(0).empty());
    text->setFrameSize(NS::Size{400, 500}); // the container follows its view
    EXPECT_EQ(container->frame().size, (NS::Size{400, 500}));
    EXPECT_EQ(container->tokensInBand(3).size(), 1u);
    EXPECT_EQ(container->tokensInBand(4).size(), 1u);
    EXPECT_TRUE(container->tokensInBand(0).empty());
}

class CountingContainer : public QVRolloverTokenContainerView {
public:
    using QVRolloverTokenContainerView::QVRolloverTokenContainerView;
    void willUpdateSegments(QVRolloverToken* t) override { ++will, QVRolloverTokenContainerView::willUpdateSegments(t); }
    void didUpdateSegments(QVRolloverToken* t) override { ++did, QVRolloverTokenContainerView::didUpdateSegments(t); }
    int will = 0, did = 0;
};

TEST_F(TokenContainer, OnlyANewSegmentListIsAnnounced)
{
    auto view = NS::make<NS::View>(NS::makeRect(0, 0, 100, 100));
    auto counting = NS::make<CountingContainer>(view->bounds());
    view->addSubview(counting);
    auto t = QVRolloverToken::tokenWithKey(QStringLiteral("k"), view.get());
    ASSERT_EQ(t->nonRetainedTokenContainerView(), counting);
    const auto list = segments({NS::makeRect(0, 0, 10, 10)});
    t->setSegments(list);
    EXPECT_EQ(counting->did, 1);
    t->setSegments(list);
    EXPECT_EQ(counting->did, 1);
    t->setSegments(segments({NS::makeRect(0, 0, 10, 10)})); // equal contents, another list
    EXPECT_EQ(counting->will, 2);
    EXPECT_EQ(counting->did, 2);

    // Moving the token leaves its old container; the new one learns the segments at the next drawing.
    t->moveTokenToView(text.get());
    EXPECT_TRUE(counting->tokens().empty());
    EXPECT_TRUE(counting->tokensInBand(0).empty());
    EXPECT_EQ(t->nonRetainedTokenContainerView(), container);
    EXPECT_TRUE(container->cellForToken(t.get()));
}

TEST_F(TokenContainer, HoverStartsInTheTextAndEndsOutsideTheHoverArea)
{
    show();
    ASSERT_TRUE(token->segments());
    auto manager = QVRolloverTokenContainerViewManager::sharedInstance();
    EXPECT_TRUE(manager->hasLocalMonitor());
    EXPECT_TRUE(manager->hasGlobalMonitor());
    const NS::Rect r = textRect();
    const double midY = NSMidY(r);
    struct Step {
        double x;
        bool hovered;
    } steps[] = {
        {r.origin.x - 3, false},   // in the hover area but not yet in the text
        {NSMidX(r), true},         // enters the text
        {NSMaxX(r) + 3, true},     // 3 points out: still inside the hover area
        {NSMaxX(r) + 5, false},    // 5 points out: gone
        {NSMaxX(r) + 3, false},    // coming back into the hover area alone does not highlight
    };
    for (const auto& s : steps) {
        pointAt(text.get(), NS::Point{s.x, midY});
        EXPECT_EQ(container->hoveredToken() == token, s.hovered) << "x " << s.x;
    }
}

TEST_F(TokenContainer, ScreenRectsOfASegmentForMenusAndAnimations)
{
    show();
    const auto& segment = *token->segments()->front();
    const NS::Rect r = segment.textRect();
    // The text view is flipped and fills the window's content: its y runs down from the content's top.
    const NS::Rect content = window->contentRectForFrameRect(window->frame());
    const NS::Rect text = container->screenRectForSegement(segment, *token, false);
    EXPECT_EQ(text.size, r.size);
    EXPECT_DOUBLE_EQ(text.origin.x, content.origin.x + r.origin.x);
    EXPECT_DOUBLE_EQ(NSMaxY(text), NSMaxY(content) - r.origin.y);
    const NS::Rect hover = container->screenRectForSegement(segment, *token, true);
    EXPECT_EQ(hover, NSInsetRect(text, -4, -4));
}

TEST_F(TokenContainer, AHoveredTokenIsDrawnOnItsPlate)
{
    token->setTokenViewClass(&RedTokenCell::classInfo());
    show();
    const NS::Rect r = textRect();
    // Left of the text but inside the plate, at mid height: white before, dark gray while hovered.
    const NS::Point probe = text->convertPointToView(NS::Point{r.origin.x - 2, NSMidY(r)}, nullptr);
    auto pixel = [&] {
        const QImage image = window->renderImage();
        const double scale = image.height() / window->frame().size.height;
        return image.pixelColor(int(probe.x * scale), int((window->frame().size.height - probe.y) * scale));
    };
    EXPECT_EQ(pixel(), QColor(Qt::white));
    pointAt(text.get(), NS::Point{NSMidX(r), NSMidY(r)});
    ASSERT_EQ(container->hoveredToken(), token);
    EXPECT_TRUE(container->needsDisplay());
    window->display();
    EXPECT_NEAR(pixel().red(), 85, 2);
    EXPECT_EQ(pixel().red(), pixel().blue());
    // The token's characters get the cell's hover attributes from the layout manager's delegate; the rest
    // of the text keeps its own.
    auto* del = text->manager->delegate().get();
    ASSERT_EQ(del, static_cast<NS::LayoutManagerDelegate*>(container.get()));
    Range effective;
    const auto inside = del->shouldUseTemporaryAttributes(text->manager.get(), containerPlainLook(), true, 13, &effective);
    ASSERT_TRUE(inside);
    EXPECT_TRUE(inside->contains(NS::ForegroundColorAttributeName));
    EXPECT_EQ(effective, (Range{11, 11}));
    const auto outside = del->shouldUseTemporaryAttributes(text->manager.get(), containerPlainLook(), true, 2, nullptr);
    ASSERT_TRUE(outside);
    EXPECT_TRUE(NS::attributesEqual(*outside, containerPlainLook()));
}

TEST_F(TokenContainer, ClicksGoToTheDelegateOnlyForAHighlightedToken)
{
    delegate->allow = false;
    show();
    const NS::Rect r = textRect();
    const NS::Point middle{NSMidX(r), NSMidY(r)};
    pointAt(text.get(), middle);
    EXPECT_FALSE(container->hoveredToken());
    clickAt(text.get(), middle);
    EXPECT_TRUE(delegate->clicks.empty());
    EXPECT_EQ(text->clicks.size(), 1u);

    delegate->allow = true;
    pointAt(text.get(), middle);
    ASSERT_EQ(container->hoveredToken(), token);
    clickAt(text.get(), NS::Point{NSMaxX(r) + 2, middle.y}); // on the plate, right of the text
    ASSERT_EQ(delegate->clicks.size(), 1u);
    EXPECT_EQ(delegate->clicks[0].token, token.get());
    EXPECT_EQ(delegate->clicks[0].segment, token->segments()->front());
    EXPECT_EQ(delegate->clicks[0].view, text.get());
    EXPECT_EQ(text->clicks.size(), 1u);
    clickAt(text.get(), NS::Point{5, 5}); // elsewhere
    EXPECT_EQ(text->clicks.size(), 2u);
}

TEST_F(TokenContainer, ReleasingTheHoveredTokenEndsTheHighlight)
{
    show();
    const NS::Rect r = textRect();
    pointAt(text.get(), NS::Point{NSMidX(r), NSMidY(r)});
    ASSERT_EQ(container->hoveredToken(), token);
    text->storage->setAttributedString(NS::AttributedString(QStringLiteral("connect to example.com now"), containerPlainLook()));
    window->display();
    token.reset();
    EXPECT_FALSE(container->hoveredToken());
    EXPECT_TRUE(container->needsDisplay());
    EXPECT_TRUE(container->tokens().empty());
}

TEST_F(TokenContainer, OnlyTheFirstContainerUnderThePointerHovers)
{
    // A second text view exactly over the first, with its own token at the same place.
    auto above = NS::make<TokenTextView>(NS::makeRect(0, 0, 400, 300));
    window->contentView()->addSubview(above);
    auto twin = QVRolloverToken::tokenWithKey(QStringLiteral("host"), above.get());
    twin->setActionDelegate(delegate);
    above->storage->setAttributedString(withToken(QStringLiteral("connect to example.com now"), twin, Range{11, 11}));
    auto second = twin->nonRetainedTokenContainerView();
    show();
    ASSERT_TRUE(twin->segments());
    const NS::Rect r = textRect();
    pointAt(text.get(), NS::Point{NSMidX(r), NSMidY(r)});
    EXPECT_EQ(container->hoveredToken(), token);
    EXPECT_FALSE(second->hoveredToken());
}

TEST_F(TokenContainer, MonitorsFollowTheVisibilityOfContainers)
{
    auto manager = QVRolloverTokenContainerViewManager::sharedInstance();
    show();
    const NS::Rect r = textRect();
    pointAt(text.get(), NS::Point{NSMidX(r), NSMidY(r)});
    ASSERT_EQ(container->hoveredToken(), token);

    window->orderOut(nullptr);
    manager->dispatchMouseMovedEventToAllContainerViews();
    EXPECT_FALSE(manager->hasLocalMonitor());
    EXPECT_FALSE(manager->hasGlobalMonitor());

    // While hidden, the hover is left alone; when the window comes back and draws, the monitors return and a
    // move is dispatched at once (the pointer has left the token meanwhile).
    NS::Event::setCurrentInputState(0, 0, window->convertPointToScreen(NS::Point{1, 1}));
    EXPECT_EQ(container->hoveredToken(), token);
    show();
    EXPECT_TRUE(manager->hasLocalMonitor());
    EXPECT_TRUE(manager->hasGlobalMonitor());
    EXPECT_FALSE(container->hoveredToken());

    // A hidden container counts as invisible too.
    text->setHidden(true);
    manager->dispatchMouseMovedEventToAllContainerViews();
    EXPECT_FALSE(manager->hasLocalMonitor());
}

TEST(RolloverTokenImage, ThePlateFillsTheImageWithEndsAsTruncated)
{
    fwtest::useOffscreenPlatform();
    auto view = NS::make<NS::View>(NS::makeRect(0, 0, 300, 100));
    auto token = QVRolloverToken::tokenWithKey(QStringLiteral("k"), view.get());
    token->setTokenViewClass(&RedTokenCell::classInfo());
    auto cell = std::dynamic_pointer_cast<RedTokenCell>(token->nonRetainedTokenContainerView()->cellForToken(token.get()));
    ASSERT_TRUE(cell);
    struct Case {
        long truncation;
        bool squareLeft, squareRight;
    } cases[] = {{8, false, false}, {2, true, false}, {4, false, true}, {6, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.truncation);
        QVRolloverTokenSegmentData segment(NS::makeRect(30, 40, 100, 16), Range{0, 0}, NS::Point{20, 36}, c.truncation);
        cell->drawn.clear();
        auto image = token->imageForSegment(segment);
        EXPECT_EQ(image->size(), (NS::Size{108, 24}));
        ASSERT_EQ(cell->drawn.size(), 1u);
        EXPECT_EQ(cell->drawn[0], NS::makeRect(4, 4, 100, 16));
        const QImage px = image->renderedImage(1);
        ASSERT_EQ(px.size(), QSize(108, 24));
        EXPECT_GT(px.pixelColor(54, 12).alpha(), 250); // the middle of the plate
        EXPECT_EQ(px.pixelColor(0, 0).alpha() > 250, c.squareLeft);
        EXPECT_EQ(px.pixelColor(0, 23).alpha() > 250, c.squareLeft);
        EXPECT_EQ(px.pixelColor(107, 0).alpha() > 250, c.squareRight);
        EXPECT_EQ(px.pixelColor(107, 23).alpha() > 250, c.squareRight);
    }
}

} // namespace
