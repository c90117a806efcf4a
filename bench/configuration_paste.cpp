// Pasting rule text into the configuration app's document: every piece of the text is parsed into a new rule,
// the rules are inserted into the document's object context in one call, and the context saves them to the
// daemon in one round trip at the end of the event. The daemon is an in-memory session, so the figures are
// the app's own work.
//   BM_PasteRules/N       one paste of N rule texts, through the save (processor time of the pasting thread);
//                         "saves" counts the daemon round trips that wrote rules (goal: 1).
//   BM_PasteScalesLinearly both sizes in one run; "ratio_10000_to_1000" is the cost of pasting 10,000 rules
//                         against 1,000 (goal: at most 12), "meets_goal" 1 or 0.

#include "ProcessMemory.h"

#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCRuleCommands.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWModelObjectIdentifier.h"
#include "FWRule.h"

#include "appkit/Pasteboard.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

#include <ctime>

namespace {

class CountingSession : public ModelDaemonSession {
public:
    int writes = 0;
    QVariantList insertModelObjects(QVariantList objects) override
    {
        ++writes;
        return ModelDaemonSession::insertModelObjects(objects);
    }
    QVariantList updateModelObjects(QVariantList objects) override
    {
        ++writes;
        return ModelDaemonSession::updateModelObjects(objects);
    }
};

// The rules window with nothing selected, in the all-rules scope, editing allowed.
class PlainWindow : public FWCRuleSelection {
public:
    NS::Ref<NS::Pasteboard> board = NS::Pasteboard::pasteboardWithUniqueName();
    qsizetype scheduled = 0;
    QList<NS::Ref<FWCRule>> selectedRules() const override { return {}; }
    std::optional<int> selectionIndex() const override { return std::nullopt; }
    int numberOfArrangedRules() const override { return 0; }
    void setSelectionIndex(int) override {}
    QList<int> selectionIndexes() const override { return {}; }
    QList<int> rowsExtendedToWholeGroups(const QList<int>& rows) const override { return rows; }
    QList<int> groupRowsForRow(int row) const override { return {row}; }
    void setSelectionIndexes(const QList<int>&) override {}
    void scrollRowToVisibleAndAnchor(int) override {}
    void scheduleRulesForSelection(const QList<NS::Ref<FWCRule>>& rules) override { scheduled = rules.size(); }
    void forgetAdditionalRulesToShow(const QList<NS::Ref<FWCRule>>&) override {}
    int filterScope() const override { return FWCRuleCommands::AllRulesScope; }
    void setFilterScope(int) override {}
    int filterStringScope() const override { return 0; }
    void setFilterStringScope(int) override {}
    void setFilterString(const QString&) override {}
    NS::Ref<FWCProfile> filterProfile() const override { return nullptr; }
    std::optional<int> sortOrderTag() const override { return 0; }
    void setSortOrderForTag(int) override {}
    bool disabledRulesVisibility() const override { return true; }
    void setDisabledRulesVisibility(bool) override {}
    bool isLeftSidebarCollapsed() const override { return false; }
    bool isRightSidebarCollapsed() const override { return false; }
    bool ruleAndProfileEditingAllowed() const override { return true; }
    bool profileSwitchingAllowed() const override { return true; }
    void beep() override {}
    void presentErrorSheet(const NS::Ref<NS::Error>&) override {}
    void runAlertSheet(const FWCRuleAlertText&) override {}
    void runInspector(const QList<NS::Ref<FWCRule>>&, bool) override {}
    NS::Ref<NS::Pasteboard> pasteboard() const override { return board; }
    bool focusSearchField() override { return false; }
    void revealInFileViewer(const QString&) override {}
    void refreshArrangement() override {}
    bool acquireEditingLockRight() override { return false; }
    void playSound(const QString&) override {}
};

void runLoopPass()
{
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

class PasteFixture {
public:
    explicit PasteFixture(int lines)
    {
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        session = NS::make<CountingSession>();
        session->caller = quint32(::getuid());
        // The text: rules of many programs, with ports and hosts, as a person copies them from another Mac.
        QStringList pieces;
        open();
        for (int i = 0; i < lines; ++i) {
            auto rule = document->createNewRuleWithProfile(nullptr);
            rule->setProcessPath(QStringLiteral("/usr/bin/tool-%1").arg(i));
            rule->setAction(i % 3 ? FWCRuleActionAllow : FWCRuleActionDeny);
            rule->setPortRange(NS::Range{quint64(1000 + i % 5000), 1});
            pieces << rule->stringRepresentation();
        }
        close();
        text = pieces.join(QStringLiteral("\n\n"));
        expected = lines;
    }

    void open()
    {
        session->stored.clear();
        FWSetDaemonProxyForTesting(session);
        FWCCoreModelSupport::Environment e;
        auto s = session;
        e.session = [s]() -> NS::Ref<FWDaemonProtocol> { return s; };
        auto bridge = FWCCoreModelSupport::makeSharedInstance(e);
        adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        document = NS::make<FWCDocument>(adapter);
    }
    void close()
    {
        runLoopPass();
        document.reset();
        adapter.reset();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        runLoopPass();
        FWResetDaemonProxyForTesting();
    }
    // Seconds of this thread's processor time for one paste through its save; negative when the daemon did
    // not get every rule in one write.
    double timedPaste()
    {
        open();
        PlainWindow window;
        window.board->declareTypes({NS::StringPboardType}, nullptr);
        window.board->setStringForType(text, NS::StringPboardType);
        FWCRuleCommands commands(*document, window);
        session->writes = 0;
        const double start = threadSeconds();
        commands.paste();
        runLoopPass(); // the end of the event: the context saves
        const double seconds = threadSeconds() - start;
        saves = session->writes;
        const bool ok = window.scheduled == expected && session->stored.size() == expected && saves == 1;
        close();
        return ok ? seconds : -1.0;
    }

    NS::Ref<CountingSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    QString text;
    qsizetype expected = 0;
    int saves = 0;
};

void BM_PasteRules(benchmark::State& state)
{
    PasteFixture fixture(int(state.range(0)));
    for (auto _ : state) {
        const double seconds = fixture.timedPaste();
        if (seconds < 0) {
            state.SkipWithError("the paste did not reach the daemon as one write of every rule");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["saves"] = fixture.saves;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PasteRules)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PasteScalesLinearly(benchmark::State& state)
{
    PasteFixture small(1000);
    PasteFixture large(10000);
    double ratio = 0;
    for (auto _ : state) {
        // Best of a few rounds: the first paste of each size also pays for the heap growing.
        double best[2] = {1e9, 1e9};
        for (int round = 0; round < 3; ++round) {
            best[0] = std::min(best[0], small.timedPaste());
            best[1] = std::min(best[1], large.timedPaste());
        }
        if (best[0] <= 0 || best[1] <= 0) {
            state.SkipWithError("the paste did not reach the daemon as one write of every rule");
            return;
        }
        ratio = best[1] / best[0];
    }
    state.counters["ratio_10000_to_1000"] = ratio;
    state.counters["meets_goal"] = ratio <= 12.0 ? 1 : 0;
}
BENCHMARK(BM_PasteScalesLinearly)->Iterations(1)->Unit(benchmark::kMillisecond);

// The app's memory for a paste of 100,000 rules (the smoke run: 10,000) into an empty document, the text on
// the pasteboard: "peak_bytes_per_rule", the process's resident peak from before the paste to its save over
// the rules (goal: at most 3 KB, what the document holds for a rule it opened); "held_bytes_per_rule", the
// heap the document and its undo hold once the save is done. The in-memory daemon's copies of the rules are
// measured and taken out of both.
void BM_PasteMemory(benchmark::State& state)
{
    const int count = std::getenv("FW_BENCH_SMOKE") ? 10000 : 100000;
    PasteFixture fixture(count);
    double peak = 0, held = 0;
    bool ok = false;
    for (auto _ : state) {
        fixture.open();
        PlainWindow window;
        window.board->declareTypes({NS::StringPboardType}, nullptr);
        window.board->setStringForType(fixture.text, NS::StringPboardType);
        FWCRuleCommands commands(*fixture.document, window);
        malloc_trim(0);
        const size_t heapBefore = fwbench::heapInUse();
        const double residentBefore = fwbench::statusBytes(0, "VmRSS");
        fwbench::resetPeak(0); // the peak starts here
        commands.paste();
        runLoopPass();
        peak = fwbench::statusBytes(0, "VmHWM") - residentBefore;
        malloc_trim(0);
        held = double(fwbench::heapInUse()) - double(heapBefore);
        ok = fixture.session->stored.size() == count;
        // The in-memory daemon's copies are the daemon's memory, not the app's: taken out of both figures.
        const double withSession = double(fwbench::heapInUse());
        fixture.session->stored.clear();
        malloc_trim(0);
        const double session = withSession - double(fwbench::heapInUse());
        held -= session;
        peak -= session;
        fixture.close();
    }
    if (!ok) {
        state.SkipWithError("the paste did not store every rule");
        return;
    }
    state.counters["rules"] = count;
    state.counters["peak_bytes_per_rule"] = peak / count;
    state.counters["held_bytes_per_rule"] = held / count;
    if (peak / count > 3072)
        state.SetLabel("above target: the paste's peak is " + std::to_string(int(peak / count)) + " bytes a rule");
}
BENCHMARK(BM_PasteMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
