// Loopback TCP connects made bare and by a program under ferrowall-run, with Ferrowall.kext loaded in a kernel
// host of its own and a rule that allows the port (so no connect waits for the daemon).
//
// SeccompFloorConnect is the floor of that design on this machine: the same connects under a listener whose
// supervisor does only what any such supervisor must (take the call, copy the program's socket and address,
// check that the call still waits, connect the copy, answer), with one receiver and the synchronous wake-up.
// SupervisedConnect takes bare, floor and supervised connects one after another in the same run; its `ratio`
// counter (supervised / floor) is the figure that counts, target at most 1.3: everything above the floor is the
// driver's and the extension's own work. `ratio_bare` is supervised / bare, for comparison with older figures.
//
// The system-wide driver's figures are taken in a network namespace of their own (this program with
// --system-wide-run, as root): kernelhost --system-wide with the extension and rules that allow the port both
// ways (SystemWideConnect), and as the floor the same netfilter rules queueing to a trivial reader that accepts
// every packet (NfqueueFloorConnect), their rounds alternating. Target: SystemWideConnect's `ratio` counter
// (system-wide / floor, both measured in the same run) at most 1.6.
//
// The first connect of a new program (FirstConnect): each worker process (this program with
// --first-connect-worker) times only its first socket and connect, under ferrowall-run and under the
// system-wide driver, the latter with 10 and with 1,000 idle processes of the same user beside it (the
// driver must find each new socket's process without a search through them). The peer is another machine:
// a listener in a network namespace of its own, reached over a veth pair, so that each driver decides the
// program's connection only (ferrowall-run decides nothing for an unsupervised listener; the system-wide
// driver decides a loopback connection again on its way in, for the listener). All of these rounds run in
// one network namespace and alternate, ferrowall-run's with the system-wide driver's queue rule taken out.
// Targets: system-wide (10 idle) / ferrowall-run at most 1.0 (`ratio`), and 1,000 idle / 10 idle at most
// 1.2 (`ratio_idle`). The same first connect to a listener on loopback is reported beside them
// (`ratio_loopback`: there the system-wide driver makes two decisions and ferrowall-run one).
//
// All are timed inside a worker process (this program with --connect-worker), so process start-up is not
// counted, nor is its first connect (under supervision, where its program is read). Each figure is the best of
// a few rounds of workers (kRounds). Every process stays on the CPUs this program was started on (taskset):
// the accepting peer takes the last of them, the workers the others. The kernel host needs root for the daemon's client; without it the
// supervised figure is taken with no extension loaded (label "driver only"), and the system-wide figures are
// skipped.

#include "FWKSettings.h"
#include "kernelhost/SystemWideDriver.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/filter.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sched.h>
#include <stddef.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string kBin = std::string(FW_BINARY_DIR) + "/bin/";
// The first-connect figures' peer, in a network namespace of its own, and this end of the link to it.
constexpr const char* kPeerAddress = "10.79.0.2";
constexpr const char* kLinkAddress = "10.79.0.1";
constexpr const char* kLoopbackAddress = "127.0.0.1";

// The CPUs this program may use (as started, e.g. under taskset), split into the accepting peer's (the last
// one) and everybody else's. Never widened: a measurement pinned to some CPUs stays on them.
struct Cpus {
    cpu_set_t peer;
    cpu_set_t others;
    bool split = false;
};

const Cpus& cpus()
{
    static const Cpus c = [] {
        Cpus c;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        CPU_ZERO(&c.peer);
        CPU_ZERO(&c.others);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
            return c;
        int last = -1;
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &allowed))
                last = i;
        }
        c.others = allowed;
        CPU_CLR(last, &c.others);
        CPU_SET(last, &c.peer);
        c.split = true;
        return c;
    }();
    return c;
}

// The peer stands for another machine: it accepts on a CPU of its own, so that a bare connect does not wait for
// the accepting thread (the scheduler otherwise puts it on the caller's CPU in some runs and not in others, and
// the figures jump between two levels). Returns when the listener fails.
void acceptOnPeerCpu(int listener)
{
    if (cpus().split)
        sched_setaffinity(0, sizeof cpus().peer, &cpus().peer);
    for (;;) {
        const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            close(c);
        else if (errno != EINTR && errno != ECONNABORTED && errno != EMFILE)
            return;
    }
}

