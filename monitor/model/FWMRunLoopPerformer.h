#pragma once
// The model's clock and its end-of-pass calls, all on the main thread:
// - one repeating 1.0-second timer (common modes of the main loop) that calls poll() on every registered
//   object in registration order with one date per tick; the list does not retain its members, which
//   unregister before they go;
// - calls queued to run once at the end of the current run-loop pass (a 0-second timer in the common
//   modes), optionally merged with an equal call already queued (same target, selector and argument, all by
//   identity). Target and argument are retained until the call has run. Calls queued while the queue runs
//   run in the next pass.

#include "foundation/Date.h"
#include "foundation/Object.h"

#include <functional>

class FWMPolling {
public:
    virtual ~FWMPolling() = default;
    virtual void poll(const NS::Date& date) = 0;
};

void FWMRegisterForPolling(FWMPolling* object);
void FWMUnregisterForPolling(FWMPolling* object);
bool FWMIsRegisteredForPolling(const FWMPolling* object);

// `selector` names the call for merging (a string literal; compared by address and text).
void FWMPerformAfterRunLoop(const NS::ObjectRef& target, const char* selector, const NS::ObjectRef& argument,
                            std::function<void()> call, bool coalesce);

// The level of a traffic-rate indicator: rate x 0.00001, at most 1.0.
float FWMNormalizedDataRate(float rate);

class FWMRunLoopPerformer {
public:
    static void performPollActions();    // the timer's action: one date, every registered object
    static void performRunLoopActions(); // runs the queued calls in order
    static size_t pendingCallCount();
    // Drops the poll list, its timer and the queue (for tests that start from a clean process state).
    static void reset();
};
