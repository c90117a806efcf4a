#include "kernel/linux/SocketRecorder.h"

#include "bpf/SocketRecords.h"

#include <bpf/bpf.h>
#include <bpf/btf.h>
#include <bpf/libbpf.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern const unsigned char fw_socket_records_object[];
extern const unsigned long fw_socket_records_object_size;

namespace KPI {

namespace {

// libbpf's messages are kept, not printed: the last warning says why a load failed.
std::mutex g_recorderLoad;
std::string g_libbpfMessage;

int keepLibbpfMessage(libbpf_print_level level, const char* format, va_list args)
{
    if (level == LIBBPF_DEBUG)
        return 0;
    char text[512];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    std::string line(text, size_t(std::max(0, std::min(n, int(sizeof text) - 1))));
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    if (!line.empty())
        g_libbpfMessage = line;
    return 0;
}

// Where the cgroup v2 hierarchy is mounted (its root as this process sees it); empty when it is not.
std::string unifiedCgroupRoot()
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // "<id> <parent> <dev> <root> <mount point> <options> [optional...] - <type> <source> <options>"
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        if (root == "/")
            return mountPoint;
    }
    return {};
}

uint64_t networkNamespaceCookie()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) != 0)
        cookie = 0;
    if (fd >= 0)
        close(fd);
    return cookie;
}

std::string failure(const char* what, int error)
{
    std::string text = std::string(what) + ": " + std::strerror(error);
    if (!g_libbpfMessage.empty())
        text += " (" + g_libbpfMessage + ")";
    return text;
}

