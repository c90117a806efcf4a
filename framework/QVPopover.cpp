#include "QVPopover.h"

#include "appkit/AnimationContext.h"
#include "appkit/Application.h"
#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Gradient.h"
#include "appkit/Image.h"
#include "appkit/Shadow.h"
#include "QVAnimations.h"
#include "quartzcore/Animation.h"
#include "quartzcore/Layer.h"
#include "quartzcore/MediaTimingFunction.h"
#include "quartzcore/Transaction.h"
#include "foundation/Exception.h"
#include "foundation/Notification.h"
#include "foundation/Perform.h"

#include <cmath>

using NS::Rect;
using NS::Ref;

NS_DEFINE_CLASS(QVPopoverView, 0)
NS_DEFINE_CLASS(QVPopoverWindow, 0)
NS_DEFINE_CLASS(QVPopover, 0)
NS_DEFINE_CLASS(QVPopoverWindowController, 0)

namespace {
bool isZeroRect(const Rect& r) { return r.origin.x == 0 && r.origin.y == 0 && r.size.width == 0 && r.size.height == 0; }
// Tells the panel when a stage of its scale animation stops; does not keep the panel alive.
class ScaleAnimationDelegate : public NS::Object, public CA::AnimationDelegate {
public:
    explicit ScaleAnimationDelegate(NS::Weak<QVPopoverWindow> window) : m_window(std::move(window)) {}
    void animationDidStop(CA::Animation*, bool finished) override
    {
        if (auto window = m_window.lock())
            window->scaleAnimationDidStop(finished);
    }

private:
    NS::Weak<QVPopoverWindow> m_window;
};

bool isShiftHeld()
{
    auto app = NS::Application::sharedApplicationIfExists();
    auto event = app ? app->currentEvent() : nullptr;
    return event && (event->modifierFlags() & NS::EventModifierFlagShift);
}
} // namespace

// --- QVPopoverView --------------------------------------------------------------------------------------------

void QVPopoverView::setArrowDirection(QVPopoverArrowDirection direction)
{
    if (direction == m_direction)
        return;
    m_direction = direction;
    setNeedsDisplay(true);
}

NS::View* QVPopoverView::hitTest(const NS::Point& point)
{
    const NS::Point local = convertPointFromView(point, superview());
    const Rect inner = NS::NSInsetRect(bounds(), Margin, Margin);
    if (!NS::NSMouseInRect(local, inner, isFlipped()))
        return nullptr;
    return NS::View::hitTest(point);
}

Ref<NS::BezierPath> QVPopoverView::outlineWithInset(double inset) const
{
    const Rect r = NS::NSInsetRect(bounds(), inset + Margin, inset + Margin);
    const double minX = NSMinX(r), minY = NSMinY(r), maxX = NSMaxX(r), maxY = NSMaxY(r);
    constexpr double radius = 6, base = 24, height = 12;
    auto path = NS::make<NS::BezierPath>();
    // Each edge from the current point to `to`; `along` is the edge's direction, `out` points away from inside.
    const auto edge = [&](NS::Point to, bool arrow, NS::Point along, NS::Point out) {
        if (!arrow) {
            path->lineToPoint(to);
            return;
        }
        const NS::Point c = path->currentPoint();
        const double length = std::abs(to.x - c.x) + std::abs(to.y - c.y);
        const double h = (length - base) / 2;
        const auto at = [&](double a, double o) { return NS::Point{c.x + along.x * a + out.x * o, c.y + along.y * a + out.y * o}; };
        path->lineToPoint(at(h, 0));
        path->lineToPoint(at(h + height, height));
        path->lineToPoint(at(h + base, 0));
        path->lineToPoint(to);
    };
    const auto d = m_direction;
    path->appendBezierPathWithArcWithCenter({minX + radius, maxY - radius}, radius, 180, 90, true);
    edge({maxX - radius, maxY}, d == QVPopoverArrowDirection::Up, {1, 0}, {0, 1});
    path->appendBezierPathWithArcWithCenter({maxX - radius, maxY - radius}, radius, 90, 0, true);
    edge({maxX, minY + radius}, d == QVPopoverArrowDirection::Right, {0, -1}, {1, 0});
    path->appendBezierPathWithArcWithCenter({maxX - radius, minY + radius}, radius, 0, 270, true);
    edge({minX + radius, minY}, d == QVPopoverArrowDirection::Down, {-1, 0}, {0, -1});
    path->appendBezierPathWithArcWithCenter({minX + radius, minY + radius}, radius, 270, 180, true);
    edge({minX, maxY - radius}, d == QVPopoverArrowDirection::Left, {0, 1}, {-1, 0});
    path->closePath();
    return path;
}

