#include "appkit/ScrollView.h"

#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "foundation/NotificationCenter.h"

#include <QPainter>
#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(ClipView, "NSClipView", 0)

// --- ClipView -------------------------------------------------------------------------------------------

ClipView::ClipView() = default;
ClipView::ClipView(const Rect& frame) : View(frame) {}
ClipView::~ClipView() { NotificationCenter::defaultCenter().removeObserver(this); }

void ClipView::setDocumentView(const Ref<View>& view)
{
    if (m_document == view)
        return;
    NotificationCenter::defaultCenter().removeObserver(this);
    // A document that was moved into another view meanwhile stays there.
    if (m_document && m_document->superview() == this)
        m_document->removeFromSuperview();
    m_document = view;
    if (view) {
        addSubview(view);
        NotificationCenter::defaultCenter().addObserver(this, ViewFrameDidChangeNotification, view.get(),
                                                         [this](const Notification&) { viewFrameChanged(); });
        // Start at the top-left of the document.
        const Rect doc = view->frame();
        setBoundsOrigin(makePoint(NSMinX(doc), isFlipped() ? NSMinY(doc) : NSMaxY(doc) - bounds().size.height));
    }
    viewFrameChanged();
}

Rect ClipView::documentRect() const { return m_document ? m_document->frame() : bounds(); }

Rect ClipView::documentVisibleRect() const
{
    if (!m_document)
        return bounds();
    return NSIntersectionRect(m_document->convertRectFromView(bounds(), this), m_document->bounds());
}

Rect ClipView::constrainBoundsRect(const Rect& proposed) const
{
    if (!m_document)
        return proposed;
    const Rect doc = m_document->frame();
    Rect r = proposed;
    const double maxX = std::max(NSMinX(doc), NSMaxX(doc) - r.size.width);
    r.origin.x = std::clamp(r.origin.x, std::min(NSMinX(doc), maxX), maxX);
    if (isFlipped()) {
        const double maxY = std::max(NSMinY(doc), NSMaxY(doc) - r.size.height);
        r.origin.y = std::clamp(r.origin.y, NSMinY(doc), maxY);
    } else {
        // A short document sits at the top of an unflipped clip view.
        const double minY = std::min(NSMinY(doc), NSMaxY(doc) - r.size.height);
        r.origin.y = std::clamp(r.origin.y, minY, std::max(minY, NSMaxY(doc) - r.size.height));
    }
    return r;
}

void ClipView::scrollToPoint(const Point& point)
{
    const Rect r = constrainBoundsRect(Rect{point, bounds().size});
    setBoundsOrigin(r.origin);
    if (auto* scroll = dynamic_cast<ScrollView*>(superview()))
        scroll->reflectScrolledClipView(this);
}

bool ClipView::scrollRectToVisible(const Rect& rect)
{
    if (!m_document)
        return false;
    const Rect target = m_document->convertRectToView(rect, this);
    const Rect b = bounds();
    Point origin = b.origin;
    if (NSMinX(target) < NSMinX(b))
        origin.x = NSMinX(target);
    else if (NSMaxX(target) > NSMaxX(b))
        origin.x = std::min(NSMinX(target), NSMaxX(target) - b.size.width);
    if (NSMinY(target) < NSMinY(b))
        origin.y = NSMinY(target);
    else if (NSMaxY(target) > NSMaxY(b))
        origin.y = std::min(NSMinY(target), NSMaxY(target) - b.size.height);
    if (origin == b.origin)
        return false;
    scrollToPoint(origin);
    return bounds().origin != b.origin;
}

Ref<Color> ClipView::backgroundColor() const { return m_background ? m_background : Color::controlBackgroundColor(); }
bool ClipView::isFlipped() const { return m_document ? m_document->isFlipped() : false; }

void ClipView::drawRect(const Rect& dirtyRect)
{
    if (!m_drawsBackground)
        return;
    backgroundColor()->setFill();
    NSRectFill(dirtyRect);
}

void ClipView::setFrameSize(const Size& size)
{
    View::setFrameSize(size);
    setBoundsSize(size);
    viewFrameChanged();
}

void ClipView::viewFrameChanged()
{
    const Rect r = constrainBoundsRect(bounds());
    if (r.origin != bounds().origin)
        setBoundsOrigin(r.origin);
    if (auto* scroll = dynamic_cast<ScrollView*>(superview()))
        scroll->reflectScrolledClipView(this);
}

} // namespace NS