// --- the worker: N connects, prints the nanoseconds they took -------------------------------------------------------
int worker(long count, int port)
{
    // Away from the CPU of the accepting peer (see Setting::listen).
    if (cpus().split)
        sched_setaffinity(0, sizeof cpus().others, &cpus().others);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Closed with a reset, so no connection stays in TIME-WAIT: with tens of thousands of them the kernel's
    // search for a free local port makes a bare connect two to three times slower, and the figures would
    // depend on how many connects ran before them.
    const linger reset{1, 0};
    auto once = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const int error = errno;
        close(fd);
        errno = error;
        return connected;
    };
    // The first connect of a process is not timed: under supervision it is where the process's identity is
    // read (its executable), once per program, which is start-up and not the cost of a connect.
    if (!once()) {
        std::printf("error %s\n", std::strerror(errno));
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        if (!once()) {
            std::printf("error %s\n", std::strerror(errno));
            return 1;
        }
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%lld\n", (long long)ns.count());
    return 0;
}

// --- the first-connect worker: its first socket and connect, prints the nanoseconds they took ---------------------
int firstConnectWorker(int port, const char* address)
{
    if (cpus().split)
        sched_setaffinity(0, sizeof cpus().others, &cpus().others);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1) {
        std::printf("error not an IPv4 address: %s\n", address);
        return 1;
    }
    const linger reset{1, 0};
    const auto start = std::chrono::steady_clock::now();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::printf("error %s\n", std::strerror(errno));
        return 1;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    close(fd);
    std::printf("%lld\n", (long long)ns.count());
    return 0;
}

// The figures are the best of a few rounds of workers: a round that another program of the machine slowed
// down says nothing of the connects' cost. Where the setting allows it (the supervised figures), a round is
// a bare, a floor and a supervised worker one after another, so a slowdown does not fall on one of them only.
constexpr int kRounds = 5;

double best(double a, double b)
{
    if (a < 0 || b < 0)
        return -1; // a worker failed: the figure is lost
    return a == 0 ? b : std::min(a, b);
}

// --- the floor of a seccomp supervisor: prints the nanoseconds per connect, or "error ..." --------------------
#ifndef SECCOMP_IOCTL_NOTIF_SET_FLAGS
#define SECCOMP_IOCTL_NOTIF_SET_FLAGS SECCOMP_IOW(4, __u64)
#endif

