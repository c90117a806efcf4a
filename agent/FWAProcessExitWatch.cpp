#include "FWAProcessExitWatch.h"

#include <sys/syscall.h>
#include <unistd.h>

bool FWAProcessExitWatch::start(qint32 pid, std::function<void()> exited)
{
    cancel();
    if (pid <= 0)
        return false;
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0)
        return false;
    m_fd = fd;
    m_source = NS::RunLoop::current()->addFileDescriptor(
        fd, NS::FileDescriptorEvent::Readable, {NS::DefaultRunLoopMode},
        [this, exited = std::move(exited)](int, NS::FileDescriptorEvents) {
            auto callback = exited;
            cancel();
            if (callback)
                callback();
        });
    return true;
}

void FWAProcessExitWatch::cancel()
{
    if (m_source)
        m_source->invalidate();
    m_source = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
