#pragma once
// The one clock of a process behind every timer, delay and "now". Normally real time; tests switch it to a
// virtual clock that only moves when they advance it. Wall time is seconds since the reference date
// (2001-01-01 UTC); uptime is monotonic seconds.

#include <functional>

namespace NS {

class Clock {
public:
    static double now();    // wall clock, seconds since the reference date
    static double uptime(); // monotonic seconds

    // Virtual time. `start` is the wall time the virtual clock shows first; uptime starts at 1000 s.
    static void useVirtualTime(double start = 0.0);
    static void useRealTime();
    static bool isVirtual();

    // Moves virtual time forward by `seconds`. When a stepper is installed (the run loop installs one), it
    // is called with the target uptime and moves the clock itself, stopping at each due deadline in order so
    // that what is due runs at its own time; otherwise the clock jumps. Does nothing on the real clock.
    static void advance(double seconds);
    // Sets virtual time directly (used by the stepper); never moves backwards.
    static void setVirtualUptime(double uptime);

    using Stepper = std::function<void(double targetUptime)>;
    static void setStepper(Stepper stepper);
    // Called (outside the clock's lock) each time virtual time moves, so waiting loops can look again.
    static void setMovedHandler(std::function<void()> handler);

    // Blocks the calling thread until uptime reaches `uptime`: a real sleep on the real clock; on the
    // virtual clock a wait until another thread advances the clock that far (or switches to real time).
    static void sleepUntilUptime(double uptime);
};

} // namespace NS
