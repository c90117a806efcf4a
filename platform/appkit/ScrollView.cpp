#include "appkit/ScrollView.h"

#include "appkit/AnimationContext.h"
#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/TableHeaderView.h"
#include "appkit/TableView.h"
#include "foundation/NotificationCenter.h"

#include <QPainter>
#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(ScrollView, "NSScrollView", 0)

namespace {
// Sets a view's alpha value at once, ending a fade of it that is under way.
void setAlphaValueAtOnce(const Ref<View>& view, double alpha)
{
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(0);
        ViewAnimator(view).setAlphaValue(alpha);
    });
}
} // namespace

// --- ScrollView -----------------------------------------------------------------------------------------

ScrollView::ScrollView() : ScrollView(makeRect(0, 0, 100, 100)) {}

ScrollView::ScrollView(const Rect& frame) : View(frame)
{
    m_clip = make<ClipView>(Rect{ZeroPoint, frame.size});
}

ScrollView::~ScrollView()
{
    if (m_flashTimer)
        m_flashTimer->invalidate();
}

Ref<ClipView> ScrollView::contentView() const
{
    // Subviews are attached lazily: a shared_ptr to this view is needed for addSubview.
    const_cast<ScrollView*>(this)->tileIfNeeded();
    return m_clip;
}

void ScrollView::tileIfNeeded()
{
    if (m_clip && m_clip->superview() != this)
        tile();
}

void ScrollView::setContentView(const Ref<ClipView>& clip)
{
    if (!clip)
        return;
    Ref<View> doc = m_clip ? m_clip->documentView() : nullptr;
    if (m_clip)
        m_clip->removeFromSuperview();
    m_clip = clip;
    if (doc && !clip->documentView())
        clip->setDocumentView(doc);
    tile();
}

void ScrollView::setDocumentView(const Ref<View>& view)
{
    contentView()->setDocumentView(view);
    tile();
}

Ref<View> ScrollView::documentHeader() const
{
    auto* table = m_clip ? dynamic_cast<TableView*>(m_clip->documentView().get()) : nullptr;
    Ref<View> header = table ? table->headerView() : nullptr;
    // A header its program stood elsewhere in the window stays there.
    if (header && header->superview() && header->superview() != m_headerClip.get())
        return nullptr;
    return header;
}

double ScrollView::headerHeight() const
{
    const Ref<View> header = documentHeader();
    return header ? header->frame().size.height : 0;
}

Ref<ClipView> ScrollView::headerClipView() const
{
    return m_headerClip && m_headerClip->superview() == this ? m_headerClip : nullptr;
}

Ref<View> ScrollView::cornerView() const { return m_corner && m_corner->superview() == this ? m_corner : nullptr; }

Size ScrollView::contentSize() const
{
    Rect r = bounds();
    if (m_border != BorderType::NoBorder)
        r = NSInsetRect(r, 1, 1);
    r.size.height -= headerHeight();
    const double w = Scroller::scrollerWidthForControlSize(ControlSize::Regular, m_style);
    if (m_hasVertical && m_vertical && !m_vertical->isHidden())
        r.size.width -= Scroller::scrollerWidthForControlSize(m_vertical->controlSize(), m_style);
    if (m_hasHorizontal && m_horizontal && !m_horizontal->isHidden())
        r.size.height -= w;
    return r.size;
}

void ScrollView::setHasVerticalScroller(bool on)
{
    m_hasVertical = on;
    if (on && !m_vertical)
        setVerticalScroller(make<Scroller>(makeRect(0, 0, 15, 100)));
    tile();
}

void ScrollView::setHasHorizontalScroller(bool on)
{
    m_hasHorizontal = on;
    if (on && !m_horizontal)
        setHorizontalScroller(make<Scroller>(makeRect(0, 0, 100, 15)));
    tile();
}

void ScrollView::setAutohidesScrollers(bool on)
{
    m_autohides = on;
    tile();
}