int seccompFloor(long count, int port)
{
    // The child tells the number of its listener through one pipe and waits for the word through the other;
    // the listener itself is taken with pidfd_getfd, as ferrowall-run takes it.
    int told[2], go[2];
    if (pipe2(told, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)
        return 1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_connect, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{uint16_t(sizeof code / sizeof code[0]), code};
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        const int listener = int(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        char word;
        if (write(told[1], &listener, sizeof listener) != ssize_t(sizeof listener) || read(go[0], &word, 1) != 1)
            _exit(1);
        close(listener);
        const int result = worker(count, port);
        std::fflush(stdout);
        _exit(result);
    }
    int number = -1;
    const int pidfd = int(syscall(SYS_pidfd_open, child, 0));
    const bool toldUs = read(told[0], &number, sizeof number) == ssize_t(sizeof number);
    const int listener = toldUs && number >= 0 && pidfd >= 0 ? int(syscall(SYS_pidfd_getfd, pidfd, number, 0)) : -1;
    if (listener < 0) {
        std::printf("error no seccomp listener here\n");
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return 0;
    }
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SET_FLAGS, uint64_t(1)); // SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP
    std::thread([listener, pidfd] {
        for (;;) {
            seccomp_notif call{};
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
                if (errno == EINTR)
                    continue;
                return; // the child has ended
            }
            seccomp_notif_resp answer{};
            answer.id = call.id;
            const int copy = int(syscall(SYS_pidfd_getfd, pidfd, int(call.data.args[0]), 0));
            sockaddr_storage address{};
            const size_t length = std::min<uint64_t>(call.data.args[2], sizeof address);
            iovec local{&address, length}, remote{reinterpret_cast<void*>(call.data.args[1]), length};
            uint64_t id = call.id;
            if (copy < 0 || process_vm_readv(pid_t(call.pid), &local, 1, &remote, 1, 0) != ssize_t(length) ||
                ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) {
                answer.error = -EFAULT;
                answer.val = -1;
            } else {
                const int r = connect(copy, reinterpret_cast<sockaddr*>(&address), socklen_t(length));
                answer.val = r;
                answer.error = r == 0 ? 0 : -errno;
            }
            if (copy >= 0)
                close(copy);
            ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
    }).detach();
    [[maybe_unused]] ssize_t n = write(go[1], "g", 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int runQuiet(const std::vector<std::string>& argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& s : argv)
            args.push_back(const_cast<char*>(s.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Runs `argv` and answers its first output line.
std::string outputOf(const std::vector<std::string>& argv)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        std::vector<char*> args;
        for (const auto& s : argv)
            args.push_back(const_cast<char*>(s.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        text += c;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

std::string digestOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    uint8_t d[32];
    unsigned length = 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    EVP_DigestUpdate(md, kFWKDefaultDigestSalt, kFWKDigestSaltSize);
    EVP_DigestUpdate(md, bytes.data(), bytes.size());
    EVP_DigestFinal_ex(md, d, &length);
    EVP_MD_CTX_free(md);
    std::string hex;
    char two[3];
    for (uint8_t b : d) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// --- the setting: a listener, a kernel host with the extension and a daemon stand-in with an allowing rule ---------
class Setting {
public:
    static Setting& shared()
    {
        static Setting* s = new Setting(false); // ended by atexit
        return *s;
    }

    int port = 0;
    bool ready = false;
    std::string label;

    // With `systemWide`, kernelhost runs the system-wide driver and the daemon allows the port both ways. The
    // listener takes `wantedPort` when it is not 0.
    explicit Setting(bool systemWide, int wantedPort = 0)
        : m_systemWide(systemWide)
    {
        std::signal(SIGPIPE, SIG_IGN);
        listen(wantedPort);
        const char* base = std::getenv("FERROWALL_ROOT");
        m_root = std::string(base && *base ? base : "/tmp") + (systemWide ? "/bench-systemwide-" : "/bench-supervised-") +
                 std::to_string(getpid());
        setenv("FERROWALL_ROOT", m_root.c_str(), 1);
        runQuiet({"/bin/mkdir", "-p", m_root});
        m_host = fork();
        if (m_host == 0) {
            if (systemWide)
                execl((kBin + "kernelhost").c_str(), "kernelhost", "--system-wide", "--queue", "9", nullptr);
            else
                execl((kBin + "kernelhost").c_str(), "kernelhost", nullptr);
            _exit(127);
        }
        const std::string supervisor = m_root + "/var/run/ferrowall/kernelhost.supervisor";
        for (int i = 0; i < 500 && access(supervisor.c_str(), F_OK) != 0; ++i)
            usleep(10000);
        if (systemWide) {
            const std::string log = m_root + "/var/log/kernel.log";
            auto started = [&] {
                std::ifstream in(log);
                std::string text((std::istreambuf_iterator<char>(in)), {});
                return text.find("system-wide driver on netfilter queue") != std::string::npos;
            };
            for (int i = 0; i < 500 && !started(); ++i)
                usleep(10000);
            if (!started()) {
                label = "skipped: no system-wide driver here";
                return;
            }
            ready = loadExtension();
            label = ready ? "allowing rules" : "skipped: the extension did not load";
            return;
        }
        if (runQuiet({kBin + "ferrowall-run", "/bin/true"}) != 0) {
            label = "skipped: no supervision here";
            return;
        }
        ready = true;
        label = loadExtension() ? "allowing rule" : "driver only";
        std::atexit([] { shared().end(); });
    }

    void listen(int wantedPort)
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(wantedPort));
        socklen_t length = sizeof a;
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 4096);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        std::thread(acceptOnPeerCpu, m_listener).detach();
    }

    bool loadExtension()
    {
        if (geteuid() != 0)
            return false;
        const std::string library = m_root + "/Library/Ferrowall";
        const std::string trusted = library + "/TrustedCertificates";
        const std::string daemon = m_root + "/Applications/Ferrowall Daemon";
        chmod(m_root.c_str(), 0755);
        if (runQuiet({"/bin/mkdir", "-p", trusted, m_root + "/Applications", m_root + "/keys"}) != 0)
            return false;
        chmod((m_root + "/Library").c_str(), 0755);
        if (runQuiet({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                      std::string("/CN=io.quorv.Ferrowall.test/OU=") + kFWKDefaultTeamIdentifier, "-keyout",
                      m_root + "/keys/dev.key", "-out", trusted + "/dev.pem"}) != 0 ||
            runQuiet({"/bin/cp", kBin + "supervised_test_daemon", daemon}) != 0 ||
            runQuiet({"/usr/bin/openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", daemon, "-signer",
                      trusted + "/dev.pem", "-inkey", m_root + "/keys/dev.key", "-out", daemon + ".cms"}) != 0)
            return false;
        chmod((trusted + "/dev.pem").c_str(), 0644);
        const std::string settings =
            library + "/" + std::string(kFWKSettingsPath).substr(std::string("/Library/Ferrowall/").size());
        std::ofstream(settings) << "DaemonDigest " << digestOf(daemon) << "\n";
        chmod(settings.c_str(), 0644);
        if (runQuiet({kBin + "kextload", std::string(FW_BINARY_DIR) + "/bundles/Ferrowall.kext"}) != 0)
            return false;
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return false;
        m_daemon = fork();
        if (m_daemon == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(daemon.c_str(), daemon.c_str(), nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_daemonIn = in[1];
        m_daemonOut = out[0];
        if (line() != "ready")
            return false;
        // The system-wide driver decides a loopback connection on its way out and on its way in. The first
        // connects go to the remote peer's address as well.
        const std::string upload = std::string("upload allow ") + (m_systemWide ? "both " : "out ") +
                                   std::to_string(port) + " " + kLoopbackAddress + " " + kPeerAddress + "\n";
        [[maybe_unused]] ssize_t n = write(m_daemonIn, upload.data(), upload.size());
        return line() == "upload 0x0";
    }

    std::string line()
    {
        std::string text;
        char c;
        pollfd p{m_daemonOut, POLLIN, 0};
        while (poll(&p, 1, 30000) > 0 && read(m_daemonOut, &c, 1) == 1 && c != '\n')
            text += c;
        return text;
    }

    void end()
    {
        if (m_daemonIn >= 0)
            close(m_daemonIn);
        if (m_daemon > 0) {
            kill(m_daemon, SIGTERM);
            waitpid(m_daemon, nullptr, 0);
        }
        if (m_host > 0) {
            kill(m_host, SIGTERM);
            waitpid(m_host, nullptr, 0);
        }
        runQuiet({"/bin/rm", "-rf", m_root});
    }

    bool m_systemWide = false;
    std::string m_root;
    pid_t m_host = -1;
    pid_t m_daemon = -1;
    int m_daemonIn = -1;
    int m_daemonOut = -1;
    int m_listener = -1;
};

// Nanoseconds per connect of a worker to `port`, or a negative number when it failed.
double workerConnect(bool supervised, long count, int port)
{
    std::vector<std::string> argv;
    if (supervised)
        argv = {kBin + "ferrowall-run", "--"};
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    argv.push_back(self);
    argv.insert(argv.end(), {"--connect-worker", std::to_string(count), std::to_string(port)});
    const std::string out = outputOf(argv);
    if (out.empty() || out.rfind("error", 0) == 0)
        return -1;
    return std::atof(out.c_str()) / double(count);
}

double perConnect(bool supervised, long count)
{
    return workerConnect(supervised, count, Setting::shared().port);
}

// Nanoseconds of the first connect of a new program to `address`, averaged over `programs` new programs (each
// a worker process of its own), or a negative number when one failed. Supervised workers reach the kernel host
// of `supervisedRoot` when it is given (this process's FERROWALL_ROOT otherwise).
double firstConnect(bool supervised, int programs, int port, const std::string& address = kLoopbackAddress,
                    const std::string& supervisedRoot = {})
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    double total = 0;
    for (int i = 0; i < programs; ++i) {
        std::vector<std::string> argv;
        if (supervised && !supervisedRoot.empty())
            argv = {"/usr/bin/env", "FERROWALL_ROOT=" + supervisedRoot};
        if (supervised)
            argv.insert(argv.end(), {kBin + "ferrowall-run", "--"});
        argv.insert(argv.end(), {self, "--first-connect-worker", std::to_string(port), address});
        const std::string out = outputOf(argv);
        if (out.empty() || out.rfind("error", 0) == 0)
            return -1;
        total += std::atof(out.c_str());
    }
    return total / programs;
}

constexpr int kFirstConnectPrograms = 10; // new programs per round

// Idle processes of this program's user: each only waits (holding no descriptor) until it is ended.
class IdleProcesses {
public:
    ~IdleProcesses() { resize(0); }
    void resize(size_t count)
    {
        while (m_pids.size() < count) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                syscall(SYS_close_range, 3u, ~0u, 0u);
                for (;;)
                    pause();
            }
            if (pid < 0)
                return;
            m_pids.push_back(pid);
        }
        while (m_pids.size() > count) {
            kill(m_pids.back(), SIGKILL);
            waitpid(m_pids.back(), nullptr, 0);
            m_pids.pop_back();
        }
    }

private:
    std::vector<pid_t> m_pids;
};

// --- the system-wide figures, in a network namespace of their own -------------------------------------------------
// A reader of netfilter queue `queue` that accepts every packet: the floor of any decision by queue.
class AcceptAll {
public:
    explicit AcceptAll(uint16_t queue)
        : m_queue(queue)
    {
        m_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
        sockaddr_nl self{};
        self.nl_family = AF_NETLINK;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0)
            return;
        nfqnl_msg_config_cmd command{NFQNL_CFG_CMD_BIND, 0, 0};
        send(NFQNL_MSG_CONFIG, NFQA_CFG_CMD, &command, sizeof command);
        nfqnl_msg_config_params params{htonl(65535), NFQNL_COPY_PACKET};
        send(NFQNL_MSG_CONFIG, NFQA_CFG_PARAMS, &params, sizeof params);
        m_thread = std::thread([this] { loop(); });
    }
    ~AcceptAll()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    // Packets it has accepted so far.
    uint64_t accepted() const { return m_accepted.load(); }

private:
    void send(uint16_t type, uint16_t attribute, const void* value, size_t size)
    {
        alignas(nlmsghdr) uint8_t bytes[128] = {};
        auto* h = reinterpret_cast<nlmsghdr*>(bytes);
        h->nlmsg_type = uint16_t((NFNL_SUBSYS_QUEUE << 8) | type);
        h->nlmsg_flags = NLM_F_REQUEST;
        auto* g = reinterpret_cast<nfgenmsg*>(bytes + NLMSG_HDRLEN);
        g->nfgen_family = AF_UNSPEC;
        g->version = NFNETLINK_V0;
        g->res_id = htons(m_queue);
        size_t length = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg));
        auto* a = reinterpret_cast<nlattr*>(bytes + length);
        a->nla_type = attribute;
        a->nla_len = uint16_t(NLA_HDRLEN + size);
        std::memcpy(bytes + length + NLA_HDRLEN, value, size);
        length += NLA_ALIGN(a->nla_len);
        h->nlmsg_len = uint32_t(length);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        sendto(m_fd, bytes, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    }
    void loop()
    {
        std::vector<uint8_t> buffer(70000);
        while (!m_stop.load()) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            int left = int(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); n > 0 && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type != ((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET))
                    continue;
                const auto* a = reinterpret_cast<const nlattr*>(reinterpret_cast<const uint8_t*>(NLMSG_DATA(h)) +
                                                                NLMSG_ALIGN(sizeof(nfgenmsg)));
                if ((a->nla_type & NLA_TYPE_MASK) != NFQA_PACKET_HDR)
                    continue; // the packet header comes first
                nfqnl_msg_packet_hdr header;
                std::memcpy(&header, reinterpret_cast<const uint8_t*>(a) + NLA_HDRLEN, sizeof header);
                nfqnl_msg_verdict_hdr verdict{htonl(NF_ACCEPT), header.packet_id};
                send(NFQNL_MSG_VERDICT, NFQA_VERDICT_HDR, &verdict, sizeof verdict);
                ++m_accepted;
            }
        }
    }

    uint16_t m_queue;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_accepted{0};
    std::thread m_thread;
};