void QVPopoverView::drawRect(const Rect&)
{
    NS::Window* w = window();
    const double lineWidth = w && w->backingScaleFactor() > 1 ? 0.5 : 1.0;
    const NS::Size size = bounds().size;
    if (size.width <= 0 || size.height <= 0)
        return;
    if (!m_background || m_backgroundSize != size || m_backgroundLineWidth != lineWidth || m_backgroundDirection != m_direction) {
        static const auto gradient = NS::Gradient::gradientWithStartingColor(NS::Color::colorWithCalibratedWhite(0.95, 1),
                                                                             NS::Color::colorWithCalibratedWhite(0.9, 1));
        static const auto stroke = NS::Color::colorWithCalibratedWhite(0.3, 0.5);
        static const auto shadow = [] {
            auto s = NS::make<NS::Shadow>();
            s->setShadowColor(NS::Color::colorWithCalibratedWhite(0.25, 0.5));
            s->setShadowOffset({0, -1});
            s->setShadowBlurRadius(30);
            return s;
        }();
        auto path = outlineWithInset(lineWidth / 2);
        auto image = NS::make<NS::Image>(size);
        image->lockFocus();
        NS::GraphicsContext::saveGraphicsState();
        shadow->set();
        NS::Color::whiteColor()->set();
        path->setLineWidth(0);
        path->fill();
        NS::GraphicsContext::restoreGraphicsState();
        gradient->drawInBezierPath(*path, 90);
        stroke->set();
        path->setLineWidth(lineWidth);
        path->stroke();
        image->unlockFocus();
        m_background = image;
        m_backgroundSize = size;
        m_backgroundLineWidth = lineWidth;
        m_backgroundDirection = m_direction;
    }
    m_background->drawInRect(bounds(), NS::ZeroRect, NS::CompositingOperation::SourceOver, 0.95, true);
}

// --- QVPopoverWindow ------------------------------------------------------------------------------------------

QVPopoverWindow::QVPopoverWindow(unsigned styleMask) : NS::Panel(NS::ZeroRect, styleMask)
{
    setAlphaValue(0);
    setReleasedWhenClosed(false);
    // A panel hides when the application resigns active; a popover stays (transient ones close instead).
    setHidesOnDeactivate(false);
    setAccessibilityDialog(true);
    setHasShadow(false);
    setOpaque(false);
    setBackgroundColor(NS::Color::clearColor());
}

Rect QVPopoverWindow::windowFrameForSize(const NS::Size& size, const Rect& a, QVPopoverArrowDirection direction)
{
    const double W = size.width, H = size.height, inset = QVPopoverView::ArrowInset;
    double x = a.origin.x + a.size.width / 2 - W / 2, y = a.origin.y + a.size.height / 2 - H / 2;
    switch (direction) {
    case QVPopoverArrowDirection::Up: y = a.origin.y - H + inset; break;
    case QVPopoverArrowDirection::Down: y = a.origin.y + a.size.height - inset; break;
    case QVPopoverArrowDirection::Left:
        x = a.origin.x + a.size.width - inset;
        break;
    case QVPopoverArrowDirection::Right:
        x = a.origin.x - W + inset;
        break;
    case QVPopoverArrowDirection::None: break;
    }
    return Rect{{std::floor(x), std::floor(y)}, size};
}

QVPopoverArrowDirection QVPopoverWindow::arrowDirection() const
{
    return m_frameView ? m_frameView->arrowDirection() : QVPopoverArrowDirection::None;
}

void QVPopoverWindow::setArrowDirection(QVPopoverArrowDirection direction)
{
    if (m_frameView)
        m_frameView->setArrowDirection(direction);
}

void QVPopoverWindow::setPopoverContentView(const Ref<NS::View>& view, const Rect& anchor,
                                            QVPopoverArrowDirection direction, bool animate)
{
    if (m_frameView)
        m_frameView->removeFromSuperview();
    m_frameView = nullptr;
    setContentViewSize(view->frame().size, anchor, animate);
    m_frameView = NS::make<QVPopoverView>(Rect{NS::ZeroPoint, frame().size});
    m_frameView->setArrowDirection(direction);
    m_frameView->setAutoresizesSubviews(true);
    m_frameView->addSubview(view);
    view->setFrame(Rect{{QVPopoverView::Margin, QVPopoverView::Margin}, view->frame().size});
    view->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_frameView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    contentView()->setSubviews({m_frameView});
}

namespace {
// The panel's frame while the pop-up runs: enlarged by 15 % of its size (rounded up) on every side.
NS::Size popupGrowth(const NS::Size& size) { return {std::ceil(0.15 * size.width), std::ceil(0.15 * size.height)}; }
Rect integral(const Rect& r)
{
    const double x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
    return Rect{{x0, y0}, {std::ceil(NSMaxX(r)) - x0, std::ceil(NSMaxY(r)) - y0}};
}
} // namespace

void QVPopoverWindow::setContentViewSize(const NS::Size& size, const Rect& anchor, bool animate)
{
    const NS::Size panel{size.width + 2 * QVPopoverView::Margin, size.height + 2 * QVPopoverView::Margin};
    setFrame(windowFrameForSize(panel, anchor, arrowDirection()), true, animate);
}

