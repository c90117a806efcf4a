#include "QVBlockExtensions.h"

#include "foundation/Thread.h"

#include <cstdint>

namespace QVBlockExtensions {

namespace {
// The block wrapped so that it holds the receiver and the queue until it has run, then lets them go.
Block retaining(const NS::Object* receiver, NS::Ref<NS::DispatchQueue> queue, Block block)
{
    NS::Ref<const NS::Object> kept = receiver ? receiver->weak_from_this().lock() : nullptr;
    return [kept = std::move(kept), queue = std::move(queue), block = std::move(block)]() mutable {
        block();
        block = nullptr;
        kept.reset();
        queue.reset();
    };
}

std::int64_t nanoseconds(double seconds)
{
    return std::int64_t(seconds * double(NS::DispatchQueue::NanosecondsPerSecond));
}
} // namespace

void performAfterDelay(const NS::Object* receiver, double delay, const NS::Ref<NS::DispatchQueue>& queue, Block block)
{
    if (!queue)
        return;
    queue->after(nanoseconds(delay), retaining(receiver, queue, std::move(block)));
}

void performOnMainQueueAfterDelay(const NS::Object* receiver, double delay, Block block)
{
    performAfterDelay(receiver, delay, NS::DispatchQueue::main(), std::move(block));
}

void performOnGlobalQueueAfterDelay(const NS::Object* receiver, double delay, Block block)
{
    performAfterDelay(receiver, delay, NS::DispatchQueue::global(), std::move(block));
}

void performAsyncOnQueue(const NS::Object* receiver, const NS::Ref<NS::DispatchQueue>& queue, Block block)
{
    if (!queue)
        return;
    queue->async(retaining(receiver, queue, std::move(block)));
}

void performOnGlobalQueue(const NS::Object* receiver, Block block)
{
    NS::DispatchQueue::global()->async(retaining(receiver, nullptr, std::move(block)));
}

void performAsyncOnMainQueue(const NS::Object* receiver, Block block)
{
    NS::DispatchQueue::main()->async(retaining(receiver, nullptr, std::move(block)));
}

void performSyncOnQueue(const NS::Ref<NS::DispatchQueue>& queue, Block block)
{
    if (queue)
        queue->sync(std::move(block));
}

void performSyncOnMainQueue(Block block)
{
    if (NS::Thread::isMainThread())
        block();
    else
        NS::DispatchQueue::main()->sync(std::move(block));
}

void runAnimations(const std::function<void(NS::AnimationContext&)>& animations, Block completion)
{
    NS::AnimationContext::beginGrouping();
    NS::AnimationContext* context = NS::AnimationContext::currentContext();
    if (animations)
        animations(*context);
    if (completion) {
        Block previous = context->completionHandler();
        context->setCompletionHandler([previous = std::move(previous), completion = std::move(completion)] {
            if (previous)
                previous();
            completion();
        });
    }
    NS::AnimationContext::endGrouping();
}

} // namespace QVBlockExtensions
