#include "kernelhost/SupervisorDriver.h"

#include "iokit/user/WireProtocol.h"
#include "kernel/KernelLog.h"
#include "kernel/ProcessBackend.h"
#include "kernel/Mbuf.h"
#include "kernel/SocketFilterRegistry.h"
#include "kernel/ThreadContext.h"
#include "kernel/linux/CallerIdentity.h"
#include "kernel/linux/LinuxProcess.h"
#include "kernel/linux/SocketOwner.h"
#include "kernel/linux/SupervisedAddress.h"
#include "kernel/linux/SupervisedMessage.h"
#include "kernel/linux/SupervisedSocket.h"
#include "kernelhost/ReceiverTurn.h"
#include "kernelhost/SupervisionFilter.h"
#include "posix/UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/nsfs.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>
#include <map>
#include <optional>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <system_error>
#include <unordered_map>
#include <unistd.h>
#include <vector>

#ifndef SECCOMP_IOCTL_NOTIF_SET_FLAGS
#define SECCOMP_IOCTL_NOTIF_SET_FLAGS SECCOMP_IOW(4, __u64)
#endif
#ifndef SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP
#define SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP (1UL << 0)
#endif

namespace KernelHost {

namespace {

using KPI::SupervisedSocket;

constexpr size_t kMaxDatagram = 65536;      // larger sends are refused with EMSGSIZE
constexpr size_t kMaxStreamChunk = 262144;  // a stream send is served in parts of at most this size
constexpr size_t kMaxControl = 4096;        // control messages of one sendmsg
constexpr size_t kMaxVector = 1024;         // iovec entries and sendmmsg messages (UIO_MAXIOV)
constexpr size_t kMaxLocalMessage = 1 << 20; // a Unix or netlink message the host sends for a program
constexpr int kMaxIdleReceivers = 4;
// Records of one tree's sockets that no sock_diag listing can show gone (their protocol's listing is not to be
// had); with the bound on a user's trees, a user's too.
constexpr size_t kMaxUnlistedRecords = 4096;
// Threads serving one program tree. Beyond it, or beyond what its user may have (threadBudget()), calls wait
// in the listener's queue until a thread is free: nobody can make the host start threads without bound.
constexpr int kMaxThreads = 4096;
// Threads serving all trees of one user, and all trees together, of which the last part is kept for root's
// (and the host's own user's) trees, which are bound only by the total. No user can take the threads every
// other user needs, nor, with a few trees, the machine's process ids.
constexpr Posix::PeerLimits::Limits kThreadLimits{
    .total = 16384, .perUser = 2048, .reserved = 2048, .boundByDescriptors = false};
std::shared_ptr<const SupervisorDriver::SocketObserver> g_socketObserver; // std::atomic_load / store
std::shared_ptr<const std::function<void()>> g_sweepObserver;           // std::atomic_load / store
std::shared_ptr<const std::function<void()>> g_beforeDetach;            // std::atomic_load / store
std::atomic<int64_t> g_sweepIntervalMS{5000};

// The turn at a session's listener that the calling receiver holds (SupervisorSession::m_turn), 0 for none.
thread_local uint64_t t_turn = 0;

int pidfdOpen(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0));
}

int pidfdGetfd(int pidfd, int fd)
{
    return int(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
}

// What /proc/<tid>/status says of the calling task.
struct TaskFacts {
    pid_t tgid = -1;
    uid_t uids[4] = {}; // real, effective, saved, file system
    uint64_t capEffective = 0;
};

bool readTask(pid_t tid, TaskFacts* facts)
{
    std::string text;
    if (!KPI::readProcStatus(KPI::procStatusPath(tid), &text))
        return false;
    unsigned u[4];
    unsigned long long caps = 0;
    if (std::sscanf(KPI::procStatusField(text, "Tgid").c_str(), "%d", &facts->tgid) != 1 ||
        std::sscanf(KPI::procStatusField(text, "Uid").c_str(), "%u %u %u %u", &u[0], &u[1], &u[2], &u[3]) != 4 ||
        std::sscanf(KPI::procStatusField(text, "CapEff").c_str(), "%llx", &caps) != 1)
        return false;
    std::copy(u, u + 4, facts->uids);
    facts->capEffective = caps;
    return facts->tgid > 0;
}

int unprivilegedPortStart()
{
    const int fd = ::open("/proc/sys/net/ipv4/ip_unprivileged_port_start", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1024;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? std::atoi(text) : 1024;
}

constexpr int kPrivilegedPortEnd = 1024; // where the unprivileged ports start unless a namespace says otherwise

struct NamespaceId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const NamespaceId&) const = default;
    bool known() const { return inode != 0; }
};

NamespaceId namespaceOfDescriptor(int fd)
{
    struct stat st{};
    return fstat(fd, &st) == 0 ? NamespaceId{st.st_dev, st.st_ino} : NamespaceId{};
}

NamespaceId namespaceOfPath(const char* path)
{
    struct stat st{};
    return stat(path, &st) == 0 ? NamespaceId{st.st_dev, st.st_ino} : NamespaceId{};
}

// The network namespace a socket belongs to; unknown when the host may not ask (it needs CAP_NET_ADMIN there).
NamespaceId networkNamespaceOf(int socketFd)
{
    const int ns = ioctl(socketFd, SIOCGSKNS);
    if (ns < 0)
        return {};
    const NamespaceId id = namespaceOfDescriptor(ns);
    ::close(ns);
    return id;
}

NamespaceId ownNetworkNamespace()
{
    static const NamespaceId id = namespaceOfPath("/proc/self/ns/net");
    return id;
}

// Whether the user namespace of task `tid` owns the network namespace of the socket, or stands above its owner:
// only then do the task's capabilities count for the socket.
bool userNamespaceGoverns(pid_t tid, int socketFd)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/ns/user", tid);
    const NamespaceId task = namespaceOfPath(path);
    if (!task.known())
        return false;
    const int net = ioctl(socketFd, SIOCGSKNS);
    if (net < 0) // a host that may not ask serves only its own user, in its own namespaces
        return task == namespaceOfPath("/proc/self/ns/user");
    int user = ioctl(net, NS_GET_USERNS);
    ::close(net);
    for (int depth = 0; user >= 0 && depth <= 32; ++depth) { // user namespaces nest 32 deep at most
        if (namespaceOfDescriptor(user) == task) {
            ::close(user);
            return true;
        }
        const int parent = ioctl(user, NS_GET_PARENT);
        ::close(user);
        user = parent;
    }
    if (user >= 0)
        ::close(user);
    return false;
}

// Whether a refusal that a program can cause at will may be logged: a few lines a second at most.
bool mayLogRefusal()
{
    static std::mutex lock;
    static std::chrono::steady_clock::time_point window;
    static int lines = 0;
    std::lock_guard g(lock);
    const auto now = std::chrono::steady_clock::now();
    if (now - window > std::chrono::seconds(1)) {
        window = now;
        lines = 0;
    }
    return ++lines <= 5;
}

// Whether the host may name another process in SCM_CREDENTIALS (CAP_SYS_ADMIN permitted).
bool hostMayNameProcesses()
{
    static const bool may = [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        return syscall(SYS_capget, &header, data) == 0 && (data[0].permitted & (1u << CAP_SYS_ADMIN));
    }();
    return may;
}

// The 64-bit ABI's struct user_msghdr and mmsghdr as the program lays them out.
struct UserMsghdr {
    uint64_t name;
    int32_t nameLength;
    int32_t pad0;
    uint64_t iov;
    uint64_t iovLength;
    uint64_t control;
    uint64_t controlLength;
    uint32_t flags;
    uint32_t pad1;
};
static_assert(sizeof(UserMsghdr) == 56);
constexpr size_t kMmsghdrSize = 64;

struct UserIovec {
    uint64_t base;
    uint64_t length;
};

// The serving threads of every session, counted by the user of the session, and the sessions left without
// any thread (their user had all of its threads when they started): each gets the next thread freed.
struct ThreadBudget {
    explicit ThreadBudget(const Posix::PeerLimits::Limits& limits) : threads(limits) {}

    bool waiting() const { return starvedCount.load(std::memory_order_relaxed) > 0; }

    Posix::PeerLimits threads;
    std::mutex lock;
    std::list<std::weak_ptr<SupervisorSession>> starved;
    std::atomic<size_t> starvedCount{0}; // starved.size(), read without the lock on every call
};

std::shared_ptr<ThreadBudget> g_threadBudget = std::make_shared<ThreadBudget>(kThreadLimits); // std::atomic_load

std::shared_ptr<ThreadBudget> threadBudget()
{
    return std::atomic_load(&g_threadBudget);
}

} // namespace

