#include "appkit/Popover.h"

#include "appkit/Application.h"
#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Panel.h"
#include "appkit/View.h"
#include "appkit/ViewController.h"
#include "appkit/Window.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

#include <QPainter>
#include <QPainterPath>

namespace NS {

NS_DEFINE_CLASS_NAMED(Popover, "NSPopover", 0)

namespace {

// The popover's background: a rounded box with an arrow towards the positioning rect.
class PopoverBackgroundView final : public View {
public:
    using View::View;
    RectEdge arrowEdge = RectEdge::MinY; // the side of the box the arrow leaves from (window space, y up)
    double arrowPosition = 0;            // along that side
    bool hud = false;
    void drawRect(const Rect&) override
    {
        auto* ctx = GraphicsContext::currentContext();
        if (!ctx || !ctx->painter())
            return;
        const double a = Popover::arrowHeight;
        Rect box = bounds();
        switch (arrowEdge) {
        case RectEdge::MinY: box.origin.y += a; box.size.height -= a; break;
        case RectEdge::MaxY: box.size.height -= a; break;
        case RectEdge::MinX: box.origin.x += a; box.size.width -= a; break;
        case RectEdge::MaxX: box.size.width -= a; break;
        }
        QPainterPath path;
        path.addRoundedRect(toQt(box), 6, 6);
        QPolygonF arrow;
        const double p = arrowPosition;
        switch (arrowEdge) {
        case RectEdge::MinY: arrow << QPointF(p - a, a) << QPointF(p, 0) << QPointF(p + a, a); break;
        case RectEdge::MaxY: arrow << QPointF(p - a, NSMaxY(box)) << QPointF(p, NSMaxY(box) + a) << QPointF(p + a, NSMaxY(box)); break;
        case RectEdge::MinX: arrow << QPointF(a, p - a) << QPointF(0, p) << QPointF(a, p + a); break;
        case RectEdge::MaxX: arrow << QPointF(NSMaxX(box), p - a) << QPointF(NSMaxX(box) + a, p) << QPointF(NSMaxX(box), p + a); break;
        }
        path.addPolygon(arrow);
        path.setFillRule(Qt::WindingFill);
        QPainter& painter = *ctx->painter();
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path.simplified(), hud ? QColor(30, 30, 30, 230) : Color::windowBackgroundColor()->toQt());
        painter.strokePath(path.simplified(), QPen(QColor(0, 0, 0, 50), 1));
        painter.restore();
    }
};

// The popover's window. A click on a view in it that takes keys (a list, a field) gives it the keyboard,
// without activating the application or taking the main window's place; other clicks leave the keyboard
// where it is. Esc in it closes the popover, as its delegate allows.
class PopoverPanel final : public Panel {
public:
    PopoverPanel(const Rect& frame, const Weak<Popover>& popover)
        : Panel(frame, WindowStyleMaskBorderless | WindowStyleMaskNonactivatingPanel), m_popover(popover)
    {
        setBecomesKeyOnlyIfNeeded(true);
    }
    bool canBecomeKeyWindow() const override { return true; }
    void sendEvent(const Ref<Event>& event) override
    {
        // The click that gives the popover the keyboard also acts: the popover is in front of the window it
        // belongs to already, and no one expects a first click in it to only bring it forward.
        const bool press = event && (event->type() == EventType::LeftMouseDown || event->type() == EventType::RightMouseDown);
        if (press && !isKeyWindow() && frameView())
            if (View* hit = frameView()->hitTest(event->locationInWindow()); hit && hit->needsPanelToBecomeKey())
                makeKeyWindow();
        Panel::sendEvent(event);
    }
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"cancelOperation:")
            return [popover = m_popover](const ObjectRef& sender) {
                if (auto p = popover.lock())
                    p->performClose(sender);
            };
        return Panel::actionHandler(action);
    }

private:
    Weak<Popover> m_popover;
};

} // namespace

