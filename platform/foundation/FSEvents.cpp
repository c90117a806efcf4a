#include "foundation/FSEvents.h"

#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NS {

namespace {

std::atomic<FSEventStreamEventId> g_lastEventId{0};

FSEventStreamEventId nextEventId()
{
    return ++g_lastEventId;
}

struct MountEntry {
    dev_t device;
    QString root;
    QString mountPoint;
};

QString unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

std::vector<MountEntry> mountTable()
{
    std::vector<MountEntry> entries;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> numbers = fields[2].split(':');
        if (numbers.size() != 2)
            continue;
        entries.push_back({makedev(numbers[0].toUInt(), numbers[1].toUInt()), unescapeMountField(fields[3]),
                           unescapeMountField(fields[4])});
    }
    return entries;
}

bool isPathPrefix(const QString& prefix, const QString& path)
{
    if (prefix == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == prefix || path.startsWith(prefix + QLatin1Char('/'));
}

QString joined(const QString& directory, const QString& name)
{
    if (name.isEmpty())
        return directory;
    return directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name;
}

constexpr std::uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB
                                  | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

} // namespace

struct FSEventStream::Private {
    dev_t device = 0;
    QString mountPoint;
    QStringList relativePaths;
    QStringList roots; // absolute
    FSEventStreamEventId sinceWhen = kFSEventStreamEventIdSinceNow;
    double latency = 0;
    std::uint32_t flags = 0;
    Callback callback;

    RunLoop* loop = nullptr;
    QStringList modes;
    int fd = -1;
    std::shared_ptr<FileDescriptorSource> source;
    bool started = false;
    bool invalid = false;
    bool historyDonePending = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    QHash<int, QString> directories; // watch descriptor -> absolute directory path
    QHash<int, QString> rootOfWatch;  // watch descriptors of the roots -> root path

    struct Entry {
        QString path; // absolute
        std::uint32_t flags;
    };
    std::vector<Entry> pending;
    QHash<QString, std::size_t> pendingIndex;
    std::uint32_t droppedFlags = 0;
    std::size_t maximumPending = 65536;
    Ref<Timer> timer;
    double lastDeliveryUptime = -1e300;

    bool fileEvents() const { return flags & kFSEventStreamCreateFlagFileEvents; }

    QString reportedPath(const QString& absolute) const
    {
        // Paths are reported relative to the device's mount point, as the stream was given them.
        if (mountPoint == QLatin1String("/"))
            return absolute.mid(1);
        if (absolute == mountPoint)
            return absolute;
        if (absolute.startsWith(mountPoint + QLatin1Char('/')))
            return absolute.mid(mountPoint.size() + 1);
        return absolute;
    }

