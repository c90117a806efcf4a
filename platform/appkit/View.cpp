#include "appkit/View.h"

#include "appkit/AccessibleView.h"
#include "appkit/DrawingRecord.h"

#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/TrackingArea.h"
#include "appkit/Window.h"
#include "foundation/NotificationCenter.h"

#include <QImage>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

namespace NS {

NS_DEFINE_CLASS_NAMED(View, "NSView", 0)

namespace {
View::LayerHooks& layerHooks()
{
    static View::LayerHooks hooks;
    return hooks;
}

Rect mapRect(const QTransform& t, const Rect& r) { return fromQt(t.mapRect(toQt(r))); }
} // namespace

View::View() = default;
View::View(const Rect& frame) : m_frame(frame), m_bounds{ZeroPoint, frame.size} {}

View::~View()
{
    detail::forgetAccessibleElement(this);
    for (auto& sub : m_subviews)
        sub->m_superview = nullptr;
}

void View::setLayerHooks(LayerHooks hooks) { layerHooks() = std::move(hooks); }

// --- geometry -------------------------------------------------------------------------------------------------

void View::setFrame(const Rect& frame)
{
    if (frame == m_frame)
        return;
    const Rect old = m_frame;
    if (m_superview)
        m_superview->setNeedsDisplayInRect(old);
    m_frame = frame;
    // The bounds follow the frame's size unless they were scaled.
    if (old.size.width == m_bounds.size.width && old.size.height == m_bounds.size.height)
        m_bounds.size = frame.size;
    frameChanged(old.size, old.origin != frame.origin);
}

void View::setFrameOrigin(const Point& origin) { setFrame(Rect{origin, m_frame.size}); }
void View::setFrameSize(const Size& size) { setFrame(Rect{m_frame.origin, size}); }

void View::frameChanged(const Size& oldSize, bool)
{
    if (oldSize != m_frame.size && m_autoresizesSubviews)
        resizeSubviewsWithOldSize(oldSize);
    setNeedsDisplay(true);
    if (m_window)
        updateTrackingAreasRecursive();
    if (m_postsFrame)
        NotificationCenter::defaultCenter().post(ViewFrameDidChangeNotification, static_cast<const Object*>(this));
}

void View::setBounds(const Rect& bounds)
{
    if (bounds == m_bounds)
        return;
    m_bounds = bounds;
    setNeedsDisplay(true);
    if (m_window)
        updateTrackingAreasRecursive();
    if (m_postsBounds)
        NotificationCenter::defaultCenter().post(ViewBoundsDidChangeNotification, static_cast<const Object*>(this));
}

void View::setBoundsOrigin(const Point& origin) { setBounds(Rect{origin, m_bounds.size}); }
void View::setBoundsSize(const Size& size) { setBounds(Rect{m_bounds.origin, size}); }

QTransform View::transformToSuperview() const
{
    const double sx = m_bounds.size.width != 0 ? m_frame.size.width / m_bounds.size.width : 1.0;
    const double sy = m_bounds.size.height != 0 ? m_frame.size.height / m_bounds.size.height : 1.0;
    const bool superFlipped = m_superview ? m_superview->isFlipped() : false;
    if (isFlipped() == superFlipped)
        return QTransform(sx, 0, 0, sy, m_frame.origin.x - m_bounds.origin.x * sx, m_frame.origin.y - m_bounds.origin.y * sy);
    return QTransform(sx, 0, 0, -sy, m_frame.origin.x - m_bounds.origin.x * sx, NSMaxY(m_frame) + m_bounds.origin.y * sy);
}

QTransform View::transformToBase() const
{
    QTransform t = transformToSuperview();
    for (const View* v = m_superview; v; v = v->m_superview)
        t = t * v->transformToSuperview();
    return t;
}

Point View::convertPointFromView(const Point& p, const View* view) const
{
    const QPointF base = view ? view->transformToBase().map(toQt(p)) : toQt(p);
    return fromQt(transformToBase().inverted().map(base));
}

Point View::convertPointToView(const Point& p, const View* view) const
{
    const QPointF base = transformToBase().map(toQt(p));
    return fromQt(view ? view->transformToBase().inverted().map(base) : base);
}

Rect View::convertRectFromView(const Rect& r, const View* view) const
{
    const QTransform toBase = view ? view->transformToBase() : QTransform();
    return mapRect(toBase * transformToBase().inverted(), r);
}

Rect View::convertRectToView(const Rect& r, const View* view) const
{
    const QTransform fromBase = view ? view->transformToBase().inverted() : QTransform();
    return mapRect(transformToBase() * fromBase, r);
}

Size View::convertSizeFromView(const Size& s, const View* view) const
{
    const Rect r = convertRectFromView(Rect{ZeroPoint, s}, view);
    return r.size;
}

Size View::convertSizeToView(const Size& s, const View* view) const
{
    const Rect r = convertRectToView(Rect{ZeroPoint, s}, view);
    return r.size;
}

Rect View::backingAlignedRect(const Rect& r) const
{
    const double scale = m_window ? m_window->backingScaleFactor() : 1.0;
    const QTransform toBase = transformToBase();
    const QRectF base = toBase.mapRect(toQt(r));
    const QRectF aligned(QPointF(std::floor(base.left() * scale) / scale, std::floor(base.top() * scale) / scale),
                         QPointF(std::ceil(base.right() * scale) / scale, std::ceil(base.bottom() * scale) / scale));
    return fromQt(toBase.inverted().mapRect(aligned));
}

Rect View::visibleRect() const
{
    if (!m_window || isHiddenOrHasHiddenAncestor())
        return ZeroRect;
    Rect visible = m_bounds;
    const View* child = this;
    QTransform childToAncestor;
    for (const View* v = m_superview; v; v = v->m_superview) {
        childToAncestor = childToAncestor * child->transformToSuperview();
        const Rect inChild = mapRect(childToAncestor.inverted(), v->m_bounds);
        visible = NSIntersectionRect(visible, inChild);
        child = v;
    }
    return visible;
}

void View::resizeSubviewsWithOldSize(const Size& oldSize)
{
    for (auto& sub : std::vector<Ref<View>>(m_subviews))
        sub->resizeWithOldSuperviewSize(oldSize);
}

void View::resizeWithOldSuperviewSize(const Size& oldSize)
{
    if (!m_superview || m_autoresizingMask == ViewNotSizable)
        return;
    const Size newSize = m_superview->m_bounds.size;
    auto axis = [](double delta, double origin, double extent, double oldSuper, bool minFlex, bool sizeFlex,
                   bool maxFlex, double* outOrigin, double* outExtent) {
        double parts[3] = {origin, extent, oldSuper - origin - extent};
        const bool flex[3] = {minFlex, sizeFlex, maxFlex};
        double total = 0;
        int count = 0;
        for (int i = 0; i < 3; ++i)
            if (flex[i]) {
                total += std::max(0.0, parts[i]);
                ++count;
            }
        if (count == 0 || delta == 0)
            return;
        for (int i = 0; i < 3; ++i)
            if (flex[i])
                parts[i] += total > 0 ? delta * std::max(0.0, parts[i]) / total : delta / count;
        *outOrigin = parts[0];
        *outExtent = parts[1];
    };
    Rect f = m_frame;
    const unsigned m = m_autoresizingMask;
    axis(newSize.width - oldSize.width, f.origin.x, f.size.width, oldSize.width, m & ViewMinXMargin,
         m & ViewWidthSizable, m & ViewMaxXMargin, &f.origin.x, &f.size.width);
    axis(newSize.height - oldSize.height, f.origin.y, f.size.height, oldSize.height, m & ViewMinYMargin,
         m & ViewHeightSizable, m & ViewMaxYMargin, &f.origin.y, &f.size.height);
    f.size.width = std::max(0.0, f.size.width);
    f.size.height = std::max(0.0, f.size.height);
    setFrame(f);
}

// --- hierarchy ---------------------------------------------------------------------------------------------------

Ref<Window> View::windowRef() const
{
    return m_window ? std::dynamic_pointer_cast<Window>(m_window->weak_from_this().lock()) : nullptr;
}

void View::addSubview(const Ref<View>& view) { addSubview(view, WindowOrderingMode::Above, nullptr); }

void View::addSubview(const Ref<View>& view, WindowOrderingMode place, const View* relativeTo)
{
    if (!view || view.get() == this || isDescendantOf(view.get()))
        return;
    Ref<View> keep = view;
    if (view->m_superview)
        view->removeFromSuperview();
    view->viewWillMoveToSuperview(this);
    auto it = m_subviews.end();
    if (relativeTo) {
        it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const Ref<View>& v) { return v.get() == relativeTo; });
        if (it != m_subviews.end() && place == WindowOrderingMode::Above)
            ++it;
    } else if (place == WindowOrderingMode::Below) {
        it = m_subviews.begin();
    }
    m_subviews.insert(it, view);
    view->m_superview = this;
    if (auto me = std::dynamic_pointer_cast<Responder>(weak_from_this().lock()))
        view->setNextResponder(me);
    view->setWindowRecursive(m_window);
    view->viewDidMoveToSuperview();
    didAddSubview(view.get());
    view->setNeedsDisplay(true);
}

