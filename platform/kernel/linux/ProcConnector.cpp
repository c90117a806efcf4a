#include "kernel/linux/ProcConnector.h"

#include "kernel/linux/LinuxProcessBackend.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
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
    if (bind(m_socket, reinterpret_cast<::sockaddr*>(&address), sizeof address) < 0)
        error = errno;
    if (!error) {
        // Without the filter every event is read and the unwanted ones left out by decode(): slower, not wrong.
        std::vector<sock_filter> code = eventFilter();
        const sock_fprog program{uint16_t(code.size()), code.data()};
        setsockopt(m_socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
        error = sendControl(m_socket, PROC_CN_MCAST_LISTEN);
    }
    if (!error && pipe2(m_stopPipe, O_CLOEXEC) < 0)
        error = errno;
    if (!error && (m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0)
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
    std::unique_lock lock(m_readMutex);
    m_applied.wait(lock, [this] { return m_applying.empty(); }); // a catch-up under way ends first
    sendControl(m_socket, PROC_CN_MCAST_IGNORE);
    close(m_socket);
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
    close(m_wakeFd);
    m_socket = -1;
    m_stopPipe[0] = m_stopPipe[1] = -1;
    m_wakeFd = -1;
    m_backlog.clear();
}

void ProcConnector::run()
{
    for (;;) {
        pollfd fds[3] = {{m_socket, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (fds[2].revents) {
            uint64_t value;
            [[maybe_unused]] ssize_t n = read(m_wakeFd, &value, sizeof value);
        }
        std::unique_lock lock(m_readMutex);
        if (!readQueued())
            return;
        // In order, except that the events of a process another thread is applying wait for it.
        for (;;) {
            auto it = std::find_if(m_backlog.begin(), m_backlog.end(), [this](const Event& e) { return !applying(e.pid); });
            if (it == m_backlog.end())
                break;
            const Event e = *it;
            m_backlog.erase(it);
            applyAs(lock, m_nextToken++, {e});
        }
    }
}

bool ProcConnector::applying(pid_t pid) const
{
    return std::any_of(m_applying.begin(), m_applying.end(), [pid](const auto& a) { return a.second == pid; });
}

void ProcConnector::apply(const Event& e)
{
    if (e.kind == Event::Exec)
        m_backend.execObserved(e.pid, e.at);
    else
        m_backend.exitObserved(e.pid, e.at);
}

void ProcConnector::applyAs(std::unique_lock<std::mutex>& lock, uint64_t token, std::vector<Event> events)
{
    if (events.empty())
        return;
    m_applying.emplace_back(token, events.front().pid);
    lock.unlock();
    for (const Event& e : events)
        apply(e);
    lock.lock();
    m_applying.erase(std::find_if(m_applying.begin(), m_applying.end(), [token](const auto& a) { return a.first == token; }));
    m_applied.notify_all();
}

bool ProcConnector::catchUp()
{
    std::unique_lock lock(m_readMutex);
    if (m_socket < 0 || !readQueued())
        return false;
    // What others were applying when we looked has been read before us: it must be done too.
    std::vector<uint64_t> before;
    for (const auto& a : m_applying)
        before.push_back(a.first);
    while (!m_backlog.empty()) {
        const Event e = m_backlog.front();
        m_applied.wait(lock, [&] { return !applying(e.pid); });
        if (m_backlog.empty() || !(m_backlog.front() == e))
            continue; // taken meanwhile by the thread we waited for
        m_backlog.pop_front();
        applyAs(lock, m_nextToken++, {e});
    }
    m_applied.wait(lock, [&] {
        return std::none_of(m_applying.begin(), m_applying.end(), [&](const auto& a) {
            return std::find(before.begin(), before.end(), a.first) != before.end();
        });
    });
    return true;
}

bool ProcConnector::catchUpWith(pid_t pid)
{
    std::unique_lock lock(m_readMutex);
    if (m_socket < 0 || !readQueued())
        return false;
    // An event of it that another thread has taken was read before ours: it is applied first.
    m_applied.wait(lock, [&] { return !applying(pid); });
    std::vector<Event> own;
    for (auto it = m_backlog.begin(); it != m_backlog.end();) {
        if (it->pid == pid) {
            own.push_back(*it);
            it = m_backlog.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_backlog.empty()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    }
    applyAs(lock, m_nextToken++, std::move(own));
    return true;
}

bool ProcConnector::readQueued()
{
    if (m_socket < 0)
        return false;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t length = recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (length <= 0) {
            if (length < 0 && errno == EINTR)
                continue;
            if (length < 0 && errno == ENOBUFS) {
                m_backend.eventsLost(); // lost under load: the records are asked again; carry on
                continue;
            }
            return false;
        }
        for (const Event& e : decode(buffer, size_t(length)))
            m_backlog.push_back(e);
    }
}

std::vector<sock_filter> ProcConnector::eventFilter()
{
    constexpr uint32_t event = NLMSG_HDRLEN + sizeof(cn_msg);
    constexpr uint32_t what = event + offsetof(proc_event, what);
    constexpr uint32_t pid = event + offsetof(proc_event, event_data.exec.process_pid);
    constexpr uint32_t tgid = event + offsetof(proc_event, event_data.exec.process_tgid);
    static_assert(offsetof(proc_event, event_data.exit.process_pid) == offsetof(proc_event, event_data.exec.process_pid));
    static_assert(offsetof(proc_event, event_data.exit.process_tgid) == offsetof(proc_event, event_data.exec.process_tgid));
    // Word loads read network byte order; the event's fields are in the host's.
    const uint32_t exec = ntohl(uint32_t(proc_event::PROC_EVENT_EXEC));
    const uint32_t exit = ntohl(uint32_t(proc_event::PROC_EVENT_EXIT));
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, what),          // 0
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, exec, 1, 0),   // 1: an exec
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, exit, 0, 6),   // 2: an exit, else dropped
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, pid),           // 3
        BPF_STMT(BPF_ST, 0),                               // 4
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, tgid),          // 5
        BPF_STMT(BPF_LDX | BPF_W | BPF_MEM, 0),            // 6
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 0, 1),      // 7: of the main thread
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),             // 8: kept
        BPF_STMT(BPF_RET | BPF_K, 0),                      // 9: dropped (so is a datagram too short to load)
    };
}

