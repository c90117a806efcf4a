#pragma once
// File-system event streams on inotify: a watched directory tree reports what changed below it, in batches
// delivered on a run loop, with the event flags, latency and stream options of the platform's file-system
// event streams.
//
// What Linux gives and what it does not:
//   - Watches are recursive: every directory of the tree gets an inotify watch, directories created or moved
//     in are added (and what they already hold is reported as created), directories moved out are dropped.
//   - There is no persistent history. Event ids are a per-process counter; a stream that starts at a past id
//     replays nothing and reports the HistoryDone event as its first event. lastEventIdForDeviceBeforeTime
//     answers the current id.
//   - The device UUID is the file system's UUID where /dev/disk/by-uuid names it, else a UUID derived from
//     the device number and its mount point (stable while the same file system is mounted there).
//   - IgnoreSelf cannot be honoured (inotify does not name the writer); it is accepted and has no effect.
// Mapping: IN_CREATE → ItemCreated, IN_DELETE → ItemRemoved, IN_MOVED_FROM/IN_MOVED_TO → ItemRenamed,
// IN_MODIFY → ItemModified, IN_ATTRIB → ItemInodeMetaMod; IN_ISDIR → ItemIsDir, a symbolic link →
// ItemIsSymlink, else ItemIsFile. Without FileEvents, the directory that changed is reported with no flags.
//
// Batching: events gather for `latency` seconds (process clock) after the first one and are then delivered
// as one batch; with NoDefer the first event of a quiet period is delivered at once and what follows within
// the latency gathers. Within a batch, several events for one path are coalesced into one entry whose flags
// are the union, in the order the paths first appeared.
//
// Loss is reported, never silent: when inotify overflows, or more than maximumPendingEvents() events wait
// for delivery, the waiting events are replaced by one event for the watched root with MustScanSubDirs plus
// KernelDropped (inotify overflow, or no watch left for a new directory) or UserDropped (our own limit). A
// watched root that is removed or moved away is reported as ItemRemoved / ItemRenamed of the root (plus
// RootChanged with WatchRoot).

#include "foundation/Object.h"

#include <QString>
#include <QStringList>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace NS {

class RunLoop;

using FSEventStreamEventId = std::uint64_t;
inline constexpr FSEventStreamEventId kFSEventStreamEventIdSinceNow = ~FSEventStreamEventId(0);

enum : std::uint32_t {
    kFSEventStreamCreateFlagUseCFTypes = 0x1,
    kFSEventStreamCreateFlagNoDefer = 0x2,
    kFSEventStreamCreateFlagWatchRoot = 0x4,
    kFSEventStreamCreateFlagIgnoreSelf = 0x8,
    kFSEventStreamCreateFlagFileEvents = 0x10,
};

enum : std::uint32_t {
    kFSEventStreamEventFlagNone = 0x0,
    kFSEventStreamEventFlagMustScanSubDirs = 0x1,
    kFSEventStreamEventFlagUserDropped = 0x2,
    kFSEventStreamEventFlagKernelDropped = 0x4,
    kFSEventStreamEventFlagEventIdsWrapped = 0x8,
    kFSEventStreamEventFlagHistoryDone = 0x10,
    kFSEventStreamEventFlagRootChanged = 0x20,
    kFSEventStreamEventFlagMount = 0x40,
    kFSEventStreamEventFlagUnmount = 0x80,
    kFSEventStreamEventFlagItemCreated = 0x100,
    kFSEventStreamEventFlagItemRemoved = 0x200,
    kFSEventStreamEventFlagItemInodeMetaMod = 0x400,
    kFSEventStreamEventFlagItemRenamed = 0x800,
    kFSEventStreamEventFlagItemModified = 0x1000,
    kFSEventStreamEventFlagItemFinderInfoMod = 0x2000,
    kFSEventStreamEventFlagItemChangeOwner = 0x4000,
    kFSEventStreamEventFlagItemXattrMod = 0x8000,
    kFSEventStreamEventFlagItemIsFile = 0x10000,
    kFSEventStreamEventFlagItemIsDir = 0x20000,
    kFSEventStreamEventFlagItemIsSymlink = 0x40000,
};

class FSEventStream {
public:
    // One batch: paths (relative to the device for a device-relative stream), their flags and ids.
    using Callback = std::function<void(std::size_t count, const QStringList& paths,
                                        const std::vector<std::uint32_t>& flags,
                                        const std::vector<FSEventStreamEventId>& ids)>;

    // A stream on paths relative to the mount point of `device`. Null when the device is unknown or a path
    // does not lead to a directory.
    static std::unique_ptr<FSEventStream> createRelativeToDevice(dev_t device, const QStringList& relativePaths,
                                                                 FSEventStreamEventId sinceWhen, double latency,
                                                                 std::uint32_t flags, Callback callback);
    ~FSEventStream();
    FSEventStream(const FSEventStream&) = delete;
    FSEventStream& operator=(const FSEventStream&) = delete;

    QStringList copyPathsBeingWatched() const; // as given at creation
    // Delivery runs on `loop` in `modes`; schedule before start().
    void scheduleWithRunLoop(RunLoop* loop, const QStringList& modes);
    // Adds the watches and starts reporting; false when inotify refuses or the stream is not scheduled.
    bool start();
    // Stops reporting; events that arrive meanwhile are not reported. start() again resumes.
    void stop();
    // Reads what the kernel has and delivers what is pending now (sync), or at the loop's next pass (async).
    void flushSync();
    FSEventStreamEventId flushAsync();
    // Stops for good and leaves the run loop.
    void invalidate();

    // Events waiting for delivery beyond this count are dropped and reported as one UserDropped event.
    void setMaximumPendingEvents(std::size_t limit);
    std::size_t maximumPendingEvents() const;

    // --- device helpers ---
    static QString copyUUIDForDevice(dev_t device); // empty when the device is not mounted
    static FSEventStreamEventId lastEventIdForDeviceBeforeTime(dev_t device, double secondsSinceReferenceDate);
    static FSEventStreamEventId currentEventId();
    // The mount point of a path (the longest mount point containing it on the same device); empty when the
    // path cannot be examined.
    static QString mountPointForPath(const QString& path);
    static QString mountPointForDevice(dev_t device);

    struct Private;

private:
    explicit FSEventStream(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace NS