void QVPopoverWindow::positionRelativeToRect(const Rect& anchor, QVPopoverArrowDirection direction, bool animate)
{
    setArrowDirection(direction);
    if (m_animationView) {
        // During the pop-up the panel is enlarged: place the real frame and keep the enlargement around it.
        m_originalWindowFrame = windowFrameForSize(m_originalWindowFrame.size, anchor, direction);
        const NS::Size g = popupGrowth(m_originalWindowFrame.size);
        setFrame(integral(NS::NSInsetRect(m_originalWindowFrame, -g.width, -g.height)), false);
        return;
    }
    setFrame(windowFrameForSize(frame().size, anchor, direction), true, animate);
}

void QVPopoverWindow::replaceSubviewOfContentViewWithView(const Ref<NS::View>& view)
{
    view->setFrame(Rect{NS::ZeroPoint, view->frame().size});
    view->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    contentView()->setSubviews({view});
}

CA::Transform3D QVPopoverWindow::transformForScale(double s, const NS::Size& size, QVPopoverArrowDirection direction)
{
    if (s == 1)
        return CA::Transform3D::identity();
    const double w = size.width, h = size.height, inset = QVPopoverView::ArrowInset;
    double tx = 0, ty = 0;
    switch (direction) {
    case QVPopoverArrowDirection::Up: ty = (1 - s) * std::ceil(h / 2 - inset); break;
    case QVPopoverArrowDirection::Down: ty = (1 - s) * std::ceil(inset - h / 2); break;
    case QVPopoverArrowDirection::Left: tx = std::ceil((1 - s) * (inset - w / 2)); break;
    case QVPopoverArrowDirection::Right: tx = std::ceil((1 - s) * (w / 2 - inset)); break;
    case QVPopoverArrowDirection::None: return CA::Transform3D::identity();
    }
    // Scaled about the layer's centre (its anchor point), then moved in the enclosing space.
    return CA::Transform3D::concat(CA::Transform3D::makeScale(s, s, 1), CA::Transform3D::makeTranslation(tx, ty, 1));
}

void QVPopoverWindow::popupWithParentWindow(const Ref<NS::Window>& parent, bool makeKey)
{
    willChangeValueForKey(QStringLiteral("animating"));
    m_animating = true;
    didChangeValueForKey(QStringLiteral("animating"));
    m_originalFirstResponder = firstResponder();
    const Ref<NS::Window> me = std::static_pointer_cast<NS::Window>(self());
    if (parent)
        parent->addChildWindow(me, 1);
    if (makeKey)
        makeKeyAndOrderFront(nullptr);

    // A picture of the frame and its content stands in for them while it scales.
    const Rect visible = m_frameView ? m_frameView->visibleRect() : Rect{NS::ZeroPoint, frame().size};
    Ref<NS::Image> snapshot;
    if (m_frameView && !NS::NSIsEmptyRect(visible)) {
        auto rep = m_frameView->bitmapImageRepForCachingDisplayInRect(visible);
        m_frameView->cacheDisplayInRect(visible, rep);
        snapshot = NS::make<NS::Image>(visible.size);
        snapshot->addRepresentation(rep);
    }
    m_animationView = NS::make<NS::View>(visible);
    auto host = CA::Layer::layer();
    m_animationView->setLayer(host);
    m_animationView->setWantsLayer(true);
    replaceSubviewOfContentViewWithView(m_animationView);

    m_originalWindowFrame = integral(frame());
    const NS::Size g = popupGrowth(m_originalWindowFrame.size);
    setFrame(integral(NS::NSInsetRect(m_originalWindowFrame, -g.width, -g.height)), false);
    m_originalLayerFrame = NS::NSOffsetRect(visible, g.width, g.height);
    CA::Transaction::begin();
    CA::Transaction::setDisableActions(true);
    host->setFrame(QRectF(0, 0, frame().size.width, frame().size.height));
    m_animationLayer = CA::Layer::layer();
    m_animationLayer->setFrame(QRectF(m_originalLayerFrame.origin.x, m_originalLayerFrame.origin.y,
                                      m_originalLayerFrame.size.width, m_originalLayerFrame.size.height));
    if (snapshot)
        m_animationLayer->setContents(NS::wrap(snapshot));
    m_animationLayer->setTransform(transformForScale(0.01, m_originalLayerFrame.size, arrowDirection()));
    host->addSublayer(m_animationLayer);
    CA::Transaction::commit();

    if (parent)
        setLevel(parent->level());
    if (parent)
        orderWindow(1, int(parent->windowNumber()));
    else
        orderFront(nullptr);
    displayIfNeeded();

    m_slow = isShiftHeld();
    m_growing = true;
    addAnimationToScale(1.15, m_slow ? 1.4 : 0.2);
    setAlphaValue(1.0);
}

