#include "kernel/linux/SocketOwner.h"

#include "kernel/ProcessBackend.h"
#include "kernel/linux/LinuxProcess.h"
#include "kernel/linux/SocketCaller.h"
#include "kernel/linux/SocketRecorder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <span>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KPI {

namespace {

constexpr size_t kRecentOwners = 16;
constexpr size_t kKnownSockets = 4096;
constexpr size_t kProcessHandles = 256;
constexpr size_t kGuessedDescriptors = 4; // numbers of other processes' latest sockets tried on a socket's maker

struct NetlinkSocket {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    ~NetlinkSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// One per deciding thread: a look-up is one request and its answer.
NetlinkSocket& lookupSocket()
{
    thread_local NetlinkSocket socket;
    return socket;
}

void fillEnd(const ::sockaddr* address, __be16* port, __be32* where)
{
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const ::sockaddr_in*>(address);
        *port = in->sin_port;
        std::memcpy(where, &in->sin_addr, 4);
    } else {
        const auto* in6 = reinterpret_cast<const ::sockaddr_in6*>(address);
        *port = in6->sin6_port;
        std::memcpy(where, &in6->sin6_addr, 16);
    }
}

} // namespace

bool findSocket(int protocol, const ::sockaddr* local, const ::sockaddr* remote, SocketIdentity* out)
{
    if (!local || !remote || local->sa_family != remote->sa_family ||
        (local->sa_family != AF_INET && local->sa_family != AF_INET6))
        return false;
    NetlinkSocket& nl = lookupSocket();
    if (nl.fd < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = uint8_t(local->sa_family);
    message.request.sdiag_protocol = uint8_t(protocol);
    message.request.idiag_states = ~0u;
    // TCP looks the socket up as the receiver of a packet from dst to src; UDP, for historical reasons, as
    // the receiver of a packet from src to dst.
    const bool udp = protocol == IPPROTO_UDP;
    fillEnd(udp ? remote : local, &message.request.id.idiag_sport, message.request.id.idiag_src);
    fillEnd(udp ? local : remote, &message.request.id.idiag_dport, message.request.id.idiag_dst);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    thread_local uint32_t sequence = 0;
    message.header.nlmsg_seq = ++sequence;
    if (send(nl.fd, &message, sizeof message, 0) < 0)
        return false;
    alignas(nlmsghdr) char buffer[8192];
    // The answer to this request (one of an earlier request that timed out may come first).
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t n = recv(nl.fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        int left = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != sequence)
                continue;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return false; // an error (ENOENT: no such socket) or something unexpected
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (!m->idiag_inode)
                return false; // a connection without a socket of its own (a request or time-wait)
            out->inode = m->idiag_inode;
            out->cookie = uint64_t(m->id.idiag_cookie[0]) | uint64_t(m->id.idiag_cookie[1]) << 32;
            out->uid = m->idiag_uid;
            out->tcpState = protocol == IPPROTO_TCP ? m->idiag_state : 0;
            return true;
        }
    }
    return false;
}

bool forEachSocket(int protocol, uint8_t extensions,
                   const std::function<void(const inet_diag_msg& socket, const void* attributes, int length)>& each)
{
    NetlinkSocket nl;
    if (nl.fd < 0)
        return false;
    std::vector<char> buffer(65536);
    for (int family : {AF_INET, AF_INET6}) {
        // A protocol beyond the request's byte (MPTCP) is named by an attribute after the request.
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
            nlattr attribute;
            uint32_t protocol;
        } message{};
        const bool wide = protocol > 0xff;
        message.header.nlmsg_len = wide ? sizeof message : NLMSG_LENGTH(sizeof message.request);
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        message.request.sdiag_family = uint8_t(family);
        message.request.sdiag_protocol = uint8_t(protocol);
        message.request.idiag_states = ~(1u << 6); // not TIME_WAIT
        message.request.idiag_ext = extensions;
        message.attribute.nla_type = INET_DIAG_REQ_PROTOCOL;
        message.attribute.nla_len = NLA_HDRLEN + sizeof message.protocol;
        message.protocol = uint32_t(protocol);
        static_assert(sizeof message == NLMSG_LENGTH(sizeof message.request) + NLA_HDRLEN + sizeof(uint32_t));
        if (send(nl.fd, &message, message.header.nlmsg_len, 0) < 0)
            return false;
        for (bool done = false; !done;) {
            const ssize_t n = recv(nl.fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return false;
            int left = int(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR)
                    return false;
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    continue;
                const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                each(*m, m + 1, int(h->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg))));
            }
        }
    }
    return true;
}

