#pragma once
// Dispatch queues. The main queue runs its blocks on the main thread's run loop in the common modes; the
// global queue runs blocks concurrently on a pool of worker threads; a serial queue runs its blocks one at a
// time, in order, on the pool. Delays are in nanoseconds on the process clock (virtual time in tests).

#include "foundation/Object.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace NS {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { Main, Concurrent, Serial };
    static constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;

    static Ref<DispatchQueue> main();
    static Ref<DispatchQueue> global(); // the default-priority global queue
    static Ref<DispatchQueue> serial(const QString& label);

    QString label() const { return m_label; }
    Kind kind() const { return m_kind; }

    void async(std::function<void()> block);
    // Runs `block` and waits for it. On the main queue from the main thread, and on a serial queue from one
    // of its own blocks, the block runs inline (waiting would never end).
    void sync(std::function<void()> block);
    void after(std::int64_t nanoseconds, std::function<void()> block);

    DispatchQueue(Kind kind, QString label);
    ~DispatchQueue();

    struct Private;

private:
    Kind m_kind;
    QString m_label;
    std::unique_ptr<Private> d;
};

// dispatch_once: runs `block` once per flag, other callers waiting until it has run.
using DispatchOnceFlag = std::once_flag;
template <class F> void dispatchOnce(DispatchOnceFlag& flag, F&& block) { std::call_once(flag, std::forward<F>(block)); }

} // namespace NS