// Points the driver's queue rule (the last of its chain, IPv4 and IPv6) from queue `from` to queue `to`.
bool queueTo(int from, int to)
{
    for (bool ipv6 : {false, true}) {
        const std::string tool = KernelHost::SystemWideRules::tool(ipv6);
        if (tool.empty() ||
            runQuiet({tool, "-w", "-t", "mangle", "-D", "FERROWALL-QUEUE", "-j", "NFQUEUE", "--queue-num",
                      std::to_string(from)}) != 0 ||
            runQuiet({tool, "-w", "-t", "mangle", "-A", "FERROWALL-QUEUE", "-j", "NFQUEUE", "--queue-num",
                      std::to_string(to)}) != 0)
            return false;
    }
    return true;
}

// Moves this process into a network namespace of its own with loopback up; false (with "skip <why>" printed)
// when it cannot.
bool ownNetworkNamespace()
{
    if (geteuid() != 0) {
        std::printf("skip the system-wide driver needs root\n");
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        std::printf("skip no network namespace here\n");
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    ioctl(fd, SIOCGIFFLAGS, &request);
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    ioctl(fd, SIOCSIFFLAGS, &request);
    close(fd);
    std::fflush(stdout);
    return true;
}

// What --system-wide-run prints: "<bare ns> <floor ns> <system-wide ns> <label>", or "skip <why>".
int systemWideRun(long count)
{
    if (!ownNetworkNamespace())
        return 0;
    Setting setting(true); // its listener is made before kernelhost starts its rules
    if (!setting.ready) {
        setting.end();
        std::printf("skip %s\n", setting.label.c_str());
        return 0;
    }
    // The host's rounds and the floor's alternate, so that a machine whose speed drifts meets both alike: the
    // host's rules queue to the floor's reader (queue 10) for a floor round. Bare connects need no rules: their
    // rounds follow, once the host has removed its rules.
    const long each = std::max<long>(count / kRounds, 100);
    double system = 0, floor = 0;
    {
        AcceptAll reader(10);
        for (int round = 0; round < kRounds && floor >= 0; ++round) {
            system = best(system, workerConnect(false, each, setting.port));
            const uint64_t before = reader.accepted();
            const bool toFloor = queueTo(9, 10);
            floor = toFloor ? best(floor, workerConnect(false, each, setting.port)) : -1;
            if (reader.accepted() - before < uint64_t(each) || !queueTo(10, 9))
                floor = -1; // the floor's round did not go through its reader: no figure
        }
    }
    setting.end(); // the host removes its rules
    double bare = 0;
    for (int round = 0; round < kRounds; ++round)
        bare = best(bare, workerConnect(false, each, setting.port));
    std::printf("%f %f %f %s\n", bare, floor, system, setting.label.c_str());
    return 0;
}

// Takes the system-wide driver's queue rule (queue 9, IPv4 and IPv6) out of its chain, or puts it back: with it
// out, this namespace's packets pass undecided while the host keeps running.
bool queueing(bool on)
{
    for (bool ipv6 : {false, true}) {
        const std::string tool = KernelHost::SystemWideRules::tool(ipv6);
        if (tool.empty() || runQuiet({tool, "-w", "-t", "mangle", on ? "-A" : "-D", "FERROWALL-QUEUE", "-j", "NFQUEUE",
                                      "--queue-num", "9"}) != 0)
            return false;
    }
    return true;
}

// Another machine for the first connects: a process in a network namespace of its own, linked to this one by a
// veth pair (this end kLinkAddress, its end kPeerAddress), accepting on `port` on the peer's CPU. Made before
// this process starts threads (it forks) and before the system-wide rules are installed.
class RemotePeer {
public:
    explicit RemotePeer(int port)
    {
        int told[2];
        if (pipe2(told, O_CLOEXEC) != 0)
            return;
        std::fflush(stdout);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            close(told[0]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (unshare(CLONE_NEWNET) != 0)
                _exit(1);
            const std::string link = "ip link add fwbench1 type veth peer name fwbench0 netns " + std::to_string(parent) +
                                     " && ip addr add " + kPeerAddress + "/24 dev fwbench1 && ip link set fwbench1 up";
            if (runQuiet({"/bin/sh", "-c", link}) != 0)
                _exit(1);
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = peerAddress(port);
            if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4096) != 0)
                _exit(1);
            if (write(told[1], "k", 1) != 1)
                _exit(1);
            close(told[1]);
            acceptOnPeerCpu(fd);
            _exit(0);
        }
        close(told[1]);
        char word = 0;
        const bool listening = m_pid > 0 && read(told[0], &word, 1) == 1;
        close(told[0]);
        const std::string link = std::string("ip addr add ") + kLinkAddress + "/24 dev fwbench0 && ip link set fwbench0 up";
        if (!listening || runQuiet({"/bin/sh", "-c", link}) != 0)
            return;
        // The link carries traffic a moment after it is up.
        for (int i = 0; i < 500 && !ready; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = peerAddress(port);
            ready = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (!ready)
                usleep(10000);
        }
    }
    ~RemotePeer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool ready = false;