// A directory descriptor of the root of the cgroup v2 hierarchy: where it is mounted, else through a mount of
// our own that no file system shows (a fresh /sys has none, as under `ip netns exec`; kernelhost runs as root).
// -1 with `why` filled when neither can be had.
int openCgroupRoot(std::string* how, std::string* why)
{
    if (const std::string mounted = unifiedCgroupRoot(); !mounted.empty()) {
        const int root = open(mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            *why = failure(("cannot open " + mounted).c_str(), errno);
        return root;
    }
    const int fs = fsopen("cgroup2", FSOPEN_CLOEXEC);
    int mount = -1;
    if (fs >= 0 && fsconfig(fs, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0)
        mount = fsmount(fs, FSMOUNT_CLOEXEC, 0);
    const int error = errno;
    if (fs >= 0)
        close(fs);
    const int root = mount >= 0 ? openat(mount, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (mount >= 0)
        close(mount);
    if (root < 0) {
        *why = failure("no cgroup v2 hierarchy is mounted, and none could be mounted", mount >= 0 ? errno : error);
        return -1;
    }
    if (how)
        *how = "through a cgroup v2 mount of its own (none is mounted here)";
    return root;
}

// The program of the object that counts execs before they change anything: the sched_prepare_exec
// tracepoint's, else the one at the entry of begin_new_exec; null where the kernel has neither.
const char* execCounter()
{
    btf* kernel = btf__load_vmlinux_btf();
    if (!kernel)
        return nullptr;
    const char* program = btf__find_by_name_kind(kernel, "btf_trace_sched_prepare_exec", BTF_KIND_TYPEDEF) > 0
                              ? "fw_exec_prepared"
                          : btf__find_by_name_kind(kernel, "begin_new_exec", BTF_KIND_FUNC) > 0 ? "fw_exec_beginning"
                                                                                               : nullptr;
    btf__free(kernel);
    return program;
}

// The cookie, address and port of a call's record (IPv4 as an IPv4-mapped IPv6 address); false for another
// family.
bool sendKey(uint64_t cookie, const ::sockaddr* destination, fw_send_key* key)
{
    *key = fw_send_key{};
    key->cookie = cookie;
    if (destination->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const ::sockaddr_in*>(destination);
        key->address[2] = htonl(0xffff);
        std::memcpy(&key->address[3], &in->sin_addr, 4);
        key->port = in->sin_port;
        return true;
    }
    if (destination->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const ::sockaddr_in6*>(destination);
        std::memcpy(key->address, &in6->sin6_addr, 16);
        key->port = in6->sin6_port;
        return true;
    }
    return false;
}

uint64_t ticksOf(uint64_t nanoseconds)
{
    static const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? nanoseconds / (1000000000ull / uint64_t(ticks)) : 0;
}

} // namespace

std::unique_ptr<SocketRecorder> SocketRecorder::start(std::string* why, std::string* how)
{
    std::lock_guard guard(g_recorderLoad);
    libbpf_set_print(keepLibbpfMessage);
    g_libbpfMessage.clear();
    std::unique_ptr<SocketRecorder> r(new SocketRecorder);
    const uint64_t netns = networkNamespaceCookie();
    if (!netns) {
        *why = "the network namespace has no cookie here";
        return nullptr;
    }
    const char* counter = execCounter();
    if (!counter) {
        *why = "the kernel has no hook at the start of an exec (sched_prepare_exec, begin_new_exec) or no BTF";
        return nullptr;
    }
    LIBBPF_OPTS(bpf_object_open_opts, options, .object_name = "fw_sockets");
    r->m_object = bpf_object__open_mem(fw_socket_records_object, fw_socket_records_object_size, &options);
    if (!r->m_object) {
        *why = failure("cannot open the BPF object", errno);
        return nullptr;
    }
    // The namespace whose sockets are recorded, a constant of the object.
    bpf_map* constants = nullptr;
    bpf_map* map = nullptr;
    bpf_object__for_each_map(map, r->m_object)
    {
        const std::string name = bpf_map__name(map);
        if (bpf_map__is_internal(map) && name.size() >= 7 && name.compare(name.size() - 7, 7, ".rodata") == 0)
            constants = map;
    }
    size_t size = 0;
    const void* initial = constants ? bpf_map__initial_value(constants, &size) : nullptr;
    if (!initial || size < sizeof netns) {
        *why = "the BPF object has no constants";
        return nullptr;
    }
    std::vector<unsigned char> values(static_cast<const unsigned char*>(initial),
                                      static_cast<const unsigned char*>(initial) + size);
    std::memcpy(values.data(), &netns, sizeof netns); // fw_netns_cookie, its only constant
    // One exec counter: the other program is not loaded (its hook may not exist here).
    for (const char* program : {"fw_exec_prepared", "fw_exec_beginning"}) {
        if (std::strcmp(program, counter) != 0)
            bpf_program__set_autoload(bpf_object__find_program_by_name(r->m_object, program), false);
    }
    if (bpf_map__set_initial_value(constants, values.data(), values.size()) != 0 ||
        bpf_object__load(r->m_object) != 0) {
        *why = failure("cannot load the BPF object", errno);
        return nullptr;
    }
    r->m_sockets = bpf_object__find_map_fd_by_name(r->m_object, "fw_sockets");
    r->m_connects = bpf_object__find_map_fd_by_name(r->m_object, "fw_connects");
    r->m_sends = bpf_object__find_map_fd_by_name(r->m_object, "fw_sends");
    r->m_execs = bpf_object__find_map_fd_by_name(r->m_object, "fw_execs");
    const int cgroupFd = openCgroupRoot(how, why);
    if (cgroupFd < 0)
        return nullptr;
    // The execs first, then what records sockets and calls, then release: a record is never missing an exec
    // that followed it, and no socket is released unseen after its record was made.
    const char* programs[] = {counter,        "fw_socket_created", "fw_connect4",       "fw_connect6",
                              "fw_sendmsg4", "fw_sendmsg6",       "fw_socket_released"};
    static_assert(sizeof programs / sizeof programs[0] == sizeof r->m_links / sizeof r->m_links[0]);
    for (size_t i = 0; i < sizeof programs / sizeof programs[0]; ++i) {
        bpf_program* program = bpf_object__find_program_by_name(r->m_object, programs[i]);
        r->m_links[i] = !program ? nullptr
                        : i == 0 ? bpf_program__attach(program)
                                 : bpf_program__attach_cgroup(program, cgroupFd);
        if (!r->m_links[i]) {
            const int error = errno;
            close(cgroupFd);
            *why = failure((std::string("cannot attach ") + programs[i]).c_str(), error);
            return nullptr;
        }
    }
    close(cgroupFd);
    return r;
}

SocketRecorder::~SocketRecorder()
{
    for (bpf_link* link : m_links) {
        if (link)
            bpf_link__destroy(link);
    }
    if (m_object)
        bpf_object__close(m_object);
}

bool SocketRecorder::find(uint64_t cookie, Record* out) const
{
    fw_socket_record record{};
    if (!cookie || bpf_map_lookup_elem(m_sockets, &cookie, &record) != 0 || record.tgid == 0)
        return false;
    out->pid = pid_t(record.tgid);
    out->thread = pid_t(record.tid);
    out->start = ticksOf(record.start);
    out->execSeq = record.exec_seq;
    return true;
}

bool SocketRecorder::findCall(uint64_t cookie, int protocol, const ::sockaddr* destination, Call* out) const
{
    fw_send_key key;
    if (!cookie || !destination || !sendKey(cookie, destination, &key))
        return false;
    fw_call_record connected{}, sent{};
    bool haveConnect = bpf_map_lookup_elem(m_connects, &cookie, &connected) == 0 && connected.tgid != 0;
    bool haveSend = false;
    if (protocol != IPPROTO_TCP) {
        // A datagram goes where its sendmsg named, or where its socket is connected: the connection counts
        // only for its own destination, and of the two the later call sent it.
        haveConnect = haveConnect && connected.port == key.port &&
                      std::memcmp(connected.address, key.address, sizeof key.address) == 0;
        haveSend = bpf_map_lookup_elem(m_sends, &key, &sent) == 0 && sent.tgid != 0;
    }
    if (!haveConnect && !haveSend)
        return false;
    const fw_call_record& call = !haveSend || (haveConnect && connected.at > sent.at) ? connected : sent;
    out->pid = pid_t(call.tgid);
    out->thread = pid_t(call.tid);
    out->start = ticksOf(call.start);
    out->execSeq = call.exec_seq;
    out->at = call.at;
    out->uid = uid_t(call.uid);
    out->gid = gid_t(call.gid);
    return true;
}

bool SocketRecorder::execedSince(int pidfd, const Record& record) const
{
    uint64_t latest = 0;
    if (bpf_map_lookup_elem(m_execs, &pidfd, &latest) == 0)
        return latest > record.execSeq;
    if (errno != ENOENT)
        return true;
    // No exec since the recorder was loaded, if the process is still there (alive or not yet reaped): one that
    // has been reaped has no task storage either.
    return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0;
}

} // namespace KPI
