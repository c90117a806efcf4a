// Opening the configuration app's document over a daemon holding many rules: the bridge wraps each stored rule
// in a proxy and the document's object context registers and observes every one on its first read of the
// store. The daemon is an in-memory session, so the figures are the app's own work.
//   BM_OpenDocument/N      one opening over N rules (processor time of the opening thread). An opening that is
//                          timed only once (10,000 rules) includes the heap growing to hold the document, which
//                          on a virtual machine costs several times the opening itself.
//   BM_OpenScalesLinearly  both sizes in one run; "ratio_10000_to_1000" is the cost of opening over 10,000 rules
//                          against 1,000 (goal: at most 12, i.e. no step that compares every rule with every
//                          other), "meets_goal" 1 or 0, and "heap_bytes_10000" / "heap_bytes_per_rule" the heap
//                          the open document holds at 10,000 rules (malloc's bytes in use, after less before).

#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWModelObjectIdentifier.h"
#include "FWRule.h"
#include "FWCUserDefaults.h"

#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <ctime>

namespace {

class OpenFixture {
public:
    explicit OpenFixture(int rules)
    {
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        for (int i = 0; i < rules; ++i) {
            auto rule = NS::make<FWRule>();
            rule->setProcessPath(QStringLiteral("/usr/bin/tool-%1").arg(i));
            rule->setAction(i % 3 ? FWRuleFilterActionAllow : FWRuleFilterActionDeny);
            rule->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(quint64(i + 1), 1));
            session->stored.append(rule);
        }
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
    }
    ~OpenFixture() { FWResetDaemonProxyForTesting(); }

    // Opens a document, as the app does at launch; false when it came up without every rule.
    bool open()
    {
        FWCCoreModelSupport::Environment e;
        auto session_ = session;
        e.session = [session_]() -> NS::Ref<FWDaemonProtocol> { return session_; };
        auto bridge = FWCCoreModelSupport::makeSharedInstance(e);
        if (!bridge)
            return false;
        adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        document = NS::make<FWCDocument>(adapter);
        return document->modelObjectContext()->countOfRegisteredObjects() >= session->stored.size();
    }
    void close()
    {
        document.reset();
        adapter.reset();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    }
    // Seconds of this thread's processor time for one opening (the closing is not counted); negative when the
    // document is incomplete. Processor time rather than elapsed time, so that other work on a shared machine
    // does not enter the figures; the opening runs on this thread alone.
    double timedOpen()
    {
        const double start = threadSeconds();
        const bool ok = open();
        const double seconds = threadSeconds() - start;
        close();
        return ok ? seconds : -1.0;
    }
    static double threadSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }

    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
};

void BM_OpenDocument(benchmark::State& state)
{
    OpenFixture fixture(int(state.range(0)));
    for (auto _ : state) {
        const double seconds = fixture.timedOpen();
        if (seconds < 0) {
            state.SkipWithError("the document did not register every rule");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenDocument)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenScalesLinearly(benchmark::State& state)
{
    OpenFixture small(1000);
    OpenFixture large(10000);
    double ratio = 0;
    size_t heapBytes = 0;
    for (auto _ : state) {
        // Best of a few rounds: the first opening of each size also pays for the heap growing.
        double best[2] = {1e9, 1e9};
        for (int round = 0; round < 4; ++round) {
            FWSetDaemonProxyForTesting(small.session);
            best[0] = std::min(best[0], small.timedOpen());
            FWSetDaemonProxyForTesting(large.session);
            best[1] = std::min(best[1], large.timedOpen());
        }
        if (best[0] <= 0 || best[1] <= 0) {
            state.SkipWithError("the document did not register every rule");
            return;
        }
        ratio = best[1] / best[0];

        // The heap the open document holds: the session's rules exist already, so what grows is the bridge's
        // proxies, the context's tables and its observations.
        const size_t before = mallinfo2().uordblks;
        if (!large.open()) {
            state.SkipWithError("the document did not register every rule");
            return;
        }
        const size_t after = mallinfo2().uordblks;
        heapBytes = after > before ? after - before : 0;
        large.close();
    }
    state.counters["ratio_10000_to_1000"] = ratio;
    state.counters["meets_goal"] = ratio <= 12.0 ? 1 : 0;
    state.counters["heap_bytes_10000"] = double(heapBytes);
    state.counters["heap_bytes_per_rule"] = double(heapBytes) / 10000.0;
}
BENCHMARK(BM_OpenScalesLinearly)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
