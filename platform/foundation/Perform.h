#pragma once
// Delayed and cross-thread performs. An action is a member-function pointer of the target's class (see
// Selector.h): cancel requests match the target's identity, the action and the argument (objects by isEqual).
//
//   NS::performSelector(this, &Controller::refresh, QVariant(), 0.5);            // default mode
//   NS::performSelector(this, &Controller::refresh, QVariant(), 0.0, {NS::RunLoopCommonModes});
//   NS::cancelPreviousPerformRequests(this, &Controller::refresh, QVariant());
//   NS::performOnMainThread([&] { ... }, true);

#include "foundation/RunLoop.h"
#include "foundation/Selector.h"

#include <QStringList>
#include <QVariant>
#include <functional>

namespace NS {

namespace detail {
void schedulePerform(PerformKey key, std::function<void(const QVariant&)> action, double delay,
                     const QStringList& modes);
void cancelPerforms(const void* target, const Selector& selector, const QVariant* argument);
} // namespace detail

// Sends `method` (no argument, or one made from `argument`) to `target` after `delay` seconds on the current
// thread's loop, while it runs in one of `modes`. A delay of 0 runs at the loop's next pass in those modes.
template <class T, class M>
void performSelector(T* target, M method, const QVariant& argument, double delay,
                     const QStringList& modes = {DefaultRunLoopMode})
{
    detail::schedulePerform(PerformKey{detail::targetIdentity(target), Selector(method), argument},
                            detail::bindAction(target, method), delay, modes);
}

// Cancels the current thread's pending delayed performs of `target`: all of them, or those with the action
// and an equal argument.
template <class T> void cancelPreviousPerformRequests(T* target)
{
    detail::cancelPerforms(detail::targetIdentity(target), Selector(), nullptr);
}
template <class T, class M> void cancelPreviousPerformRequests(T* target, M method, const QVariant& argument)
{
    detail::cancelPerforms(detail::targetIdentity(target), Selector(method), &argument);
}

// Runs `block` on the main thread's loop in one of `modes`. With `waitUntilDone` the caller blocks until it
// has run; on the main thread itself a waiting perform runs inline at once.
void performOnMainThread(std::function<void()> block, bool waitUntilDone,
                         const QStringList& modes = {RunLoopCommonModes});
template <class T, class M>
void performOnMainThread(T* target, M method, const QVariant& argument, bool waitUntilDone,
                         const QStringList& modes = {RunLoopCommonModes})
{
    auto action = detail::bindAction(target, method);
    performOnMainThread([action, argument] { action(argument); }, waitUntilDone, modes);
}

} // namespace NS
