#include "foundation/Timer.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopPrivate.h"

#include <cmath>

namespace NS {

NS_DEFINE_CLASS(Timer, 0)

namespace {
constexpr double MinimumRepeatInterval = 0.0001;
}

Timer::Timer(const Date& fireDate, double interval, bool repeats, Block block, const QVariant& userInfo)
    : m_interval(repeats && !(interval > 0) ? MinimumRepeatInterval : std::max(0.0, interval)),
      m_repeats(repeats),
      m_block(std::move(block)),
      m_userInfo(userInfo),
      m_fireUptime(Clock::uptime() + (fireDate.timeIntervalSinceReferenceDate() - Clock::now()))
{
}

Ref<Timer> Timer::timer(double interval, bool repeats, Block block, const QVariant& userInfo)
{
    if (!(interval > 0))
        interval = repeats ? MinimumRepeatInterval : 0.0;
    return make<Timer>(Date::dateWithTimeIntervalSinceNow(interval), interval, repeats, std::move(block), userInfo);
}

Ref<Timer> Timer::scheduledTimer(double interval, bool repeats, Block block, const QVariant& userInfo)
{
    auto t = timer(interval, repeats, std::move(block), userInfo);
    RunLoop::current()->addTimer(t, DefaultRunLoopMode);
    return t;
}

Date Timer::fireDate() const { return Date(Clock::now() + (fireUptime() - Clock::uptime())); }

void Timer::setFireDate(const Date& date)
{
    setFireUptime(Clock::uptime() + (date.timeIntervalSinceReferenceDate() - Clock::now()));
    if (RunLoop* l = loop)
        l->wakeUp();
}

void Timer::fire()
{
    if (!isValid())
        return;
    auto keep = weak_from_this().lock();
    if (m_block)
        m_block(*this);
    if (!m_repeats)
        invalidate();
}

void Timer::fireScheduled()
{
    if (!isValid() || m_firing)
        return;
    auto keep = weak_from_this().lock();
    m_firing = true;
    struct Fired {
        std::atomic<bool>& firing;
        ~Fired() { firing = false; }
    } fired{m_firing};
    if (m_repeats) {
        double now = Clock::uptime();
        double fire = fireUptime();
        double next = fire + m_interval;
        if (next <= now)
            next = fire + m_interval * (std::floor((now - fire) / m_interval) + 1.0);
        while (next <= now)
            next += m_interval;
        setFireUptime(next);
    }
    if (m_block)
        m_block(*this);
    if (!m_repeats)
        invalidate();
}

void Timer::invalidate()
{
    if (!m_valid.exchange(false))
        return;
    RunLoop* l = loop;
    if (!l)
        return;
    Ref<Timer> keep; // released after the loop's lock
    {
        auto& d = l->internals();
        std::lock_guard guard(d.mutex);
        for (auto it = d.timers.begin(); it != d.timers.end(); ++it) {
            if (it->timer.get() == this) {
                keep = it->timer;
                d.timers.erase(it);
                break;
            }
        }
    }
    // The block may hold the last references to what it captured; drop them with the timer, not now, since
    // invalidate() is often called from inside the block itself.
}

} // namespace NS