private:
    static sockaddr_in peerAddress(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, kPeerAddress, &a.sin_addr);
        return a;
    }

    pid_t m_pid = -1;
};

struct FirstConnectFigures {
    double supervised = 0, few = 0, many = 0;    // to the remote peer (ns)
    double supervisedLoopback = 0, fewLoopback = 0; // to a listener on loopback (ns)
};

// What --system-wide-first-run prints: "<ferrowall-run ns> <10 idle ns> <1,000 idle ns> <ferrowall-run loopback
// ns> <10 idle loopback ns> <label>", or "skip <why>": the first connect of new programs under ferrowall-run
// (the kernel host of `supervisedRoot`, whose rule allows `port`) and under the system-wide driver with 10 and
// with 1,000 idle processes of the user beside them, their rounds alternating.
int systemWideFirstRun(int port, const std::string& supervisedRoot)
{
    if (!ownNetworkNamespace())
        return 0;
    RemotePeer peer(port);
    if (!peer.ready) {
        std::printf("skip no link to a network namespace of its own here (ip, veth)\n");
        return 0;
    }
    Setting setting(true, port);
    if (!setting.ready || setting.port != port) {
        setting.end();
        std::printf("skip %s\n", setting.ready ? "the port is taken here" : setting.label.c_str());
        return 0;
    }
    FirstConnectFigures f;
    bool failed = false;
    auto take = [&failed](double& figure, double round) {
        figure = best(figure, round);
        failed = failed || figure < 0;
    };
    {
        IdleProcesses idle;
        // After each change of the idle processes, one program's connect is not counted: the host learns of
        // the processes that began or ended (their events) at its next decision, which is not the cost of a
        // first connect.
        for (int round = 0; round < kRounds && !failed; ++round) {
            idle.resize(10);
            firstConnect(false, 1, port, kPeerAddress);
            take(f.few, firstConnect(false, kFirstConnectPrograms, port, kPeerAddress));
            take(f.fewLoopback, firstConnect(false, kFirstConnectPrograms, port, kLoopbackAddress));
            if (!queueing(false)) {
                failed = true;
                break;
            }
            take(f.supervised, firstConnect(true, kFirstConnectPrograms, port, kPeerAddress, supervisedRoot));
            take(f.supervisedLoopback, firstConnect(true, kFirstConnectPrograms, port, kLoopbackAddress, supervisedRoot));
            if (!queueing(true)) {
                failed = true;
                break;
            }
            idle.resize(1000);
            firstConnect(false, 1, port, kPeerAddress);
            take(f.many, firstConnect(false, kFirstConnectPrograms, port, kPeerAddress));
        }
    }
    std::ifstream log(setting.m_root + "/var/log/kernel.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    const std::string owners = text.find("socket owners from the BPF socket recorder") != std::string::npos
                                   ? "owners from the socket recorder"
                                   : "owners by a search of /proc";
    setting.end();
    if (failed) {
        std::printf("error a worker failed or the queue rule could not be moved\n");
        return 0;
    }
    std::printf("%f %f %f %f %f %s, %s\n", f.supervised, f.few, f.many, f.supervisedLoopback, f.fewLoopback,
                setting.label.c_str(), owners.c_str());
    return 0;
}

struct SystemWideFigures {
    double bare = -1, floor = -1, system = -1;
    std::string label;
};

SystemWideFigures systemWideFigures(long count)
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return {};
    const std::string out = outputOf({self, "--system-wide-run", std::to_string(count)});
    SystemWideFigures f;
    if (out.rfind("skip ", 0) == 0) {
        f.label = out.substr(5);
        return f;
    }
    char label[256] = {};
    if (std::sscanf(out.c_str(), "%lf %lf %lf %255[^\n]", &f.bare, &f.floor, &f.system, label) < 3)
        f.label = "the system-wide run failed: " + out;
    else
        f.label = label;
    return f;
}

