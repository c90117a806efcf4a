// What the machine's execs of programs that kernelhost decides nothing for cost kernelhost: a kernel host of its
// own with Ferrowall.kext loaded (its exec listeners in place) and no program of interest running, while this
// program runs /bin/true again and again (fork, exec, wait).
//
// UnrelatedExec: kernelhost's CPU time (its process clock) per exec, against the bare cost of the exec itself
// (the CPU time this program and its children took for it): `ratio`, target at most 0.02 (an idle host costs
// next to nothing however busy the machine is). Other programs of the machine exec too, and the host sees
// their execs as well: its CPU over a quiet stretch just before, of the same length, is taken off. Needs root
// (the extension is loaded with kextload); otherwise the figure is skipped.

#include "testsupport/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kBin = std::string(FW_BINARY_DIR) + "/bin/";
constexpr double kTarget = 0.02;

// A kernel host under a private root with the extension loaded; ended with the benchmark.
class Host {
public:
    Host()
    {
        const char* base = std::getenv("FERROWALL_ROOT");
        m_root = std::string(base && *base ? base : "/tmp") + "/bench-exec-" + std::to_string(getpid());
        setenv("FERROWALL_ROOT", m_root.c_str(), 1);
        fwtest::run({"/bin/mkdir", "-p", m_root});
        m_pid = fork();
        if (m_pid == 0)
            fwtest::execProgram({kBin + "kernelhost"});
        const std::string control = m_root + "/var/run/ferrowall/kernelhost.control";
        for (int i = 0; i < 500 && access(control.c_str(), F_OK) != 0; ++i)
            usleep(10000);
        m_loaded = fwtest::run({kBin + "kextload", std::string(FW_BINARY_DIR) + "/bundles/Ferrowall.kext"}) == 0;
    }
    ~Host()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        fwtest::run({"/bin/rm", "-rf", m_root});
    }
    bool loaded() const { return m_loaded; }
    // The host's CPU time so far (ns); negative when it cannot be read.
    double cpu() const
    {
        clockid_t clock;
        timespec t{};
        if (clock_getcpuclockid(m_pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
            return -1;
        return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
    }

private:
    std::string m_root;
    pid_t m_pid = -1;
    bool m_loaded = false;
};

double now(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// CPU time of this program and of its children that have been waited for (ns).
double ownCpu()
{
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto ns = [](const timeval& t) { return double(t.tv_sec) * 1e9 + double(t.tv_usec) * 1e3; };
    return ns(self.ru_utime) + ns(self.ru_stime) + ns(children.ru_utime) + ns(children.ru_stime);
}

bool execTrue()
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/true", "true", nullptr);
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void UnrelatedExec(benchmark::State& state)
{
    if (geteuid() != 0) {
        state.SetLabel("skipped: loading the extension needs root");
        for (auto _ : state)
            state.SetIterationTime(0);
        return;
    }
    static Host* host = new Host; // one for the run; ended at exit
    static const int ended = std::atexit([] { delete host; });
    (void)ended;
    if (!host->loaded() || host->cpu() < 0) {
        state.SkipWithError("no kernel host with the extension here");
        return;
    }
    const int execs = std::getenv("FW_BENCH_SMOKE") ? 100 : 2000;
    double hostPerExec = 0, barePerExec = 0;
    for (auto _ : state) {
        // The execs, then a quiet stretch as long as they took.
        const double startWall = now(CLOCK_MONOTONIC);
        const double startOwn = ownCpu();
        const double startHost = host->cpu();
        for (int i = 0; i < execs; ++i) {
            if (!execTrue()) {
                state.SkipWithError("/bin/true did not run");
                return;
            }
        }
        const double wall = now(CLOCK_MONOTONIC) - startWall;
        const double busyHost = host->cpu() - startHost;
        const double own = ownCpu() - startOwn;
        const double quietStart = host->cpu();
        timespec pause{time_t(wall / 1e9), long(std::fmod(wall, 1e9))};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
        const double quietHost = host->cpu() - quietStart;
        hostPerExec = std::max(0.0, busyHost - quietHost) / execs;
        barePerExec = own / execs;
        state.SetIterationTime(wall / 1e9 / execs);
    }
    const double ratio = barePerExec > 0 ? hostPerExec / barePerExec : 0;
    state.counters["host_ns"] = hostPerExec;
    state.counters["bare_ns"] = barePerExec;
    state.counters["ratio"] = ratio;
    char label[128];
    std::snprintf(label, sizeof label, "%s target (host / exec at most %.2f)", ratio <= kTarget ? "within" : "above",
                  kTarget);
    state.SetLabel(label);
}

BENCHMARK(UnrelatedExec)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
