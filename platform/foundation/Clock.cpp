#include "foundation/Clock.h"
#include "foundation/Date.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <mutex>

namespace NS {

namespace {
struct ClockState {
    std::mutex mutex;
    std::atomic<bool> isVirtual{false};
    double virtualUptime = 1000.0;
    double virtualWallOffset = 0.0; // wall = uptime + offset
    Clock::Stepper stepper;
    std::function<void()> moved;
    std::condition_variable changed;
};

ClockState& state()
{
    static ClockState* s = new ClockState;
    return *s;
}
} // namespace

double Clock::now()
{
    ClockState& s = state();
    if (s.isVirtual.load(std::memory_order_acquire)) {
        std::lock_guard guard(s.mutex);
        return s.virtualUptime + s.virtualWallOffset;
    }
    auto since1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return since1970 - Date::TimeIntervalSince1970;
}

double Clock::uptime()
{
    ClockState& s = state();
    if (s.isVirtual.load(std::memory_order_acquire)) {
        std::lock_guard guard(s.mutex);
        return s.virtualUptime;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Clock::useVirtualTime(double start)
{
    ClockState& s = state();
    std::lock_guard guard(s.mutex);
    s.virtualUptime = 1000.0;
    s.virtualWallOffset = start - s.virtualUptime;
    s.isVirtual.store(true, std::memory_order_release);
}

void Clock::useRealTime()
{
    ClockState& s = state();
    std::function<void()> moved;
    {
        std::lock_guard guard(s.mutex);
        s.isVirtual.store(false, std::memory_order_release);
        moved = s.moved;
    }
    s.changed.notify_all();
    if (moved)
        moved();
}

bool Clock::isVirtual() { return state().isVirtual.load(std::memory_order_acquire); }

void Clock::advance(double seconds)
{
    ClockState& s = state();
    if (!isVirtual() || seconds < 0)
        return;
    Stepper stepper;
    double target;
    {
        std::lock_guard guard(s.mutex);
        target = s.virtualUptime + seconds;
        stepper = s.stepper;
    }
    if (stepper)
        stepper(target);
    setVirtualUptime(target);
}

void Clock::setVirtualUptime(double uptime)
{
    ClockState& s = state();
    std::function<void()> moved;
    {
        std::lock_guard guard(s.mutex);
        if (uptime <= s.virtualUptime)
            return;
        s.virtualUptime = uptime;
        moved = s.moved;
    }
    s.changed.notify_all();
    if (moved)
        moved();
}

void Clock::setMovedHandler(std::function<void()> handler)
{
    ClockState& s = state();
    std::lock_guard guard(s.mutex);
    s.moved = std::move(handler);
}

void Clock::sleepUntilUptime(double uptime)
{
    ClockState& s = state();
    std::unique_lock lock(s.mutex);
    while (s.isVirtual.load(std::memory_order_acquire)) {
        if (s.virtualUptime >= uptime)
            return;
        s.changed.wait(lock);
    }
    lock.unlock();
    double left = uptime - Clock::uptime();
    if (left > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

void Clock::setStepper(Stepper stepper)
{
    ClockState& s = state();
    std::lock_guard guard(s.mutex);
    s.stepper = std::move(stepper);
}

} // namespace NS