void report(benchmark::State& state, double ns)
{
    for (auto _ : state)
        state.SetIterationTime(ns * 1e-9);
}

void BareConnect(benchmark::State& state)
{
    const double ns = perConnect(false, long(state.max_iterations));
    if (ns < 0) {
        state.SkipWithError("the bare worker failed");
        return;
    }
    report(state, ns);
}

// Nanoseconds per connect under the least seccomp supervisor (see the top), or a negative number with `error`.
double floorConnect(long count, std::string* error)
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        *error = "the floor worker failed";
        return -1;
    }
    const std::string out =
        outputOf({self, "--seccomp-floor", std::to_string(count), std::to_string(Setting::shared().port)});
    if (out.empty() || out.rfind("error", 0) == 0) {
        *error = out.empty() ? "the floor worker failed" : out;
        return -1;
    }
    return std::atof(out.c_str()) / double(count);
}

constexpr double kSupervisedTarget = 1.3; // supervised / seccomp floor
constexpr double kSystemWideTarget = 1.6; // system-wide / netfilter-queue floor

// Bare, floor and supervised connects of one run; `ratio` is supervised / floor, the figure that counts.
void SupervisedConnect(benchmark::State& state)
{
    Setting& s = Setting::shared();
    if (!s.ready) {
        state.SetLabel(s.label);
        report(state, 0);
        return;
    }
    const long each = std::max<long>(long(state.max_iterations) / kRounds, 100);
    std::string error;
    double bare = 0, floor = 0, supervised = 0;
    for (int round = 0; round < kRounds; ++round) {
        bare = best(bare, perConnect(false, each));
        if (floor >= 0)
            floor = best(floor, floorConnect(each, &error));
        supervised = best(supervised, perConnect(true, each));
    }
    if (bare < 0 || supervised < 0) {
        state.SkipWithError("a worker failed");
        return;
    }
    state.counters["bare_ns"] = bare;
    state.counters["ratio_bare"] = supervised / bare;
    if (floor > 0) {
        const double ratio = supervised / floor;
        state.counters["floor_ns"] = floor;
        state.counters["ratio"] = ratio;
        state.SetLabel(s.label + (ratio <= kSupervisedTarget ? ", within target" : ", above target") +
                       " (supervised / seccomp floor at most 1.3)");
    } else {
        state.SetLabel(s.label + ", no floor here: " + error);
    }
    report(state, supervised);
}