void View::removeFromSuperview()
{
    View* parent = m_superview;
    if (!parent)
        return;
    Ref<View> keep = std::dynamic_pointer_cast<View>(weak_from_this().lock());
    parent->willRemoveSubview(this);
    viewWillMoveToSuperview(nullptr);
    parent->setNeedsDisplayInRect(m_frame);
    setWindowRecursive(nullptr);
    auto& subs = parent->m_subviews;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const Ref<View>& v) { return v.get() == this; }), subs.end());
    m_superview = nullptr;
    setNextResponder(nullptr);
    viewDidMoveToSuperview();
}

void View::replaceSubview(const Ref<View>& oldView, const Ref<View>& newView)
{
    if (!oldView || oldView->m_superview != this) {
        addSubview(newView);
        return;
    }
    const auto it = std::find(m_subviews.begin(), m_subviews.end(), oldView);
    const View* after = it == m_subviews.begin() ? nullptr : (it - 1)->get();
    oldView->removeFromSuperview();
    if (after)
        addSubview(newView, WindowOrderingMode::Above, after);
    else
        addSubview(newView, WindowOrderingMode::Below, nullptr);
}

void View::setSubviews(const std::vector<Ref<View>>& views)
{
    for (auto& v : std::vector<Ref<View>>(m_subviews))
        if (std::find(views.begin(), views.end(), v) == views.end())
            v->removeFromSuperview();
    for (auto& v : views)
        addSubview(v);
}

