#include "kernel/linux/ProcConnector.h"

#include "kernel/linux/LinuxProcessBackend.h"

#include "bpf/ProcessEvents.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

extern const unsigned char fw_process_events_object[];
extern const unsigned long fw_process_events_object_size;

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

struct ProcConnector::Ring {
    int fd = -1;
    void* map = nullptr;
    size_t mapLength = 0;
    perf_event_mmap_page* meta = nullptr;
    const unsigned char* data = nullptr;
    uint64_t size = 0; // of the data area, a power of two

    // Copies `length` bytes at ring position `at`, which may wrap round the end.
    void copyOut(uint64_t at, void* to, size_t length) const
    {
        const uint64_t offset = at & (size - 1);
        const size_t first = size_t(std::min<uint64_t>(length, size - offset));
        std::memcpy(to, data + offset, first);
        std::memcpy(static_cast<unsigned char*>(to) + first, data, length - first);
    }
};

namespace {

constexpr size_t kRingPages = 32; // of records per CPU (a power of two): 128 KiB with 4 KiB pages
constexpr int kRingLookMs = 100;   // the longest the rings' events wait for the connector's thread

// The CPUs the kernel may ever run a task on, from "0-7,9": a ring on each, or a CPU that comes online later
// would run processes whose events nobody reads.
bool possibleCpus(std::vector<int>* cpus)
{
    std::ifstream file("/sys/devices/system/cpu/possible");
    std::string text;
    if (!std::getline(file, text))
        return false;
    size_t at = 0;
    while (at < text.size()) {
        char* end = nullptr;
        const long first = std::strtol(text.c_str() + at, &end, 10);
        long last = first;
        if (*end == '-')
            last = std::strtol(end + 1, &end, 10);
        if (first < 0 || last < first || last - first > 65536)
            return false;
        for (long cpu = first; cpu <= last; ++cpu)
            cpus->push_back(int(cpu));
        at = size_t(end - text.c_str());
        if (at < text.size() && text[at] != ',')
            break;
        ++at;
    }
    return !cpus->empty();
}

} // namespace

ProcConnector::ProcConnector(LinuxProcessBackend& backend) : m_backend(backend) {}

ProcConnector::~ProcConnector()
{
    stop();
    closeSource();
    if (m_followed)
        munmap(m_followed, FW_FOLLOWED_WORDS * sizeof(uint64_t));
    if (m_lineage)
        munmap(m_lineage, FW_FOLLOWED_WORDS * sizeof(uint64_t));
    if (m_bpfLost)
        munmap(const_cast<uint64_t*>(m_bpfLost), size_t(sysconf(_SC_PAGESIZE)));
}

