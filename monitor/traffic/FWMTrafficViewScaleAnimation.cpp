#include "FWMTrafficViewScaleAnimation.h"

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <algorithm>

FWMTrafficViewScaleAnimation::FWMTrafficViewScaleAnimation(const FWMTrafficViewScaling& from,
                                                           const FWMTrafficViewScaling& to, Step step, End didEnd)
    : m_from(from), m_to(to), m_step(std::move(step)), m_didEnd(std::move(didEnd))
{
}

FWMTrafficViewScaleAnimation::~FWMTrafficViewScaleAnimation()
{
    stopAnimation();
}

void FWMTrafficViewScaleAnimation::startAnimation()
{
    if (m_timer)
        return;
    m_startUptime = NS::Clock::uptime();
    m_progress = 0;
    m_timer = NS::Timer::timer(1.0 / kFrameRate, true, [this](NS::Timer&) { frame(); });
    NS::RunLoop::main()->addTimer(m_timer, NS::RunLoopCommonModes);
}

void FWMTrafficViewScaleAnimation::stopAnimation()
{
    if (!m_timer)
        return;
    m_timer->invalidate();
    m_timer.reset();
}

void FWMTrafficViewScaleAnimation::setCurrentProgress(double p)
{
    m_progress = std::clamp(p, 0.0, 1.0);
    auto mix = [p = m_progress](double a, double b) { return a + (b - a) * p; };
    FWMTrafficViewScaling s;
    s.properAgeRange.location = mix(m_from.properAgeRange.location, m_to.properAgeRange.location);
    s.properAgeRange.length = mix(m_from.properAgeRange.length, m_to.properAgeRange.length);
    s.pixelsPerByte = mix(m_from.pixelsPerByte, m_to.pixelsPerByte);
    s.zeroLineOffset = mix(m_from.zeroLineOffset, m_to.zeroLineOffset);
    if (m_step)
        m_step(s);
}

void FWMTrafficViewScaleAnimation::frame()
{
    double p = (NS::Clock::uptime() - m_startUptime) / kDuration;
    // The last frame falls on the duration; summed frame intervals may land a hair short of it.
    if (p > 1 - 1e-6)
        p = 1;
    setCurrentProgress(p);
    if (p >= 1.0 && m_timer) {
        // The delegate may release this animation: the timer whose block is running stays alive until the
        // block returns, and nothing here touches the animation after the call.
        NS::Ref<NS::Timer> running = m_timer;
        stopAnimation();
        End didEnd = m_didEnd;
        if (didEnd)
            didEnd(*this);
    }
}
