#pragma once
// What the benchmarks of the real programs share: the daemon tests' end-to-end set-up (kernelhost with the
// extension, the signed fwd and a signed client under a private root) made outside a test, and a run of a
// benchmark's body with it set up and fwd started.

#include "EndToEnd.h"
#include "ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace fwbench {

// The set-up; a subclass names its client (clientExecutable) and adds what its benchmark asks of it.
class DaemonSetUp : public fwtest::e2e::DaemonEndToEnd {
public:
    bool start()
    {
        SetUp();
        return host && host->running() && !::testing::Test::HasFatalFailure();
    }
    void stop() { TearDown(); }
    void TestBody() override {}
    std::string daemonProgram() const { return daemon; }
    std::string clientProgram() const { return client; }
    QString configuration() const { return configurationFile; }
    pid_t kernelhost() const { return host ? host->pid() : -1; }
};

// Runs `body(setUp, fwd)` for each iteration, the set-up made and fwd started; a body that answers false ends
// the run (it has said why with SkipWithError). As another user than root it measures nothing and says so.
template <class SetUp, class Body> void withRunningDaemon(benchmark::State& state, Body body)
{
    if (geteuid() != 0) {
        for (auto _ : state) {
        }
        state.SetLabel("not measured: the daemon runs as root");
        return;
    }
    for (auto _ : state) {
        SetUp setUp;
        if (!setUp.start()) {
            state.SkipWithError("kernelhost, the extension or the signed programs could not be set up");
            setUp.stop();
            return;
        }
        bool goOn = true;
        {
            fwtest::e2e::Program fwd({setUp.daemonProgram()});
            if (!fwd.eventuallyLogs("Ferrowall Daemon started")) {
                state.SkipWithError("fwd did not start");
                goOn = false;
            } else {
                goOn = body(setUp, fwd);
            }
        }
        setUp.stop();
        if (!goOn)
            return;
    }
}

} // namespace fwbench