void QVPopoverWindow::addAnimationToScale(double scale, double duration)
{
    if (!m_animationLayer)
        return;
    const CA::Transform3D target = transformForScale(scale, m_originalLayerFrame.size, arrowDirection());
    auto animation = CA::BasicAnimation::animationWithKeyPath(QStringLiteral("transform"));
    animation->setFromValue(QVariant::fromValue(m_animationLayer->transform()));
    animation->setToValue(QVariant::fromValue(target));
    animation->setDuration(duration);
    if (!m_animationDelegate)
        m_animationDelegate = std::make_shared<ScaleAnimationDelegate>(std::static_pointer_cast<QVPopoverWindow>(self()));
    animation->setDelegate(m_animationDelegate);
    CA::Transaction::begin();
    CA::Transaction::setDisableActions(true);
    m_animationLayer->setTransform(target);
    m_animationLayer->addAnimation(animation, QStringLiteral("transform"));
    CA::Transaction::commit();
}

void QVPopoverWindow::scaleAnimationDidStop(bool finished)
{
    if (!m_animationLayer)
        return;
    if (!finished) {
        // Interrupted: the real content comes back at once.
        CA::Transaction::begin();
        CA::Transaction::setDisableActions(true);
        m_animationLayer->setTransform(CA::Transform3D::identity());
        CA::Transaction::commit();
        cleanupAndRestoreViews();
        return;
    }
    if (m_growing) {
        m_growing = false;
        addAnimationToScale(1.0, m_slow ? 0.7 : 0.1);
        return;
    }
    NS::Weak<QVPopoverWindow> weak = std::static_pointer_cast<QVPopoverWindow>(self());
    m_stepTimer = NS::Timer::scheduledTimer(0.25, false, [weak](NS::Timer&) {
        if (auto window = weak.lock())
            window->cleanupAndRestoreViews();
    });
}

void QVPopoverWindow::cleanupAndRestoreViews()
{
    if (!m_animationView)
        return;
    m_stepTimer = nullptr;
    m_growing = false;
    // Unless something else took the panel over meanwhile (the poof puts a content view of its own).
    if (m_animationView->superview() == contentView().get()) {
        setFrame(m_originalWindowFrame, false);
        if (m_frameView)
            replaceSubviewOfContentViewWithView(m_frameView);
    }
    if (auto responder = m_originalFirstResponder.lock())
        makeFirstResponder(responder);
    m_originalFirstResponder.reset();
    m_animationView = nullptr;
    m_animationLayer = nullptr;
    willChangeValueForKey(QStringLiteral("animating"));
    m_animating = false;
    didChangeValueForKey(QStringLiteral("animating"));
    NS::NotificationCenter::defaultCenter().post(QVPopoverWindowDidEndFadeInAnimation, self());
}

Ref<QVPopoverWindowController> QVPopoverWindowController::make(const Ref<QVPopoverWindow>& window,
                                                               const Ref<NS::ViewController>& contentViewController)
{
    auto controller = NS::make<QVPopoverWindowController>();
    controller->m_contentViewController = contentViewController;
    controller->setWindow(window);
    return controller;
}

// --- QVPopover ------------------------------------------------------------------------------------------------

QVPopover::QVPopover() = default;

QVPopover::~QVPopover()
{
    stopObserving();
    if (m_window) {
        m_window->setPopover(nullptr);
        if (m_windowController)
            m_windowController->close();
        else
            m_window->close();
    }
}

QVPopoverArrowDirection QVPopover::arrowDirectionForEdge(unsigned long edge)
{
    switch (edge) {
    case QVMinXEdge: return QVPopoverArrowDirection::Right;
    case QVMinYEdge: return QVPopoverArrowDirection::Up;
    case QVMaxXEdge: return QVPopoverArrowDirection::Left;
    case QVMaxYEdge: return QVPopoverArrowDirection::Down;
    default: return QVPopoverArrowDirection::None;
    }
}

void QVPopover::send(const QString& name, void (QVPopoverDelegate::*method)(const NS::Notification&),
                     const QVariantMap& info)
{
    const NS::Notification note(name, self(), info);
    // The delegate hears first.
    if (auto* d = dynamic_cast<QVPopoverDelegate*>(m_delegate.lock().get()))
        (d->*method)(note);
    NS::NotificationCenter::defaultCenter().post(note);
}

void QVPopover::setPopoverWindowCanBecomeKeyWindow(bool on)
{
    m_canBecomeKey = on;
    if (m_window)
        m_window->setCanBecomeKeyWindow(on);
}

Rect QVPopover::positioningRectRelativeToScreen() const
{
    const Rect inWindow = m_positioningView ? m_positioningView->convertRectToView(m_positioningRect, nullptr) : NS::ZeroRect;
    return m_positioningWindow ? m_positioningWindow->convertRectToScreen(inWindow) : NS::ZeroRect;
}

void QVPopover::makePopoverWindow()
{
    if (m_windowController)
        m_windowController->close();
    else if (m_window)
        m_window->close();
    m_windowController = nullptr;
    m_window = NS::make<QVPopoverWindow>(m_nonactivating ? unsigned(NS::WindowStyleMaskNonactivatingPanel) : 0u);
    m_window->setCanBecomeKeyWindow(m_canBecomeKey);
    m_window->setDelegate(std::dynamic_pointer_cast<NS::WindowDelegate>(self()));
    m_window->setPopover(this);
    m_windowController = QVPopoverWindowController::make(m_window, m_contentViewController);
    if (m_canDetachUsingMouseDrag)
        m_window->setMovableByWindowBackground(true);
}

