#include "QVShadowBorderScrollView.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Gradient.h"
#include "appkit/Shadow.h"
#include "appkit/Window.h"
#include "foundation/KeyValueCoding.h"

using NS::Rect;

NS_DEFINE_CLASS_NAMED(QVShadowBorderView, "_QVShadowBorderView", 0)
NS_DEFINE_CLASS_NAMED(QVTopShadowBorderView, "_QVTopShadowBorderView", 0)
NS_DEFINE_CLASS_NAMED(QVBottomShadowBorderView, "_QVBottomShadowBorderView", 0)
NS_DEFINE_CLASS_NAMED(QVShadowBorderScrollView, "QVShadowBorderScrollView", 0)
// The keys a nib may set.
NS_PROPERTIES(QVShadowBorderScrollView,
              NS::attribute("hasTopShadow", &QVShadowBorderScrollView::hasTopShadow, &QVShadowBorderScrollView::setHasTopShadow),
              NS::attribute("hasBottomShadow", &QVShadowBorderScrollView::hasBottomShadow,
                            &QVShadowBorderScrollView::setHasBottomShadow),
              NS::attribute("automaticallyHidesTopShadow", &QVShadowBorderScrollView::automaticallyHidesTopShadow,
                            &QVShadowBorderScrollView::setAutomaticallyHidesTopShadow),
              NS::attribute("automaticallyHidesBottomShadow", &QVShadowBorderScrollView::automaticallyHidesBottomShadow,
                            &QVShadowBorderScrollView::setAutomaticallyHidesBottomShadow),
              NS::attribute("drawsTopShadowEdgeLine", &QVShadowBorderScrollView::drawsTopShadowEdgeLine,
                            &QVShadowBorderScrollView::setDrawsTopShadowEdgeLine),
              NS::attribute("drawsBottomShadowEdgeLine", &QVShadowBorderScrollView::drawsBottomShadowEdgeLine,
                            &QVShadowBorderScrollView::setDrawsBottomShadowEdgeLine))

namespace {
constexpr double TopShadowHeight = 8;
constexpr double BottomShadowHeight = 10;
// The distance over which an automatically hidden shadow fades in at its end of the document.
constexpr double FadeDistance = 5;
} // namespace

// --- overlays ---------------------------------------------------------------------------------------------------

QVShadowBorderView::QVShadowBorderView() : QVShadowBorderView(NS::makeRect(0, 0, 100, 10)) {}

QVShadowBorderView::QVShadowBorderView(const Rect& frame) : NS::View(frame) {}

void QVShadowBorderView::setDrawsEdgeLine(bool on)
{
    if (on == m_drawsEdgeLine)
        return;
    m_drawsEdgeLine = on;
    setNeedsDisplay(true);
}

void QVShadowBorderView::setAlpha(double alpha)
{
    if (alpha == m_alpha)
        return;
    m_alpha = alpha;
    setNeedsDisplay(true);
}

double QVShadowBorderView::edgeLineThickness() const
{
    return window() && window()->backingScaleFactor() > 1 ? 0.5 : 1.0;
}

void QVShadowBorderView::drawShadowAndLine(const Rect& oval, NS::Size offset, double blur, double lineY)
{
    const double w = bounds().size.width;
    NS::GraphicsContext::saveGraphicsState();
    auto shadow = NS::make<NS::Shadow>();
    shadow->setShadowColor(NS::Color::colorWithCalibratedWhite(0, 0.255 * m_alpha));
    shadow->setShadowOffset(offset);
    shadow->setShadowBlurRadius(blur);
    shadow->set();
    NS::Color::blackColor()->set();
    NS::BezierPath::bezierPathWithOvalInRect(oval)->fill();
    NS::GraphicsContext::restoreGraphicsState();

    if (!m_drawsEdgeLine)
        return;
    // Darkest in the middle, fading to nothing at both ends: each half runs from its outer end inwards.
    const auto line = NS::Gradient::gradientWithColorsAndLocations({
        {NS::Color::colorWithCalibratedWhite(0.806, 0), 0.0},
        {NS::Color::colorWithCalibratedWhite(0.654, 0.4 * m_alpha), 0.3},
        {NS::Color::colorWithCalibratedWhite(0.503, 0.8 * m_alpha), 1.0},
    });
    const double t = edgeLineThickness();
    line->drawInRect(NS::makeRect(w / 2, lineY, w / 2, t), 180);
    line->drawInRect(NS::makeRect(0, lineY, w / 2, t), 0);
}

void QVTopShadowBorderView::drawRect(const Rect&)
{
    const NS::Size s = bounds().size;
    // The oval lies above the view; only its shadow falls in, darkest at the top edge.
    drawShadowAndLine(NS::makeRect(-0.05 * s.width, s.height + 4, 1.1 * s.width, 3 * s.height), NS::Size{0, -4}, 8,
                      s.height - edgeLineThickness());
}

void QVBottomShadowBorderView::drawRect(const Rect&)
{
    const NS::Size s = bounds().size;
    drawShadowAndLine(NS::makeRect(-0.1 * s.width, -2 - 3 * s.height, 1.2 * s.width, 3 * s.height), NS::Size{0, 4}, 9, 0);
}

// --- scroll view ------------------------------------------------------------------------------------------------

