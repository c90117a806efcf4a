#pragma once
// The base of work-loop event sources: reference counted (created with one reference; release() frees at
// zero), enabled on creation, attached to at most one work loop.

#include "kernel/Types.h"

#include <atomic>

namespace KPI {

class IOWorkLoop;

class IOEventSource {
public:
    void retain() { m_references.fetch_add(1); }
    void release();
    // Takes a reference unless the last one is already gone (the source is being freed).
    bool tryRetain()
    {
        int count = m_references.load();
        while (count > 0 && !m_references.compare_exchange_weak(count, count + 1)) {
        }
        return count > 0;
    }

    virtual void enable() { m_enabled.store(true); }
    virtual void disable() { m_enabled.store(false); }
    bool isEnabled() const { return m_enabled.load(); }
    IOWorkLoop* getWorkLoop() const { return m_workLoop.load(); }
    void* owner() const { return m_owner; }

protected:
    explicit IOEventSource(void* owner) : m_owner(owner) {}
    virtual ~IOEventSource() = default;
    virtual void setWorkLoop(IOWorkLoop* workLoop) { m_workLoop.store(workLoop); }

private:
    friend class IOWorkLoop;
    std::atomic<int> m_references{1};
    std::atomic<bool> m_enabled{true};
    std::atomic<IOWorkLoop*> m_workLoop{nullptr};
    void* m_owner;
};

} // namespace KPI