void QVPopover::panelDidMove()
{
    // Only the user dragging the panel by its background detaches it; the popover's own placing does not.
    if (!m_canDetachUsingMouseDrag || !m_window || m_closing)
        return;
    auto app = NS::Application::sharedApplicationIfExists();
    auto event = app ? app->currentEvent() : nullptr;
    if (!event || event->type() != NS::EventType::LeftMouseDragged || event->window().get() != m_window.get())
        return;
    detachWithOffset(0, false, true);
}

Ref<QVPopoverWindowController> QVPopover::detachWithOffset(double offset, bool relativeToParentWindow, bool usingMouseDrag)
{
    if (!m_shown || m_closing || !m_window)
        return nullptr;
    // All three live on until this call is over, whoever lets go of them.
    auto keep = self();
    const Ref<QVPopoverWindow> window = m_window;
    const Ref<QVPopoverWindowController> controller = m_windowController;
    window->setPopover(nullptr);
    send(QVPopoverWillDetachNotification, &QVPopoverDelegate::popoverWillDetach,
         {{QVPopoverDetachedUsingMouseKey, usingMouseDrag}, {QVPopoverWindowToDetachKey, NS::wrap(window)}});
    NS::Window* parent = window->parentWindow();
    const Rect parentFrame = parent ? parent->frame() : NS::ZeroRect;
    window->setDelegate(nullptr);
    if (parent)
        parent->removeChildWindow(window);
    m_window = nullptr;
    m_windowController = nullptr;
    closeWithAnimation(false, false);

    window->setMovableByWindowBackground(true);
    const QVPopoverArrowDirection d = window->arrowDirection();
    window->setArrowDirection(QVPopoverArrowDirection::None);
    if (offset != 0 && d != QVPopoverArrowDirection::None) {
        // Away from the anchor: the side opposite the arrow.
        Rect f = window->frame();
        if (!relativeToParentWindow) {
            NS::Point v{0, 0};
            switch (d) {
            case QVPopoverArrowDirection::Up: v = {0, -1}; break;   // panel below the anchor: further down
            case QVPopoverArrowDirection::Down: v = {0, 1}; break;  // panel above: further up
            case QVPopoverArrowDirection::Left: v = {1, 0}; break;  // panel to the right: further right
            case QVPopoverArrowDirection::Right: v = {-1, 0}; break; // panel to the left: further left
            case QVPopoverArrowDirection::None: break;
            }
            f.origin.x += offset * v.x;
            f.origin.y += offset * v.y;
        } else {
            switch (d) {
            case QVPopoverArrowDirection::Down: f.origin.y = NSMaxY(parentFrame) + offset; break;
            case QVPopoverArrowDirection::Up: f.origin.y = NSMinY(parentFrame) - offset - f.size.height; break;
            case QVPopoverArrowDirection::Right: f.origin.x = NSMinX(parentFrame) - offset - f.size.width; break;
            case QVPopoverArrowDirection::Left: f.origin.x = NSMaxX(parentFrame) + offset; break;
            case QVPopoverArrowDirection::None: break;
            }
        }
        window->setFrame(f, true, true);
    }
    send(QVPopoverDidDetachNotification, &QVPopoverDelegate::popoverDidDetach,
         {{QVPopoverDetachedUsingMouseKey, usingMouseDrag}, {QVPopoverDetachedWindowControllerKey, NS::wrap(controller)}});
    return controller;
}

void QVPopover::showRelativeToRect(const Rect& rect, const Ref<NS::View>& view, unsigned long preferredEdge)
{
    static const QString method = QStringLiteral("-[QVPopover showRelativeToRect:ofView:preferredEdge:]");
    if (!m_contentViewController)
        NS::Exception::raise(NS::InternalInconsistencyException,
                             QStringLiteral("%1 called with no contentViewController set").arg(method));
    if (!m_contentViewController->view())
        NS::Exception::raise(NS::InternalInconsistencyException,
                             QStringLiteral("%1 called with [contentViewController view] == nil").arg(method));
    m_positioningRect = isZeroRect(rect) ? (view ? view->bounds() : NS::ZeroRect) : rect;
    m_positioningView = view;
    m_positioningWindow = view ? view->windowRef() : nullptr;
    m_preferredEdge = preferredEdge;
    const QVPopoverArrowDirection direction = arrowDirectionForEdge(preferredEdge);
    if (m_shown) {
        m_window->positionRelativeToRect(positioningRectRelativeToScreen(), direction, m_animates);
        return;
    }
    m_selfWhileShown = self();
    makePopoverWindow();
    m_window->setPopoverContentView(m_contentViewController->view(), positioningRectRelativeToScreen(), direction, false);
    m_window->positionRelativeToRect(positioningRectRelativeToScreen(), direction, false);
    observe();
    send(QVPopoverWillShowNotification, &QVPopoverDelegate::popoverWillShow);
    willChangeValueForKey(QStringLiteral("shown"));
    m_window->popupWithParentWindow(m_positioningWindow, m_canBecomeKey && m_makeKey);
    m_shown = true;
    didChangeValueForKey(QStringLiteral("shown"));
}

