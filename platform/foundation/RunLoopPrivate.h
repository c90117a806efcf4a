#pragma once
// Internal state of a run loop, shared by the run loop, timers and performs. Not part of the public API.

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <QSet>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct pollfd;

namespace NS {

class QtBridge;

struct RunLoopSource::State {
    std::mutex mutex;
    bool signalled = false;
    bool valid = true;
    RunLoop* loop = nullptr;
};

struct RunLoop::Private {
    struct SourceEntry {
        Ref<RunLoopSource> source;
        QSet<QString> modes;
    };
    struct FdEntry {
        Ref<FileDescriptorSource> source;
        QSet<QString> modes;
    };
    struct Block {
        QSet<QString> modes;
        std::function<void()> block;
    };
    struct Ordered {
        PerformKey key;
        int order;
        std::uint64_t sequence;
        QSet<QString> modes;
        std::function<void(const QVariant&)> action;
    };
    struct Observer {
        ObserverId id;
        RunLoopActivities activities;
        QSet<QString> modes;
        std::function<void(RunLoopActivity)> callback;
        bool repeats;
        int order;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    struct TimerEntry {
        Ref<Timer> timer;
        QSet<QString> modes;
    };

    RunLoop* q = nullptr;
    pid_t thread = 0; // the owning thread's id
    bool isMain = false;

    mutable std::recursive_mutex mutex;
    std::vector<TimerEntry> timers;
    std::vector<SourceEntry> sources;
    std::vector<FdEntry> fds;
    std::deque<Block> blocks;
    std::vector<Ordered> ordered;
    std::vector<Observer> observers;
    std::uint64_t nextSequence = 1;
    ObserverId nextObserver = 1;

    std::vector<QString> modeStack; // loop's thread only
    std::atomic<int> stopRequests{0};
    std::atomic<int> runDepth{0};
    int wakeFd = -1;
    QtBridge* bridge = nullptr; // main loop only, main thread only
    QString qtPassMode = DefaultRunLoopMode; // main thread only
    std::vector<int> qtWaitLevels;            // Qt loop level of each of our waits in processEvents

    // perform() on a loop that may have ended with its thread: false when it is gone.
    static bool performIfAlive(RunLoop* loop, const QStringList& modes, std::function<void()> block);
    static bool inModes(const QSet<QString>& modes, const QString& mode);
    static QSet<QString> modeSet(const QStringList& modes);

    bool hasWork(const QString& mode) const;
    double nextTimerUptime(const QString& mode) const; // +inf when none
    void notify(RunLoopActivity activity, const QString& mode);
    bool runOrdered(const QString& mode);
    bool runBlocks(const QString& mode);
    bool runSignalled(const QString& mode);
    // The valid descriptor sources of `mode`, each with its poll entry appended to `pfds` in the same order.
    std::vector<Ref<FileDescriptorSource>> watchedFds(const QString& mode, std::vector<pollfd>* pfds) const;
    bool runReadyFds(const QString& mode, int timeoutMs);
    bool fireTimers(const QString& mode);
    bool hasPendingInput(const QString& mode) const;
    void drainWake();
    void wait(const QString& mode, double timeoutSeconds); // < 0: no limit
    Ref<Timer> timerLocked(const Timer* timer) const;
};

} // namespace NS
