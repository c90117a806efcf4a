#pragma once
// Clock functions of the kernel interfaces, read from the time source (virtual in tests). Absolute time
// counts nanoseconds, so the conversions are exact; code should still convert as the platform requires.

#include "kernel/Types.h"

#include <sys/time.h>
#include <ctime>

namespace KPI {

using clock_sec_t = uint32_t;
using clock_usec_t = uint32_t;
using clock_nsec_t = uint32_t;

enum : uint32_t {
    kNanosecondScale = 1,
    kMicrosecondScale = 1000,
    kMillisecondScale = 1000 * 1000,
    kSecondScale = 1000 * 1000 * 1000,
};

uint64_t mach_absolute_time();
void clock_get_uptime(uint64_t* result);
void absolutetime_to_nanoseconds(uint64_t abstime, uint64_t* result);
void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result);
void clock_interval_to_absolutetime_interval(uint32_t interval, uint32_t scaleFactor, uint64_t* result);
void clock_interval_to_deadline(uint32_t interval, uint32_t scaleFactor, uint64_t* result);
void clock_absolutetime_interval_to_deadline(uint64_t abstime, uint64_t* result);

void microtime(struct timeval* tv);  // wall clock
void nanotime(struct timespec* ts);  // wall clock
void microuptime(struct timeval* tv); // since boot
void nanouptime(struct timespec* ts); // since boot
void clock_get_calendar_microtime(clock_sec_t* seconds, clock_usec_t* microseconds);
void clock_get_calendar_nanotime(clock_sec_t* seconds, clock_nsec_t* nanoseconds);

} // namespace KPI
