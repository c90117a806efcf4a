#include "QVFileSystemEventStream.h"

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace NS;

struct Recorder : QVFileSystemEventStreamDelegate {
    void eventOccurred(QVFileSystemEventStream&, QVFileSystemEvent& event) override
    {
        events.push_back(std::static_pointer_cast<QVFileSystemEvent>(event.copy()));
    }
    std::vector<Ref<QVFileSystemEvent>> events;
};

void writeFile(const QString& path, const QByteArray& data, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    ASSERT_TRUE(file.open(mode)) << path.toStdString();
    file.write(data);
}

class FileSystemEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::useVirtualTime(1000.0);
        ASSERT_TRUE(dir.isValid());
        root = QDir(dir.path()).canonicalPath() + "/watched";
        ASSERT_TRUE(QDir().mkpath(root));
        recorder = std::make_shared<Recorder>();
    }
    void TearDown() override
    {
        stream.reset();
        Clock::useRealTime();
    }
    Ref<QVFileSystemEventStream> makeStream(double latency, bool fileEvents = true)
    {
        stream = QVFileSystemEventStream::streamForPath(root);
        stream->setDelegate(recorder);
        stream->setIncludeFileEvents(fileEvents);
        stream->setLatency(latency);
        return stream;
    }
    // One pass of the loop without waiting: the kernel's queue is read, due batches are delivered.
    void pump() { RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast()); }
    // Pumps and advances virtual time until `count` events were delivered (safety: 10 s of real time).
    bool waitForEvents(std::size_t count, double step = 0.5)
    {
        QElapsedTimer safety;
        safety.start();
        while (recorder->events.size() < count && safety.elapsed() < 10000) {
            pump();
            if (recorder->events.size() >= count)
                break;
            Clock::advance(step);
            std::this_thread::yield();
        }
        return recorder->events.size() >= count;
    }
    std::optional<Ref<QVFileSystemEvent>> find(const QString& relative, std::uint32_t flags) const
    {
        for (const auto& e : recorder->events)
            if (e->absolutePath() == root + "/" + relative && (e->flags() & flags) == flags)
                return e;
        return std::nullopt;
    }
    QString describeAll() const
    {
        QString out;
        for (const auto& e : recorder->events)
            out += e->description() + "\n";
        return out;
    }

    QTemporaryDir dir;
    QString root;
    std::shared_ptr<Recorder> recorder;
    Ref<QVFileSystemEventStream> stream;
};

} // namespace

TEST_F(FileSystemEvents, NestedTreeChangesArriveCoalescedAfterTheLatency)
{
    makeStream(2.0);
    ASSERT_TRUE(stream->start());
    EXPECT_TRUE(stream->start()); // already watching
    EXPECT_EQ(stream->devicePath(), FSEventStream::mountPointForPath(root));
    EXPECT_EQ(stream->absoluteWatchedPath(), root);

    ASSERT_TRUE(QDir().mkpath(root + "/a/b"));
    pump();
    ASSERT_TRUE(QDir().mkdir(root + "/a/b/c")); // inside a directory that was created after start
    pump();
    writeFile(root + "/a/b/c/f.txt", "one");
    writeFile(root + "/a/b/c/f.txt", "two", QIODevice::Append);
    pump();
    ASSERT_TRUE(QDir().rename(root + "/a/b", root + "/a/moved"));
    pump();
    ASSERT_TRUE(QFile::remove(root + "/a/moved/c/f.txt")); // watches follow the rename
    pump();
    EXPECT_TRUE(recorder->events.empty()) << "delivered before the latency passed";
    Clock::advance(1.5);
    pump();
    EXPECT_TRUE(recorder->events.empty());
    Clock::advance(0.6);
    pump();
    ASSERT_FALSE(recorder->events.empty());

    using F = std::uint32_t;
    const F created = kFSEventStreamEventFlagItemCreated, renamed = kFSEventStreamEventFlagItemRenamed,
            removed = kFSEventStreamEventFlagItemRemoved, modified = kFSEventStreamEventFlagItemModified,
            isDir = kFSEventStreamEventFlagItemIsDir, isFile = kFSEventStreamEventFlagItemIsFile;
    EXPECT_TRUE(find("a", created | isDir)) << describeAll().toStdString();
    EXPECT_TRUE(find("a/b", created | isDir)) << describeAll().toStdString();
    EXPECT_TRUE(find("a/b/c", created | isDir)) << describeAll().toStdString();
    const auto file = find("a/b/c/f.txt", created | modified | isFile);
    ASSERT_TRUE(file) << describeAll().toStdString();
    EXPECT_TRUE(find("a/b", renamed | isDir)) << describeAll().toStdString();
    EXPECT_TRUE(find("a/moved", renamed | isDir)) << describeAll().toStdString();
    EXPECT_TRUE(find("a/moved/c/f.txt", removed | isFile)) << describeAll().toStdString();
    // One entry per path, in one batch: all but the last say more is coming; ids increase.
    QStringList paths;
    for (std::size_t i = 0; i < recorder->events.size(); ++i) {
        const auto& e = recorder->events[i];
        paths.append(e->deviceRelativePath());
        EXPECT_EQ(e->moreComing(), i + 1 < recorder->events.size());
        EXPECT_FALSE(e->isHistoric());
        if (i) {
            EXPECT_GT(e->eventID(), recorder->events[i - 1]->eventID());
        }
    }
    EXPECT_EQ(paths.removeDuplicates(), 0) << describeAll().toStdString();
    EXPECT_EQ(stream->lastEventID(), recorder->events.back()->eventID());
}

