#include "kernel/linux/SocketRecorder.h"

#include "bpf/SocketRecords.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/socket.h>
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

} // namespace

std::unique_ptr<SocketRecorder> SocketRecorder::start(std::string* why)
{
    std::lock_guard guard(g_recorderLoad);
    libbpf_set_print(keepLibbpfMessage);
    g_libbpfMessage.clear();
    std::unique_ptr<SocketRecorder> r(new SocketRecorder);
    const std::string cgroup = unifiedCgroupRoot();
    if (cgroup.empty()) {
        *why = "no cgroup v2 hierarchy is mounted";
        return nullptr;
    }
    const uint64_t netns = networkNamespaceCookie();
    if (!netns) {
        *why = "the network namespace has no cookie here";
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
    if (bpf_map__set_initial_value(constants, values.data(), values.size()) != 0 ||
        bpf_object__load(r->m_object) != 0) {
        *why = failure("cannot load the BPF object", errno);
        return nullptr;
    }
    r->m_sockets = bpf_object__find_map_fd_by_name(r->m_object, "fw_sockets");
    r->m_execs = bpf_object__find_map_fd_by_name(r->m_object, "fw_execs");
    const int cgroupFd = open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroupFd < 0) {
        *why = failure(("cannot open " + cgroup).c_str(), errno);
        return nullptr;
    }
    // Socket creation, then the execs, then release: a record is never missing an exec that followed it.
    const char* programs[] = {"fw_process_exec", "fw_socket_created", "fw_socket_released"};
    for (int i = 0; i < 3; ++i) {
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
    static const long ticks = sysconf(_SC_CLK_TCK);
    out->pid = pid_t(record.tgid);
    out->thread = pid_t(record.tid);
    out->start = ticks > 0 ? record.start / (1000000000ull / uint64_t(ticks)) : 0;
    out->execSeq = record.exec_seq;
    return true;
}

bool SocketRecorder::execedSince(int pidfd, const Record& record) const
{
    uint64_t latest = 0;
    if (bpf_map_lookup_elem(m_execs, &pidfd, &latest) == 0)
        return latest > record.execSeq;
    return errno != ENOENT; // ENOENT: no exec since the recorder was loaded
}

} // namespace KPI
