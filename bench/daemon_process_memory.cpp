// The memory of the real programs holding a large store: kernelhost with Ferrowall.kext and the signed fwd
// under a private root, set up as the end-to-end tests set them up. A signed client inserts 100,000 rules,
// each for a program of its own (what years of answered alerts or a large paste leave), in calls of 5,000;
// every call reaches the kernel's tables and the daemon saves the store. Then one more rule is inserted, with
// fwd's peak reset before, so that the peak of that save (of the whole store) is read on its own. Read from
// /proc (resident memory, VmRSS and VmHWM):
//   BM_ProgramsHoldingManyRules  "kernelhost_MB": kernelhost once the tables of every call are in (goal: at
//                                most 150 MB at 100,000 rules), "kernelhost_bytes_per_rule" (its growth
//                                over the rules, from its size before them);
//                                "fwd_steady_MB": fwd after the saves, "fwd_save_peak_MB": its peak over the
//                                last insert and its save, "fwd_peak_to_steady" (goal: at most 2),
//                                "fwd_insert_peak_MB": its peak over the inserts and their saves;
//                                "fwd_restart_MB": a new fwd once it has loaded the file, "fwd_restart_peak_MB";
//                                "meets_goal" 1 when both goals are met (the label says what is above).
// The daemon runs as root: run as another user the benchmark says so in its label and measures nothing. The
// test suite's run (FW_BENCH_SMOKE) takes 3,000 rules; the goals are read at 100,000.

#include "DaemonBenchmark.h"

#include <cstdlib>

namespace {

using fwbench::statusBytes;
using fwtest::e2e::Program;

constexpr double kMB = 1024 * 1024;

class ManyRules : public fwbench::DaemonSetUp {
public:
    // Waits (up to about 10 minutes) until the main file holds `count` rules of the prefix.
    bool fileHolds(const QString& prefix, int count)
    {
        for (int i = 0; i < 600; ++i) {
            if (fwtest::e2e::rulesInFileWithPrefix(configuration(), prefix) == count)
                return true;
            ::sleep(1);
        }
        return false;
    }
    bool insert(int count, const std::string& prefix)
    {
        std::string out;
        fwtest::run({clientProgram(), "insert-many", std::to_string(count), prefix}, &out);
        return out.find("inserted-many " + std::to_string(count) + "\n") != std::string::npos;
    }
};

void BM_ProgramsHoldingManyRules(benchmark::State& state)
{
    const int count = std::getenv("FW_BENCH_SMOKE") ? 3000 : 100000;
    const std::string prefix = "/opt/many/app";
    fwbench::withRunningDaemon<ManyRules>(state, [&](ManyRules& setUp, Program& fwd) {
        const pid_t kernelhost = setUp.kernelhost();
        const double hostBefore = statusBytes(kernelhost, "VmRSS");
        if (!setUp.insert(count, prefix) || !setUp.fileHolds(QString::fromStdString(prefix), count)) {
            state.SkipWithError("the rules were not all stored and saved");
            return false;
        }
        ::sleep(2); // the last call's upload and the save's release of memory
        const double host = statusBytes(kernelhost, "VmRSS");
        const double steady = statusBytes(fwd.pid(), "VmRSS");
        const double insertPeak = statusBytes(fwd.pid(), "VmHWM");
        // One more rule: its upload, then a save of the whole store, with the peak counted from here.
        if (!fwbench::resetPeak(fwd.pid()) || !setUp.insert(1, "/opt/one/more") || !setUp.fileHolds("/opt/one/more", 1)) {
            state.SkipWithError("the last rule was not stored and saved");
            return false;
        }
        const double savePeak = statusBytes(fwd.pid(), "VmHWM");
        ::kill(fwd.pid(), SIGTERM);
        fwd.wait();
        Program again({setUp.daemonProgram()});
        if (!again.eventuallyLogs("Ferrowall Daemon started")) {
            state.SkipWithError("fwd did not start again");
            return false;
        }
        ::sleep(2);
        const double restart = statusBytes(again.pid(), "VmRSS");
        const double restartPeak = statusBytes(again.pid(), "VmHWM");

        const double ratio = savePeak / steady;
        state.counters["rules"] = count;
        state.counters["kernelhost_MB"] = host / kMB;
        state.counters["kernelhost_bytes_per_rule"] = (host - hostBefore) / count;
        state.counters["fwd_steady_MB"] = steady / kMB;
        state.counters["fwd_save_peak_MB"] = savePeak / kMB;
        state.counters["fwd_peak_to_steady"] = ratio;
        state.counters["fwd_insert_peak_MB"] = insertPeak / kMB;
        state.counters["fwd_restart_MB"] = restart / kMB;
        state.counters["fwd_restart_peak_MB"] = restartPeak / kMB;
        // The kernel's goal is set at 100,000 rules; a smaller run is held to its share of it.
        const double hostGoal = 150.0 * std::max(count, 20000) / 100000.0;
        std::string above;
        if (host / kMB > hostGoal)
            above += " kernelhost " + std::to_string(int(host / kMB)) + " MB > " + std::to_string(int(hostGoal));
        if (ratio > 2.0)
            above += " fwd peak/steady " + std::to_string(ratio) + " > 2";
        state.counters["meets_goal"] = above.empty() ? 1 : 0;
        if (!above.empty())
            state.SetLabel("above target:" + above);
        return true;
    });
}
BENCHMARK(BM_ProgramsHoldingManyRules)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