bool liveSocketInodes(int protocol, std::vector<uint64_t>* inodes)
{
    return forEachSocket(protocol, 0, [inodes](const inet_diag_msg& m, const void*, int) {
        if (m.idiag_inode)
            inodes->push_back(m.idiag_inode);
    });
}

namespace {

// "socket:[<inode>]", the link text of a descriptor of that socket.
int socketLink(uint64_t inode, char (&text)[48])
{
    return std::snprintf(text, sizeof text, "socket:[%llu]", (unsigned long long)inode);
}

// Whether link `name` below `dir` reads `wanted`; with `read`, whether it could be read at all (errno set when
// not).
bool linkIs(int dir, const char* name, const char* wanted, int wantedLength, bool* read = nullptr)
{
    char target[64];
    const ssize_t n = readlinkat(dir, name, target, sizeof target);
    if (read)
        *read = n >= 0;
    return n == wantedLength && std::memcmp(target, wanted, size_t(n)) == 0;
}

} // namespace

int SocketOwners::descriptorOf(pid_t pid, uint64_t inode)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
    DIR* d = opendir(path);
    if (!d)
        return -1;
    char wanted[48];
    const int wantedLength = socketLink(inode, wanted);
    const int dir = dirfd(d);
    int found = -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        if (linkIs(dir, e->d_name, wanted, wantedLength)) {
            found = std::atoi(e->d_name);
            break;
        }
    }
    closedir(d);
    return found;
}

struct SocketOwners::ProcessHandle {
    int pidfd;
    int error; // why there is no pidfd (ESRCH: no such process)
    explicit ProcessHandle(pid_t pid) : pidfd(int(syscall(SYS_pidfd_open, pid, 0))), error(pidfd < 0 ? errno : 0) {}
    ~ProcessHandle()
    {
        if (pidfd >= 0)
            ::close(pidfd);
    }
};

void OwnerProof::reset()
{
    if (m_copy >= 0)
        ::close(m_copy);
    if (m_record)
        proc_rele(m_record);
    m_copy = -1;
    m_record = nullptr;
    m_recorded = false;
}

void OwnerProof::take(int copy, proc* record)
{
    reset();
    if (record)
        record->retain();
    m_copy = copy;
    m_record = record;
}

