// The user clients over IOKitLib's functions (in-process transport): the handshake, the check order of each
// external method, verification of the calling program, the daemon's wait and the pending requests, the
// blocking calls' end, argument sizes, the monitor's bits and the kernel message.

#include "UserClientFixture.h"

#include "FWKClientVerification.h"

#include "iokit/user/ReceivePort.h"
#include "kernel/Atomic.h"

#include <cstring>
#include <future>

using namespace KPI;
using namespace uctest;

namespace {

class UserClients : public UserClientFixture {};

TEST_F(UserClients, DaemonHandshakeGivesBuildSeedAndOneSessionSecret)
{
    Client daemon;
    ASSERT_EQ(open(kFWDaemonPID, kFWKClientTypeDaemon, &daemon), kIOReturnSuccess);
    char build[128];
    std::memset(build, 'x', sizeof build);
    ASSERT_EQ(daemon.structOut(kFWKMethodCopyBuildVersion, build, sizeof build), kIOReturnSuccess);
    EXPECT_STREQ(build, "4722");
    EXPECT_EQ(build[127], 0);
    ASSERT_EQ(daemon.handshake(), kIOReturnSuccess);

    uint64_t seed = 0;
    ASSERT_EQ(daemon.scalarOut(kFWKMethodFetchConnectionNameSeed, &seed), kIOReturnSuccess);
    EXPECT_EQ(seed, gFWKState->connectionNameSeed);
    EXPECT_NE(seed, kFWKInitialConnectionNameSeed); // replaced when the daemon authenticated

    uint8_t secret[16] = {}, again[16] = {};
    ASSERT_EQ(daemon.structOut(kFWKMethodCreateSessionSecret, secret, 16), kIOReturnSuccess);
    ASSERT_EQ(daemon.structOut(kFWKMethodCreateSessionSecret, again, 16), kIOReturnSuccess);
    EXPECT_EQ(std::memcmp(secret, again, 16), 0);
    EXPECT_NE(std::memcmp(secret, std::vector<uint8_t>(16, 0).data(), 16), 0);

    // A restarted daemon gets the secret of the first creation; an agent receives the same one.
    daemon.close();
    Client restarted = openAuthenticated(kFWDaemonPID, kFWKClientTypeDaemon);
    ASSERT_EQ(restarted.structOut(kFWKMethodCreateSessionSecret, again, 16), kIOReturnSuccess);
    EXPECT_EQ(std::memcmp(secret, again, 16), 0);
    Client agent = openAuthenticated(kFWAgentPID, kFWKClientTypeAgent);
    std::memset(again, 0, 16);
    ASSERT_EQ(agent.structOut(kFWKMethodFetchSessionSecret, again, 16), kIOReturnSuccess);
    EXPECT_EQ(std::memcmp(secret, again, 16), 0);
    Client monitor = openAuthenticated(kFWMonitorPID, kFWKClientTypeMonitor);
    EXPECT_EQ(monitor.scalarOut(kFWKMethodFetchConnectionNameSeed, &seed), kIOReturnSuccess);
}

TEST_F(UserClients, SessionSecretBeforeItsCreationIsNotReady)
{
    Client agent = openAuthenticated(kFWAgentPID, kFWKClientTypeAgent);
    uint8_t secret[16];
    EXPECT_EQ(agent.structOut(kFWKMethodFetchSessionSecret, secret, 16), kIOReturnNotReady);
}

TEST_F(UserClients, ChallengeAnswers)
{
    Client agent;
    ASSERT_EQ(open(kFWAgentPID, kFWKClientTypeAgent, &agent), kIOReturnSuccess);
    uint64_t value = 0;
    // Without asking for a challenge: the one made at start is unknown, a guess fails.
    const std::vector<uint8_t> guess = answerFor(std::vector<uint8_t>(16, 0).data(), kFWKClientTypeAgent);
    EXPECT_EQ(agent.structIn(kFWKMethodAuthenticate, guess.data(), 16), kIOReturnIsoTooOld);
    EXPECT_EQ(agent.scalarOut(kFWKMethodFetchConnectionNameSeed, &value), kIOReturnNotPermitted);
    // The monitor's constant does not answer an agent's challenge.
    uint8_t challenge[16];
    ASSERT_EQ(agent.structOut(kFWKMethodGetChallenge, challenge, 16), kIOReturnSuccess);
    std::vector<uint8_t> wrong = answerFor(challenge, kFWKClientTypeMonitor);
    EXPECT_EQ(agent.structIn(kFWKMethodAuthenticate, wrong.data(), 16), kIOReturnIsoTooOld);
    std::vector<uint8_t> right = answerFor(challenge, kFWKClientTypeAgent);
    EXPECT_EQ(agent.structIn(kFWKMethodAuthenticate, right.data(), 16), kIOReturnSuccess);
    // A later wrong answer leaves the client authenticated.
    EXPECT_EQ(agent.structIn(kFWKMethodAuthenticate, wrong.data(), 16), kIOReturnIsoTooOld);
    EXPECT_EQ(agent.scalarOut(kFWKMethodFetchConnectionNameSeed, &value), kIOReturnSuccess);
}

TEST_F(UserClients, AChallengeGivenToAnUnverifiedCallerCanNeverBeAnswered)
{
    Client agent;
    ASSERT_EQ(open(kFWAgentPID, kFWKClientTypeAgent, &agent), kIOReturnSuccess);
    clearVerified(kFWAgentPID);
    uint8_t challenge[16];
    ASSERT_EQ(agent.structOut(kFWKMethodGetChallenge, challenge, 16), kIOReturnSuccess);
    // Verified again (e.g. reopened), the answer to that challenge still fails: the client kept another.
    KPI::IOLockLock(FWKProcessTableLock());
    FWKProcessLookup(kFWAgentPID)->flags |= kFWKProcessVerified;
    KPI::IOLockUnlock(FWKProcessTableLock());
    std::vector<uint8_t> answer = answerFor(challenge, kFWKClientTypeAgent);
    EXPECT_EQ(agent.structIn(kFWKMethodAuthenticate, answer.data(), 16), kIOReturnIsoTooOld);
}

// --- verification of the opening program ---------------------------------------------------------------------------
class Verification;
struct OpenCase {
    const char* name;
    std::function<void(Verification*)> arrange;
    pid_t pid;
    uint32_t type;
    IOReturn expected;
    const char* logged;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class Verification : public UserClientFixture, public ::testing::WithParamInterface<OpenCase> {
public:
    using UserClientFixture::executables;
    using UserClientFixture::settingsFile;
    using UserClientFixture::start;
    using UserClientFixture::world;
};

TEST_P(Verification, OnlyTheProductsVerifiedProgramsOpen)
{
    const OpenCase& c = GetParam();
    if (c.arrange)
        c.arrange(this);
    Client client;
    EXPECT_EQ(open(c.pid, c.type, &client), c.expected);
    if (c.logged) {
        EXPECT_TRUE(KernelLog::contains(c.logged)) << c.logged << "\n" << ::testing::PrintToString(KernelLog::lines());
    }
    if (c.expected != kIOReturnSuccess) {
        EXPECT_FALSE(FWKClientPIDContains(c.pid));
        EXPECT_FALSE(processFlags(c.pid) & kFWKProcessVerified);
    }
}

namespace Arrange {
void resign(Verification* t, const std::string& identifier, const std::string& team)
{
    t->executables[kFWAgentPID]->setCodeSignature(0, CS_VALID, codeDirectory(identifier, team));
}
void restart(Verification* t, pid_t pid, const char* path, uid_t uid, uint32_t flags = kSignedFlags)
{
    t->start(pid, path, uid, flags);
}
// What another process of its user could do to the code `pid` runs (the kernel layer reads it on Linux).
void expose(Verification* t, pid_t pid, uint32_t exposure, const char* detail)
{
    t->world->process(pid)->setCodeExposure(exposure, detail);
}
void execCopy(Verification* t, const char* path, std::vector<uint8_t> bytes)
{
    SimExecutable* exe = t->world->addExecutable(path, std::move(bytes));
    exe->setCodeSignature(0, CS_VALID, productCodeDirectory());
    t->world->exec(kFWAgentPID, exe);
}
} // namespace Arrange

std::vector<uint8_t> changedAgent()
{
    std::vector<uint8_t> bytes = programBytes(kFWAgentPath);
    bytes[12345] ^= 1;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Verification,
    ::testing::Values(
        OpenCase{"daemon_as_root", {}, kFWDaemonPID, kFWKClientTypeDaemon, kIOReturnSuccess, nullptr},
        OpenCase{"every_other_type", {}, kFWMonitorPID, kFWKClientTypeMonitor, kIOReturnSuccess, nullptr},
        OpenCase{"daemon_run_by_another_user", [](Verification* t) { Arrange::restart(t, kFWDaemonPID, kFWDaemonPath, 501); },
                 kFWDaemonPID, kFWKClientTypeDaemon, kIOReturnNotPermitted, "not root"},
        OpenCase{"agent_asking_for_the_daemons_type", {}, kFWAgentPID, kFWKClientTypeDaemon, kIOReturnNotPermitted,
                 nullptr},
        OpenCase{"ad_hoc_signed",
                 [](Verification* t) { Arrange::restart(t, kFWAgentPID, kFWAgentPath, 501, kSignedFlags | CS_ADHOC); },
                 kFWAgentPID, kFWKClientTypeAgent, kIOReturnNotPermitted,
                 "<INFO> pid: 702 csflags: 0x303CS_VALID CS_ADHOC CS_HARD CS_KILL "},
        OpenCase{"without_hard_and_kill", [](Verification* t) { Arrange::restart(t, kFWAgentPID, kFWAgentPath, 501, CS_VALID); },
                 kFWAgentPID, kFWKClientTypeAgent, kIOReturnNotPermitted, "<INFO> pid: 702 csflags: 0x1CS_VALID "},
        OpenCase{"another_team", [](Verification* t) { Arrange::resign(t, "io.quorv.Ferrowall.agent", "OTHERTEAM1"); },
                 kFWAgentPID, kFWKClientTypeAgent, kIOReturnNotPermitted, "team: \"OTHERTEAM1\""},
        OpenCase{"another_identifier", [](Verification* t) { Arrange::resign(t, "com.example.agent", kFWKDefaultTeamIdentifier); },
                 kFWAgentPID, kFWKClientTypeAgent, kIOReturnNotPermitted, "identifier: \"com.example.agent\""},
        OpenCase{"identifier_and_team_ignore_case",
                 [](Verification* t) { Arrange::resign(t, "IO.QUORV.FERROWALL.Agent", "qv47fw22lx"); },
                 kFWAgentPID, kFWKClientTypeAgent, kIOReturnSuccess, nullptr},
        OpenCase{"unsigned", [](Verification* t) { t->executables[kFWAgentPID]->removeCodeSignature(); },
                 kFWAgentPID, kFWKClientTypeAgent, kIOReturnNotPermitted, "code directory: No"},
        OpenCase{"executable_changed_by_one_byte", [](Verification* t) { Arrange::execCopy(t, kFWAgentPath, changedAgent()); },
                 kFWAgentPID, kFWKClientTypeAgent, kIOReturnNotPermitted, "does not run the executable"},
        OpenCase{"copy_without_the_products_name",
                 [](Verification* t) { Arrange::execCopy(t, "/tmp/agent", programBytes(kFWAgentPath)); }, kFWAgentPID,
                 kFWKClientTypeAgent, kIOReturnNotPermitted, "does not run the executable"},
        OpenCase{"unknown_type", {}, kFWAgentPID, 4711, kIOReturnError, "unknown client type 4711"},
        // The program file is the product's, but other code could run in the process: a debugger of its user,
        // one attached now, a library its user may change, or a process whose mappings cannot be read.
        OpenCase{"traceable_by_its_user",
                 [](Verification* t) { Arrange::expose(t, kFWAgentPID, PROC_EXPOSED_DUMPABLE, "dumpable"); },
                 kFWAgentPID, kFWKClientTypeAgent, kIOReturnNotPermitted,
                 "pid 702 refused as a client: traceable by its user (dumpable)"},
        OpenCase{"traced_now",
                 [](Verification* t) { Arrange::expose(t, kFWDaemonPID, PROC_EXPOSED_TRACED, "traced by pid 9"); },
                 kFWDaemonPID, kFWKClientTypeDaemon, kIOReturnNotPermitted,
                 "pid 700 refused as a client: traced (traced by pid 9)"},
        OpenCase{"maps_code_its_user_may_change",
                 [](Verification* t) {
                     Arrange::expose(t, kFWAgentPID, PROC_EXPOSED_WRITABLE_CODE, "maps /home/u/evil.so");
                 },
                 kFWAgentPID, kFWKClientTypeAgent, kIOReturnNotPermitted,
                 "pid 702 refused as a client: runs code its user may change (maps /home/u/evil.so)"},
        OpenCase{"code_changed_in_memory",
                 [](Verification* t) {
                     Arrange::expose(t, kFWAgentPID, PROC_EXPOSED_CHANGED_CODE, "code of /usr/lib/libc.so.6 changed");
                 },
                 kFWAgentPID, kFWKClientTypeAgent, kIOReturnNotPermitted,
                 "pid 702 refused as a client: runs code changed in memory (code of /usr/lib/libc.so.6 changed)"},
        OpenCase{"code_cannot_be_checked",
                 [](Verification* t) {
                     Arrange::expose(t, kFWMonitorPID, PROC_EXPOSED_UNKNOWN, "mappings unreadable");
                 },
                 kFWMonitorPID, kFWKClientTypeMonitor, kIOReturnNotPermitted,
                 "pid 703 refused as a client: its code cannot be checked (mappings unreadable)"}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// Settings that are not root's alone name no program.
class UntrustedSettings : public UserClientFixture, public ::testing::WithParamInterface<std::pair<uid_t, uint32_t>> {
protected:
    void SetUp() override
    {
        loadClients = false;
        UserClientFixture::SetUp();
        settingsFile->setOwner(GetParam().first, GetParam().second);
        load();
        for (const Program& p : kPrograms)
            start(p.pid, p.path, p.uid);
    }
};

TEST_P(UntrustedSettings, AreIgnored)
{
    Client agent;
    EXPECT_EQ(open(kFWAgentPID, kFWKClientTypeAgent, &agent), kIOReturnNotPermitted);
    EXPECT_TRUE(KernelLog::contains("ignored: not a regular file owned by root"));
}

INSTANTIATE_TEST_SUITE_P(Files, UntrustedSettings,
                         ::testing::Values(std::make_pair(uid_t(501), 0644u), std::make_pair(uid_t(0), 0664u),
                                           std::make_pair(uid_t(0), 0646u)));

TEST_F(UserClients, ExecutingAgainClearsTheVerifiedBit)
{
    Client agent = openAuthenticated(kFWAgentPID, kFWKClientTypeAgent);
    EXPECT_TRUE(processFlags(kFWAgentPID) & kFWKProcessVerified);
    EXPECT_TRUE(FWKClientPIDContains(kFWAgentPID));
    uint64_t seed;
    EXPECT_EQ(agent.scalarOut(kFWKMethodFetchConnectionNameSeed, &seed), kIOReturnSuccess);
    world->exec(kFWAgentPID, executables[kFWAgentPID]); // the same program again
    EXPECT_FALSE(processFlags(kFWAgentPID) & kFWKProcessVerified);
    EXPECT_EQ(agent.scalarOut(kFWKMethodFetchConnectionNameSeed, &seed), kIOReturnNotPermitted);
    agent.close();
    EXPECT_FALSE(FWKClientPIDContains(kFWAgentPID));
}

TEST_F(UserClients, OtherProcessesMayNotTraceAClient)
{
    EXPECT_EQ(world->traceRequest(kSafariPID, kFWAgentPID), KAUTH_RESULT_DEFER);
    Client agent;
    ASSERT_EQ(open(kFWAgentPID, kFWKClientTypeAgent, &agent), kIOReturnSuccess);
    EXPECT_EQ(world->traceRequest(kSafariPID, kFWAgentPID), KAUTH_RESULT_DENY);
    EXPECT_EQ(world->traceRequest(kFWAgentPID, kFWAgentPID), KAUTH_RESULT_DEFER);
    agent.close();
    EXPECT_EQ(world->traceRequest(kSafariPID, kFWAgentPID), KAUTH_RESULT_DEFER);
}

// Where the kernel does not ask the listener (Linux), the client keeps others out itself (non-dumpable): one
// that has become traceable or traced since it opened is refused at the handshake, and so gets no secret.
TEST_F(UserClients, AClientThatBecameTraceableAfterItOpenedFailsTheHandshake)
{
    for (const uint32_t exposure : {uint32_t(PROC_EXPOSED_DUMPABLE), uint32_t(PROC_EXPOSED_TRACED)}) {
        SCOPED_TRACE(exposure);
        world->process(kFWAgentPID)->setCodeExposure(0);
        Client agent;
        ASSERT_EQ(open(kFWAgentPID, kFWKClientTypeAgent, &agent), kIOReturnSuccess);
        world->process(kFWAgentPID)->setCodeExposure(exposure, "since the open");
        EXPECT_EQ(agent.handshake(), kIOReturnIsoTooOld);
        uint8_t secret[16];
        EXPECT_EQ(agent.structOut(kFWKMethodFetchSessionSecret, secret, 16), kIOReturnNotPermitted);
        EXPECT_TRUE(KernelLog::contains("pid 702 refused as a client")) << ::testing::PrintToString(KernelLog::lines());
        agent.close();
    }
}

TEST_F(UserClients, AProcessStaysUntraceableWhileAnyOfItsClientsIsOpen)
{
    Client first, second;
    ASSERT_EQ(open(kFWAgentPID, kFWKClientTypeAgent, &first), kIOReturnSuccess);
    ASSERT_EQ(open(kFWAgentPID, kFWKClientTypeAgent, &second), kIOReturnSuccess);
    first.close();
    EXPECT_TRUE(FWKClientPIDContains(kFWAgentPID));
    EXPECT_EQ(world->traceRequest(kSafariPID, kFWAgentPID), KAUTH_RESULT_DENY);
    second.close();
    EXPECT_FALSE(FWKClientPIDContains(kFWAgentPID));
    EXPECT_EQ(world->traceRequest(kSafariPID, kFWAgentPID), KAUTH_RESULT_DEFER);
}

// --- the order of the checks of each method ------------------------------------------------------------------------
enum Condition : unsigned {
    kNone = 0,
    kUnauthenticated = 1, // the handshake was skipped
    kShuttingDown = 2,    // the extension is shutting down
    kUnverified = 4,      // the caller's process record lost its verified bit
    kNotRoot = 8,         // the daemon's process runs as another user now
};

struct CheckCase {
    uint32_t selector;
    pid_t pid; // whose client calls
    unsigned conditions;
    IOReturn expected;
    bool deauthenticates = false;
};

uint32_t typeOf(pid_t pid)
{
    switch (pid) {
    case kFWDaemonPID:
        return kFWKClientTypeDaemon;
    case kFWConfigurationPID:
        return kFWKClientTypeConfiguration;
    case kFWAgentPID:
        return kFWKClientTypeAgent;
    default:
        return kFWKClientTypeMonitor;
    }
}

// Each method called with well-formed arguments.
IOReturn callWellFormed(const Client& c, uint32_t selector)
{
    uint64_t scalar = 0;
    std::vector<uint8_t> out(4096);
    size_t outSize = 0;
    switch (selector) {
    case kFWKMethodWaitForNotification:
    case kFWKMethodIsFilterActive:
    case kFWKMethodFetchConnectionNameSeed:
        return c.scalarOut(selector, &scalar);
    case kFWKMethodCopyNextPendingRequest:
        return c.structOut(selector, out.data(), sizeof(EPi13));
    case kFWKMethodAnswerPendingRequest: {
        FWKPendingRequestAnswer a{424242, kFWKVerdictAllow};
        return c.structIn(selector, &a, sizeof a);
    }
    case kFWKMethodGetChallenge:
    case kFWKMethodFetchSessionSecret:
    case kFWKMethodCreateSessionSecret:
        return c.structOut(selector, out.data(), 16);
    case kFWKMethodUploadRuleTables: {
        FWKRuleTableUpload u{};
        return c.structIn(selector, &u, sizeof u);
    }
    case kFWKMethodReplaceExecutableRuleTables: {
        FWKRuleTableReplacement r{};
        return c.structIn(selector, &r, sizeof r);
    }
    case kFWKMethodAuthenticate: {
        uint8_t wrong[16] = {};
        return c.structIn(selector, wrong, 16);
    }
    case kFWKMethodSetFilterActive:
    case kFWKMethodSetMonitorInterest:
        return c.call(selector, {1});
    case kFWKMethodProcessDidExit:
        return c.call(selector, {12345});
    case kFWKMethodProcessExists:
        return c.call(selector, {uint64_t(kSafariPID)});
    case kFWKMethodCopyBuildVersion:
        return c.structOut(selector, out.data(), 128);
    case kFWKMethodCopySocketList: {
        FWKSocketListRequest r{0x10000, 100};
        return c.structIn(selector, &r, sizeof r);
    }
    case kFWKMethodGetProcessInfo: {
        FWKProcessInfoRequest r{0, 0, kSafariPID};
        outSize = sizeof(FWKTaskInfo);
        return c.call(selector, {}, &r, sizeof r, nullptr, 0, out.data(), &outSize);
    }
    case kFWKMethodWaitForUnattributedProcesses:
        return c.structOut(selector, out.data(), sizeof(FWKUnattributedProcesses));
    case kFWKMethodSetResponsibleProcesses: {
        FWKResponsibleProcesses r{};
        return c.structIn(selector, &r, sizeof r);
    }
    default:
        return c.call(selector);
    }
}

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << "selector " << c.selector << " of client " << c.pid << " conditions " << c.conditions;
}

class CheckOrder : public UserClientFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckOrder, ChecksRunInTheirOrder)
{
    const CheckCase& c = GetParam();
    Client client;
    ASSERT_EQ(open(c.pid, typeOf(c.pid), &client), kIOReturnSuccess);
    if (!(c.conditions & kUnauthenticated)) {
        ASSERT_EQ(client.handshake(), kIOReturnSuccess);
    }
    if (c.conditions & kUnverified)
        clearVerified(c.pid);
    if (c.conditions & kNotRoot)
        world->process(c.pid)->setUser(501);
    if (c.conditions & kShuttingDown)
        OSWriteAtomic(&gFWKState->shuttingDown, 1u);
    const IOReturn result = callWellFormed(client, c.selector);
    OSWriteAtomic(&gFWKState->shuttingDown, 0u);
    EXPECT_EQ(result, c.expected);

