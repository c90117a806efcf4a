#include "foundation/RunLoop.h"
#include "foundation/Clock.h"
#include "foundation/RunLoopPrivate.h"
#include "foundation/Timer.h"
#include "foundation/Values.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace NS {

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();

std::mutex& registryMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::set<RunLoop*>& registry()
{
    static auto* r = new std::set<RunLoop*>;
    return *r;
}

void wakeAllLoops()
{
    std::lock_guard guard(registryMutex());
    for (RunLoop* loop : registry())
        loop->wakeUp();
}

bool isInitialThread() { return gettid() == getpid(); }

double uptimeForDate(const Date& date)
{
    double delta = date.timeIntervalSinceReferenceDate() - Clock::now();
    if (delta > 1e12)
        return Infinity;
    return Clock::uptime() + delta;
}

enum class RunResult { Finished, Stopped, TimedOut, HandledSource };

void installClockHooks();

} // namespace

// --- Qt bridge ---------------------------------------------------------------------------------------------
// Lives on the main thread while a QCoreApplication exists; see the header for the scheme.
class QtBridge : public QObject {
public:
    static constexpr QEvent::Type WakeEvent = QEvent::Type(QEvent::User + 417);

    explicit QtBridge(RunLoop* loop) : QObject(QCoreApplication::instance()), m_loop(loop)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { activity(); });
        if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                             [this] { qtWaiting(RunLoopActivity::BeforeWaiting); });
            QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, this,
                             [this] { qtWaiting(RunLoopActivity::AfterWaiting); });
        }
    }
    ~QtBridge() override
    {
        std::lock_guard guard(m_loop->internals().mutex);
        m_loop->internals().bridge = nullptr;
    }

    // Any thread, with the loop's mutex held.
    void postWake()
    {
        if (!m_wakePosted.exchange(true))
            QCoreApplication::postEvent(this, new QEvent(WakeEvent));
    }

    // Arms the timer and the notifiers for a wait in `mode`.
    void prepare(const QString& mode, double timeoutSeconds)
    {
        auto& d = m_loop->internals();
        std::map<FileDescriptorSource*, FileDescriptorEvents> wanted;
        {
            std::lock_guard guard(d.mutex);
            for (auto& entry : d.fds)
                if (entry.source->isValid() && RunLoop::Private::inModes(entry.modes, mode))
                    wanted[entry.source.get()] = entry.source->events();
        }
        for (auto it = m_notifiers.begin(); it != m_notifiers.end();) {
            if (!wanted.count(it->first)) {
                it = m_notifiers.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [source, events] : wanted) {
            auto& pair = m_notifiers[source];
            if (events.testFlag(FileDescriptorEvent::Readable) && !pair.first) {
                pair.first = std::make_unique<QSocketNotifier>(source->fileDescriptor(), QSocketNotifier::Read);
                QObject::connect(pair.first.get(), &QSocketNotifier::activated, this, [this] { activity(); });
            }
            if (events.testFlag(FileDescriptorEvent::Writable) && !pair.second) {
                pair.second = std::make_unique<QSocketNotifier>(source->fileDescriptor(), QSocketNotifier::Write);
                QObject::connect(pair.second.get(), &QSocketNotifier::activated, this, [this] { activity(); });
            }
        }
        if (timeoutSeconds < 0) {
            m_timer.stop();
        } else {
            double ms = std::ceil(timeoutSeconds * 1000.0);
            m_timer.start(int(std::min(ms, 2.0e9)));
        }
    }

    // Drops the notifiers of a source that is going away (main thread only).
    void forget(FileDescriptorSource* source) { m_notifiers.erase(source); }

    // True while Qt is dispatching inside our own run's wait (not inside a Qt loop nested deeper, such as a
    // dialog's or menu's exec() called from one of our callbacks).
    bool inOwnWait() const
    {
        auto& d = m_loop->internals();
        return !d.qtWaitLevels.empty() && d.qtWaitLevels.back() == QThread::currentThread()->loopLevel();
    }

    // postWake() from the loop's thread.
    void postWakeLocked()
    {
        std::lock_guard guard(m_loop->internals().mutex);
        postWake();
    }

    // After our own run ended with Qt's loop outside: arm for the passes Qt drives, in qtPassMode.
    void prepareForQt()
    {
        auto& d = m_loop->internals();
        double next = d.nextTimerUptime(d.qtPassMode);
        double timeout = -1;
        if (!Clock::isVirtual() && next < Infinity)
            timeout = std::max(0.0, next - Clock::uptime());
        prepare(d.qtPassMode, timeout);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == WakeEvent) {
            m_wakePosted.store(false);
            activity();
            return true;
        }
        return QObject::event(event);
    }