void ScrollView::setVerticalScroller(const Ref<Scroller>& s)
{
    if (m_vertical)
        m_vertical->removeFromSuperview();
    m_vertical = s;
    if (s) {
        s->setAction(QStringLiteral("_scrollerMoved:"));
        s->setScrollerStyle(m_style);
        restScroller(s);
    }
    tile();
}

void ScrollView::setHorizontalScroller(const Ref<Scroller>& s)
{
    if (m_horizontal)
        m_horizontal->removeFromSuperview();
    m_horizontal = s;
    if (s) {
        s->setAction(QStringLiteral("_scrollerMoved:"));
        s->setScrollerStyle(m_style);
        restScroller(s);
    }
    tile();
}

void ScrollView::setScrollerStyle(ScrollerStyle s)
{
    m_style = s;
    if (m_flashTimer)
        m_flashTimer->invalidate();
    for (const auto& sc : {m_vertical, m_horizontal})
        if (sc) {
            sc->setScrollerStyle(s);
            restScroller(sc);
        }
    tile();
}

void ScrollView::setScrollerKnobStyle(ScrollerKnobStyle s)
{
    m_knobStyle = s;
    for (const auto& sc : {m_vertical, m_horizontal})
        if (sc)
            sc->setKnobStyle(s);
}

void ScrollView::setBorderType(BorderType b)
{
    m_border = b;
    tile();
}

void ScrollView::setFrame(const Rect& frame)
{
    // Autoresizing and callers that set the whole frame change the size too: the parts follow.
    const bool resized = frame.size != this->frame().size;
    View::setFrame(frame);
    if (resized)
        tile();
}

void ScrollView::setFrameSize(const Size& size)
{
    View::setFrameSize(size);
    tile();
}

void ScrollView::tile()
{
    if (m_tiling || !m_clip || weak_from_this().expired())
        return;
    m_tiling = true;
    Rect r = bounds();
    if (m_border != BorderType::NoBorder)
        r = NSInsetRect(r, 1, 1);
    const double w = Scroller::scrollerWidthForControlSize(ControlSize::Regular, m_style);
    // A vertical scroller of a smaller control size takes less room.
    const double vw = m_vertical ? Scroller::scrollerWidthForControlSize(m_vertical->controlSize(), m_style) : w;
    const double overlayW = 11;
    const Rect doc = m_clip->documentView() ? m_clip->documentView()->frame() : ZeroRect;
    // The header area takes the top of the bounds; the clip view and the vertical scroller lie below it.
    const Ref<View> header = documentHeader();
    const double hh = header ? header->frame().size.height : 0;
    r.origin.y += hh;
    r.size.height -= hh;
    bool showV = m_hasVertical && m_vertical && (!m_autohides || doc.size.height > r.size.height);
    bool showH = m_hasHorizontal && m_horizontal && (!m_autohides || doc.size.width > r.size.width - (showV ? w : 0));
    if (m_autohides && m_hasVertical && m_vertical && !showV && showH)
        showV = doc.size.height > r.size.height - w;
    Rect clipRect = r;
    if (m_style == ScrollerStyle::Legacy) {
        if (showV)
            clipRect.size.width -= vw;
        if (showH)
            clipRect.size.height -= w;
    }
    if (m_clip->superview() != this)
        addSubview(m_clip);
    m_clip->setFrame(clipRect);
    const double sw = m_style == ScrollerStyle::Legacy ? w : overlayW;
    if (m_vertical) {
        if (m_vertical->superview() != this)
            addSubview(m_vertical);
        m_vertical->setHidden(!showV);
        const double vsw = m_style == ScrollerStyle::Legacy ? vw : overlayW;
        m_vertical->setFrame(makeRect(NSMaxX(r) - vsw, NSMinY(r), vsw, clipRect.size.height));
        m_vertical->setTarget(self());
    }
    if (m_horizontal) {
        if (m_horizontal->superview() != this)
            addSubview(m_horizontal);
        m_horizontal->setHidden(!showH);
        m_horizontal->setFrame(makeRect(NSMinX(r), NSMaxY(r) - sw, clipRect.size.width, sw));
        m_horizontal->setTarget(self());
    }
    tileHeader(header, Rect{{NSMinX(r), NSMinY(r) - hh}, {r.size.width, hh}}, clipRect.size.width,
               showV && m_style == ScrollerStyle::Legacy);
    m_tiling = false;
    reflectScrolledClipView(m_clip.get());
}

