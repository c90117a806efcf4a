// What exposes a Linux process's code to other processes of its user: the rule for one file or folder, then
// real children running as another user that are dumpable or not, traced on one thread, or that loaded a copy
// of a plug-in from folders their user may or may not change.

#include "kernel/Process.h"
#include "kernel/linux/LinuxCodeExposure.h"
#include "kernel/linux/LinuxProcessBackend.h"
#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace KPI;

namespace {

constexpr uid_t kUser = 65534;
constexpr uid_t kOtherUser = 65533;

struct stat node(uid_t owner, gid_t group, mode_t mode)
{
    struct stat s{};
    s.st_uid = owner;
    s.st_gid = group;
    s.st_mode = mode;
    return s;
}

TEST(LinuxCodeExposureRule, WhoMayChangeAFileOrFolder)
{
    const LinuxProcessIdentity user{{kUser, kUser, kUser, kUser}, {kUser, kUser, kUser, kUser, 100}};
    const LinuxProcessIdentity root{{0, 0, 0, 0}, {0, 0, 0, 0}};
    const struct stat rootsEntry = node(0, 0, S_IFREG | 0644), usersEntry = node(kUser, kUser, S_IFREG | 0644);
    struct Case {
        const char* name;
        struct stat node;
        const struct stat* child;
        const LinuxProcessIdentity* who;
        bool changeable;
    } cases[] = {
        {"system folder", node(0, 0, S_IFDIR | 0755), &rootsEntry, &user, false},
        {"system file", node(0, 0, S_IFREG | 0644), nullptr, &user, false},
        {"the user's folder", node(kUser, kUser, S_IFDIR | 0755), &rootsEntry, &user, true},
        {"the user's read-only file", node(kUser, 0, S_IFREG | 0444), nullptr, &user, true},
        {"another user's file", node(kOtherUser, kOtherUser, S_IFREG | 0755), nullptr, &user, false},
        {"folder of a group of the user", node(0, 100, S_IFDIR | 0775), &rootsEntry, &user, true},
        {"folder of another group", node(0, 200, S_IFDIR | 0775), &rootsEntry, &user, false},
        {"file everybody may write", node(0, 0, S_IFREG | 0666), nullptr, &user, true},
        {"folder everybody may write", node(0, 0, S_IFDIR | 0777), &rootsEntry, &user, true},
        {"sticky folder, root's entry", node(0, 0, S_IFDIR | 01777), &rootsEntry, &user, false},
        {"sticky folder, the user's entry", node(0, 0, S_IFDIR | 01777), &usersEntry, &user, true},
        {"root's process, root's folder", node(0, 0, S_IFDIR | 0755), &rootsEntry, &root, false},
        {"root's process, a user's file", node(kUser, kUser, S_IFREG | 0755), nullptr, &root, true},
        {"root's process, group-writable folder", node(0, 0, S_IFDIR | 0775), &rootsEntry, &root, true},
        {"root's process, sticky folder, a user's entry", node(0, 0, S_IFDIR | 01777), &usersEntry, &root, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linuxNodeChangeableBy(c.node, c.child, *c.who), c.changeable);
    }
}

// --- real processes ---------------------------------------------------------------------------------------------

// A child that runs as kUser, dumpable or not, after loading `library` (if any), with a second thread; it
// ends when the test is done with it.
class UserChild {
public:
    UserChild(bool dumpable, const std::string& library)
    {
        int report[2], gate[2];
        EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(gate, O_CLOEXEC), 0);
        pid = fork();
        if (pid == 0) {
            ::close(report[0]);
            ::close(gate[1]);
            pid_t answer = -1;
            if (setgroups(0, nullptr) == 0 && setgid(kUser) == 0 && setuid(kUser) == 0
                && prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0, 0, 0, 0) == 0
                && (library.empty() || dlopen(library.c_str(), RTLD_NOW))) {
                std::promise<pid_t> threadId;
                std::thread second([&] {
                    threadId.set_value(gettid());
                    char byte;
                    [[maybe_unused]] ssize_t n = ::read(gate[0], &byte, 1);
                });
                answer = threadId.get_future().get();
                [[maybe_unused]] ssize_t n = ::write(report[1], &answer, sizeof answer);
                second.join();
                _exit(0);
            }
            [[maybe_unused]] ssize_t n = ::write(report[1], &answer, sizeof answer);
            _exit(1);
        }
        ::close(report[1]);
        ::close(gate[0]);
        m_gate = gate[1];
        if (::read(report[0], &secondThread, sizeof secondThread) != ssize_t(sizeof secondThread))
            secondThread = -1;
        ::close(report[0]);
    }
    ~UserChild()
    {
        ::close(m_gate);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    bool running() const { return pid > 0 && secondThread > 0; }

    pid_t pid = -1;
    pid_t secondThread = -1;

private:
    int m_gate = -1;
};