    // Whether the failed check also took the authentication away.
    KPI::IOLockLock(FWKProcessTableLock());
    FWKProcessLookup(c.pid)->flags |= kFWKProcessVerified;
    KPI::IOLockUnlock(FWKProcessTableLock());
    world->process(c.pid)->setUser(c.pid == kFWDaemonPID ? 0 : 501);
    uint64_t seed;
    const bool authenticated = client.scalarOut(kFWKMethodFetchConnectionNameSeed, &seed) == kIOReturnSuccess;
    if (!(c.conditions & kUnauthenticated)) {
        EXPECT_EQ(authenticated, !c.deauthenticates);
    }
}

constexpr pid_t D = kFWDaemonPID, A = kFWAgentPID, M = kFWMonitorPID, C = kFWConfigurationPID;

INSTANTIATE_TEST_SUITE_P(
    Methods, CheckOrder,
    ::testing::Values(
        // Methods that check nothing.
        CheckCase{kFWKMethodPing, A, kUnauthenticated | kShuttingDown | kUnverified, kIOReturnSuccess},
        CheckCase{kFWKMethodReserved11, A, kUnauthenticated | kShuttingDown | kUnverified, kIOReturnSuccess},
        CheckCase{kFWKMethodIsFilterActive, A, kUnauthenticated | kShuttingDown | kUnverified, kIOReturnSuccess},
        CheckCase{kFWKMethodProcessExists, A, kUnauthenticated | kShuttingDown | kUnverified, kIOReturnSuccess},
        // 6: A only; the configuration app answers at once.
        CheckCase{kFWKMethodWaitForNotification, D, kShuttingDown, kIOReturnAborted},
        CheckCase{kFWKMethodWaitForNotification, C, kUnauthenticated | kUnverified, kIOReturnSuccess},
        // 7: A, U, T, V flags (de-authenticates).
        CheckCase{kFWKMethodCopyNextPendingRequest, D, kShuttingDown | kUnauthenticated, kIOReturnAborted},
        CheckCase{kFWKMethodCopyNextPendingRequest, D, kUnauthenticated, kIOReturnNotPermitted},
        CheckCase{kFWKMethodCopyNextPendingRequest, A, kNone, kIOReturnNotPermitted},
        CheckCase{kFWKMethodCopyNextPendingRequest, D, kUnverified, kIOReturnNotPermitted, true},
        CheckCase{kFWKMethodCopyNextPendingRequest, D, kNotRoot, kIOReturnNotPermitted, true},
        CheckCase{kFWKMethodCopyNextPendingRequest, D, kNone, kIOReturnSuccess},
        // 8: A, U, T, V full (de-authenticates).
        CheckCase{kFWKMethodAnswerPendingRequest, D, kShuttingDown | kUnauthenticated, kIOReturnAborted},
        CheckCase{kFWKMethodAnswerPendingRequest, A, kNone, kIOReturnNotPermitted},
        CheckCase{kFWKMethodAnswerPendingRequest, D, kUnverified, kIOReturnNotPermitted, true},
        // 12: A, U, then the daemon's T and V answer an internal error; other classes do not upload.
        CheckCase{kFWKMethodUploadRuleTables, D, kShuttingDown | kUnauthenticated, kIOReturnAborted},
        CheckCase{kFWKMethodUploadRuleTables, D, kUnauthenticated, kIOReturnNotPermitted},
        CheckCase{kFWKMethodUploadRuleTables, A, kNone, kIOReturnUnsupported},
        CheckCase{kFWKMethodUploadRuleTables, D, kUnverified, kIOReturnInternalError},
        // 13: V full (de-authenticates), then the answer.
        CheckCase{kFWKMethodAuthenticate, A, kUnverified, kIOReturnNotPermitted, true},
        CheckCase{kFWKMethodAuthenticate, D, kNotRoot, kIOReturnNotPermitted, true},
        CheckCase{kFWKMethodAuthenticate, A, kShuttingDown, kIOReturnIsoTooOld},
        // 15: A, V full, then U.
        CheckCase{kFWKMethodFetchConnectionNameSeed, A, kShuttingDown | kUnverified, kIOReturnAborted},
        CheckCase{kFWKMethodFetchConnectionNameSeed, A, kUnverified | kUnauthenticated, kIOReturnNotPermitted},
        CheckCase{kFWKMethodFetchConnectionNameSeed, A, kUnauthenticated, kIOReturnNotPermitted},
        // 16: U before A, then T and V full (de-authenticates).
        CheckCase{kFWKMethodSetFilterActive, D, kShuttingDown | kUnauthenticated, kIOReturnNotPermitted},
        CheckCase{kFWKMethodSetFilterActive, D, kShuttingDown, kIOReturnAborted},
        CheckCase{kFWKMethodSetFilterActive, A, kNone, kIOReturnNotPermitted},
        CheckCase{kFWKMethodSetFilterActive, D, kUnverified, kIOReturnNotPermitted, true},
        CheckCase{kFWKMethodSetFilterActive, D, kNone, kIOReturnSuccess},
        // 17: A, U, T, V flags (keeps the authentication).
        CheckCase{kFWKMethodProcessDidExit, D, kShuttingDown | kUnauthenticated, kIOReturnAborted},
        CheckCase{kFWKMethodProcessDidExit, D, kUnverified, kIOReturnNotPermitted},
        CheckCase{kFWKMethodProcessDidExit, D, kNone, kIOReturnSuccess},
        // 18: U and V full.
        CheckCase{kFWKMethodFetchSessionSecret, A, kUnauthenticated, kIOReturnNotPermitted},
        CheckCase{kFWKMethodFetchSessionSecret, A, kUnverified, kIOReturnNotPermitted},
        // 19: T, V full, then the daemon's own authentication.
        CheckCase{kFWKMethodCreateSessionSecret, A, kNone, kIOReturnNotPermitted},
        CheckCase{kFWKMethodCreateSessionSecret, D, kUnauthenticated, kIOReturnNotPermitted},
        CheckCase{kFWKMethodCreateSessionSecret, D, kShuttingDown, kIOReturnSuccess},
        // 20 and 21: V full only.
        CheckCase{kFWKMethodCopyBuildVersion, A, kShuttingDown | kUnauthenticated, kIOReturnSuccess},
        CheckCase{kFWKMethodCopyBuildVersion, A, kUnverified, kIOReturnNotPermitted},
        CheckCase{kFWKMethodClose, A, kUnverified, kIOReturnNotPermitted},
        CheckCase{kFWKMethodClose, C, kUnauthenticated, kIOReturnSuccess},
        // 23: T, V flags, then the monitor's sizes, interest and U.
        CheckCase{kFWKMethodCopySocketList, D, kNone, kIOReturnNotPermitted},
        CheckCase{kFWKMethodCopySocketList, M, kUnverified, kIOReturnNotPermitted},
        CheckCase{kFWKMethodCopySocketList, M, kUnauthenticated, kIOReturnOffline},
        // 24: V flags.
        CheckCase{kFWKMethodGetProcessInfo, A, kShuttingDown | kUnauthenticated, kIOReturnSuccess},
        CheckCase{kFWKMethodGetProcessInfo, A, kUnverified, kIOReturnNotPermitted},
        // 25: A (not ready), T, V flags, U.
        CheckCase{kFWKMethodWaitForUnattributedProcesses, D, kShuttingDown | kUnauthenticated, kIOReturnNotReady},
        CheckCase{kFWKMethodWaitForUnattributedProcesses, A, kNone, kIOReturnNotPermitted},
        CheckCase{kFWKMethodWaitForUnattributedProcesses, D, kUnverified, kIOReturnNotPermitted},
        CheckCase{kFWKMethodWaitForUnattributedProcesses, D, kUnauthenticated, kIOReturnNotPermitted},
        // 26: A (not ready), T, V full, U.
        CheckCase{kFWKMethodSetResponsibleProcesses, D, kShuttingDown | kUnauthenticated, kIOReturnNotReady},
        CheckCase{kFWKMethodSetResponsibleProcesses, M, kNone, kIOReturnNotPermitted},
        CheckCase{kFWKMethodSetResponsibleProcesses, D, kUnauthenticated, kIOReturnNotPermitted},
        CheckCase{kFWKMethodSetResponsibleProcesses, D, kNone, kIOReturnSuccess},
        // 27: T, V full, U.
        CheckCase{kFWKMethodSetMonitorInterest, A, kNone, kIOReturnNotPermitted},
        CheckCase{kFWKMethodSetMonitorInterest, M, kUnverified | kUnauthenticated, kIOReturnNotPermitted},
        CheckCase{kFWKMethodSetMonitorInterest, M, kUnauthenticated, kIOReturnNotPermitted},
        CheckCase{kFWKMethodSetMonitorInterest, M, kShuttingDown, kIOReturnSuccess},
        // 28: as 12, but the daemon hears the kernel's own answer (an empty replacement: success).
        CheckCase{kFWKMethodReplaceExecutableRuleTables, D, kShuttingDown | kUnauthenticated, kIOReturnAborted},
        CheckCase{kFWKMethodReplaceExecutableRuleTables, D, kUnauthenticated, kIOReturnNotPermitted},
        CheckCase{kFWKMethodReplaceExecutableRuleTables, A, kNone, kIOReturnUnsupported},
        CheckCase{kFWKMethodReplaceExecutableRuleTables, M, kNone, kIOReturnUnsupported},
        CheckCase{kFWKMethodReplaceExecutableRuleTables, D, kUnverified, kIOReturnInternalError},
        CheckCase{kFWKMethodReplaceExecutableRuleTables, D, kNone, kIOReturnSuccess},
        // Past the table.
        CheckCase{kFWKMethodCount, D, kNone, kIOReturnUnsupported},
        CheckCase{1000, D, kNone, kIOReturnUnsupported}));

} // namespace

namespace {

// --- the daemon's wait and the pending requests --------------------------------------------------------------------
TEST_F(UserClients, DaemonWaitsForARequestReadsAndAnswersIt)
{
    Client daemon = openAuthenticated(kFWDaemonPID, kFWKClientTypeDaemon);
    ASSERT_EQ(daemon.call(kFWKMethodSetFilterActive, {1}), kIOReturnSuccess);
    uint64_t filterActive = 0;
    ASSERT_EQ(daemon.scalarOut(kFWKMethodIsFilterActive, &filterActive), kIOReturnSuccess);
    EXPECT_EQ(filterActive, 1u);

    std::promise<thread_t> started;
    auto startedFuture = started.get_future();
    uint64_t woken = 0;
    IOReturn waitResult = kIOReturnError;
    std::thread waiter([&] {
        started.set_value(current_thread());
        waitResult = daemon.scalarOut(kFWKMethodWaitForNotification, &woken);
    });
    const thread_t waiting = startedFuture.get();
    WaitChannels::waitUntilAsleep(waiting);
    EXPECT_EQ(WaitChannels::waitMessage(waiting), "io_quorv_uia");

    auto so = tcp(kSafariPID);
    SimCall connect = so->connect(kSafariPID, SimAddress::ipv4("203.0.113.7", 443));
    waiter.join(); // the filed request woke the daemon
    EXPECT_EQ(waitResult, kIOReturnSuccess);
    EXPECT_EQ(woken, 1u);
    connect.waitUntilAsleep(); // held for the daemon's answer

    EPi13 request{};
    ASSERT_EQ(daemon.structOut(kFWKMethodCopyNextPendingRequest, &request, sizeof request), kIOReturnSuccess);
    ASSERT_EQ(request.valid, 1);
    EXPECT_EQ(request.pid, kSafariPID);
    EXPECT_STREQ(request.path, kSafariPath);
    FWKPendingRequestAnswer answer{request.requestIdentifier, kFWKVerdictAllow};
    EXPECT_EQ(daemon.structIn(kFWKMethodAnswerPendingRequest, &answer, sizeof answer), kIOReturnSuccess);
    EXPECT_EQ(connect.wait(), 0);

    // The queue is empty now: success, and the record says so.
    std::memset(&request, 0xff, sizeof request);
    ASSERT_EQ(daemon.structOut(kFWKMethodCopyNextPendingRequest, &request, sizeof request), kIOReturnSuccess);
    EXPECT_EQ(request.valid, 0);
    // A verdict outside the enumeration is refused.
    FWKPendingRequestAnswer bad{request.requestIdentifier, 7};
    EXPECT_EQ(daemon.structIn(kFWKMethodAnswerPendingRequest, &bad, sizeof bad), kIOReturnBadArgument);
}

TEST_F(UserClients, AWakeBeforeTheWaitIsNotLost)
{
    Client daemon = openAuthenticated(kFWDaemonPID, kFWKClientTypeDaemon);
    FWKWakeClientWaiters(kFWKClientTypeDaemon); // e.g. a request filed while the daemon read the queue
    uint64_t woken = 0;
    EXPECT_EQ(daemon.scalarOut(kFWKMethodWaitForNotification, &woken), kIOReturnSuccess); // returns at once
    EXPECT_EQ(woken, 1u);
}

// --- blocked calls end when their client or the extension goes ------------------------------------------------------
struct Blocked {
    std::thread thread;
    std::atomic<bool> done{false};
    IOReturn result = kIOReturnError;
    uint64_t scalar = 99;
    FWKUnattributedProcesses list{};