void QVPopover::observe()
{
    auto& center = NS::NotificationCenter::defaultCenter();
    NS::Weak<QVPopover> weak = std::static_pointer_cast<QVPopover>(self());
    const auto on = [&](const QString& name, const NS::Object* sender, std::function<void(QVPopover&, const NS::Notification&)> f) {
        m_observations.push_back(center.addObserver(name, sender, [weak, f](const NS::Notification& note) {
            if (auto popover = weak.lock())
                f(*popover, note);
        }));
    };
    on(NS::ApplicationDidResignActiveNotification, nullptr, [](QVPopover& p, const NS::Notification&) {
        if (p.m_behavior == QVPopoverBehavior::Transient)
            p.performClose(p.self());
    });
    if (m_positioningWindow) {
        on(NS::WindowWillCloseNotification, m_positioningWindow.get(),
           [](QVPopover& p, const NS::Notification&) { p.closeWithAnimation(false, true); });
        on(NS::WindowDidResizeNotification, m_positioningWindow.get(), [](QVPopover& p, const NS::Notification&) {
            if (p.m_window)
                p.m_window->positionRelativeToRect(p.positioningRectRelativeToScreen(), p.m_window->arrowDirection(), false);
        });
        on(NS::WindowDidResignMainNotification, m_positioningWindow.get(),
           [](QVPopover& p, const NS::Notification& note) { p.windowDidResignKeyOrMain(note); });
    }
    if (m_positioningView)
        on(NS::ViewFrameDidChangeNotification, m_positioningView.get(), [](QVPopover& p, const NS::Notification&) {
            if (p.m_window)
                p.m_window->positionRelativeToRect(p.positioningRectRelativeToScreen(), p.m_window->arrowDirection(), false);
        });
    on(NS::WindowDidResignKeyNotification, m_window.get(),
       [](QVPopover& p, const NS::Notification& note) { p.windowDidResignKeyOrMain(note); });
    on(QVPopoverWindowDidEndFadeInAnimation, m_window.get(), [](QVPopover& p, const NS::Notification&) { p.windowDidEndFadeIn(); });
    on(NS::WindowDidMoveNotification, m_window.get(), [](QVPopover& p, const NS::Notification&) { p.panelDidMove(); });
    if (auto app = NS::Application::sharedApplicationIfExists())
        m_clickObserver = app->addEventFetchObserver([weak](const Ref<NS::Event>& event, bool) {
            if (auto popover = weak.lock())
                popover->willProcessMouseClick(event);
        });
}

void QVPopover::stopObserving()
{
    for (const auto& token : m_observations)
        NS::NotificationCenter::defaultCenter().removeObserver(token);
    m_observations.clear();
    if (m_clickObserver)
        if (auto app = NS::Application::sharedApplicationIfExists())
            app->removeEventFetchObserver(m_clickObserver);
    m_clickObserver = 0;
}

void QVPopover::windowDidEndFadeIn()
{
    if (m_delayedContentSize) {
        const NS::Size size = *m_delayedContentSize;
        m_delayedContentSize.reset();
        NS::Weak<QVPopover> weak = std::static_pointer_cast<QVPopover>(self());
        NS::performOnMainThread([weak, size] {
            if (auto popover = weak.lock())
                popover->setContentSize(size);
        }, false);
    }
    send(QVPopoverDidShowNotification, &QVPopoverDelegate::popoverDidShow);
}

NS::Size QVPopover::contentSize() const
{
    return m_window && m_window->popoverView() ? m_window->popoverView()->bounds().size : NS::ZeroSize;
}

void QVPopover::setContentSize(const NS::Size& size)
{
    if (m_window && m_window->isAnimating()) {
        m_delayedContentSize = size;
        return;
    }
    if (m_window)
        m_window->setContentViewSize(size, positioningRectRelativeToScreen(), m_animates);
}

void QVPopover::setContentViewController(const Ref<NS::ViewController>& controller)
{
    if (controller == m_contentViewController)
        return;
    m_contentViewController = controller;
    if (m_shown && m_window && controller && controller->view()) {
        m_window->setPopoverContentView(controller->view(), positioningRectRelativeToScreen(), m_window->arrowDirection(), m_animates);
        m_window->positionRelativeToRect(positioningRectRelativeToScreen(), m_window->arrowDirection(), m_animates);
    }
}

void QVPopover::performClose(const NS::ObjectRef&)
{
    if (auto* d = dynamic_cast<QVPopoverDelegate*>(m_delegate.lock().get()))
        if (!d->popoverShouldClose(this).value_or(true))
            return;
    closeWithAnimation(m_animates, true);
}