int ProcConnector::start(Source only)
{
    if (running())
        return 0;
    if (only == Source::PerfRings) {
        if (const int error = startRings())
            return error;
    } else if (only == Source::Bpf) {
        if (const int error = startBpf())
            return error;
    } else if (only == Source::Connector) {
        if (const int error = startConnector())
            return error;
    } else if (startBpf() != 0) {
        if (const int error = startConnector(); error && startRings() != 0)
            return error;
    }
    int setUp = 0;
    if (pipe2(m_stopPipe, O_CLOEXEC) < 0)
        setUp = errno;
    if (!setUp && (m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0)
        setUp = errno;
    if (setUp) {
        closeSource();
        for (int& fd : m_stopPipe) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
        return setUp;
    }
    m_thread = std::thread([this] { run(); });
    return 0;
}

int ProcConnector::startConnector()
{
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
    if (error) {
        close(m_socket);
        m_socket = -1;
        return error;
    }
    return 0;
}

int ProcConnector::startRings()
{
    std::vector<int> cpus;
    if (!possibleCpus(&cpus))
        return ENOENT;
    const long page = sysconf(_SC_PAGESIZE);
    int error = 0;
    // Two rings per CPU: the names execs give, which wake the connector's thread at once (a program just
    // started is known by the time it first calls, as with the connector), and forks and exits, which wake it
    // only once a quarter full (a wake-up for every fork of a busy machine would cost more than it is worth).
    for (int index = 0; index < int(cpus.size()) * 2; ++index) {
        const int cpu = cpus[size_t(index / 2)];
        const bool execs = index % 2 == 0;
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_SOFTWARE;
        attr.config = PERF_COUNT_SW_DUMMY; // no samples: only the task events below
        attr.sample_type = PERF_SAMPLE_TID | PERF_SAMPLE_TIME;
        attr.sample_id_all = 1; // every record ends with its thread ids and time
        attr.comm = execs;
        attr.comm_exec = execs; // the name an exec gives is marked as the exec's
        attr.task = !execs;     // forks and exits
        attr.use_clockid = 1;
        attr.clockid = CLOCK_MONOTONIC; // as the connector's times and the exec starts the backend notes
        attr.watermark = 1;
        attr.wakeup_watermark = execs ? 1 : uint32_t(kRingPages * size_t(page) / 4);
        Ring ring;
        ring.fd = int(syscall(SYS_perf_event_open, &attr, -1, cpu, -1, PERF_FLAG_FD_CLOEXEC));
        if (ring.fd < 0) {
            error = errno;
            break;
        }
        ring.mapLength = (kRingPages + 1) * size_t(page);
        ring.map = mmap(nullptr, ring.mapLength, PROT_READ | PROT_WRITE, MAP_SHARED, ring.fd, 0);
        if (ring.map == MAP_FAILED) {
            error = errno;
            close(ring.fd);
            break;
        }
        ring.meta = static_cast<perf_event_mmap_page*>(ring.map);
        const uint64_t offset = ring.meta->data_offset ? ring.meta->data_offset : uint64_t(page);
        ring.size = ring.meta->data_size ? ring.meta->data_size : kRingPages * uint64_t(page);
        ring.data = static_cast<const unsigned char*>(ring.map) + offset;
        m_rings.push_back(ring);
    }
    if (error) {
        closeSource();
        return error;
    }
    return 0;
}

namespace {

// libbpf's messages are not printed: a source it cannot load leaves the next one to be tried.
int quietLibbpf(libbpf_print_level, const char*, va_list)
{
    return 0;
}

} // namespace

int ProcConnector::startBpf()
{
    libbpf_set_print(quietLibbpf);
    LIBBPF_OPTS(bpf_object_open_opts, options, .object_name = "fw_processes");
    m_bpf = bpf_object__open_mem(fw_process_events_object, fw_process_events_object_size, &options);
    int error = m_bpf ? 0 : errno;
    if (!error && bpf_object__load(m_bpf) != 0)
        error = errno ? errno : EPERM;
    const long page = sysconf(_SC_PAGESIZE);
    if (!error) {
        // Shared with the programs: the bits of the followed pids and of the lineage, written here directly,
        // and the count of events lost. Mapped once for the life of this object.
        constexpr size_t kBitmap = FW_FOLLOWED_WORDS * sizeof(uint64_t);
        auto share = [&](const char* name, size_t length) {
            void* at = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED,
                            bpf_object__find_map_fd_by_name(m_bpf, name), 0);
            if (at == MAP_FAILED && !error)
                error = errno;
            return at == MAP_FAILED ? nullptr : at;
        };
        if (m_followed) {
            error = EBUSY; // a second start of the BPF source in one object (not done)
        } else {
            void* bits = share("fw_followed", kBitmap);
            void* lineage = share("fw_lineage", kBitmap);
            void* count = share("fw_lost", size_t(page));
            if (error) {
                for (auto [at, length] : {std::pair{bits, kBitmap}, {lineage, kBitmap}, {count, size_t(page)}}) {
                    if (at)
                        munmap(at, length);
                }
            } else {
                m_followed = static_cast<std::atomic<uint64_t>*>(bits);
                m_lineage = static_cast<std::atomic<uint64_t>*>(lineage);
                m_bpfLost = static_cast<const volatile uint64_t*>(count);
            }
        }
    }
    const char* programs[] = {"fw_process_exec", "fw_process_exit"};
    for (int i = 0; i < 2 && !error; ++i) {
        bpf_program* program = bpf_object__find_program_by_name(m_bpf, programs[i]);
        m_bpfLinks[i] = program ? bpf_program__attach(program) : nullptr;
        if (!m_bpfLinks[i])
            error = errno ? errno : ENOENT;
    }
    if (!error) {
        m_bpfRing = ring_buffer__new(bpf_object__find_map_fd_by_name(m_bpf, "fw_events"), &ProcConnector::bpfRecord,
                                     this, nullptr);
        if (!m_bpfRing)
            error = errno ? errno : ENOMEM;
    }
    if (error) {
        closeSource();
        return error;
    }
    m_bpfLostSeen = *m_bpfLost;
    return 0;
}