    // Starts the call and returns once it sleeps (or, failing the test, once it returned at once).
    Blocked(const Client& c, uint32_t selector)
    {
        std::promise<thread_t> started;
        auto future = started.get_future();
        thread = std::thread([this, &started, c, selector] {
            started.set_value(current_thread());
            if (selector == kFWKMethodWaitForUnattributedProcesses)
                result = c.structOut(selector, &list, sizeof list);
            else
                result = c.scalarOut(selector, &scalar);
            done = true;
        });
        const thread_t t = future.get();
        while (!done && !WaitChannels::isAsleep(t))
            std::this_thread::yield();
        EXPECT_FALSE(done) << "the call returned at once: " << std::hex << result;
    }
    IOReturn join()
    {
        thread.join();
        return result;
    }
};

TEST_F(UserClients, ClosingAClientEndsItsBlockedCalls)
{
    struct Case {
        pid_t pid;
        uint32_t selector;
    } cases[] = {{kFWDaemonPID, kFWKMethodWaitForNotification},
                 {kFWAgentPID, kFWKMethodWaitForNotification},
                 {kFWMonitorPID, kFWKMethodWaitForNotification},
                 {kFWDaemonPID, kFWKMethodWaitForUnattributedProcesses}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        Client client = openAuthenticated(c.pid, typeOf(c.pid));
        FWKClearPostedMonitorEvents(0xffffffffu); // no list change is pending for the monitor
        Client other = openAuthenticated(kFWAgentPID, kFWKClientTypeAgent);
        Blocked mine(client, c.selector);
        Blocked others(other, kFWKMethodWaitForNotification);
        client.close();
        const IOReturn r = mine.join();
        if (c.selector == kFWKMethodWaitForUnattributedProcesses) {
            EXPECT_EQ(r, kIOReturnSuccess);
            EXPECT_EQ(mine.list.count, 0u);
        } else {
            EXPECT_EQ(r, kIOReturnAborted);
        }
        // A daemon's or monitor's end leaves the agents waiting; the end of an agent wakes the agents.
        if (c.pid == kFWAgentPID) {
            EXPECT_EQ(others.join(), kIOReturnSuccess);
        } else {
            FWKWakeClientWaiters(kFWKClientTypeAgent);
            EXPECT_EQ(others.join(), kIOReturnSuccess);
        }
        other.close();
    }
}

TEST_F(UserClients, UnloadingEndsBlockedCalls)
{
    Client daemon = openAuthenticated(kFWDaemonPID, kFWKClientTypeDaemon);
    Client monitor = openAuthenticated(kFWMonitorPID, kFWKClientTypeMonitor);
    ASSERT_EQ(monitor.call(kFWKMethodSetMonitorInterest, {1}), kIOReturnSuccess);
    FWKClearPostedMonitorEvents(0xffffffffu);
    Blocked daemonWait(daemon, kFWKMethodWaitForNotification);
    Blocked attribution(daemon, kFWKMethodWaitForUnattributedProcesses);
    Blocked monitorWait(monitor, kFWKMethodWaitForNotification);
    unload();
    EXPECT_EQ(daemonWait.join(), kIOReturnAborted);
    EXPECT_EQ(attribution.join(), kIOReturnSuccess);
    EXPECT_EQ(attribution.list.count, 0u);
    EXPECT_EQ(monitorWait.join(), kIOReturnAborted);
    // The connections are dead now.
    uint64_t value;
    EXPECT_EQ(daemon.scalarOut(kFWKMethodIsFilterActive, &value), MACH_SEND_INVALID_DEST);
}

// --- arguments ---------------------------------------------------------------------------------------------------
TEST_F(UserClients, ArgumentsOfTheWrongShapeAreRefused)
{
    Client daemon = openAuthenticated(kFWDaemonPID, kFWKClientTypeDaemon);
    struct Case {
        const char* name;
        uint32_t selector;
        std::vector<uint64_t> scalarsIn;
        size_t structIn;
        uint32_t scalarsOut;
        size_t structOut;
    };
    const Case cases[] = {
        {"ping with a scalar", kFWKMethodPing, {1}, 0, 0, 0},
        {"wait without a scalar out", kFWKMethodWaitForNotification, {}, 0, 0, 0},
        {"wait with two scalars out", kFWKMethodWaitForNotification, {}, 0, 2, 0},
        {"copy into a short record", kFWKMethodCopyNextPendingRequest, {}, 0, 0, 2115},
        {"copy into a long record", kFWKMethodCopyNextPendingRequest, {}, 0, 0, 4096},
        {"short answer", kFWKMethodAnswerPendingRequest, {}, 11, 0, 0},
        {"challenge into 8 bytes", kFWKMethodGetChallenge, {}, 0, 0, 8},
        {"upload of 23 bytes", kFWKMethodUploadRuleTables, {}, 23, 0, 0},
        {"replacement of 24 bytes", kFWKMethodReplaceExecutableRuleTables, {}, 24, 0, 0},
        {"answer of 17 bytes", kFWKMethodAuthenticate, {}, 17, 0, 0},
        {"filter switch without a value", kFWKMethodSetFilterActive, {}, 0, 0, 0},
        {"filter switch with two values", kFWKMethodSetFilterActive, {1, 1}, 0, 0, 0},
        {"build version into 127 bytes", kFWKMethodCopyBuildVersion, {}, 0, 0, 127},
        {"process info of 15 bytes", kFWKMethodGetProcessInfo, {}, 15, 0, 24},
        {"process info into 23 bytes", kFWKMethodGetProcessInfo, {}, 16, 0, 23},
        {"attribution into 43 bytes", kFWKMethodWaitForUnattributedProcesses, {}, 0, 0, 43},
        {"responsible list of 85 bytes", kFWKMethodSetResponsibleProcesses, {}, 85, 0, 0},
        {"socket list request of 4 bytes", kFWKMethodCopySocketList, {}, 4, 0, 0},
        {"more scalars than a call carries", kFWKMethodPing, std::vector<uint64_t>(17, 0), 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> in(c.structIn, 0), out(c.structOut, 0);
        std::vector<uint64_t> scalars(c.scalarsOut + 1, 0);
        size_t outSize = c.structOut;
        const IOReturn r = daemon.call(c.selector, c.scalarsIn, c.structIn ? in.data() : nullptr, c.structIn,
                                       c.scalarsOut ? scalars.data() : nullptr, c.scalarsOut,
                                       c.structOut ? out.data() : nullptr, c.structOut ? &outSize : nullptr);
        EXPECT_EQ(r, kIOReturnBadArgument) << c.name;
    }
    // Values that do not fit: a pid beyond the range, a list of 11 processes.
    EXPECT_EQ(daemon.call(kFWKMethodProcessDidExit, {uint64_t(1) << 40}), kIOReturnBadArgument);
    EXPECT_EQ(daemon.call(kFWKMethodProcessExists, {~uint64_t(0)}), kIOReturnNotFound);
    FWKResponsibleProcesses eleven{};
    eleven.count = 11;
    EXPECT_EQ(daemon.structIn(kFWKMethodSetResponsibleProcesses, &eleven, sizeof eleven), kIOReturnBadArgument);
    // A path buffer the caller does not have: the reply says no path was copied.
    FWKProcessInfoRequest request{0xdead0000, 0xffffffffu, kSafariPID};
    FWKTaskInfo info{};
    size_t infoSize = sizeof info;
    ASSERT_EQ(daemon.call(kFWKMethodGetProcessInfo, {}, &request, sizeof request, nullptr, 0, &info, &infoSize),
              kIOReturnSuccess);
    EXPECT_EQ(info.pid, kSafariPID);
    EXPECT_EQ(info.keyLength, 0u);
    // Still serving.
    uint64_t active = 7;
    EXPECT_EQ(daemon.scalarOut(kFWKMethodIsFilterActive, &active), kIOReturnSuccess);
}

TEST_F(UserClients, ProcessInfoCopiesThePathToTheCaller)
{
    Client monitor = openAuthenticated(kFWMonitorPID, kFWKClientTypeMonitor);
    world->process(kFWMonitorPID)->mapMemory(0x20000, std::vector<uint8_t>(64, 0xee));
    FWKProcessInfoRequest request{0x20000, 64, kSafariPID};
    FWKTaskInfo info{};
    size_t infoSize = sizeof info;
    ASSERT_EQ(monitor.call(kFWKMethodGetProcessInfo, {}, &request, sizeof request, nullptr, 0, &info, &infoSize),
              kIOReturnSuccess);
    EXPECT_EQ(info.keyLength, std::strlen(kSafariPath));
    const std::vector<uint8_t> copied = world->process(kFWMonitorPID)->memory(0x20000, std::strlen(kSafariPath) + 1);
    EXPECT_EQ(std::string(copied.begin(), copied.end() - 1), kSafariPath);
    EXPECT_EQ(copied.back(), 0);
    EXPECT_TRUE(info.processFlags & kFWKProcessSeenByMonitor); // asked by a monitor
    FWKProcessInfoRequest unknown{0, 0, 31337};
    EXPECT_EQ(monitor.call(kFWKMethodGetProcessInfo, {}, &unknown, sizeof unknown, nullptr, 0, &info, &infoSize),
              kIOReturnNotFound);
}

// --- the monitor --------------------------------------------------------------------------------------------------
TEST_F(UserClients, MonitorCopiesTheSocketListWithInterest)
{
    OSWriteAtomic(&gFWKState->ruleTableGeneration, uint16_t(1)); // past the start-up grace period
    Client monitor = openAuthenticated(kFWMonitorPID, kFWKClientTypeMonitor);
    EXPECT_EQ(FWKMonitorAllocationMask(), 1u); // the first monitor has the lowest bit
    SimProcess* process = world->process(kFWMonitorPID);
    constexpr user_addr_t kList = 0x30000;
    constexpr uint32_t kSize = 4096;
    process->mapMemory(kList, std::vector<uint8_t>(kSize, 0xee));
    const FWKSocketListRequest request{kList, kSize};
    auto copy = [&](const FWKSocketListRequest& r) {
        return monitor.structIn(kFWKMethodCopySocketList, &r, sizeof r);
    };
    EXPECT_EQ(copy(request), kIOReturnOffline);
    ASSERT_EQ(monitor.call(kFWKMethodSetMonitorInterest, {1}), kIOReturnSuccess);
    ASSERT_EQ(monitor.call(kFWKMethodSetMonitorInterest, {1}), kIOReturnSuccess); // counted once
    EXPECT_EQ(gFWKState->interestedMonitorCount, 1u);
    EXPECT_EQ(copy(request), kFWKSocketListNothingToReport); // no socket yet: nothing is copied
    EXPECT_EQ(process->memory(kList, kSize), std::vector<uint8_t>(kSize, 0xee));

    // The tool sends 5 bytes to 192.0.2.7:53.
    auto so = udp(kToolPID);
    auto query = [&] { return so->send(kToolPID, SimData::of("query", SimAddress::ipv4("192.0.2.7", 53))).wait(); };
    ASSERT_EQ(query(), 0);
    EXPECT_EQ(FWKPostedMonitorEvents(), 0xffffffffu);
    ASSERT_EQ(copy(request), kIOReturnSuccess);
    EXPECT_EQ(FWKPostedMonitorEvents(), 0xfffffffeu); // only the caller's bit is cleared
    // One group with its entry and the end of the list; nothing behind them is written.
    const std::vector<uint8_t> copied = process->memory(kList, kSize);
    FWKSocketConnectionGroup group{};
    FWKSocketConnectionEntry entry{};
    std::memcpy(&group, copied.data(), sizeof group);
    std::memcpy(&entry, copied.data() + sizeof group, sizeof entry);
    EXPECT_EQ(group.ownerPID, uint32_t(kToolPID));
    EXPECT_EQ(group.count, 1u);
    EXPECT_EQ(entry.sentBytes, 5u);
    // The only open monitor restarts the counters with each report.
    EXPECT_EQ(entry.kindFlags, kFWKPeerTraffic | kFWKPeerCountersRestarted);
    const size_t end = sizeof group + sizeof entry, written = end + sizeof group;
    EXPECT_EQ(std::vector<uint8_t>(copied.begin() + end, copied.begin() + written), std::vector<uint8_t>(sizeof group, 0));
    EXPECT_EQ(std::vector<uint8_t>(copied.begin() + written, copied.end()), std::vector<uint8_t>(kSize - written, 0xee));

    // Room for the entry but not for the end of the list: the answer says so and nothing is copied.
    constexpr user_addr_t kSmall = 0x40000;
    constexpr uint32_t kSmallSize = 120;
    process->mapMemory(kSmall, std::vector<uint8_t>(kSmallSize, 0xee));
    ASSERT_EQ(query(), 0);
    EXPECT_EQ(copy({kSmall, kSmallSize}), kFWKSocketListBufferTooSmall);
    EXPECT_EQ(process->memory(kSmall, kSmallSize), std::vector<uint8_t>(kSmallSize, 0xee));

    const FWKSocketListRequest cases[] = {{kList, 19}, {kList, kFWKSocketListMaximumSize + 1}, {0, kSize}};
    for (const FWKSocketListRequest& r : cases)
        EXPECT_EQ(copy(r), kIOReturnBadArgument) << r.size;
    ASSERT_EQ(query(), 0); // something to copy: the copy into the unmapped buffer is tried
    EXPECT_EQ(copy({0x90000, kSize}), kIOReturnVMError);

    ASSERT_EQ(monitor.call(kFWKMethodSetMonitorInterest, {0}), kIOReturnSuccess);
    EXPECT_EQ(gFWKState->interestedMonitorCount, 0u);
}

// Root's look-up (pid 100) and the tool's (user 501), seen by the monitor of user 501 and then by the same
// monitor running as root. What a call may show is decided by the user of that very call.
TEST_F(UserClients, AStandardUsersMonitorLearnsNothingOfOtherUsers)
{
    OSWriteAtomic(&gFWKState->ruleTableGeneration, uint16_t(1)); // past the start-up grace period
    Client monitor = openAuthenticated(kFWMonitorPID, kFWKClientTypeMonitor);
    ASSERT_EQ(monitor.call(kFWKMethodSetMonitorInterest, {1}), kIOReturnSuccess);
    SimProcess* process = world->process(kFWMonitorPID);
    constexpr user_addr_t kList = 0x30000, kPath = 0x20000;
    constexpr uint32_t kSize = 4096;
    auto rootLookup = udp(kDaemonPID);
    auto userLookup = udp(kToolPID);
    auto lookUp = [&] {
        ASSERT_EQ(rootLookup->send(kDaemonPID, SimData::of("root", SimAddress::ipv4("192.0.2.53", 53))).wait(), 0);
        ASSERT_EQ(userLookup->send(kToolPID, SimData::of("user", SimAddress::ipv4("192.0.2.53", 53))).wait(), 0);
    };
    // The owners of the groups a copy gives, newest socket first.
    auto owners = [&] {
        process->mapMemory(kList, std::vector<uint8_t>(kSize, 0));
        const FWKSocketListRequest request{kList, kSize};
        EXPECT_EQ(monitor.structIn(kFWKMethodCopySocketList, &request, sizeof request), kIOReturnSuccess);
        const std::vector<uint8_t> list = process->memory(kList, kSize);
        std::vector<uint32_t> found;
        for (size_t at = 0; at + sizeof(FWKSocketConnectionGroup) <= list.size();) {
            FWKSocketConnectionGroup g{};
            std::memcpy(&g, list.data() + at, sizeof g);
            if (g.socketIdentifier == 0)
                break;
            found.push_back(g.ownerPID);
            at += sizeof g + g.count * sizeof(FWKSocketConnectionEntry);
        }
        return found;
    };
    auto processInfo = [&](pid_t pid) {
        process->mapMemory(kPath, std::vector<uint8_t>(64, 0xee));
        FWKProcessInfoRequest request{kPath, 64, pid};
        FWKTaskInfo info{};
        size_t size = sizeof info;
        return monitor.call(kFWKMethodGetProcessInfo, {}, &request, sizeof request, nullptr, 0, &info, &size);
    };

    lookUp();
    EXPECT_EQ(owners(), std::vector<uint32_t>{uint32_t(kToolPID)});
    EXPECT_EQ(processInfo(kDaemonPID), kIOReturnNotPermitted);
    EXPECT_EQ(process->memory(kPath, 64), std::vector<uint8_t>(64, 0xee)); // no path of root's program
    EXPECT_EQ(processInfo(kToolPID), kIOReturnSuccess);

    process->setUser(0);
    lookUp();
    EXPECT_EQ(owners(), (std::vector<uint32_t>{uint32_t(kToolPID), uint32_t(kDaemonPID)}));
    EXPECT_EQ(processInfo(kDaemonPID), kIOReturnSuccess);
}

TEST_F(UserClients, MonitorsTakeOneBitEachAndThe33rdNone)
{
    std::vector<Client> monitors(33);
    for (size_t i = 0; i < monitors.size(); ++i)
        ASSERT_EQ(open(kFWMonitorPID, kFWKClientTypeMonitor, &monitors[i]), kIOReturnSuccess) << i;
    EXPECT_EQ(FWKMonitorAllocationMask(), 0xffffffffu);
    EXPECT_TRUE(KernelLog::contains("all 32 monitor bits are taken"));
    monitors[5].close();
    EXPECT_EQ(FWKMonitorAllocationMask(), ~(1u << 5));
    Client again;
    ASSERT_EQ(open(kFWMonitorPID, kFWKClientTypeMonitor, &again), kIOReturnSuccess);
    EXPECT_EQ(FWKMonitorAllocationMask(), 0xffffffffu);
}

TEST_F(UserClients, AMonitorWakesForItsBitAfterAChangeOfTheList)
{
    Client monitor = openAuthenticated(kFWMonitorPID, kFWKClientTypeMonitor);
    ASSERT_EQ(monitor.call(kFWKMethodSetMonitorInterest, {1}), kIOReturnSuccess);
    FWKClearPostedMonitorEvents(0xffffffffu);
    Blocked wait(monitor, kFWKMethodWaitForNotification);
    FWKPostMonitorEvent();
    EXPECT_EQ(wait.join(), kIOReturnSuccess);
    EXPECT_EQ(wait.scalar, 0u);
}

// --- the kernel message to the daemon -----------------------------------------------------------------------------
TEST_F(UserClients, SetupAssistantIsReportedToTheDaemonsPort)
{
    Client daemon = openAuthenticated(kFWDaemonPID, kFWKClientTypeDaemon);
    mach_port_t port = MACH_PORT_NULL;
    ASSERT_EQ(IOCreateReceivePort(0, &port), kIOReturnSuccess);
    {
        ThreadContext::ProcessScope scope(kFWDaemonPID);
        ASSERT_EQ(IOConnectSetNotificationPort(daemon.connect, 0, port, 0), kIOReturnSuccess);
    }
    // The agent may not take the daemon's port.
    Client agent = openAuthenticated(kFWAgentPID, kFWKClientTypeAgent);
    {
        ThreadContext::ProcessScope scope(kFWAgentPID);
        EXPECT_EQ(IOConnectSetNotificationPort(agent.connect, 0, port, 0), kIOReturnUnsupported);
    }
    SimExecutable* assistant =
        world->addExecutable("/System/Library/CoreServices/Setup Assistant.app/Contents/MacOS/Setup Assistant");
    SimProcessSpec spec;
    spec.pid = 900;
    world->spawn(spec);
    world->exec(900, assistant);
    FWKextMessageReceived message{};
    uint32_t received = 0;
    ASSERT_EQ(IOReceivePortReceive(port, &message, sizeof message, &received, 5000), kIOReturnSuccess);
    EXPECT_EQ(received, sizeof message);
    EXPECT_EQ(message.identifier, kFWKMessageSetupAssistantLaunched);
    EXPECT_EQ(message.value, 900u);
    daemon.close();
    mach_port_destroy(mach_task_self(), port);
}

} // namespace
