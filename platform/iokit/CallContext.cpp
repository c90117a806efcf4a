#include "iokit/CallContext.h"

#include "kernel/ThreadContext.h"

namespace IO {

namespace {
thread_local const CallerCredentials* t_current = nullptr;
}

const CallerCredentials* CallContext::current() { return t_current; }

CallContext::Scope::Scope(const CallerCredentials& caller)
    : m_previous(t_current), m_caller(caller), m_previousPid(KPI::ThreadContext::currentProcess())
{
    t_current = &m_caller;
    KPI::ThreadContext::setCurrentProcess(caller.pid);
}

CallContext::Scope::~Scope()
{
    t_current = m_previous;
    KPI::ThreadContext::setCurrentProcess(m_previousPid);
}

} // namespace IO