void ScrollView::tileHeader(const Ref<View>& header, const Rect& area, double clipWidth, bool cornerShown)
{
    if (!header) {
        if (m_headerClip) {
            m_headerClip->setDocumentView(nullptr);
            m_headerClip->removeFromSuperview();
        }
        if (m_corner)
            m_corner->removeFromSuperview();
        m_corner = nullptr;
        return;
    }
    if (!m_headerClip) {
        m_headerClip = make<ClipView>(Rect{ZeroPoint, area.size});
        // The header draws its own ground.
        m_headerClip->setDrawsBackground(false);
    }
    if (m_headerClip->superview() != this)
        addSubview(m_headerClip);
    m_headerClip->setDocumentView(header);
    m_headerClip->setFrame(Rect{area.origin, {clipWidth, area.size.height}});
    // The corner covers the rest of the header area, above the vertical scroller.
    auto* table = dynamic_cast<TableView*>(m_clip->documentView().get());
    Ref<View> corner = table && cornerShown ? table->cornerView() : nullptr;
    if (m_corner && m_corner != corner)
        m_corner->removeFromSuperview();
    m_corner = corner;
    if (corner) {
        if (corner->superview() != this)
            addSubview(corner);
        corner->setFrame(Rect{{NSMinX(area) + clipWidth, NSMinY(area)}, {area.size.width - clipWidth, area.size.height}});
    }
}

void ScrollView::reflectScrolledClipView(ClipView* clip)
{
    if (!clip || clip != m_clip.get())
        return;
    const Rect doc = clip->documentRect();
    const Rect b = clip->bounds();
    // The header scrolls sideways with the document.
    if (auto hc = headerClipView(); hc && hc->bounds().origin.x != b.origin.x)
        hc->setBoundsOrigin(Point{b.origin.x, hc->bounds().origin.y});
    if (m_vertical) {
        const double extra = doc.size.height - b.size.height;
        m_vertical->setKnobProportion(doc.size.height > 0 ? b.size.height / doc.size.height : 1);
        double v = 0;
        if (extra > 0)
            v = clip->isFlipped() ? (b.origin.y - NSMinY(doc)) / extra : (NSMaxY(doc) - NSMaxY(b)) / extra;
        m_vertical->setDoubleValue(v);
        m_vertical->setEnabled(extra > 0);
    }
    if (m_horizontal) {
        const double extra = doc.size.width - b.size.width;
        m_horizontal->setKnobProportion(doc.size.width > 0 ? b.size.width / doc.size.width : 1);
        m_horizontal->setDoubleValue(extra > 0 ? (b.origin.x - NSMinX(doc)) / extra : 0);
        m_horizontal->setEnabled(extra > 0);
    }
    if (m_autohides && !m_tiling) {
        const bool needV = m_hasVertical && m_vertical && doc.size.height > b.size.height + 0.5;
        const bool needH = m_hasHorizontal && m_horizontal && doc.size.width > b.size.width + 0.5;
        if ((m_vertical && needV == m_vertical->isHidden()) || (m_horizontal && needH == m_horizontal->isHidden()))
            tile();
    }
}

void ScrollView::restScroller(const Ref<Scroller>& scroller)
{
    const double rest = m_style == ScrollerStyle::Overlay ? 0 : 1;
    if (scroller->alphaValue() != rest)
        setAlphaValueAtOnce(scroller, rest);
}

