#pragma once
// The traffic graph's scaling animation: half a second at 30 frames a second on the main run loop, each
// frame handing the graph the record between `from` and `to` at the frame's progress. The graph is its
// target and its delegate (told once when the animation reaches its end; a stopped animation says
// nothing).

#include "FWMTrafficDiagram.h"

#include "foundation/Timer.h"

#include <functional>

class FWMTrafficViewScaleAnimation {
public:
    static constexpr double kDuration = 0.5;
    static constexpr double kFrameRate = 30;

    using Step = std::function<void(const FWMTrafficViewScaling&)>;
    using End = std::function<void(FWMTrafficViewScaleAnimation&)>;
    FWMTrafficViewScaleAnimation(const FWMTrafficViewScaling& from, const FWMTrafficViewScaling& to, Step step,
                                 End didEnd);
    ~FWMTrafficViewScaleAnimation();
    FWMTrafficViewScaleAnimation(const FWMTrafficViewScaleAnimation&) = delete;
    FWMTrafficViewScaleAnimation& operator=(const FWMTrafficViewScaleAnimation&) = delete;

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer != nullptr; }

    const FWMTrafficViewScaling& fromScaling() const { return m_from; }
    void setFromScaling(const FWMTrafficViewScaling& s) { m_from = s; }
    const FWMTrafficViewScaling& toScaling() const { return m_to; }
    void setToScaling(const FWMTrafficViewScaling& s) { m_to = s; }

    // Hands the target the record at progress p (0..1).
    void setCurrentProgress(double p);
    double currentProgress() const { return m_progress; }

private:
    void frame();
    FWMTrafficViewScaling m_from, m_to;
    Step m_step;
    End m_didEnd;
    double m_progress = 0;
    double m_startUptime = 0;
    NS::Ref<NS::Timer> m_timer;
};
