#pragma once
// A window that offers mouse-down and key-down events to a delegate before handling them itself, and tells
// it of modifier-key changes. The connection inspector's panel and the monitor window are such windows;
// the delegate consumes what it answers true for. A delegate that answers performClose() closes in the
// window's place; one that closes with Esc is asked to close on Esc as well.

#include "appkit/Window.h"

#include <optional>

class FWMEventDelegationWindowDelegate {
public:
    virtual ~FWMEventDelegationWindowDelegate() = default;
    virtual bool processMouseDown(const NS::Ref<NS::Event>& event) = 0;
    virtual bool processKeyDown(const NS::Ref<NS::Event>& event) = 0;
    virtual void modifiedFlagChanged(const NS::Ref<NS::Event>& event) = 0;
    // Optional: nullopt means the delegate does not close windows itself.
    virtual std::optional<bool> performClose(const NS::ObjectRef& sender) { (void)sender; return std::nullopt; }
    // Whether Esc closes the window (through performClose), as it closes a panel.
    virtual bool closesWithEscape() const { return false; }
};

class FWMEventDelegationWindow : public NS::Window {
    NS_OBJECT(FWMEventDelegationWindow, NS::Window)
public:
    FWMEventDelegationWindow();
    FWMEventDelegationWindow(const NS::Rect& contentRect, unsigned styleMask,
                             NS::BackingStoreType backing = NS::BackingStoreType::Buffered, bool defer = false);

    // Not retained.
    FWMEventDelegationWindowDelegate* eventDelegate() const;
    void setEventDelegate(const NS::Ref<FWMEventDelegationWindowDelegate>& delegate) { m_eventDelegate = delegate; }

    void sendEvent(const NS::Ref<NS::Event>& event) override;
    bool canBecomeKeyWindow() const override { return true; }
    NS::ActionHandler actionHandler(const QString& action) override;

protected:
    // Offers the event to the delegate; true when the delegate consumed it.
    bool offerToDelegate(const NS::Ref<NS::Event>& event);

private:
    NS::Weak<FWMEventDelegationWindowDelegate> m_eventDelegate;
};
