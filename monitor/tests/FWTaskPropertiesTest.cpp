// The task properties registry against a scripted kernel: records built from the kernel's process records
// and path buffers, one kernel call per running process, exits and execs turned into notifications, and the
// process facts the live data source takes from it.

#include "FWTaskProperties.h"

#include "FWMLiveDataSource.h"

#include "FWKernelInterface.h"

#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QHash>
#include <cstring>
#include <set>

namespace {

struct Process {
    FWKTaskInfo info{};
    QByteArray paths; // as the kernel copies them: the path, and after its zero the responsible one
};

class TaskRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        FWTaskProperties::resetRegistryForTesting();
        auto& h = FWTaskProperties::hooks();
        h.getProcessInfo = [this](int32_t pid, char* buffer, uint32_t size, FWKTaskInfo* info) {
            ++kernelCalls;
            const auto found = kernel.constFind(pid);
            if (found == kernel.constEnd())
                return false;
            *info = found->info;
            std::memcpy(buffer, found->paths.constData(), std::min<size_t>(size, size_t(found->paths.size())));
            return true;
        };
        h.processExists = [this](int32_t pid) { return kernel.contains(pid) && !gone.count(pid); };
        h.watch = [this](int32_t pid) { watched.insert(pid); };
        h.unwatch = [this](int32_t pid) { watched.erase(pid); };
        auto& center = NS::NotificationCenter::defaultCenter();
        center.addObserver(this, FWTaskDidExitNotification, nullptr, [this](const NS::Notification& n) {
            posted << "exit " + QString::number(std::dynamic_pointer_cast<FWTaskProperties>(n.object())->pid());
        });
        center.addObserver(this, FWTaskDidExecNotification, nullptr, [this](const NS::Notification& n) {
            const auto record = std::dynamic_pointer_cast<FWTaskProperties>(n.object());
            posted << "exec " + QString::number(record->pid()) + " " + record->path();
        });
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(this);
        FWTaskProperties::resetRegistryForTesting();
    }
    void add(int32_t pid, const QByteArray& path, int32_t responsible = 0, const QByteArray& responsiblePath = {},
             uint8_t flags = 0)
    {
        Process p;
        p.info.pid = pid;
        p.info.parentPID = 1;
        p.info.responsiblePID = responsible;
        p.info.uid = 501;
        p.info.executableFlags = flags;
        p.paths = path + QByteArray(1, '\0') + responsiblePath + QByteArray(1, '\0');
        p.info.keyLength = uint32_t(path.size());
        kernel.insert(pid, p);
    }

    QHash<int32_t, Process> kernel;
    std::set<int32_t> gone, watched;
    int kernelCalls = 0;
    QStringList posted;
};

TEST_F(TaskRegistry, ARunningProcessIsFetchedOnceWatchedAndReportedWhenItEnds)
{
    add(100, "/usr/bin/curl");
    const auto first = FWTaskProperties::taskForPid(100);
    const auto second = FWTaskProperties::taskForPid(100);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(kernelCalls, 1);
    EXPECT_EQ(watched, std::set<int32_t>{100});
    EXPECT_EQ(first->path(), "/usr/bin/curl");
    EXPECT_EQ(first->uid(), 501u);

    FWTaskProperties::processDidExit(100);
    EXPECT_EQ(posted, QStringList{"exit 100"});
    EXPECT_TRUE(first->state() & FWTaskProperties::kStateEnded); // still valid for its holders
    EXPECT_TRUE(watched.empty());
    EXPECT_EQ(FWTaskProperties::registeredCount(), 0);
    // Reports for processes that are not registered change nothing.
    FWTaskProperties::processDidExit(100);
    FWTaskProperties::tLineC(100);
    EXPECT_EQ(posted.size(), 1);
}

TEST_F(TaskRegistry, UnknownEndedAndVanishingProcesses)
{
    EXPECT_FALSE(FWTaskProperties::taskForPid(7)); // unknown to the kernel: nothing registered
    add(8, "/bin/ended");
    kernel[8].info.processFlags = FWTaskProperties::kStateEnded;
    const auto ended = FWTaskProperties::taskForPid(8);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(watched.empty()); // already ended: neither registered nor watched
    add(9, "/bin/quick");
    gone.insert(9); // ends between the two kernel calls
    const auto quick = FWTaskProperties::taskForPid(9);
    ASSERT_TRUE(quick);
    EXPECT_TRUE(quick->state() & FWTaskProperties::kStateEnded);
    EXPECT_TRUE(watched.empty());
    EXPECT_EQ(FWTaskProperties::registeredCount(), 0);
}

