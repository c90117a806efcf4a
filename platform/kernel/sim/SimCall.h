#pragma once
// One simulated socket call, running on its own thread that acts for a process (or for the kernel), so
// that a filter callback that sleeps really blocks it. The test keeps the handle, may signal the thread
// while it sleeps, and waits for the result without sleeping itself.

#include "kernel/KernelErrors.h"
#include "kernel/Socket.h"
#include "kernel/ThreadContext.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace KPI {

class SimSocket;

// How the filters took the call.
enum class SimOutcome {
    Passed,    // every filter answered 0; the operation happened
    Swallowed, // a filter answered kEJUSTRETURN: it took the data, or refused silently
    Refused,   // a filter answered another error (data dropped, operation refused)
    Failed,    // the socket layer refused before any filter ran (closed socket, nothing to accept, ...)
};

// A socket address as the simulation passes it: present or absent (a null pointer to the filters), of any
// family and length.
struct SimAddress {
    sockaddr_storage storage{};
    bool present = false;

    static SimAddress none() { return {}; }
    static SimAddress ipv4(const char* address, uint16_t port);
    static SimAddress ipv6(const char* address, uint16_t port, uint32_t scope = 0);
    static SimAddress of(const sockaddr* sa); // a copy of sa_len bytes (none for null)
    // An address of another family (0, or one the filters do not know) with `length` bytes.
    static SimAddress family(sa_family_t family, uint8_t length = sizeof(sockaddr));

    const sockaddr* get() const { return present ? reinterpret_cast<const sockaddr*>(&storage) : nullptr; }
    sa_family_t familyNumber() const { return storage.ss_family; }
    uint16_t port() const; // host order; 0 for other families
};

struct SimCallResult {
    errno_t error = 0;        // what the calling program (or the stack) sees
    errno_t filterResult = 0; // the first non-zero filter answer, unchanged
    SimOutcome outcome = SimOutcome::Passed;
    std::shared_ptr<SimSocket> socket; // created / accepted / incoming socket
    SimAddress address;                // getpeername / getsockname
};

class SimCall {
public:
    SimCall() = default;

    bool valid() const { return m_state != nullptr; }
    bool isDone() const;
    SimCallResult result(); // waits for the end of the call
    errno_t wait() { return result().error; }

    thread_t thread();                   // the call's thread (waits until it has started)
    // Blocks until the call's thread sleeps (msleep, tsleep, IOSleep); only for a call that will sleep.
    void waitUntilAsleep();
    bool interrupt(int code = kEINTR);   // a signal to the call's thread

    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool started = false;
        bool done = false;
        thread_t thread = nullptr;
        SimCallResult result;
        std::thread runner;
    };
    // Starts `body` on a new thread acting for `pid` (0: the kernel).
    static SimCall start(pid_t pid, std::function<SimCallResult()> body);
    std::shared_ptr<State> state() const { return m_state; }

private:
    explicit SimCall(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

} // namespace KPI
