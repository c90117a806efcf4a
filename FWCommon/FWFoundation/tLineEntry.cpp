#include "tLineEntry.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Perform.h"

#include <QString>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void logLine(const QString& message) { NS::Log("%s: %@", "3.7.1 (4722)", message); }

int openPidfd(qint32 pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

// What the main-thread blocks of the watch thread reach: the handlers, as long as the watcher lives.
struct tLineEntry::Shared {
    std::mutex mutex;
    Handler exit;
    Handler exec;
};

tLineEntry::tLineEntry(Handler processDidExit, Handler processDidExec) : m_shared(std::make_shared<Shared>())
{
    m_shared->exit = std::move(processDidExit);
    m_shared->exec = std::move(processDidExec);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        logLine(NS::format("Process exit watch: eventfd failed: %@", errorText(errno)));
        return;
    }
    if (m_shared->exec)
        openConnector();
    m_thread = std::thread([this] { watchLoop(); });
}

tLineEntry::~tLineEntry()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->exit = nullptr;
        m_shared->exec = nullptr;
    }
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        wake();
        m_thread.join();
    }
    for (const auto& [pid, fd] : m_pidfds)
        ::close(fd);
    if (m_connector >= 0)
        ::close(m_connector);
    if (m_wake >= 0)
        ::close(m_wake);
}

void tLineEntry::openConnector()
{
    const int fd = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    // The listen request: a netlink header, the connector message and the operation, packed.
    unsigned char request[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    nlmsghdr header{};
    header.nlmsg_len = sizeof request;
    header.nlmsg_type = NLMSG_DONE;
    cn_msg message{};
    message.id.idx = CN_IDX_PROC;
    message.id.val = CN_VAL_PROC;
    message.len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(request, &header, sizeof header);
    std::memcpy(request + NLMSG_HDRLEN, &message, sizeof message);
    std::memcpy(request + NLMSG_HDRLEN + sizeof message, &op, sizeof op);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, &request, sizeof request, 0) != ssize_t(sizeof request)) {
        logLine(NS::format("Process watch: programs that processes run are not followed (%@)", errorText(errno)));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_connector = fd;
}

std::vector<qint32> tLineEntry::execsInConnectorDatagram(const void* datagram, size_t length)
{
    // Each structure is copied out before it is read: the event lies at an offset its 64-bit fields are not
    // aligned for.
    std::vector<qint32> execs;
    const auto* bytes = static_cast<const unsigned char*>(datagram);
    for (size_t at = 0; length - at >= sizeof(nlmsghdr);) {
        nlmsghdr header;
        std::memcpy(&header, bytes + at, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - at)
            break;
        const size_t message = at;
        at += std::min<size_t>(NLMSG_ALIGN(header.nlmsg_len), length - at);
        if (header.nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event)))
            continue;
        cn_msg connector;
        std::memcpy(&connector, bytes + message + NLMSG_HDRLEN, sizeof connector);
        if (connector.id.idx != CN_IDX_PROC || connector.len < sizeof(proc_event))
            continue;
        proc_event event;
        std::memcpy(&event, bytes + message + NLMSG_HDRLEN + sizeof(cn_msg), sizeof event);
        if (event.what == proc_event::PROC_EVENT_EXEC &&
            event.event_data.exec.process_pid == event.event_data.exec.process_tgid)
            execs.push_back(qint32(event.event_data.exec.process_tgid));
    }
    return execs;
}

void tLineEntry::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

// Hands an event to its handler on the main thread without waiting (events keep their order); a watcher
// gone meanwhile drops it.
void tLineEntry::report(qint32 pid, bool exec)
{
    std::weak_ptr<Shared> weak = m_shared;
    NS::performOnMainThread(
        [weak, pid, exec] {
            if (const auto shared = weak.lock()) {
                Handler handler;
                {
                    std::lock_guard lock(shared->mutex);
                    handler = exec ? shared->exec : shared->exit;
                }
                if (handler)
                    handler(pid);
            }
        },
        false);
}

void tLineEntry::tLineD(qint32 pid)
{
    if (pid <= 0 || !isValid())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_pidfds.count(pid))
            return;
    }
    const int fd = openPidfd(pid);
    if (fd < 0) {
        const int error = errno;
        if (error == ESRCH) {
            // Gone before the watch began: reported like any other exit, after the caller's work.
            report(pid, false);
        } else {
            logLine(NS::format("Process exit watch: cannot watch process %d: %@", pid, errorText(error)));
        }
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_pidfds.emplace(pid, fd);
    }
    wake();
}

void tLineEntry::tLineE(qint32 pid)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_pidfds.find(pid);
        if (found == m_pidfds.end())
            return;
        ::close(found->second);
        m_pidfds.erase(found);
    }
    wake();
}

qsizetype tLineEntry::watchedProcessCount() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_pidfds.size());
}

void tLineEntry::readConnector()
{
    alignas(8) unsigned char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(m_connector, buffer, sizeof buffer, 0);
        if (n <= 0)
            return; // drained (EAGAIN), or an overrun the next datagrams recover from
        for (const qint32 pid : execsInConnectorDatagram(buffer, size_t(n))) {
            bool watched;
            {
                std::lock_guard lock(m_mutex);
                watched = m_pidfds.count(pid) != 0;
            }
            if (watched)
                report(pid, true);
        }
    }
}

void tLineEntry::watchLoop()
{
    bool loggedPollFailure = false;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<qint32> pids;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            fds.push_back({m_wake, POLLIN, 0});
            fds.push_back({m_connector, POLLIN, 0}); // -1 when there is none: poll skips it
            for (const auto& [pid, fd] : m_pidfds) {
                fds.push_back({fd, POLLIN, 0});
                pids.push_back(pid);
            }
        }
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            if (!loggedPollFailure) {
                loggedPollFailure = true;
                logLine(NS::format("Process exit watch: poll failed: %@", errorText(errno)));
            }
            std::unique_lock lock(m_mutex);
            // A pause before the next try; a stop request still ends it at once.
            std::condition_variable_any().wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; });
            continue;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
        }
        // Execs first: a process that ran a program and then ended is reported in that order.
        if (fds[1].revents & POLLIN)
            readConnector();
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
                continue;
            const qint32 pid = pids[i - 2];
            {
                std::lock_guard lock(m_mutex);
                const auto found = m_pidfds.find(pid);
                // A watch stopped (and its descriptor perhaps reused) meanwhile is not an exit.
                if (found == m_pidfds.end() || found->second != fds[i].fd)
                    continue;
                ::close(found->second);
                m_pidfds.erase(found);
            }
            // Exits reach the main thread in the order they were seen.
            report(pid, false);
        }
    }
}
