#include "appkit/SplitView.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <algorithm>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(SplitView, "NSSplitView", 0)

SplitView::SplitView() : SplitView(Rect{{0, 0}, {200, 200}}) {}

SplitView::SplitView(const Rect& frame) : View(frame) {}

void SplitView::setVertical(bool on)
{
    m_vertical = on;
    adjustSubviews();
}

void SplitView::setDividerStyle(SplitViewDividerStyle s)
{
    m_style = s;
    adjustSubviews();
}

double SplitView::dividerThickness() const { return m_style == SplitViewDividerStyle::Thick ? 9 : 1; }

Ref<Color> SplitView::dividerColor() const { return m_dividerColor ? m_dividerColor : Color::gridColor(); }

bool SplitView::isSubviewCollapsed(const View* subview) const
{
    // Collapsed means hidden by us: a subview that someone shows again (a delegate that manages its panes) is
    // no longer collapsed.
    return subview && subview->isHidden() &&
           std::any_of(m_collapsed.begin(), m_collapsed.end(), [&](const Weak<View>& w) { return w.lock().get() == subview; });
}

void SplitView::setSubviewCollapsed(View* subview, bool collapsed)
{
    if (!subview || isSubviewCollapsed(subview) == collapsed)
        return;
    m_collapsed.erase(std::remove_if(m_collapsed.begin(), m_collapsed.end(),
                                     [&](const Weak<View>& w) { return w.expired() || w.lock().get() == subview; }),
                      m_collapsed.end());
    if (collapsed)
        m_collapsed.push_back(std::static_pointer_cast<View>(subview->self()));
    subview->setHidden(collapsed);
    // Laid out as for a resize, so a delegate that lays the subviews out itself does so now.
    resizeSubviewsWithOldSize(bounds().size);
}

void SplitView::place(View* v, double position, double length)
{
    const Rect b = bounds();
    v->setFrame(m_vertical ? Rect{{position, 0}, {std::max(0.0, length), b.size.height}}
                           : Rect{{0, position}, {b.size.width, std::max(0.0, length)}});
}

void SplitView::postResize(bool did)
{
    const Notification note(did ? SplitViewDidResizeSubviewsNotification : SplitViewWillResizeSubviewsNotification, self());
    NotificationCenter::defaultCenter().post(note);
    if (auto d = splitDelegate())
        did ? d->splitViewDidResizeSubviews(note) : d->splitViewWillResizeSubviews(note);
}

void SplitView::adjustSubviews()
{
    if (m_laying)
        return;
    m_laying = true;
    postResize(false);
    const double total = along(bounds());
    const auto& views = subviews();
    const double t = dividerThickness();
    double used = 0;
    long shown = 0;
    for (const auto& v : views)
        if (!isSubviewCollapsed(v.get())) {
            used += along(v->frame());
            ++shown;
        }
    const double available = total - t * double(std::max(0L, long(views.size()) - 1));
    // The last shown subview absorbs the difference (or, when nothing has a size yet, all share equally).
    double pos = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        View* v = views[i].get();
        double length = 0;
        if (!isSubviewCollapsed(v)) {
            length = used <= 0 ? available / double(std::max(1L, shown)) : along(v->frame());
            bool last = true;
            for (size_t j = i + 1; j < views.size(); ++j)
                last = last && isSubviewCollapsed(views[j].get());
            if (last)
                length = std::max(0.0, total - pos);
        }
        place(v, pos, length);
        pos += length + (i + 1 < views.size() ? t : 0);
    }
    m_laying = false;
    setNeedsDisplay(true);
    postResize(true);
}

void SplitView::didAddSubview(View* subview)
{
    (void)subview;
    // A new subview goes after the others with its own size; resizing and adjustSubviews fit them.
    double pos = 0;
    for (const auto& v : subviews()) {
        const double length = isSubviewCollapsed(v.get()) ? 0 : along(v->frame());
        place(v.get(), pos, length);
        pos += length + dividerThickness();
    }
    setNeedsDisplay(true);
}

