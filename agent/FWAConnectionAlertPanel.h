#pragma once
// The connection alert's window: a stubborn panel that is not opaque (only its background view's rounded
// shape shows), asks its delegate before delivering a key-down, reports modifier changes (and the modifiers
// held when it is made key and ordered front), and ticks a 0.25 s watchdog while it is shown.

#include "FWAStubbornPanel.h"

#include <memory>

namespace NS {
class Timer;
}

class FWAConnectionAlertPanel;

class FWAConnectionAlertPanelDelegate {
public:
    virtual ~FWAConnectionAlertPanelDelegate() = default;
    // Every key-down that passed the key guard; false drops it.
    virtual bool shouldSendKeyDownEvent(FWAConnectionAlertPanel* panel, const NS::Ref<NS::Event>& event) = 0;
    // Every modifier change, and once when the panel is made key and ordered front.
    virtual void flagsChanged(FWAConnectionAlertPanel* panel, quint64 modifierFlags) = 0;
    // Every 0.25 s while the panel is shown.
    virtual void connectionAlertPanelWatchdog(FWAConnectionAlertPanel* panel) = 0;
};

class FWAConnectionAlertPanel : public FWAStubbornPanel {
    NS_OBJECT(FWAConnectionAlertPanel, FWAStubbornPanel)
public:
    static constexpr double WatchdogInterval = 0.25;
    static constexpr quint64 ModifierMask = 0x1E0000; // Shift, Control, Option, Command

    FWAConnectionAlertPanel(const NS::Rect& contentRect, unsigned styleMask,
                            NS::BackingStoreType backing = NS::BackingStoreType::Buffered, bool defer = false);
    ~FWAConnectionAlertPanel() override;

    std::shared_ptr<FWAConnectionAlertPanelDelegate> alertDelegate() const { return m_alertDelegate.lock(); }
    void setAlertDelegate(const std::shared_ptr<FWAConnectionAlertPanelDelegate>& delegate) { m_alertDelegate = delegate; }

    static quint64 currentModifierFlags();
    bool hasWatchdogTimer() const { return bool(m_watchdogTimer); }

    void sendEvent(const NS::Ref<NS::Event>& event) override;
    void flagsChanged(const NS::Ref<NS::Event>& event) override;
    void makeKeyAndOrderFront(const NS::ObjectRef& sender) override;
    void orderOut(const NS::ObjectRef& sender) override;

protected:
    bool filterKeyDown(const NS::Ref<NS::Event>& event) override;

private:
    void watchdogTimerFired();
    void stopWatchdog();
    std::weak_ptr<FWAConnectionAlertPanelDelegate> m_alertDelegate;
    NS::Ref<NS::Timer> m_watchdogTimer;
};
