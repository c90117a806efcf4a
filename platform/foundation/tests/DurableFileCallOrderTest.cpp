// The durable writer's guarantee rests on the order of its system calls, which reading the file back cannot
// show: the data must be on disk (fsync) before the rename makes it the file, and the folder must be
// synchronised after the rename for the new name to last. This program puts its own write, fsync, close and
// rename in front of the C library's, records the calls the test's thread makes while a write runs, and
// checks their order.

#include "foundation/DurableFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Call {
    std::string what; // "write", "fsync", "close", "rename", ...
    int fd = -1;      // the descriptor, or the folder of a rename
    std::string from; // a rename's names
    std::string to;
};

std::atomic<bool> recording{false};
std::atomic<bool> failNextSync{false}; // the next fsync of the recording thread fails with EIO
std::thread::id recordingThread;
std::vector<Call>* calls = nullptr;

void record(Call call)
{
    if (recording.load() && std::this_thread::get_id() == recordingThread)
        calls->push_back(std::move(call));
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    record({"write", fd, {}, {}});
    return ssize_t(::syscall(SYS_write, fd, data, size));
}

int fsync(int fd)
{
    record({"fsync", fd, {}, {}});
    if (recording.load() && std::this_thread::get_id() == recordingThread && failNextSync.exchange(false)) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

int fdatasync(int fd)
{
    record({"fsync", fd, {}, {}});
    return int(::syscall(SYS_fdatasync, fd));
}

int close(int fd)
{
    record({"close", fd, {}, {}});
    return int(::syscall(SYS_close, fd));
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    record({"rename", toDir, from, to});
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, 0));
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    record({"rename", toDir, from, to});
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

} // extern "C"

namespace {

std::string describe(const std::vector<Call>& list)
{
    std::string text;
    for (const Call& call : list)
        text += call.what + "(" + std::to_string(call.fd) + (call.from.empty() ? "" : ", " + call.from + " -> " + call.to) + ") ";
    return text;
}

// Index of the first call at or after `from` that matches; -1 when none.
template <typename Match>
int findCall(const std::vector<Call>& list, int from, Match match)
{
    for (int i = std::max(from, 0); i < int(list.size()); ++i)
        if (match(list[size_t(i)]))
            return i;
    return -1;
}

TEST(DurableFileCallOrder, DataReachesTheDiskBeforeTheRenameAndTheFolderAfterIt)
{
    QTemporaryDir scratch;
    const QString path = scratch.path() + QStringLiteral("/prefs.plist");
    for (const NS::DurableFile::Existing existing : {NS::DurableFile::Existing::Replace, NS::DurableFile::Existing::Keep}) {
        SCOPED_TRACE(existing == NS::DurableFile::Existing::Replace ? "replacing" : "keeping");
        QFile::remove(path);
        std::vector<Call> list;
        calls = &list;
        recordingThread = std::this_thread::get_id();
        NS::DurableFile::Options options;
        options.existing = existing;
        recording = true;
        QString error;
        const bool written = NS::DurableFile::writeFile(path, QByteArray(100000, 'd'), options, &error);
        recording = false;
        calls = nullptr;
        ASSERT_TRUE(written) << error.toStdString();

        const int rename = findCall(list, 0, [](const Call& c) { return c.what == "rename" && c.to == "prefs.plist"; });
        ASSERT_GE(rename, 0) << describe(list);
        const int firstWrite = findCall(list, 0, [](const Call& c) { return c.what == "write"; });
        ASSERT_GE(firstWrite, 0) << describe(list);
        const int file = list[size_t(firstWrite)].fd;
        int lastWrite = firstWrite;
        for (int i = firstWrite; i < rename; ++i)
            if (list[size_t(i)].what == "write" && list[size_t(i)].fd == file)
                lastWrite = i;
        EXPECT_EQ(findCall(list, rename, [&](const Call& c) { return c.what == "write" && c.fd == file; }), -1)
            << "written after the rename: " << describe(list);
        const int synced = findCall(list, lastWrite, [&](const Call& c) { return c.what == "fsync" && c.fd == file; });
        EXPECT_TRUE(synced > lastWrite && synced < rename) << "the data is not synchronised before the rename: " << describe(list);
        const int closed = findCall(list, lastWrite, [&](const Call& c) { return c.what == "close" && c.fd == file; });
        EXPECT_TRUE(closed > synced && closed < rename) << "the file is not closed (and its errors seen) before the rename: " << describe(list);
        const int folder = list[size_t(rename)].fd;
        EXPECT_GT(findCall(list, rename, [&](const Call& c) { return c.what == "fsync" && c.fd == folder; }), rename)
            << "the folder is not synchronised after the rename: " << describe(list);
    }
}

// A file that cannot be synchronised is never put in place: the old file stays and nothing is left beside it.
TEST(DurableFileCallOrder, AFailedSynchronisationStopsTheCommit)
{
    QTemporaryDir scratch;
    const QString path = scratch.path() + QStringLiteral("/prefs.plist");
    ASSERT_TRUE(NS::DurableFile::writeFile(path, "the old file"));
    std::vector<Call> list;
    calls = &list;
    recordingThread = std::this_thread::get_id();
    failNextSync = true;
    recording = true;
    QString error;
    const bool written = NS::DurableFile::writeFile(path, QByteArray(5000, 'n'), &error);
    recording = false;
    calls = nullptr;
    EXPECT_FALSE(written);
    EXPECT_TRUE(error.contains(QLatin1String("Input/output error"))) << error.toStdString();
    EXPECT_EQ(findCall(list, 0, [](const Call& c) { return c.what == "rename"; }), -1) << describe(list);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the old file"));
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"prefs.plist"});
}

} // namespace
