// Packet capture on the simulator: who may open a capture client, what reaches the clients' queues, and how
// held data waits for the acknowledgements of every client that holds it, or for its deadline. The last
// tests use the clients from a program through the socket transport of the IOKit layer. The capturing
// program is one of the product's signed programs, verified by an earlier open of its own client type.

#include "UserClientFixture.h"

#include "FWKClientVerification.h"
#include "FWKPacketCapture.h"
#include "IORegistryDescriptorC5.h"

#include "iokit/BufferMemoryDescriptor.h"
#include "iokit/UserClientServer.h"
#include "iokit/user/IODataQueueClient.h"
#include "iokit/user/IOKitLib.h"
#include "iokit/user/SocketTransport.h"
#include "kernel/Atomic.h"
#include "kernel/sim/SimMbuf.h"

#include <grp.h>
#include <unistd.h>

using namespace KPI;
using namespace uctest;

namespace {

constexpr pid_t kCapturePID = kFWDaemonPID; // root, an administrator: it captures every user's sockets

struct Entry {
    std::vector<uint8_t> bytes;
};

class Capture : public UserClientFixture {
protected:
    void SetUp() override
    {
        UserClientFixture::SetUp();
        OSWriteAtomic(&gFWKState->ruleTableGeneration, uint16_t(1)); // past the start-up grace period
        verifyByOpening(kCapturePID, kFWKClientTypeDaemon);
    }
    void TearDown() override
    {
        for (IO::UserClient* c : clients)
            close(c);
        clients.clear();
        UserClientFixture::TearDown();
    }

    // The capturing program's executable signed by `team` from now on (the peer check reads it at each call).
    void signCapturer(const char* team)
    {
        executables[kCapturePID]->setCodeSignature(0, CS_VALID, codeDirectory(kTestSigningIdentifier, team));
    }
    void createRecord(pid_t pid)
    {
        IOLockLock(FWKProcessTableLock());
        EXPECT_NE(FWKProcessLookupOrCreateByPID(pid), nullptr);
        IOLockUnlock(FWKProcessTableLock());
    }

    IOReturn open(pid_t pid, IO::UserClient** client)
    {
        ThreadContext::ProcessScope scope(pid);
        return service->newUserClient(world->process(pid)->taskObject(), nullptr, kFWKClientTypePacketCapture,
                                      nullptr, client);
    }
    // An open, registered client of the daemon's process (or of `pid`'s).
    IORegistryDescriptorC5* client(FWSniffMatchPattern pattern, pid_t pid = kCapturePID)
    {
        IO::UserClient* c = nullptr;
        EXPECT_EQ(open(pid, &c), kIOReturnSuccess);
        if (!c)
            return nullptr;
        clients.push_back(c);
        EXPECT_EQ(setPattern(c, pattern, pid), kIOReturnSuccess);
        return static_cast<IORegistryDescriptorC5*>(c);
    }
    static IOReturn setPattern(IO::UserClient* c, const FWSniffMatchPattern& pattern, pid_t caller = kCapturePID)
    {
        ThreadContext::ProcessScope scope(caller);
        IO::ExternalMethodArguments a;
        a.structureInput = &pattern;
        a.structureInputSize = sizeof pattern;
        return c->externalMethod(kFWKCaptureMethodSetMatchPattern, &a);
    }
    static IOReturn acknowledge(IO::UserClient* c, uint64_t id)
    {
        FWKCaptureAcknowledgement ack{id, 0};
        IO::ExternalMethodArguments a;
        a.structureInput = &ack;
        a.structureInputSize = sizeof ack;
        return c->externalMethod(kFWKCaptureMethodAcknowledge, &a);
    }
    static void close(IO::UserClient* c)
    {
        c->clientClose();
        c->release();
    }
    // Everything waiting in the client's queue.
    static std::vector<Entry> drain(IO::UserClient* c)
    {
        IO::BufferMemoryDescriptor* memory = nullptr;
        EXPECT_EQ(c->clientMemoryForType(0, nullptr, &memory), kIOReturnSuccess);
        std::vector<Entry> entries;
        if (!memory)
            return entries;
        auto* queue = static_cast<IODataQueueMemory*>(memory->getBytesNoCopy());
        std::vector<uint8_t> buffer(kFWKCaptureQueueEntrySize * 2);
        for (;;) {
            uint32_t size = uint32_t(buffer.size());
            if (IODataQueueDequeue(queue, buffer.data(), &size) != kIOReturnSuccess)
                break;
            entries.push_back({std::vector<uint8_t>(buffer.begin(), buffer.begin() + size)});
        }
        memory->release();
        return entries;
    }
    static uint64_t packetsLost(IO::UserClient* c)
    {
        uint64_t lost = 0;
        IO::ExternalMethodArguments a;
        a.scalarOutput = &lost;
        a.scalarOutputCount = 1;
        EXPECT_EQ(c->externalMethod(kFWKCaptureMethodPacketsLost, &a), kIOReturnSuccess);
        return lost;
    }
    static FWSniffedPacketHeader header(const Entry& e)
    {
        FWSniffedPacketHeader h{};
        if (e.bytes.size() == sizeof h)
            std::memcpy(&h, e.bytes.data(), sizeof h);
        return h;
    }
    static FWSniffMatchPattern dnsPattern(uint32_t holdMS = 0)
    {
        FWSniffMatchPattern p{};
        p.protocol = kIPPROTO_UDP;
        p.port = 53;
        p.msd = holdMS;
        return p;
    }
    static size_t injectedIn(const std::shared_ptr<SimSocket>& so)
    {
        size_t n = 0;
        for (const SimDelivery& d : so->deliveries())
            n += d.direction == SimDelivery::In && d.injected;
        return n;
    }
    static SimData answer(const char* text = "answer")
    {
        return SimData::of(text, SimAddress::ipv4("192.0.2.7", 53));
    }

