// The simulated processes behind the kernel's process, vnode, signature, user-memory and listener functions.

#include "kernel/CodeSignature.h"
#include "kernel/Kauth.h"
#include "kernel/KernelErrors.h"
#include "kernel/Process.h"
#include "kernel/ThreadContext.h"
#include "kernel/UserMemory.h"
#include "kernel/Vnode.h"
#include "kernel/sim/SimProcessWorld.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace KPI;

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

class SimProcessWorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        terminal = world.addExecutable("/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal", bytesOf("MZterm"));
        tool = world.addExecutable("/usr/local/bin/a-tool-with-a-long-name", bytesOf("tool"));
        SimProcessSpec launchd;
        launchd.pid = 1;
        launchd.ppid = 0;
        launchd.uid = 0;
        launchd.name = "launchd";
        world.spawn(launchd);
        SimProcessSpec term;
        term.pid = 300;
        term.executable = terminal;
        world.spawn(term);
        SimProcessSpec child;
        child.pid = 301;
        child.ppid = 300;
        child.pgid = 300;
        child.uid = 502;
        child.is64 = false;
        child.executable = tool;
        world.spawn(child);
    }

    SimProcessWorld world;
    SimExecutable* terminal = nullptr;
    SimExecutable* tool = nullptr;
};

TEST_F(SimProcessWorldTest, FindAndReleaseWithIdentity)
{
    proc_t p = proc_find(301);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(proc_pid(p), 301);
    EXPECT_EQ(proc_ppid(p), 300);
    EXPECT_EQ(proc_pgrpid(p), 300);
    EXPECT_EQ(kauth_cred_getuid(proc_ucred(p)), 502u);
    EXPECT_EQ(proc_is64bit(p), 0);
    EXPECT_EQ(proc_exiting(p), 0);
    char name[32];
    proc_name(301, name, sizeof name);
    EXPECT_STREQ(name, "a-tool-with-a-lo") << "short names have 16 characters";
    proc_name(300, name, 5);
    EXPECT_STREQ(name, "Term");
    proc_name(999, name, sizeof name);
    EXPECT_STREQ(name, "");
    // The group leader is found through the group id.
    proc_t leader = proc_find(proc_pgrpid(p));
    ASSERT_NE(leader, nullptr);
    proc_name(proc_pid(leader), name, sizeof name);
    EXPECT_STREQ(name, "Terminal");
    proc_rele(leader);
    proc_rele(p);

    EXPECT_EQ(proc_find(999), nullptr);
    EXPECT_TRUE(proc_exists(301));
    EXPECT_FALSE(proc_exists(999));
    EXPECT_TRUE(proc_exists(0)) << "the kernel process";
}

TEST_F(SimProcessWorldTest, CurrentProcessFollowsTheThreadContext)
{
    EXPECT_EQ(proc_selfpid(), 0) << "a thread that set nothing runs for the kernel";
    char name[32];
    proc_selfname(name, sizeof name);
    EXPECT_STREQ(name, "kernel_task");
    {
        ThreadContext::ProcessScope scope(301);
        EXPECT_EQ(proc_selfpid(), 301);
        EXPECT_EQ(proc_selfppid(), 300);
        EXPECT_EQ(proc_pid(current_proc()), 301);
        EXPECT_EQ(kauth_cred_getuid(kauth_cred_get()), 502u);
        EXPECT_EQ(get_bsdtask_info(current_task()), current_proc());
        std::thread other([] { EXPECT_EQ(proc_selfpid(), 0) << "the context is per thread"; });
        other.join();
    }
    EXPECT_EQ(proc_selfpid(), 0);
    ThreadContext::ProcessScope gone(4242);
    EXPECT_EQ(current_proc(), nullptr) << "a thread acting for a process that does not exist";
}