    void addTree(const QString& directory, bool reportContents)
    {
        const QByteArray native = QFile::encodeName(directory);
        const int wd = inotify_add_watch(fd, native.constData(), WatchMask);
        if (wd < 0) {
            // Gone meanwhile or not a directory: nothing to watch. Out of watches: changes below it would be
            // missed, so the receiver is told to rescan.
            if (errno == ENOSPC || errno == ENOMEM)
                drop(kFSEventStreamEventFlagKernelDropped);
            return;
        }
        directories.insert(wd, directory);
        const QFileInfoList entries = QDir(directory).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo& entry : entries) {
            const QString path = entry.absoluteFilePath();
            const bool isDirectory = entry.isDir() && !entry.isSymLink();
            if (reportContents)
                enqueueItem(path, kFSEventStreamEventFlagItemCreated, isDirectory);
            if (isDirectory)
                addTree(path, reportContents);
        }
    }

    void removeWatchesUnder(const QString& directory)
    {
        for (auto it = directories.begin(); it != directories.end();) {
            if (isPathPrefix(directory, it.value()) && !rootOfWatch.contains(it.key())) {
                inotify_rm_watch(fd, it.key());
                it = directories.erase(it);
            } else {
                ++it;
            }
        }
    }

    void enqueueItem(const QString& path, std::uint32_t what, bool isDirectory)
    {
        if (!fileEvents()) {
            // Directory-level streams name the directory whose contents changed.
            const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
            enqueue(slash > 0 ? path.left(slash) : QStringLiteral("/"), kFSEventStreamEventFlagNone);
            return;
        }
        std::uint32_t kind = kFSEventStreamEventFlagItemIsFile;
        if (isDirectory) {
            kind = kFSEventStreamEventFlagItemIsDir;
        } else {
            struct stat st{};
            if (lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
                kind = kFSEventStreamEventFlagItemIsSymlink;
        }
        enqueue(path, what | kind);
    }

    void enqueue(const QString& path, std::uint32_t what)
    {
        if (droppedFlags)
            return; // already reported as lost; the receiver rescans
        const auto found = pendingIndex.constFind(path);
        if (found != pendingIndex.constEnd()) {
            pending[*found].flags |= what;
            return;
        }
        if (pending.size() >= maximumPending) {
            drop(kFSEventStreamEventFlagUserDropped);
            return;
        }
        pendingIndex.insert(path, pending.size());
        pending.push_back({path, what});
    }

    void drop(std::uint32_t reason)
    {
        pending.clear();
        pendingIndex.clear();
        droppedFlags |= kFSEventStreamEventFlagMustScanSubDirs | reason;
    }

    bool hasPending() const { return !pending.empty() || droppedFlags || historyDonePending; }

    // Reads everything inotify has; answers whether anything new is pending.
    void readEvents()
    {
        if (fd < 0)
            return;
        alignas(inotify_event) char buffer[64 * 1024];
        QHash<quint32, QString> movedAwayDirectories; // cookie -> old path
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += ssize_t(sizeof(inotify_event) + event->len);
                handle(*event, movedAwayDirectories);
            }
        }
        for (const QString& old : std::as_const(movedAwayDirectories))
            removeWatchesUnder(old); // moved out of the tree
    }

    void handle(const inotify_event& event, QHash<quint32, QString>& movedAwayDirectories)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            drop(kFSEventStreamEventFlagKernelDropped);
            return;
        }
        if (event.mask & IN_IGNORED) {
            directories.remove(event.wd);
            rootOfWatch.remove(event.wd);
            return;
        }
        const QString directory = directories.value(event.wd);
        if (directory.isEmpty())
            return;
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (!rootOfWatch.contains(event.wd))
                return; // the parent directory reports it
            std::uint32_t what = (event.mask & IN_DELETE_SELF) ? kFSEventStreamEventFlagItemRemoved
                                                                : kFSEventStreamEventFlagItemRenamed;
            if (flags & kFSEventStreamCreateFlagWatchRoot)
                enqueue(directory, kFSEventStreamEventFlagRootChanged);
            if (fileEvents())
                enqueue(directory, what | kFSEventStreamEventFlagItemIsDir);
            else
                enqueue(directory, kFSEventStreamEventFlagNone);
            return;
        }
        const QString name = event.len ? QFile::decodeName(event.name) : QString();
        const QString path = joined(directory, name);
        const bool isDirectory = event.mask & IN_ISDIR;
        if (event.mask & IN_CREATE) {
            enqueueItem(path, kFSEventStreamEventFlagItemCreated, isDirectory);
            if (isDirectory)
                addTree(path, true); // what was made inside before the watch existed
        }
        if (event.mask & IN_DELETE)
            enqueueItem(path, kFSEventStreamEventFlagItemRemoved, isDirectory);
        if (event.mask & IN_MOVED_FROM) {
            enqueueItem(path, kFSEventStreamEventFlagItemRenamed, isDirectory);
            if (isDirectory)
                movedAwayDirectories.insert(event.cookie, path);
        }
        if (event.mask & IN_MOVED_TO) {
            enqueueItem(path, kFSEventStreamEventFlagItemRenamed, isDirectory);
            if (isDirectory) {
                const QString old = movedAwayDirectories.take(event.cookie);
                if (!old.isEmpty()) {
                    // Renamed inside the tree: the watches stay, under their new paths.
                    for (auto it = directories.begin(); it != directories.end(); ++it)
                        if (isPathPrefix(old, it.value()))
                            it.value() = path + it.value().mid(old.size());
                } else {
                    addTree(path, false); // moved in from outside
                }
            }
        }
        if (event.mask & IN_MODIFY)
            enqueueItem(path, kFSEventStreamEventFlagItemModified, isDirectory);
        if (event.mask & IN_ATTRIB)
            enqueueItem(path, kFSEventStreamEventFlagItemInodeMetaMod, isDirectory);
    }

    void scheduleDelivery()
    {
        if (!hasPending() || (timer && timer->isValid()))
            return;
        const double now = Clock::uptime();
        double wait = latency;
        if (flags & kFSEventStreamCreateFlagNoDefer) {
            // The first event of a quiet period goes out at once.
            const double sinceLast = now - lastDeliveryUptime;
            wait = sinceLast >= latency ? 0 : latency - sinceLast;
        }
        if (wait <= 0) {
            deliver();
            return;
        }
        std::weak_ptr<bool> token = alive;
        timer = Timer::timer(wait, false, [this, token](Timer&) {
            if (token.lock())
                deliver();
        });
        loop->addTimer(timer, modes);
    }

    void deliver()
    {
        if (timer) {
            timer->invalidate();
            timer.reset();
        }
        if (!started || !hasPending())
            return;
        std::vector<Entry> batch;
        if (historyDonePending) {
            batch.push_back({roots.value(0), kFSEventStreamEventFlagHistoryDone});
            historyDonePending = false;
        }
        if (droppedFlags) {
            for (const QString& root : std::as_const(roots))
                batch.push_back({root, droppedFlags});
            droppedFlags = 0;
        } else {
            for (auto& entry : pending)
                batch.push_back(std::move(entry));
        }
        pending.clear();
        pendingIndex.clear();
        lastDeliveryUptime = Clock::uptime();

        QStringList paths;
        std::vector<std::uint32_t> eventFlags;
        std::vector<FSEventStreamEventId> ids;
        for (const auto& entry : batch) {
            paths.append(reportedPath(entry.path));
            eventFlags.push_back(entry.flags);
            ids.push_back(nextEventId());
        }
        const Callback call = callback; // the receiver may invalidate or destroy the stream
        call(batch.size(), paths, eventFlags, ids);
    }

    void closeWatches()
    {
        if (source) {
            source->invalidate();
            source.reset();
        }
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
        directories.clear();
        rootOfWatch.clear();
        if (timer) {
            timer->invalidate();
            timer.reset();
        }
        pending.clear();
        pendingIndex.clear();
        droppedFlags = 0;
    }
};