Popover::Popover() = default;

Popover::~Popover()
{
    stopMonitoring();
    if (m_panel) {
        if (auto* parent = m_panel->parentWindow())
            parent->removeChildWindow(m_panel);
        m_panel->orderOut(nullptr);
    }
}

void Popover::setContentViewController(const Ref<ViewController>& controller) { m_controller = controller; }

Size Popover::contentSize() const
{
    if (m_contentSize.width > 0 || m_contentSize.height > 0 || !m_controller)
        return m_contentSize;
    auto v = m_controller->view();
    return v ? v->frame().size : ZeroSize;
}

void Popover::setContentSize(Size size)
{
    if (size == m_contentSize)
        return; // placed and drawn already
    m_contentSize = size;
    if (m_shown)
        if (auto v = m_view.lock())
            showRelativeToRect(m_rect, v.get(), m_edge); // placed again with the new size
}

void Popover::post(const QString& name, bool closing)
{
    const QVariantMap info = closing ? QVariantMap{{PopoverCloseReasonKey, PopoverCloseReasonStandard}} : QVariantMap{};
    const Notification note(name, self(), info);
    if (auto d = delegate()) {
        if (name == PopoverWillShowNotification)
            d->popoverWillShow(note);
        else if (name == PopoverDidShowNotification)
            d->popoverDidShow(note);
        else if (name == PopoverWillCloseNotification)
            d->popoverWillClose(note);
        else
            d->popoverDidClose(note);
    }
    NotificationCenter::defaultCenter().post(note);
}

void Popover::showRelativeToRect(const Rect& requested, View* view, RectEdge edge)
{
    if (!view || !view->window() || !m_controller)
        return;
    auto content = m_controller->view();
    if (!content)
        return;
    Window* parent = view->window();
    const Rect local = (requested.size.width <= 0 && requested.size.height <= 0) ? view->bounds() : requested;
    m_rect = local;
    m_edge = edge;
    m_view = std::dynamic_pointer_cast<View>(view->weak_from_this().lock());
    const Rect anchor = parent->convertRectToScreen(view->convertRectToView(local, nullptr));
    // The edge in screen terms: MinY/MaxY follow the view's own y direction.
    enum class Side { Above, Below, Left, Right } side = Side::Above;
    switch (edge) {
    case RectEdge::MinX: side = Side::Left; break;
    case RectEdge::MaxX: side = Side::Right; break;
    case RectEdge::MinY: side = view->isFlipped() ? Side::Above : Side::Below; break;
    case RectEdge::MaxY: side = view->isFlipped() ? Side::Below : Side::Above; break;
    }
    const Size size = contentSize();
    const double a = arrowHeight;
    const bool vertical = side == Side::Above || side == Side::Below;
    const Size frameSize = vertical ? makeSize(size.width, size.height + a) : makeSize(size.width + a, size.height);
    Point origin;
    switch (side) {
    case Side::Above: origin = makePoint(NSMidX(anchor) - frameSize.width / 2, NSMaxY(anchor)); break;
    case Side::Below: origin = makePoint(NSMidX(anchor) - frameSize.width / 2, NSMinY(anchor) - frameSize.height); break;
    case Side::Left: origin = makePoint(NSMinX(anchor) - frameSize.width, NSMidY(anchor) - frameSize.height / 2); break;
    case Side::Right: origin = makePoint(NSMaxX(anchor), NSMidY(anchor) - frameSize.height / 2); break;
    }
    const bool showing = !m_shown;
    if (showing)
        post(PopoverWillShowNotification, false);
    if (!m_panel) {
        m_panel = make<PopoverPanel>(makeRect(0, 0, frameSize.width, frameSize.height),
                                     std::static_pointer_cast<Popover>(self()));
        m_panel->setOpaque(false);
        m_panel->setBackgroundColor(Color::clearColor());
        m_panel->setHasShadow(true);
        m_panel->setHidesOnDeactivate(false);
        m_panel->setAccessibilityDialog(true);
        m_panel->setContentView(make<PopoverBackgroundView>(makeRect(0, 0, frameSize.width, frameSize.height)));
    }
    auto* background = static_cast<PopoverBackgroundView*>(m_panel->contentView().get());
    background->hud = m_appearance == PopoverAppearance::HUD;
    m_panel->setFrame(Rect{origin, frameSize}, false);
    background->setFrame(makeRect(0, 0, frameSize.width, frameSize.height));
    switch (side) {
    case Side::Above: background->arrowEdge = RectEdge::MinY; background->arrowPosition = frameSize.width / 2; break;
    case Side::Below: background->arrowEdge = RectEdge::MaxY; background->arrowPosition = frameSize.width / 2; break;
    case Side::Left: background->arrowEdge = RectEdge::MaxX; background->arrowPosition = frameSize.height / 2; break;
    case Side::Right: background->arrowEdge = RectEdge::MinX; background->arrowPosition = frameSize.height / 2; break;
    }
    const Point at = side == Side::Above ? makePoint(0, a) : side == Side::Right ? makePoint(a, 0) : ZeroPoint;
    content->setFrame(Rect{at, size});
    if (content->superview() != background)
        background->addSubview(content);
    background->setNeedsDisplay(true);
    if (m_panel->parentWindow() != parent) {
        if (auto* old = m_panel->parentWindow())
            old->removeChildWindow(m_panel);
        parent->addChildWindow(m_panel, 1);
    }
    m_panel->orderFront(nullptr);
    m_shown = true;
    if (showing) {
        startMonitoring();
        post(PopoverDidShowNotification, false);
    }
}