void SplitView::resizeSubviewsWithOldSize(const Size& oldSize)
{
    if (auto d = splitDelegate(); d && d->resizeSubviewsWithOldSize(this, oldSize).value_or(false)) {
        // Laid out by the delegate: observers still hear of it.
        setNeedsDisplay(true);
        postResize(true);
        return;
    }
    const double delta = along(bounds()) - (m_vertical ? oldSize.width : oldSize.height);
    const auto& views = subviews();
    // The subviews the delegate lets grow share the change; by default all of them.
    std::vector<View*> adjustable;
    for (const auto& v : views) {
        if (isSubviewCollapsed(v.get()))
            continue;
        auto d = splitDelegate();
        if (!d || d->shouldAdjustSizeOfSubview(this, v.get()).value_or(true))
            adjustable.push_back(v.get());
    }
    if (!adjustable.empty() && delta != 0) {
        const double share = delta / double(adjustable.size());
        for (View* v : adjustable) {
            Rect f = v->frame();
            (m_vertical ? f.size.width : f.size.height) = std::max(0.0, along(f) + share);
            v->setFrame(f);
        }
    }
    adjustSubviews();
}

Rect SplitView::rectOfDividerAtIndex(long dividerIndex) const
{
    const auto& views = subviews();
    if (dividerIndex < 0 || size_t(dividerIndex) + 1 >= views.size())
        return ZeroRect;
    const Rect f = views[size_t(dividerIndex)]->frame();
    const double at = start(f) + (isSubviewCollapsed(views[size_t(dividerIndex)].get()) ? 0 : along(f));
    const Rect b = bounds();
    return m_vertical ? Rect{{at, 0}, {dividerThickness(), b.size.height}} : Rect{{0, at}, {b.size.width, dividerThickness()}};
}

Rect SplitView::effectiveRectOfDividerAtIndex(long dividerIndex)
{
    const Rect drawn = rectOfDividerAtIndex(dividerIndex);
    Rect effective = drawn;
    if (dividerThickness() < 5) // thin dividers are grabbed a little beside them
        effective = m_vertical ? NSInsetRect(drawn, -2, 0) : NSInsetRect(drawn, 0, -2);
    if (auto d = splitDelegate())
        if (auto r = d->effectiveRectForDrawnRect(this, effective, drawn, dividerIndex))
            effective = *r;
    return effective;
}

bool SplitView::isDividerHidden(long dividerIndex) const
{
    auto d = splitDelegate();
    return d && d->shouldHideDividerAtIndex(const_cast<SplitView*>(this), dividerIndex).value_or(false);
}

bool SplitView::isDividerNextToCollapsed(long dividerIndex) const
{
    const auto& views = subviews();
    if (dividerIndex < 0 || size_t(dividerIndex) + 1 >= views.size())
        return false;
    return isSubviewCollapsed(views[size_t(dividerIndex)].get()) || isSubviewCollapsed(views[size_t(dividerIndex) + 1].get());
}

long SplitView::dividerIndexAtPoint(const Point& point)
{
    for (long i = 0; i + 1 < long(subviews().size()); ++i) {
        // A hidden divider next to a collapsed subview is out of the way; between two shown subviews it is
        // only not drawn.
        if (isDividerHidden(i) && isDividerNextToCollapsed(i))
            continue;
        if (NSPointInRect(point, effectiveRectOfDividerAtIndex(i)))
            return i;
        if (auto d = splitDelegate())
            if (auto extra = d->additionalEffectiveRectOfDividerAtIndex(this, i))
                if (NSPointInRect(convertPointToView(point, nullptr), convertRectToView(*extra, nullptr)) || NSPointInRect(point, *extra))
                    return i;
    }
    return -1;
}

double SplitView::positionOfDividerAtIndex(long dividerIndex) const { return start(rectOfDividerAtIndex(dividerIndex)); }

double SplitView::minimumFor(View* v) const
{
    (void)v;
    return 0;
}

