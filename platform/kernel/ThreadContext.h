#pragma once
// The kernel's view of the calling thread: which process it runs for (what current_proc, proc_selfpid and
// copyin/copyout use), whether a signal is pending for it (our stand-in for signals: interruptThread), and
// the bookkeeping of its sleeps.
//
// Whoever runs a call on behalf of a process sets the process first, for example a simulated socket call:
//     KPI::ThreadContext::ProcessScope scope(pid);   // current_proc() is `pid` until the scope ends
// or KPI::ThreadContext::setCurrentProcess(pid) for the rest of the thread's life. A thread that never set
// one runs for the kernel (pid 0), as kernel threads do.

#include "kernel/KernelErrors.h"

#include <atomic>
#include <cstdint>
#include <sys/types.h>

namespace KPI {

class proc;
class ProcessBackend;

// The process current_proc answered for the calling thread, with a reference (kernel/Process.cpp).
struct PinnedProcess {
    proc* process = nullptr;
    pid_t pid = -1;
    ProcessBackend* backend = nullptr;
};
void releasePinnedProcess(PinnedProcess& pin);

class ThreadContext {
public:
    static ThreadContext* current(); // the calling thread's context, made on first use

    uint64_t id() const { return m_id; } // unique per thread for the life of the process

    // The process the calling thread acts for; -1 clears it (the thread then acts for the kernel).
    static void setCurrentProcess(pid_t pid);
    static pid_t currentProcess(); // -1 when none was set
    class ProcessScope {
    public:
        explicit ProcessScope(pid_t pid);
        ~ProcessScope();
        ProcessScope(const ProcessScope&) = delete;
        ProcessScope& operator=(const ProcessScope&) = delete;

    private:
        pid_t m_previous;
        PinnedProcess m_previousPin;
    };

    bool interruptPending() const { return m_interruptPending.load(); }

    // Called (once, then cleared) on this thread when it is about to sleep (msleep, tsleep, IOSleep): a thread
    // that serves a queue alone hands the queue on before a decision holds it. Null clears it.
    void setBeforeSleep(void (*hook)(void*), void* argument)
    {
        m_beforeSleep = hook;
        m_beforeSleepArgument = argument;
    }
    void (*m_beforeSleep)(void*) = nullptr;
    void* m_beforeSleepArgument = nullptr;
    // Sleeps the thread has begun (msleep, tsleep, IOSleep): what it found before one may have changed since.
    uint64_t m_sleeps = 0;

    // --- internal state of the sleep machinery (kernel/Wait.cpp, kernel/TimeSource.cpp) -------------------
    std::atomic<pid_t> m_pid{-1};
    PinnedProcess m_pinned; // the calling thread's own
    std::atomic<bool> m_interruptPending{false};
    std::atomic<int> m_interruptCode{kEINTR};
    std::atomic<int> m_sleepBucket{-1};
    std::atomic<void*> m_sleepNode{nullptr};
    std::atomic<const void*> m_asleepOn{nullptr};
    std::atomic<const char*> m_waitMessage{nullptr};
    std::atomic<bool> m_alive{false};
    bool m_isWorker = false;        // a work-loop or thread-call thread
    bool m_dispatchCounted = false; // runs work that a virtual-time step waits for

    // Calls `visit` for every live thread context, under the registry lock. Contexts are never freed: a
    // thread's context goes back to a pool when it ends, so a thread_t stays a valid pointer.
    template <class F> static void forEach(F&& visit);
    static void lockRegistry();
    static void unlockRegistry();
    static ThreadContext* const* registryBegin();
    static ThreadContext* const* registryEnd();

private:
    uint64_t m_id = 0;
    friend struct ThreadContextHolder;
};

template <class F> void ThreadContext::forEach(F&& visit)
{
    lockRegistry();
    for (auto it = registryBegin(); it != registryEnd(); ++it)
        if ((*it)->m_alive.load())
            visit(**it);
    unlockRegistry();
}

using thread_t = ThreadContext*;
thread_t current_thread();

// Delivers a signal to `thread`: an interruptible sleep (PCATCH) it is in, or the next one it enters, ends
// with `code` (kEINTR, or kERESTART for a signal whose handler restarts calls; kEWOULDBLOCK when the kernel
// will not let the thread's call wait any longer: KPI::waitDeclined). The signal stays pending
// until an interruptible sleep takes it or the thread clears it. Answers false when the thread has ended.
bool interruptThread(thread_t thread, int code = kEINTR);
void clearInterrupt(); // of the calling thread

} // namespace KPI