TEST_F(TaskRegistry, RecordsFromTheKernelsPathBuffer)
{
    const struct {
        const char* what;
        QByteArray path;
        int32_t responsible;
        QByteArray responsiblePath;
        const char* expectedPath;
        const char* wrapper;
        const char* parentAppPath;
        const char* description;
    } cases[] = {
        {"plain tool", "/usr/bin/ssh", 0, {}, "/usr/bin/ssh", "", "", "FWTaskProperties pid:%1, flags:0, state:0 execName:ssh\n"},
        {"application", "/opt/Editor.app/Contents/MacOS/Editor", 0, {}, "/opt/Editor.app/Contents/MacOS/Editor", "app", "",
         "FWTaskProperties pid:%1, flags:0, state:0 execName:Editor\n"},
        {"xpc service with its application", "/opt/Editor.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch", 5,
         "/opt/Editor.app/Contents/MacOS/Editor", "/opt/Editor.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch",
         "xpc", "/opt/Editor.app/Contents/MacOS/Editor",
         "FWTaskProperties pid:%1, flags:0, state:0 execName:Editor (Fetch)\n"},
        {"responsible without its path", "/usr/bin/helper", 6, {}, "/usr/bin/helper", "", "pid:6",
         "FWTaskProperties pid:%1, flags:0, state:0 execName:pid:6 (helper)\n"},
        {"no path at all", {}, 0, {}, "UNIX pid:%1", "", "", "FWTaskProperties pid:%1, flags:0, state:0 execName:UNIX pid:%1\n"},
    };
    int32_t pid = 200;
    for (const auto& c : cases) {
        ++pid;
        add(pid, c.path, c.responsible, c.responsiblePath);
        const auto record = FWTaskProperties::taskForPid(pid);
        ASSERT_TRUE(record) << c.what;
        EXPECT_EQ(record->path(), QString::fromLatin1(c.expectedPath).arg(pid)) << c.what;
        EXPECT_EQ(record->wrapperExtension(), c.wrapper) << c.what;
        EXPECT_EQ(record->parentAppPath(), c.parentAppPath) << c.what;
        EXPECT_EQ(record->description(), QString::fromLatin1(c.description).arg(pid)) << c.what;
    }
    // A buffer without any zero byte: the path stops at the buffer's end.
    FWKTaskInfo info{};
    info.pid = 1;
    info.responsiblePID = 2;
    const char full[4] = {'/', 'a', 'b', 'c'};
    const FWTaskProperties record(info, full, sizeof full);
    EXPECT_EQ(record.path(), "/abc");
    EXPECT_EQ(record.parentAppPath(), "pid:2");
}

TEST_F(TaskRegistry, AnExecKeepsThePidsAndTakesTheNewProgram)
{
    add(300, "/bin/sh", 0, {}, 0);
    kernel[300].info.parentPID = 299;
    const auto record = FWTaskProperties::taskForPid(300);
    add(300, "/opt/Game.app/Contents/MacOS/Game", 0, {}, kFWKExecutableApplication);
    kernel[300].info.parentPID = 1; // the kernel's new record; the registered one keeps its parent
    FWTaskProperties::tLineC(300);
    EXPECT_EQ(posted, QStringList{"exec 300 /opt/Game.app/Contents/MacOS/Game"});
    EXPECT_EQ(record->p_pid(), 299);
    EXPECT_EQ(record->flags(), kFWKExecutableApplication);
    EXPECT_EQ(record->wrapperExtension(), "app");
}

TEST_F(TaskRegistry, TheLiveSourceTakesItsProcessFactsFromTheRegistry)
{
    add(400, "/opt/Editor.app/Contents/MacOS/Editor", 0, {}, kFWKExecutableApplication);
    add(401, "/usr/bin/curl");
    add(402, "/opt/Sim.app/Contents/MacOS/Sim", 0, {}, kFWKExecutableIOSSimulatorApplication | kFWKExecutableApplication);
    add(403, "/opt/Editor.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch", 400,
        "/opt/Editor.app/Contents/MacOS/Editor");
    const struct {
        int32_t pid;
        int32_t type;
    } cases[] = {{400, 0}, {401, 1}, {402, 4}, {403, 3}};
    for (const auto& c : cases) {
        FWMProcessInfo info;
        ASSERT_TRUE(FWMLiveDataSource::taskInfo(c.pid, &info)) << c.pid;
        EXPECT_EQ(info.executableType, c.type) << c.pid;
        EXPECT_EQ(info.uid, 501u);
    }
    FWMProcessInfo info;
    FWMLiveDataSource::taskInfo(403, &info);
    EXPECT_EQ(info.parentApplicationPID, 400);
    EXPECT_FALSE(FWMLiveDataSource::taskInfo(999, &info));
}

} // namespace
