#pragma once
// The run loop: one per thread, made on first use. A loop runs in one mode at a time; timers, sources,
// performs and observers are added to a set of modes and only take part while the loop runs in one of them.
// RunLoopCommonModes stands for every mode in the common set (default, modal panel, event tracking).
//
// One pass of the loop, in the running mode:
//   observers BeforeTimers, BeforeSources; ordered performs (lowest order first); blocks added with
//   perform(); signalled sources; ready file descriptors; due timers (earliest first, then scheduling order);
//   then, when the run goes on and nothing is ready, observers BeforeWaiting, a wait, AfterWaiting.
// Entry and Exit observers bracket each runMode() call (also the nested ones).
//
// Waiting. A loop waits in poll() on a wake-up descriptor and its file descriptors. The main thread's loop
// of a Qt program waits in Qt's event dispatcher instead, so there is only one loop:
//   - while our code runs runMode() on the main thread and a QCoreApplication exists, the wait is
//     QCoreApplication::processEvents(WaitForMoreEvents): Qt's own events are handled during our nested runs
//     in any mode, and our descriptors, timers and wake-ups reach that wait as QSocketNotifiers, a single-shot
//     QTimer and a posted event;
//   - while Qt's own exec() runs (no runMode() of ours is active), the same notifiers, timer and posted event
//     run a pass of our loop in the default mode (or the mode set with setQtPassMode() around a Qt-nested
//     loop such as a menu's), and Qt's aboutToBlock/awake signals are our BeforeWaiting and
//     AfterWaiting observers, so per-pass observers (undo grouping) see Qt's event passes too;
//   - the same holds for a Qt loop nested inside one of our callbacks (a dialog's or menu's exec()): its
//     passes run our work in qtPassMode() as nested passes, so the loop is never starved;
//   - a run of ours that ends inside a Qt event handled during the wait of an enclosing run of ours (a
//     repaint that makes a synchronous call) wakes that wait, so the enclosing run looks at its work again
//     rather than sleeping in Qt's wait after its cause was handled.
//
// The clock. Timers run on NS::Clock's uptime. On the virtual clock a loop never waits for time to pass: it
// waits only for descriptors and wake-ups, and Clock::advance() drives timers. The loop installs the clock's
// stepper: Clock::advance(dt) on a thread moves time to each due timer of that thread's loop in turn and runs a
// pass there, in the mode the loop is running in, or in the default mode when the loop is not running; loops of
// other threads are woken at each step and run what is due on their own threads.

#include "foundation/Date.h"
#include "foundation/Object.h"
#include "foundation/Selector.h"

#include <QFlags>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace NS {

class Timer;
class RunLoopSource;
class FileDescriptorSource;

inline const QString DefaultRunLoopMode = QStringLiteral("kCFRunLoopDefaultMode");
inline const QString ModalPanelRunLoopMode = QStringLiteral("NSModalPanelRunLoopMode");
inline const QString EventTrackingRunLoopMode = QStringLiteral("NSEventTrackingRunLoopMode");
// A pseudo-mode: something added "in the common modes" takes part in every mode of the common set.
inline const QString RunLoopCommonModes = QStringLiteral("kCFRunLoopCommonModes");

enum class RunLoopActivity : unsigned {
    Entry = 1u << 0,
    BeforeTimers = 1u << 1,
    BeforeSources = 1u << 2,
    BeforeWaiting = 1u << 5,
    AfterWaiting = 1u << 6,
    Exit = 1u << 7,
    AllActivities = 0xFFu,
};
Q_DECLARE_FLAGS(RunLoopActivities, RunLoopActivity)

enum class FileDescriptorEvent : unsigned {
    Readable = 1u << 0, // also reported on end of file, hang-up and error, so that a read sees them
    Writable = 1u << 1,
};
Q_DECLARE_FLAGS(FileDescriptorEvents, FileDescriptorEvent)

class RunLoop {
public:
    // The calling thread's loop (made on first use) and the main thread's loop.
    static RunLoop* current();
    static RunLoop* main();
    // The modes of the common set (the three standard modes).
    static QStringList commonModes();

    bool isMainRunLoop() const;
    // The mode the loop is running in; empty when it is not running. During a pass that Qt's exec() runs,
    // qtPassMode().
    QString currentMode() const;

    // Runs passes in `mode` until `limitDate`, until a source (signalled source, file descriptor, block or
    // ordered perform) has been handled, or until stop(); timers firing do not end it. Answers false at once,
    // without running, when the mode has no timers, sources, performs or blocks; true otherwise. A limit date
    // in the past runs one pass without waiting.
    bool runMode(const QString& mode, const Date& limitDate);
    // The same, and it also ends as soon as `done` answers true. `done` is asked after every pass, before
    // any wait, so whatever a callback of this run did meanwhile (a run nested in it, or in a Qt event that
    // this run's wait handled, may have done the very thing this run waits for) ends the run instead of
    // leaving it waiting for something that has happened already. Answers false, as runMode does, only when
    // the mode has nothing to run and `done` does not hold.
    bool runModeUntil(const QString& mode, const Date& limitDate, const std::function<bool()>& done);
    // Runs the default mode until the limit date (or stop()), or until the mode has nothing left.
    void runUntilDate(const Date& limitDate);
    // Runs the default mode until stop() or until the mode has nothing left.
    void run();
    // Ends the innermost run in progress (ignored when the loop is not running). Safe from any thread.
    void stop();
    // Makes a waiting loop look at its work again. Safe from any thread.
    void wakeUp();

