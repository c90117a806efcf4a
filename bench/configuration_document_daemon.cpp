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
// A paste of 100,000 rules (the smoke run: 3,000) into the app's document over the same daemon, by the app's
// editing commands (the editing client, installed and signed as the app), the text of the rules already on
// the pasteboard as a person's copy puts it there:
//   BM_PasteThroughTheDaemon  "app_peak_bytes_per_rule": the app's resident peak from before the paste to the
//                             end of its save, over the rules (goal: at most 3 KB, the document's own share);
//                             "fwd_paste_peak_to_steady": the daemon's peak over the same time against its
//                             size once it has stored and saved them (goal: at most 2); "fwd_steady_MB".
// The daemon runs as root: run as another user the benchmark says so in its label and measures nothing.

#include "DaemonBenchmark.h"
#include "PipedProgram.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

using namespace fwtest::e2e;

const std::string kCoreClient = kBin + "configuration_core_client";

// The set-up of the daemon tests with the signed core client.
class CoreClientSetUp : public fwbench::DaemonSetUp {
public:
    std::string clientExecutable() const override { return kCoreClient; }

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

Opening openDocument(CoreClientSetUp& setUp, size_t expectedRules)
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
    fwbench::withRunningDaemon<CoreClientSetUp>(state, [&](CoreClientSetUp& setUp, Program&) {
        const bool seeded = !setUp.clientLine({"seed-many", "1000", "/usr/bin/bench-a-"}, "seeded ").empty();
        const Opening small = seeded ? openDocument(setUp, 1000) : Opening{};
        const bool seededMore = small.ok && !setUp.clientLine({"seed-many", "9000", "/usr/bin/bench-b-"}, "seeded ").empty();
        const Opening large = seededMore ? openDocument(setUp, 10000) : Opening{};
        if (!small.ok || !large.ok) {
            state.SkipWithError("the rules could not be stored or the document did not hold them all");
            return false;
        }
        const double ratio = large.seconds / small.seconds;
        state.counters["seconds_1000"] = small.seconds;
        state.counters["seconds_10000"] = large.seconds;
        state.counters["ratio_10000_to_1000"] = ratio;
        state.counters["meets_goal"] = ratio <= 12.0 ? 1 : 0;
        state.counters["elapsed_seconds_10000"] = large.elapsed;
        state.counters["heap_bytes_10000"] = large.heapBytes;
        state.counters["heap_bytes_per_rule"] = large.heapBytes / 10000.0;
        return true;
    });
}
BENCHMARK(BM_OpenFromDaemon)->Iterations(1)->Unit(benchmark::kMillisecond);

const std::string kEditingClient = kBin + "configuration_editing_client";

class EditingSetUp : public fwbench::DaemonSetUp {
public:
    std::string clientExecutable() const override { return kEditingClient; }
};

// The app's lines up to its "done <command>" line.
std::vector<std::string> tell(PipedProgram& app, const std::string& command)
{
    app.say(command);
    std::vector<std::string> lines;
    const std::string word = command.substr(0, command.find(' '));
    for (std::string line = app.line(); !line.empty(); line = app.line()) {
        lines.push_back(line);
        if (line.rfind("done " + word + " ", 0) == 0)
            break;
    }
    return lines;
}

// "memory <resident> <peak> <heap>" of the app's answer; false when it has none.
bool memoryOf(const std::vector<std::string>& lines, double* resident, double* peak, double* heap)
{
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string word;
        if (words >> word && word == "memory" && words >> *resident >> *peak >> *heap)
            return true;
    }
    return false;
}

void BM_PasteThroughTheDaemon(benchmark::State& state)
{
    const int count = std::getenv("FW_BENCH_SMOKE") ? 3000 : 100000;
    fwbench::withRunningDaemon<EditingSetUp>(state, [&](EditingSetUp& setUp, Program& fwd) {
        PipedProgram app({setUp.clientProgram()});
        bool ready = false;
        while (!ready) {
            const std::string line = app.line();
            if (line.empty())
                break;
            ready = line == "ready";
        }
        double appResident = 0, appPeak = 0, appHeap = 0;
        const std::string prefix = "/opt/pasted/tool-";
        // The text is the pasteboard's before the paste, as a person's copy puts it there.
        if (!ready || tell(app, "board-many " + std::to_string(count) + " " + prefix).empty() ||
            !memoryOf(tell(app, "memory"), &appResident, &appPeak, &appHeap)) {
            state.SkipWithError("the app did not start");
            return false;
        }
        fwbench::resetPeak(fwd.pid());
        const auto pasted = tell(app, "paste-board " + prefix);
        const bool all = std::find(pasted.begin(), pasted.end(), "count " + std::to_string(count)) != pasted.end();
        double appAfter = 0, appPastePeak = 0, appHeapAfter = 0;
        if (!all || !memoryOf(tell(app, "memory"), &appAfter, &appPastePeak, &appHeapAfter)) {
            state.SkipWithError("the paste did not reach the document whole");
            return false;
        }
        // The daemon's peak covers its storing, its tables and its save of the pasted rules.
        bool saved = false;
        for (int i = 0; i < 600 && !saved; ++i) {
            saved = rulesInFileWithPrefix(setUp.configuration(), QString::fromStdString(prefix)) >= count;
            if (!saved)
                ::sleep(1);
        }
        ::sleep(2);
        const double fwdPeak = fwbench::statusBytes(fwd.pid(), "VmHWM");
        const double fwdSteady = fwbench::statusBytes(fwd.pid(), "VmRSS");
        if (!saved) {
            state.SkipWithError("the daemon did not save the pasted rules");
            return false;
        }
        const double appPerRule = (appPastePeak - appResident) / count;
        state.counters["rules"] = count;
        state.counters["app_peak_bytes_per_rule"] = appPerRule;
        state.counters["app_held_bytes_per_rule"] = (appAfter - appResident) / count;
        state.counters["app_heap_bytes_per_rule"] = (appHeapAfter - appHeap) / count;
        state.counters["fwd_steady_MB"] = fwdSteady / 1e6;
        state.counters["fwd_paste_peak_MB"] = fwdPeak / 1e6;
        state.counters["fwd_paste_peak_to_steady"] = fwdPeak / fwdSteady;
        std::string above;
        if (appPerRule > 3072)
            above += " app " + std::to_string(int(appPerRule)) + " bytes a rule > 3072";
        if (fwdPeak / fwdSteady > 2)
            above += " fwd peak/steady " + std::to_string(fwdPeak / fwdSteady) + " > 2";
        if (!above.empty())
            state.SetLabel("above target:" + above);
        return true;
    });
}
BENCHMARK(BM_PasteThroughTheDaemon)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