FSEventStream::FSEventStream(std::unique_ptr<Private> p) : d(std::move(p)) {}

FSEventStream::~FSEventStream()
{
    invalidate();
}

std::unique_ptr<FSEventStream> FSEventStream::createRelativeToDevice(dev_t device, const QStringList& relativePaths,
                                                                     FSEventStreamEventId sinceWhen, double latency,
                                                                     std::uint32_t flags, Callback callback)
{
    const QString mountPoint = mountPointForDevice(device);
    if (mountPoint.isEmpty() || relativePaths.isEmpty() || !callback)
        return nullptr;
    auto d = std::make_unique<Private>();
    d->device = device;
    d->mountPoint = mountPoint;
    d->relativePaths = relativePaths;
    for (const QString& relative : relativePaths) {
        const QString absolute = relative.startsWith(QLatin1Char('/')) ? QDir::cleanPath(relative)
                                                                        : QDir::cleanPath(joined(mountPoint, relative));
        if (!QFileInfo(absolute).isDir())
            return nullptr;
        d->roots.append(absolute);
    }
    d->sinceWhen = sinceWhen;
    d->latency = latency < 0 ? 0 : latency;
    d->flags = flags;
    d->callback = std::move(callback);
    return std::unique_ptr<FSEventStream>(new FSEventStream(std::move(d)));
}

QStringList FSEventStream::copyPathsBeingWatched() const
{
    return d->relativePaths;
}

void FSEventStream::scheduleWithRunLoop(RunLoop* loop, const QStringList& modes)
{
    if (d->invalid || d->loop)
        return;
    d->loop = loop;
    d->modes = modes;
}

bool FSEventStream::start()
{
    if (d->invalid || !d->loop)
        return false;
    if (d->started)
        return true;
    d->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d->fd < 0)
        return false;
    for (const QString& root : std::as_const(d->roots)) {
        d->addTree(root, false);
        const int wd = d->directories.key(root, -1);
        if (wd < 0) {
            d->closeWatches();
            return false;
        }
        d->rootOfWatch.insert(wd, root);
    }
    Private* p = d.get();
    d->source = d->loop->addFileDescriptor(d->fd, FileDescriptorEvent::Readable, d->modes,
                                           [p](int, FileDescriptorEvents) {
                                               p->readEvents();
                                               p->scheduleDelivery();
                                           });
    d->started = true;
    if (d->sinceWhen != kFSEventStreamEventIdSinceNow && d->lastDeliveryUptime < -1e299)
        d->historyDonePending = true; // no history to replay: the replay is over before it began
    if (d->historyDonePending || d->droppedFlags) {
        std::weak_ptr<bool> token = d->alive;
        d->loop->perform(d->modes, [p, token] {
            if (token.lock())
                p->scheduleDelivery();
        });
    }
    return true;
}