    // The mode of the passes that Qt's own event loop drives on the main thread (default: the default mode).
    // Code that enters a Qt-nested loop of its own (a QMenu or QDrag exec) sets the mode that the loop stands
    // for, e.g. the event-tracking mode, and restores the previous one afterwards.
    void setQtPassMode(const QString& mode);
    QString qtPassMode() const;

    // --- timers ---
    // A timer belongs to the first loop it is added to; adding it to further modes of that loop is fine,
    // adding it to another loop is ignored. An invalidated timer is not added.
    void addTimer(const Ref<Timer>& timer, const QString& mode);
    void addTimer(const Ref<Timer>& timer, const QStringList& modes);
    // The fire date of the earliest timer in `mode`; distantFuture when there is none.
    Date limitDateForMode(const QString& mode) const;

    // --- sources ---
    // A signalled source (for ports and other cross-thread input). A source belongs to one loop.
    void addSource(const Ref<RunLoopSource>& source, const QStringList& modes);
    void removeSource(const Ref<RunLoopSource>& source, const QStringList& modes);
    bool containsSource(const Ref<RunLoopSource>& source, const QString& mode) const;
    // A file-descriptor source: the callback runs on this loop's thread while the descriptor is ready
    // (level-triggered) and the loop runs in one of `modes`, until the answered source is invalidated. The
    // descriptor stays the caller's: invalidate the source before closing it.
    Ref<FileDescriptorSource> addFileDescriptor(int fd, FileDescriptorEvents events, const QStringList& modes,
                                                std::function<void(int fd, FileDescriptorEvents ready)> callback);

    // --- blocks ---
    // Runs `block` once on this loop's thread at its next pass in one of `modes`. Safe from any thread.
    void perform(const QStringList& modes, std::function<void()> block);

    // --- ordered performs ---
    // Sends `method` to `target` with `argument` once, at the start of this loop's next pass in one of
    // `modes`; pending ordered performs run by ascending `order`, then in the order they were added.
    template <class T, class M>
    void performSelector(M method, T* target, const QVariant& argument, int order, const QStringList& modes)
    {
        addOrderedPerform(PerformKey{detail::targetIdentity(target), Selector(method), argument}, order, modes,
                          detail::bindAction(target, method));
    }
    // Cancels the pending ordered performs of `target` with that action and an equal argument, or all of them.
    template <class T, class M> void cancelPerformSelector(M method, T* target, const QVariant& argument)
    {
        cancelOrderedPerforms(detail::targetIdentity(target), Selector(method), &argument);
    }
    template <class T> void cancelPerformSelectorsWithTarget(T* target)
    {
        cancelOrderedPerforms(detail::targetIdentity(target), Selector(), nullptr);
    }

    // --- observers ---
    using ObserverId = std::uint64_t;
    // Calls `callback` on this loop's thread at each of `activities` while the loop runs in one of `modes`.
    // Observers of one activity run by ascending `order`, then in the order they were added. A non-repeating
    // observer is removed after its first call. Observers alone do not make a mode non-empty.
    ObserverId addObserver(RunLoopActivities activities, const QStringList& modes,
                           std::function<void(RunLoopActivity)> callback, bool repeats = true, int order = 0);
    void removeObserver(ObserverId observer);

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    struct Private;
    Private& internals() { return *d; }
    void addOrderedPerform(PerformKey key, int order, const QStringList& modes,
                           std::function<void(const QVariant&)> action);
    // A null selector matches every action; a null argument pointer matches every argument.
    void cancelOrderedPerforms(const void* target, const Selector& selector, const QVariant* argument);

    RunLoop(); // use current() or main()

private:
    std::unique_ptr<Private> d;
};

// A source signalled from any thread; its handler runs on the loop's thread in one of the loop's modes.
// Signals that arrive before the handler runs are folded into one call.
class RunLoopSource {
public:
    explicit RunLoopSource(std::function<void()> handler, int order = 0);
    ~RunLoopSource();
    void signal();        // any thread; wakes the loop the source is in
    void invalidate();    // any thread; the handler is not called again and the source leaves its loop
    bool isValid() const;
    int order() const { return m_order; }

    struct State;
    State& state() { return *m_state; }

private:
    std::function<void()> m_handler;
    int m_order;
    std::shared_ptr<State> m_state;
    friend class RunLoop;
};

// The handle of a file-descriptor source (made by RunLoop::addFileDescriptor).
class FileDescriptorSource {
public:
    FileDescriptorSource(int fd, FileDescriptorEvents events, std::function<void(int, FileDescriptorEvents)> callback)
        : m_fd(fd), m_events(events), m_callback(std::move(callback))
    {
    }
    ~FileDescriptorSource();
    int fileDescriptor() const { return m_fd; }
    FileDescriptorEvents events() const { return m_events; }
    // The loop's thread, or any thread before closing the descriptor. A descriptor found closed under its
    // source is reported once as readable and its source invalidated.
    void invalidate();
    bool isValid() const { return m_valid.load(); }

private:
    friend class RunLoop;
    int m_fd;
    FileDescriptorEvents m_events;
    std::function<void(int, FileDescriptorEvents)> m_callback;
    std::atomic<bool> m_valid{true};
    std::atomic<RunLoop*> m_loop{nullptr};
};

} // namespace NS

Q_DECLARE_OPERATORS_FOR_FLAGS(NS::RunLoopActivities)
Q_DECLARE_OPERATORS_FOR_FLAGS(NS::FileDescriptorEvents)
