#include "FWMRunLoopPerformer.h"

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct PendingCall {
    NS::ObjectRef target;
    const char* selector;
    NS::ObjectRef argument;
    std::function<void()> call;
};

std::vector<FWMPolling*>* gPollList = nullptr;
NS::Ref<NS::Timer> gPollTimer;
std::vector<PendingCall>* gQueue = nullptr;
NS::Ref<NS::Timer> gQueueTimer;

bool sameSelector(const char* a, const char* b)
{
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

} // namespace

void FWMRegisterForPolling(FWMPolling* object)
{
    if (!object)
        return;
    if (!gPollList) {
        gPollList = new std::vector<FWMPolling*>();
        gPollList->reserve(64);
    }
    if (!gPollTimer) {
        gPollTimer = NS::Timer::timer(1.0, true, [](NS::Timer&) { FWMRunLoopPerformer::performPollActions(); });
        NS::RunLoop::main()->addTimer(gPollTimer, NS::RunLoop::commonModes());
    }
    if (std::find(gPollList->begin(), gPollList->end(), object) == gPollList->end())
        gPollList->push_back(object);
}

void FWMUnregisterForPolling(FWMPolling* object)
{
    if (!gPollList)
        return;
    auto it = std::find(gPollList->begin(), gPollList->end(), object);
    if (it != gPollList->end())
        gPollList->erase(it);
}

bool FWMIsRegisteredForPolling(const FWMPolling* object)
{
    return gPollList && std::find(gPollList->begin(), gPollList->end(), object) != gPollList->end();
}

void FWMRunLoopPerformer::performPollActions()
{
    if (!gPollList)
        return;
    const NS::Date now = NS::Date::now();
    // A member may unregister itself or another while polled: walk a copy and skip the ones that left.
    const std::vector<FWMPolling*> list = *gPollList;
    for (FWMPolling* object : list) {
        if (std::find(gPollList->begin(), gPollList->end(), object) == gPollList->end())
            continue;
        object->poll(now);
    }
}

void FWMPerformAfterRunLoop(const NS::ObjectRef& target, const char* selector, const NS::ObjectRef& argument,
                            std::function<void()> call, bool coalesce)
{
    if (!gQueue)
        gQueue = new std::vector<PendingCall>();
    if (coalesce) {
        for (const PendingCall& pending : *gQueue)
            if (pending.target == target && pending.argument == argument && sameSelector(pending.selector, selector))
                return;
    }
    gQueue->push_back(PendingCall{target, selector, argument, std::move(call)});
    if (!gQueueTimer || !gQueueTimer->isValid()) {
        gQueueTimer = NS::Timer::timer(0.0, false, [](NS::Timer&) { FWMRunLoopPerformer::performRunLoopActions(); });
        NS::RunLoop::main()->addTimer(gQueueTimer, NS::RunLoop::commonModes());
    }
}

void FWMRunLoopPerformer::performRunLoopActions()
{
    if (!gQueue)
        return;
    std::vector<PendingCall> calls;
    calls.swap(*gQueue);
    gQueueTimer.reset();
    for (PendingCall& c : calls)
        c.call();
}

size_t FWMRunLoopPerformer::pendingCallCount()
{
    return gQueue ? gQueue->size() : 0;
}

void FWMRunLoopPerformer::reset()
{
    if (gPollTimer)
        gPollTimer->invalidate();
    gPollTimer.reset();
    if (gPollList)
        gPollList->clear();
    // Releasing a call can end its target, whose end may queue another call: the calls leave the queue
    // before they are released, until none is left, and only then does the timer go.
    while (gQueue && !gQueue->empty()) {
        std::vector<PendingCall> released;
        released.swap(*gQueue);
    }
    if (gQueueTimer)
        gQueueTimer->invalidate();
    gQueueTimer.reset();
}

float FWMNormalizedDataRate(float rate)
{
    const float level = rate * 0.00001f;
    return level > 1.0f ? 1.0f : level;
}
