#include "kernel/Time.h"

#include "kernel/TimeSource.h"

namespace KPI {

uint64_t mach_absolute_time() { return TimeSource::now(); }
void clock_get_uptime(uint64_t* result) { *result = TimeSource::now(); }
void absolutetime_to_nanoseconds(uint64_t abstime, uint64_t* result) { *result = abstime; }
void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result) { *result = nanoseconds; }

void clock_interval_to_absolutetime_interval(uint32_t interval, uint32_t scaleFactor, uint64_t* result)
{
    *result = uint64_t(interval) * uint64_t(scaleFactor);
}

void clock_interval_to_deadline(uint32_t interval, uint32_t scaleFactor, uint64_t* result)
{
    uint64_t delta;
    clock_interval_to_absolutetime_interval(interval, scaleFactor, &delta);
    clock_absolutetime_interval_to_deadline(delta, result);
}

void clock_absolutetime_interval_to_deadline(uint64_t abstime, uint64_t* result)
{
    const uint64_t now = TimeSource::now();
    *result = abstime > UINT64_MAX - now ? UINT64_MAX : now + abstime;
}

void nanotime(struct timespec* ts) { TimeSource::wallClock(ts); }

void microtime(struct timeval* tv)
{
    timespec ts;
    TimeSource::wallClock(&ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = suseconds_t(ts.tv_nsec / 1000);
}

void nanouptime(struct timespec* ts)
{
    const uint64_t now = TimeSource::now();
    ts->tv_sec = time_t(now / 1000000000ull);
    ts->tv_nsec = long(now % 1000000000ull);
}

void microuptime(struct timeval* tv)
{
    const uint64_t now = TimeSource::now();
    tv->tv_sec = time_t(now / 1000000000ull);
    tv->tv_usec = suseconds_t((now % 1000000000ull) / 1000);
}

void clock_get_calendar_microtime(clock_sec_t* seconds, clock_usec_t* microseconds)
{
    timespec ts;
    TimeSource::wallClock(&ts);
    *seconds = clock_sec_t(ts.tv_sec);
    *microseconds = clock_usec_t(ts.tv_nsec / 1000);
}

void clock_get_calendar_nanotime(clock_sec_t* seconds, clock_nsec_t* nanoseconds)
{
    timespec ts;
    TimeSource::wallClock(&ts);
    *seconds = clock_sec_t(ts.tv_sec);
    *nanoseconds = clock_nsec_t(ts.tv_nsec);
}

} // namespace KPI
