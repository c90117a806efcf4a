// Loopback TCP connects made bare and by a program under ferrowall-run, with Ferrowall.kext loaded in a kernel
// host of its own and a rule that allows the port (so no connect waits for the daemon). Target:
// SupervisedConnect's `ratio` counter (supervised / bare, both measured in the same run) at most 2.0.
//
// Both are timed inside a worker process (this program with --connect-worker), so process start-up is not
// counted. The kernel host needs root for the daemon's client; without it the supervised figure is taken with
// no extension loaded (label "driver only").

#include "FWKSettings.h"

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
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string kBin = std::string(FW_BINARY_DIR) + "/bin/";

// --- the worker: N connects, prints the nanoseconds they took -------------------------------------------------------
int worker(long count, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::printf("error %s\n", std::strerror(errno));
            return 1;
        }
        close(fd);
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%lld\n", (long long)ns.count());
    return 0;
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
        static Setting* s = new Setting; // ended by atexit
        return *s;
    }

    int port = 0;
    bool ready = false;
    std::string label;

private:
    Setting()
    {
        std::signal(SIGPIPE, SIG_IGN);
        listen();
        const char* base = std::getenv("FERROWALL_ROOT");
        m_root = std::string(base && *base ? base : "/tmp") + "/bench-supervised-" + std::to_string(getpid());
        setenv("FERROWALL_ROOT", m_root.c_str(), 1);
        runQuiet({"/bin/mkdir", "-p", m_root});
        m_host = fork();
        if (m_host == 0) {
            execl((kBin + "kernelhost").c_str(), "kernelhost", nullptr);
            _exit(127);
        }
        const std::string supervisor = m_root + "/var/run/ferrowall/kernelhost.supervisor";
        for (int i = 0; i < 500 && access(supervisor.c_str(), F_OK) != 0; ++i)
            usleep(10000);
        if (runQuiet({kBin + "ferrowall-run", "/bin/true"}) != 0) {
            label = "skipped: no supervision here";
            return;
        }
        ready = true;
        label = loadExtension() ? "allowing rule" : "driver only";
        std::atexit([] { shared().end(); });
    }

    void listen()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 4096);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        std::thread([fd = m_listener] {
            for (;;) {
                const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    close(c);
                else if (errno != EINTR && errno != ECONNABORTED && errno != EMFILE)
                    return;
            }
        }).detach();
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
        const std::string upload = "upload allow out " + std::to_string(port) + "\n";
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

    std::string m_root;
    pid_t m_host = -1;
    pid_t m_daemon = -1;
    int m_daemonIn = -1;
    int m_daemonOut = -1;
    int m_listener = -1;
};

// Nanoseconds per connect of a worker, or a negative number when it failed.
double perConnect(bool supervised, long count)
{
    Setting& s = Setting::shared();
    std::vector<std::string> argv;
    if (supervised)
        argv = {kBin + "ferrowall-run", "--"};
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    argv.push_back(self);
    argv.insert(argv.end(), {"--connect-worker", std::to_string(count), std::to_string(s.port)});
    const std::string out = outputOf(argv);
    if (out.empty() || out.rfind("error", 0) == 0)
        return -1;
    return std::atof(out.c_str()) / double(count);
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

void SupervisedConnect(benchmark::State& state)
{
    Setting& s = Setting::shared();
    state.SetLabel(s.label);
    if (!s.ready) {
        report(state, 0);
        return;
    }
    const long count = long(state.max_iterations);
    const double bare = perConnect(false, count);
    const double supervised = perConnect(true, count);
    if (bare < 0 || supervised < 0) {
        state.SkipWithError("a worker failed");
        return;
    }
    state.counters["bare_ns"] = bare;
    state.counters["ratio"] = supervised / bare;
    report(state, supervised);
}

BENCHMARK(BareConnect)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SupervisedConnect)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--connect-worker") == 0)
        return worker(std::atol(argv[2]), std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
