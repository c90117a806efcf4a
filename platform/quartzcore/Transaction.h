#pragma once
// Transactions group layer changes. Changes made outside an explicit begin()/commit() go into an implicit
// transaction that commits at the next pass of the thread's run loop (or at flush()). Inside a transaction,
// setDisableActions(true) stops implicit animations, setAnimationDuration/-TimingFunction shape them, and the
// completion block runs once after every animation added during the transaction has stopped (at commit when
// there were none). Nested transactions inherit the settings they do not set. Per thread.

#include "quartzcore/MediaTimingFunction.h"

#include <functional>
#include <memory>

namespace CA {

class Transaction {
public:
    static void begin();
    static void commit(); // an unbalanced commit is ignored
    static void flush();  // commits the implicit transaction now

    static bool disableActions();
    static void setDisableActions(bool flag);
    static double animationDuration(); // 0.25 unless set
    static void setAnimationDuration(double seconds);
    static NS::Ref<MediaTimingFunction> animationTimingFunction(); // nil: linear
    static void setAnimationTimingFunction(const NS::Ref<MediaTimingFunction>& f);
    static std::function<void()> completionBlock();
    static void setCompletionBlock(std::function<void()> block);

    // For the layer: the completion group of the innermost transaction, opening the implicit one if needed.
    struct Group;
    static std::shared_ptr<Group> currentGroup();
    static void animationAdded(const std::shared_ptr<Group>& group);
    static void animationStopped(const std::shared_ptr<Group>& group);
    // A number that changes with each implicit transaction: layers made in the current one do not animate.
    static unsigned long long implicitGeneration();
    static void touch(); // opens the implicit transaction when none is open
};

} // namespace CA