TEST_F(SimProcessWorldTest, ExecutableVnodePathAndChunkedReads)
{
    std::vector<uint8_t> content(20000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = uint8_t(i * 7);
    tool->setBytes(content);
    proc_t p = proc_find(301);
    vnode_t vp = p->textVnode();
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vnode_vtype(vp), VREG);
    char path[MAXPATHLEN];
    int length = sizeof path;
    ASSERT_EQ(vn_getpath(vp, path, &length), 0);
    EXPECT_STREQ(path, "/usr/local/bin/a-tool-with-a-long-name");
    EXPECT_EQ(length, int(std::strlen(path) + 1));
    char small[8];
    length = sizeof small;
    EXPECT_EQ(vn_getpath(vp, small, &length), kENOSPC);

    std::vector<uint8_t> read;
    char chunk[8192];
    std::vector<int> residuals;
    for (off_t offset = 0;; offset += sizeof chunk) {
        int residual = -1;
        ASSERT_EQ(vn_rdwr(UIO_READ, vp, chunk, sizeof chunk, offset, UIO_SYSSPACE, IO_NOAUTH, proc_ucred(p),
                          &residual, p),
                  0);
        residuals.push_back(residual);
        read.insert(read.end(), chunk, chunk + sizeof chunk - residual);
        if (residual > 0)
            break;
    }
    EXPECT_EQ(read, content);
    EXPECT_EQ(residuals, (std::vector<int>{0, 0, 8192 * 3 - 20000}));

    tool->setReadError(kEIO);
    int residual = 0;
    EXPECT_EQ(vn_rdwr(UIO_READ, vp, chunk, sizeof chunk, 0, UIO_SYSSPACE, 0, nullptr, &residual, p), kEIO);
    EXPECT_EQ(vn_rdwr(UIO_WRITE, vp, chunk, sizeof chunk, 0, UIO_SYSSPACE, 0, nullptr, &residual, p), kENOTSUP);
    vnode_put(vp);
    proc_rele(p);
}

TEST_F(SimProcessWorldTest, CodeSignatureFactsOfAProcessAndItsExecutable)
{
    const std::vector<uint8_t> directory = {0xfa, 0xde, 0x0c, 0x02, 0, 0, 0, 0x40};
    terminal->setCodeSignature(0x1000, CS_VALID, directory);
    world.process(300)->setCodeSignFlags(CS_VALID | CS_HARD | CS_KILL);
    proc_t p = proc_find(300);
    EXPECT_EQ(proc_csflags(p), uint32_t(CS_VALID | CS_HARD | CS_KILL));
    vnode_t vp = p->textVnode();
    EXPECT_EQ(ubc_cs_blob_get(vp, CPU_TYPE_ANY, 0), nullptr) << "no signature at another offset";
    const cs_blob* blob = ubc_cs_blob_get(vp, CPU_TYPE_ANY, 0x1000);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(csblob_get_flags(blob), uint32_t(CS_VALID));
    ASSERT_EQ(csblob_get_size(blob), directory.size());
    EXPECT_EQ(std::memcmp(csblob_get_addr(blob), directory.data(), directory.size()), 0);
    vnode_put(vp);
    proc_rele(p);
}

TEST_F(SimProcessWorldTest, CopyinAndCopyoutUseTheCallingProcessesMemory)
{
    SimProcess* p = world.process(301);
    p->mapMemory(0x10000, std::vector<uint8_t>(16, 0x11));
    p->mapMemory(0x10010, std::vector<uint8_t>(16, 0x22)); // adjacent: one range across both
    p->mapMemory(0x20000, std::vector<uint8_t>(8, 0x33), /*writable*/ false);
    uint8_t buffer[32];

    struct Case {
        const char* what;
        user_addr_t address;
        size_t length;
        bool write;
        int expected;
    };
    const Case cases[] = {
        {"inside one region", 0x10004, 8, false, 0},
        {"across adjacent regions", 0x10008, 16, false, 0},
        {"runs past the end", 0x10018, 16, false, kEFAULT},
        {"unmapped", 0x30000, 4, false, kEFAULT},
        {"write into a writable region", 0x10000, 4, true, 0},
        {"write into a read-only region", 0x20000, 4, true, kEFAULT},
        {"nothing to copy", 0x30000, 0, false, 0},
    };
    ThreadContext::ProcessScope scope(301);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(buffer, 0x5a, sizeof buffer);
        EXPECT_EQ(c.write ? copyout(buffer, c.address, c.length) : copyin(c.address, buffer, c.length), c.expected);
    }
    uint8_t in[16];
    ASSERT_EQ(copyin(0x10008, in, 16), 0);
    EXPECT_EQ(in[7], 0x11);
    EXPECT_EQ(in[8], 0x22);
    EXPECT_EQ(p->memory(0x10000, 5), (std::vector<uint8_t>{0x5a, 0x5a, 0x5a, 0x5a, 0x11}));

    ThreadContext::ProcessScope kernel(0);
    EXPECT_EQ(copyin(0x10000, in, 4), kEFAULT) << "the kernel has no user memory";
}