private:
    void activity()
    {
        if (inOwnWait())
            return; // our run looks at its work when processEvents returns
        auto& d = m_loop->internals();
        m_loop->runMode(d.qtPassMode, Date::distantPast());
        prepareForQt();
    }

    void qtWaiting(RunLoopActivity activity)
    {
        auto& d = m_loop->internals();
        if (inOwnWait())
            return; // our run notifies its own waits
        d.modeStack.push_back(d.qtPassMode);
        d.notify(activity, d.qtPassMode);
        d.modeStack.pop_back();
    }

    RunLoop* m_loop;
    QTimer m_timer;
    std::atomic<bool> m_wakePosted{false};
    std::map<FileDescriptorSource*, std::pair<std::unique_ptr<QSocketNotifier>, std::unique_ptr<QSocketNotifier>>>
        m_notifiers;
};

namespace {
bool qtDrives(RunLoop::Private& d)
{
    if (!d.isMain || !isInitialThread())
        return false;
    auto* app = QCoreApplication::instance();
    if (!app || app->thread() != QThread::currentThread())
        return false;
    if (!d.bridge) {
        std::lock_guard guard(d.mutex);
        d.bridge = new QtBridge(d.q);
    }
    return true;
}

void startupWithQt()
{
    RunLoop* loop = RunLoop::main();
    if (qtDrives(loop->internals())) {
        loop->internals().bridge->prepareForQt();
        loop->wakeUp();
    }
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(startupWithQt)

// --- Private -------------------------------------------------------------------------------------------------

bool RunLoop::Private::performIfAlive(RunLoop* loop, const QStringList& modes, std::function<void()> block)
{
    std::lock_guard guard(registryMutex()); // a loop leaves the registry before it is destroyed
    if (!registry().count(loop))
        return false;
    loop->perform(modes, std::move(block));
    return true;
}

bool RunLoop::Private::inModes(const QSet<QString>& modes, const QString& mode)
{
    if (modes.contains(mode))
        return true;
    return modes.contains(RunLoopCommonModes)
           && (mode == DefaultRunLoopMode || mode == ModalPanelRunLoopMode || mode == EventTrackingRunLoopMode);
}

QSet<QString> RunLoop::Private::modeSet(const QStringList& modes) { return QSet<QString>(modes.begin(), modes.end()); }

bool RunLoop::Private::hasWork(const QString& mode) const
{
    std::lock_guard guard(mutex);
    for (auto& t : timers)
        if (t.timer->isValid() && inModes(t.modes, mode))
            return true;
    for (auto& s : sources)
        if (s.source->isValid() && inModes(s.modes, mode))
            return true;
    for (auto& f : fds)
        if (f.source->isValid() && inModes(f.modes, mode))
            return true;
    for (auto& b : blocks)
        if (inModes(b.modes, mode))
            return true;
    for (auto& o : ordered)
        if (inModes(o.modes, mode))
            return true;
    return false;
}

bool RunLoop::Private::hasPendingInput(const QString& mode) const
{
    std::lock_guard guard(mutex);
    for (auto& b : blocks)
        if (inModes(b.modes, mode))
            return true;
    for (auto& o : ordered)
        if (inModes(o.modes, mode))
            return true;
    for (auto& s : sources) {
        if (!inModes(s.modes, mode))
            continue;
        auto& st = s.source->state();
        std::lock_guard sg(st.mutex);
        if (st.signalled && st.valid)
            return true;
    }
    return false;
}

double RunLoop::Private::nextTimerUptime(const QString& mode) const
{
    std::lock_guard guard(mutex);
    double next = Infinity;
    for (auto& t : timers)
        if (t.timer->isValid() && !t.timer->isFiring() && inModes(t.modes, mode))
            next = std::min(next, t.timer->fireUptime());
    return next;
}

void RunLoop::Private::notify(RunLoopActivity activity, const QString& mode)
{
    std::vector<Observer> due;
    {
        std::lock_guard guard(mutex);
        for (auto& o : observers)
            if (o.activities.testFlag(activity) && inModes(o.modes, mode) && o.alive->load())
                due.push_back(o);
    }
    std::stable_sort(due.begin(), due.end(), [](const Observer& a, const Observer& b) { return a.order < b.order; });
    for (auto& o : due) {
        if (!o.alive->load())
            continue;
        if (!o.repeats)
            q->removeObserver(o.id);
        o.callback(activity);
    }
}

bool RunLoop::Private::runOrdered(const QString& mode)
{
    bool ran = false;
    for (;;) {
        Ordered next;
        {
            std::lock_guard guard(mutex);
            auto best = ordered.end();
            for (auto it = ordered.begin(); it != ordered.end(); ++it) {
                if (!inModes(it->modes, mode))
                    continue;
                if (best == ordered.end() || it->order < best->order
                    || (it->order == best->order && it->sequence < best->sequence))
                    best = it;
            }
            if (best == ordered.end())
                return ran;
            next = std::move(*best);
            ordered.erase(best);
        }
        ran = true;
        next.action(next.key.argument);
    }
}

bool RunLoop::Private::runBlocks(const QString& mode)
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard guard(mutex);
        for (auto it = blocks.begin(); it != blocks.end();) {
            if (inModes(it->modes, mode)) {
                due.push_back(std::move(it->block));
                it = blocks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& block : due)
        block();
    return !due.empty();
}

bool RunLoop::Private::runSignalled(const QString& mode)
{
    std::vector<Ref<RunLoopSource>> due;
    {
        std::lock_guard guard(mutex);
        for (auto& s : sources) {
            if (!inModes(s.modes, mode))
                continue;
            auto& st = s.source->state();
            std::lock_guard sg(st.mutex);
            if (st.signalled && st.valid) {
                st.signalled = false;
                due.push_back(s.source);
            }
        }
    }
    std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a->order() < b->order(); });
    for (auto& source : due)
        if (source->isValid())
            source->m_handler();
    return !due.empty();
}

