#include "FWAConnectionAlertPanel.h"

#include "appkit/Color.h"
#include "appkit/Event.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

NS_DEFINE_CLASS(FWAConnectionAlertPanel, 0)

FWAConnectionAlertPanel::FWAConnectionAlertPanel(const NS::Rect& contentRect, unsigned styleMask,
                                                 NS::BackingStoreType backing, bool defer)
    : FWAStubbornPanel(contentRect, styleMask, backing, defer)
{
    setOpaque(false);
    setBackgroundColor(NS::Color::clearColor());
}

FWAConnectionAlertPanel::~FWAConnectionAlertPanel()
{
    stopWatchdog();
}

quint64 FWAConnectionAlertPanel::currentModifierFlags()
{
    return NS::Event::modifierFlagsNow() & ModifierMask;
}

bool FWAConnectionAlertPanel::filterKeyDown(const NS::Ref<NS::Event>& event)
{
    if (!FWAStubbornPanel::filterKeyDown(event))
        return false;
    auto delegate = m_alertDelegate.lock();
    return !delegate || delegate->shouldSendKeyDownEvent(this, event);
}

void FWAConnectionAlertPanel::sendEvent(const NS::Ref<NS::Event>& event)
{
    // Modifier changes are reported whichever view is first responder.
    if (event && event->type() == NS::EventType::FlagsChanged) {
        flagsChanged(event);
        return;
    }
    FWAStubbornPanel::sendEvent(event);
}

void FWAConnectionAlertPanel::flagsChanged(const NS::Ref<NS::Event>& event)
{
    if (auto delegate = m_alertDelegate.lock(); delegate && event)
        delegate->flagsChanged(this, event->modifierFlags());
}

void FWAConnectionAlertPanel::makeKeyAndOrderFront(const NS::ObjectRef& sender)
{
    if (auto delegate = m_alertDelegate.lock())
        delegate->flagsChanged(this, currentModifierFlags());
    if (!m_watchdogTimer) {
        std::weak_ptr<FWAConnectionAlertPanel> weak = std::static_pointer_cast<FWAConnectionAlertPanel>(self());
        m_watchdogTimer = NS::Timer::timer(WatchdogInterval, true, [weak](NS::Timer&) {
            if (auto panel = weak.lock())
                panel->watchdogTimerFired();
        });
        NS::RunLoop::current()->addTimer(m_watchdogTimer, NS::RunLoopCommonModes);
    }
    FWAStubbornPanel::makeKeyAndOrderFront(sender);
}

void FWAConnectionAlertPanel::orderOut(const NS::ObjectRef& sender)
{
    FWAStubbornPanel::orderOut(sender);
    stopWatchdog();
}

void FWAConnectionAlertPanel::stopWatchdog()
{
    if (m_watchdogTimer)
        m_watchdogTimer->invalidate();
    m_watchdogTimer.reset();
}

void FWAConnectionAlertPanel::watchdogTimerFired()
{
    if (auto delegate = m_alertDelegate.lock())
        delegate->connectionAlertPanelWatchdog(this);
}
