#pragma once
// The agent's alert panel: it floats on every space, stays on screen when the agent is hidden, fades in
// centred on its screen when it comes to the front, and refuses (beep and a sideways shake) every key pressed
// within 0.25 s after it came to the front, so that a key meant for another window never answers an alert
// that just appeared. While Setup Assistant is the active application it shows without activating the agent.
//
// Modes: 0 automatic (activate unless Setup Assistant is active), 1 always activate, 2 never activate.
// The panel moves itself when dragged by its background, kept inside its screen's visible frame.
// Key equivalents go through the same key guard as ordinary key-downs (filterKeyDown), once per event.

#include "appkit/Panel.h"

#include <functional>

class FWAStubbornPanel : public NS::Panel {
    NS_OBJECT(FWAStubbornPanel, NS::Panel)
public:
    static constexpr double KeyGuardInterval = 0.25;
    enum Mode : quint64 { ModeAutomatic = 0, ModeAlwaysActivate = 1, ModeNeverActivate = 2 };

    FWAStubbornPanel(const NS::Rect& contentRect, unsigned styleMask,
                     NS::BackingStoreType backing = NS::BackingStoreType::Buffered, bool defer = false);

    // YES when Setup Assistant is the active application. On Linux there is none: the source answers NO
    // unless a test (or a platform that has one) installs another.
    static bool isOSXSetupAssistantActive();
    static void setSetupAssistantActiveSource(std::function<bool()> source);

    quint64 mode() const { return m_mode; }
    void setMode(quint64 mode);
    double lastOrderFrontTimestamp() const { return m_lastOrderFrontTimestamp; }

    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return true; }

    void sendEvent(const NS::Ref<NS::Event>& event) override;
    bool performKeyEquivalent(const NS::Ref<NS::Event>& event) override;
    // The key guard: events other than key-down pass; a key-down less than 0.25 s after the panel was
    // last ordered front beeps, shakes the panel and is dropped.
    virtual bool shouldSendEvent(const NS::Ref<NS::Event>& event);
    void mouseDown(const NS::Ref<NS::Event>& event) override;

    void makeKeyAndOrderFront(const NS::ObjectRef& sender) override;
    void orderFront(const NS::ObjectRef& sender) override;
    void orderFrontRegardless() override;

    // The panel's origin for a drag to `mouse` (screen) grabbed at `grab` (window), kept inside `visible`:
    // first right/up to keep the left and bottom edges in, then left/down for the right and top edges.
    static NS::Point draggedOrigin(const NS::Point& mouse, const NS::Point& grab, const NS::Size& size,
                                   const NS::Rect& visible);

protected:
    // Whether a key-down may go on: the key guard here; subclasses add their own filtering. Called once per
    // event even when it reaches both performKeyEquivalent and sendEvent.
    virtual bool filterKeyDown(const NS::Ref<NS::Event>& event);
    bool prepareOrderFront();
    void finishOrderFront(bool wasVisible);
    void updateStyleMaskForCurrentMode();
    bool shouldActivateAppWhenOrderingFront() const;

private:
    bool filteredVerdict(const NS::Ref<NS::Event>& event);
    double m_lastOrderFrontTimestamp;
    quint64 m_mode = ModeAutomatic;
    NS::Weak<NS::Event> m_filteredEvent;
    bool m_filteredVerdict = true;
};