bool View::isDescendantOf(const View* view) const
{
    for (const View* v = this; v; v = v->m_superview)
        if (v == view)
            return true;
    return false;
}

View* View::ancestorSharedWithView(const View* view) const
{
    for (const View* v = this; v; v = v->m_superview)
        if (view && view->isDescendantOf(v))
            return const_cast<View*>(v);
    return nullptr;
}

void View::setWindowRecursive(Window* window)
{
    if (m_window != window) {
        viewWillMoveToWindow(window);
        Window* old = m_window;
        if (old) {
            old->viewLeavingWindow(this);
            old->exitTrackingAreas(this, false); // the subviews do theirs as the recursion reaches them
        }
        m_window = window;
        for (auto& area : m_trackingAreas)
            area->setMouseInside(area->options() & TrackingAssumeInside);
        viewDidMoveToWindow();
        if (m_window) {
            updateTrackingAreas();
            m_window->invalidateCursorRectsForView(this);
        }
    }
    for (auto& sub : std::vector<Ref<View>>(m_subviews))
        sub->setWindowRecursive(window);
}

View* View::viewWithTag(long tag) const
{
    std::deque<const View*> queue{this};
    while (!queue.empty()) {
        const View* v = queue.front();
        queue.pop_front();
        if (v->tag() == tag)
            return const_cast<View*>(v);
        for (auto& sub : v->m_subviews)
            queue.push_back(sub.get());
    }
    return nullptr;
}

void View::setHidden(bool hidden)
{
    if (hidden == m_hidden)
        return;
    if (hidden && m_window)
        m_window->viewLeavingWindow(this); // a hidden first responder gives up its status
    m_hidden = hidden;
    if (m_superview)
        m_superview->setNeedsDisplayInRect(m_frame);
    setNeedsDisplay(true);
    if (m_window)
        updateTrackingAreasRecursive();
    // Descendants that are hidden themselves stay hidden, and hear nothing.
    std::vector<View*> queue{this};
    while (!queue.empty()) {
        View* v = queue.back();
        queue.pop_back();
        if (hidden)
            v->viewDidHide();
        else
            v->viewDidUnhide();
        for (auto& sub : v->m_subviews)
            if (!sub->m_hidden)
                queue.push_back(sub.get());
    }
}

bool View::isHiddenOrHasHiddenAncestor() const
{
    for (const View* v = this; v; v = v->m_superview)
        if (v->m_hidden)
            return true;
    return false;
}

void View::setAlphaValue(double alpha)
{
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    setNeedsDisplay(true);
}

// --- hit testing ----------------------------------------------------------------------------------------------

View* View::hitTest(const Point& point)
{
    if (m_hidden)
        return nullptr;
    if (!NSMouseInRect(point, m_frame, m_superview ? m_superview->isFlipped() : false))
        return nullptr;
    const Point local = fromQt(transformToSuperview().inverted().map(toQt(point)));
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it)
        if (View* hit = (*it)->hitTest(local))
            return hit;
    return this;
}

// --- drawing ----------------------------------------------------------------------------------------------------