QVShadowBorderScrollView::QVShadowBorderScrollView() : NS::ScrollView() { commonSetUp(); }

QVShadowBorderScrollView::QVShadowBorderScrollView(const Rect& frame) : NS::ScrollView(frame) { commonSetUp(); }

void QVShadowBorderScrollView::commonSetUp()
{
    m_hasTopShadow = m_hasBottomShadow = true;
    const Rect b = bounds();
    m_bottom = NS::make<QVBottomShadowBorderView>(NS::makeRect(b.origin.x, b.origin.y, b.size.width, BottomShadowHeight));
    m_top = NS::make<QVTopShadowBorderView>(NS::makeRect(b.origin.x, b.origin.y, b.size.width, TopShadowHeight));
    for (const auto& overlay : {m_bottom, m_top}) {
        overlay->setAutoresizingMask(NS::ViewWidthSizable);
        overlay->setDrawsEdgeLine(true);
        addSubview(overlay);
    }
    layoutShadowViews();
}

void QVShadowBorderScrollView::setHasTopShadow(bool on)
{
    if (on == m_hasTopShadow)
        return;
    m_hasTopShadow = on;
    layoutShadowViews();
}

void QVShadowBorderScrollView::setHasBottomShadow(bool on)
{
    if (on == m_hasBottomShadow)
        return;
    m_hasBottomShadow = on;
    layoutShadowViews();
}

void QVShadowBorderScrollView::setAutomaticallyHidesTopShadow(bool on)
{
    if (on == m_autoHidesTop)
        return;
    m_autoHidesTop = on;
    layoutShadowViews();
}

void QVShadowBorderScrollView::setAutomaticallyHidesBottomShadow(bool on)
{
    if (on == m_autoHidesBottom)
        return;
    m_autoHidesBottom = on;
    layoutShadowViews();
}

double QVShadowBorderScrollView::topScrollerAlphaValue() const
{
    const auto doc = documentView();
    if (!doc)
        return 0;
    const Rect visible = documentVisibleRect();
    const double y = visible.origin.y;
    if (m_autoHidesTop) {
        if (y >= 0 && y < FadeDistance)
            return y / FadeDistance;
        if (y < 0)
            return 0;
    }
    return visible == doc->bounds() ? 0 : 1;
}

double QVShadowBorderScrollView::bottomScrollerAlphaValue() const
{
    const auto doc = documentView();
    if (!doc)
        return 0;
    const Rect v = doc->visibleRect();
    const Rect b = doc->bounds();
    const double below = NSMaxY(b) - NSMaxY(v); // the part of the document still below the visible part
    if (m_autoHidesBottom) {
        if (v.origin.y >= 0 && below >= 0 && below < FadeDistance)
            return below / FadeDistance;
        if (below == 0)
            return 0;
    }
    return v == b ? 0 : 1;
}

void QVShadowBorderScrollView::layoutShadowViews()
{
    if (!m_top || !m_bottom)
        return;
    const Rect b = bounds();
    if (m_hasTopShadow) {
        m_top->setFrame(NS::makeRect(b.origin.x, b.origin.y, b.size.width, m_top->frame().size.height));
        m_top->setAlpha(topScrollerAlphaValue());
    } else {
        m_top->setAlpha(0);
    }
    if (m_hasBottomShadow) {
        const double h = m_bottom->frame().size.height;
        m_bottom->setFrame(NS::makeRect(b.origin.x, frame().size.height - h, b.size.width, h));
        m_bottom->setAlpha(bottomScrollerAlphaValue());
    } else {
        m_bottom->setAlpha(0);
    }
}

void QVShadowBorderScrollView::setFrame(const Rect& frame)
{
    NS::ScrollView::setFrame(frame);
    layoutShadowViews();
}

void QVShadowBorderScrollView::setFrameSize(const NS::Size& size)
{
    NS::ScrollView::setFrameSize(size);
    layoutShadowViews();
}

void QVShadowBorderScrollView::setBounds(const Rect& bounds)
{
    NS::ScrollView::setBounds(bounds);
    layoutShadowViews();
}

void QVShadowBorderScrollView::tile()
{
    // Tiling can re-enter itself (scrollers that hide and show again); the scroller is moved once, by the
    // outermost call, on the frame the last inherited tiling gave it.
    ++m_tileDepth;
    NS::ScrollView::tile();
    --m_tileDepth;
    if (m_tileDepth > 0 || weak_from_this().expired())
        return;
    // The clip view and the scrollers are attached by the first tiling: the overlays stay above them.
    const auto& subs = subviews();
    if (m_top && m_bottom && subs.size() >= 2 && (subs[subs.size() - 2] != m_bottom || subs.back() != m_top)) {
        addSubview(m_bottom);
        addSubview(m_top);
    }
    if (const auto scroller = verticalScroller(); scroller && scroller->superview() == this) {
        Rect f = scroller->frame();
        f.origin.y += 1;
        f.size.height -= 1;
        scroller->setFrame(f);
    }
    layoutShadowViews();
}

void QVShadowBorderScrollView::reflectScrolledClipView(NS::ClipView* clip)
{
    NS::ScrollView::reflectScrolledClipView(clip);
    layoutShadowViews();
}
