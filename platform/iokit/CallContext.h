#pragma once
// The process on whose behalf the kernel side runs an external method, open, close or port registration:
// the credentials that came with that very request (checked by the Linux kernel for the socket transport).
// The transports also make the calling thread act for that process (KPI::ThreadContext), so current_proc()
// and proc_selfpid() answer the caller, not the process that opened the connection.

#include <sys/types.h>

namespace IO {

struct CallerCredentials {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

class CallContext {
public:
    // The caller of the request the calling thread is serving; null outside of one.
    static const CallerCredentials* current();

    class Scope {
    public:
        explicit Scope(const CallerCredentials& caller);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const CallerCredentials* m_previous;
        CallerCredentials m_caller;
        pid_t m_previousPid;
    };
};

} // namespace IO
