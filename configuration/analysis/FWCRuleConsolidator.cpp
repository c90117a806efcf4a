#include "FWCRuleConsolidator.h"

#include "FWCCoreRuleProxy.h"
#include "FWCFileIconTransformer.h"

#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"

#include <algorithm>

NS_DEFINE_CLASS(FWCRuleConsolidator, 0)

namespace {

std::function<void()>& workerStartHook()
{
    static std::function<void()> hook;
    return hook;
}

// Workers are detached; the process waits for the running ones before its static objects go, so that no
// worker outlives what it uses.
class Workers {
public:
    // The main run loop, which workers report to, is made first, so it is destroyed after this waited.
    Workers() { NS::RunLoop::main(); }
    void started()
    {
        std::lock_guard guard(m_lock);
        ++m_running;
    }
    void ended()
    {
        std::lock_guard guard(m_lock);
        --m_running;
        m_idle.notify_all();
    }
    ~Workers()
    {
        std::unique_lock guard(m_lock);
        m_idle.wait(guard, [this] { return m_running == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_idle;
    int m_running = 0;
};

Workers& workers()
{
    static Workers w;
    return w;
}

// A stable, bottom-up merge sort: well-defined even for a comparison that is not a strict weak ordering
// (the order of precedence is not one).
template <class T, class Less> void mergeSort(std::vector<T>& v, Less less)
{
    std::vector<T> buffer(v.size());
    for (size_t width = 1; width < v.size(); width *= 2) {
        for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
            const size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                buffer[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
            while (i < mid)
                buffer[k++] = v[i++];
            while (j < hi)
                buffer[k++] = v[j++];
        }
        v.swap(buffer);
    }
}

// The document hears of a run's end through this link, which the run owns. The document cancels every run
// it lets go of (and its current one when it closes), and a cancelled run reports nothing, so the link
// never reaches a closed document.
class DocumentLink : public FWCRuleConsolidatorDelegate {
public:
    explicit DocumentLink(FWCDocument* document) : m_document(document) {}
    void ruleConsolidatorDidFinishConsolidation(FWCRuleConsolidator* consolidator) override
    {
        m_document->ruleConsolidatorDidFinishConsolidation(consolidator);
    }

private:
    FWCDocument* m_document;
};

} // namespace

FWCRuleConsolidator::~FWCRuleConsolidator() = default;

void FWCRuleConsolidator::setWorkerStartHookForTesting(std::function<void()> hook) { workerStartHook() = std::move(hook); }

FWCDocument::ConsolidationFactory FWCRuleConsolidator::documentConsolidationFactory()
{
    return [](const QList<NS::Ref<FWCRule>>& rules, const FWCDocument::ProcessPaths& paths, int options,
              FWCDocument* document) -> std::shared_ptr<FWCRuleConsolidationRun> {
        auto consolidator = NS::make<FWCRuleConsolidator>();
        consolidator->m_ownedDelegate = std::make_shared<DocumentLink>(document);
        consolidator->start(rules, paths, options, consolidator->m_ownedDelegate);
        return consolidator;
    };
}

NS::Ref<FWCRuleConsolidator> FWCRuleConsolidator::consolidatorWithRules(const QList<NS::Ref<FWCRule>>& rules,
                                                                        const ProcessPaths& paths, qint64 options,
                                                                        std::weak_ptr<FWCRuleConsolidatorDelegate> delegate)
{
    auto consolidator = NS::make<FWCRuleConsolidator>();
    consolidator->start(rules, paths, options, std::move(delegate));
    return consolidator;
}

bool FWCRuleConsolidator::isTakenWithPaths(const FWCRule& rule, const ProcessPaths& paths)
{
    if (rule.suggestionType() != 0)
        return false;
    if (rule.isFactoryRule() && !rule.isValid())
        return false;
    if (!paths || paths->isEmpty())
        return true;
    const QString path = rule.processPath();
    return path.isEmpty() || paths->contains(path);
}

bool FWCRuleConsolidator::isCompared(const FWCRule& rule) { return rule.isEnabled() && !rule.isTemporaryRule(); }

void FWCRuleConsolidator::start(const QList<NS::Ref<FWCRule>>& rules, const ProcessPaths& paths, qint64 options,
                                std::weak_ptr<FWCRuleConsolidatorDelegate> delegate)
{
    m_options = options;
    m_affectedPaths = paths;
    m_delegate = std::move(delegate);
    // The selection, and the compared values of the rules it compares, read here on the owner's thread.
    for (const NS::Ref<FWCRule>& rule : rules) {
        if (!rule || !isTakenWithPaths(*rule, paths))
            continue;
        m_affectedRules.append(rule);
        if (!isCompared(*rule))
            continue;
        Entry entry;
        entry.values = FWCRuleComparedValues::ofRule(*rule);
        entry.rule = rule;
        if (auto proxy = std::dynamic_pointer_cast<FWCCoreRuleProxy>(rule))
            entry.core = proxy->coreRule();
        entry.action = rule->action();
        m_indexOfRule.insert(rule.get(), int(m_entries.size()));
        m_entries.push_back(std::move(entry));
    }
    if (m_options & RecordRelationsOption) {
        m_covering.resize(m_entries.size());
        m_covered.resize(m_entries.size());
    }

    if (m_delegate.expired()) {
        _consolidateRules();
        m_done->mark();
        return;
    }
    workers().started();
    auto self = std::static_pointer_cast<FWCRuleConsolidator>(this->self());
    NS::Thread::detachNewThread([self]() mutable {
        if (const auto& hook = workerStartHook())
            hook();
        self->_consolidateRules();
        // The report holds the run until the main thread has delivered it (or dropped it, when cancelled),
        // so the run and its rules are released there, never on this thread.
        const std::shared_ptr<DoneState> done = self->m_done;
        NS::performOnMainThread([self = std::move(self)] { self->_notifyCompletionDelegate(); }, false);
        done->mark();
        workers().ended();
    });
}

void FWCRuleConsolidator::DoneState::mark()
{
    std::lock_guard guard(lock);
    done = true;
    signal.notify_all();
}

void FWCRuleConsolidator::waitUntilDone() const
{
    std::unique_lock guard(m_done->lock);
    m_done->signal.wait(guard, [this] { return m_done->done; });
}

bool FWCRuleConsolidator::isDone() const
{
    std::lock_guard guard(m_done->lock);
    return m_done->done;
}

void FWCRuleConsolidator::cancelExecution() { m_cancelled.store(true, std::memory_order_relaxed); }

void FWCRuleConsolidator::_notifyCompletionDelegate()
{
    if (isCancelled())
        return;
    if (auto delegate = m_delegate.lock())
        delegate->ruleConsolidatorDidFinishConsolidation(this);
}

int FWCRuleConsolidator::comparePrecedence(int a, int b) const
{
    const Entry& x = m_entries[size_t(a)];
    const Entry& y = m_entries[size_t(b)];
    // Two shared rules compare by the shared order of precedence (what the proxies answer); the shared rules
    // guard their values, so the worker may read them.
    if (x.core && y.core)
        return x.core->comparePriority(y.core.get());
    return x.rule->comparePrecedence(y.rule.get());
}

std::vector<int> FWCRuleConsolidator::precedenceOrder() const
{
    std::vector<int> order;
    order.reserve(m_entries.size());
    // Shared rules all: the shared sort reads each rule's precedence once. It sorts the weakest first and
    // keeps equal rules in their order, so it is given the rules backwards and its result read backwards:
    // the strongest first, equal rules in their input order.
    QList<FWRuleRef> cores;
    QHash<const FWRule*, int> indexOfCore;
    cores.reserve(qsizetype(m_entries.size()));
    for (size_t i = m_entries.size(); i-- > 0;) {
        const FWRuleRef& core = m_entries[i].core;
        if (!core || indexOfCore.contains(core.get()))
            break;
        indexOfCore.insert(core.get(), int(i));
        cores.append(core);
    }
    if (size_t(cores.size()) == m_entries.size()) {
        FWRule::sortRulesByPriority(cores);
        for (qsizetype i = cores.size(); i-- > 0;)
            order.push_back(indexOfCore.value(cores[i].get()));
        return order;
    }
    for (size_t i = 0; i < m_entries.size(); ++i)
        order.push_back(int(i));
    mergeSort(order, [this](int a, int b) { return comparePrecedence(b, a) < 0; });
    return order;
}

void FWCRuleConsolidator::_consolidateRules()
{
    // Strongest first: every rule before the rules over which it takes precedence.
    std::vector<int> order = precedenceOrder();

    // One list per process path, each with the rules for any process in their places; the list under the
    // empty key holds only the rules for any process.
    QHash<QString, std::vector<int>> lists;
    QList<QString> keys{QString()};
    lists.insert(QString(), {});
    for (int index : order) {
        const QString& path = m_entries[size_t(index)].values.processPath;
        if (path.isEmpty()) {
            for (auto it = lists.begin(); it != lists.end(); ++it)
                it->push_back(index);
            continue;
        }
        auto it = lists.find(path);
        if (it == lists.end()) {
            it = lists.insert(path, lists.value(QString()));
            keys.append(path);
        }
        it->push_back(index);
    }
    for (const QString& key : keys) {
        if (isCancelled())
            return;
        _consolidateSortedRules(lists.value(key), !key.isEmpty());
    }
}

void FWCRuleConsolidator::_consolidateSortedRules(const std::vector<int>& list, bool suppressAnyProcessPairs)
{
    // In a process's list, a rule for any process is compared only with the process's own rules: pairs of
    // two rules for any process belong to the list of those alone.
    std::vector<size_t> ownPositions;
    if (suppressAnyProcessPairs)
        for (size_t position = 0; position < list.size(); ++position)
            if (!m_entries[size_t(list[position])].values.processPath.isEmpty())
                ownPositions.push_back(position);

    for (size_t i = 0; i + 1 < list.size(); ++i) {
        const int a = list[i];
        const Entry& first = m_entries[size_t(a)];
        const bool onlyOwn = suppressAnyProcessPairs && first.values.processPath.isEmpty();
        size_t next = 0;
        if (onlyOwn)
            next = size_t(std::upper_bound(ownPositions.begin(), ownPositions.end(), i) - ownPositions.begin());
        for (size_t j = i + 1;; ++j) {
            size_t position = j;
            if (onlyOwn) {
                if (next >= ownPositions.size())
                    break;
                position = ownPositions[next++];
            } else if (j >= list.size()) {
                break;
            }
            if (isCancelled())
                return;
            const int b = list[position];
            const Entry& second = m_entries[size_t(b)];
            const int r = FWCRuleResemblanceOf(first.values, second.values, FWCRuleResemblanceProcessPresenceOnly);
            const bool sameAction = first.action == second.action;
            if (r == FWCRuleResemblanceUnrelated)
                continue;
            if (sameAction && r >= FWCRuleResemblanceInside) {
                _registerRuleAsBeingCoveredByRule(a, b);
                continue;
            }
            if (!sameAction && r == FWCRuleResemblanceSame) {
                _registerRuleAsBeingCoveredByRule(b, a);
                continue;
            }
            if (sameAction)
                continue;
            // A rule of another action takes over part of what the first one matches: no later rule can
            // make the first redundant.
            break;
        }
    }
}

void FWCRuleConsolidator::_registerRuleAsBeingCoveredByRule(int covered, int covering)
{
    if (!(m_options & RecordRelationsOption))
        return;
    m_covered[size_t(covering)].push_back(covered);
    m_covering[size_t(covered)].push_back(covering);
}

NS::Ref<NS::Set> FWCRuleConsolidator::setOf(const std::vector<std::vector<int>>& relation,
                                           const NS::Ref<FWCRule>& rule) const
{
    if (!rule || relation.empty())
        return nullptr;
    const auto it = m_indexOfRule.constFind(rule.get());
    if (it == m_indexOfRule.constEnd() || relation[size_t(*it)].empty())
        return nullptr;
    QVariantList rules;
    for (int index : relation[size_t(*it)])
        rules.append(NS::wrap(m_entries[size_t(index)].rule));
    return NS::Set::setWithArray(rules);
}

NS::Ref<NS::Set> FWCRuleConsolidator::rulesCoveringRule(const NS::Ref<FWCRule>& rule) const
{
    return setOf(m_covering, rule);
}

NS::Ref<NS::Set> FWCRuleConsolidator::rulesCoveredByRule(const NS::Ref<FWCRule>& rule) const
{
    return setOf(m_covered, rule);
}
