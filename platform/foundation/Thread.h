#pragma once
// Threads. A detached thread gets its own run loop on first use of RunLoop::current(); the main thread is the
// process's initial thread. Sleeps use the process clock: on the virtual clock a sleeping thread wakes when
// another thread advances the clock past its wake time.

#include "foundation/Date.h"

#include <functional>

namespace NS {

class Thread {
public:
    // Starts `body` on a new detached thread.
    static void detachNewThread(std::function<void()> body);
    static bool isMainThread();
    static void sleepForTimeInterval(double seconds);
    static void sleepUntilDate(const Date& date);
    static void sleepMicroseconds(unsigned long microseconds) { sleepForTimeInterval(double(microseconds) / 1e6); }
};

} // namespace NS