void ProcConnector::follow(pid_t pid)
{
    if (m_followed && pid >= 0 && pid < FW_FOLLOWED_WORDS * 64)
        m_followed[size_t(pid) / 64].fetch_or(uint64_t(1) << (pid % 64));
}

void ProcConnector::followChildren(pid_t pid)
{
    if (m_lineage && pid >= 0 && pid < FW_FOLLOWED_WORDS * 64)
        m_lineage[size_t(pid) / 64].fetch_or(uint64_t(1) << (pid % 64));
}

bool ProcConnector::follows(pid_t pid) const
{
    return m_followed && pid >= 0 && pid < FW_FOLLOWED_WORDS * 64 &&
           ((m_followed[size_t(pid) / 64].load() >> (pid % 64)) & 1);
}

int ProcConnector::bpfRecord(void* connector, void* record, size_t length)
{
    if (const std::optional<Event> e = decodeBpfRecord(record, length))
        static_cast<ProcConnector*>(connector)->m_backlog.push_back(*e);
    return 0;
}

std::optional<ProcConnector::Event> ProcConnector::decodeBpfRecord(const void* record, size_t length)
{
    fw_process_event event;
    if (length < sizeof event)
        return std::nullopt;
    std::memcpy(&event, record, sizeof event);
    if (event.pid == 0 || event.pid > uint32_t(INT_MAX) || (event.kind != FW_PROCESS_EXEC && event.kind != FW_PROCESS_EXIT))
        return std::nullopt;
    return Event{event.kind == FW_PROCESS_EXEC ? Event::Exec : Event::Exit, pid_t(event.pid), event.at};
}

bool ProcConnector::readBpf()
{
    // Reads the ring's memory (no system call when it holds nothing); the records go to the backlog in order.
    if (ring_buffer__consume(m_bpfRing) < 0)
        return false;
    if (const uint64_t lost = *m_bpfLost; lost != m_bpfLostSeen) {
        m_bpfLostSeen = lost;
        m_backend.eventsLost(); // the records are asked again; carry on
    }
    return true;
}

ProcConnector::Source ProcConnector::source() const
{
    return m_bpfRing ? Source::Bpf : m_socket >= 0 ? Source::Connector : !m_rings.empty() ? Source::PerfRings : Source::None;
}

void ProcConnector::closeSource()
{
    if (m_bpfRing)
        ring_buffer__free(m_bpfRing);
    m_bpfRing = nullptr;
    for (bpf_link*& link : m_bpfLinks) {
        if (link)
            bpf_link__destroy(link);
        link = nullptr;
    }
    if (m_bpf)
        bpf_object__close(m_bpf);
    m_bpf = nullptr;
    if (m_socket >= 0) {
        sendControl(m_socket, PROC_CN_MCAST_IGNORE);
        close(m_socket);
    }
    m_socket = -1;
    for (Ring& ring : m_rings) {
        munmap(ring.map, ring.mapLength);
        close(ring.fd);
    }
    m_rings.clear();
}

void ProcConnector::stop()
{
    if (!running())
        return;
    [[maybe_unused]] ssize_t n = write(m_stopPipe[1], "x", 1);
    m_thread.join();
    std::unique_lock lock(m_readMutex);
    m_applied.wait(lock, [this] { return m_applying.empty(); }); // a catch-up under way ends first
    closeSource();
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
    close(m_wakeFd);
    m_stopPipe[0] = m_stopPipe[1] = -1;
    m_wakeFd = -1;
    m_backlog.clear();
}

