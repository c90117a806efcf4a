#pragma once
// The process that made the call behind an outgoing first packet (a connect, TCP fast open's sendmsg, or the
// sendmsg of a datagram without a connection), as the socket recorder recorded it at the call
// (SocketRecorder::findCall), found by SocketOwners::callerOf to be that very process still running the program
// it ran then. The packet is decided for it, whoever holds the socket by now.
//
// The decision reads who the process is (its executable, its user) while it is made; an exec after that reading
// changes nothing of it, but one before does. So the answer of the decision stands only if, after the decision,
// the process has still run no other program since the call and has not been reaped (stands()): where that
// cannot be told, the program of the call cannot be known, and the packet is refused.

#include "kernel/linux/SocketRecorder.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace KPI {

class proc;

class SocketCaller {
public:
    SocketCaller() = default;
    ~SocketCaller() { reset(); }
    SocketCaller(const SocketCaller&) = delete;
    SocketCaller& operator=(const SocketCaller&) = delete;

    // The caller's process id; -1 while none was found.
    pid_t pid() const { return m_pidfd >= 0 ? m_call.pid : -1; }
    const SocketRecorder::Call& call() const { return m_call; }
    // The process backend's record of the caller through which it was found, when the backend knew it (null
    // otherwise); it names the caller's process and shows it alive at the check.
    proc* record() const { return m_record; }
    // Whether the caller is still the process of the call, running the program it ran then (see above); false
    // with `why` filled when not, or when that cannot be told.
    bool stands(std::string* why) const;
    void reset();

private:
    friend class SocketOwners;

    SocketRecorder::Call m_call;
    std::shared_ptr<const SocketRecorder> m_recorder;
    proc* m_record = nullptr;               // with a reference, or null
    std::shared_ptr<const void> m_keepOpen; // what keeps m_pidfd open where no record does
    int m_pidfd = -1;                       // names the caller's process (not only its pid)
};

} // namespace KPI