void QVPopover::close()
{
    for (QVPopover* child : childPopovers())
        child->closeWithAnimation(child->m_animates, true);
    closeWithAnimation(m_animates, true);
}

void QVPopover::cancelOperation(const NS::ObjectRef& sender)
{
    if (m_behavior != QVPopoverBehavior::ApplicationDefined)
        performClose(sender);
}

NS::ActionHandler QVPopover::actionHandler(const QString& action)
{
    if (action == u"performClose:")
        return [this](const NS::ObjectRef& sender) { performClose(sender); };
    if (action == u"cancelOperation:" || action == u"cancel:")
        return [this](const NS::ObjectRef& sender) { cancelOperation(sender); };
    return NS::Responder::actionHandler(action);
}

void QVPopover::closeWithAnimation(bool animate, bool sendDidClose)
{
    if (!m_shown || m_closing)
        return;
    m_closing = true;
    stopObserving();
    willChangeValueForKey(QStringLiteral("shown"));
    auto keep = self();
    Ref<QVPopoverWindow> window = m_window;
    NS::Weak<QVPopover> weak = std::static_pointer_cast<QVPopover>(self());
    NS::AnimationContext::runAnimationGroup(
        [&](NS::AnimationContext& context) {
            context.setDuration(animate ? 0.25 : 0);
            if (window)
                NS::WindowAnimator(window).setAlphaValue(0);
        },
        [weak, window, sendDidClose] {
            auto popover = weak.lock();
            if (!popover)
                return;
            if (window) {
                if (auto* parent = window->parentWindow())
                    parent->removeChildWindow(window);
                window->orderOut(nullptr);
            }
            popover->m_shown = false;
            popover->m_closing = false;
            popover->didChangeValueForKey(QStringLiteral("shown"));
            if (sendDidClose)
                popover->send(QVPopoverDidCloseNotification, &QVPopoverDelegate::popoverDidClose);
            popover->m_contentViewController = nullptr;
            popover->m_positioningView = nullptr;
            popover->m_positioningWindow = nullptr;
            if (window) {
                window->setPopover(nullptr);
                if (popover->m_windowController)
                    popover->m_windowController->close();
                else
                    window->close();
            }
            popover->m_windowController = nullptr;
            popover->m_window = nullptr;
            auto release = std::move(popover->m_selfWhileShown);
        });
}

bool QVPopover::mouseInPositioningView(const Ref<NS::Event>& event) const
{
    const auto type = event->type();
    if (type != NS::EventType::LeftMouseDown && type != NS::EventType::LeftMouseUp)
        return false;
    if (!m_positioningView || event->window().get() != m_positioningView->window())
        return false;
    const NS::Point p = m_positioningView->convertPointFromView(event->locationInWindow(), nullptr);
    return m_positioningView->mouseInRect(p, m_positioningRect);
}

QVPopover* QVPopover::rootPopover()
{
    QVPopover* root = this;
    for (NS::Window* w = m_window ? m_window->parentWindow() : nullptr; w; w = w->parentWindow()) {
        auto* panel = dynamic_cast<QVPopoverWindow*>(w);
        if (!panel)
            break;
        if (panel->popover())
            root = panel->popover();
    }
    return root;
}

NS::Window* QVPopover::firstNonPopoverWindowParent() const
{
    NS::Window* w = m_window ? m_window->parentWindow() : nullptr;
    while (w && dynamic_cast<QVPopoverWindow*>(w))
        w = w->parentWindow();
    return w;
}

std::vector<QVPopover*> QVPopover::childPopovers() const
{
    std::vector<QVPopover*> out;
    if (!m_window)
        return out;
    for (const auto& child : m_window->childWindows())
        if (auto* panel = dynamic_cast<QVPopoverWindow*>(child.get()); panel && panel->popover()) {
            out.push_back(panel->popover());
            for (QVPopover* nested : panel->popover()->childPopovers())
                out.push_back(nested);
        }
    return out;
}