class LinuxCodeExposure : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, to run a child as another user";
        char folder[] = "/tmp/fw-exposure-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        top = folder;
        ASSERT_EQ(chmod(top.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (!top.empty())
            fwtest::run({"/bin/rm", "-rf", top});
    }

    // A copy of the plug-in in `folder` (made below the test's folder, owner and mode as given).
    std::string plugin(const std::string& folder, uid_t folderOwner, gid_t folderGroup, mode_t folderMode,
                       uid_t fileOwner = 0)
    {
        const std::string dir = top + "/" + folder;
        EXPECT_EQ(mkdir(dir.c_str(), folderMode), 0);
        EXPECT_EQ(chown(dir.c_str(), folderOwner, folderGroup), 0);
        EXPECT_EQ(chmod(dir.c_str(), folderMode), 0);
        const std::string path = dir + "/libplugin.so";
        EXPECT_EQ(fwtest::run({"/bin/cp", FW_TEST_PLUGIN, path}), 0);
        EXPECT_EQ(chown(path.c_str(), fileOwner, 0), 0);
        EXPECT_EQ(chmod(path.c_str(), 0644), 0);
        return path;
    }

    static uint32_t exposureOf(pid_t pid, std::string* detail = nullptr)
    {
        std::string ignored;
        return linuxCodeExposure(pid, detail ? detail : &ignored);
    }

    std::string top;
};

TEST_F(LinuxCodeExposure, OnlyANonDumpableProcessIsUntraceableByItsUser)
{
    for (const bool dumpable : {false, true}) {
        SCOPED_TRACE(dumpable ? "dumpable" : "non-dumpable");
        UserChild child(dumpable, "");
        ASSERT_TRUE(child.running());
        std::string detail;
        EXPECT_EQ(exposureOf(child.pid, &detail), dumpable ? uint32_t(PROC_EXPOSED_DUMPABLE) : 0u) << detail;
    }
}

TEST_F(LinuxCodeExposure, ATracerOnAnyThreadCounts)
{
    UserChild child(false, "");
    ASSERT_TRUE(child.running());
    EXPECT_EQ(exposureOf(child.pid), 0u);
    // Root may attach to a non-dumpable process; a tracer attaches to one thread, here not the first.
    ASSERT_EQ(ptrace(PTRACE_SEIZE, child.secondThread, nullptr, nullptr), 0) << strerror(errno);
    std::string detail;
    EXPECT_EQ(exposureOf(child.pid, &detail), uint32_t(PROC_EXPOSED_TRACED));
    EXPECT_NE(detail.find("traced by pid " + std::to_string(gettid())), std::string::npos) << detail;
    ASSERT_EQ(ptrace(PTRACE_INTERRUPT, child.secondThread, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child.secondThread, &status, __WALL), child.secondThread);
    ASSERT_EQ(ptrace(PTRACE_DETACH, child.secondThread, nullptr, nullptr), 0);
    EXPECT_EQ(exposureOf(child.pid), 0u);
}