TEST_F(SimProcessWorldTest, MemoryDescriptorReadsAnotherProcess)
{
    SimProcess* target = world.process(300);
    target->mapMemory(0x7000, bytesOf("0123456789"));
    proc_t p = proc_find(300);
    IOMemoryDescriptor* md = IOMemoryDescriptor::withAddressRange(0x7002, 6, kIODirectionIn, proc_task(p));
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->prepare(), kIOReturnSuccess);
    char out[8] = {};
    EXPECT_EQ(md->readBytes(0, out, 6), 6u);
    EXPECT_STREQ(out, "234567");
    EXPECT_EQ(md->complete(), kIOReturnSuccess);
    md->release();

    md = IOMemoryDescriptor::withAddressRange(0x7004, 2, kIODirectionOut, proc_task(p));
    EXPECT_EQ(md->writeBytes(0, "ab", 2), 2u);
    md->release();
    EXPECT_EQ(target->memory(0x7000, 10), bytesOf("0123ab6789"));

    md = IOMemoryDescriptor::withAddressRange(0x7008, 6, kIODirectionIn, proc_task(p)); // 2 mapped, 4 not
    EXPECT_EQ(md->prepare(), kIOReturnVMError);
    EXPECT_EQ(md->readBytes(0, out, 6), 2u);
    md->release();
    EXPECT_EQ(IOMemoryDescriptor::withAddressRange(0x7000, 4, kIODirectionIn, nullptr), nullptr);
    proc_rele(p);
}

struct ExecSeen {
    int calls = 0;
    kauth_action_t action = 0;
    pid_t contextPid = -1;
    pid_t currentPid = -1;
    uid_t uid = 0;
    std::string path;
};

int vnodeListener(kauth_cred_t credential, void* idata, kauth_action_t action, uintptr_t arg0, uintptr_t arg1,
                  uintptr_t, uintptr_t)
{
    auto* seen = static_cast<ExecSeen*>(idata);
    ++seen->calls;
    seen->action = action;
    seen->contextPid = proc_pid(vfs_context_proc(reinterpret_cast<vfs_context_t>(arg0)));
    seen->currentPid = proc_selfpid();
    seen->uid = kauth_cred_getuid(credential);
    char path[MAXPATHLEN];
    int length = sizeof path;
    if (vn_getpath(reinterpret_cast<vnode_t>(arg1), path, &length) == 0)
        seen->path = path;
    return KAUTH_RESULT_DEFER;
}

