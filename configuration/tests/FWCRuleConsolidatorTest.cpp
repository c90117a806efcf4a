// The analysis of covered rules: which rules make which redundant over small fixtures in the order of
// precedence, which rules a run takes, its worker that reports on the main thread (and never once it was
// cancelled), and the document that shows the results on its rules.

#include "FWCRuleConsolidator.h"

#include "FWCConcreteRule.h"
#include "FWCCoreRuleProxy.h"
#include "FWCDocument.h"

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <future>

namespace {

const NS::Range AllPorts{0, 65536};

struct RuleSpec {
    const char* name;
    const char* path; // nullptr: any process
    qint64 action = FWCRuleActionAllow;
    NS::Range ports = AllPorts;
    bool enabled = true;
    qint64 lifetime = 0;
    qint64 origin = 4;
    qint64 factoryIdentifier = 0;
};

// A rule of the daemon-backed store, so that rules are ordered by the shared order of precedence.
NS::Ref<FWCRule> consolidatorRule(const RuleSpec& spec)
{
    auto rule = NS::make<FWCCoreRuleProxy>();
    rule->initWithModelObjectIdentifier(QVariant());
    rule->setCustomRuleName(QString::fromLatin1(spec.name));
    rule->setProcessPath(spec.path ? QString::fromLatin1(spec.path) : QString());
    rule->setAction(spec.action);
    rule->setPortRange(spec.ports);
    rule->setApproved(true);
    rule->setEnabled(spec.enabled);
    rule->setLifetime(spec.lifetime);
    rule->setOrigin(spec.origin);
    rule->setFactoryIdentifier(spec.factoryIdentifier);
    return rule;
}

QList<NS::Ref<FWCRule>> makeRules(const std::vector<RuleSpec>& specs)
{
    QList<NS::Ref<FWCRule>> rules;
    for (const RuleSpec& spec : specs)
        rules.append(consolidatorRule(spec));
    return rules;
}

QStringList namesIn(const NS::Ref<NS::Set>& set)
{
    QStringList names;
    if (set)
        for (const QVariant& value : set->allObjects())
            names << NS::unwrap<FWCRule>(value)->customRuleName();
    names.sort();
    return names;
}

QStringList namesOf(const QList<NS::Ref<FWCRule>>& rules)
{
    QStringList names;
    for (const auto& rule : rules)
        names << rule->customRuleName();
    return names;
}

// Every relation as "covered<covering", checked from both sides.
QStringList relations(const FWCRuleConsolidator& run, const QList<NS::Ref<FWCRule>>& rules)
{
    QStringList found;
    for (const auto& rule : rules) {
        for (const QString& covering : namesIn(run.rulesCoveringRule(rule)))
            found << rule->customRuleName() + QLatin1Char('<') + covering;
        for (const QString& covered : namesIn(run.rulesCoveredByRule(rule)))
            if (!namesIn(run.rulesCoveringRule(*std::find_if(rules.begin(), rules.end(), [&](const auto& r) {
                    return r->customRuleName() == covered;
                }))).contains(rule->customRuleName()))
                found << QStringLiteral("one-sided ") + covered + QLatin1Char('<') + rule->customRuleName();
    }
    found.sort();
    return found;
}

NS::Ref<FWCRuleConsolidator> runHere(const QList<NS::Ref<FWCRule>>& rules, const FWCRuleConsolidator::ProcessPaths& paths = std::nullopt,
                                     qint64 options = 2)
{
    return FWCRuleConsolidator::consolidatorWithRules(rules, paths, options, {});
}

TEST(FWCRuleConsolidator, FindsTheCoveredAndCoveringRulesOfSmallFixtures)
{
    const NS::Range port80{80, 1}, ports80to89{80, 10}, ports443to452{443, 10};
    struct Case {
        const char* what;
        std::vector<RuleSpec> rules; // in the input order
        QStringList expected;
    } cases[] = {
        {"one rule alone", {{"a", "/bin/a"}}, {}},
        {"identical rules: the first in the order covered by the other", {{"t1", "/bin/a"}, {"t2", "/bin/a"}}, {"t1<t2"}},
        {"the same scope with another action: the stronger covers the weaker",
         {{"allow", "/bin/a", FWCRuleActionAllow, port80}, {"deny", "/bin/a", FWCRuleActionDeny, port80}},
         {"allow<deny"}},
        {"inside a later rule of the same action",
         {{"wide", "/bin/a"}, {"narrow", "/bin/a", FWCRuleActionAllow, port80}},
         {"narrow<wide"}},
        {"a rule of another action between them that overlaps: no coverage, and no later rule is looked at",
         {{"wide", "/bin/a"}, {"narrow", "/bin/a", FWCRuleActionAllow, port80},
          {"between", "/bin/a", FWCRuleActionDeny, ports80to89}},
         {}},
        {"a rule of another action between them that the first does not resemble",
         {{"wide", "/bin/a"}, {"narrow", "/bin/a", FWCRuleActionAllow, port80},
          {"elsewhere", "/bin/a", FWCRuleActionDeny, ports443to452}},
         {"narrow<wide"}},
        {"rules for any process: covered only by rules for any process, each pair found once",
         {{"anyNarrow", nullptr, FWCRuleActionAllow, port80}, {"procWide", "/bin/a"},
          {"procNarrow", "/bin/b", FWCRuleActionAllow, port80}, {"anyWide", nullptr}},
         {"anyNarrow<anyWide", "procNarrow<anyNarrow", "procNarrow<anyWide", "procWide<anyWide"}},
        {"rules of different processes are unrelated", {{"a", "/bin/a"}, {"b", "/bin/b"}}, {}},
        {"disabled and temporary rules, suggestions and invalid factory rules are never related",
         {{"t1", "/nonexistent/a"},
          {"disabled", "/nonexistent/a", FWCRuleActionAllow, AllPorts, false},
          {"temporary", "/nonexistent/a", FWCRuleActionAllow, AllPorts, true, 1},
          {"suggestion", "/nonexistent/a", FWCRuleActionAllow, AllPorts, true, 0, 6},
          {"invalidFactory", "/nonexistent/a", FWCRuleActionAllow, AllPorts, true, 0, 4, 7}},
         {}},
    };
    for (const Case& c : cases) {
        const auto rules = makeRules(c.rules);
        const auto run = runHere(rules);
        EXPECT_EQ(relations(*run, rules), c.expected) << c.what;
    }
}

TEST(FWCRuleConsolidator, ListsEveryRuleItTookAndLeavesOutSuggestionsInvalidFactoryRulesAndOtherProcesses)
{
    const auto rules = makeRules({{"t1", "/nonexistent/a"},
                                  {"disabled", "/nonexistent/a", FWCRuleActionAllow, AllPorts, false},
                                  {"temporary", "/nonexistent/a", FWCRuleActionAllow, AllPorts, true, 1},
                                  {"suggestion", "/nonexistent/a", FWCRuleActionAllow, AllPorts, true, 0, 6},
                                  {"invalidFactory", "/nonexistent/a", FWCRuleActionAllow, AllPorts, true, 0, 4, 7},
                                  {"validFactory", nullptr, FWCRuleActionAllow, AllPorts, true, 0, 4, 7},
                                  {"b", "/nonexistent/b"}});
    EXPECT_EQ(namesOf(runHere(rules)->affectedRules()),
              QStringList({"t1", "disabled", "temporary", "validFactory", "b"}));
    EXPECT_EQ(namesOf(runHere(rules, QSet<QString>())->affectedRules()),
              QStringList({"t1", "disabled", "temporary", "validFactory", "b"}))
        << "an empty set of paths means all rules";
    EXPECT_EQ(namesOf(runHere(rules, QSet<QString>{QStringLiteral("/nonexistent/b")})->affectedRules()),
              QStringList({"validFactory", "b"}))
        << "only the paths asked for, and the rules for any process";
}

TEST(FWCRuleConsolidator, ARunOverSomePathsRelatesOnlyTheirRulesAndTheRulesForAnyProcess)
{
    const auto rules = makeRules({{"a1", "/bin/a"}, {"a2", "/bin/a"}, {"b1", "/bin/b"}, {"b2", "/bin/b"}, {"n", nullptr}});
    const auto run = runHere(rules, QSet<QString>{QStringLiteral("/bin/a")});
    EXPECT_EQ(relations(*run, rules), QStringList({"a1<a2", "a1<n", "a2<n"}));
    EXPECT_FALSE(run->rulesCoveringRule(rules[2]));
}

TEST(FWCRuleConsolidator, RecordsNothingWithoutTheRelationsOption)
{
    const auto rules = makeRules({{"t1", "/bin/a"}, {"t2", "/bin/a"}});
    const auto run = runHere(rules, std::nullopt, 1 | 4);
    EXPECT_EQ(run->options(), 5);
    EXPECT_EQ(relations(*run, rules), QStringList());
    EXPECT_EQ(namesOf(run->affectedRules()), QStringList({"t1", "t2"}));
}

// Counts the reports it hears, and checks they arrive on the main thread.
class Listener : public FWCRuleConsolidatorDelegate {
public:
    int reports = 0;
    FWCRuleConsolidator* last = nullptr;
    void ruleConsolidatorDidFinishConsolidation(FWCRuleConsolidator* consolidator) override
    {
        EXPECT_TRUE(NS::Thread::isMainThread());
        ++reports;
        last = consolidator;
    }
};

void mainRunLoopPasses()
{
    for (int i = 0; i < 3; ++i)
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
}

class ConsolidatorWorkerTest : public ::testing::Test {
protected:
    void TearDown() override { FWCRuleConsolidator::setWorkerStartHookForTesting({}); }
};

TEST_F(ConsolidatorWorkerTest, ARunWithADelegateWorksOnItsOwnThreadAndReportsOnceOnTheMainThread)
{
    const auto rules = makeRules({{"t1", "/bin/a"}, {"t2", "/bin/a"}});
    auto listener = std::make_shared<Listener>();
    bool onWorker = false;
    FWCRuleConsolidator::setWorkerStartHookForTesting([&] { onWorker = !NS::Thread::isMainThread(); });
    const auto run = FWCRuleConsolidator::consolidatorWithRules(rules, std::nullopt, 2, listener);
    run->waitUntilDone();
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(listener->reports, 0) << "reported through the main run loop, not from the worker";
    mainRunLoopPasses();
    EXPECT_EQ(listener->reports, 1);
    EXPECT_EQ(listener->last, run.get());
    EXPECT_EQ(relations(*run, rules), QStringList({"t1<t2"}));
}

TEST_F(ConsolidatorWorkerTest, ACancelledRunReportsNothing)
{
    const auto rules = makeRules({{"t1", "/bin/a"}, {"t2", "/bin/a"}});
    auto listener = std::make_shared<Listener>();

    // Cancelled while the worker has not compared anything yet.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    FWCRuleConsolidator::setWorkerStartHookForTesting([opened] { opened.wait(); });
    auto early = FWCRuleConsolidator::consolidatorWithRules(rules, std::nullopt, 2, listener);
    early->cancelExecution();
    gate.set_value();
    early->waitUntilDone();
    mainRunLoopPasses();
    EXPECT_EQ(listener->reports, 0);
    FWCRuleConsolidator::setWorkerStartHookForTesting({});

    // Cancelled after the worker queued its report, before the main thread delivered it.
    auto late = FWCRuleConsolidator::consolidatorWithRules(rules, std::nullopt, 2, listener);
    late->waitUntilDone();
    late->cancelExecution();
    mainRunLoopPasses();
    EXPECT_EQ(listener->reports, 0);

    // The owner may let go of a cancelled run at once; nothing reaches the delegate afterwards either.
    listener.reset();
    auto dropped = FWCRuleConsolidator::consolidatorWithRules(rules, std::nullopt, 2, std::make_shared<Listener>());
    dropped->cancelExecution();
    dropped->waitUntilDone();
    dropped.reset();
    mainRunLoopPasses();
}

TEST_F(ConsolidatorWorkerTest, TheMainRunLoopTurnsWhileTheWorkerRuns)
{
    NS::Clock::useVirtualTime(700000000.0);
    const auto rules = makeRules({{"t1", "/bin/a"}, {"t2", "/bin/a"}});
    auto listener = std::make_shared<Listener>();
    // The worker waits for a timer of the main run loop: the run can end only while the main thread turns.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    bool workerOnMainThread = false;
    FWCRuleConsolidator::setWorkerStartHookForTesting([&, opened] {
        workerOnMainThread = NS::Thread::isMainThread();
        if (!workerOnMainThread)
            opened.wait();
    });
    const auto run = FWCRuleConsolidator::consolidatorWithRules(rules, std::nullopt, 2, listener);
    EXPECT_FALSE(run->isDone()) << "the initializer returned while the worker waits";
    bool fired = false;
    auto timer = NS::Timer::scheduledTimer(1.0, false, [&](NS::Timer&) {
        fired = true;
        gate.set_value();
    });
    NS::Clock::advance(1.0);
    EXPECT_TRUE(fired);
    run->waitUntilDone();
    mainRunLoopPasses();
    EXPECT_FALSE(workerOnMainThread);
    EXPECT_EQ(listener->reports, 1);
    NS::Clock::useRealTime();
}

// A store of plain rules for a document of its own.
class FixedAdapter : public FWCAdapter {
public:
    Objects contents;
    const NS::ClassInfo* ruleClass() const override { return &FWCConcreteRule::classInfo(); }
    Objects readObjectsFromStore() override { return contents; }
    unsigned implementedOperations() const override { return SaveObjects; }
};

TEST(FWCRuleConsolidatorDocument, TheDocumentMarksTheRulesItsRunFoundCovered)
{
    NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
    auto adapter = std::make_shared<FixedAdapter>();
    QList<NS::Ref<FWCConcreteRule>> rules;
    for (const char* name : {"first", "second"}) {
        auto rule = NS::make<FWCConcreteRule>();
        rule->initWithModelObjectIdentifier(QVariant());
        rule->setCustomRuleName(QString::fromLatin1(name));
        rule->setProcessPath(QStringLiteral("/bin/a"));
        rules.append(rule);
        adapter->contents.append(rule);
    }
    auto document = NS::make<FWCDocument>(adapter);
    EXPECT_TRUE(document->isConsolidating()) << "the document starts a run when it opens";
    while (document->isConsolidating())
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    EXPECT_EQ(namesIn(rules[0]->coveredByRules()), QStringList({"second"}));
    EXPECT_EQ(namesIn(rules[1]->coveringRules()), QStringList({"first"}));
    EXPECT_FALSE(rules[1]->coveredByRules());
    document.reset();
}

} // namespace
