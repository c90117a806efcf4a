// Shadow border scroll view: when each shadow shows (the opacity table, with and without automatic hiding),
// where the overlays sit as the view scrolls and resizes, the scroller below the top edge line, and the edge
// line's thickness and fading in rendered pixels.

#include "QVShadowBorderScrollView.h"

#include "appkit/Image.h"
#include "appkit/tests/AppKitTestSupport.h"

#include <QImage>

using NS::Ref;

namespace {

class FlippedDocument : public NS::View {
public:
    using NS::View::View;
    bool isFlipped() const override { return true; }
};

class ShadowBorderScrollView : public fwtest::AppKitTest {
protected:
    // A 200 × 100 scroll view (no scrollers) showing a document of the given height.
    Ref<QVShadowBorderScrollView> makeScrollView(double documentHeight)
    {
        window = NS::make<NS::Window>(NS::makeRect(0, 0, 300, 300), 0u);
        auto content = NS::make<NS::View>(NS::makeRect(0, 0, 300, 300));
        window->setContentView(content);
        auto scroll = NS::make<QVShadowBorderScrollView>(NS::makeRect(0, 0, 200, 100));
        content->addSubview(scroll);
        scroll->setDocumentView(NS::make<FlippedDocument>(NS::makeRect(0, 0, 200, documentHeight)));
        return scroll;
    }
    static void scrollTo(const Ref<QVShadowBorderScrollView>& scroll, double y)
    {
        scroll->contentView()->scrollToPoint(NS::makePoint(0, y));
    }
    Ref<NS::Window> window;
};

TEST_F(ShadowBorderScrollView, ShadowOpacityFollowsTheScrollPosition)
{
    struct Case {
        double documentHeight;
        bool autoHides;
        double scrollY;
        double top, bottom;
    } cases[] = {
        // Everything visible: no shadows, with or without automatic hiding.
        {50, false, 0, 0, 0},
        {50, true, 0, 0, 0},
        {100, false, 0, 0, 0},
        // Without automatic hiding both shadows show whenever part of the document is hidden.
        {400, false, 0, 1, 1},
        {400, false, 150, 1, 1},
        {400, false, 300, 1, 1},
        // With it, each shadow fades in over the first 5 points away from its end of the document.
        {400, true, 0, 0, 1},
        {400, true, 2.5, 0.5, 1},
        {400, true, 5, 1, 1},
        {400, true, 150, 1, 1},
        {400, true, 297.5, 1, 0.5},
        {400, true, 300, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "document " << c.documentHeight << " auto " << c.autoHides << " y " << c.scrollY);
        auto scroll = makeScrollView(c.documentHeight);
        scroll->setAutomaticallyHidesTopShadow(c.autoHides);
        scroll->setAutomaticallyHidesBottomShadow(c.autoHides);
        scrollTo(scroll, c.scrollY);
        EXPECT_DOUBLE_EQ(scroll->topScrollerAlphaValue(), c.top);
        EXPECT_DOUBLE_EQ(scroll->bottomScrollerAlphaValue(), c.bottom);
        // The overlays were updated by the scroll itself.
        EXPECT_DOUBLE_EQ(scroll->topShadowView()->alpha(), c.top);
        EXPECT_DOUBLE_EQ(scroll->bottomShadowView()->alpha(), c.bottom);
    }
}

TEST_F(ShadowBorderScrollView, OverlaysStayAtTheEdgesAboveTheContent)
{
    auto scroll = makeScrollView(400);
    EXPECT_TRUE(scroll->hasTopShadow());
    EXPECT_TRUE(scroll->hasBottomShadow());
    EXPECT_FALSE(scroll->automaticallyHidesTopShadow());
    EXPECT_TRUE(scroll->drawsTopShadowEdgeLine());
    EXPECT_TRUE(scroll->drawsBottomShadowEdgeLine());
    EXPECT_EQ(scroll->topShadowView()->frame(), NS::makeRect(0, 0, 200, 8));
    EXPECT_EQ(scroll->bottomShadowView()->frame(), NS::makeRect(0, 90, 200, 10));

    // Drawn over the clip view: the overlays are the last subviews.
    const auto& subviews = scroll->subviews();
    ASSERT_GE(subviews.size(), 3u);
    EXPECT_EQ(subviews.back().get(), scroll->topShadowView());
    EXPECT_EQ(subviews[subviews.size() - 2].get(), scroll->bottomShadowView());

    scroll->setFrame(NS::makeRect(0, 0, 250, 150));
    EXPECT_EQ(scroll->topShadowView()->frame(), NS::makeRect(0, 0, 250, 8));
    EXPECT_EQ(scroll->bottomShadowView()->frame(), NS::makeRect(0, 140, 250, 10));

    // Switching a shadow off leaves its overlay in place, transparent; on again shows it.
    scroll->setHasTopShadow(false);
    EXPECT_EQ(scroll->topShadowView()->superview(), scroll.get());
    EXPECT_EQ(scroll->topShadowView()->frame(), NS::makeRect(0, 0, 250, 8));
    EXPECT_EQ(scroll->topShadowView()->alpha(), 0);
    scrollTo(scroll, 50);
    EXPECT_EQ(scroll->topShadowView()->alpha(), 0);
    scroll->setHasTopShadow(true);
    EXPECT_EQ(scroll->topShadowView()->alpha(), 1);
    scroll->setHasBottomShadow(false);
    EXPECT_EQ(scroll->bottomShadowView()->alpha(), 0);
}

TEST_F(ShadowBorderScrollView, ScrollerStartsBelowTheTopEdgeLine)
{
    auto scroll = makeScrollView(400);
    scroll->setHasVerticalScroller(true);
    const NS::Rect clip = scroll->contentView()->frame();
    const NS::Rect scroller = scroll->verticalScroller()->frame();
    EXPECT_EQ(scroller.origin.y, clip.origin.y + 1);
    EXPECT_EQ(scroller.size.height, clip.size.height - 1);
    // Laid out again (resize, scrolling): still exactly one point down.
    scroll->setFrame(NS::makeRect(0, 0, 200, 120));
    scrollTo(scroll, 30);
    scroll->tile();
    EXPECT_EQ(scroll->verticalScroller()->frame().origin.y, scroll->contentView()->frame().origin.y + 1);
    EXPECT_EQ(scroll->verticalScroller()->frame().size.height, scroll->contentView()->frame().size.height - 1);
}

// The overlay's pixels at the window's scale, as QImage rows from the top.
QImage renderScrollView(QVShadowBorderView& view)
{
    auto rep = view.bitmapImageRepForCachingDisplayInRect(view.bounds());
    view.cacheDisplayInRect(view.bounds(), rep);
    return rep->qimage().convertToFormat(QImage::Format_ARGB32);
}

TEST_F(ShadowBorderScrollView, EdgeLineIsOneDevicePixelAtScaleTwo)
{
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        auto scroll = makeScrollView(400);
        window->setBackingScaleFactorForTesting(scale);
        QVShadowBorderView& top = *scroll->topShadowView();
        QVShadowBorderView& bottom = *scroll->bottomShadowView();
        EXPECT_EQ(top.edgeLineThickness(), scale > 1 ? 0.5 : 1.0);

        const QImage withLine = renderScrollView(top);
        top.setDrawsEdgeLine(false);
        const QImage withoutLine = renderScrollView(top);
        top.setDrawsEdgeLine(true);
        ASSERT_EQ(withLine.height(), int(8 * scale));
        // The line covers exactly one device pixel row at the top edge: one point at scale 1, half a point
        // at scale 2.
        const int middle = withLine.width() / 2;
        EXPECT_NE(withLine.pixel(middle, 0), withoutLine.pixel(middle, 0));
        EXPECT_EQ(withLine.pixel(middle, 1), withoutLine.pixel(middle, 1));
        // Darkest in the middle, fading out towards the ends.
        EXPECT_GT(qAlpha(withLine.pixel(middle, 0)), qAlpha(withLine.pixel(withLine.width() / 8, 0)));

        // The bottom overlay's line lies along its bottom edge.
        const QImage bottomWith = renderScrollView(bottom);
        bottom.setDrawsEdgeLine(false);
        const QImage bottomWithout = renderScrollView(bottom);
        const int last = bottomWith.height() - 1;
        EXPECT_NE(bottomWith.pixel(middle, last), bottomWithout.pixel(middle, last));
        EXPECT_EQ(bottomWith.pixel(middle, 0), bottomWithout.pixel(middle, 0));
    }
}

TEST_F(ShadowBorderScrollView, ShadowIsDarkestAtTheEdgeAndVanishesAtAlphaZero)
{
    auto scroll = makeScrollView(400);
    QVShadowBorderView& top = *scroll->topShadowView();
    top.setDrawsEdgeLine(false);
    const QImage shown = renderScrollView(top);
    const int middle = shown.width() / 2;
    EXPECT_GT(qAlpha(shown.pixel(middle, 0)), 0);
    EXPECT_GT(qAlpha(shown.pixel(middle, 0)), qAlpha(shown.pixel(middle, shown.height() - 1)));
    EXPECT_EQ(qRed(shown.pixel(middle, 0)), 0); // black shadow

    top.setDrawsEdgeLine(true);
    top.setAlpha(0);
    const QImage hidden = renderScrollView(top);
    for (int y = 0; y < hidden.height(); ++y)
        for (int x = 0; x < hidden.width(); x += 7)
            ASSERT_EQ(qAlpha(hidden.pixel(x, y)), 0) << x << "," << y;
}

} // namespace
