#pragma once
// Running blocks later or elsewhere on behalf of an object, and grouped animations. Every asynchronous form
// keeps the receiver (and the queue, where one is given) alive until the block has run, so an object can
// schedule work on itself without being destroyed first. Delays are seconds, truncated to whole
// nanoseconds, on the process clock.

#include "appkit/AnimationContext.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Object.h"

#include <functional>

namespace QVBlockExtensions {

using Block = std::function<void()>;

void performAfterDelay(const NS::Object* receiver, double delay, const NS::Ref<NS::DispatchQueue>& queue, Block block);
void performOnMainQueueAfterDelay(const NS::Object* receiver, double delay, Block block);
void performOnGlobalQueueAfterDelay(const NS::Object* receiver, double delay, Block block);
void performAsyncOnQueue(const NS::Object* receiver, const NS::Ref<NS::DispatchQueue>& queue, Block block);
void performOnGlobalQueue(const NS::Object* receiver, Block block);
void performAsyncOnMainQueue(const NS::Object* receiver, Block block);
// Waits for the block; must not be called on the queue itself.
void performSyncOnQueue(const NS::Ref<NS::DispatchQueue>& queue, Block block);
// On the main thread the block runs at once; elsewhere synchronously on the main queue.
void performSyncOnMainQueue(Block block);

// Runs `animations` in a new animation group with that group's context, then closes the group. `completion`
// runs once everything started in the group has finished, after a completion handler that `animations` set
// on the context (which is kept).
void runAnimations(const std::function<void(NS::AnimationContext&)>& animations, Block completion = {});

} // namespace QVBlockExtensions
