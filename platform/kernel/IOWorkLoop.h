#pragma once
// A work loop: one thread that runs the actions of its event sources, one at a time, holding the loop's gate
// (a recursive lock). runAction runs a function on the calling thread with the gate held. Reference counted:
// workLoop() answers a loop with one reference; the last release removes its sources and ends its thread.

#include "kernel/IOEventSource.h"
#include "kernel/Types.h"

#include <mutex>
#include <vector>

namespace KPI {

namespace detail {
class Worker;
}

class IOWorkLoop {
public:
    static IOWorkLoop* workLoop();
    void retain() { m_references.fetch_add(1); }
    void release();

    // kIOReturnBadArgument for null, kIOReturnSuccess otherwise (adding a source twice is harmless); the loop
    // holds a reference on each source until it is removed.
    IOReturn addEventSource(IOEventSource* source);
    // kIOReturnBadArgument when the source is not on this loop.
    IOReturn removeEventSource(IOEventSource* source);

    using Action = IOReturn (*)(void* target, void* arg0, void* arg1, void* arg2, void* arg3);
    IOReturn runAction(Action action, void* target, void* arg0 = nullptr, void* arg1 = nullptr,
                       void* arg2 = nullptr, void* arg3 = nullptr);
    void closeGate() { m_gate.lock(); }
    void openGate() { m_gate.unlock(); }
    bool onThread() const;

    // For event sources: run `function(argument)` on the loop's thread with the gate held.
    void post(void (*function)(void*), void* argument);

private:
    IOWorkLoop();
    ~IOWorkLoop();

    std::atomic<int> m_references{1};
    std::recursive_mutex m_gate;
    std::mutex m_sourcesMutex;
    std::vector<IOEventSource*> m_sources;
    detail::Worker* m_worker;
};

} // namespace KPI