void QVPopover::willProcessMouseClick(const Ref<NS::Event>& event)
{
    const auto type = event->type();
    if (type != NS::EventType::LeftMouseDown && type != NS::EventType::LeftMouseUp && type != NS::EventType::RightMouseDown)
        return;
    NS::Window* w = event->window().get();
    if (!w || !m_window)
        return;
    auto keep = self();
    if (m_behavior == QVPopoverBehavior::Semitransient) {
        NS::Window* ancestor = firstNonPopoverWindowParent();
        if (type == NS::EventType::LeftMouseDown) {
            m_leftMouseDownWasInControlView = rootPopover()->mouseInPositioningView(event);
            m_windowOfMouseDown = w;
            m_rootParentFrame = ancestor ? ancestor->frame() : NS::ZeroRect;
            m_rootParentWasMain = ancestor && ancestor->isMainWindow();
        } else if (type == NS::EventType::LeftMouseUp) {
            if (m_ignoreNextMouseUp) {
                m_ignoreNextMouseUp = false;
                return;
            }
            if (m_leftMouseDownWasInControlView || m_windowOfMouseDown == m_window.get() || mouseInPositioningView(event))
                return;
            if (m_windowOfMouseDown == ancestor && ancestor && w->frame() == m_rootParentFrame &&
                ancestor->isMainWindow() == m_rootParentWasMain) {
                // A click in the parent window's content, not a drag of the window: close a moment later.
                NS::Weak<QVPopover> weak = std::static_pointer_cast<QVPopover>(self());
                NS::Weak<NS::Window> weakWindow = std::static_pointer_cast<NS::Window>(w->self());
                const Rect remembered = m_rootParentFrame;
                NS::Timer::scheduledTimer(0.1, false, [weak, weakWindow, remembered](NS::Timer&) {
                    auto popover = weak.lock();
                    auto window = weakWindow.lock();
                    if (popover && window && window->frame() == remembered)
                        popover->performClose(nullptr);
                });
                return;
            }
            if (m_windowOfMouseDown == ancestor)
                return;
            if (m_window && m_windowOfMouseDown == m_window->parentWindow())
                performClose(nullptr);
        } else {
            performClose(nullptr);
        }
        return;
    }
    if (m_behavior == QVPopoverBehavior::Transient &&
        (type == NS::EventType::LeftMouseDown || type == NS::EventType::RightMouseDown)) {
        for (NS::Window* up = w; up; up = up->parentWindow()) {
            if (up == m_window.get())
                return; // this panel or a popover nested in it
            if (!dynamic_cast<QVPopoverWindow*>(up))
                break;
        }
        performClose(nullptr);
    }
}

void QVPopover::windowDidResignKeyOrMain(const NS::Notification& note)
{
    if (m_behavior != QVPopoverBehavior::Transient)
        return;
    if (note.sender() == m_window.get() && note.name() == NS::WindowDidResignKeyNotification) {
        for (const auto& child : m_window->childWindows())
            if (dynamic_cast<QVPopoverWindow*>(child.get()))
                return;
        performClose(nullptr);
    } else if (note.sender() == m_positioningWindow.get() && note.name() == NS::WindowDidResignMainNotification) {
        auto app = NS::Application::sharedApplicationIfExists();
        if (app && app->keyWindow() == m_window.get())
            return;
        performClose(nullptr);
    }
}

void QVPopover::hidePopoverWithPoofAnimationUsingContentImage(const Ref<NS::Image>& picture)
{
    const NS::Size size = picture ? picture->size() : NS::ZeroSize;
    const Rect frame = QVPoofFrame(m_window ? m_window->frame() : NS::ZeroRect, size);
    const QRectF bounds(0, 0, size.width, size.height);
    auto container = NS::make<CA::Layer>();
    container->setFrame(bounds);
    auto sprite = NS::make<QVSpriteLayer>();
    auto poof = NS::Image::imageNamed(QStringLiteral("poof"));
    sprite->setFrame(bounds);
    sprite->setImage(poof);
    sprite->setNumberOfSprites(5);
    sprite->setSpriteSize(poof ? NS::Size{poof->size().width, poof->size().height / 5} : NS::ZeroSize);
    sprite->setOpacity(0);
    auto content = NS::make<CA::Layer>();
    content->setFrame(bounds);
    content->setContents(NS::wrap(picture));
    content->setOpacity(1);
    container->addSublayer(content);
    container->addSublayer(sprite);
    auto host = NS::make<NS::View>(Rect{NS::ZeroPoint, size});
    host->setLayer(container);
    host->setWantsLayer(true);
    if (m_window) {
        if (auto* parent = m_window->parentWindow())
            parent->removeChildWindow(m_window);
        m_window->setFrame(frame, true);
        m_window->setContentView(host);
    }
    const auto keyframes = [](const QString& keyPath, const QVariantList& values) {
        auto a = CA::KeyframeAnimation::animationWithKeyPath(keyPath);
        a->setValues(values);
        a->setDuration(0.35);
        a->setRepeatCount(1);
        a->setRemovedOnCompletion(false);
        a->setFillMode(CA::kCAFillModeForwards);
        a->setBeginTime(CA::CACurrentMediaTime());
        a->setTimingFunction(CA::MediaTimingFunction::functionWithName(CA::kCAMediaTimingFunctionLinear));
        return a;
    };
    NS::Weak<QVPopover> weak = std::static_pointer_cast<QVPopover>(self());
    CA::Transaction::begin();
    CA::Transaction::setCompletionBlock([weak, host] {
        if (auto popover = weak.lock()) {
            popover->setAnimates(false);
            popover->close();
        }
    });
    sprite->addAnimation(keyframes(QStringLiteral("spriteState"), {0.0, 4.0, 0.0}), QStringLiteral("spriteAnimation"));
    sprite->addAnimation(keyframes(QStringLiteral("opacity"), {0.0, 1.0, 0.0}), QStringLiteral("fadeInOutAnimation"));
    content->addAnimation(keyframes(QStringLiteral("opacity"), {1.0, 1.0, 0.0, 0.0}), QStringLiteral("fade"));
    CA::Transaction::commit();
}