    std::vector<IO::UserClient*> clients;
};

TEST_F(Capture, OnlyAVerifiedProcessOpensAClient)
{
    struct Case {
        const char* name;
        pid_t pid;
        const char* capturerTeam; // the team that signed the capturing program's executable
        IOReturn expected;
    } cases[] = {
        {"peer check fails: signed by another team since its verification", kCapturePID, "OTHERTEAM1",
         kIOReturnNotPermitted},
        {"product's program never verified by an open", kFWAgentPID, kFWKDefaultTeamIdentifier, kIOReturnNotPermitted},
        {"another program", kToolPID, kFWKDefaultTeamIdentifier, kIOReturnNotPermitted},
        {"verified", kCapturePID, kFWKDefaultTeamIdentifier, kIOReturnSuccess},
    };
    for (const Case& c : cases) {
        signCapturer(c.capturerTeam);
        IO::UserClient* opened = nullptr;
        EXPECT_EQ(open(c.pid, &opened), c.expected) << c.name;
        EXPECT_EQ(opened != nullptr, c.expected == kIOReturnSuccess) << c.name;
        // An open client's process may not be traced by others.
        EXPECT_EQ(FWKClientPIDContains(c.pid), c.expected == kIOReturnSuccess) << c.name;
        if (opened)
            close(opened);
        EXPECT_FALSE(FWKClientPIDContains(c.pid)) << c.name;
    }
    // Executed anew, the program must open its own client type again first.
    world->exec(kCapturePID, executables[kCapturePID]);
    IO::UserClient* opened = nullptr;
    EXPECT_EQ(open(kCapturePID, &opened), kIOReturnNotPermitted);
    verifyByOpening(kCapturePID, kFWKClientTypeDaemon);
    EXPECT_EQ(open(kCapturePID, &opened), kIOReturnSuccess);
    if (opened)
        close(opened);
}

// Two programs capture: the daemon (its DNS names) and the network monitor (its pcap files). The other
// programs of the product, verified as what they are, may not.
TEST_F(Capture, OnlyTheDaemonAndTheMonitorOpenAClient)
{
    struct Case {
        pid_t pid;
        uint32_t verifiedAs;
        IOReturn expected;
    } cases[] = {
        {kFWDaemonPID, kFWKClientTypeDaemon, kIOReturnSuccess},
        {kFWMonitorPID, kFWKClientTypeMonitor, kIOReturnSuccess},
        {kFWConfigurationPID, kFWKClientTypeConfiguration, kIOReturnNotPermitted},
        {kFWAgentPID, kFWKClientTypeAgent, kIOReturnNotPermitted},
    };
    for (const Case& c : cases) {
        verifyByOpening(c.pid, c.verifiedAs);
        IO::UserClient* opened = nullptr;
        EXPECT_EQ(open(c.pid, &opened), c.expected) << c.verifiedAs;
        if (opened)
            close(opened);
    }
    // An open client of a capturing program: setting the pattern checks the caller again, and a caller
    // verified as another program is refused.
    IO::UserClient* c = nullptr;
    ASSERT_EQ(open(kFWMonitorPID, &c), kIOReturnSuccess);
    clients.push_back(c);
    EXPECT_EQ(setPattern(c, dnsPattern(), kFWConfigurationPID), kIOReturnNotPermitted);
    EXPECT_EQ(setPattern(c, dnsPattern(), kFWMonitorPID), kIOReturnSuccess);
}

TEST_F(Capture, APatternThatNamesNothingIsRefused)
{
    IO::UserClient* c = nullptr;
    ASSERT_EQ(open(kCapturePID, &c), kIOReturnSuccess);
    clients.push_back(c);
    FWSniffMatchPattern empty{};
    FWSniffMatchPattern holdingEverything{};
    holdingEverything.msd = 1000;
    FWSniffMatchPattern everyIPv4{};
    everyIPv4.family = kFWKFamilyIPv4;
    for (const FWSniffMatchPattern& pattern : {empty, holdingEverything, everyIPv4})
        EXPECT_EQ(setPattern(c, pattern), kIOReturnBadArgument);
    EXPECT_EQ(FWKCaptureClientCount(), 0u);
    ASSERT_EQ(udp(kToolPID)->receive(answer()).wait(), 0);
    EXPECT_TRUE(drain(c).empty());
}

// Root's look-up (the scenario's daemon, pid 100) and a user's (the tool, user 501), each answered. A standard
// user's client sees its own user's answer only; an administrator's, every user's.
TEST_F(Capture, AStandardUsersClientSeesOnlyThatUsersSockets)
{
    gid_t administrators = 0;
    bool haveAdministrators = false;
    for (const char* name : {"sudo", "wheel", "admin"})
        if (const group* g = getgrnam(name); g && !haveAdministrators)
            administrators = g->gr_gid, haveAdministrators = true;
    struct Case {
        const char* name;
        uid_t uid;
        std::vector<gid_t> groups;
        std::vector<pid_t> seen; // whose answers reach the client, in order
    } cases[] = {
        {"the tool's user", 501, {}, {kToolPID}},
        {"another standard user", 502, {20, 0}, {}},
        {"an administrator by group", 502, {administrators}, {kDaemonPID, kToolPID}},
        {"root", 0, {}, {kDaemonPID, kToolPID}},
    };
    verifyByOpening(kFWMonitorPID, kFWKClientTypeMonitor);
    for (const Case& c : cases) {
        if (c.groups == std::vector<gid_t>{administrators} && !haveAdministrators)
            continue; // no administrators' group on this machine
        world->process(kFWMonitorPID)->setUser(c.uid);
        world->process(kFWMonitorPID)->setGroups(c.groups);
        IORegistryDescriptorC5* capture = client(dnsPattern(), kFWMonitorPID);
        ASSERT_TRUE(capture) << c.name;
        ASSERT_EQ(udp(kDaemonPID)->receive(answer("root's")).wait(), 0);
        ASSERT_EQ(udp(kToolPID)->receive(answer("user's")).wait(), 0);
        std::vector<pid_t> seen;
        for (const Entry& e : drain(capture))
            if (e.bytes.size() == sizeof(FWSniffedPacketHeader))
                seen.push_back(header(e).pid);
        EXPECT_EQ(seen, c.seen) << c.name;
        clients.pop_back();
        close(capture);
    }
}

TEST_F(Capture, SettingThePatternChecksTheCallerAndTheRecord)
{
    IO::UserClient* c = nullptr;
    ASSERT_EQ(open(kCapturePID, &c), kIOReturnSuccess);
    clients.push_back(c);
    FWSniffMatchPattern pattern = dnsPattern();
    signCapturer("OTHERTEAM1");
    EXPECT_EQ(setPattern(c, pattern), kIOReturnNotPermitted);
    signCapturer(kFWKDefaultTeamIdentifier);
    clearVerified(kCapturePID);
    EXPECT_EQ(setPattern(c, pattern), kIOReturnNotPermitted);
    verifyByOpening(kCapturePID, kFWKClientTypeDaemon);
    std::memset(pattern.processPath, 'a', sizeof pattern.processPath); // no terminator
    EXPECT_EQ(setPattern(c, pattern), kIOReturnBadArgument);
    pattern = dnsPattern();
    pattern.family = 7;
    EXPECT_EQ(setPattern(c, pattern), kIOReturnBadArgument);
    IO::ExternalMethodArguments shortInput;
    shortInput.structureInput = &pattern;
    shortInput.structureInputSize = sizeof pattern - 1;
    EXPECT_EQ(c->externalMethod(kFWKCaptureMethodSetMatchPattern, &shortInput), kIOReturnBadArgument);
    EXPECT_EQ(FWKCaptureClientCount(), 0u);
    EXPECT_EQ(setPattern(c, dnsPattern()), kIOReturnSuccess);
    EXPECT_EQ(FWKCaptureClientCount(), 1u);
    IO::ExternalMethodArguments none;
    EXPECT_EQ(c->externalMethod(kFWKCaptureMethodLoaded, &none), kIOReturnSuccess);
    EXPECT_EQ(c->externalMethod(5, &none), kIOReturnUnsupported);
    IO::BufferMemoryDescriptor* memory = nullptr;
    EXPECT_EQ(c->clientMemoryForType(1, nullptr, &memory), kIOReturnNoMemory);
}

TEST_F(Capture, MatchingClientsReceiveThePacketWithOneID)
{
    IORegistryDescriptorC5* first = client(dnsPattern());
    IORegistryDescriptorC5* second = client(dnsPattern());
    FWSniffMatchPattern web{};
    web.port = 80;
    IORegistryDescriptorC5* other = client(web);
    ASSERT_TRUE(first && second && other);
    auto so = udp(kToolPID);
    ASSERT_EQ(so->receive(answer()).wait(), 0);
    ASSERT_EQ(so->receive(answer("second")).wait(), 0);

    for (IORegistryDescriptorC5* c : {first, second}) {
        const std::vector<Entry> entries = drain(c);
        ASSERT_EQ(entries.size(), 6u);
        for (size_t packet = 0; packet < 2; ++packet) {
            const FWSniffedPacketHeader h = header(entries[packet * 3]);
            EXPECT_EQ(+h.magic, kFWSniffedPacketMagic);
            EXPECT_EQ(+h.id, packet + 1); // ids count from 1 per load, shared by the clients (+: a copy, the record is packed)
            EXPECT_EQ(+h.socketIdent, 1u);
            EXPECT_EQ(+h.pid, kToolPID);
            EXPECT_EQ(+h.protocol, kIPPROTO_UDP);
            EXPECT_EQ(+h.mode, kFWSniffModeIncoming);
            const uint8_t address[28] = {16, 2, 0, 53, 192, 0, 2, 7};
            EXPECT_EQ(std::memcmp(h.addr, address, sizeof address), 0);
            EXPECT_TRUE(entries[packet * 3 + 2].bytes.empty()) << "the end of the packet";
        }
        EXPECT_EQ(std::string(entries[1].bytes.begin(), entries[1].bytes.end()), "answer");
        EXPECT_EQ(std::string(entries[4].bytes.begin(), entries[4].bytes.end()), "second");
    }
    EXPECT_TRUE(drain(other).empty());
}

TEST_F(Capture, APathConditionReplacesThePidCondition)
{
    // The path is compared with the process record's executable key (the record exists from the exec on).
    createRecord(kToolPID);
    FWSniffMatchPattern byPath{};
    std::strcpy(byPath.processPath, kToolPath);
    byPath.pid = kSafariPID; // ignored beside a path
    IORegistryDescriptorC5* path = client(byPath);
    FWSniffMatchPattern otherPath{};
    std::strcpy(otherPath.processPath, kSafariPath);
    IORegistryDescriptorC5* safari = client(otherPath);
    ASSERT_TRUE(path && safari);
    ASSERT_EQ(udp(kToolPID)->receive(answer()).wait(), 0);
    EXPECT_EQ(drain(path).size(), 3u);
    EXPECT_TRUE(drain(safari).empty());
    // A later pattern without a path drops the earlier path condition.
    FWSniffMatchPattern byPID{};
    byPID.pid = kToolPID;
    ASSERT_EQ(setPattern(safari, byPID), kIOReturnSuccess);
    ASSERT_EQ(udp(kToolPID)->receive(answer()).wait(), 0);
    EXPECT_EQ(drain(safari).size(), 3u);
}

TEST_F(Capture, HeldDataWaitsUntilEveryHolderAcknowledged)
{
    IORegistryDescriptorC5* first = client(dnsPattern(1000));
    IORegistryDescriptorC5* second = client(dnsPattern(500));
    ASSERT_TRUE(first && second);
    auto so = udp(kToolPID);
    SimCallResult r = so->receive(answer()).result();
    EXPECT_EQ(r.outcome, SimOutcome::Swallowed);
    EXPECT_EQ(FWKHeldDataCount(), 1u);
    EXPECT_EQ(acknowledge(first, 0), kIOReturnSuccess); // id 0 acknowledges nothing
    EXPECT_EQ(acknowledge(first, 1), kIOReturnSuccess);
    EXPECT_EQ(acknowledge(first, 1), kIOReturnSuccess); // again: still not the other client's say
    EXPECT_EQ(FWKHeldDataCount(), 1u);
    EXPECT_EQ(injectedIn(so), 0u);
    EXPECT_EQ(acknowledge(second, 1), kIOReturnSuccess);
    EXPECT_EQ(FWKHeldDataCount(), 0u);
    ASSERT_EQ(injectedIn(so), 1u);
    EXPECT_EQ(so->deliveries().back().bytes, std::vector<uint8_t>({'a', 'n', 's', 'w', 'e', 'r'}));
    // The re-injected data passed the filter without being captured again.
    EXPECT_EQ(drain(first).size(), 3u);
}

TEST_F(Capture, HeldDataGoesBackAtTheLongestHoldTime)
{
    IORegistryDescriptorC5* slow = client(dnsPattern(1000));
    IORegistryDescriptorC5* quick = client(dnsPattern(200));
    ASSERT_TRUE(slow && quick);
    auto so = udp(kToolPID);
    ASSERT_EQ(so->receive(answer()).result().outcome, SimOutcome::Swallowed);
    EXPECT_EQ(acknowledge(quick, 1), kIOReturnSuccess);
    TimeSource::advanceMS(999);
    EXPECT_EQ(injectedIn(so), 0u);
    TimeSource::advanceMS(1);
    EXPECT_EQ(injectedIn(so), 1u);
    EXPECT_EQ(FWKHeldDataCount(), 0u);
}

TEST_F(Capture, AShortHoldIsNotKeptForALongerOne)
{
    FWSniffMatchPattern longHold = dnsPattern(1000);
    longHold.socketIdent = 1;
    FWSniffMatchPattern shortHold = dnsPattern(100);
    shortHold.socketIdent = 2;
    ASSERT_TRUE(client(longHold) && client(shortHold));
    auto first = udp(kToolPID);  // identifier 1
    auto second = udp(kToolPID); // identifier 2
    ASSERT_EQ(first->receive(answer()).result().outcome, SimOutcome::Swallowed);
    ASSERT_EQ(second->receive(answer()).result().outcome, SimOutcome::Swallowed);
    TimeSource::advanceMS(100);
    EXPECT_EQ(injectedIn(second), 1u);
    EXPECT_EQ(injectedIn(first), 0u);
    TimeSource::advanceMS(900);
    EXPECT_EQ(injectedIn(first), 1u);
}

TEST_F(Capture, AnAcknowledgementReleasesEverythingUpToItsID)
{
    IORegistryDescriptorC5* c = client(dnsPattern(5000));
    ASSERT_TRUE(c);
    auto so = udp(kToolPID);
    for (const char* text : {"one", "two", "three"})
        ASSERT_EQ(so->receive(answer(text)).result().outcome, SimOutcome::Swallowed);
    EXPECT_EQ(FWKHeldDataCount(), 3u);
    acknowledge(c, 2);
    EXPECT_EQ(FWKHeldDataCount(), 1u);
    acknowledge(c, 1000);
    EXPECT_EQ(FWKHeldDataCount(), 0u);
    std::vector<std::string> delivered;
    for (const SimDelivery& d : so->deliveries())
        delivered.emplace_back(d.bytes.begin(), d.bytes.end());
    EXPECT_EQ(delivered, (std::vector<std::string>{"one", "two", "three"})); // in their order
}

TEST_F(Capture, AClosingClientGivesUpItsHolds)
{
    IORegistryDescriptorC5* staying = client(dnsPattern(0));
    IORegistryDescriptorC5* leaving = client(dnsPattern(5000));
    ASSERT_TRUE(staying && leaving);
    auto so = udp(kToolPID);
    ASSERT_EQ(so->receive(answer()).result().outcome, SimOutcome::Swallowed);
    clients.pop_back();
    close(leaving);
    EXPECT_EQ(FWKCaptureClientCount(), 1u);
    EXPECT_EQ(injectedIn(so), 1u);
}

TEST_F(Capture, HeldDataOfAClosedTCPConnectionIsDropped)
{
    FWSniffMatchPattern pattern{};
    pattern.protocol = kIPPROTO_TCP;
    pattern.msd = 500;
    ASSERT_TRUE(client(pattern));
    auto so = tcp(kToolPID);
    ASSERT_EQ(so->connect(kToolPID, SimAddress::ipv4("192.0.2.7", 443)).wait(), 0);
    ASSERT_EQ(so->establish().wait(), 0);
    ASSERT_EQ(so->receive(SimData::of("reply")).result().outcome, SimOutcome::Swallowed);
    ASSERT_EQ(so->notify(sock_evt_disconnected).wait(), 0);
    TimeSource::advanceMS(500);
    EXPECT_EQ(FWKHeldDataCount(), 0u);
    EXPECT_TRUE(so->injections().empty());
    EXPECT_TRUE(KernelLog::contains("not connected (57)"));
}

TEST_F(Capture, ClosingOrDetachingASocketEndsItsHolds)
{
    ASSERT_TRUE(client(dnsPattern(5000)));
    // Closing puts the held data back at once (before the socket stops receiving).
    auto closing = udp(kToolPID);
    ASSERT_EQ(closing->receive(answer()).result().outcome, SimOutcome::Swallowed);
    ASSERT_EQ(closing->notify(sock_evt_closing).wait(), 0);
    EXPECT_EQ(injectedIn(closing), 1u);
    // A socket that goes away takes its held data with it, unread.
    auto detaching = udp(kToolPID);
    ASSERT_EQ(detaching->receive(answer()).result().outcome, SimOutcome::Swallowed);
    const MbufStats before = mbufStats();
    ASSERT_EQ(detaching->close(kToolPID).wait(), 0);
    EXPECT_EQ(FWKHeldDataCount(), 0u);
    EXPECT_GT(mbufStats().freed, before.freed);
}

TEST_F(Capture, AFullQueueStillEndsThePacket)
{
    IORegistryDescriptorC5* c = client(dnsPattern());
    ASSERT_TRUE(c);
    auto so = udp(kToolPID);
    SimData big;
    big.bytes.assign(200 * 1024, 'p'); // far more than 40 entries of 4096 bytes hold
    big.address = SimAddress::ipv4("192.0.2.7", 53);
    ASSERT_EQ(so->receive(big).wait(), 0);
    std::vector<Entry> entries = drain(c);
    ASSERT_GT(entries.size(), 2u);
    EXPECT_EQ(+header(entries.front()).magic, kFWSniffedPacketMagic);
    EXPECT_TRUE(entries.back().bytes.empty());
    size_t payload = 0;
    for (size_t i = 1; i + 1 < entries.size(); ++i) {
        EXPECT_FALSE(entries[i].bytes.empty());
        payload += entries[i].bytes.size();
    }
    EXPECT_LT(payload, big.bytes.size());
    EXPECT_EQ(+header(entries.front()).length, big.bytes.size()) << "the reader learns what is missing";
    EXPECT_TRUE(KernelLog::contains("full"));
    EXPECT_EQ(packetsLost(c), 1u);
    // With the queue read, the next packet arrives whole.
    ASSERT_EQ(so->receive(answer()).wait(), 0);
    entries = drain(c);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(+header(entries[0]).id, 2u);
    EXPECT_EQ(+header(entries[0]).length, 6u);
    // Every packet that does not fit whole is counted, whether its header found room or not.
    ASSERT_EQ(so->receive(big).wait(), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(so->receive(big).wait(), 0);
    EXPECT_EQ(packetsLost(c), 5u);
}

// Every packet names both ends: the peer, and the socket's own address and port as the socket has them
// once its connect chose them (the connect event included), with the data's length.
TEST_F(Capture, PacketsNameBothEndsAndTheLengthOfTheirData)
{
    FWSniffMatchPattern pattern{};
    pattern.protocol = kIPPROTO_TCP;
    IORegistryDescriptorC5* c = client(pattern);
    ASSERT_TRUE(c);
    auto so = tcp(kToolPID);
    ASSERT_EQ(so->connect(kToolPID, SimAddress::ipv4("192.0.2.7", 443)).wait(), 0);
    so->setLocalName(SimAddress::ipv4("10.61.7.1", 40000)); // what the connect chose
    ASSERT_EQ(so->establish().wait(), 0);
    ASSERT_EQ(so->receive(SimData::of("response")).wait(), 0);
    const std::vector<Entry> entries = drain(c);
    ASSERT_EQ(entries.size(), 5u); // the connect event (header, end), the data (header, payload, end)
    const uint8_t local[28] = {16, 2, 0x9c, 0x40, 10, 61, 7, 1};
    for (size_t at : {size_t(0), size_t(2)}) {
        const FWSniffedPacketHeader h = header(entries[at]);
        EXPECT_EQ(std::memcmp(h.localAddr, local, sizeof local), 0) << at;
        EXPECT_EQ(h.addr[3], 0xbb) << at;
    }
    EXPECT_EQ(+header(entries[0]).length, 0u);
    EXPECT_EQ(+header(entries[2]).length, 8u);

    // Packets the host's capture lost while it copied the socket's data count as lost for the clients that
    // match the socket, not for the others.
    FWSniffMatchPattern udpOnly{};
    udpOnly.protocol = kIPPROTO_UDP;
    IORegistryDescriptorC5* other = client(udpOnly);
    ASSERT_TRUE(other);
    uint64_t missed = 12;
    ASSERT_EQ(so->notify(sflt_event_t(sock_evt_data_missed), &missed).wait(), 0);
    EXPECT_EQ(packetsLost(c), 12u);
    EXPECT_EQ(packetsLost(other), 0u);
}

// A capture that starts tells the host's network driver twice: before it matches anything, so that what open
// connections sent until then is handed over as counts rather than as packets the capture missed, and once it
// matches, so that the driver asks them again whether their bytes are wanted (their next bytes are captured
// whole).
TEST_F(Capture, AStartedCaptureTellsTheDriverBeforeAndOnceItMatches)
{
    std::vector<bool> clientsWhenTold;
    sock_set_data_wanted_changed_handler([&] { clientsWhenTold.push_back(FWKCaptureClientsExist()); });
    FWSniffMatchPattern pattern{};
    pattern.protocol = kIPPROTO_TCP;
    IORegistryDescriptorC5* c = client(pattern);
    sock_set_data_wanted_changed_handler(nullptr);
    ASSERT_TRUE(c);
    EXPECT_EQ(clientsWhenTold, (std::vector<bool>{false, true}));
}

TEST_F(Capture, ConnectAndCloseEventsReachTheClients)
{
    FWSniffMatchPattern pattern{};
    pattern.protocol = kIPPROTO_TCP;
    IORegistryDescriptorC5* c = client(pattern);
    ASSERT_TRUE(c);
    auto so = tcp(kToolPID);
    ASSERT_EQ(so->connect(kToolPID, SimAddress::ipv4("192.0.2.7", 443)).wait(), 0);
    ASSERT_EQ(so->establish().wait(), 0);
    ASSERT_EQ(so->notify(sock_evt_disconnected).wait(), 0);
    const std::vector<Entry> entries = drain(c);
    ASSERT_EQ(entries.size(), 4u); // two events: header and end each
    EXPECT_EQ(+header(entries[0]).mode, uint32_t(kFWKCaptureConnectOut));
    EXPECT_EQ(+header(entries[2]).mode, uint32_t(kFWKCaptureCloseOut));
    EXPECT_EQ(header(entries[2]).addr[3], 0xbb); // port 443
}

// A capturing program learns whether the packets it is handed carry their data's bytes, as the host lets the
// filter see them (a host that may not capture packets hands over only the data's length), before and after
// it sets its pattern; a call that leaves no room for the answer is refused.
TEST_F(Capture, AClientLearnsWhetherPacketsCarryTheirData)
{
    struct Restore {
        ~Restore() { sock_set_data_bytes_seen(true); }
    } restore;
    IO::UserClient* c = nullptr;
    ASSERT_EQ(open(kCapturePID, &c), kIOReturnSuccess);
    clients.push_back(c);
    auto ask = [&](uint32_t room, uint64_t* seen) {
        ThreadContext::ProcessScope scope(kCapturePID);
        IO::ExternalMethodArguments a;
        a.scalarOutput = seen;
        a.scalarOutputCount = room;
        return c->externalMethod(kFWKCaptureMethodDataBytesSeen, &a);
    };
    for (const bool bytes : {false, true, false}) {
        SCOPED_TRACE(bytes ? "bytes seen" : "only lengths seen");
        sock_set_data_bytes_seen(bytes);
        uint64_t seen = 7;
        ASSERT_EQ(ask(1, &seen), kIOReturnSuccess);
        EXPECT_EQ(seen, bytes ? 1u : 0u);
        ASSERT_EQ(setPattern(c, dnsPattern()), kIOReturnSuccess);
        seen = 7;
        ASSERT_EQ(ask(1, &seen), kIOReturnSuccess);
        EXPECT_EQ(seen, bytes ? 1u : 0u);
    }
    uint64_t none = 7;
    EXPECT_EQ(ask(0, &none), kIOReturnBadArgument);
    EXPECT_EQ(none, 7u);
}

// --- over the socket transport, as a program uses it ----------------------------------------------------------
class CaptureOverSocket : public Capture {
protected:
    void SetUp() override
    {
        Capture::SetUp();
        self = getpid();
        start(self, kFWMonitorPath, getuid());
        verifyByOpening(self, kFWKClientTypeMonitor);
        // The captured program runs as this test's user, whom a standard user's client may see.
        world->process(kToolPID)->setUser(getuid());
        path = "/tmp/fwcap-" + std::to_string(self) + ".sock";
        server = std::make_unique<IO::UserClientServer>(path);
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        IOKitUser::setTransport(std::make_shared<IOKitUser::SocketTransport>(path));
    }
    void TearDown() override
    {
        if (server)
            server->stop();
        IOKitUser::setTransport(nullptr);
        Capture::TearDown();
    }
    kern_return_t openCapture(io_connect_t* c)
    {
        io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching(kFWKServiceName));
        EXPECT_NE(s, IO_OBJECT_NULL);
        const kern_return_t r = IOServiceOpen(s, mach_task_self(), kFWKClientTypePacketCapture, c);
        IOObjectRelease(s);
        return r;
    }

    pid_t self = 0;
    std::string path;
    std::unique_ptr<IO::UserClientServer> server;
};

TEST_F(CaptureOverSocket, AProgramReadsAndAcknowledgesHeldPackets)
{
    io_connect_t c = IO_OBJECT_NULL;
    ASSERT_EQ(openCapture(&c), kIOReturnSuccess);
    mach_port_t port = IODataQueueAllocateNotificationPort();
    ASSERT_NE(port, mach_port_t(0));
    ASSERT_EQ(IOConnectSetNotificationPort(c, 1, port, 0), kIOReturnSuccess);
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory(c, 0, mach_task_self(), &address, &size, kIOMapAnywhere), kIOReturnSuccess);
    auto* queue = reinterpret_cast<IODataQueueMemory*>(address);
    EXPECT_EQ(IOConnectCallScalarMethod(c, kFWKCaptureMethodLoaded, nullptr, 0, nullptr, nullptr), kIOReturnSuccess);
    const FWSniffMatchPattern pattern = dnsPattern(3000);
    ASSERT_EQ(IOConnectCallStructMethod(c, kFWKCaptureMethodSetMatchPattern, &pattern, sizeof pattern, nullptr, nullptr),
              kIOReturnSuccess);

