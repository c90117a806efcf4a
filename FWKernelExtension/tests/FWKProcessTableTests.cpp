// Process and executable records: classification of executable paths, attribution to responsible
// applications, the daemon's attribution of XPC services, the process-info method and the sweep.

#include "KextScenario.h"

#include <string_view>

using namespace KPI;
using namespace kexttest;

namespace {

class ProcessTables : public KextFixture {
protected:
    // Executes `path` in process `pid` (spawned by `parent`) the way the platform reports an exec.
    void execute(pid_t pid, const std::string& path, pid_t parent, uid_t uid = 501, pid_t group = 0)
    {
        SimProcessSpec spec;
        spec.pid = pid;
        spec.ppid = parent;
        spec.pgid = group;
        spec.uid = uid;
        world->spawn(spec);
        ThreadContext::ProcessScope scope(pid);
        world->exec(pid, world->addExecutable(path));
    }

    struct Snapshot {
        bool exists = false;
        std::string key;
        uint8_t executableFlags = 0;
        uint8_t flags = 0;
        int32_t responsiblePID = 0;
        uint32_t responsibleUID = 0;
        std::string plainKey;
    };
    Snapshot record(pid_t pid)
    {
        Snapshot s;
        IOLockLock(FWKProcessTableLock());
        if (FWKProcess* r = FWKProcessLookup(pid)) {
            s.exists = true;
            s.key.assign(FWKExecutableKey(r->executable), FWKExecutableKeyLength(r->executable));
            s.executableFlags = r->executable->flags;
            s.flags = r->flags;
            s.responsiblePID = r->responsiblePID;
            s.responsibleUID = r->responsibleUID;
            if (r->plainExecutable)
                s.plainKey.assign(FWKExecutableKey(r->plainExecutable), FWKExecutableKeyLength(r->plainExecutable));
        }
        IOLockUnlock(FWKProcessTableLock());
        return s;
    }
};

TEST(ExecutablePathClassification, FollowsTheBundleLayout)
{
    struct Case {
        const char* path;
        FWKPathKind kind;
    } cases[] = {
        {"/Applications/Safari.app/Contents/MacOS/Safari", kFWKPathApplication},
        {"/APPLICATIONS/Mail.APP/contents/macos/Mail", kFWKPathApplication},
        {"/Applications/Tool.app/Contents/Resources/helper", kFWKPathGeneral},
        {"/Applications/Big.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch", kFWKPathXPCService},
        {"/System/Library/Frameworks/Web.framework/Versions/A/Inner.app/Contents/MacOS/Inner", kFWKPathGeneral},
        {"/System/Library/Frameworks/Web.framework/XPCServices/Net.xpc/Contents/MacOS/Net", kFWKPathXPCService},
        {"/Library/Plugins/Thing.bundle/Contents/MacOS/Thing", kFWKPathApplication},
        {"/usr/bin/curl", kFWKPathGeneral},
        {".app/Contents/MacOS/", kFWKPathApplication},
        {"", kFWKPathGeneral},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FWKClassifyExecutablePath(c.path, int32_t(std::strlen(c.path))), c.kind) << c.path;
}

TEST_F(ProcessTables, ToolsStartedFromAnApplicationAreAttributedToIt)
{
    const std::string terminal = "/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal";
    execute(300, terminal, 1);
    execute(301, "/bin/bash", 300);
    execute(302, "/usr/bin/ssh", 301);
    execute(303, "/usr/sbin/daemonish", 1);

    Snapshot app = record(300);
    ASSERT_TRUE(app.exists);
    EXPECT_EQ(app.key, terminal);
    EXPECT_EQ(app.executableFlags, kFWKExecutableKindSet | kFWKExecutableApplication);

    Snapshot ssh = record(302);
    ASSERT_TRUE(ssh.exists);
    EXPECT_EQ(ssh.key, std::string("/usr/bin/ssh") + '\0' + terminal);
    EXPECT_EQ(ssh.plainKey, "/usr/bin/ssh");
    EXPECT_EQ(ssh.responsiblePID, 300);
    EXPECT_EQ(ssh.responsibleUID, 501u);
    // The attributed key takes the application's flags and is marked as attributed.
    EXPECT_EQ(ssh.executableFlags, kFWKExecutableKindSet | kFWKExecutableApplication | kFWKExecutableAttributedKey);

    Snapshot plain = record(303);
    EXPECT_EQ(plain.key, "/usr/sbin/daemonish");
    EXPECT_EQ(plain.responsiblePID, 0);
    EXPECT_EQ(plain.executableFlags, kFWKExecutableKindSet);
}

TEST_F(ProcessTables, SimulatorApplicationsGetTheirOwnKey)
{
    SimProcessSpec leader;
    leader.pid = 400;
    leader.name = "launchd_sim";
    world->spawn(leader);
    execute(401, "/Users/me/Library/Developer/CoreSimulator/Devices/X/data/Containers/Bundle/Application/Y/Maps.app/Maps",
            400, 501, 400);
    Snapshot s = record(401);
    EXPECT_EQ(s.key, "iOSSimulator.Maps.app/Maps");
    EXPECT_EQ(s.executableFlags, kFWKExecutableKindSet | kFWKExecutableIOSSimulatorApplication);
}

TEST_F(ProcessTables, XpcServicesWaitForTheDaemonsAttribution)
{
    execute(500, "/Applications/Mail.app/Contents/MacOS/Mail", 1);
    execute(510, "/Applications/Mail.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch", 1);
    ASSERT_TRUE(record(510).flags & kFWKProcessPendingXPC);
    int32_t pids[10] = {};
    ASSERT_EQ(FWKCollectPendingAttributions(pids, 10), 1u);
    EXPECT_EQ(pids[0], 510);

    FWKResponsibleProcesses tooMany{};
    tooMany.count = 11;
    tooMany.pid[0] = 510;
    tooMany.responsiblePID[0] = 500;
    FWKSetResponsibleProcesses(&tooMany);
    EXPECT_TRUE(record(510).flags & kFWKProcessPendingXPC) << "a list above 10 entries changes nothing";

    FWKResponsibleProcesses list{};
    list.count = 1;
    list.pid[0] = 510;
    list.responsiblePID[0] = 500;
    FWKSetResponsibleProcesses(&list);
    Snapshot s = record(510);
    EXPECT_FALSE(s.flags & kFWKProcessPendingXPC);
    EXPECT_EQ(s.responsiblePID, 500);
    EXPECT_EQ(s.key, std::string("/Applications/Mail.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch") + '\0'
                         + "/Applications/Mail.app/Contents/MacOS/Mail");
    EXPECT_EQ(s.plainKey, "/Applications/Mail.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch");
    EXPECT_EQ(FWKCollectPendingAttributions(pids, 10), 0u);
}

TEST_F(ProcessTables, AConnectingXpcServiceWaitsForItsAttribution)
{
    daemonAttached();
    Rule mailAllows;
    mailAllows.action = kFWKRuleActionAllow;
    mailAllows.path = "/Applications/Mail.app/Contents/MacOS/Mail";
    mailAllows.ranges = {{"0.0.0.0", "255.255.255.255"}};
    upload({}, {mailAllows});
    execute(500, "/Applications/Mail.app/Contents/MacOS/Mail", 1);
    execute(510, "/Applications/Mail.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch", 1);
    auto so = tcp(510);
    SimCall call = so->connect(510, SimAddress::ipv4("192.0.2.25", 993));
    call.waitUntilAsleep(); // on the attribution channel
    FWKUnattributedProcesses waiting{};
    ASSERT_EQ(FWKWaitForUnattributedProcesses(&waiting), 1u);
    EXPECT_EQ(waiting.pid[0], 510);
    FWKResponsibleProcesses list{};
    list.count = 1;
    list.pid[0] = 510;
    list.responsiblePID[0] = 500;
    FWKSetResponsibleProcesses(&list);
    // Attributed to Mail, whose table allows it.
    EXPECT_EQ(call.wait(), 0);
}

TEST_F(ProcessTables, UnattributedXpcServiceGoesOnAfterFourSeconds)
{
    daemonAttached();
    execute(510, "/Applications/Mail.app/Contents/XPCServices/Fetch.xpc/Contents/MacOS/Fetch", 1);
    auto so = tcp(510);
    SimCall call = so->connect(510, SimAddress::ipv4("192.0.2.25", 993));
    call.waitUntilAsleep();
    TimeSource::advanceMS(4000);
    call.waitUntilAsleep(); // now on its pending request
    EXPECT_FALSE(record(510).flags & kFWKProcessPendingXPC);
    EPi13 request = nextRequest();
    ASSERT_EQ(request.valid, 1);
    EXPECT_EQ(request.pid, 510);
    answer(request.requestIdentifier, kFWKVerdictDeny);
    EXPECT_EQ(call.wait(), kEHOSTDOWN);
}

TEST_F(ProcessTables, ProcessInfoCopiesAsMuchOfTheKeyAsFits)
{
    const std::string path = "/opt/tools/bin/thirty-chars-xx"; // 30 bytes
    ASSERT_EQ(path.size(), 30u);
    execute(520, path, 1);
    constexpr user_addr_t kBuffer = 0x7000;
    world->process(kDaemonPID)->mapMemory(kBuffer, std::vector<uint8_t>(64, 0xee));
    struct Case {
        uint32_t size;
        size_t copied;
    } cases[] = {{4, 4}, {30, 30}, {31, 31}, {64, 31}};
    for (const Case& c : cases) {
        world->process(kDaemonPID)->mapMemory(kBuffer, std::vector<uint8_t>(64, 0xee));
        FWKProcessInfoRequest request{kBuffer, c.size, 520};
        FWKTaskInfo info{};
        {
            ThreadContext::ProcessScope scope(kDaemonPID);
            ASSERT_EQ(FWKGetProcessInfo(&request, sizeof request, &info, sizeof info, false, nullptr), kIOReturnSuccess);
        }
        EXPECT_EQ(info.keyLength, 30u) << c.size;
        EXPECT_EQ(info.pid, 520);
        std::vector<uint8_t> memory = world->process(kDaemonPID)->memory(kBuffer, 64);
        std::string expected = path + std::string(1, '\0');
        EXPECT_EQ(std::string(memory.begin(), memory.begin() + c.copied), expected.substr(0, c.copied)) << c.size;
        EXPECT_EQ(memory[c.copied], 0xee) << c.size;
    }
    FWKProcessInfoRequest unknown{0, 0, 9999};
    FWKTaskInfo info{};
    EXPECT_EQ(FWKGetProcessInfo(&unknown, sizeof unknown, &info, sizeof info, false, nullptr), kIOReturnNotFound);
    EXPECT_EQ(FWKGetProcessInfo(&unknown, 12, &info, sizeof info, false, nullptr), kIOReturnBadArgument);
}

TEST_F(ProcessTables, ExitedProcessesAreSweptAfterTwoSweepsOrOneOnceSeen)
{
    execute(530, "/usr/bin/one", 1);
    execute(531, "/usr/bin/two", 1);
    FWKProcessInfoRequest request{0, 0, 531};
    FWKTaskInfo info{};
    ASSERT_EQ(FWKGetProcessInfo(&request, sizeof request, &info, sizeof info, true, nullptr), kIOReturnSuccess);
    EXPECT_EQ(info.processFlags & kFWKProcessSeenByMonitor, kFWKProcessSeenByMonitor);
    world->exit(530);
    world->exit(531);
    FWKProcessDidExit(530);
    EXPECT_TRUE(record(530).flags & kFWKProcessGone);
    FWKProcessSweep();
    EXPECT_TRUE(record(530).exists);
    EXPECT_FALSE(record(531).exists) << "seen by a monitor: gone at the first sweep";
    FWKProcessSweep();
    EXPECT_FALSE(record(530).exists);
    EXPECT_EQ(FWKProcessExists(530), kIOReturnNotFound);
    EXPECT_EQ(FWKProcessExists(kSafariPID), kIOReturnSuccess);
}

TEST_F(ProcessTables, NfsdStaysSpecialAcrossExecs)
{
    execute(540, "/sbin/nfsd", 1);
    ASSERT_TRUE(record(540).flags & kFWKProcessSpecial);
    {
        ThreadContext::ProcessScope scope(540);
        world->exec(540, world->addExecutable("/usr/bin/other"));
    }
    EXPECT_EQ(record(540).key, "/sbin/nfsd");
}

TEST_F(ProcessTables, ProcessesNotSeenExecutingAreRecoveredOnFirstUse)
{
    IOLockLock(FWKProcessTableLock());
    FWKProcess* r = FWKProcessLookupOrCreateByPID(kSafariPID);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(FWKExecutableKey(r->executable)), kSafariPath);
    EXPECT_EQ(r->executable->flags, kFWKExecutableKindSet | kFWKExecutableApplication);
    EXPECT_EQ(FWKProcessLookupOrCreateByPID(9999), nullptr);
    IOLockUnlock(FWKProcessTableLock());
}

} // namespace