std::vector<Ref<FileDescriptorSource>> RunLoop::Private::watchedFds(const QString& mode,
                                                                  std::vector<pollfd>* pfds) const
{
    std::vector<Ref<FileDescriptorSource>> watched;
    {
        std::lock_guard guard(mutex);
        for (auto& f : fds)
            if (f.source->isValid() && inModes(f.modes, mode))
                watched.push_back(f.source);
    }
    for (auto& s : watched) {
        short events = 0;
        if (s->m_events.testFlag(FileDescriptorEvent::Readable))
            events |= POLLIN;
        if (s->m_events.testFlag(FileDescriptorEvent::Writable))
            events |= POLLOUT;
        pfds->push_back(pollfd{s->fileDescriptor(), events, 0});
    }
    return watched;
}

bool RunLoop::Private::runReadyFds(const QString& mode, int timeoutMs)
{
    std::vector<pollfd> pfds;
    const std::vector<Ref<FileDescriptorSource>> watched = watchedFds(mode, &pfds);
    if (watched.empty())
        return false;
    int n;
    do {
        n = ::poll(pfds.data(), pfds.size(), timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    bool ran = false;
    for (size_t i = 0; i < pfds.size(); ++i) {
        FileDescriptorEvents ready;
        if (pfds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
            ready |= FileDescriptorEvent::Readable;
        if (pfds[i].revents & POLLOUT)
            ready |= FileDescriptorEvent::Writable;
        ready &= watched[i]->m_events;
        if (!ready || !watched[i]->isValid())
            continue;
        if (pfds[i].revents & POLLNVAL) {
            // A descriptor closed under its source: report it once and drop the source.
            watched[i]->invalidate();
        }
        ran = true;
        watched[i]->m_callback(watched[i]->fileDescriptor(), ready);
    }
    return ran;
}

bool RunLoop::Private::fireTimers(const QString& mode)
{
    double now = Clock::uptime();
    std::vector<Ref<Timer>> due;
    {
        std::lock_guard guard(mutex);
        for (auto& t : timers)
            if (t.timer->isValid() && inModes(t.modes, mode) && t.timer->fireUptime() <= now)
                due.push_back(t.timer);
    }
    std::sort(due.begin(), due.end(), [](const Ref<Timer>& a, const Ref<Timer>& b) {
        if (a->fireUptime() != b->fireUptime())
            return a->fireUptime() < b->fireUptime();
        return a->sequence < b->sequence;
    });
    for (auto& timer : due) {
        if (!timer->isValid() || timer->fireUptime() > now)
            continue;
        timer->fireScheduled();
    }
    return !due.empty();
}

void RunLoop::Private::drainWake()
{
    std::uint64_t value;
    while (::read(wakeFd, &value, sizeof value) > 0) {
    }
}

void RunLoop::Private::wait(const QString& mode, double timeoutSeconds)
{
    if (qtDrives(*this)) {
        bridge->prepare(mode, timeoutSeconds);
        qtWaitLevels.push_back(QThread::currentThread()->loopLevel());
        struct Pop {
            std::vector<int>& levels;
            ~Pop() { levels.pop_back(); }
        } pop{qtWaitLevels};
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return;
    }
    std::vector<pollfd> pfds;
    pfds.push_back(pollfd{wakeFd, POLLIN, 0});
    watchedFds(mode, &pfds);
    int ms = timeoutSeconds < 0 ? -1 : int(std::min(std::ceil(timeoutSeconds * 1000.0), 2.0e9));
    int n = ::poll(pfds.data(), pfds.size(), ms);
    if (n > 0 && (pfds[0].revents & POLLIN))
        drainWake();
}

Ref<Timer> RunLoop::Private::timerLocked(const Timer* timer) const
{
    for (auto& t : timers)
        if (t.timer.get() == timer)
            return t.timer;
    return nullptr;
}

// --- RunLoop -------------------------------------------------------------------------------------------------

RunLoop::RunLoop() : d(std::make_unique<Private>())
{
    d->q = this;
    d->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    installClockHooks();
    std::lock_guard guard(registryMutex());
    registry().insert(this);
}

RunLoop::~RunLoop()
{
    {
        std::lock_guard guard(registryMutex());
        registry().erase(this);
    }
    std::vector<Private::TimerEntry> timers;
    {
        std::lock_guard guard(d->mutex);
        timers.swap(d->timers);
        for (auto& s : d->sources) {
            std::lock_guard sg(s.source->state().mutex);
            s.source->state().loop = nullptr;
        }
        for (auto& f : d->fds)
            f.source->m_loop = nullptr;
    }
    for (auto& t : timers)
        t.timer->loop = nullptr;
    if (d->wakeFd >= 0)
        ::close(d->wakeFd);
}

namespace {
thread_local std::unique_ptr<RunLoop> t_loop;
}

RunLoop* RunLoop::main()
{
    static RunLoop* loop = [] {
        RunLoop* l = new RunLoop;
        l->d->isMain = true;
        l->d->thread = getpid();
        return l;
    }();
    return loop;
}

RunLoop* RunLoop::current()
{
    if (isInitialThread())
        return main();
    if (!t_loop) {
        t_loop.reset(new RunLoop);
        t_loop->d->thread = gettid();
    }
    return t_loop.get();
}

QStringList RunLoop::commonModes() { return {DefaultRunLoopMode, ModalPanelRunLoopMode, EventTrackingRunLoopMode}; }

bool RunLoop::isMainRunLoop() const { return d->isMain; }

QString RunLoop::currentMode() const { return d->modeStack.empty() ? QString() : d->modeStack.back(); }

namespace {
RunResult runInternal(RunLoop* loop, const QString& mode, double limitUptime, bool returnAfterSource,
                      const std::function<bool()>* done = nullptr)
{
    auto& d = loop->internals();
    if (!d.hasWork(mode))
        return RunResult::Finished;
    d.modeStack.push_back(mode);
    d.runDepth.fetch_add(1);
    // A callback may throw; the loop must still leave this mode.
    struct Leave {
        RunLoop::Private& d;
        ~Leave()
        {
            d.modeStack.pop_back();
            if (d.runDepth.fetch_sub(1) == 1)
                d.stopRequests.store(0); // a stop that arrived as the last run ended stops nothing later
            if (d.modeStack.empty() && d.bridge && qtDrives(d))
                d.bridge->prepareForQt();
            // This run was nested in a Qt event that an enclosing run's wait is handling: what it did may
            // be what that run waits for, and Qt's wait would not return for it by itself.
            if (d.bridge && d.bridge->inOwnWait())
                d.bridge->postWakeLocked();
        }
    } leave{d};
    d.notify(RunLoopActivity::Entry, mode);
    RunResult result = RunResult::TimedOut;
    for (;;) {
        d.notify(RunLoopActivity::BeforeTimers, mode);
        d.notify(RunLoopActivity::BeforeSources, mode);
        bool handled = d.runOrdered(mode);
        handled |= d.runBlocks(mode);
        handled |= d.runSignalled(mode);
        handled |= d.runReadyFds(mode, 0);
        d.fireTimers(mode);

        if (d.stopRequests.load() > 0) {
            d.stopRequests.fetch_sub(1);
            result = RunResult::Stopped;
            break;
        }
        if (handled && returnAfterSource) {
            result = RunResult::HandledSource;
            break;
        }
        if (done && (*done)()) {
            result = RunResult::HandledSource;
            break;
        }
        double now = Clock::uptime();
        if (now >= limitUptime) {
            result = RunResult::TimedOut;
            break;
        }
        if (!d.hasWork(mode)) {
            result = RunResult::Finished;
            break;
        }
        if (d.hasPendingInput(mode) || d.nextTimerUptime(mode) <= now)
            continue;
        double timeout = -1;
        if (!Clock::isVirtual())
            timeout = std::max(0.0, std::min(limitUptime, d.nextTimerUptime(mode)) - now);
        if (timeout == Infinity)
            timeout = -1;
        d.notify(RunLoopActivity::BeforeWaiting, mode);
        d.wait(mode, timeout);
        d.notify(RunLoopActivity::AfterWaiting, mode);
    }
    d.notify(RunLoopActivity::Exit, mode);
    return result;
}
} // namespace

bool RunLoop::runMode(const QString& mode, const Date& limitDate)
{
    return runInternal(this, mode, uptimeForDate(limitDate), true) != RunResult::Finished;
}

bool RunLoop::runModeUntil(const QString& mode, const Date& limitDate, const std::function<bool()>& done)
{
    if (done())
        return true;
    return runInternal(this, mode, uptimeForDate(limitDate), true, &done) != RunResult::Finished || done();
}

void RunLoop::runUntilDate(const Date& limitDate)
{
    runInternal(this, DefaultRunLoopMode, uptimeForDate(limitDate), false);
}

void RunLoop::run() { runInternal(this, DefaultRunLoopMode, Infinity, false); }

void RunLoop::setQtPassMode(const QString& mode)
{
    d->qtPassMode = mode.isEmpty() ? DefaultRunLoopMode : mode;
    if (d->bridge && d->modeStack.empty())
        d->bridge->prepareForQt();
}

QString RunLoop::qtPassMode() const { return d->qtPassMode; }

void RunLoop::stop()
{
    if (d->runDepth.load() == 0)
        return; // nothing to stop
    d->stopRequests.fetch_add(1);
    wakeUp();
}

void RunLoop::wakeUp()
{
    std::lock_guard guard(d->mutex);
    if (d->bridge)
        d->bridge->postWake();
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(d->wakeFd, &one, sizeof one);
}

void RunLoop::addTimer(const Ref<Timer>& timer, const QString& mode) { addTimer(timer, QStringList{mode}); }

void RunLoop::addTimer(const Ref<Timer>& timer, const QStringList& modes)
{
    if (!timer || !timer->isValid())
        return;
    {
        std::lock_guard guard(d->mutex);
        if (timer->loop && timer->loop != this)
            return;
        if (!timer->loop) {
            timer->loop = this;
            timer->sequence = d->nextSequence++;
            d->timers.push_back({timer, {}});
        }
        for (auto& t : d->timers)
            if (t.timer == timer)
                t.modes.unite(Private::modeSet(modes));
    }
    wakeUp();
}

Date RunLoop::limitDateForMode(const QString& mode) const
{
    double next = d->nextTimerUptime(mode);
    if (next == Infinity)
        return Date::distantFuture();
    return Date(Clock::now() + (next - Clock::uptime()));
}

void RunLoop::addSource(const Ref<RunLoopSource>& source, const QStringList& modes)
{
    if (!source || !source->isValid())
        return;
    {
        std::lock_guard guard(d->mutex);
        auto& st = source->state();
        {
            std::lock_guard sg(st.mutex);
            if (st.loop && st.loop != this)
                return;
            st.loop = this;
        }
        auto it = std::find_if(d->sources.begin(), d->sources.end(), [&](auto& e) { return e.source == source; });
        if (it == d->sources.end())
            d->sources.push_back({source, Private::modeSet(modes)});
        else
            it->modes.unite(Private::modeSet(modes));
    }
    wakeUp();
}

void RunLoop::removeSource(const Ref<RunLoopSource>& source, const QStringList& modes)
{
    std::lock_guard guard(d->mutex);
    auto it = std::find_if(d->sources.begin(), d->sources.end(), [&](auto& e) { return e.source == source; });
    if (it == d->sources.end())
        return;
    for (auto& m : modes)
        it->modes.remove(m);
    if (it->modes.isEmpty()) {
        {
            std::lock_guard sg(source->state().mutex);
            source->state().loop = nullptr;
        }
        d->sources.erase(it);
    }
}

bool RunLoop::containsSource(const Ref<RunLoopSource>& source, const QString& mode) const
{
    std::lock_guard guard(d->mutex);
    for (auto& e : d->sources)
        if (e.source == source && Private::inModes(e.modes, mode))
            return true;
    return false;
}

Ref<FileDescriptorSource> RunLoop::addFileDescriptor(int fd, FileDescriptorEvents events, const QStringList& modes,
                                                     std::function<void(int, FileDescriptorEvents)> callback)
{
    auto source = std::make_shared<FileDescriptorSource>(fd, events, std::move(callback));
    if (fd < 0) {
        source->m_valid.store(false);
        return source;
    }
    source->m_loop = this;
    {
        std::lock_guard guard(d->mutex);
        d->fds.push_back({source, Private::modeSet(modes)});
    }
    wakeUp();
    return source;
}

void RunLoop::perform(const QStringList& modes, std::function<void()> block)
{
    {
        std::lock_guard guard(d->mutex);
        d->blocks.push_back({Private::modeSet(modes), std::move(block)});
    }
    wakeUp();
}

void RunLoop::addOrderedPerform(PerformKey key, int order, const QStringList& modes,
                                std::function<void(const QVariant&)> action)
{
    {
        std::lock_guard guard(d->mutex);
        d->ordered.push_back({std::move(key), order, d->nextSequence++, Private::modeSet(modes), std::move(action)});
    }
    wakeUp();
}

void RunLoop::cancelOrderedPerforms(const void* target, const Selector& selector, const QVariant* argument)
{
    std::vector<Private::Ordered> removed; // released outside the lock
    std::lock_guard guard(d->mutex);
    for (auto it = d->ordered.begin(); it != d->ordered.end();) {
        bool match = it->key.target == target && (selector.isNull() || it->key.selector == selector)
                     && (!argument || isEqualPerformArgument(it->key.argument, *argument));
        if (match) {
            removed.push_back(std::move(*it));
            it = d->ordered.erase(it);
        } else {
            ++it;
        }
    }
}

RunLoop::ObserverId RunLoop::addObserver(RunLoopActivities activities, const QStringList& modes,
                                         std::function<void(RunLoopActivity)> callback, bool repeats, int order)
{
    std::lock_guard guard(d->mutex);
    ObserverId id = d->nextObserver++;
    d->observers.push_back({id, activities, Private::modeSet(modes), std::move(callback), repeats, order,
                            std::make_shared<std::atomic<bool>>(true)});
    return id;
}

void RunLoop::removeObserver(ObserverId observer)
{
    std::lock_guard guard(d->mutex);
    for (auto it = d->observers.begin(); it != d->observers.end(); ++it) {
        if (it->id == observer) {
            it->alive->store(false);
            d->observers.erase(it);
            return;
        }
    }
}

// --- sources -----------------------------------------------------------------------------------------------------

RunLoopSource::RunLoopSource(std::function<void()> handler, int order)
    : m_handler(std::move(handler)), m_order(order), m_state(std::make_shared<State>())
{
}

RunLoopSource::~RunLoopSource() = default;

void RunLoopSource::signal()
{
    RunLoop* loop;
    {
        std::lock_guard guard(m_state->mutex);
        if (!m_state->valid)
            return;
        m_state->signalled = true;
        loop = m_state->loop;
    }
    if (loop)
        loop->wakeUp();
}

void RunLoopSource::invalidate()
{
    RunLoop* loop;
    {
        std::lock_guard guard(m_state->mutex);
        m_state->valid = false;
        loop = m_state->loop;
    }
    if (!loop)
        return;
    auto& d = loop->internals();
    std::lock_guard guard(d.mutex);
    for (auto it = d.sources.begin(); it != d.sources.end(); ++it) {
        if (it->source.get() == this) {
            auto keep = it->source; // the erase must not destroy this source under our feet
            d.sources.erase(it);
            std::lock_guard sg(m_state->mutex);
            m_state->loop = nullptr;
            return;
        }
    }
}

bool RunLoopSource::isValid() const
{
    std::lock_guard guard(m_state->mutex);
    return m_state->valid;
}

FileDescriptorSource::~FileDescriptorSource() = default;

void FileDescriptorSource::invalidate()
{
    m_valid.store(false);
    RunLoop* loop = m_loop.exchange(nullptr);
    if (!loop)
        return;
    Ref<FileDescriptorSource> keep;
    auto& d = loop->internals();
    std::lock_guard guard(d.mutex);
    if (d.bridge && isInitialThread())
        d.bridge->forget(this);
    for (auto it = d.fds.begin(); it != d.fds.end(); ++it) {
        if (it->source.get() == this) {
            keep = it->source;
            d.fds.erase(it);
            break;
        }
    }
}

// --- argument equality -----------------------------------------------------------------------------------------

bool isEqualPerformArgument(const QVariant& a, const QVariant& b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    return isEqualValue(a, b);
}

// --- the clock's stepper -----------------------------------------------------------------------------------

namespace {
void step(double targetUptime)
{
    RunLoop* loop = RunLoop::current();
    QString mode = loop->currentMode();
    if (mode.isEmpty())
        mode = DefaultRunLoopMode;
    auto& d = loop->internals();
    for (;;) {
        double next = d.nextTimerUptime(mode);
        if (!(next <= targetUptime))
            break;
        Clock::setVirtualUptime(next);
        runInternal(loop, mode, -Infinity, false);
    }
}

void installClockHooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Clock::setStepper(step);
        Clock::setMovedHandler(wakeAllLoops);
    });
}
} // namespace

} // namespace NS