// A debugger that attached before the program made itself non-dumpable may have patched it and left: the
// written code pages remain, as copies of the file's.
TEST_F(LinuxCodeExposure, CodeADebuggerWroteCountsAfterItLeft)
{
    UserChild child(false, "");
    ASSERT_TRUE(child.running());
    EXPECT_EQ(exposureOf(child.pid), 0u);
    ASSERT_EQ(ptrace(PTRACE_SEIZE, child.secondThread, nullptr, nullptr), 0) << strerror(errno);
    ASSERT_EQ(ptrace(PTRACE_INTERRUPT, child.secondThread, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child.secondThread, &status, __WALL), child.secondThread);
    // The same word again: nothing the child runs changes, but its code page is now a written copy.
    void* code = reinterpret_cast<void*>(&node);
    errno = 0;
    const long word = ptrace(PTRACE_PEEKTEXT, child.secondThread, code, nullptr);
    ASSERT_EQ(errno, 0);
    ASSERT_EQ(ptrace(PTRACE_POKETEXT, child.secondThread, code, reinterpret_cast<void*>(word)), 0);
    ASSERT_EQ(ptrace(PTRACE_DETACH, child.secondThread, nullptr, nullptr), 0);
    std::string detail;
    EXPECT_EQ(exposureOf(child.pid, &detail), uint32_t(PROC_EXPOSED_CHANGED_CODE)) << detail;
    EXPECT_NE(detail.find("changed in memory"), std::string::npos) << detail;
}

TEST_F(LinuxCodeExposure, CodeFromAPlaceItsUserMayChangeCounts)
{
    struct Case {
        const char* name; // and the folder's name
        uid_t folderOwner;
        gid_t folderGroup;
        mode_t folderMode;
        uid_t fileOwner;
        uint32_t expected;
    } cases[] = {
        {"roots-folder-below-the-sticky-tmp", 0, 0, 0755, 0, 0},
        {"folder-of-its-user", kUser, kUser, 0755, 0, PROC_EXPOSED_WRITABLE_CODE},
        {"file-of-its-user-in-roots-folder", 0, 0, 0755, kUser, PROC_EXPOSED_WRITABLE_CODE},
        {"folder-its-group-may-write", 0, kUser, 0775, 0, PROC_EXPOSED_WRITABLE_CODE},
        {"folder-everybody-may-write", 0, 0, 0777, 0, PROC_EXPOSED_WRITABLE_CODE},
        {"another-users-folder", kOtherUser, kOtherUser, 0755, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string library = plugin(c.name, c.folderOwner, c.folderGroup, c.folderMode, c.fileOwner);
        UserChild child(false, library);
        ASSERT_TRUE(child.running()) << "the child could not load " << library;
        std::string detail;
        EXPECT_EQ(exposureOf(child.pid, &detail), c.expected) << detail;
        if (c.expected) {
            EXPECT_NE(detail.find(library), std::string::npos) << detail;
        }
    }
}

TEST_F(LinuxCodeExposure, CodeWhoseFileIsGoneOrReplacedCounts)
{
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        const std::string library = plugin(replace ? "replaced" : "removed", 0, 0, 0755);
        UserChild child(false, library);
        ASSERT_TRUE(child.running());
        EXPECT_EQ(exposureOf(child.pid), 0u);
        ASSERT_EQ(unlink(library.c_str()), 0);
        if (replace) {
            EXPECT_EQ(fwtest::run({"/bin/cp", FW_TEST_PLUGIN, library}), 0);
        }
        std::string detail;
        EXPECT_EQ(exposureOf(child.pid, &detail), uint32_t(PROC_EXPOSED_WRITABLE_CODE)) << detail;
    }
}

// Through the kernel layer: the process object answers afresh, and a process that has ended answers unknown.
TEST_F(LinuxCodeExposure, TheKernelLayerAsksAfreshEachTime)
{
    LinuxProcessBackend backend;
    ProcessBackend* previous = setProcessBackend(&backend);
    proc_t p = nullptr;
    {
        UserChild child(false, "");
        ASSERT_TRUE(child.running());
        p = proc_find(child.pid);
        ASSERT_NE(p, nullptr);
        char detail[64];
        EXPECT_EQ(proc_code_exposure(p, detail, sizeof detail), 0u) << detail;
        ASSERT_EQ(ptrace(PTRACE_SEIZE, child.pid, nullptr, nullptr), 0);
        EXPECT_EQ(proc_code_exposure(p, detail, sizeof detail), uint32_t(PROC_EXPOSED_TRACED)) << detail;
    }
    char detail[64];
    EXPECT_TRUE(proc_code_exposure(p, detail, sizeof detail) & PROC_EXPOSED_UNKNOWN) << detail;
    proc_rele(p);
    EXPECT_EQ(proc_code_exposure(nullptr, detail, sizeof detail), uint32_t(PROC_EXPOSED_UNKNOWN));
    setProcessBackend(previous);
}

} // namespace