void ProcConnector::run()
{
    for (;;) {
        std::vector<pollfd> fds{{m_stopPipe[0], POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (m_socket >= 0)
            fds.push_back({m_socket, POLLIN, 0});
        if (m_bpfRing)
            fds.push_back({ring_buffer__epoll_fd(m_bpfRing), POLLIN, 0});
        for (const Ring& ring : m_rings)
            fds.push_back({ring.fd, POLLIN, 0});
        // A ring of forks and exits wakes its reader only once a quarter of it is filled (a wake-up for every
        // fork of a busy machine would cost more than the events are worth): what is less is read this often,
        // when no call has caught up with it before. Execs wake it at once.
        if (poll(fds.data(), fds.size(), m_rings.empty() ? -1 : kRingLookMs) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        if (fds[1].revents) {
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
    if (!readQueued())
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
    if (!readQueued())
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
    if (m_bpfRing)
        return readBpf();
    if (!m_rings.empty())
        return readRings();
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

bool ProcConnector::readRings()
{
    std::vector<Event> read;
    bool lost = false;
    alignas(8) unsigned char record[256]; // an exec's or exit's record is far shorter
    for (Ring& ring : m_rings) {
        const uint64_t head = __atomic_load_n(&ring.meta->data_head, __ATOMIC_ACQUIRE);
        uint64_t tail = ring.meta->data_tail;
        while (head - tail >= sizeof(perf_event_header)) {
            perf_event_header header;
            ring.copyOut(tail, &header, sizeof header);
            if (header.size < sizeof header || header.size > head - tail || header.size > ring.size) {
                lost = true; // not a record: what is left of the ring cannot be trusted
                tail = head;
                break;
            }
            if (header.size <= sizeof record) {
                ring.copyOut(tail, record, header.size);
                if (const std::optional<Event> e = decodeRecord(record, header.size, &lost))
                    read.push_back(*e);
            }
            tail += header.size;
        }
        __atomic_store_n(&ring.meta->data_tail, tail, __ATOMIC_RELEASE); // the kernel may write there again
    }
    if (lost)
        m_backend.eventsLost(); // the records are asked again; carry on
    // Each ring is in order; the events of a process that moved between CPUs are put in order by their times.
    std::stable_sort(read.begin(), read.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    m_backlog.insert(m_backlog.end(), read.begin(), read.end());
    return true;
}

std::optional<ProcConnector::Event> ProcConnector::decodeRecord(const void* record, size_t length, bool* lost)
{
    const auto* bytes = static_cast<const unsigned char*>(record);
    perf_event_header header;
    if (length < sizeof header)
        return std::nullopt;
    std::memcpy(&header, bytes, sizeof header);
    if (header.size < sizeof header || header.size > length)
        return std::nullopt;
    // Each record ends with the sample_id start() asks for: pid, tid (u32 each) and time (u64).
    constexpr size_t kSampleId = 16;
    auto u32At = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, bytes + at, sizeof value);
        return value;
    };
    auto event = [](Event::Kind kind, uint32_t pid, uint32_t tid, uint64_t at) -> std::optional<Event> {
        // Of the main thread only (the process's exec, or its end), and of a process id the kernel can give.
        if (pid != tid || pid == 0 || pid > uint32_t(INT_MAX))
            return std::nullopt;
        return Event{kind, pid_t(pid), at};
    };
    switch (header.type) {
    case PERF_RECORD_LOST:
        *lost = true;
        return std::nullopt;
    case PERF_RECORD_COMM: { // pid, tid, name (at least its end, padded to 8 bytes); an exec's is marked
        if (!(header.misc & PERF_RECORD_MISC_COMM_EXEC) || header.size < sizeof header + 16 + kSampleId)
            return std::nullopt;
        uint64_t at;
        std::memcpy(&at, bytes + header.size - sizeof at, sizeof at);
        return event(Event::Exec, u32At(sizeof header), u32At(sizeof header + 4), at);
    }
    case PERF_RECORD_EXIT: { // pid, ppid, tid, ptid, time
        if (header.size < sizeof header + 24 + kSampleId)
            return std::nullopt;
        uint64_t at;
        std::memcpy(&at, bytes + sizeof header + 16, sizeof at);
        return event(Event::Exit, u32At(sizeof header), u32At(sizeof header + 8), at);
    }
    default:
        return std::nullopt;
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