void View::setNeedsDisplay(bool flag)
{
    if (flag)
        setNeedsDisplayInRect(m_bounds);
    else
        m_needsDisplay = false;
}

void View::setNeedsDisplayInRect(const Rect& rect)
{
    m_needsDisplay = true;
    if (m_window && !NSIsEmptyRect(rect))
        markDirtyInWindow(rect);
}

void View::markDirtyInWindow(const Rect& rect)
{
    const Rect visible = NSIntersectionRect(rect, m_bounds);
    if (!NSIsEmptyRect(visible))
        m_window->invalidateBaseRect(fromQt(transformToBase().mapRect(toQt(visible))));
}

void View::display() { displayRect(m_bounds); }

void View::displayIfNeeded()
{
    if (m_window)
        m_window->displayIfNeeded();
}

void View::displayRect(const Rect& rect)
{
    if (!m_window)
        return;
    m_window->displayBaseRect(fromQt(transformToBase().mapRect(toQt(NSIntersectionRect(rect, m_bounds)))));
}

void View::clearNeedsDisplayRecursive()
{
    m_needsDisplay = false;
    for (auto& sub : m_subviews)
        sub->clearNeedsDisplayRecursive();
}

void View::drawHierarchy(GraphicsContext& ctx, const QRectF& dirtyDevice)
{
    if (m_hidden || !ctx.painter())
        return;
    QPainter* p = ctx.painter();
    const QTransform device = transformToSuperview() * p->worldTransform();
    const QRectF visibleDevice = device.mapRect(toQt(m_bounds)).intersected(dirtyDevice);
    if (visibleDevice.isEmpty())
        return;
    ctx.save();
    p->setWorldTransform(device);
    if (m_alpha < 1)
        p->setOpacity(p->opacity() * m_alpha);
    p->setClipRect(toQt(m_bounds), Qt::IntersectClip);
    const Rect dirty = NSIntersectionRect(fromQt(device.inverted().mapRect(visibleDevice)), m_bounds);
    ctx.setFlipped(isFlipped());
    {
        GraphicsContext::Scope scope(&ctx);
        const auto drawContent = [&] {
            ctx.save();
            const detail::DrawingViewScope drawing(this);
            drawRect(NSIsEmptyRect(dirty) ? m_bounds : dirty);
            ctx.restore();
        };
        if (m_layer && layerHooks().drawLayer) {
            // A layer-backed view draws into its layer: the layer's background lies under the drawing.
            ctx.save();
            layerHooks().drawLayer(*this, ctx, drawContent);
            ctx.restore();
        } else {
            drawContent();
        }
    }
    m_needsDisplay = false;
    for (auto& sub : std::vector<Ref<View>>(m_subviews))
        sub->drawHierarchy(ctx, visibleDevice);
    ctx.restore();
}

Ref<BitmapImageRep> View::bitmapImageRepForCachingDisplayInRect(const Rect& rect) const
{
    const double scale = m_window ? m_window->backingScaleFactor() : 1.0;
    const int w = std::max(1, int(std::ceil(rect.size.width * scale))), h = std::max(1, int(std::ceil(rect.size.height * scale)));
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return make<BitmapImageRep>(img, rect.size);
}

void View::cacheDisplayInRect(const Rect& rect, const Ref<BitmapImageRep>& rep) const
{
    if (!rep || NSIsEmptyRect(rect) || rep->mutableQImage().isNull())
        return;
    QImage& img = rep->mutableQImage();
    const double sx = img.width() / rect.size.width, sy = img.height() / rect.size.height;
    // Own coordinates → image pixels (top row first).
    const QTransform ownToImage = isFlipped() ? QTransform(sx, 0, 0, sy, -NSMinX(rect) * sx, -NSMinY(rect) * sy)
                                              : QTransform(sx, 0, 0, -sy, -NSMinX(rect) * sx, NSMaxY(rect) * sy);
    QPainter painter(&img);
    painter.setWorldTransform(transformToSuperview().inverted() * ownToImage);
    GraphicsContext ctx(&painter, isFlipped());
    const_cast<View*>(this)->drawHierarchy(ctx, QRectF(0, 0, img.width(), img.height()));
}

// --- layers ---------------------------------------------------------------------------------------------------------

void View::setWantsLayer(bool on)
{
    m_wantsLayer = on;
    if (on && !m_layer)
        m_layer = makeBackingLayer();
    setNeedsDisplay(true);
}

void View::setLayer(const Ref<CA::Layer>& layer)
{
    m_layer = layer;
    setNeedsDisplay(true);
}

Ref<CA::Layer> View::makeBackingLayer()
{
    return layerHooks().makeBackingLayer ? layerHooks().makeBackingLayer(*this) : nullptr;
}