TEST_F(FileSystemEvents, DirectoryLevelStreamsNameTheChangedDirectory)
{
    makeStream(0.0, false);
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(QDir().mkpath(root + "/x"));
    pump();
    writeFile(root + "/x/one", "1");
    writeFile(root + "/x/two", "2");
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(recorder->events[0]->absolutePath(), root);
    EXPECT_EQ(recorder->events[0]->flags(), 0u);
    EXPECT_EQ(recorder->events[1]->absolutePath(), root + "/x"); // both files, one directory entry
    EXPECT_EQ(recorder->events.size(), 2u) << describeAll().toStdString();
}

TEST_F(FileSystemEvents, TooManyWaitingEventsAreReportedAsOneDropForTheRoot)
{
    makeStream(1.0);
    stream->setMaximumPendingEvents(3);
    ASSERT_TRUE(stream->start());
    for (int i = 0; i < 10; ++i)
        writeFile(root + QStringLiteral("/f%1").arg(i), "x");
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_EQ(recorder->events.size(), 1u) << describeAll().toStdString();
    const auto& e = recorder->events[0];
    EXPECT_EQ(e->absolutePath(), root);
    EXPECT_EQ(e->flags(), kFSEventStreamEventFlagMustScanSubDirs | kFSEventStreamEventFlagUserDropped);
    EXPECT_EQ(QVFileSystemEvent::flagsDescription(e->flags()), " MustScanSubDirs UserDropped");

    // After the drop was reported, events flow again.
    recorder->events.clear();
    writeFile(root + "/later", "x");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_TRUE(find("later", kFSEventStreamEventFlagItemCreated));
}

TEST_F(FileSystemEvents, AVanishingRootIsReported)
{
    makeStream(0.0);
    stream->setWatchRoot(true);
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(QDir(root).removeRecursively());
    ASSERT_TRUE(waitForEvents(1));
    pump();
    bool rootChanged = false, rootRemoved = false;
    for (const auto& e : recorder->events) {
        if (e->absolutePath() != root)
            continue;
        rootChanged |= bool(e->flags() & kFSEventStreamEventFlagRootChanged);
        rootRemoved |= e->itemRemoved() && e->itemIsDirectory();
    }
    EXPECT_TRUE(rootChanged) << describeAll().toStdString();
    EXPECT_TRUE(rootRemoved) << describeAll().toStdString();
}

TEST_F(FileSystemEvents, NoDeferDeliversTheFirstEventAtOnceAndGathersTheRest)
{
    makeStream(5.0);
    stream->setNoDefer(true);
    ASSERT_TRUE(stream->start());
    writeFile(root + "/first", "x");
    pump();
    ASSERT_EQ(recorder->events.size(), 1u);
    writeFile(root + "/second", "x");
    pump();
    Clock::advance(4.0);
    pump();
    EXPECT_EQ(recorder->events.size(), 1u);
    Clock::advance(1.1);
    pump();
    EXPECT_EQ(recorder->events.size(), 2u);
}