TEST_F(SimProcessWorldTest, ExecRunsTheVnodeListenersOnTheExecutingProcess)
{
    ExecSeen seen;
    kauth_listener_t listener = kauth_listen_scope(KAUTH_SCOPE_VNODE, &vnodeListener, &seen);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(kauth_listen_scope("com.example.unknown", &vnodeListener, &seen), nullptr);
    SimExecutable* java = world.addExecutable("/usr/bin/java");
    EXPECT_EQ(world.exec(301, java), KAUTH_RESULT_DEFER);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.action & KAUTH_VNODE_EXECUTE);
    EXPECT_FALSE(seen.action & KAUTH_VNODE_ACCESS);
    EXPECT_EQ(seen.contextPid, 301);
    EXPECT_EQ(seen.currentPid, 301);
    EXPECT_EQ(seen.uid, 502u);
    EXPECT_EQ(seen.path, "/usr/bin/java");
    char name[32];
    proc_name(301, name, sizeof name);
    EXPECT_STREQ(name, "java");
    EXPECT_EQ(proc_selfpid(), 0) << "the exec's process does not stick to the calling thread";
    EXPECT_EQ(world.exec(999, java), -1);

    kauth_unlisten_scope(listener);
    world.exec(301, tool);
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(SimProcessWorldTest, ProcessScopeListenerDecidesTraceRequests)
{
    auto refuseTracing = [](kauth_cred_t, void*, kauth_action_t action, uintptr_t arg0, uintptr_t, uintptr_t,
                            uintptr_t) -> int {
        return action == KAUTH_PROCESS_CANTRACE && proc_pid(reinterpret_cast<proc_t>(arg0)) == 300
                   ? KAUTH_RESULT_DENY
                   : KAUTH_RESULT_DEFER;
    };
    kauth_listener_t listener = kauth_listen_scope(KAUTH_SCOPE_PROCESS, refuseTracing, nullptr);
    EXPECT_EQ(KauthDispatch::listenerCount(KAUTH_SCOPE_PROCESS), 1u);
    EXPECT_EQ(world.traceRequest(301, 300), KAUTH_RESULT_DENY);
    EXPECT_EQ(world.traceRequest(300, 301), KAUTH_RESULT_DEFER);
    EXPECT_EQ(world.traceRequest(300, 999), -1);
    kauth_unlisten_scope(listener);
    EXPECT_EQ(world.traceRequest(301, 300), KAUTH_RESULT_DEFER);
}

// A host unmaps an extension's code after it stopped: a listener call that began before the extension removed
// its listener must have returned by the time the wait does.
TEST_F(SimProcessWorldTest, WaitingForListenerCallsOutlastsACallInProgress)
{
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, open = false;
        std::vector<std::string> events;
    };
    static Gate* gate = nullptr;
    Gate g;
    gate = &g;
    auto blocking = [](kauth_cred_t, void*, kauth_action_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) -> int {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [] { return gate->open; });
        gate->events.push_back("listener returned");
        return KAUTH_RESULT_DEFER;
    };
    kauth_listener_t listener = kauth_listen_scope(KAUTH_SCOPE_PROCESS, blocking, nullptr);
    std::thread dispatch([&] { world.traceRequest(301, 300); });
    {
        std::unique_lock lock(g.mutex);
        ASSERT_TRUE(g.changed.wait_for(lock, std::chrono::seconds(30), [&] { return g.entered; }));
    }
    kauth_unlisten_scope(listener);
    std::thread waiter([&] {
        KauthDispatch::waitForCallsInProgress();
        std::lock_guard lock(g.mutex);
        g.events.push_back("wait returned");
    });
    {
        std::lock_guard lock(g.mutex);
        g.open = true;
        g.changed.notify_all();
    }
    dispatch.join();
    waiter.join();
    EXPECT_EQ(g.events, (std::vector<std::string>{"listener returned", "wait returned"}));
    gate = nullptr;
    // Nothing in progress: the wait returns at once.
    KauthDispatch::waitForCallsInProgress();
}

TEST_F(SimProcessWorldTest, ExitIsReportedAndHeldReferencesStayValid)
{
    std::vector<pid_t> exited;
    const int handler = ProcessEvents::addExitHandler([&](pid_t pid) { exited.push_back(pid); });
    proc_t held = proc_find(301);
    EXPECT_TRUE(world.exit(301));
    EXPECT_FALSE(world.exit(301));
    EXPECT_EQ(exited, std::vector<pid_t>{301});
    EXPECT_EQ(proc_find(301), nullptr);
    EXPECT_FALSE(proc_exists(301));
    EXPECT_EQ(proc_pid(held), 301);
    EXPECT_EQ(proc_exiting(held), 1);
    proc_rele(held);
    ProcessEvents::removeExitHandler(handler);
    world.exit(300);
    EXPECT_EQ(exited.size(), 1u);
}