// Connects under the least seccomp supervisor alone; `ratio` against bare connects of the same run.
void SeccompFloorConnect(benchmark::State& state)
{
    const long count = long(state.max_iterations);
    const double bare = perConnect(false, count);
    std::string error;
    const double floor = floorConnect(count, &error);
    if (bare < 0 || floor < 0) {
        state.SkipWithError(bare < 0 ? "the bare worker failed" : error.c_str());
        return;
    }
    state.SetLabel("a supervisor that only connects the program's socket");
    state.counters["bare_ns"] = bare;
    state.counters["ratio"] = floor / bare;
    report(state, floor);
}

// Connects through the netfilter rules of the system-wide driver with a reader that accepts every packet.
void NfqueueFloorConnect(benchmark::State& state)
{
    const SystemWideFigures f = systemWideFigures(long(state.max_iterations));
    state.SetLabel(f.floor < 0 ? f.label : "a reader that accepts every packet");
    if (f.floor < 0) {
        report(state, 0);
        return;
    }
    state.counters["bare_ns"] = f.bare;
    report(state, f.floor);
}

// Connects decided by the extension in kernelhost's system-wide driver; `ratio` against the floor of the
// same run.
void SystemWideConnect(benchmark::State& state)
{
    const SystemWideFigures f = systemWideFigures(long(state.max_iterations));
    if (f.system < 0 || f.floor <= 0) {
        state.SetLabel(f.label);
        report(state, 0);
        return;
    }
    const double ratio = f.system / f.floor;
    state.SetLabel(f.label + (ratio <= kSystemWideTarget ? ", within target" : ", above target") +
                   " (system-wide / queue floor at most 1.6)");
    state.counters["floor_ns"] = f.floor;
    state.counters["bare_ns"] = f.bare;
    state.counters["ratio"] = ratio;
    report(state, f.system);
}

