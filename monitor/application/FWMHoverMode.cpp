#include "FWMHoverMode.h"

#include "foundation/RunLoop.h"

FWMHoverMode::FWMHoverMode(Window window) : m_window(std::move(window)) {}

FWMHoverMode::~FWMHoverMode() { cancelTimer(); }

void FWMHoverMode::begin(bool closeWindowAtEnd)
{
    if (!m_on)
        m_closeAtEnd = closeWindowAtEnd;
    cancelTimer();
    m_on = true;
    if (m_window.isVisible && m_window.isVisible()) {
        if (m_window.orderFront)
            m_window.orderFront();
    } else if (m_window.positionAndFadeIn) {
        m_window.positionAndFadeIn();
    }
    if (m_window.setTrackingArea)
        m_window.setTrackingArea(true);
}

void FWMHoverMode::end()
{
    if (!m_on)
        return;
    if (!m_closeAtEnd) {
        endNow();
        return;
    }
    if (!(m_window.mouseIsInsideFrame && m_window.mouseIsInsideFrame()))
        restartTimer();
}

void FWMHoverMode::mouseEntered()
{
    if (m_on)
        cancelTimer();
}

void FWMHoverMode::mouseExited()
{
    if (!m_on)
        return;
    if (m_closeAtEnd)
        restartTimer();
    else
        endNow();
}

void FWMHoverMode::mouseDown()
{
    m_closeAtEnd = false;
    if (m_on)
        endNow();
}

void FWMHoverMode::showWindow()
{
    if (m_on)
        m_closeAtEnd = false;
}

void FWMHoverMode::windowWillClose()
{
    m_closeAtEnd = false;
    if (m_on)
        endNow();
}

void FWMHoverMode::endNow()
{
    m_on = false;
    cancelTimer();
    if (m_window.setTrackingArea)
        m_window.setTrackingArea(false);
    if (m_closeAtEnd) {
        m_closeAtEnd = false;
        if (m_window.closeWithFadeOut)
            m_window.closeWithFadeOut();
    }
}

void FWMHoverMode::restartTimer()
{
    cancelTimer();
    const double delay = m_window.autoHideDelay ? m_window.autoHideDelay() : 0.0;
    m_timer = NS::Timer::scheduledTimer(std::max(0.0, delay), false, [this](NS::Timer&) {
        m_timer.reset();
        endNow();
    });
}

void FWMHoverMode::cancelTimer()
{
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
}