std::vector<ProcConnector::Event> ProcConnector::decode(const void* datagram, size_t length)
{
    // Every structure is copied out before it is read: cn_msg leaves proc_event (which holds 64-bit fields)
    // at an offset of 4 modulo 8.
    std::vector<Event> events;
    const auto* bytes = static_cast<const unsigned char*>(datagram);
    size_t offset = 0;
    while (length - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, bytes + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset)
            break;
        const size_t messageLength = header.nlmsg_len;
        const size_t here = offset;
        offset += std::min<size_t>(NLMSG_ALIGN(messageLength), length - offset);
        if (header.nlmsg_type == NLMSG_ERROR || header.nlmsg_type == NLMSG_NOOP)
            continue;
        if (messageLength < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event)))
            continue;
        cn_msg message;
        std::memcpy(&message, bytes + here + NLMSG_HDRLEN, sizeof message);
        if (message.id.idx != CN_IDX_PROC || message.len < sizeof(proc_event))
            continue;
        proc_event event;
        std::memcpy(&event, bytes + here + NLMSG_HDRLEN + sizeof(cn_msg), sizeof event);
        if (event.what == proc_event::PROC_EVENT_EXEC) {
            if (event.event_data.exec.process_pid == event.event_data.exec.process_tgid)
                events.push_back({Event::Exec, event.event_data.exec.process_tgid, event.timestamp_ns});
        } else if (event.what == proc_event::PROC_EVENT_EXIT) {
            // One event per thread; the process has ended when its main thread ends.
            if (event.event_data.exit.process_pid == event.event_data.exit.process_tgid)
                events.push_back({Event::Exit, event.event_data.exit.process_tgid, event.timestamp_ns});
        }
    }
    return events;
}

} // namespace KPI
