#include "foundation/Perform.h"
#include "foundation/RunLoopPrivate.h"
#include "foundation/Thread.h"
#include "foundation/Timer.h"

#include <condition_variable>

namespace NS {

void detail::schedulePerform(PerformKey key, std::function<void(const QVariant&)> action, double delay,
                             const QStringList& modes)
{
    QVariant argument = key.argument;
    auto timer = Timer::timer(delay, false, [action, argument](Timer&) { action(argument); });
    timer->performKey = std::move(key);
    RunLoop::current()->addTimer(timer, modes);
}

void detail::cancelPerforms(const void* target, const Selector& selector, const QVariant* argument)
{
    auto& d = RunLoop::current()->internals();
    std::vector<Ref<Timer>> matching;
    {
        std::lock_guard guard(d.mutex);
        for (auto& entry : d.timers) {
            auto& key = entry.timer->performKey;
            if (key && key->target == target && (selector.isNull() || key->selector == selector)
                && (!argument || isEqualPerformArgument(key->argument, *argument)))
                matching.push_back(entry.timer);
        }
    }
    for (auto& timer : matching)
        timer->invalidate();
}

void performOnMainThread(std::function<void()> block, bool waitUntilDone, const QStringList& modes)
{
    if (!waitUntilDone) {
        RunLoop::main()->perform(modes, std::move(block));
        return;
    }
    if (Thread::isMainThread()) {
        block();
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    RunLoop::main()->perform(modes, [block = std::move(block), done] {
        struct Signal {
            std::shared_ptr<Done> done;
            ~Signal()
            {
                std::lock_guard guard(done->mutex);
                done->done = true;
                done->cv.notify_all();
            }
        } signal{done};
        block();
    });
    std::unique_lock lock(done->mutex);
    done->cv.wait(lock, [&] { return done->done; });
}

} // namespace NS
