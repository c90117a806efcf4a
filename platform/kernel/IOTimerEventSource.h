#pragma once
// A one-shot timer on a work loop. setTimeout* arms it (re-arming replaces the earlier deadline; it may be
// armed before it is added to a loop); when the deadline passes, the action runs on the loop's thread with the
// gate held, unless the timer was cancelled, re-armed, disabled or removed from its loop meanwhile. The
// action may arm the timer again. Deadlines are on the time source (virtual in tests).

#include "kernel/IOEventSource.h"
#include "kernel/TimeSource.h"

#include <atomic>

namespace KPI {

class IOTimerEventSource : public IOEventSource {
public:
    using Action = void (*)(void* owner, IOTimerEventSource* sender);

    // One reference for the caller; null without an action.
    static IOTimerEventSource* timerEventSource(void* owner, Action action);

    IOReturn setTimeoutMS(uint32_t milliseconds);
    IOReturn setTimeoutUS(uint32_t microseconds);
    IOReturn setTimeout(uint32_t interval, uint32_t scaleFactor);
    IOReturn setTimeout(uint64_t absoluteInterval);
    IOReturn wakeAtTime(uint64_t deadline); // absolute time
    void cancelTimeout();
    void disable() override; // also cancels

    bool isArmed() const; // a deadline is set and the action has not started for it

private:
    IOTimerEventSource(void* owner, Action action);
    ~IOTimerEventSource() override;
    static void fire(detail::TimerEntry* entry);
    static void runAction(void* self);

    detail::TimerEntry m_entry;
    Action m_action;
    std::atomic<uint64_t> m_generation{0}; // changes at each arm and cancel
    std::atomic<uint64_t> m_firedGeneration{UINT64_MAX};
    std::atomic<bool> m_armed{false};
};

} // namespace KPI
