#pragma once
// Timers on the process clock. A timer fires in the loop it was added to while that loop runs in one of the
// timer's modes. A repeating timer that fell behind by several intervals fires once and is then rescheduled
// for the next multiple of its interval after now (the missed firings are dropped). Tolerance is recorded
// and ignored. A timer is retained by its loop until it is invalidated; a one-shot timer invalidates itself
// after firing. A timer never fires again while its block runs: a run of the loop nested in the block (a
// synchronous call that waits for its reply) leaves it alone.

#include "foundation/Date.h"
#include "foundation/Object.h"
#include "foundation/Selector.h"

#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <optional>

namespace NS {

class RunLoop;

class Timer : public Object {
    NS_OBJECT(Timer, Object)
public:
    using Block = std::function<void(Timer&)>;

    // A timer that is not yet scheduled; add it to a loop with RunLoop::addTimer. An interval of 0 or less
    // makes a repeating timer repeat every 0.1 ms.
    Timer(const Date& fireDate, double interval, bool repeats, Block block, const QVariant& userInfo = {});
    static Ref<Timer> timer(double interval, bool repeats, Block block, const QVariant& userInfo = {});
    // Made and added to the current thread's loop in the default mode.
    static Ref<Timer> scheduledTimer(double interval, bool repeats, Block block, const QVariant& userInfo = {});

    void fire(); // runs the block now; a one-shot timer is invalidated after it, a repeating one keeps its schedule
    void invalidate();
    bool isValid() const { return m_valid.load(); }
    Date fireDate() const;
    void setFireDate(const Date& date);
    double timeInterval() const { return m_repeats ? m_interval : 0.0; }
    bool repeats() const { return m_repeats; }
    double tolerance() const { return m_tolerance; }
    void setTolerance(double tolerance) { m_tolerance = tolerance; }
    QVariant userInfo() const { return m_userInfo; }

    // Internals for the run loop and the perform functions.
    double fireUptime() const { return m_fireUptime.load(); }
    void setFireUptime(double uptime) { m_fireUptime.store(uptime); }
    std::uint64_t sequence = 0;
    RunLoop* loop = nullptr;
    std::optional<PerformKey> performKey;
    void fireScheduled(); // the loop's firing: a repeating timer is rescheduled before its block runs
    bool isFiring() const { return m_firing.load(); } // its block runs now

private:
    double m_interval;
    bool m_repeats;
    Block m_block;
    QVariant m_userInfo;
    double m_tolerance = 0.0;
    std::atomic<double> m_fireUptime;
    std::atomic<bool> m_valid{true};
    std::atomic<bool> m_firing{false}; // set and cleared on the loop's thread
};

} // namespace NS
