#include "QVPopover.h"

#include "appkit/AnimationContext.h"
#include "appkit/Application.h"
#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Gradient.h"
#include "appkit/Image.h"
#include "QVAnimations.h"
#include "quartzcore/Animation.h"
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

namespace {
bool isZeroRect(const Rect& r) { return r.origin.x == 0 && r.origin.y == 0 && r.size.width == 0 && r.size.height == 0; }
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
    auto path = outlineWithInset(lineWidth / 2);
    static const auto gradient = NS::Gradient::gradientWithStartingColor(NS::Color::colorWithCalibratedWhite(0.95, 1),
                                                                         NS::Color::colorWithCalibratedWhite(0.9, 1));
    static const auto stroke = NS::Color::colorWithCalibratedWhite(0.3, 0.5);
    NS::Color::whiteColor()->set();
    path->fill();
    gradient->drawInBezierPath(*path, 90);
    stroke->set();
    path->setLineWidth(lineWidth);
    path->stroke();
}

// --- QVPopoverWindow ------------------------------------------------------------------------------------------

QVPopoverWindow::QVPopoverWindow(unsigned styleMask) : NS::Panel(NS::ZeroRect, styleMask)
{
    setAlphaValue(0);
    setReleasedWhenClosed(false);
    // A panel hides when the application resigns active; a popover stays (transient ones close instead).
    setHidesOnDeactivate(false);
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

void QVPopoverWindow::setContentViewSize(const NS::Size& size, const Rect& anchor, bool animate)
{
    const NS::Size panel{size.width + 2 * QVPopoverView::Margin, size.height + 2 * QVPopoverView::Margin};
    setFrame(windowFrameForSize(panel, anchor, arrowDirection()), true, animate);
}

void QVPopoverWindow::positionRelativeToRect(const Rect& anchor, QVPopoverArrowDirection direction, bool animate)
{
    setArrowDirection(direction);
    setFrame(windowFrameForSize(frame().size, anchor, direction), true, animate);
}

void QVPopoverWindow::scheduleStep(double delay, std::function<void()> step)
{
    NS::Weak<QVPopoverWindow> weak = std::static_pointer_cast<QVPopoverWindow>(self());
    m_stepTimer = NS::Timer::scheduledTimer(delay, false, [weak, step = std::move(step)](NS::Timer&) {
        if (auto window = weak.lock())
            step();
    });
}

void QVPopoverWindow::popupWithParentWindow(const Ref<NS::Window>& parent, bool makeKey)
{
    willChangeValueForKey(QStringLiteral("animating"));
    m_animating = true;
    didChangeValueForKey(QStringLiteral("animating"));
    if (parent) {
        parent->addChildWindow(std::static_pointer_cast<NS::Window>(self()), 1);
        setLevel(parent->level());
    }
    if (makeKey)
        makeKeyAndOrderFront(nullptr);
    else
        orderFront(nullptr);
    setAlphaValue(1.0);
    // Grows past full size, settles, then shows the real content after a pause.
    const double slow = isShiftHeld() ? 7 : 1;
    scheduleStep(0.2 * slow, [this, slow] { scheduleStep(0.1 * slow, [this] { scheduleStep(0.25, [this] { restore(); }); }); });
}

void QVPopoverWindow::restore()
{
    m_stepTimer = nullptr;
    willChangeValueForKey(QStringLiteral("animating"));
    m_animating = false;
    didChangeValueForKey(QStringLiteral("animating"));
    NS::NotificationCenter::defaultCenter().post(QVPopoverWindowDidEndFadeInAnimation, self());
}

// --- QVPopover ------------------------------------------------------------------------------------------------

QVPopover::QVPopover() = default;

QVPopover::~QVPopover()
{
    stopObserving();
    if (m_window) {
        m_window->setPopover(nullptr);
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

void QVPopover::send(const QString& name, void (QVPopoverDelegate::*method)(const NS::Notification&))
{
    const NS::Notification note(name, self());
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
    if (m_window)
        m_window->close();
    m_window = NS::make<QVPopoverWindow>(0u);
    m_window->setCanBecomeKeyWindow(m_canBecomeKey);
    m_window->setDelegate(std::dynamic_pointer_cast<NS::WindowDelegate>(self()));
    m_window->setPopover(this);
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
            NS::WindowAnimator(window).setAlphaValue(0);
        },
        [weak, window, sendDidClose] {
            auto popover = weak.lock();
            if (!popover)
                return;
            if (auto* parent = window->parentWindow())
                parent->removeChildWindow(window);
            window->orderOut(nullptr);
            popover->m_shown = false;
            popover->m_closing = false;
            popover->didChangeValueForKey(QStringLiteral("shown"));
            if (sendDidClose)
                popover->send(QVPopoverDidCloseNotification, &QVPopoverDelegate::popoverDidClose);
            popover->m_contentViewController = nullptr;
            popover->m_positioningView = nullptr;
            popover->m_positioningWindow = nullptr;
            window->setPopover(nullptr);
            window->close();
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