// --- key-view loop ----------------------------------------------------------------------------------------------------

View* View::nextKeyView() const { return m_nextKeyView.lock().get(); }
View* View::previousKeyView() const { return m_previousKeyView.lock().get(); }

void View::setNextKeyView(View* next)
{
    if (View* old = nextKeyView())
        if (old->previousKeyView() == this)
            old->m_previousKeyView.reset();
    m_nextKeyView = next ? std::dynamic_pointer_cast<View>(next->weak_from_this().lock()) : nullptr;
    if (next)
        next->m_previousKeyView = std::dynamic_pointer_cast<View>(weak_from_this().lock());
}

bool View::canBecomeKeyView()
{
    return m_window && acceptsFirstResponder() && !isHiddenOrTransparentForAPerson();
}

bool View::isHiddenOrTransparentForAPerson() const
{
    for (const View* v = this; v; v = v->superview())
        if (v->isHidden() || v->alphaValue() <= 0)
            return true;
    return false;
}

View* View::nextValidKeyView() const
{
    std::set<const View*> seen{this};
    for (View* v = nextKeyView(); v && !seen.count(v); v = v->nextKeyView()) {
        if (v->canBecomeKeyView())
            return v;
        seen.insert(v);
    }
    return nullptr;
}

View* View::previousValidKeyView() const
{
    std::set<const View*> seen{this};
    for (View* v = previousKeyView(); v && !seen.count(v); v = v->previousKeyView()) {
        if (v->canBecomeKeyView())
            return v;
        seen.insert(v);
    }
    return nullptr;
}

// --- tracking areas and cursor rects -----------------------------------------------------------------------------------

void View::addTrackingArea(const Ref<TrackingArea>& area)
{
    if (!area || std::find(m_trackingAreas.begin(), m_trackingAreas.end(), area) != m_trackingAreas.end())
        return;
    area->setView(this);
    m_trackingAreas.push_back(area);
}

void View::removeTrackingArea(const Ref<TrackingArea>& area)
{
    auto it = std::find(m_trackingAreas.begin(), m_trackingAreas.end(), area);
    if (it == m_trackingAreas.end())
        return;
    (*it)->setView(nullptr);
    m_trackingAreas.erase(it);
}

void View::updateTrackingAreasRecursive()
{
    updateTrackingAreas();
    for (auto& sub : std::vector<Ref<View>>(m_subviews))
        sub->updateTrackingAreasRecursive();
    if (m_window)
        m_window->invalidateCursorRectsForView(this);
}

void View::addCursorRect(const Rect& rect, const Ref<Cursor>& cursor)
{
    if (cursor && !NSIsEmptyRect(rect))
        m_cursorRects.push_back({rect, cursor});
}

void View::removeCursorRect(const Rect& rect, const Ref<Cursor>& cursor)
{
    m_cursorRects.erase(std::remove_if(m_cursorRects.begin(), m_cursorRects.end(),
                                       [&](const CursorRect& c) { return c.rect == rect && c.cursor == cursor; }),
                        m_cursorRects.end());
}

void View::discardCursorRects() { m_cursorRects.clear(); }

ActionHandler View::actionHandler(const QString& action) { return Responder::actionHandler(action); }

Ref<Responder> View::nextResponder() const
{
    if (auto controller = m_controller.lock())
        return controller;
    if (auto next = Responder::nextResponder())
        return next;
    // A view added to its superview while that was still being made (a container that builds its parts in
    // its constructor) could not be given it as next responder then: the chain goes on up all the same.
    return m_superview ? std::dynamic_pointer_cast<Responder>(m_superview->weak_from_this().lock()) : nullptr;
}

bool View::performKeyEquivalent(const Ref<Event>& event)
{
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
        Ref<View> sub = *it;
        if (!sub->m_hidden && sub->performKeyEquivalent(event))
            return true;
    }
    return false;
}

namespace {
std::function<void(const Ref<Menu>&, const Ref<Event>&, View*)>& contextMenuPresenter()
{
    static std::function<void(const Ref<Menu>&, const Ref<Event>&, View*)> presenter;
    return presenter;
}
} // namespace

void View::setContextMenuPresenter(std::function<void(const Ref<Menu>&, const Ref<Event>&, View*)> presenter)
{
    contextMenuPresenter() = std::move(presenter);
}

void View::rightMouseDown(const Ref<Event>& event)
{
    if (contextMenuPresenter())
        if (auto menu = menuForEvent(event)) {
            contextMenuPresenter()(menu, event, this);
            return;
        }
    Responder::rightMouseDown(event);
}

} // namespace NS