namespace {

// Whether descriptor `fd` of the process of `pidfd` is socket `inode`, seen through a copy of it (handed to
// `proof` with `record` when it is, else closed); -errno when no copy could be taken.
int copyIsSocket(int pidfd, int fd, uint64_t inode, OwnerProof* proof, proc* record)
{
    const int copy = int(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    if (copy < 0)
        return -errno;
    struct stat st;
    const bool same = fstat(copy, &st) == 0 && S_ISSOCK(st.st_mode) && uint64_t(st.st_ino) == inode;
    if (same && proof)
        proof->take(copy, record);
    else
        ::close(copy);
    return same;
}

} // namespace

// Whether the process at `place` holds socket `inode` at that descriptor now.
bool SocketOwners::holds(const Place& place, uint64_t inode, OwnerProof* proof, bool firstLook)
{
    // Through the backend's record of that process where it has one: its process directory (one readlink of
    // the descriptor), or its pidfd (a copy of the descriptor). Either answers only while that very process
    // lives, which the decision then need not ask again. A record of an earlier process of that pid leaves it
    // to a pidfd of our own.
    if (proc_t p = proc_find_known(place.pid)) {
        const struct Release {
            proc_t p;
            ~Release() { proc_rele(p); }
        } release{p};
        const auto* linux = dynamic_cast<const LinuxProcess*>(p);
        const int directory = !linux ? -1 : firstLook ? linux->openedProcDirectory() : linux->procDirectory();
        bool ended = false; // the record's process has ended: nothing of it answers any more
        if (directory >= 0) {
            char name[24], wanted[48];
            std::snprintf(name, sizeof name, "fd/%d", place.fd);
            bool read = false;
            const bool same = linkIs(directory, name, wanted, socketLink(inode, wanted), &read);
            // ENOENT: not open there, unless the process has ended
            if (read || (errno == ENOENT && !(ended = linux->exiting()))) {
                if (same && proof)
                    proof->take(-1, p);
                return same;
            }
        }
        if (linux && linux->pidfd() >= 0 && !ended) {
            const int answer = copyIsSocket(linux->pidfd(), place.fd, inode, proof, p);
            if (answer >= 0 || answer == -EBADF)
                return answer > 0; // EBADF: not open there (or the process is ending)
        }
    }
    // A later process of that pid, if any, through a pidfd of our own.
    const std::shared_ptr<ProcessHandle> handle = handleOf(place.pid);
    if (handle->pidfd < 0 && handle->error == ESRCH) {
        // No process has that pid (the latest owner of a program that has ended, the common case for a new
        // program's first socket): nothing to read in /proc either, and nothing to keep for the next look.
        std::lock_guard g(m_lock);
        auto it = m_handles.find(place.pid);
        if (it != m_handles.end() && it->second == handle)
            m_handles.erase(it);
        return false;
    }
    if (handle->pidfd >= 0) {
        const int answer = copyIsSocket(handle->pidfd, place.fd, inode, proof, nullptr);
        if (answer >= 0 || answer == -EBADF)
            return answer > 0;
        if (answer == -ESRCH) { // that process has ended: the pid may name another one next time
            std::lock_guard g(m_lock);
            auto it = m_handles.find(place.pid);
            if (it != m_handles.end() && it->second == handle)
                m_handles.erase(it);
            return false;
        }
    }
    char path[64], wanted[48];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", place.pid, place.fd);
    const int wantedLength = socketLink(inode, wanted);
    return linkIs(AT_FDCWD, path, wanted, wantedLength);
}

std::shared_ptr<SocketOwners::ProcessHandle> SocketOwners::handleOf(pid_t pid)
{
    std::lock_guard g(m_lock);
    auto it = m_handles.find(pid);
    if (it == m_handles.end()) {
        if (m_handles.size() >= kProcessHandles)
            m_handles.clear();
        it = m_handles.emplace(pid, std::make_shared<ProcessHandle>(pid)).first;
    }
    return it->second;
}

SocketOwners::SocketOwners() = default;
SocketOwners::~SocketOwners() = default;

void SocketOwners::useRecorder(std::shared_ptr<SocketRecorder> recorder)
{
    m_recorder = std::move(recorder);
}

bool SocketOwners::findRecorded(const SocketRecorder::Record& recorded, SocketCaller* process, std::string* why,
                                bool read)
{
    // The process of that pid now, through the backend's record of it where there is one (with `read`, read
    // now where there is none), else a pidfd of ours: it must have started when the recorded one did (not a
    // later process given the same pid), not have ended, and have run no other program since.
    process->reset();
    const pid_t pid = recorded.pid;
    auto started = [&](proc_t p) {
        const auto* linux = dynamic_cast<const LinuxProcess*>(p);
        return linux && linux->pidfd() >= 0 && linux->startTime() == recorded.start ? linux : nullptr;
    };
    proc_t known = proc_find_known(pid);
    if (read && !started(known)) {
        if (known)
            proc_rele(known);
        known = proc_find(pid);
    }
    if (const LinuxProcess* linux = started(known)) {
        process->m_record = known; // the reference proc_find_known gave
        process->m_pidfd = linux->pidfd();
    } else {
        if (known)
            proc_rele(known);
        std::shared_ptr<ProcessHandle> handle = handleOf(pid);
        char state = 0;
        pid_t parent = 0, group = 0;
        uint64_t start = 0;
        // The pidfd is the process's that was read when it still exists after the reading.
        if (handle->pidfd < 0 || !readProcStat(pid, &state, &parent, &group, &start) ||
            syscall(SYS_pidfd_send_signal, handle->pidfd, 0, nullptr, 0) != 0) {
            *why = "has ended";
            return false;
        }
        if (start != recorded.start) {
            *why = "has ended (its pid is another process's now)";
            return false;
        }
        process->m_pidfd = handle->pidfd;
        process->m_keepOpen = handle;
    }
    pollfd ended{process->m_pidfd, POLLIN, 0};
    if (poll(&ended, 1, 0) > 0) {
        *why = "has ended";
        process->reset();
        return false;
    }
    if (m_recorder->execedSince(process->m_pidfd, recorded)) {
        *why = "has run another program since";
        process->reset();
        return false;
    }
    process->m_recorder = m_recorder;
    return true;
}

pid_t SocketOwners::callerOf(uint64_t cookie, int protocol, const ::sockaddr* destination, SocketCaller* caller,
                             std::string* why)
{
    caller->reset();
    if (!m_recorder) {
        *why = "no socket recorder";
        return -1;
    }
    SocketRecorder::Call call;
    if (!m_recorder->findCall(cookie, protocol, destination, &call) || call.pid <= 0) {
        *why = "no record of the call";
        return -1;
    }
    std::string because;
    // The caller is read where the backend does not know it yet: the decision for it needs its record.
    if (!findRecorded(call, caller, &because, true)) {
        *why = "the caller (pid " + std::to_string(call.pid) + ") " + because;
        return -1;
    }
    caller->m_call = call;
    return call.pid;
}

pid_t SocketOwners::recordedOwner(uint64_t cookie, uint64_t inode, std::span<const Place> recent, OwnerProof* proof)
{
    SocketRecorder::Record made;
    if (!m_recorder->find(cookie, &made) || made.pid <= 0)
        return -1;
    // Whichever process it is, it must hold the socket now (holds, through its record or pidfd), which only a
    // process alive at the check answers.
    SocketCaller maker;
    std::string why;
    if (!findRecorded(made, &maker, &why))
        return -1;
    const pid_t pid = made.pid;
    // Where its latest sockets were (one readlink for a program that opens one connection after another);
    // then at the first few other numbers where the latest sockets were found (a program just started gets
    // the lowest free number, as the programs before it did); else among all its descriptors.
    for (const Place& p : recent) {
        if (p.pid == pid && holds(p, inode, proof)) {
            remember(inode, p);
            return pid;
        }
    }
    std::array<int, kGuessedDescriptors> tried;
    size_t guesses = 0;
    for (const Place& p : recent) {
        if (guesses == tried.size())
            break;
        if (p.pid == pid || std::find(tried.begin(), tried.begin() + guesses, p.fd) != tried.begin() + guesses)
            continue;
        tried[guesses++] = p.fd;
        if (holds(Place{pid, p.fd}, inode, proof, true)) {
            remember(inode, Place{pid, p.fd});
            return pid;
        }
    }
    const int fd = descriptorOf(pid, inode);
    if (fd < 0 || !holds(Place{pid, fd}, inode, proof, true))
        return -1;
    remember(inode, Place{pid, fd});
    return pid;
}

void SocketOwners::remember(uint64_t inode, const Place& place)
{
    std::lock_guard g(m_lock);
    if (m_byInode.size() >= kKnownSockets)
        m_byInode.clear();
    m_byInode[inode] = place;
    auto it = std::find_if(m_recent.begin(), m_recent.end(),
                           [&](const Place& p) { return p.pid == place.pid && p.fd == place.fd; });
    if (it != m_recent.end())
        m_recent.erase(it);
    m_recent.insert(m_recent.begin(), place);
    if (m_recent.size() > kRecentOwners)
        m_recent.pop_back();
}

pid_t SocketOwners::ownerOf(uint64_t inode, int64_t uid, OwnerProof* proof, uint64_t cookie)
{
    if (proof)
        proof->reset();
    std::array<Place, kRecentOwners> latest;
    size_t count = 0;
    Place known{-1, -1};
    {
        std::lock_guard g(m_lock);
        count = std::min(m_recent.size(), latest.size());
        std::copy_n(m_recent.begin(), count, latest.begin());
        auto it = m_byInode.find(inode);
        if (it != m_byInode.end())
            known = it->second;
    }
    if (known.pid > 0) {
        if (holds(known, inode, proof))
            return known.pid;
        std::lock_guard g(m_lock);
        m_byInode.erase(inode);
    }
    const auto recent = std::span<const Place>(latest.data(), count);
    // The latest place first: a program that opens one connection after another has its next socket there
    // (one readlink, which the recorder's look-ups would only add to).
    if (!recent.empty() && holds(recent.front(), inode, proof)) {
        remember(inode, recent.front());
        return recent.front().pid;
    }
    if (m_recorder && cookie) {
        const pid_t maker = recordedOwner(cookie, inode, recent, proof);
        if (maker > 0) {
            if (proof)
                proof->setRecorded();
            return maker;
        }
    }
    for (const Place& p : recent) {
        if (holds(p, inode, proof)) {
            remember(inode, p);
            return p.pid;
        }
    }
    std::vector<pid_t> scanned;
    for (const Place& p : recent) {
        if (std::find(scanned.begin(), scanned.end(), p.pid) != scanned.end())
            continue;
        scanned.push_back(p.pid);
        const int fd = descriptorOf(p.pid, inode);
        if (fd >= 0) {
            remember(inode, Place{p.pid, fd});
            return p.pid;
        }
    }
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    pid_t owner = -1;
    int ownerFd = -1;
    const int procFd = dirfd(proc);
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end || std::find(scanned.begin(), scanned.end(), pid_t(pid)) != scanned.end())
            continue;
        if (uid >= 0) {
            struct stat st;
            if (fstatat(procFd, e->d_name, &st, 0) != 0 || int64_t(st.st_uid) != uid)
                continue;
        }
        const int fd = descriptorOf(pid_t(pid), inode);
        if (fd >= 0) {
            owner = pid_t(pid);
            ownerFd = fd;
            break;
        }
    }
    closedir(proc);
    if (owner > 0)
        remember(inode, Place{owner, ownerFd});
    return owner;
}

} // namespace KPI