void ScrollView::flashScrollers()
{
    if (m_style != ScrollerStyle::Overlay)
        return;
    bool shown = false;
    for (const auto& sc : {m_vertical, m_horizontal})
        if (sc && sc->superview() == this && !sc->isHidden() && sc->isEnabled()) {
            setAlphaValueAtOnce(sc, 1);
            shown = true;
        }
    if (!shown)
        return;
    if (m_flashTimer)
        m_flashTimer->invalidate();
    const std::weak_ptr<Object> weak = weak_from_this();
    m_flashTimer = Timer::scheduledTimer(OverlayScrollerShowTime, false, [weak](Timer&) {
        const auto self = std::dynamic_pointer_cast<ScrollView>(weak.lock());
        if (!self || self->m_style != ScrollerStyle::Overlay)
            return;
        AnimationContext::runAnimationGroup([&](AnimationContext& context) {
            context.setDuration(OverlayScrollerFadeTime);
            for (const auto& sc : {self->m_vertical, self->m_horizontal})
                if (sc)
                    ViewAnimator(sc).setAlphaValue(0);
        });
    });
}

void ScrollView::scrollerMoved(const ObjectRef& sender)
{
    auto scroller = std::dynamic_pointer_cast<Scroller>(sender);
    if (!scroller)
        return;
    const Rect doc = m_clip->documentRect();
    const Rect b = m_clip->bounds();
    Point origin = b.origin;
    if (scroller == m_vertical) {
        const double extra = std::max(0.0, doc.size.height - b.size.height);
        origin.y = m_clip->isFlipped() ? NSMinY(doc) + extra * scroller->doubleValue()
                                       : NSMaxY(doc) - b.size.height - extra * scroller->doubleValue();
    } else {
        origin.x = NSMinX(doc) + std::max(0.0, doc.size.width - b.size.width) * scroller->doubleValue();
    }
    m_clip->scrollToPoint(origin);
    flashScrollers();
}

void ScrollView::scrollWheel(const Ref<Event>& event)
{
    if (!event || !m_clip->documentView())
        return;
    const double factor = event->hasPreciseScrollingDeltas() ? 1.0 : m_lineScroll;
    const double dy = event->scrollingDeltaY() * factor, dx = event->scrollingDeltaX() * factor;
    Point origin = m_clip->bounds().origin;
    // Positive deltas move the content down / right: earlier parts of the document come into view.
    origin.y += m_clip->isFlipped() ? -dy : dy;
    origin.x -= dx;
    m_clip->scrollToPoint(origin);
    flashScrollers();
}

void ScrollView::drawRect(const Rect&)
{
    if (m_border == BorderType::NoBorder)
        return;
    const Rect b = bounds();
    detail::withUprightSpace(b, [&](QPainter& p, const QRectF& r) {
        p.setPen(m_border == BorderType::LineBorder ? QColor(Qt::black) : QColor(0xb0, 0xb0, 0xb0));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    });
}

ScrollView* ScrollView::enclosingScrollView(const View* view)
{
    for (const View* v = view; v; v = v->superview())
        if (auto* clip = dynamic_cast<const ClipView*>(v->superview()))
            if (auto* scroll = dynamic_cast<ScrollView*>(clip->superview()))
                return scroll;
    return nullptr;
}

bool ScrollView::scrollRectToVisible(View* view, const Rect& rect)
{
    ScrollView* scroll = enclosingScrollView(view);
    if (!scroll)
        return false;
    auto clip = scroll->contentView();
    auto doc = clip->documentView();
    if (!doc)
        return false;
    return clip->scrollRectToVisible(view->convertRectToView(rect, doc.get()));
}

ActionHandler ScrollView::actionHandler(const QString& action)
{
    if (action == u"_scrollerMoved:")
        return bindAction(this, &ScrollView::scrollerMoved);
    return View::actionHandler(action);
}

} // namespace NS
