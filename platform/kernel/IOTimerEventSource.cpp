#include "kernel/IOTimerEventSource.h"

#include "kernel/IOWorkLoop.h"

#include <mutex>

namespace KPI {

IOTimerEventSource::IOTimerEventSource(void* owner, Action action) : IOEventSource(owner), m_action(action)
{
    m_entry.fire = &IOTimerEventSource::fire;
    m_entry.context = this;
}

IOTimerEventSource::~IOTimerEventSource() { detail::timerCancelAndWait(&m_entry); }

IOTimerEventSource* IOTimerEventSource::timerEventSource(void* owner, Action action)
{
    if (!action)
        return nullptr;
    return new IOTimerEventSource(owner, action);
}

IOReturn IOTimerEventSource::wakeAtTime(uint64_t deadline)
{
    m_generation.fetch_add(1);
    m_armed.store(true);
    detail::timerArm(&m_entry, deadline);
    return kIOReturnSuccess;
}

IOReturn IOTimerEventSource::setTimeout(uint64_t absoluteInterval)
{
    const uint64_t now = TimeSource::now();
    return wakeAtTime(absoluteInterval > UINT64_MAX - now ? UINT64_MAX : now + absoluteInterval);
}

IOReturn IOTimerEventSource::setTimeout(uint32_t interval, uint32_t scaleFactor)
{
    return setTimeout(uint64_t(interval) * uint64_t(scaleFactor));
}

IOReturn IOTimerEventSource::setTimeoutMS(uint32_t milliseconds) { return setTimeout(milliseconds, 1000000); }
IOReturn IOTimerEventSource::setTimeoutUS(uint32_t microseconds) { return setTimeout(microseconds, 1000); }

void IOTimerEventSource::cancelTimeout()
{
    m_generation.fetch_add(1);
    m_armed.store(false);
    detail::timerCancel(&m_entry);
}

void IOTimerEventSource::disable()
{
    cancelTimeout();
    IOEventSource::disable();
}

bool IOTimerEventSource::isArmed() const { return m_armed.load(); }

void IOTimerEventSource::fire(detail::TimerEntry* entry)
{
    auto* self = static_cast<IOTimerEventSource*>(entry->context);
    IOWorkLoop* loop = self->getWorkLoop();
    if (!loop || !self->isEnabled()) {
        self->m_armed.store(false);
        return;
    }
    if (!self->tryRetain())
        return; // being freed
    self->m_firedGeneration.store(self->m_generation.load());
    loop->post(&IOTimerEventSource::runAction, self);
}

void IOTimerEventSource::runAction(void* argument)
{
    auto* self = static_cast<IOTimerEventSource*>(argument);
    if (IOWorkLoop* loop = self->getWorkLoop()) {
        loop->closeGate();
        if (self->getWorkLoop() == loop && self->isEnabled()
            && self->m_firedGeneration.load() == self->m_generation.load()) {
            self->m_armed.store(false);
            self->m_action(self->owner(), self);
        }
        loop->openGate();
    }
    self->release();
}

} // namespace KPI
