#pragma once
// Hover mode of the connections window: shown while the mouse rests on the agent's status item and hidden
// again after a delay. The states are off, on (with or without the close flag) and waiting (the end timer runs
// while the mouse is outside the window); entering the window returns from waiting to on, a click or an
// explicit show clears the close flag, after which leaving the window ends hover mode without closing it.
// The window controller feeds it the events and supplies the window operations; the end timer runs on the
// process clock in the main run loop.

#include "foundation/Object.h"
#include "foundation/Timer.h"

#include <functional>

class FWMHoverMode {
public:
    struct Window {
        std::function<bool()> isVisible;
        std::function<bool()> mouseIsInsideFrame;
        // Ordered to the front without activating the program (with the inspector when it shows).
        std::function<void()> orderFront;
        // Positioned on the hover's screen and faded in without activating the program.
        std::function<void()> positionAndFadeIn;
        std::function<void(bool installed)> setTrackingArea;
        std::function<void()> closeWithFadeOut;
        // MonitorAutoHideAfterHoverDelay, seconds.
        std::function<double()> autoHideDelay;
    };

    explicit FWMHoverMode(Window window);
    ~FWMHoverMode();

    bool isInHoverMode() const { return m_on; }
    bool closeWindowAtEnd() const { return m_closeAtEnd; }
    bool isWaitingToEnd() const { return m_timer && m_timer->isValid(); }

    void begin(bool closeWindowAtEnd); // the close flag counts only when hover mode is not on yet
    void end();                        // the status item reports that the mouse left it
    void mouseEntered();
    void mouseExited();
    void mouseDown();   // the user takes the window over
    void showWindow();  // an explicit show
    void windowWillClose();

private:
    void endNow();
    void restartTimer();
    void cancelTimer();

    Window m_window;
    bool m_on = false;
    bool m_closeAtEnd = false;
    NS::Ref<NS::Timer> m_timer;
};