constexpr double kFirstConnectTarget = 1.0; // system-wide / ferrowall-run, first connect of a new program
constexpr double kIdleTarget = 1.2;         // with 1,000 idle processes of the user / with 10

// The first connect of new programs under ferrowall-run and under the system-wide driver (with 10 and with
// 1,000 idle processes of the user), to another machine: `ratio` is system-wide / ferrowall-run, `ratio_idle`
// 1,000 / 10; `ratio_loopback` is system-wide / ferrowall-run to a listener on loopback. Without the
// system-wide driver (not root), ferrowall-run's first connect on loopback alone.
void FirstConnect(benchmark::State& state)
{
    Setting& s = Setting::shared();
    if (!s.ready) {
        state.SetLabel(s.label);
        report(state, 0);
        return;
    }
    char self[4096] = {};
    std::string out;
    if (readlink("/proc/self/exe", self, sizeof self - 1) > 0)
        out = outputOf({self, "--system-wide-first-run", std::to_string(s.port), s.m_root});
    FirstConnectFigures f;
    char label[256] = {};
    if (out.rfind("skip ", 0) == 0 ||
        std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf %255[^\n]", &f.supervised, &f.few, &f.many,
                    &f.supervisedLoopback, &f.fewLoopback, label) < 5 ||
        f.supervised <= 0 || f.few <= 0 || f.many <= 0 || f.supervisedLoopback <= 0 || f.fewLoopback <= 0) {
        double supervised = 0;
        for (int round = 0; round < kRounds; ++round)
            supervised = best(supervised, firstConnect(true, kFirstConnectPrograms, s.port));
        if (supervised < 0) {
            state.SkipWithError("a supervised worker failed");
            return;
        }
        state.counters["supervised_ns"] = supervised;
        state.SetLabel("ferrowall-run only; system-wide: " + (out.rfind("skip ", 0) == 0 ? out.substr(5) : "failed: " + out));
        report(state, supervised);
        return;
    }
    const double ratio = f.few / f.supervised;
    const double ratioIdle = f.many / f.few;
    const double ratioLoopback = f.fewLoopback / f.supervisedLoopback;
    state.counters["supervised_ns"] = f.supervised;
    state.counters["idle10_ns"] = f.few;
    state.counters["idle1000_ns"] = f.many;
    state.counters["ratio"] = ratio;
    state.counters["ratio_idle"] = ratioIdle;
    state.counters["supervised_loopback_ns"] = f.supervisedLoopback;
    state.counters["idle10_loopback_ns"] = f.fewLoopback;
    state.counters["ratio_loopback"] = ratioLoopback;
    char figures[240];
    std::snprintf(figures, sizeof figures,
                  ": system-wide / ferrowall-run %.2f (%s 1.0), 1,000 idle / 10 idle %.2f (%s 1.2); on loopback, "
                  "decided out and in, %.2f",
                  ratio, ratio <= kFirstConnectTarget ? "within" : "above", ratioIdle,
                  ratioIdle <= kIdleTarget ? "within" : "above", ratioLoopback);
    state.SetLabel(std::string(label) + figures);
    report(state, f.few);
}

BENCHMARK(BareConnect)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SupervisedConnect)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SeccompFloorConnect)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(NfqueueFloorConnect)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SystemWideConnect)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstConnect)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--connect-worker") == 0)
        return worker(std::atol(argv[2]), std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--seccomp-floor") == 0)
        return seccompFloor(std::atol(argv[2]), std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--first-connect-worker") == 0)
        return firstConnectWorker(std::atoi(argv[2]), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--system-wide-first-run") == 0)
        return systemWideFirstRun(std::atoi(argv[2]), argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--system-wide-run") == 0)
        return systemWideRun(std::atol(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