TEST_F(FileSystemEvents, HistoryEndsWithTheHistoryDoneEventEvenWithinABatch)
{
    stream = QVFileSystemEventStream::streamForPath(root, 1);
    stream->setDelegate(recorder);
    stream->setLatency(0);
    ASSERT_TRUE(stream->start());
    EXPECT_TRUE(stream->isProcessingHistoricEvents());
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_TRUE(recorder->events[0]->isHistoryDone());
    EXPECT_TRUE(recorder->events[0]->isHistoric());
    EXPECT_FALSE(stream->isProcessingHistoricEvents());

    // A batch that replays history and then goes on.
    auto again = QVFileSystemEventStream::streamForPath(root, 1);
    auto second = std::make_shared<Recorder>();
    again->setDelegate(second);
    ASSERT_TRUE(again->start());
    const QString rel = again->watchedPath();
    again->eventCallback(3, {rel + "/a", rel, rel + "/b"}, {0, kFSEventStreamEventFlagHistoryDone, 0}, {7, 8, 9});
    ASSERT_EQ(second->events.size(), 3u);
    EXPECT_TRUE(second->events[0]->isHistoric());
    EXPECT_TRUE(second->events[1]->isHistoric());
    EXPECT_FALSE(second->events[2]->isHistoric());
    EXPECT_EQ(again->lastEventID(), 9u);
}

TEST_F(FileSystemEvents, MarkersComeBackFlaggedAndLeaveTheListWhenRemoved)
{
    makeStream(0.0, false);
    ASSERT_TRUE(stream->start());
    EXPECT_TRUE(stream->writeMarker().isNull()); // no file events

    stream.reset();
    makeStream(0.0);
    stream->setIgnoreOwnEvents(true);
    ASSERT_TRUE(stream->start());
    EXPECT_TRUE(stream->writeMarker().isNull()); // own events ignored

    stream.reset();
    makeStream(0.0);
    ASSERT_TRUE(stream->start());
    const QString marker = stream->writeMarker();
    ASSERT_FALSE(marker.isNull());
    EXPECT_TRUE(QFile::exists(stream->devicePath() + (stream->devicePath() == "/" ? "" : "/") + marker));
    EXPECT_EQ(stream->markerPaths(), QStringList{marker});
    ASSERT_TRUE(waitForEvents(1));
    bool flagged = false;
    for (const auto& e : recorder->events)
        flagged |= e->deviceRelativePath() == marker && e->isMarker();
    EXPECT_TRUE(flagged) << describeAll().toStdString();

    recorder->events.clear();
    stream->deleteMarker(marker);
    EXPECT_EQ(stream->markerPaths(), QStringList{marker}); // until its removal is seen
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_TRUE(stream->markerPaths().isEmpty());
}

TEST_F(FileSystemEvents, SavedPositionResumesOnlyOnTheSameVolume)
{
    makeStream(0.0);
    EXPECT_TRUE(stream->dictionaryRepresentation().isEmpty()); // not prepared
    ASSERT_TRUE(stream->start());
    EXPECT_TRUE(stream->dictionaryRepresentation().isEmpty()); // nothing delivered yet
    writeFile(root + "/x", "1");
    ASSERT_TRUE(waitForEvents(1));
    const QVariantMap saved = stream->dictionaryRepresentation();
    ASSERT_EQ(saved.size(), 4);
    EXPECT_EQ(saved.value("lastEventID").toULongLong(), stream->lastEventID());

    const auto resumed = QVFileSystemEventStream::streamWithDictionaryRepresentation(saved);
    ASSERT_TRUE(resumed);
    QVariantMap otherVolume = saved;
    otherVolume.insert("deviceUUID", "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(QVFileSystemEventStream::streamWithDictionaryRepresentation(otherVolume));

    stream->stop();
    EXPECT_FALSE(stream->isWatching());
    writeFile(root + "/unseen", "1");
    pump();
    ASSERT_TRUE(stream->start()); // the prepared stream starts again
    writeFile(root + "/seen", "1");
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_FALSE(find("unseen", kFSEventStreamEventFlagItemCreated));
    EXPECT_TRUE(find("seen", kFSEventStreamEventFlagItemCreated));
}

TEST_F(FileSystemEvents, StartFailsForAMissingPathAndEventsDescribeThemselves)
{
    auto missing = QVFileSystemEventStream::streamForPath(root + "/nope");
    EXPECT_FALSE(missing->start());
    QVFileSystemEvent event;
    event.setDevicePath("/");
    event.setDeviceRelativePath("tmp/x");
    event.setFlags(kFSEventStreamEventFlagItemCreated | kFSEventStreamEventFlagItemIsFile);
    event.setEventID(42);
    const QString text = event.description();
    EXPECT_TRUE(text.contains("path: /tmp/x, eventID: 42, isHistoric: 0, isMarker: 0, moreComing: 0, flags: 0x10100 "
                              "(flagsDescription: ItemCreated ItemIsFile)>"))
        << text.toStdString();
}