    auto so = udp(kToolPID);
    ASSERT_EQ(so->receive(answer()).result().outcome, SimOutcome::Swallowed);
    // The queue was empty: its notification port hears about the data.
    uint8_t message[64];
    uint32_t received = 0;
    ASSERT_EQ(IOReceivePortReceive(port, message, sizeof message, &received, 10000), MACH_MSG_SUCCESS);
    std::vector<std::vector<uint8_t>> entries;
    while (IODataQueueDataAvailable(queue)) {
        uint8_t buffer[kFWKCaptureQueueEntrySize];
        uint32_t length = sizeof buffer;
        ASSERT_EQ(IODataQueueDequeue(queue, buffer, &length), kIOReturnSuccess);
        entries.emplace_back(buffer, buffer + length);
    }
    ASSERT_EQ(entries.size(), 3u);
    FWSniffedPacketHeader h{};
    ASSERT_EQ(entries[0].size(), sizeof h);
    std::memcpy(&h, entries[0].data(), sizeof h);
    EXPECT_EQ(+h.magic, kFWSniffedPacketMagic);

    const FWKCaptureAcknowledgement ack{h.id, 0};
    EXPECT_EQ(IOConnectCallStructMethod(c, kFWKCaptureMethodAcknowledge, &ack, 8, nullptr, nullptr),
              kIOReturnBadArgument);
    EXPECT_EQ(injectedIn(so), 0u);
    ASSERT_EQ(IOConnectCallStructMethod(c, kFWKCaptureMethodAcknowledge, &ack, sizeof ack, nullptr, nullptr),
              kIOReturnSuccess);
    EXPECT_EQ(injectedIn(so), 1u);
    uint64_t seen = 7;
    uint32_t count = 1;
    EXPECT_EQ(IOConnectCallScalarMethod(c, kFWKCaptureMethodDataBytesSeen, nullptr, 0, &seen, &count), kIOReturnSuccess);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(seen, 1u); // the simulator's packets carry their data
    uint64_t lost = 7;
    count = 1;
    EXPECT_EQ(IOConnectCallScalarMethod(c, kFWKCaptureMethodPacketsLost, nullptr, 0, &lost, &count), kIOReturnSuccess);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(IOConnectCallScalarMethod(c, 5, nullptr, 0, nullptr, nullptr), kIOReturnUnsupported);
    IOConnectUnmapMemory(c, 0, mach_task_self(), address);
    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
    mach_port_destroy(mach_task_self(), port);
    EXPECT_EQ(FWKCaptureClientCount(), 0u); // closed before the close returned
}

TEST_F(CaptureOverSocket, AnUnverifiedProgramCannotOpen)
{
    clearVerified(self);
    io_connect_t c = IO_OBJECT_NULL;
    EXPECT_EQ(openCapture(&c), kIOReturnNotPermitted);
    EXPECT_EQ(c, IO_OBJECT_NULL);
}

} // namespace
