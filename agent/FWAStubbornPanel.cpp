#include "FWAStubbornPanel.h"

#include "QVAnimations.h"

#include "appkit/AnimationContext.h"
#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Screen.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <algorithm>

NS_DEFINE_CLASS(FWAStubbornPanel, 0)

namespace {
std::function<bool()>& setupAssistantSource()
{
    static std::function<bool()> source;
    return source;
}
} // namespace

FWAStubbornPanel::FWAStubbornPanel(const NS::Rect& contentRect, unsigned styleMask, NS::BackingStoreType backing,
                                   bool defer)
    : NS::Panel(contentRect, styleMask, backing, defer),
      m_lastOrderFrontTimestamp(NS::Date::distantPast().timeIntervalSinceReferenceDate())
{
    // An alert waits for its answer on screen whatever program the person turns to (a panel would hide with
    // its program's deactivation, and the agent is deactivated by any click elsewhere or a late focus change
    // of the window system: the connection would wait unseen until its timeout).
    setCanHide(false);
    setHidesOnDeactivate(false);
    setMovableByWindowBackground(false);
    setCollectionBehavior(NS::WindowCollectionBehaviorCanJoinAllSpaces | NS::WindowCollectionBehaviorStationary);
}

bool FWAStubbornPanel::isOSXSetupAssistantActive()
{
    const auto& source = setupAssistantSource();
    return source && source();
}

void FWAStubbornPanel::setSetupAssistantActiveSource(std::function<bool()> source)
{
    setupAssistantSource() = std::move(source);
}

void FWAStubbornPanel::setMode(quint64 mode)
{
    m_mode = mode;
    updateStyleMaskForCurrentMode();
}

void FWAStubbornPanel::updateStyleMaskForCurrentMode()
{
    const bool nonactivating = m_mode == ModeNeverActivate || (m_mode == ModeAutomatic && isOSXSetupAssistantActive());
    unsigned mask = styleMask();
    if (nonactivating)
        mask |= NS::WindowStyleMaskNonactivatingPanel;
    else
        mask &= ~unsigned(NS::WindowStyleMaskNonactivatingPanel);
    if (mask != styleMask())
        setStyleMask(mask);
}

bool FWAStubbornPanel::shouldActivateAppWhenOrderingFront() const
{
    if (m_mode == ModeAlwaysActivate)
        return true;
    if (m_mode == ModeNeverActivate)
        return false;
    return !isOSXSetupAssistantActive();
}

bool FWAStubbornPanel::shouldSendEvent(const NS::Ref<NS::Event>& event)
{
    if (!event || event->type() != NS::EventType::KeyDown)
        return true;
    if (NS::Clock::now() - m_lastOrderFrontTimestamp >= KeyGuardInterval)
        return true;
    if (auto app = NS::Application::sharedApplicationIfExists())
        app->beep();
    QVWindowShakeAnimator::shakeWindow(std::static_pointer_cast<NS::Window>(self()), 4, 8);
    return false;
}

bool FWAStubbornPanel::filterKeyDown(const NS::Ref<NS::Event>& event)
{
    return shouldSendEvent(event);
}

bool FWAStubbornPanel::filteredVerdict(const NS::Ref<NS::Event>& event)
{
    // A key-down may reach performKeyEquivalent and then sendEvent: it is judged (and refused) once.
    if (m_filteredEvent.lock() != event) {
        m_filteredEvent = event;
        m_filteredVerdict = filterKeyDown(event);
    }
    return m_filteredVerdict;
}

void FWAStubbornPanel::sendEvent(const NS::Ref<NS::Event>& event)
{
    if (event && event->type() == NS::EventType::KeyDown && !filteredVerdict(event))
        return;
    NS::Panel::sendEvent(event);
}

bool FWAStubbornPanel::performKeyEquivalent(const NS::Ref<NS::Event>& event)
{
    if (event && event->type() == NS::EventType::KeyDown && !filteredVerdict(event))
        return true; // consumed: refused
    return NS::Panel::performKeyEquivalent(event);
}

NS::Point FWAStubbornPanel::draggedOrigin(const NS::Point& mouse, const NS::Point& grab, const NS::Size& size,
                                          const NS::Rect& visible)
{
    NS::Point origin{mouse.x - grab.x, mouse.y - grab.y};
    origin.x = std::max(origin.x, NS::NSMinX(visible));
    origin.y = std::max(origin.y, NS::NSMinY(visible));
    if (origin.x + size.width > NS::NSMaxX(visible))
        origin.x = NS::NSMaxX(visible) - size.width;
    if (origin.y + size.height > NS::NSMaxY(visible))
        origin.y = NS::NSMaxY(visible) - size.height;
    return origin;
}

void FWAStubbornPanel::mouseDown(const NS::Ref<NS::Event>& event)
{
    auto app = NS::Application::sharedApplicationIfExists();
    if (!event || !app)
        return;
    const NS::Point grab = event->locationInWindow();
    for (;;) {
        auto next = app->nextEventMatchingMask(NS::EventMaskBits::LeftMouseDragged | NS::EventMaskBits::LeftMouseUp, NS::Date::distantFuture(),
                                               NS::EventTrackingRunLoopMode, true);
        if (!next || next->type() == NS::EventType::LeftMouseUp)
            break;
        const NS::Point mouse = convertPointToScreen(next->locationInWindow());
        const auto screen = this->screen() ? this->screen() : NS::Screen::mainScreen();
        const NS::Rect visible = screen ? screen->visibleFrame() : frame();
        setFrameOrigin(draggedOrigin(mouse, grab, frame().size, visible));
    }
}

bool FWAStubbornPanel::prepareOrderFront()
{
    m_lastOrderFrontTimestamp = NS::Clock::now();
    const bool wasVisible = isVisible();
    if (!wasVisible)
        setAlphaValue(0);
    if (m_mode == ModeAutomatic)
        updateStyleMaskForCurrentMode();
    if (shouldActivateAppWhenOrderingFront())
        if (auto app = NS::Application::sharedApplicationIfExists())
            app->activateIgnoringOtherApps(true);
    return wasVisible;
}

void FWAStubbornPanel::finishOrderFront(bool wasVisible)
{
    if (wasVisible)
        return;
    center();
    NS::WindowAnimator(std::static_pointer_cast<NS::Window>(self())).setAlphaValue(1);
}

void FWAStubbornPanel::makeKeyAndOrderFront(const NS::ObjectRef& sender)
{
    const bool wasVisible = prepareOrderFront();
    NS::Panel::makeKeyAndOrderFront(sender);
    finishOrderFront(wasVisible);
}

void FWAStubbornPanel::orderFront(const NS::ObjectRef& sender)
{
    const bool wasVisible = prepareOrderFront();
    NS::Panel::orderFront(sender);
    finishOrderFront(wasVisible);
}

void FWAStubbornPanel::orderFrontRegardless()
{
    const bool wasVisible = prepareOrderFront();
    NS::Panel::orderFrontRegardless();
    finishOrderFront(wasVisible);
}
