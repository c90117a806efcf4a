// Connections decided through the socket filter on the simulator: by uploaded rule tables, by the daemon's
// answers to pending requests, and by the start-up grace period.

#include "KextScenario.h"

#include "kernel/Atomic.h"

#include <algorithm>

using namespace KPI;
using namespace kexttest;

namespace {

class Decision : public KextFixture {};

Rule denyOut(uint64_t base, std::vector<Range> ranges, uint32_t priority = 100)
{
    Rule r;
    r.baseIdentifier = base;
    r.priority = priority;
    r.action = kFWKRuleActionDeny;
    r.ranges = std::move(ranges);
    return r;
}

Rule allowOut(uint64_t base, std::vector<Range> ranges, uint32_t priority = 100)
{
    Rule r = denyOut(base, std::move(ranges), priority);
    r.action = kFWKRuleActionAllow;
    return r;
}

struct ConnectCase {
    const char* name;
    pid_t pid;
    SimAddress to;
    bool v6Socket;
    errno_t expected;
};

TEST_F(Decision, RulesDecideOutgoingConnects)
{
    daemonAttached();
    Rule safariAllows = allowOut(40, {{"17.0.0.0", "17.255.255.255"}}, 10);
    safariAllows.path = kSafariPath;
    upload({denyOut(1, {{"17.0.0.0", "17.255.255.255"}}), allowOut(2, {{"10.0.0.0", "10.255.255.255"}}),
            denyOut(3, {{"2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"}}),
            allowOut(4, {{"fe80::", "fe80::ffff"}})},
           {safariAllows});
    const ConnectCase cases[] = {
        {"global deny", kToolPID, SimAddress::ipv4("17.1.2.3", 443), false, kEHOSTDOWN},
        {"global allow", kToolPID, SimAddress::ipv4("10.1.2.3", 80), false, 0},
        {"IPv4-mapped IPv6 takes the IPv4 rule", kToolPID, SimAddress::ipv6("::ffff:17.1.2.3", 443), true, kEHOSTDOWN},
        {"IPv6 deny", kToolPID, SimAddress::ipv6("2001:db8::5", 443), true, kEHOSTDOWN},
        {"link-local with embedded interface index", kToolPID, SimAddress::ipv6("fe80:4::10", 22), true, 0},
        {"executable's own rule wins by priority", kSafariPID, SimAddress::ipv4("17.1.2.3", 443), false, 0},
    };
    for (const ConnectCase& c : cases) {
        auto so = tcp(c.pid, c.v6Socket);
        ASSERT_TRUE(so);
        EXPECT_EQ(so->connect(c.pid, c.to).wait(), c.expected) << c.name;
    }
    EXPECT_EQ(FWKPendingRequestCount(), 0u);
}

// A tool started from an application is decided by its own rules for that application and by the
// application's rules; where both match, the rule with the smaller priority number decides, whichever table
// holds it.
TEST_F(Decision, AHelpersRulesAndItsApplicationsRulesDecideByPriority)
{
    daemonAttached();
    constexpr pid_t kHelperPID = 700;
    // The application runs, then starts the tool: the extension attributes the tool to it.
    auto execute = [&](pid_t pid, const char* path) {
        KPI::ThreadContext::ProcessScope scope(pid);
        world->exec(pid, world->addExecutable(path));
    };
    execute(kSafariPID, kSafariPath);
    KPI::SimProcessSpec helperSpec;
    helperSpec.pid = kHelperPID;
    helperSpec.ppid = kSafariPID;
    helperSpec.uid = 501;
    world->spawn(helperSpec);
    execute(kHelperPID, kToolPath);
    const struct {
        const char* name;
        uint8_t helperAction;
        uint32_t helperPriority;
        uint8_t applicationAction;
        uint32_t applicationPriority;
        errno_t expected;
    } cases[] = {
        {"helper's allow, smaller number", kFWKRuleActionAllow, 10, kFWKRuleActionDeny, 20, 0},
        {"application's deny, smaller number", kFWKRuleActionAllow, 20, kFWKRuleActionDeny, 10, kEHOSTDOWN},
        {"helper's deny, smaller number", kFWKRuleActionDeny, 10, kFWKRuleActionAllow, 20, kEHOSTDOWN},
        {"application's allow, smaller number", kFWKRuleActionDeny, 20, kFWKRuleActionAllow, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rule helper = allowOut(50, {{"17.0.0.0", "17.255.255.255"}}, c.helperPriority);
        helper.action = c.helperAction;
        helper.via = kToolPath;
        helper.path = kSafariPath;
        helper.blockFlags = kFWKRuleBlockViaProcess;
        Rule application = allowOut(51, {{"17.0.0.0", "17.255.255.255"}}, c.applicationPriority);
        application.action = c.applicationAction;
        application.path = kSafariPath;
        upload({}, {helper, application});
        auto so = tcp(kHelperPID);
        ASSERT_TRUE(so);
        EXPECT_EQ(so->connect(kHelperPID, SimAddress::ipv4("17.1.2.3", 443)).wait(), c.expected);
    }
    EXPECT_EQ(FWKPendingRequestCount(), 0u);
}

TEST_F(Decision, RefusedAcceptDropsTheConnectionSilently)
{
    daemonAttached();
    Rule denyIn;
    denyIn.action = kFWKRuleActionDeny;
    denyIn.flags = kFWKRuleIncoming | kFWKRuleAnyUser;
    denyIn.protocol = kIPPROTO_TCP;
    denyIn.firstPort = denyIn.lastPort = 22;
    denyIn.ranges = {{"0.0.0.0", "255.255.255.255"}};
    Rule allowIn = denyIn;
    allowIn.baseIdentifier = 2;
    allowIn.action = kFWKRuleActionAllow;
    allowIn.firstPort = allowIn.lastPort = 80;
    upload({denyIn, allowIn});

    for (uint16_t port : {22, 80}) {
        auto listener = tcp(kToolPID);
        ASSERT_EQ(listener->bind(kToolPID, SimAddress::ipv4("0.0.0.0", port)).wait(), 0);
        ASSERT_EQ(listener->listen(kToolPID).wait(), 0);
        // The connect-in on a listening socket decides nothing; the accept does, with the listening port.
        ASSERT_EQ(listener->incoming(SimAddress::ipv4("192.0.2.7", 50123)).wait(), 0);
        SimCallResult accepted = listener->accept(kToolPID).result();
        if (port == 22) {
            EXPECT_EQ(accepted.filterResult, kEJUSTRETURN);
            EXPECT_EQ(accepted.outcome, SimOutcome::Swallowed);
        } else {
            EXPECT_EQ(accepted.error, 0);
            EXPECT_TRUE(accepted.socket);
        }
    }
}

struct AnswerCase {
    const char* name;
    uint32_t verdict;
    std::vector<Rule> uploadBefore; // tables the daemon uploads before it answers
    errno_t expected;
};

TEST_F(Decision, UndecidedConnectWaitsForTheDaemonsAnswer)
{
    daemonAttached();
    const AnswerCase cases[] = {
        {"allow", kFWKVerdictAllow, {}, 0},
        {"deny", kFWKVerdictDeny, {}, kEHOSTDOWN},
        {"evaluate again after an allowing upload", kFWKVerdictEvaluateAgain,
         {allowOut(7, {{"203.0.113.0", "203.0.113.255"}})}, 0},
        {"evaluate again after a denying upload", kFWKVerdictEvaluateAgain,
         {denyOut(8, {{"203.0.113.0", "203.0.113.255"}})}, kEHOSTDOWN},
    };
    for (const AnswerCase& c : cases) {
        upload({}); // start from empty tables
        auto so = tcp(kSafariPID);
        SimCall call = so->connect(kSafariPID, SimAddress::ipv4("203.0.113.9", 8443));
        call.waitUntilAsleep();
        EPi13 request = nextRequest();
        ASSERT_EQ(request.valid, 1) << c.name;
        EXPECT_EQ(request.pid, kSafariPID);
        EXPECT_EQ(request.uid, 501u);
        EXPECT_EQ(request.protocol, kIPPROTO_TCP);
        EXPECT_EQ(request.flags, kFWKRequestApplication);
        EXPECT_STREQ(request.path, kSafariPath);
        EXPECT_EQ(request.remoteAddress[1], kFWKFamilyIPv4);
        EXPECT_EQ(request.remoteAddress[2] << 8 | request.remoteAddress[3], 8443);
        if (!c.uploadBefore.empty()) {
            // The upload itself wakes the waiter, which looks the new tables up at once.
            upload(c.uploadBefore);
            EXPECT_EQ(call.wait(), c.expected) << c.name;
            EXPECT_EQ(answer(request.requestIdentifier, c.verdict), kIOReturnSuccess) << c.name;
        } else {
            EXPECT_EQ(answer(request.requestIdentifier, c.verdict), kIOReturnSuccess) << c.name;
            EXPECT_EQ(call.wait(), c.expected) << c.name;
        }
        EXPECT_EQ(FWKPendingRequestCount(), 0u) << c.name;
    }
}

TEST_F(Decision, EvaluateAgainWithUnchangedTablesFilesTheSameRequestAgain)
{
    daemonAttached();
    auto so = tcp(kSafariPID);
    SimCall call = so->connect(kSafariPID, SimAddress::ipv4("198.51.100.1", 443));
    call.waitUntilAsleep();
    EPi13 first = nextRequest();
    ASSERT_EQ(answer(first.requestIdentifier, kFWKVerdictEvaluateAgain), kIOReturnSuccess);
    // The thread looks again, finds nothing and files the request under the same identifier.
    call.waitUntilAsleep();
    EPi13 again = nextRequest();
    ASSERT_EQ(again.valid, 1);
    EXPECT_EQ(again.requestIdentifier, first.requestIdentifier);
    EXPECT_EQ(answer(again.requestIdentifier, kFWKVerdictAllow), kIOReturnSuccess);
    EXPECT_EQ(call.wait(), 0);
}

TEST_F(Decision, InterruptedWaitReturnsTheCodeAndLeavesAnAbandonedRequest)
{
    daemonAttached();
    auto so = tcp(kSafariPID);
    SimCall call = so->connect(kSafariPID, SimAddress::ipv4("198.51.100.2", 443));
    call.waitUntilAsleep();
    ASSERT_TRUE(call.interrupt(kEINTR));
    EXPECT_EQ(call.wait(), kEINTR);
    EPi13 request = nextRequest();
    ASSERT_EQ(request.valid, 1);
    EXPECT_EQ(request.flags & kFWKRequestAbandoned, kFWKRequestAbandoned);
    // Nobody waits any more: an answer only removes it, and evaluate-again always succeeds.
    EXPECT_EQ(answer(request.requestIdentifier, kFWKVerdictAllow), kIOReturnNotFound);
    EXPECT_EQ(FWKPendingRequestCount(), 0u);
    EXPECT_EQ(answer(request.requestIdentifier, kFWKVerdictEvaluateAgain), kIOReturnSuccess);
}

// A call the kernel does not let wait (the system-wide driver's decision beyond its share, or a remote host's
// that has waited as long as it may: interruptThread with kEWOULDBLOCK) asks nobody. Declined before it
// begins, no request is filed and what the rules leave open is refused with that code; a rule still decides.
// Ended while its request waits, the request is withdrawn, not left for the daemon as abandoned.
TEST_F(Decision, ACallTheKernelDoesNotLetWaitAsksNobody)
{
    daemonAttached();
    upload({allowOut(9, {{"198.51.100.9", "198.51.100.9"}})});
    auto declinedConnect = [&](const char* address) {
        auto so = tcp(kSafariPID);
        return net
            ->run(kSafariPID,
                  [&, so] {
                      interruptThread(current_thread(), kEWOULDBLOCK);
                      SimCallResult r;
                      r.error = net->registry().connectOut(so.get(), SimAddress::ipv4(address, 443).get());
                      clearInterrupt();
                      return r;
                  })
            .wait();
    };
    EXPECT_EQ(declinedConnect("198.51.100.4"), kEWOULDBLOCK);
    EXPECT_EQ(FWKPendingRequestCount(), 0u) << "a question nobody waits for was asked";
    EXPECT_EQ(declinedConnect("198.51.100.9"), 0) << "the rule's answer";

    auto so = tcp(kSafariPID);
    SimCall call = so->connect(kSafariPID, SimAddress::ipv4("198.51.100.4", 443));
    call.waitUntilAsleep();
    ASSERT_EQ(FWKPendingRequestCount(), 1u);
    ASSERT_TRUE(call.interrupt(kEWOULDBLOCK));
    EXPECT_EQ(call.wait(), kEWOULDBLOCK);
    EXPECT_EQ(FWKPendingRequestCount(), 0u) << "the request of a wait the kernel ended stayed";
}

TEST_F(Decision, AbandonedRequestSurvivesAnUploadOnlyWhenItsProcessEnded)
{
    daemonAttached();
    for (bool processEnds : {false, true}) {
        spawn(700, "/usr/bin/nc", 1, 501);
        auto so = tcp(700);
        SimCall call = so->connect(700, SimAddress::ipv4("198.51.100.3", 25));
        call.waitUntilAsleep();
        call.interrupt(kEINTR);
        ASSERT_EQ(call.wait(), kEINTR);
        if (processEnds)
            world->exit(700);
        upload({});
        EXPECT_EQ(FWKPendingRequestCount(), processEnds ? 1u : 0u) << processEnds;
    }
}

TEST_F(Decision, IdenticalNonBlockingRequestsMergeIntoOne)
{
    daemonAttached();
    auto so = udp(kSafariPID);
    ASSERT_EQ(so->bind(kSafariPID, SimAddress::ipv4("0.0.0.0", 5353)).wait(), 0);
    SimData datagram = SimData::of("query", SimAddress::ipv4("192.0.2.53", 53));
    EXPECT_EQ(so->receive(datagram).result().filterResult, kERESTART);
    EPi13 first = nextRequest();
    ASSERT_EQ(first.valid, 1);
    EXPECT_EQ(first.flags, kFWKRequestApplication | kFWKRequestIncoming | kFWKRequestNonBlocking);
    EXPECT_EQ(first.remoteAddress[2] << 8 | first.remoteAddress[3], 5353) << "incoming data is decided by local port";

    TimeSource::advanceMS(1000);
    EXPECT_EQ(so->receive(datagram).result().filterResult, kERESTART);
    EXPECT_EQ(FWKPendingRequestCount(), 1u);
    EPi13 merged = nextRequest();
    EXPECT_EQ(merged.requestIdentifier, first.requestIdentifier);
    EXPECT_GT(merged.time, first.time);
    // A non-blocking request has nobody to wake.
    EXPECT_EQ(answer(first.requestIdentifier, kFWKVerdictAllow), kIOReturnNotFound);
}

TEST_F(Decision, UdpReplyToAHostSentToFirstPasses)
{
    daemonAttached();
    Rule out = allowOut(5, {{"192.0.2.53", "192.0.2.53"}});
    out.protocol = kIPPROTO_UDP;
    upload({out});
    auto so = udp(kSafariPID);
    ASSERT_EQ(so->send(kSafariPID, SimData::of("question", SimAddress::ipv4("192.0.2.53", 53))).wait(), 0);
    // No incoming rule exists for that host, but the datagram answers one the socket sent.
    EXPECT_EQ(so->receive(SimData::of("answer", SimAddress::ipv4("192.0.2.53", 53))).wait(), 0);
    EXPECT_EQ(FWKPendingRequestCount(), 0u);
}

TEST_F(Decision, NoDaemonRefusesWhatTheTablesLeaveOpen)
{
    FWKSetFilterActive(1);
    FWKDaemonClientStopped(kDaemonPID); // never started: nothing changes
    OSWriteAtomic(&gFWKState->askingActive, 0u);
    upload({allowOut(1, {{"10.0.0.0", "10.255.255.255"}})});
    EXPECT_EQ(tcp(kToolPID)->connect(kToolPID, SimAddress::ipv4("10.0.0.1", 80)).wait(), 0);
    EXPECT_EQ(tcp(kToolPID)->connect(kToolPID, SimAddress::ipv4("11.0.0.1", 80)).wait(), kEHOSTDOWN);
    EXPECT_EQ(FWKPendingRequestCount(), 0u);
}

TEST_F(Decision, DaemonsOwnUndecidedConnectionsAreRefused)
{
    daemonAttached();
    EXPECT_EQ(tcp(kDaemonPID)->connect(kDaemonPID, SimAddress::ipv4("11.0.0.1", 80)).wait(), kEHOSTDOWN);
    EXPECT_EQ(FWKPendingRequestCount(), 0u);
}

TEST_F(Decision, StartUpGracePeriodRefusesNonLocalTrafficOnly)
{
    // Filtering is off, no daemon and no tables: the first 60 s after load.
    auto in = udp(kSafariPID);
    ASSERT_EQ(in->bind(kSafariPID, SimAddress::ipv4("0.0.0.0", 6000)).wait(), 0);
    EXPECT_EQ(in->receive(SimData::of("x", SimAddress::ipv4("17.1.2.3", 7000))).result().filterResult, kERESTART);
    EXPECT_EQ(in->receive(SimData::of("x", SimAddress::ipv4("127.0.0.1", 7000))).wait(), 0);
    auto out = udp(kSafariPID);
    SimCallResult refused = out->send(kSafariPID, SimData::of("x", SimAddress::ipv4("17.1.2.3", 7000))).result();
    EXPECT_EQ(refused.outcome, SimOutcome::Swallowed);
    EXPECT_EQ(out->send(kSafariPID, SimData::of("x", SimAddress::ipv6("::1", 7000))).wait(), 0);

    TimeSource::advance(61ull * 1000000000ull);
    EXPECT_EQ(in->receive(SimData::of("x", SimAddress::ipv4("17.1.2.3", 7000))).wait(), 0);
    EXPECT_EQ(out->send(kSafariPID, SimData::of("x", SimAddress::ipv4("17.1.2.3", 7000))).wait(), 0);
}

TEST_F(Decision, PendingRequestRecordsAreValidated)
{
    daemonAttached();
    EXPECT_EQ(nextRequest().valid, 0);
    EXPECT_EQ(answer(0, kFWKVerdictAllow), kIOReturnBadArgument);
    EXPECT_EQ(answer(5, 4), kIOReturnBadArgument);
    EXPECT_EQ(answer(5, kFWKVerdictRequeue), kIOReturnNotFound);
    EXPECT_EQ(FWKAnswerPendingRequest(nullptr), kIOReturnBadArgument);
}

TEST_F(Decision, SwitchingTheFilterOffReleasesWaitersWithDeny)
{
    daemonAttached();
    auto so = tcp(kSafariPID);
    SimCall call = so->connect(kSafariPID, SimAddress::ipv4("198.51.100.4", 443));
    call.waitUntilAsleep();
    runThroughSleeps([] { FWKSetFilterActive(0); }, {50});
    EXPECT_EQ(call.wait(), kEHOSTDOWN);
    EXPECT_EQ(FWKPendingRequestCount(), 0u);
}

TEST_F(Decision, AllowedPeersAreRememberedUntilTheNextUpload)
{
    daemonAttached();
    upload({allowOut(1, {{"192.0.2.0", "192.0.2.255"}})});
    auto so = udp(kSafariPID);
    SimData datagram = SimData::of("x", SimAddress::ipv4("192.0.2.7", 9));
    EXPECT_EQ(so->send(kSafariPID, datagram).wait(), 0);
    EXPECT_EQ(so->send(kSafariPID, datagram).wait(), 0);
    // New tables empty the cache: the peer is decided again, now by a deny rule.
    upload({denyOut(2, {{"192.0.2.0", "192.0.2.255"}})});
    EXPECT_EQ(so->send(kSafariPID, datagram).wait(), kEHOSTDOWN);
}

TEST_F(Decision, FilingARequestWakesTheDaemonsWait)
{
    daemonAttached();
    uint64_t woken = 0;
    IOReturn waitResult = kIOReturnError;
    std::promise<thread_t> started;
    auto startedFuture = started.get_future();
    std::thread daemonThread([&] {
        ThreadContext::ProcessScope scope(kDaemonPID);
        started.set_value(current_thread());
        waitResult = FWKWaitForUIAttention(nullptr, &woken);
    });
    WaitChannels::waitUntilAsleep(startedFuture.get());
    auto so = tcp(kSafariPID);
    SimCall call = so->connect(kSafariPID, SimAddress::ipv4("198.51.100.9", 443));
    daemonThread.join(); // returns because the request was filed
    EXPECT_EQ(waitResult, kIOReturnSuccess);
    EXPECT_EQ(woken, 1u);
    call.waitUntilAsleep();
    EPi13 request = nextRequest();
    ASSERT_EQ(request.valid, 1);
    answer(request.requestIdentifier, kFWKVerdictAllow);
    EXPECT_EQ(call.wait(), 0);
}

TEST_F(Decision, ManyWaitersAnsweredWhileTablesChange)
{
    daemonAttached();
    constexpr int kCalls = 16;
    std::vector<std::shared_ptr<SimSocket>> sockets;
    std::vector<SimCall> calls;
    for (int i = 0; i < kCalls; ++i) {
        sockets.push_back(tcp(kSafariPID));
        std::string address = "198.51.100." + std::to_string(10 + i);
        calls.push_back(sockets.back()->connect(kSafariPID, SimAddress::ipv4(address.c_str(), 443)));
    }
    for (SimCall& c : calls)
        c.waitUntilAsleep();
    ASSERT_EQ(FWKPendingRequestCount(), size_t(kCalls));
    // An upload that decides nothing wakes every waiter; each files its request again.
    upload({});
    for (SimCall& c : calls)
        c.waitUntilAsleep();
    ASSERT_EQ(FWKPendingRequestCount(), size_t(kCalls));
    // The daemon cycles through the queue and answers every other request; a second upload allows the rest.
    std::vector<uint64_t> seen;
    for (int i = 0; i < kCalls; ++i) {
        EPi13 request = nextRequest();
        ASSERT_EQ(request.valid, 1);
        seen.push_back(request.requestIdentifier);
        if (i % 2 == 0) {
            EXPECT_EQ(answer(request.requestIdentifier, kFWKVerdictDeny), kIOReturnSuccess);
        }
    }
    upload({allowOut(9, {{"198.51.100.0", "198.51.100.255"}})});
    int denied = 0, allowed = 0;
    for (SimCall& c : calls) {
        errno_t e = c.wait();
        denied += e == kEHOSTDOWN;
        allowed += e == 0;
    }
    EXPECT_EQ(denied, kCalls / 2);
    EXPECT_EQ(allowed, kCalls / 2);
    EXPECT_EQ(FWKPendingRequestCount(), 0u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "each request seen once per cycle";
}

} // namespace

namespace {

Rule denyIn(uint64_t base, std::vector<Range> ranges)
{
    Rule r = denyOut(base, std::move(ranges));
    r.flags = kFWKRuleIncoming | kFWKRuleAnyUser;
    return r;
}

struct KernelTrafficCase {
    const char* name;
    bool incoming;
    const char* peer;
    errno_t expected; // the filter's answer
};

// Sockets without owner (made by the kernel) are decided for the kernel's own process: rules apply, and what
// they leave open passes without a request, incoming or outgoing.
TEST_F(Decision, TrafficOfSocketsWithoutOwnerIsDecidedForTheKernel)
{
    daemonAttached();
    upload({denyOut(1, {{"198.51.100.0", "198.51.100.255"}}), denyIn(2, {{"198.51.100.0", "198.51.100.255"}})});
    const KernelTrafficCase cases[] = {
        {"outgoing, undecided", false, "192.0.2.1", 0},
        {"outgoing, denied by a rule", false, "198.51.100.7", kEHOSTDOWN},
        {"incoming, undecided", true, "192.0.2.1", 0},
        {"incoming, denied by a rule", true, "198.51.100.7", kERESTART},
    };
    for (const KernelTrafficCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.incoming) {
            auto so = tcp(0);
            ASSERT_TRUE(so);
            ASSERT_EQ(so->connectIn(SimAddress::ipv4(c.peer, 40000)).wait(), 0);
            EXPECT_EQ(so->receive(SimData::of("data", SimAddress::ipv4(c.peer, 40000))).result().filterResult,
                      c.expected);
        } else {
            auto so = udp(0);
            ASSERT_TRUE(so);
            EXPECT_EQ(so->send(0, SimData::of("data", SimAddress::ipv4(c.peer, 53))).result().filterResult,
                      c.expected);
        }
        EXPECT_EQ(FWKPendingRequestCount(), 0u);
    }
}

// Data that the kernel sends on a socket whose owner has exited has no process to decide for: only a rule can
// let it pass; otherwise it is refused (with kIOReturnError), and nothing is filed.
TEST_F(Decision, KernelDataOnASocketWhoseOwnerExitedNeedsARule)
{
    daemonAttached();
    upload({allowOut(1, {{"192.0.2.1", "192.0.2.1"}})});
    auto so = udp(kToolPID);
    ASSERT_TRUE(so);
    ASSERT_TRUE(world->exit(kToolPID));
    EXPECT_EQ(so->send(0, SimData::of("data", SimAddress::ipv4("192.0.2.1", 53))).result().filterResult, 0);
    EXPECT_EQ(so->send(0, SimData::of("data", SimAddress::ipv4("192.0.2.2", 53))).result().filterResult,
              errno_t(kIOReturnError));
    EXPECT_EQ(FWKPendingRequestCount(), 0u);
}

TEST_F(Decision, RequestIdentifiersStartAtOneInEveryLoad)
{
    for (int load = 0; load < 2; ++load) {
        if (load > 0) {
            unload();
            io_quorv_FWNKE::moduleStop(); // as the kext's stop entry does
            this->load();
        }
        daemonAttached();
        auto so = udp(kSafariPID);
        ASSERT_EQ(so->bind(kSafariPID, SimAddress::ipv4("0.0.0.0", 5353)).wait(), 0);
        EXPECT_EQ(so->receive(SimData::of("query", SimAddress::ipv4("192.0.2.53", 53))).result().filterResult,
                  kERESTART);
        EXPECT_EQ(nextRequest().requestIdentifier, 1u) << "load " << load;
    }
}

} // namespace