void FSEventStream::stop()
{
    if (!d->started)
        return;
    d->started = false;
    d->closeWatches();
}

void FSEventStream::flushSync()
{
    if (!d->started)
        return;
    d->readEvents();
    d->deliver();
}

FSEventStreamEventId FSEventStream::flushAsync()
{
    if (d->started && d->loop) {
        std::weak_ptr<bool> token = d->alive;
        Private* p = d.get();
        d->loop->perform(d->modes, [p, token] {
            if (token.lock() && p->started) {
                p->readEvents();
                p->deliver();
            }
        });
    }
    return currentEventId();
}

void FSEventStream::invalidate()
{
    if (d->invalid)
        return;
    stop();
    d->invalid = true;
    d->alive.reset();
    d->loop = nullptr;
}

void FSEventStream::setMaximumPendingEvents(std::size_t limit)
{
    d->maximumPending = limit ? limit : 1;
}

std::size_t FSEventStream::maximumPendingEvents() const
{
    return d->maximumPending;
}

QString FSEventStream::copyUUIDForDevice(dev_t device)
{
    const QString mountPoint = mountPointForDevice(device);
    if (mountPoint.isEmpty())
        return QString();
    const QDir byUUID(QStringLiteral("/dev/disk/by-uuid"));
    for (const QFileInfo& link : byUUID.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat st{};
        if (stat(QFile::encodeName(link.absoluteFilePath()).constData(), &st) == 0 && S_ISBLK(st.st_mode)
            && st.st_rdev == device) {
            const QUuid uuid = QUuid::fromString(link.fileName());
            if (!uuid.isNull())
                return uuid.toString(QUuid::WithoutBraces).toUpper();
        }
    }
    static const QUuid space = QUuid::fromString(QStringLiteral("{5b1f7a52-64a9-4c38-9a51-6f0d3b8a2c11}"));
    const QString name = QStringLiteral("%1:%2 %3").arg(major(device)).arg(minor(device)).arg(mountPoint);
    return QUuid::createUuidV5(space, name).toString(QUuid::WithoutBraces).toUpper();
}

FSEventStreamEventId FSEventStream::lastEventIdForDeviceBeforeTime(dev_t, double)
{
    return currentEventId();
}

FSEventStreamEventId FSEventStream::currentEventId()
{
    return g_lastEventId.load();
}

QString FSEventStream::mountPointForPath(const QString& path)
{
    struct stat st{};
    const QByteArray native = QFile::encodeName(path);
    if (stat(native.constData(), &st) != 0)
        return QString();
    char resolved[PATH_MAX];
    if (!realpath(native.constData(), resolved))
        return QString();
    const QString canonical = QFile::decodeName(resolved);
    QString best;
    QString bestAnyDevice;
    for (const auto& entry : mountTable()) {
        if (!isPathPrefix(entry.mountPoint, canonical))
            continue;
        if (entry.mountPoint.size() > bestAnyDevice.size() || bestAnyDevice.isEmpty())
            bestAnyDevice = entry.mountPoint;
        if (entry.device == st.st_dev && (best.isEmpty() || entry.mountPoint.size() > best.size()))
            best = entry.mountPoint;
    }
    return best.isEmpty() ? bestAnyDevice : best;
}

QString FSEventStream::mountPointForDevice(dev_t device)
{
    QString best;
    bool bestIsWhole = false;
    for (const auto& entry : mountTable()) {
        if (entry.device != device)
            continue;
        const bool whole = entry.root == QLatin1String("/");
        if (best.isEmpty() || (whole && !bestIsWhole)
            || (whole == bestIsWhole && entry.mountPoint.size() < best.size())) {
            best = entry.mountPoint;
            bestIsWhole = whole;
        }
    }
    return best;
}

} // namespace NS