// --- a session: one listener, the program tree behind it ---------------------------------------------------------
class SupervisorSession : public std::enable_shared_from_this<SupervisorSession> {
public:
    SupervisorSession(int listener, uid_t owner, pid_t root)
        : m_listener(listener)
        , m_owner(owner)
        , m_root(root)
    {
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        seccomp_notif_sizes sizes{};
        if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) == 0) {
            m_notifSize = std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif));
            m_respSize = std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp));
        }
        // The program's thread and ours switch directly, on one CPU: a large part of the cost of a call.
        ioctl(m_listener, SECCOMP_IOCTL_NOTIF_SET_FLAGS, uint64_t(SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP));
    }

    ~SupervisorSession()
    {
        if (m_listener >= 0)
            ::close(m_listener);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    void start()
    {
        installWakeSignal();
        spawnReceiver();
        m_monitor = std::thread([self = shared_from_this()] { self->monitorLoop(); });
    }

    // Ends the session: receivers and the monitor stop, calls under way are interrupted, sockets detach and
    // the listener closes (the programs' filtered calls fail from then on).
    void stop()
    {
        if (m_stopped.exchange(true))
            return;
        m_stopping = true;
        wakeAll();
        {
            std::lock_guard g(m_callLock);
            for (auto& [id, thread] : m_calls)
                KPI::interruptThread(thread, KPI::kEINTR);
        }
        if (m_monitor.joinable())
            m_monitor.join();
        endReceivers();
        Records sockets;
        {
            std::lock_guard g(m_socketLock);
            sockets.swap(m_sockets);
        }
        for (auto& [inode, record] : sockets)
            KPI::SocketFilterRegistry::shared().detachSocket(record.so.get());
        ::close(m_listener);
        m_listener = -1;
    }

    bool finished() const { return m_hungUp.load() || m_stopping.load(); }
    std::shared_ptr<SupervisedSocket> socketOfInode(uint64_t inode)
    {
        std::lock_guard g(m_socketLock);
        auto it = m_sockets.find(inode);
        return it == m_sockets.end() ? nullptr : it->second.so;
    }
    uid_t owner() const { return m_owner; }
    pid_t root() const { return m_root; }

private:
    // --- threads ---------------------------------------------------------------------------------------------
    // Receivers wait in the listener's receive call itself, so that the program's thread hands its call over
    // synchronously (on one CPU, with the listener's synchronous wake-up). A signal without a handler action
    // ends that wait when the session stops.
    static int wakeSignal() { return SIGRTMIN + 7; }
    static void installWakeSignal()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            struct sigaction action{};
            action.sa_handler = [](int) {};
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0; // no SA_RESTART: the receive call returns EINTR
            sigaction(wakeSignal(), &action, nullptr);
        });
    }

    void wakeAll()
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
        std::lock_guard g(m_threadLock);
        m_turnFree.notify_all();
        for (pthread_t t : m_receivers)
            pthread_kill(t, wakeSignal());
    }

    void endReceivers()
    {
        std::unique_lock lk(m_threadLock);
        while (m_threads > 0) {
            m_turnFree.notify_all();
            for (pthread_t t : m_receivers)
                pthread_kill(t, wakeSignal()); // again: one may have been about to wait
            m_threadsDone.wait_for(lk, std::chrono::milliseconds(20));
        }
    }

    void spawnReceiver()
    {
        const std::shared_ptr<ThreadBudget> budget = threadBudget();
        {
            std::lock_guard g(m_threadLock);
            if (m_threads >= kMaxThreads || m_stopping.load() || m_hungUp.load())
                return;
            // Counted under the budget's lock, so that a thread that ends meanwhile finds this session waiting.
            std::lock_guard b(budget->lock);
            if (!budget->threads.admit(m_owner)) {
                if (m_threads == 0) { // nothing of ours would ever come back for the calls: wait for a thread
                    budget->starved.push_back(weak_from_this());
                    budget->starvedCount = budget->starved.size();
                }
                return;
            }
            ++m_threads;
        }
        try {
            std::thread([self = shared_from_this(), budget] {
                self->receiverLoop(*budget);
                std::list<std::weak_ptr<SupervisorSession>> starved;
                {
                    std::lock_guard b(budget->lock);
                    budget->threads.release(self->m_owner);
                    starved.swap(budget->starved);
                    budget->starvedCount = 0;
                }
                for (auto& waiting : starved) // the ones that still get none wait again
                    if (auto session = waiting.lock())
                        session->spawnReceiver();
            }).detach();
        } catch (const std::system_error&) { // the machine has no thread to give: as if the budget had none
            std::lock_guard g(m_threadLock);
            std::lock_guard b(budget->lock);
            budget->threads.release(m_owner);
            if (--m_threads == 0) {
                budget->starved.push_back(weak_from_this());
                budget->starvedCount = budget->starved.size();
            }
        }
    }

    // Whether the calling receiver ends so that a session that has no thread gets one (spare receivers end
    // anyway): only while another receiver of ours goes on, which serves what is queued. Under m_threadLock.
    bool yieldsThread(const ThreadBudget& budget)
    {
        if (!budget.waiting())
            return false;
        if (m_threads - m_yielding <= 1)
            return false;
        ++m_yielding;
        return true;
    }

    // Receivers take turns at the listener. The one holding the turn waits in the receive call, serves the call
    // it took itself and waits again: the program's thread, woken by the answer on this CPU, usually makes its
    // next call before this one is back, and the receive call then returns at once, without another thread
    // being woken. The turn passes to a parked receiver (one more is started when none is parked) before the
    // call may wait: when a filter holds its decision (passTurn, run by the sleep), before a call performed on
    // the program's socket that can wait for the network or a peer, and, from the monitor, when a call has
    // been served for longer than kTurnTimeoutNs (held by something other than a sleep). Parked receivers
    // beyond kMaxIdleReceivers end.
    void receiverLoop(const ThreadBudget& budget)
    {
        {
            std::lock_guard g(m_threadLock);
            m_receivers.insert(pthread_self());
        }
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, wakeSignal());
        pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
        std::vector<uint8_t> buffer(m_notifSize);
        KPI::ThreadContext* self = KPI::ThreadContext::current();
        bool yielding = false;
        std::unique_lock lk(m_threadLock);
        for (;;) {
            if (m_stopping.load() || m_hungUp.load())
                break;
            if (!holdsTurn()) {
                if (m_turn != 0) {
                    if (m_parked >= kMaxIdleReceivers)
                        break;
                    ++m_parked;
                    m_turnFree.wait(lk, [&] { return m_turn == 0 || m_stopping.load() || m_hungUp.load(); });
                    --m_parked;
                    continue;
                }
                t_turn = m_turn = ++m_turns;
            }
            lk.unlock();
            std::memset(buffer.data(), 0, buffer.size());
            auto* n = reinterpret_cast<seccomp_notif*>(buffer.data());
            const bool received = ioctl(m_listener, SECCOMP_IOCTL_NOTIF_RECV, n) == 0;
            const int error = errno;
            if (received) {
                callBegins();
                self->setBeforeSleep(&SupervisorSession::passTurn, this);
                handle(*n);
                self->setBeforeSleep(nullptr, nullptr);
            }
            lk.lock();
            if (!received && error != EINTR && error != ENOENT)
                break; // EINTR: woken to end; ENOENT: the caller went away before we took its call
            if (holdsTurn())
                m_servingSince.store(0, std::memory_order_relaxed);
            if ((yielding = yieldsThread(budget)))
                break;
        }
        if (holdsTurn()) { // another receiver goes on (yieldsThread), or the session ends
            m_turn = 0;
            m_servingSince.store(0, std::memory_order_relaxed);
            m_turnFree.notify_one();
        }
        t_turn = 0;
        m_receivers.erase(pthread_self());
        --m_threads;
        if (yielding)
            --m_yielding;
        m_threadsDone.notify_all();
    }

    // Under m_threadLock.
    bool holdsTurn() const { return t_turn != 0 && m_turn == t_turn; }

    // A call has been taken from the listener by the receiver holding the turn.
    void callBegins()
    {
        const int64_t now = steadyNs();
        m_servingSince.store(now, std::memory_order_relaxed);
        const int64_t before = m_lastCall.exchange(now, std::memory_order_relaxed);
        if (before == 0 || now - before >= 1'000'000'000) { // the monitor, idle meanwhile, looks often again
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
        }
    }

    // The calling receiver's call may wait: its turn at the listener passes on.
    static void passTurn(void* session) { static_cast<SupervisorSession*>(session)->handOn(); }
    void handOn()
    {
        {
            std::lock_guard g(m_threadLock);
            if (!holdsTurn())
                return;
            t_turn = 0;
            if (!freeTurn())
                return;
        }
        spawnReceiver();
    }
    // Frees the turn (under m_threadLock) for a parked receiver; true when none is parked and one must be started.
    bool freeTurn()
    {
        m_turn = 0;
        m_servingSince.store(0, std::memory_order_relaxed);
        if (m_parked > 0) {
            m_turnFree.notify_one();
            return false;
        }
        return !m_stopping.load() && !m_hungUp.load();
    }
    // From the monitor: the turn of a receiver serving one call for too long passes on.
    void handOnHeld()
    {
        {
            std::lock_guard g(m_threadLock);
            const int64_t since = m_servingSince.load(std::memory_order_relaxed);
            if (m_turn == 0 || since == 0 || steadyNs() - since <= kTurnTimeoutNs || !freeTurn())
                return;
        }
        spawnReceiver();
    }

    // Interrupts held calls whose caller has gone (signal or exit) and sweeps the socket table.
    void monitorLoop()
    {
        auto lastSweep = std::chrono::steady_clock::now();
        while (!m_stopping.load() && !m_hungUp.load()) {
            pollfd p[2] = {{m_wake, POLLIN, 0}, {m_listener, 0, 0}};
            // Often while calls come (a receiver held elsewhere passes its turn on soon), five times a second
            // when none has come for a second.
            const int64_t last = m_lastCall.load(std::memory_order_relaxed);
            const bool busy = last != 0 && steadyNs() - last < 1'000'000'000;
            poll(p, 2, busy ? int(kTurnTimeoutNs / 1'000'000) : 200);
            if (p[0].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = ::read(m_wake, &count, sizeof count);
            }
            if ((p[1].revents & (POLLHUP | POLLERR)) && !(p[1].revents & POLLIN)) {
                m_hungUp = true; // every filtered process has ended
                wakeAll();
            }
            if (m_stopping.load() || m_hungUp.load())
                break;
            handOnHeld();
            {
                std::lock_guard g(m_callLock);
                for (auto& [id, thread] : m_calls)
                    if (!valid(id))
                        KPI::interruptThread(thread, KPI::kEINTR);
            }
            const auto now = std::chrono::steady_clock::now();
            // Often enough to keep the table near the live sockets, rarely enough that a dump of the machine's
            // sockets costs little per socket.
            if (m_socketsSinceSweep.load() > std::max<int>(1024, m_sweptSize.load()) ||
                now - lastSweep > std::chrono::milliseconds(g_sweepIntervalMS.load())) {
                sweep();
                lastSweep = now;
                if (auto observer = std::atomic_load(&g_sweepObserver))
                    (*observer)();
            }
        }
        // The tree has ended (or the host stops): nothing of it stays attached.
        if (m_hungUp.load()) {
            beforeDetach();
            Records sockets;
            {
                std::lock_guard g(m_socketLock);
                sockets.swap(m_sockets);
            }
            for (auto& [inode, record] : sockets)
                retire(*record.so);
        }
    }

    // Forgets the sockets that no longer exist.
    void sweep()
    {
        m_socketsSinceSweep = 0;
        uint64_t epoch;
        {
            std::lock_guard g(m_socketLock);
            epoch = ++m_epoch;
        }
        std::vector<uint64_t> inodes;
        if (!KPI::liveSocketInodes(IPPROTO_TCP, &inodes) || !KPI::liveSocketInodes(IPPROTO_UDP, &inodes))
            return;
        // MPTCP sockets have a listing of their own (an MPTCP socket that is bound or connected also shows in
        // the TCP one, through its first subflow). UDP-Lite ones stay where their listing is not to be had,
        // within the tree's bound (below).
        const bool variants = haveVariants();
        const bool udpLiteListed = variants && KPI::liveSocketInodes(IPPROTO_UDPLITE, &inodes);
        if (variants)
            KPI::liveSocketInodes(IPPROTO_MPTCP, &inodes);
        std::sort(inodes.begin(), inodes.end());
        std::vector<std::shared_ptr<SupervisedSocket>> gone;
        {
            std::lock_guard g(m_socketLock);
            std::vector<Records::iterator> unlisted; // records no listing could show gone, if idle
            for (auto it = m_sockets.begin(); it != m_sockets.end();) {
                const Record& r = it->second;
                const int protocol = r.so->protocol();
                const bool listed = !r.variant || r.variant == IPPROTO_MPTCP || (r.variant == IPPROTO_UDPLITE && udpLiteListed);
                const bool known = (protocol == KPI::kIPPROTO_TCP || protocol == KPI::kIPPROTO_UDP) && listed;
                // A socket in a call is the program's, listed or not: a fresh stream held at its connect is
                // in no listing (it has no address yet), and must not lose its record while the filters decide.
                const bool idle = r.lastUse < epoch && r.inCall == 0;
                if (known && idle && !std::binary_search(inodes.begin(), inodes.end(), it->first)) {
                    gone.push_back(r.so);
                    m_variantCount -= r.variant != 0;
                    it = m_sockets.erase(it);
                } else {
                    if (!known && idle)
                        unlisted.push_back(it);
                    ++it;
                }
            }
            // However its sockets are made, a tree keeps a bounded number of records that no listing shows
            // gone: beyond it the least recently used go (a socket still open gets a new record at its next
            // call).
            if (unlisted.size() > kMaxUnlistedRecords) {
                const size_t excess = unlisted.size() - kMaxUnlistedRecords;
                std::nth_element(unlisted.begin(), unlisted.begin() + ptrdiff_t(excess), unlisted.end(),
                                 [](const auto& a, const auto& b) { return a->second.lastUse < b->second.lastUse; });
                for (size_t i = 0; i < excess; ++i) {
                    gone.push_back(unlisted[i]->second.so);
                    m_variantCount -= unlisted[i]->second.variant != 0;
                    m_sockets.erase(unlisted[i]);
                }
            }
        }
        {
            std::lock_guard g(m_socketLock);
            m_sweptSize = int(m_sockets.size());
        }
        if (!gone.empty())
            beforeDetach();
        for (auto& so : gone)
            retire(*so);
    }

    static void beforeDetach()
    {
        if (auto observer = std::atomic_load(&g_beforeDetach))
            (*observer)();
    }

    // --- one notification --------------------------------------------------------------------------------------
    bool valid(uint64_t id) const
    {
        uint64_t copy = id;
        return ioctl(m_listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &copy) == 0;
    }

    void respond(uint64_t id, int64_t value, int error, uint32_t flags = 0)
    {
        // The kernel's answer structure has been 24 bytes for as long as it exists; room for a larger one.
        alignas(seccomp_notif_resp) uint8_t room[256] = {};
        std::vector<uint8_t> larger(m_respSize > sizeof room ? m_respSize : 0);
        auto* r = reinterpret_cast<seccomp_notif_resp*>(larger.empty() ? room : larger.data());
        r->id = id;
        r->val = value;
        r->error = error ? -error : 0;
        r->flags = flags;
        ioctl(m_listener, SECCOMP_IOCTL_NOTIF_SEND, r); // ENOENT: the caller went away meanwhile
    }
    void fail(uint64_t id, int error) { respond(id, -1, error); }
    void succeed(uint64_t id, int64_t value) { respond(id, value, 0); }
    void letPass(uint64_t id) { respond(id, 0, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE); }

    struct Call {
        uint64_t id;
        pid_t tid;
        TaskFacts task;
        int fd = -1; // our duplicate of the program's socket
        std::shared_ptr<SupervisedSocket> so;
        // A Unix or netlink socket's call that the host performs acting as the caller (then `so` is null).
        const KPI::CallerIdentity* who = nullptr;
        int localType = 0;
        // A connect's address, read with the call (handle()): 0, or the errno for the caller.
        ::sockaddr_storage address{};
        socklen_t addressLength = 0;
        int addressError = 0;
        // A connect's socket's local name as the call began (its family tells the socket's); length 0: not read.
        ::sockaddr_storage localName{};
        socklen_t localLength = 0;
        // An answer handle() sends once the call's clean-up is done (see there).
        bool deferred = false;
        int64_t deferredValue = 0;
        int deferredError = 0;
    };

    // Reads `length` bytes of the caller's memory; false (EFAULT for the caller) when it cannot be read or the
    // call is no longer valid (then nothing may be acted on).
    // Without `check`, the caller checks the call's validity itself before acting on what was read.
    bool read(const Call& c, uint64_t address, void* out, size_t length, bool check = true)
    {
        if (length == 0)
            return !check || valid(c.id);
        iovec local{out, length};
        iovec remote{reinterpret_cast<void*>(address), length};
        const ssize_t n = process_vm_readv(c.tid, &local, 1, &remote, 1, 0);
        return n == ssize_t(length) && (!check || valid(c.id));
    }
    bool write(const Call& c, uint64_t address, const void* in, size_t length)
    {
        iovec local{const_cast<void*>(in), length};
        iovec remote{reinterpret_cast<void*>(address), length};
        return process_vm_writev(c.tid, &local, 1, &remote, 1, 0) == ssize_t(length);
    }

    void handle(const seccomp_notif& n)
    {
        if (n.data.nr == SYS_execve || n.data.nr == SYS_execveat) {
            execStarting(n);
            return;
        }
        Call c{n.id, pid_t(n.pid), {}, -1, nullptr};
        serve(n, c);
        // A connect's answer goes last, once our duplicate is closed and the call's records are put away: the
        // program's thread then runs at once, not behind this thread's clean-up.
        if (c.deferred)
            respond(c.id, c.deferredValue, c.deferredError);
    }

    // The program is about to execute another one: until that exec has been seen (or the process has ended),
    // its calls apply its queued process events first; the exec itself goes on unchanged. One whose process
    // cannot be told does not go on: nothing would know to read that process afresh.
    void execStarting(const seccomp_notif& n)
    {
        TaskFacts task;
        if (!taskOf(pid_t(n.pid), &task)) {
            fail(n.id, ESRCH);
            return;
        }
        KPI::processExecStarting(task.tgid);
        letPass(n.id);
    }

    void serve(const seccomp_notif& n, Call& c)
    {
        if (!taskOf(c.tid, &c.task)) {
            fail(c.id, ESRCH);
            return;
        }
        // A program that has just been started is known as that program: its own queued exec (and exit) events
        // are applied first, where any can be queued (every exec of a supervised process is reported as it
        // starts); other processes' are left to the queue's thread.
        const bool drained = KPI::synchronizeSupervisedProcessEvents(c.task.tgid);
        if (m_owner != 0) {
            for (uid_t u : c.task.uids) {
                if (u != m_owner) {
                    KPI::IOLog("kernelhost: supervised call of pid %d (uid %u) refused: the listener is uid %u's\n",
                               c.task.tgid, c.task.uids[1], m_owner);
                    fail(c.id, EPERM);
                    return;
                }
            }
        }
        // Acting for the caller from here on: the look-up of its process below is the call's own.
        KPI::ThreadContext::ProcessScope scope(c.task.tgid);
        bool recordAlive = false;
        c.fd = duplicate(c.task.tgid, int(n.data.args[0]), &recordAlive);
        if (c.fd < 0) {
            fail(c.id, -c.fd);
            return;
        }
        // Not drained, the caller's record stands only while its process lives: else the pid is another
        // process's now, and the ended one's exit, queued before, is applied first.
        if (!drained && !recordAlive)
            KPI::synchronizeProcessEvents(c.task.tgid);
        struct FdCloser {
            int& fd;
            ~FdCloser()
            {
                ::close(fd);
                fd = -1;
            }
        } closer{c.fd};
        // A connect's address is read before the one check that the call still waits, which then vouches
        // for the descriptor and the address alike (the pid cannot have passed to another process between).
        if (n.data.nr == SYS_connect)
            c.addressError = readAddress(c, n.data.args[1], n.data.args[2], &c.address, &c.addressLength, false);
        if (!valid(c.id))
            return;
        struct stat st{};
        if (fstat(c.fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            fail(c.id, ENOTSOCK);
            return;
        }
        // A connect asks the socket's name once: its family is the socket's, and the filters' question about
        // the local end before the connect is answered from it (connect()).
        int family = 0;
        if (n.data.nr == SYS_connect) {
            socklen_t length = sizeof c.localName;
            if (getsockname(c.fd, reinterpret_cast<::sockaddr*>(&c.localName), &length) == 0 && length >= sizeof(sa_family_t)) {
                c.localLength = std::min<socklen_t>(length, sizeof c.localName);
                family = c.localName.ss_family;
            }
        }
        c.so = socketFor(st.st_ino, c.fd, &family, c.localLength ? localPortOf(c.localName, c.localLength) : -1);
        const SocketInCall inCall{*this, c.so ? c.so->inode() : 0};
        if (!c.so) {
            if (family == AF_UNIX || family == AF_NETLINK) {
                local(c, n);
            } else {
                // Inherited or received: a socket the filter would not have let the program create.
                if (mayLogRefusal())
                    KPI::IOLog("kernelhost: a call of pid %d on a socket no filter decides was refused\n", c.task.tgid);
                fail(c.id, EPERM);
            }
            return;
        }
        SupervisedSocket::CallScope socketScope(*c.so, c.fd);
        if (c.so->becameConnected(c.fd))
            registry().notify(c.so.get(), KPI::sock_evt_connected, nullptr);
        {
            std::lock_guard g(m_callLock);
            m_calls.emplace_back(c.id, KPI::current_thread());
        }
        switch (n.data.nr) {
        case SYS_connect: connect(c, n); break;
        case SYS_bind: bind(c, n); break;
        case SYS_listen: listen(c, n); break;
        default:
            handOn(); // a send may wait for room, an accept for a connection
            sendOrAccept(c, n);
            break;
        }
        if (n.data.nr != SYS_connect) // a connect tells before its answer (connect())
            tellObserver(c);
        std::lock_guard g(m_callLock);
        const auto served = std::find_if(m_calls.begin(), m_calls.end(), [&](const auto& call) { return call.first == c.id; });
        *served = m_calls.back();
        m_calls.pop_back();
    }

    // The calls that the same code serves on an IP and on a local socket: the sends and the accepts. Any other
    // call is refused with ENOSYS.
    void sendOrAccept(Call& c, const seccomp_notif& n)
    {
        switch (n.data.nr) {
        case SYS_sendto: sendto(c, n); break;
        case SYS_sendmsg: sendmsg(c, n); break;
        case SYS_sendmmsg: sendmmsg(c, n); break;
        case SYS_accept: accept(c, n, 0); break;
        case SYS_accept4: accept(c, n, int(n.data.args[3])); break;
        default: fail(c.id, ENOSYS); break;
        }
    }

    static bool isLoopback(const ::sockaddr_storage& a)
    {
        if (a.ss_family == AF_INET)
            return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
        if (a.ss_family != AF_INET6)
            return false;
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }

    static void tellObserver(const Call& c, const ::sockaddr_storage* peer = nullptr, int localPortBefore = -1)
    {
        if (auto observer = std::atomic_load(&g_socketObserver))
            (*observer)(c.fd, c.so->inode(), c.so->protocol(), peer, localPortBefore);
    }

    // The port of an IP socket's name; -1 when not known.
    static int localPortOf(const ::sockaddr_storage& name, socklen_t length)
    {
        if (name.ss_family == AF_INET && length >= sizeof(::sockaddr_in))
            return ntohs(reinterpret_cast<const ::sockaddr_in&>(name).sin_port);
        if (name.ss_family == AF_INET6 && length >= offsetof(::sockaddr_in6, sin6_port) + sizeof(in_port_t))
            return ntohs(reinterpret_cast<const ::sockaddr_in6&>(name).sin6_port);
        return -1;
    }

    // A duplicate of the process's descriptor `fd`, or -errno. The process backend keeps a pidfd of every
    // process it knows; a fresh one is opened when that one is of an earlier process of the same pid.
    // `recordAlive` tells whether the backend's record of `tgid` was found alive through its pidfd.
    static int duplicate(pid_t tgid, int fd, bool* recordAlive = nullptr)
    {
        bool unused;
        if (!recordAlive)
            recordAlive = &unused;
        *recordAlive = false;
        if (KPI::proc_t p = KPI::proc_find(tgid)) {
            const auto* linux = dynamic_cast<const KPI::LinuxProcess*>(p);
            const int copy = linux && linux->pidfd() >= 0 ? pidfdGetfd(linux->pidfd(), fd) : -1;
            const int error = errno;
            KPI::proc_rele(p);
            // EBADF: the process lives (the descriptor is not open); ESRCH: it has ended.
            *recordAlive = copy >= 0 || (error == EBADF && linux && linux->pidfd() >= 0);
            if (copy >= 0)
                return copy;
            if (error == EBADF && linux && linux->pidfd() >= 0)
                return -EBADF;
        }
        const int pidfd = pidfdOpen(tgid);
        if (pidfd < 0)
            return -ESRCH;
        const int copy = pidfdGetfd(pidfd, fd);
        const int error = errno;
        ::close(pidfd);
        return copy >= 0 ? copy : -error;
    }

    // What is known of the calling thread: read once, then only checked (a thread id is reused only after
    // its thread has ended; the facts stay valid while the thread belongs to the same process).
    bool taskOf(pid_t tid, TaskFacts* facts)
    {
        {
            std::unique_lock g(m_taskLock);
            auto it = m_tasks.find(tid);
            if (it != m_tasks.end()) {
                const TaskFacts known = it->second;
                g.unlock();
                if (known.tgid == tid) {
                    *facts = known; // a process's main thread: its id is the process's for as long as it runs
                    return true;
                }
                char path[64];
                std::snprintf(path, sizeof path, "/proc/%d/task/%d", known.tgid, tid);
                struct stat st;
                if (stat(path, &st) == 0) {
                    *facts = known;
                    return true;
                }
            }
        }
        if (!readTask(tid, facts))
            return false;
        std::lock_guard g(m_taskLock);
        if (m_tasks.size() >= 4096)
            m_tasks.clear();
        m_tasks[tid] = *facts;
        return true;
    }

    static KPI::SocketFilterRegistry& registry() { return KPI::SocketFilterRegistry::shared(); }

    // A socket the program no longer has (it closed it, or the program ended) goes as the stack shows a close:
    // the filters are told it closes and, when it was connected or connecting, that the connection has ended,
    // before they detach. A filter that learnt only of the detach would keep the connection open.
    static void retire(SupervisedSocket& so)
    {
        registry().notify(&so, KPI::sock_evt_closing, nullptr);
        if (so.state() & (KPI::SS_ISCONNECTED | KPI::SS_ISCONNECTING)) {
            so.setConnected(false);
            registry().notify(&so, KPI::sock_evt_disconnected, nullptr);
        }
        registry().detachSocket(&so);
    }

    // The record of the socket behind `fd`, attached to the filters on first sight (acting for the caller).
    // MPTCP sockets are decided as TCP (their record's protocol is TCP), UDP-Lite ones as UDP. Null for every
    // other socket, with `family` AF_UNIX / AF_NETLINK for those (not the filters' to decide) and 0 for the
    // ones that nothing decides (other families, other IP protocols). `family` comes in as the socket's family
    // where the caller has read it (0: not known, asked here), and `localPort` as the socket's local port where
    // the caller has read its name (-1: not known).
    std::shared_ptr<SupervisedSocket> socketFor(uint64_t inode, int fd, int* family, int localPort = -1)
    {
        const int knownDomain = *family;
        *family = 0;
        {
            std::lock_guard g(m_socketLock);
            auto it = m_sockets.find(inode);
            if (it != m_sockets.end()) {
                it->second.lastUse = m_epoch;
                ++it->second.inCall;
                return it->second.so;
            }
        }
        int domain = knownDomain, type = 0, protocol = -1;
        socklen_t length = sizeof(int);
        if (domain == 0 && getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0)
            return nullptr;
        if (domain == AF_UNIX || domain == AF_NETLINK) {
            *family = domain;
            return nullptr;
        }
        if (KPI::kernelDomain(domain) == 0)
            return nullptr;
        length = sizeof(int);
        if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0)
            return nullptr;
        // An IP socket of these protocols is of the one type the stack makes them with (streams of TCP and
        // MPTCP, datagrams of UDP and UDP-Lite), unless it is a raw socket, whose local port is its protocol's
        // number from its creation on (the stack hashes it there, and nothing changes it). So the type is asked
        // only of a socket whose port is its protocol's, or whose port is not known.
        const bool stream = protocol == IPPROTO_TCP || protocol == IPPROTO_MPTCP;
        const bool datagram = protocol == IPPROTO_UDP || protocol == IPPROTO_UDPLITE;
        if ((stream || datagram) && localPort >= 0 && localPort != protocol) {
            type = stream ? SOCK_STREAM : SOCK_DGRAM;
        } else {
            length = sizeof(int);
            if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
                return nullptr;
        }
        int decidedAs = 0;
        if (type == SOCK_STREAM && (protocol == IPPROTO_TCP || protocol == IPPROTO_MPTCP))
            decidedAs = IPPROTO_TCP;
        else if (type == SOCK_DGRAM && (protocol == IPPROTO_UDP || protocol == IPPROTO_UDPLITE))
            decidedAs = IPPROTO_UDP;
        else
            return nullptr;
        auto so = std::make_shared<SupervisedSocket>(inode, KPI::kernelDomain(domain), type, decidedAs);
        {
            SupervisedSocket::CallScope scope(*so, fd);
            registry().attachSocket(so.get());
        }
        std::lock_guard g(m_socketLock);
        auto [it, inserted] = m_sockets.try_emplace(inode, Record{so});
        Record& r = it->second;
        r.lastUse = m_epoch;
        ++r.inCall;
        if (inserted) {
            ++m_socketsSinceSweep;
            if (protocol != decidedAs) {
                r.variant = protocol;
                ++m_variantCount;
            }
        } else {
            detachLater(so); // another thread attached it first
        }
        return r.so;
    }

    // The socket of a call that socketFor() answered counts as in a call (the sweep keeps it) until this ends;
    // it then counts as used now, so a sweep whose listing was taken before the call ended keeps it too.
    struct SocketInCall {
        SupervisorSession& session;
        const uint64_t inode; // 0: no socket
        ~SocketInCall()
        {
            if (!inode)
                return;
            std::lock_guard g(session.m_socketLock);
            if (auto it = session.m_sockets.find(inode); it != session.m_sockets.end()) {
                --it->second.inCall;
                it->second.lastUse = session.m_epoch;
            }
        }
    };

    void detachLater(const std::shared_ptr<SupervisedSocket>& so)
    {
        // Called under m_socketLock: the detach may wait for callbacks, so it runs elsewhere.
        std::thread([so] { KPI::SocketFilterRegistry::shared().detachSocket(so.get()); }).detach();
    }

    void adopt(const std::shared_ptr<SupervisedSocket>& so, int variant)
    {
        std::lock_guard g(m_socketLock);
        Record& r = m_sockets[so->inode()];
        m_variantCount += (variant != 0) - (r.variant != 0);
        r.so = so;
        r.variant = variant;
        r.lastUse = m_epoch;
        ++m_socketsSinceSweep;
    }

    bool haveVariants()
    {
        std::lock_guard g(m_socketLock);
        return m_variantCount > 0;
    }

    // The protocol of an MPTCP or UDP-Lite socket, 0 for others.
    int variantOf(uint64_t inode)
    {
        std::lock_guard g(m_socketLock);
        auto it = m_sockets.find(inode);
        return it == m_sockets.end() ? 0 : it->second.variant;
    }

    bool isTcp(const Call& c) const { return c.so->protocol() == KPI::kIPPROTO_TCP; }

    // Reads a socket address argument; 0 or the errno for the caller.
    int readAddress(const Call& c, uint64_t address, uint64_t length, ::sockaddr_storage* out, socklen_t* outLength,
                    bool check = true)
    {
        if (length > sizeof(::sockaddr_storage) || int64_t(length) < 0)
            return EINVAL;
        std::memset(out, 0, sizeof *out);
        if (!read(c, address, out, length, check))
            return !check || valid(c.id) ? EFAULT : -1;
        *outLength = socklen_t(length);
        return 0;
    }

    // Reads the address in the call's arguments `at` (where) and `at + 1` (length); false when the call has been
    // answered meanwhile (or is gone).
    bool readAddressArgument(const Call& c, const seccomp_notif& n, int at, ::sockaddr_storage* out, socklen_t* length)
    {
        if (const int e = readAddress(c, n.data.args[at], n.data.args[at + 1], out, length)) {
            if (e > 0)
                fail(c.id, e);
            return false;
        }
        return true;
    }

    // The filters' verdict on sending to `to` (a datagram of `bytes`); 0 to send, EJUSTRETURN-like taken (1),
    // or the errno of the refusal.
    int decideDatagram(const Call& c, const KPI::sockaddr_storage& to, const uint8_t* bytes, size_t length, bool* taken)
    {
        *taken = false;
        KPI::sockaddr_storage k = to;
        KPI::mbuf_t data = KPI::packetWithBytes(bytes, length);
        KPI::mbuf_t control = nullptr;
        if (!data)
            return ENOBUFS;
        const KPI::errno_t r = registry().dataOut(c.so.get(), reinterpret_cast<KPI::sockaddr*>(&k), &data, &control, 0);
        KPI::mbuf_freem(data);
        KPI::mbuf_freem(control);
        if (r == KPI::kEJUSTRETURN) {
            *taken = true;
            return 0;
        }
        if (r == 0 && length > 0)
            c.so->noteFilteredDatagram(bytes, length); // its captured copy has been through the filters now
        return KPI::linuxErrno(r);
    }

    int linuxDomain(const Call& c) const { return c.so->domain() == KPI::kAF_INET6 ? AF_INET6 : AF_INET; }

    KPI::CheckedAddress checkAddress(const Call& c, KPI::AddressUse use, const ::sockaddr_storage& raw, socklen_t length)
    {
        return KPI::checkSupervisedAddress(linuxDomain(c), isTcp(c), use, &raw, length);
    }

    void connect(Call& c, const seccomp_notif&)
    {
        if (c.addressError) { // read with the call, which was still valid after it
            fail(c.id, c.addressError);
            return;
        }
        KPI::CheckedAddress checked = checkAddress(c, KPI::AddressUse::Connect, c.address, c.addressLength);
        if (checked.kind == KPI::CheckedAddress::Refused) {
            fail(c.id, checked.error);
            return;
        }
        bool decide = checked.kind == KPI::CheckedAddress::Inet;
        // A connect repeated on a stream that is connecting or connected does not use its address: it goes
        // towards the peer decided before, so that nothing the program does meanwhile can make it connect
        // elsewhere. Only a stream with no decided peer (it came from before supervision) is decided anew.
        // The record tells whether a peer was ever decided (a fresh socket has none): only then is the
        // stream's state asked.
        KPI::sockaddr_storage decidedBefore;
        if (decide && isTcp(c) && c.so->decidedPeer(&decidedBefore) && c.so->tcpState() != KPI::TCPS_CLOSED) {
            checked.address = decidedBefore;
            decide = false;
        }
        if (decide) {
            // Nothing has been performed on the socket since its name was read: the filters' question about
            // its local end is answered from that.
            std::optional<SupervisedSocket::KnownLocalName> known;
            if (c.localLength)
                known.emplace(*c.so, c.localName, c.localLength);
            const KPI::errno_t r = registry().connectOut(c.so.get(), reinterpret_cast<KPI::sockaddr*>(&checked.address));
            if (r != 0) {
                fail(c.id, KPI::linuxErrno(r));
                return;
            }
            if (!isTcp(c)) {
                // Datagrams to a connected peer are sent without an address, past the filter: decide them now.
                bool taken = false;
                if (const int e = decideDatagram(c, checked.address, nullptr, 0, &taken)) {
                    fail(c.id, e);
                    return;
                }
            }
            c.so->setDecidedPeer(checked.address);
        }
        ::sockaddr_storage address;
        const socklen_t length = KPI::rebuildSupervisedAddress(checked, &address);
        // A stream's connect waits for the peer's answer, which on loopback comes within the call itself (a
        // peer that lets it wait is left to the monitor). Other connects do not wait at all.
        if (isTcp(c) && !isLoopback(address))
            handOn();
        const int r = ::connect(c.fd, reinterpret_cast<::sockaddr*>(&address), length);
        const int e = r == 0 ? 0 : errno;
        // Before the program goes on: its first datagram may be its last. Where the connect went is known.
        const bool toPeer = (e == 0 || e == EINPROGRESS) && (address.ss_family == AF_INET || address.ss_family == AF_INET6);
        tellObserver(c, toPeer ? &address : nullptr, localPortOf(c.localName, c.localLength));
        if (decide && isTcp(c)) {
            if (e == 0) {
                c.so->setConnected(true);
                registry().notify(c.so.get(), KPI::sock_evt_connected, nullptr);
            } else if (e == EINPROGRESS) {
                c.so->setConnecting();
                registry().notify(c.so.get(), KPI::sock_evt_connecting, nullptr);
            }
        } else if (decide && e == 0) {
            c.so->setConnected(true);
            registry().notify(c.so.get(), KPI::sock_evt_connected, nullptr);
        }
        c.deferred = true;
        c.deferredValue = e ? -1 : 0;
        c.deferredError = e;
    }

    // One send with an optional address: decided, then performed on our duplicate. Answers the byte count or
    // -errno; -EFAULT style failures of a call no longer valid answer INT64_MIN (nothing to answer).
    static constexpr int64_t kGone = INT64_MIN;

    // `to` is the program's destination as read (null: none given); the send is performed with the address
    // rebuilt from what was checked.
    int64_t sendOne(const Call& c, const ::sockaddr_storage* to, socklen_t toLength, std::vector<uint8_t>& bytes,
                    const std::vector<uint8_t>& control, int flags)
    {
        ::sockaddr_storage rebuilt;
        const ::sockaddr* address = nullptr;
        socklen_t addressLength = 0;
        if (isTcp(c)) {
            // A stream sends to its peer; an address only matters for a fast-open connect.
            if (to && (flags & MSG_FASTOPEN) && c.so->tcpState() == KPI::TCPS_CLOSED) {
                const KPI::CheckedAddress checked = checkAddress(c, KPI::AddressUse::Connect, *to, toLength);
                if (checked.kind == KPI::CheckedAddress::Refused)
                    return -checked.error;
                if (checked.kind == KPI::CheckedAddress::Unspecified)
                    return -EOPNOTSUPP; // a fast open does not dissolve an association
                KPI::sockaddr_storage k = checked.address;
                const KPI::errno_t r = registry().connectOut(c.so.get(), reinterpret_cast<KPI::sockaddr*>(&k));
                if (r != 0)
                    return -KPI::linuxErrno(r);
                c.so->setDecidedPeer(checked.address);
                addressLength = KPI::rebuildSupervisedAddress(checked, &rebuilt);
                address = reinterpret_cast<const ::sockaddr*>(&rebuilt);
            }
        } else if (to) {
            const KPI::CheckedAddress checked = checkAddress(c, KPI::AddressUse::Send, *to, toLength);
            if (checked.kind == KPI::CheckedAddress::Refused)
                return -checked.error;
            if (checked.kind == KPI::CheckedAddress::Inet) {
                bool taken = false;
                if (const int e = decideDatagram(c, checked.address, bytes.data(), bytes.size(), &taken))
                    return -e;
                if (taken)
                    return int64_t(bytes.size());
                addressLength = KPI::rebuildSupervisedAddress(checked, &rebuilt);
                address = reinterpret_cast<const ::sockaddr*>(&rebuilt);
            }
            // Unspecified: sent as without an address, to the peer decided at the connect.
        }
        iovec v{bytes.data(), bytes.size()};
        msghdr m{};
        m.msg_name = const_cast<::sockaddr*>(address);
        m.msg_namelen = addressLength;
        m.msg_iov = &v;
        m.msg_iovlen = 1;
        m.msg_control = control.empty() ? nullptr : const_cast<uint8_t*>(control.data());
        m.msg_controllen = control.size();
        const ssize_t sent = ::sendmsg(c.fd, &m, flags | MSG_NOSIGNAL);
        if (sent < 0) {
            const int e = errno;
            if (e == EPIPE && !(flags & MSG_NOSIGNAL))
                ::syscall(SYS_tgkill, c.task.tgid, c.tid, SIGPIPE); // as the program's own send would
            return -e;
        }
        return sent;
    }

    int64_t send(const Call& c, const ::sockaddr_storage* to, socklen_t toLength, std::vector<uint8_t>& bytes,
                 const std::vector<uint8_t>& control, int flags)
    {
        return c.who ? sendLocal(c, to, toLength, bytes, control, flags)
                     : sendOne(c, to, toLength, bytes, control, flags);
    }

    // Reads a send's data: datagrams whole (EMSGSIZE beyond 64 KiB), streams up to one part.
    int readData(const Call& c, const std::vector<UserIovec>& iov, std::vector<uint8_t>* out)
    {
        uint64_t total = 0;
        for (const UserIovec& v : iov) {
            if (v.length > SSIZE_MAX || total + v.length < total)
                return EINVAL;
            total += v.length;
        }
        const bool stream = c.so ? isTcp(c) : c.localType == SOCK_STREAM;
        const uint64_t limit = stream ? kMaxStreamChunk : c.so ? kMaxDatagram : kMaxLocalMessage;
        if (!stream && total > limit)
            return EMSGSIZE;
        out->resize(size_t(std::min<uint64_t>(total, limit)));
        size_t at = 0;
        for (const UserIovec& v : iov) {
            const size_t take = size_t(std::min<uint64_t>(v.length, out->size() - at));
            if (take && !read(c, v.base, out->data() + at, take))
                return valid(c.id) ? EFAULT : -1;
            at += take;
            if (at == out->size())
                break;
        }
        return valid(c.id) ? 0 : -1;
    }

    void answer(const Call& c, int64_t result)
    {
        if (result == kGone)
            return;
        if (result < 0)
            fail(c.id, int(-result));
        else
            succeed(c.id, result);
    }

    void sendto(Call& c, const seccomp_notif& n)
    {
        ::sockaddr_storage to;
        socklen_t toLength = 0;
        if (!readAddressArgument(c, n, 4, &to, &toLength))
            return;
        std::vector<uint8_t> bytes;
        if (const int e = readData(c, {{n.data.args[1], n.data.args[2]}}, &bytes)) {
            if (e > 0)
                fail(c.id, e);
            return;
        }
        // An address was given (the filter passes only those), even of no length: an IP datagram socket refuses
        // that; a Unix socket sends to its peer.
        answer(c, send(c, toLength || !c.who ? &to : nullptr, toLength, bytes, {}, int(n.data.args[3])));
    }

    // One user msghdr at `address`: read, decided and performed.
    int64_t sendMessage(const Call& c, uint64_t address, int flags)
    {
        UserMsghdr h{};
        if (!read(c, address, &h, sizeof h))
            return valid(c.id) ? -EFAULT : kGone;
        if (h.iovLength > kMaxVector || h.controlLength > kMaxControl || h.nameLength < 0)
            return h.controlLength > kMaxControl ? -ENOBUFS : -EINVAL;
        ::sockaddr_storage to;
        socklen_t toLength = 0;
        if (h.name && h.nameLength > 0) {
            // The stack takes at most a sockaddr_storage of a longer name, as here.
            const uint64_t length = std::min<uint64_t>(uint64_t(h.nameLength), sizeof(::sockaddr_storage));
            if (const int e = readAddress(c, h.name, length, &to, &toLength))
                return e > 0 ? -e : kGone;
        }
        std::vector<UserIovec> iov(h.iovLength);
        if (!iov.empty() && !read(c, h.iov, iov.data(), iov.size() * sizeof(UserIovec)))
            return valid(c.id) ? -EFAULT : kGone;
        std::vector<uint8_t> control(h.control ? h.controlLength : 0);
        if (!control.empty() && !read(c, h.control, control.data(), control.size()))
            return valid(c.id) ? -EFAULT : kGone;
        if (c.so && !KPI::supervisedControlAllowed(control.data(), control.size())) {
            KPI::IOLog("kernelhost: a control message of pid %d was refused\n", c.task.tgid);
            return -EPERM;
        }
        std::vector<uint8_t> bytes;
        if (const int e = readData(c, iov, &bytes))
            return e > 0 ? -e : kGone;
        return send(c, toLength ? &to : nullptr, toLength, bytes, control, flags);
    }

    void sendmsg(Call& c, const seccomp_notif& n) { answer(c, sendMessage(c, n.data.args[1], int(n.data.args[2]))); }

    void sendmmsg(Call& c, const seccomp_notif& n)
    {
        const uint64_t count = std::min<uint64_t>(uint32_t(n.data.args[2]), kMaxVector);
        const int flags = int(n.data.args[3]);
        int64_t done = 0;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t at = n.data.args[1] + i * kMmsghdrSize;
            const int64_t r = sendMessage(c, at, flags);
            if (r == kGone)
                return;
            if (r < 0) {
                if (done == 0) {
                    fail(c.id, int(-r));
                    return;
                }
                break;
            }
            const uint32_t sent = uint32_t(r);
            if (!write(c, at + sizeof(UserMsghdr), &sent, sizeof sent)) {
                if (done == 0) {
                    fail(c.id, EFAULT);
                    return;
                }
                break;
            }
            ++done;
        }
        succeed(c.id, done);
    }

    void bind(Call& c, const seccomp_notif& n)
    {
        ::sockaddr_storage address;
        socklen_t length = 0;
        if (!readAddressArgument(c, n, 1, &address, &length))
            return;
        KPI::CheckedAddress checked = checkAddress(c, KPI::AddressUse::Bind, address, length);
        if (checked.kind != KPI::CheckedAddress::Inet) {
            fail(c.id, checked.kind == KPI::CheckedAddress::Refused ? checked.error : EAFNOSUPPORT);
            return;
        }
        // The port sits at the same place in both forms of the kernel records.
        uint16_t port = 0;
        std::memcpy(&port, reinterpret_cast<const uint8_t*>(&checked.address) + 2, 2);
        port = ntohs(port);
        if (port != 0 && !mayBindPort(c, port)) {
            fail(c.id, EACCES); // the host's privilege must not bind it for the program
            return;
        }
        const KPI::errno_t r = registry().bind(c.so.get(), reinterpret_cast<KPI::sockaddr*>(&checked.address));
        if (r != 0) {
            fail(c.id, KPI::linuxErrno(r));
            return;
        }
        length = KPI::rebuildSupervisedAddress(checked, &address);
        if (::bind(c.fd, reinterpret_cast<::sockaddr*>(&address), length) != 0) {
            fail(c.id, errno);
            return;
        }
        registry().notify(c.so.get(), KPI::sock_evt_bound, nullptr);
        succeed(c.id, 0);
    }

    // Whether the program may bind `port` itself. Below the unprivileged start that takes CAP_NET_BIND_SERVICE
    // in the user namespace that owns the socket's network namespace (or one above it): a capability the
    // program holds in a user namespace of its own making counts only for network namespaces of that
    // namespace, as the stack would count it.
    bool mayBindPort(const Call& c, uint16_t port)
    {
        const NamespaceId socketNet = networkNamespaceOf(c.fd);
        // The start is a setting of each network namespace; ours is only known to apply to our own.
        const int start = socketNet == ownNetworkNamespace() ? unprivilegedPortStart() : kPrivilegedPortEnd;
        if (port >= start)
            return true;
        TaskFacts now;
        if (!readTask(c.tid, &now) || !(now.capEffective & (uint64_t(1) << 10))) // CAP_NET_BIND_SERVICE
            return false;
        return userNamespaceGoverns(c.tid, c.fd);
    }

    void listen(Call& c, const seccomp_notif& n)
    {
        const KPI::errno_t r = registry().listen(c.so.get());
        if (r != 0) {
            fail(c.id, KPI::linuxErrno(r));
            return;
        }
        if (::listen(c.fd, int(n.data.args[1])) != 0)
            fail(c.id, errno);
        else
            succeed(c.id, 0);
    }

    // --- calls on Unix and netlink sockets ------------------------------------------------------------------
    // No filter decides them, but what was checked must stay what is performed: the socket behind the
    // descriptor, and with it the family of the address. A process with one thread cannot change either while
    // that thread is held here (no other process shares its descriptor table: the filter refuses clone with
    // CLONE_FILES alone, and a thread can only be made by a thread of the process), so its call continues in
    // its own context. Another thread could swap the descriptor (or the memory) before the kernel reads it
    // again: for a process with more threads the host performs the call on its checked duplicate, acting as
    // the calling thread (CallerIdentity: its credentials, root, working directory and umask).
    void local(Call& c, const seccomp_notif& n)
    {
        const int threads = KPI::threadCount(c.task.tgid);
        if (!valid(c.id))
            return;
        if (threads == 1) {
            letPass(c.id);
            return;
        }
        KPI::CallerIdentity who;
        if (!who.read(c.tid) || who.tgid() != c.task.tgid) {
            if (valid(c.id))
                fail(c.id, ESRCH);
            return;
        }
        if (!valid(c.id))
            return;
        handOn(); // performed here, the call may wait for its peer
        c.who = &who;
        socklen_t length = sizeof(int);
        getsockopt(c.fd, SOL_SOCKET, SO_TYPE, &c.localType, &length);
        switch (n.data.nr) {
        case SYS_connect: localAddressCall(c, n, true); break;
        case SYS_bind: localAddressCall(c, n, false); break;
        case SYS_listen: answer(c, ::listen(c.fd, int(n.data.args[1])) == 0 ? 0 : -errno); break;
        default: sendOrAccept(c, n); break;
        }
    }

    // Runs `work` acting as the caller; false (with the caller answered) when that identity could not be taken.
    bool actAsCaller(const Call& c, const KPI::CallerIdentity& who, const std::function<void()>& work,
                     uint64_t extraCapabilities = 0)
    {
        const int e = who.perform(work, extraCapabilities, [&] { return !m_stopping.load() && valid(c.id); },
                                  wakeSignal());
        if (e == 0)
            return true;
        if (mayLogRefusal())
            KPI::IOLog("kernelhost: cannot act as pid %d (uid %u) for its call: %s\n", c.task.tgid, who.uids()[1],
                       std::strerror(e));
        fail(c.id, e == EAGAIN || e == EPERM ? e : EACCES);
        return false;
    }

    // connect or bind of a Unix or netlink socket: the address is the one read, resolved in the caller's root
    // and working directory with its permissions (a bound socket file gets its owner and umask).
    void localAddressCall(Call& c, const seccomp_notif& n, bool connecting)
    {
        ::sockaddr_storage address;
        socklen_t length = 0;
        if (!readAddressArgument(c, n, 1, &address, &length))
            return;
        int r = -1, e = 0;
        if (!actAsCaller(c, *c.who, [&] {
                const auto* a = reinterpret_cast<const ::sockaddr*>(&address);
                r = connecting ? ::connect(c.fd, a, length) : ::bind(c.fd, a, length);
                e = errno;
            }))
            return;
        answer(c, r == 0 ? 0 : -e);
    }

    // The control messages of a Unix or netlink send in the host's terms: descriptors passed (SCM_RIGHTS) become
    // the host's duplicates of the caller's (closed by the caller of this), credentials given (SCM_CREDENTIALS)
    // must name what the kernel would accept from the program itself, and when none are given the caller's are
    // added where the host may name them, so that a receiver never sees the host's. 0 or the errno.
    int localControl(const Call& c, const std::vector<uint8_t>& in, std::vector<uint8_t>* out, std::vector<int>* passed,
                     bool* namesCaller)
    {
        *namesCaller = false;
        out->assign(in.begin(), in.end());
        bool credentialsGiven = false;
        const KPI::CallerIdentity& who = *c.who;
        size_t at = 0;
        while (at < out->size()) {
            if (out->size() - at < sizeof(cmsghdr))
                return EINVAL;
            cmsghdr header;
            std::memcpy(&header, out->data() + at, sizeof header);
            if (header.cmsg_len < sizeof(cmsghdr) || header.cmsg_len > out->size() - at)
                return EINVAL;
            uint8_t* data = out->data() + at + CMSG_LEN(0);
            const size_t dataLength = header.cmsg_len - CMSG_LEN(0);
            if (header.cmsg_level == SOL_SOCKET && header.cmsg_type == SCM_RIGHTS) {
                for (size_t i = 0; i + sizeof(int) <= dataLength; i += sizeof(int)) {
                    int theirs;
                    std::memcpy(&theirs, data + i, sizeof theirs);
                    const int ours = duplicate(c.task.tgid, theirs);
                    if (ours < 0)
                        return EBADF;
                    passed->push_back(ours);
                    std::memcpy(data + i, &ours, sizeof ours);
                }
            } else if (header.cmsg_level == SOL_SOCKET && header.cmsg_type == SCM_CREDENTIALS) {
                if (dataLength != sizeof(ucred))
                    return EINVAL;
                ucred given;
                std::memcpy(&given, data, sizeof given);
                // Ids of another user namespace mean other ids here: they cannot be passed on faithfully.
                if (!who.inHostUserNamespace()) {
                    if (mayLogRefusal())
                        KPI::IOLog("kernelhost: credentials of pid %d (another user namespace) were refused\n",
                                   c.task.tgid);
                    return EPERM;
                }
                const uint64_t caps = who.capEffective();
                const bool pidOk = given.pid == who.tgidSeenByProgram() || (caps & (uint64_t(1) << CAP_SYS_ADMIN));
                const bool uidOk = given.uid == who.uids()[0] || given.uid == who.uids()[1] ||
                                   given.uid == who.uids()[2] || (caps & (uint64_t(1) << CAP_SETUID));
                const bool gidOk = given.gid == who.gids()[0] || given.gid == who.gids()[1] ||
                                   given.gid == who.gids()[2] || (caps & (uint64_t(1) << CAP_SETGID));
                if (!pidOk || !uidOk || !gidOk)
                    return EPERM;
                if (given.pid == who.tgidSeenByProgram()) {
                    given.pid = who.tgid(); // the host's view of the same process
                    std::memcpy(data, &given, sizeof given);
                    *namesCaller = true;
                } else if (who.tgidSeenByProgram() != who.tgid()) {
                    // Another process of the program's pid namespace, which the host cannot name faithfully.
                    if (mayLogRefusal())
                        KPI::IOLog("kernelhost: credentials of pid %d (another pid namespace) were refused\n",
                                   c.task.tgid);
                    return EPERM;
                }
                credentialsGiven = true;
            } else if (header.cmsg_level == SOL_SOCKET) {
                return EINVAL; // as the kernel answers for Unix and netlink sockets
            }
            const size_t step = CMSG_ALIGN(header.cmsg_len);
            if (step > out->size() - at)
                break;
            at += step;
        }
        if (!credentialsGiven && hostMayNameProcesses()) {
            out->resize(CMSG_ALIGN(out->size()));
            const size_t from = out->size();
            out->resize(from + CMSG_SPACE(sizeof(ucred)));
            cmsghdr header{};
            header.cmsg_len = CMSG_LEN(sizeof(ucred));
            header.cmsg_level = SOL_SOCKET;
            header.cmsg_type = SCM_CREDENTIALS;
            const ucred mine{who.tgid(), who.uids()[0], who.gids()[0]};
            std::memcpy(out->data() + from, &header, sizeof header);
            std::memcpy(out->data() + from + CMSG_LEN(0), &mine, sizeof mine);
            *namesCaller = true;
        }
        return 0;
    }

    // A send on a Unix or netlink socket, acting as the caller, with what was read.
    int64_t sendLocal(const Call& c, const ::sockaddr_storage* to, socklen_t toLength, std::vector<uint8_t>& bytes,
                      const std::vector<uint8_t>& control, int flags)
    {
        std::vector<uint8_t> ours;
        std::vector<int> passed;
        bool namesCaller = false;
        const int e = localControl(c, control, &ours, &passed, &namesCaller);
        struct Closer {
            std::vector<int>& fds;
            ~Closer()
            {
                for (int fd : fds)
                    ::close(fd);
            }
        } closer{passed};
        if (e)
            return -e;
        ssize_t sent = -1;
        int error = 0;
        const bool acted = actAsCaller(
            c, *c.who,
            [&] {
                iovec v{bytes.data(), bytes.size()};
                msghdr m{};
                m.msg_name = to ? const_cast<::sockaddr_storage*>(to) : nullptr;
                m.msg_namelen = to ? toLength : 0;
                m.msg_iov = &v;
                m.msg_iovlen = 1;
                m.msg_control = ours.empty() ? nullptr : ours.data();
                m.msg_controllen = ours.size();
                sent = ::sendmsg(c.fd, &m, flags | MSG_NOSIGNAL);
                error = errno;
            },
            namesCaller ? uint64_t(1) << CAP_SYS_ADMIN : 0); // to name the caller's process, never its own
        if (!acted)
            return kGone; // answered
        if (sent < 0) {
            if (error == EPIPE && !(flags & MSG_NOSIGNAL))
                ::syscall(SYS_tgkill, c.task.tgid, c.tid, SIGPIPE);
            return -error;
        }
        return sent;
    }

    // accept and accept4. The connection is accepted acting as the caller, so that its file and socket belong
    // to the program's user as an unsupervised accept's would (owner matches, sock_diag's uid); it is decided
    // (IP sockets) and placed in the program's descriptor table.
    void accept(Call& c, const seccomp_notif& n, int flags)
    {
        if (flags & ~(SOCK_NONBLOCK | SOCK_CLOEXEC)) {
            fail(c.id, EINVAL);
            return;
        }
        KPI::CallerIdentity identity;
        if (!c.who) {
            if (!identity.read(c.tid) || identity.tgid() != c.task.tgid) {
                if (valid(c.id))
                    fail(c.id, ESRCH);
                return;
            }
        }
        const KPI::CallerIdentity& who = c.who ? *c.who : identity;
        const bool nonBlocking = fcntl(c.fd, F_GETFL) & O_NONBLOCK;
        for (;;) {
            if (!nonBlocking) {
                // Waits in steps, so that a caller that has gone (signal, exit) does not hold this thread.
                pollfd p{c.fd, POLLIN, 0};
                const int r = poll(&p, 1, 200);
                if (m_stopping.load() || !valid(c.id))
                    return;
                if (r <= 0)
                    continue;
            }
            ::sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            int accepted = -1, error = 0;
            if (!actAsCaller(c, who, [&] {
                    // Without waiting: another thread of the program may have taken the connection meanwhile.
                    accepted = accept4(c.fd, reinterpret_cast<::sockaddr*>(&peer), &peerLength,
                                       SOCK_CLOEXEC | SOCK_NONBLOCK);
                    error = errno;
                }))
                return;
            if (accepted < 0) {
                if ((error == EAGAIN || error == EWOULDBLOCK) && !nonBlocking)
                    continue;
                fail(c.id, error);
                return;
            }
            struct FdCloser {
                int fd;
                ~FdCloser() { ::close(fd); }
            } closer{accepted};
            if (!(flags & SOCK_NONBLOCK))
                fcntl(accepted, F_SETFL, fcntl(accepted, F_GETFL) & ~O_NONBLOCK);
            std::shared_ptr<SupervisedSocket> so;
            if (c.so) {
                struct stat st{};
                fstat(accepted, &st);
                so = std::make_shared<SupervisedSocket>(st.st_ino, c.so->domain(), c.so->type(), c.so->protocol());
                KPI::sockaddr_storage local{}, remote{};
                ::sockaddr_storage name{};
                socklen_t nameLength = sizeof name;
                getsockname(accepted, reinterpret_cast<::sockaddr*>(&name), &nameLength);
                const bool haveLocal = toKernelAddress(reinterpret_cast<::sockaddr*>(&name), nameLength, &local);
                const bool haveRemote = toKernelAddress(reinterpret_cast<::sockaddr*>(&peer), peerLength, &remote);
                KPI::errno_t r = 0;
                {
                    SupervisedSocket::CallScope scope(*so, accepted);
                    registry().attachSocket(so.get());
                    so->setConnected(true);
                    r = registry().accept(c.so.get(), so.get(),
                                          haveLocal ? reinterpret_cast<KPI::sockaddr*>(&local) : nullptr,
                                          haveRemote ? reinterpret_cast<KPI::sockaddr*>(&remote) : nullptr);
                }
                if (r != 0) {
                    // Refused: the connection is dropped and the program never sees it.
                    registry().detachSocket(so.get());
                    if (nonBlocking) {
                        fail(c.id, EAGAIN);
                        return;
                    }
                    continue;
                }
            }
            auto dropRecord = [&] {
                if (so)
                    registry().detachSocket(so.get());
            };
            if (n.data.args[1] && n.data.args[2]) {
                int32_t room = 0;
                if (!read(c, n.data.args[2], &room, sizeof room) || room < 0) {
                    dropRecord();
                    if (valid(c.id))
                        fail(c.id, room < 0 ? EINVAL : EFAULT);
                    return;
                }
                const int32_t full = int32_t(peerLength);
                if (!write(c, n.data.args[1], &peer, size_t(std::min(room, full))) ||
                    !write(c, n.data.args[2], &full, sizeof full)) {
                    dropRecord();
                    fail(c.id, EFAULT);
                    return;
                }
            }
            seccomp_notif_addfd add{};
            add.id = c.id;
            add.flags = SECCOMP_ADDFD_FLAG_SEND;
            add.srcfd = uint32_t(accepted);
            add.newfd_flags = (flags & SOCK_CLOEXEC) ? O_CLOEXEC : 0;
            if (ioctl(m_listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add) < 0) {
                const int e = errno;
                dropRecord();
                if (e != ENOENT && e != EINPROGRESS)
                    fail(c.id, e);
                return;
            }
            if (so)
                adopt(so, variantOf(c.so->inode()));
            return;
        }
    }

    int m_listener;
    int m_wake = -1;
    const uid_t m_owner;
    const pid_t m_root;
    size_t m_notifSize = sizeof(seccomp_notif);
    size_t m_respSize = sizeof(seccomp_notif_resp);
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_hungUp{false};
    std::mutex m_threadLock;
    // The turn at the listener (receiverLoop): the number of the one taken (0: free), the count so far.
    uint64_t m_turn = 0;
    uint64_t m_turns = 0;
    int m_parked = 0; // receivers waiting for the turn
    std::condition_variable m_turnFree;
    std::atomic<int64_t> m_servingSince{0}; // when the call the turn's holder serves began; 0: none
    std::atomic<int64_t> m_lastCall{0};
    std::condition_variable m_threadsDone;
    int m_threads = 0;
    int m_yielding = 0; // receivers that end to free their thread for another session
    std::set<pthread_t> m_receivers;
    std::thread m_monitor;
    std::mutex m_callLock;
    // The calls being served and their threads, one per receiver at most: a vector that keeps its room, so
    // that a call adds and removes its entry without an allocation.
    std::vector<std::pair<uint64_t, KPI::thread_t>> m_calls;
    std::mutex m_taskLock;
    std::map<pid_t, TaskFacts> m_tasks;
    std::mutex m_socketLock;
    // The record of each socket known, by inode: one look-up per call finds all of it.
    struct Record {
        std::shared_ptr<SupervisedSocket> so;
        uint64_t lastUse = 0; // the sweep's epoch when a call last used it
        int inCall = 0;       // calls being served on the socket
        int variant = 0;      // the protocol of an MPTCP or UDP-Lite socket (decided as TCP, UDP), else 0
    };
    using Records = std::unordered_map<uint64_t, Record>;
    Records m_sockets;
    int m_variantCount = 0; // records with a variant
    uint64_t m_epoch = 0;
    std::atomic<int> m_socketsSinceSweep{0};
    std::atomic<int> m_sweptSize{0};
};