void SplitView::setPositionOfDividerAtIndex(double position, long dividerIndex)
{
    const auto& views = subviews();
    if (dividerIndex < 0 || size_t(dividerIndex) + 1 >= views.size())
        return;
    View* before = views[size_t(dividerIndex)].get();
    View* after = views[size_t(dividerIndex) + 1].get();
    const double t = dividerThickness();
    const double lo = start(before->frame());
    const double hi = start(after->frame()) + (isSubviewCollapsed(after) ? 0 : along(after->frame())) - t;
    auto d = splitDelegate();
    double minPos = lo, maxPos = hi;
    if (d) {
        minPos = std::max(lo, d->constrainMinCoordinate(this, lo, dividerIndex).value_or(lo));
        maxPos = std::min(hi, d->constrainMaxCoordinate(this, hi, dividerIndex).value_or(hi));
    }
    double p = position;
    if (d)
        p = d->constrainSplitPosition(this, p, dividerIndex).value_or(p);
    bool collapseBefore = false, collapseAfter = false;
    if (p < minPos) {
        // Past half of the minimum: a collapsible subview collapses.
        collapseBefore = d && d->canCollapseSubview(this, before).value_or(false) && p < lo + (minPos - lo) / 2;
        p = collapseBefore ? lo : minPos;
    } else if (p > maxPos) {
        collapseAfter = d && d->canCollapseSubview(this, after).value_or(false) && p > maxPos + (hi - maxPos) / 2;
        p = collapseAfter ? hi : maxPos;
    }
    p = std::clamp(p, lo, std::max(lo, hi));
    postResize(false);
    m_laying = true;
    if (collapseBefore) {
        m_collapsed.push_back(std::static_pointer_cast<View>(before->self()));
        before->setHidden(true);
    } else if (isSubviewCollapsed(before) && p > lo) {
        setSubviewCollapsed(before, false);
    }
    if (collapseAfter) {
        m_collapsed.push_back(std::static_pointer_cast<View>(after->self()));
        after->setHidden(true);
    } else if (isSubviewCollapsed(after) && p < hi) {
        setSubviewCollapsed(after, false);
    }
    place(before, lo, collapseBefore ? 0 : p - lo);
    const double afterStart = collapseBefore ? lo + t : p + t;
    place(after, afterStart, collapseAfter ? 0 : hi + t - afterStart);
    m_laying = false;
    setNeedsDisplay(true);
    postResize(true);
}

void SplitView::drawDividerInRect(const Rect& rect)
{
    dividerColor()->setFill();
    NSRectFill(rect);
}

View* SplitView::hitTest(const Point& point)
{
    View* hit = View::hitTest(point);
    if (!hit || hit == this)
        return hit;
    // Dividers take the mouse before the subviews they reach into (thin ones are grabbed beside them, and
    // the delegate may add a grip inside a pane).
    const Point local = convertPointFromView(superview() ? superview()->convertPointToView(point, nullptr) : point, nullptr);
    return dividerIndexAtPoint(local) >= 0 ? this : hit;
}

void SplitView::drawRect(const Rect& dirtyRect)
{
    for (long i = 0; i + 1 < long(subviews().size()); ++i) {
        if (isDividerHidden(i))
            continue;
        const Rect r = rectOfDividerAtIndex(i);
        if (NSIntersectsRect(r, dirtyRect))
            drawDividerInRect(r);
    }
}

void SplitView::mouseDown(const Ref<Event>& event)
{
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    const long index = dividerIndexAtPoint(p);
    if (index < 0) {
        View::mouseDown(event);
        return;
    }
    if (event->clickCount() == 2) {
        if (auto d = splitDelegate()) {
            const auto& views = subviews();
            for (View* v : {views[size_t(index)].get(), views[size_t(index) + 1].get()})
                if (d->canCollapseSubview(this, v).value_or(false) &&
                    d->shouldCollapseSubviewForDoubleClickOnDivider(this, v, index).value_or(false)) {
                    setSubviewCollapsed(v, !isSubviewCollapsed(v));
                    return;
                }
        }
        return;
    }
    // Follow the drag: the divider keeps the offset at which it was grabbed.
    const double grab = (m_vertical ? p.x : p.y) - positionOfDividerAtIndex(index);
    auto app = Application::sharedApplication();
    const EventMask mask = EventMaskBits::LeftMouseUp | EventMaskBits::LeftMouseDragged;
    for (;;) {
        const Date until = Clock::isVirtual() ? Date::distantPast() : Date::distantFuture();
        Ref<Event> e = app->nextEventMatchingMask(mask, until, EventTrackingRunLoopMode, true);
        if (!e)
            break;
        const Point q = convertPointFromView(e->locationInWindow(), nullptr);
        setPositionOfDividerAtIndex((m_vertical ? q.x : q.y) - grab, index);
        if (e->type() == EventType::LeftMouseUp)
            break;
    }
}

} // namespace NS
