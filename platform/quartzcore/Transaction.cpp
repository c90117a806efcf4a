#include "quartzcore/Transaction.h"

#include "foundation/RunLoop.h"

#include <optional>
#include <vector>

namespace CA {

struct Transaction::Group {
    std::function<void()> block;
    int pending = 0;
    bool committed = false;
    bool ran = false;

    void maybeRun()
    {
        if (committed && pending == 0 && !ran) {
            ran = true;
            auto b = std::move(block);
            block = nullptr;
            if (b)
                b();
        }
    }
};

namespace {
struct Frame {
    bool implicit = false;
    std::optional<bool> disableActions;
    std::optional<double> duration;
    std::optional<NS::Ref<MediaTimingFunction>> timing;
    std::shared_ptr<Transaction::Group> group = std::make_shared<Transaction::Group>();
};

struct State {
    std::vector<Frame> stack; // the implicit frame, when open, is at the bottom
    unsigned long long generation = 1;
    bool commitScheduled = false;
};

State& state()
{
    thread_local State s;
    return s;
}

void commitTop()
{
    State& s = state();
    if (s.stack.empty())
        return;
    auto group = s.stack.back().group;
    s.stack.pop_back();
    if (s.stack.empty())
        ++s.generation;
    group->committed = true;
    group->maybeRun();
}

void scheduleImplicitCommit()
{
    State& s = state();
    if (s.commitScheduled)
        return;
    s.commitScheduled = true;
    NS::RunLoop::current()->perform({NS::RunLoopCommonModes}, [] {
        state().commitScheduled = false;
        Transaction::flush();
    });
}

Frame& top()
{
    Transaction::touch();
    return state().stack.back();
}
} // namespace

void Transaction::touch()
{
    State& s = state();
    if (s.stack.empty()) {
        Frame f;
        f.implicit = true;
        s.stack.push_back(std::move(f));
        scheduleImplicitCommit();
    }
}

void Transaction::begin() { state().stack.push_back(Frame{}); }

void Transaction::commit()
{
    State& s = state();
    if (s.stack.empty() || s.stack.back().implicit)
        return;
    commitTop();
}

void Transaction::flush()
{
    State& s = state();
    if (s.stack.size() == 1 && s.stack.front().implicit)
        commitTop();
}

bool Transaction::disableActions()
{
    const auto& st = state().stack;
    for (auto it = st.rbegin(); it != st.rend(); ++it)
        if (it->disableActions)
            return *it->disableActions;
    return false;
}
void Transaction::setDisableActions(bool flag) { top().disableActions = flag; }

double Transaction::animationDuration()
{
    const auto& st = state().stack;
    for (auto it = st.rbegin(); it != st.rend(); ++it)
        if (it->duration)
            return *it->duration;
    return 0.25;
}
void Transaction::setAnimationDuration(double seconds) { top().duration = seconds; }

NS::Ref<MediaTimingFunction> Transaction::animationTimingFunction()
{
    const auto& st = state().stack;
    for (auto it = st.rbegin(); it != st.rend(); ++it)
        if (it->timing)
            return *it->timing;
    return nullptr;
}
void Transaction::setAnimationTimingFunction(const NS::Ref<MediaTimingFunction>& f) { top().timing = f; }

std::function<void()> Transaction::completionBlock()
{
    const auto& st = state().stack;
    return st.empty() ? nullptr : st.back().group->block;
}
void Transaction::setCompletionBlock(std::function<void()> block) { top().group->block = std::move(block); }

std::shared_ptr<Transaction::Group> Transaction::currentGroup() { return top().group; }

void Transaction::animationAdded(const std::shared_ptr<Group>& group)
{
    if (group)
        ++group->pending;
}

void Transaction::animationStopped(const std::shared_ptr<Group>& group)
{
    if (!group)
        return;
    if (group->pending > 0)
        --group->pending;
    group->maybeRun();
}

unsigned long long Transaction::implicitGeneration() { return state().generation; }

} // namespace CA
