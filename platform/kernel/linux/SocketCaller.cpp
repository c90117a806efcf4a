#include "kernel/linux/SocketCaller.h"

#include "kernel/Process.h"

namespace KPI {

bool SocketCaller::stands(std::string* why) const
{
    if (m_pidfd < 0 || !m_recorder) {
        *why = "no caller was found";
        return false;
    }
    if (m_recorder->execedSince(m_pidfd, m_call)) {
        *why = "the caller (pid " + std::to_string(m_call.pid) +
               ") has run another program since its call, or has been reaped and cannot be checked, by the end of "
               "its decision";
        return false;
    }
    return true;
}

void SocketCaller::reset()
{
    if (m_record)
        proc_rele(m_record);
    m_record = nullptr;
    m_keepOpen.reset();
    m_recorder.reset();
    m_pidfd = -1;
    m_call = {};
}

} // namespace KPI
