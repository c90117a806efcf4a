// Opening the configuration app's document over the real daemon: kernelhost with Ferrowall.kext, the signed
// fwd and the app's core (installed and signed as the configuration app) under a private root, as the
// end-to-end tests run them. The daemon is given 1,000 rules of the user, then 9,000 more; each time a new
// run of the app's core opens its document (session already open) and reports the processor time of its
// main thread for the opening (the daemon's own work and the waiting for it are not counted) and the heap
// the open document holds.
//   BM_OpenFromDaemon    "seconds_1000", "seconds_10000", "ratio_10000_to_1000" (goal: at most 12, no
//                        step that compares every rule with every other), "meets_goal" 1 or 0,
//                        "elapsed_seconds_10000" (wall time, the daemon's answers included) and
//                        "heap_bytes_10000" / "heap_bytes_per_rule".
// The daemon runs as root: run as another user the benchmark says so in its label and measures nothing.

#include "EndToEnd.h"

#include <benchmark/benchmark.h>

#include <sstream>

namespace {

using namespace fwtest::e2e;

const std::string kCoreClient = kBin + "configuration_core_client";

// The end-to-end set-up of the daemon tests, used outside a test: the host, the signed daemon and the
// signed core client.
class DaemonSetUp : public DaemonEndToEnd {
public:
    std::string clientExecutable() const override { return kCoreClient; }
    bool start()
    {
        SetUp();
        return host && host->running() && !::testing::Test::HasFatalFailure();
    }
    void stop() { TearDown(); }
    std::string daemonProgram() const { return daemon; }
    void TestBody() override {}

    // The client's line that starts with the prefix, split at blanks; empty when there is none.
    std::vector<std::string> clientLine(const std::vector<std::string>& arguments, const std::string& prefix)
    {
        std::vector<std::string> argv{client};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string out;
        run(argv, &out);
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(prefix, 0) != 0)
                continue;
            std::istringstream words(line);
            std::vector<std::string> fields;
            for (std::string word; words >> word;)
                fields.push_back(word);
            return fields;
        }
        std::fprintf(stderr, "%s", out.c_str());
        return {};
    }
};

struct Opening {
    bool ok = false;
    double seconds = 0, elapsed = 0;
    double heapBytes = 0;
};

Opening openDocument(DaemonSetUp& setUp, size_t expectedRules)
{
    // The best of three openings: the machine is shared, and a late page fault is not the document's cost.
    Opening best;
    for (int i = 0; i < 3; ++i) {
        const auto fields = setUp.clientLine({"open-timed"}, "opened ");
        if (fields.size() != 5 || std::stoul(fields[1]) < expectedRules)
            return Opening{};
        const double seconds = std::stod(fields[2]);
        if (!best.ok || seconds < best.seconds) {
            best.ok = true;
            best.seconds = seconds;
            best.heapBytes = std::stod(fields[3]);
            best.elapsed = std::stod(fields[4]);
        }
    }
    return best;
}

void BM_OpenFromDaemon(benchmark::State& state)
{
    if (geteuid() != 0) {
        for (auto _ : state) {
        }
        state.SetLabel("not measured: the daemon runs as root");
        return;
    }
    for (auto _ : state) {
        DaemonSetUp setUp;
        if (!setUp.start()) {
            state.SkipWithError("kernelhost, the extension or the signed programs could not be set up");
            setUp.stop();
            return;
        }
        {
            Program fwd({setUp.daemonProgram()});
            if (!fwd.eventuallyLogs("Ferrowall Daemon started")) {
                state.SkipWithError("fwd did not start");
                break;
            }
            const bool seeded = !setUp.clientLine({"seed-many", "1000", "/usr/bin/bench-a-"}, "seeded ").empty();
            const Opening small = seeded ? openDocument(setUp, 1000) : Opening{};
            const bool seededMore = small.ok && !setUp.clientLine({"seed-many", "9000", "/usr/bin/bench-b-"}, "seeded ").empty();
            const Opening large = seededMore ? openDocument(setUp, 10000) : Opening{};
            if (!small.ok || !large.ok) {
                state.SkipWithError("the rules could not be stored or the document did not hold them all");
                break;
            }
            const double ratio = large.seconds / small.seconds;
            state.counters["seconds_1000"] = small.seconds;
            state.counters["seconds_10000"] = large.seconds;
            state.counters["ratio_10000_to_1000"] = ratio;
            state.counters["meets_goal"] = ratio <= 12.0 ? 1 : 0;
            state.counters["elapsed_seconds_10000"] = large.elapsed;
            state.counters["heap_bytes_10000"] = large.heapBytes;
            state.counters["heap_bytes_per_rule"] = large.heapBytes / 10000.0;
        }
        setUp.stop();
    }
}
BENCHMARK(BM_OpenFromDaemon)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
