#include "kernel/linux/ProcConnector.h"

#include "kernel/linux/LinuxProcessBackend.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KPI {

namespace {

int sendControl(int sock, proc_cn_mcast_op op)
{
    alignas(nlmsghdr) char request[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = sizeof request;
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = 0;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(proc_cn_mcast_op);
    std::memcpy(message->data, &op, sizeof op);
    return send(sock, request, sizeof request, 0) < 0 ? errno : 0;
}

} // namespace

ProcConnector::ProcConnector(LinuxProcessBackend& backend) : m_backend(backend) {}

ProcConnector::~ProcConnector() { stop(); }

int ProcConnector::start()
{
    if (running())
        return 0;
    m_socket = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (m_socket < 0)
        return errno;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    address.nl_pid = 0;
    int error = 0;
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        error = errno;
    if (!error)
        error = sendControl(m_socket, PROC_CN_MCAST_LISTEN);
    if (!error && pipe2(m_stopPipe, O_CLOEXEC) < 0)
        error = errno;
    if (error) {
        close(m_socket);
        m_socket = -1;
        return error;
    }
    m_thread = std::thread([this] { run(); });
    return 0;
}

void ProcConnector::stop()
{
    if (!running())
        return;
    [[maybe_unused]] ssize_t n = write(m_stopPipe[1], "x", 1);
    m_thread.join();
    sendControl(m_socket, PROC_CN_MCAST_IGNORE);
    close(m_socket);
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
    m_socket = -1;
    m_stopPipe[0] = m_stopPipe[1] = -1;
}

void ProcConnector::run()
{
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const ssize_t length = recv(m_socket, buffer, sizeof buffer, 0);
        if (length <= 0) {
            if (length < 0 && (errno == EINTR || errno == ENOBUFS))
                continue; // ENOBUFS: events were lost under load; carry on with the next ones
            return;
        }
        int remaining = int(length);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_NOOP)
                continue;
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event)))
                continue;
            auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
            if (message->id.idx != CN_IDX_PROC || message->len < sizeof(proc_event))
                continue;
            auto* event = reinterpret_cast<proc_event*>(message->data);
            if (event->what == proc_event::PROC_EVENT_EXEC) {
                const pid_t pid = event->event_data.exec.process_tgid;
                if (pid == event->event_data.exec.process_pid)
                    m_backend.execObserved(pid);
            } else if (event->what == proc_event::PROC_EVENT_EXIT) {
                // One event per thread; the process has ended when its main thread ends.
                if (event->event_data.exit.process_pid == event->event_data.exit.process_tgid)
                    m_backend.exitObserved(event->event_data.exit.process_tgid);
            }
        }
    }
}

} // namespace KPI
