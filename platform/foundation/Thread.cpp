#include "foundation/Thread.h"
#include "foundation/Clock.h"

#include <thread>
#include <unistd.h>

namespace NS {

void Thread::detachNewThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

bool Thread::isMainThread() { return gettid() == getpid(); }

void Thread::sleepForTimeInterval(double seconds)
{
    if (seconds > 0)
        Clock::sleepUntilUptime(Clock::uptime() + seconds);
}

void Thread::sleepUntilDate(const Date& date) { sleepForTimeInterval(date.timeIntervalSinceNow()); }

} // namespace NS