TEST_F(SimProcessWorldTest, ExecStackStringsAreFoundFromTheAppleVector)
{
    SimExecStack stack;
    stack.executablePath = "/usr/bin/java";
    stack.arguments = {"java", "-jar", "/opt/app.jar"};
    stack.environment = {"HOME=/Users/a"};
    stack.appleStrings = {"ptr_munge="};
    const user_addr_t top = 0x7fff5fc00000ull;
    SimExecStack::Image image = world.process(301)->placeExecStack(stack, top);
    EXPECT_EQ(image.base + image.bytes.size(), top);

    proc_t p = proc_find(301);
    auto read = [&](user_addr_t address, size_t length) {
        std::vector<char> out(length);
        IOMemoryDescriptor* md = IOMemoryDescriptor::withAddressRange(address, length, kIODirectionIn, proc_task(p));
        EXPECT_EQ(md->prepare(), kIOReturnSuccess);
        EXPECT_EQ(md->readBytes(0, out.data(), length), length);
        md->release();
        return out;
    };
    // The word before apple[0] ends the environment vector; apple[0] points up to "executable_path=".
    const auto words = read(image.appleVector - 8, 16);
    uint64_t before, apple0;
    std::memcpy(&before, words.data(), 8);
    std::memcpy(&apple0, words.data() + 8, 8);
    EXPECT_EQ(before, 0u);
    EXPECT_GT(apple0, image.appleVector);
    const auto strings = read(apple0, size_t(top - apple0));
    std::vector<std::string> found;
    for (size_t i = 0; i < strings.size() && strings[i]; i += found.back().size() + 1)
        found.emplace_back(&strings[i]);
    EXPECT_EQ(found, (std::vector<std::string>{"executable_path=/usr/bin/java", "java", "-jar", "/opt/app.jar",
                                               "HOME=/Users/a", "ptr_munge="}));
    EXPECT_EQ(image.pathString, apple0 + 16);
    proc_rele(p);
}

TEST_F(SimProcessWorldTest, StructureImageHoldsWhatTheTestPlacedThere)
{
    SimProcess* sp = world.process(300);
    proc_t p = proc_find(300);
    sp->writeStructureWord64(17, reinterpret_cast<uintptr_t>(proc_task(p)));
    sp->writeStructureBytes(180 * 4, "Terminal-1234567", 16);
    sp->writeStructureWord32(180 + 15, CS_VALID | CS_HARD);
    size_t length = 0;
    const uint8_t* image = proc_structure(p, &length);
    ASSERT_NE(image, nullptr);
    ASSERT_GE(length, 196u * 4);
    int taskIndex = -1;
    for (size_t i = 0; i < 128 && (i + 1) * 8 <= length; ++i) {
        uint64_t word;
        std::memcpy(&word, image + i * 8, 8);
        if (word == reinterpret_cast<uintptr_t>(current_task()) || word == reinterpret_cast<uintptr_t>(proc_task(p))) {
            taskIndex = int(i);
            break;
        }
    }
    EXPECT_EQ(taskIndex, 17);
    uint32_t flags;
    std::memcpy(&flags, image + (180 + 15) * 4, 4);
    EXPECT_EQ(flags, uint32_t(CS_VALID | CS_HARD));
    // Values read from an image are checked before they are followed.
    auto* bogusTask = reinterpret_cast<task_t>(uintptr_t(0x1234560));
    EXPECT_EQ(get_bsdtask_info(bogusTask), nullptr);
    EXPECT_EQ(IOMemoryDescriptor::withAddressRange(0x1000, 8, kIODirectionIn, bogusTask), nullptr);
    auto* bogusVnode = reinterpret_cast<vnode_t>(uintptr_t(0x7654320));
    EXPECT_EQ(vnode_getwithref(bogusVnode), kEINVAL);
    EXPECT_EQ(ubc_cs_blob_get(bogusVnode, CPU_TYPE_ANY, 0), nullptr);
    proc_rele(p);
    EXPECT_EQ(proc_structure(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0u);
}

} // namespace