bool Popover::performClose(const ObjectRef&)
{
    if (!m_shown)
        return false;
    if (auto d = delegate())
        if (auto ok = d->popoverShouldClose(this); ok && !*ok)
            return false;
    close();
    return true;
}

void Popover::close()
{
    if (!m_shown)
        return;
    auto keep = self();
    post(PopoverWillCloseNotification, true);
    stopMonitoring();
    if (auto* parent = m_panel->parentWindow())
        parent->removeChildWindow(m_panel);
    m_panel->orderOut(nullptr);
    m_shown = false;
    post(PopoverDidCloseNotification, true);
}

void Popover::startMonitoring()
{
    if (m_behavior == PopoverBehavior::ApplicationDefined)
        return;
    auto app = Application::sharedApplication();
    Weak<Popover> weak = std::static_pointer_cast<Popover>(self());
    m_monitor = app->addLocalMonitorForEventsMatchingMask(
        EventMaskBits::LeftMouseDown | EventMaskBits::RightMouseDown, [weak](const Ref<Event>& event) {
            auto me = weak.lock();
            if (!me || !me->m_shown)
                return event;
            Window* w = event->window().get();
            const bool inside = w && me->m_panel && (w == me->m_panel.get() || w->parentWindow() == me->m_panel.get());
            auto view = me->m_view.lock();
            const bool inAnchorWindow = view && w == view->window();
            if (!inside && (me->m_behavior == PopoverBehavior::Transient || inAnchorWindow))
                me->performClose(me);
            return event;
        });
    if (m_behavior == PopoverBehavior::Transient) {
        m_observing = true;
        NotificationCenter::defaultCenter().addObserver(this, ApplicationDidResignActiveNotification, nullptr,
                                                        [weak](const Notification&) {
                                                            if (auto me = weak.lock())
                                                                me->performClose(me);
                                                        });
    }
}

void Popover::stopMonitoring()
{
    if (m_monitor) {
        if (auto app = Application::sharedApplicationIfExists())
            app->removeMonitor(m_monitor);
        m_monitor = 0;
    }
    if (m_observing) {
        NotificationCenter::defaultCenter().removeObserver(this);
        m_observing = false;
    }
}

} // namespace NS
