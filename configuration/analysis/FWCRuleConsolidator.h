#pragma once
// The analysis of covered rules. A rule is covered when it does not change the outcome of a connection:
// a rule of the same action that follows it includes everything it matches and no rule of another action
// between the two overlaps it (redundant), or a rule of another action with exactly its scope takes
// precedence over it (shadowed). For each rule the run finds the rules that cover it and those it covers.
//
// One consolidator makes one run. With a delegate it runs on a detached worker thread and the initializer
// returns at once; the delegate hears of the end on the main thread's run loop. Without a delegate the run
// is made on the caller's thread before the initializer returns, and nothing is reported.
//
// Which rules: suggestions and invalid factory rules are left out; with affected process paths only the
// rules of those paths and the rules for any process. Every rule taken is listed in affectedRules();
// only the enabled, permanent ones are compared.
//
// Threads. The rules' compared values are read on the calling thread when the run is made, so the worker
// never reads a rule that the main thread may be changing; the worker only orders, compares and records.
// The maps are read on the main thread after the report. cancelExecution() returns at once; the worker
// stops at its next pair, and a cancelled run reports nothing, not even a report it had queued before the
// cancellation: an owner that cancels a run starts one that covers the cancelled run's paths too, and a
// delegate that has cancelled its runs may go away.
//
// Option 2 asks for the covered and covering relations; without it a run records nothing. Other bits are
// kept and change nothing.

#include "FWCDocument.h"
#include "FWCRule.h"
#include "FWCRuleResemblance.h"

#include "foundation/Object.h"
#include "foundation/Set.h"

#include <QHash>
#include <QSet>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class FWCRuleConsolidator;
class FWRule;

class FWCRuleConsolidatorDelegate {
public:
    virtual ~FWCRuleConsolidatorDelegate() = default;
    virtual void ruleConsolidatorDidFinishConsolidation(FWCRuleConsolidator* consolidator) = 0;
};

class FWCRuleConsolidator : public NS::Object, public FWCRuleConsolidationRun {
    NS_OBJECT(FWCRuleConsolidator, NS::Object)
public:
    static constexpr qint64 RecordRelationsOption = 2;
    using ProcessPaths = std::optional<QSet<QString>>;

    // paths: nullopt or an empty set analyse all rules. The delegate is not owned; nil runs on this thread.
    static NS::Ref<FWCRuleConsolidator> consolidatorWithRules(const QList<NS::Ref<FWCRule>>& rules,
                                                              const ProcessPaths& affectedProcessPaths, qint64 options,
                                                              std::weak_ptr<FWCRuleConsolidatorDelegate> delegate);
    // The factory the document runs its consolidation with (installed as its default).
    static FWCDocument::ConsolidationFactory documentConsolidationFactory();

    void cancelExecution() override;
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    qint64 options() const { return m_options; }
    std::optional<QSet<QString>> affectedProcessPaths() const override { return m_affectedPaths; }
    QList<NS::Ref<FWCRule>> affectedRules() const override { return m_affectedRules; }
    // The rules that cover the rule, resp. that it covers; nil when it has no such relation (also for a rule
    // the run did not compare). Keys are looked up by identity.
    NS::Ref<NS::Set> rulesCoveringRule(const NS::Ref<FWCRule>& rule) const override;
    NS::Ref<NS::Set> rulesCoveredByRule(const NS::Ref<FWCRule>& rule) const override;

    // Waits until the worker has ended and queued its report (a run without a worker has ended when it is
    // made). For programs that must not go on or exit while a run still works: tests and benchmarks.
    void waitUntilDone() const;
    bool isDone() const;

    // The selection of one rule: taken into the run at all, and compared.
    static bool isTakenWithPaths(const FWCRule& rule, const ProcessPaths& paths);
    static bool isCompared(const FWCRule& rule);

    // Tests: called on the worker before it starts to compare (never for a run without a worker).
    static void setWorkerStartHookForTesting(std::function<void()> hook);

    FWCRuleConsolidator() = default;
    ~FWCRuleConsolidator() override;

private:
    struct Entry {
        FWCRuleComparedValues values;
        NS::Ref<FWCRule> rule; // compared only through the core rule below, or precedence of its own
        NS::Ref<FWRule> core;   // the shared rule of a proxy
        qint64 action = 0;
    };

    void start(const QList<NS::Ref<FWCRule>>& rules, const ProcessPaths& paths, qint64 options,
               std::weak_ptr<FWCRuleConsolidatorDelegate> delegate);
    void _consolidateRules();
    void _consolidateSortedRules(const std::vector<int>& list, bool suppressAnyProcessPairs);
    void _registerRuleAsBeingCoveredByRule(int covered, int covering);
    void _notifyCompletionDelegate();
    int comparePrecedence(int a, int b) const;
    std::vector<int> precedenceOrder() const; // the entries, strongest first
    NS::Ref<NS::Set> setOf(const std::vector<std::vector<int>>& relation, const NS::Ref<FWCRule>& rule) const;

    ProcessPaths m_affectedPaths;
    QList<NS::Ref<FWCRule>> m_affectedRules;
    qint64 m_options = 0;
    std::weak_ptr<FWCRuleConsolidatorDelegate> m_delegate;
    std::shared_ptr<FWCRuleConsolidatorDelegate> m_ownedDelegate; // the link to a document
    std::atomic<bool> m_cancelled{false};

    std::vector<Entry> m_entries;
    QHash<const FWCRule*, int> m_indexOfRule;
    std::vector<std::vector<int>> m_covering; // per entry: the entries that cover it
    std::vector<std::vector<int>> m_covered;  // per entry: the entries it covers

    // Shared with the worker, which marks it after it has handed its report (and the run) to the main thread.
    struct DoneState {
        std::mutex lock;
        std::condition_variable signal;
        bool done = false;
        void mark();
    };
    std::shared_ptr<DoneState> m_done = std::make_shared<DoneState>();
};