// --- the driver ----------------------------------------------------------------------------------------------------
SupervisorDriver::SupervisorDriver() = default;

SupervisorDriver::~SupervisorDriver()
{
    stop();
}

bool SupervisorDriver::start(const std::string& path, std::string* error)
{
    m_path = path;
    m_socket = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(path.c_str());
    if (m_socket < 0 || Posix::bindUnixSocket(m_socket, path) != 0 || ::listen(m_socket, 64) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    chmod(path.c_str(), 0666); // every user may run programs under supervision
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void SupervisorDriver::stop()
{
    if (m_stopping.exchange(true))
        return;
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    reapSessions(true);
    if (m_socket >= 0) {
        ::close(m_socket);
        ::unlink(m_path.c_str());
        m_socket = -1;
    }
}

size_t SupervisorDriver::sessionCount()
{
    reapSessions(false);
    std::lock_guard g(m_lock);
    return m_sessions.size();
}

bool SupervisorDriver::supervising()
{
    std::lock_guard g(m_lock);
    return !m_sessions.empty();
}

void SupervisorDriver::setSocketObserver(SocketObserver observer)
{
    std::atomic_store(&g_socketObserver, observer ? std::make_shared<const SocketObserver>(std::move(observer))
                                                  : std::shared_ptr<const SocketObserver>());
}

void SupervisorDriver::setBeforeSocketsDetach(std::function<void()> observer)
{
    std::atomic_store(&g_beforeDetach, observer ? std::make_shared<const std::function<void()>>(std::move(observer))
                                                : std::shared_ptr<const std::function<void()>>());
}

void SupervisorDriver::setSweepForTests(std::chrono::milliseconds interval, std::function<void()> observer)
{
    g_sweepIntervalMS = interval.count() > 0 ? int64_t(interval.count()) : 5000;
    std::atomic_store(&g_sweepObserver, observer ? std::make_shared<const std::function<void()>>(std::move(observer))
                                                 : std::shared_ptr<const std::function<void()>>());
}

std::shared_ptr<SupervisedSocket> SupervisorDriver::socketOfInode(uint64_t inode)
{
    std::lock_guard g(m_lock);
    for (const auto& session : m_sessions)
        if (auto so = session->socketOfInode(inode))
            return so;
    return nullptr;
}

void SupervisorDriver::reapSessions(bool all)
{
    std::list<std::shared_ptr<SupervisorSession>> ended;
    {
        std::lock_guard g(m_lock);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (all || (*it)->finished()) {
                ended.push_back(*it);
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : ended) {
        s->stop();
        m_peers.release(s->owner());
        KPI::IOLog("kernelhost: supervision of pid %d ended\n", s->root());
    }
}

void SupervisorDriver::setThreadLimits(const Posix::PeerLimits::Limits& limits)
{
    std::atomic_store(&g_threadBudget, std::make_shared<ThreadBudget>(limits));
}

void SupervisorDriver::acceptLoop()
{
    while (!m_stopping.load()) {
        pollfd p{m_socket, POLLIN, 0};
        const int r = poll(&p, 1, 1000);
        reapSessions(false);
        reapHandOvers(false);
        if (m_stopping.load())
            break;
        if (r <= 0)
            continue;
        const int fd = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE)
                usleep(10000);
            continue;
        }
        // Each hand-over on a thread of its own with a deadline, so that a peer that says nothing (or reads no
        // answer) holds up no other; a user has only a few connections at once, and root keeps room of its own.
        auto refuse = [fd] {
            SupervisorReply refused;
            refused.status = EAGAIN;
            [[maybe_unused]] ssize_t n = ::send(fd, &refused, sizeof refused, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
        };
        const uid_t user = Posix::PeerLimits::peerUser(fd);
        if (user == uid_t(-1) || !m_peers.admit(user)) {
            refuse();
            continue;
        }
        auto handOver = std::make_unique<HandOver>();
        HandOver* h = handOver.get();
        h->fd = fd;
        try {
            h->thread = std::thread([this, h, user] {
                admit(h->fd, user);
                h->done = true;
            });
        } catch (const std::system_error&) { // no thread to be had now
            m_peers.release(user);
            refuse();
            continue;
        }
        m_handOvers.push_back(std::move(handOver));
    }
    reapHandOvers(true); // before the sessions end: none starts after them
}

// Joins the hand-overs that are done, or all of them (those under way are cut short).
void SupervisorDriver::reapHandOvers(bool all)
{
    for (auto it = m_handOvers.begin(); it != m_handOvers.end();) {
        HandOver& h = **it;
        if (!all && !h.done.load()) {
            ++it;
            continue;
        }
        if (!h.done.load())
            ::shutdown(h.fd, SHUT_RDWR);
        h.thread.join();
        ::close(h.fd);
        it = m_handOvers.erase(it);
    }
}

// One hand-over: a hello with the listener, from a peer whose child is the filtered process. The peer's
// connection is counted for `user`; the count goes with the session, or is given back here.
void SupervisorDriver::admit(int fd, uid_t user)
{
    bool supervised = false;
    struct Release {
        Posix::PeerLimits& peers;
        uid_t user;
        const bool& kept;
        ~Release()
        {
            if (!kept)
                peers.release(user);
        }
    } release{m_peers, user, supervised};
    const timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    auto reply = [&](int status) {
        SupervisorReply r;
        r.status = status;
        [[maybe_unused]] ssize_t n = ::send(fd, &r, sizeof r, MSG_NOSIGNAL);
    };
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0) {
        reply(EPERM);
        return;
    }
    SupervisorHello hello;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec v{&hello, sizeof hello};
    msghdr m{};
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
    int listener = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&listener, CMSG_DATA(c), sizeof(int));
    auto refuse = [&](int status, const char* why) {
        KPI::IOLog("kernelhost: supervision of uid %u (pid %d) refused: %s\n", peer.uid, peer.pid, why);
        if (listener >= 0)
            ::close(listener);
        reply(status);
    };
    if (n != ssize_t(sizeof hello) || (m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || hello.magic != kSupervisorMagic ||
        hello.version != 1 || listener < 0)
        return refuse(EINVAL, "malformed hand-over");
    // It must be a seccomp listener.
    char link[64] = {};
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", listener);
    if (readlink(self, link, sizeof link - 1) <= 0 || std::strcmp(link, "anon_inode:seccomp notify") != 0)
        return refuse(EINVAL, "not a listener");
    // The filtered process is the peer's own child, of the peer's user.
    char state = 0;
    pid_t parent = 0, group = 0;
    uint64_t started = 0;
    TaskFacts child;
    if (hello.child <= 0 || !KPI::readProcStat(hello.child, &state, &parent, &group, &started) ||
        parent != peer.pid || !readTask(hello.child, &child))
        return refuse(EPERM, "the process is not the caller's child");
    if (peer.uid != 0)
        for (uid_t u : child.uids)
            if (u != peer.uid)
                return refuse(EPERM, "the process is another user's");
    auto session = std::make_shared<SupervisorSession>(listener, peer.uid, hello.child);
    session->start();
    {
        std::lock_guard g(m_lock);
        m_sessions.push_back(session);
    }
    supervised = true; // the session has the count now; reapSessions gives it back
    KPI::IOLog("kernelhost: supervising pid %d for uid %u\n", hello.child, peer.uid);
    reply(0);
}

} // namespace KernelHost
