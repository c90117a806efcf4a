// Rule tables: uploads in the daemon's format decide look-ups (priorities, ports, protocols, directions,
// users), ranges split into disjoint intervals, per-executable tables, commits replace everything, and
// malformed buffers keep what was parsed before the fault.

#include "RuleTablesFixture.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace FWKTest;

namespace {

const std::string kMail = "/Applications/Mail.app/Contents/MacOS/Mail";

RuleBlock rule(uint64_t id, uint32_t priority, uint8_t action, std::vector<AddressRange> ranges)
{
    RuleBlock r;
    r.baseIdentifier = id;
    r.version = id * 10;
    r.priority = priority;
    r.action = action;
    r.ranges = std::move(ranges);
    return r;
}

std::vector<uint8_t> buffer(const std::vector<RuleBlock>& rules)
{
    RuleBufferBuilder b;
    for (const RuleBlock& r : rules)
        b.add(r);
    return b.bytes();
}

class RuleTablesTest : public RuleTablesFixture {};

TEST_F(RuleTablesTest, OverlappingRangesSplitAndTheSmallestPriorityWins)
{
    auto globalBuffer = buffer({
        rule(1, 10, kFWKRuleActionAllow, {{"10.0.0.0", "10.0.0.255"}}),
        rule(2, 5, kFWKRuleActionDeny, {{"10.0.0.128", "10.0.1.255"}}),
    });
    ASSERT_EQ(upload(globalBuffer, {}), KPI::kIOReturnSuccess);

    struct Case {
        const char* address;
        bool matched;
        uint8_t action;
        uint64_t rule;
        uint32_t priority;
    };
    for (Case c : {Case{"10.0.0.0", true, 1, 1, 10}, Case{"10.0.0.127", true, 1, 1, 10},
                   Case{"10.0.0.128", true, 2, 2, 5}, Case{"10.0.0.255", true, 2, 2, 5},
                   Case{"10.0.1.255", true, 2, 2, 5}, Case{"10.0.2.0", false, 0, 0, 0},
                   Case{"9.255.255.255", false, 0, 0, 0}}) {
        Match m = global(c.address);
        EXPECT_EQ(m.matched, c.matched) << c.address;
        EXPECT_EQ(m.action, c.action) << c.address;
        EXPECT_EQ(m.rule.baseIdentifier, c.rule) << c.address;
        EXPECT_EQ(m.rule.version, c.rule * 10) << c.address;
        EXPECT_EQ(m.priority, c.priority) << c.address;
    }

    // Three disjoint ranges; the overlap lists both rules in priority order.
    FWKRuleTable* table = FWKCopyActiveGlobalRuleTable(kFWKFamilyIPv4);
    ASSERT_EQ(qvarrayCount(&table->ranges), 3u);
    auto range = [&](uint32_t i) { return static_cast<FWKRuleRangeIPv4*>(qvarrayAt(&table->ranges, i)); };
    EXPECT_EQ(range(0)->first, 0x0A000000u);
    EXPECT_EQ(range(0)->last, 0x0A00007Fu);
    EXPECT_EQ(range(1)->first, 0x0A000080u);
    EXPECT_EQ(range(1)->last, 0x0A0000FFu);
    EXPECT_EQ(range(2)->first, 0x0A000100u);
    EXPECT_EQ(range(2)->last, 0x0A0001FFu);
    ASSERT_EQ(qvarrayCount(&range(1)->rules), 2u);
    EXPECT_EQ(static_cast<FWKRule*>(qvarrayAt(&range(1)->rules, 0))->baseIdentifier, 2u);
    EXPECT_EQ(static_cast<FWKRule*>(qvarrayAt(&range(1)->rules, 1))->baseIdentifier, 1u);
    FWKRuleTableRelease(table);
}

TEST_F(RuleTablesTest, RangeInsertionCoversGapsAndKeepsRangesDisjoint)
{
    // Islands first, then one rule across all of them and the gaps between, then one inside an island.
    auto globalBuffer = buffer({
        rule(1, 50, kFWKRuleActionAllow, {{"1.0.0.10", "1.0.0.19"}, {"1.0.0.30", "1.0.0.39"}}),
        rule(2, 60, kFWKRuleActionDeny, {{"1.0.0.0", "1.0.0.49"}}),
        rule(3, 40, kFWKRuleActionAsk, {{"1.0.0.15", "1.0.0.15"}}),
        rule(4, 70, kFWKRuleActionDeny, {{"0.0.0.0", "0.0.0.0"}, {"255.255.255.255", "255.255.255.255"}}),
    });
    ASSERT_EQ(upload(globalBuffer, {}), KPI::kIOReturnSuccess);
    FWKRuleTable* table = FWKCopyActiveGlobalRuleTable(kFWKFamilyIPv4);
    std::vector<std::pair<uint32_t, uint32_t>> bounds;
    std::vector<std::vector<uint64_t>> lists;
    for (uint32_t i = 0; i < qvarrayCount(&table->ranges); ++i) {
        auto* r = static_cast<FWKRuleRangeIPv4*>(qvarrayAt(&table->ranges, i));
        bounds.push_back({r->first & 0xff, r->last & 0xff});
        std::vector<uint64_t> ids;
        for (uint32_t k = 0; k < qvarrayCount(&r->rules); ++k)
            ids.push_back(static_cast<FWKRule*>(qvarrayAt(&r->rules, k))->baseIdentifier);
        lists.push_back(ids);
    }
    FWKRuleTableRelease(table);
    using B = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(bounds, (std::vector<B>{{0, 0}, {0, 9}, {10, 14}, {15, 15}, {16, 19}, {20, 29}, {30, 39},
                                      {40, 49}, {255, 255}}));
    using L = std::vector<uint64_t>;
    EXPECT_EQ(lists, (std::vector<L>{{4}, {2}, {1, 2}, {3, 1, 2}, {1, 2}, {2}, {1, 2}, {2}, {4}}));
    EXPECT_EQ(global("1.0.0.15").action, kFWKRuleActionAsk);
    EXPECT_EQ(global("255.255.255.255").rule.baseIdentifier, 4u);
}

TEST_F(RuleTablesTest, PortsProtocolsDirectionsAndUsers)
{
    std::vector<RuleBlock> rules;
    auto add = [&](uint64_t id, auto change) {
        RuleBlock r = rule(id, uint32_t(id), kFWKRuleActionAllow, {{"192.0.2." + std::to_string(id)}});
        change(r);
        rules.push_back(r);
    };
    add(1, [](RuleBlock& r) { r.firstPort = 80; r.lastPort = 80; });
    add(2, [](RuleBlock& r) { r.firstPort = 443; r.lastPort = 80; }); // last below first: first port only
    add(3, [](RuleBlock& r) { r.protocol = 0; });
    add(4, [](RuleBlock& r) { r.protocol = 17; });
    add(5, [](RuleBlock& r) { r.protocol = 254; });
    add(6, [](RuleBlock& r) { r.flags = kFWKRuleIncoming | kFWKRuleAnyUser; });
    add(7, [](RuleBlock& r) { r.flags = kFWKRuleIncoming | kFWKRuleOutgoing | kFWKRuleAnyUser; });
    add(8, [](RuleBlock& r) { r.flags = kFWKRuleOutgoing; r.userID = 0; });   // system rule
    add(9, [](RuleBlock& r) { r.flags = kFWKRuleOutgoing; r.userID = 501; }); // one login user
    add(10, [](RuleBlock& r) { r.flags = kFWKRuleOutgoing; r.userID = 201; });
    ASSERT_EQ(upload(buffer(rules), {}), KPI::kIOReturnSuccess);

    struct Case {
        int host;
        uint16_t port;
        uint16_t protocol;
        uint32_t direction;
        uint32_t uid;
        bool matched;
    };
    const uint32_t out = kFWKDirectionConnectOut, in = kFWKDirectionConnectIn;
    const Case cases[] = {
        {1, 80, 6, out, 501, true},   {1, 81, 6, out, 501, false},  {1, 79, 6, out, 501, false},
        {2, 443, 6, out, 501, true},  {2, 80, 6, out, 501, false},  {2, 444, 6, out, 501, false},
        {3, 1, 6, out, 501, true},    {3, 1, 17, out, 501, true},   {3, 1, 1, out, 501, true},
        {4, 1, 17, out, 501, true},   {4, 1, 6, out, 501, false},
        {5, 1, 254, out, 501, true},  {5, 1, 6, out, 501, false},   {5, 1, 17, out, 501, false},
        {6, 1, 6, in, 501, true},     {6, 1, 6, out, 501, false},   {6, 1, 17, kFWKDirectionDataIn, 501, true},
        {6, 1, 17, kFWKDirectionDataOut, 501, false},
        {7, 1, 6, in, 501, true},     {7, 1, 6, out, 501, true},
        {8, 1, 6, out, 0, true},      {8, 1, 6, out, 100, true},    {8, 1, 6, out, 499, true},
        {8, 1, 6, out, 0xFFFFFFFE, true}, {8, 1, 6, out, 0xFFFFFFFF, true},
        {8, 1, 6, out, 201, false},   {8, 1, 6, out, 500, false},   {8, 1, 6, out, 501, false},
        {9, 1, 6, out, 501, true},    {9, 1, 6, out, 502, false},   {9, 1, 6, out, 0, false},
        {10, 1, 6, out, 201, true},   {10, 1, 6, out, 0, false},
    };
    for (const Case& c : cases) {
        std::string address = "192.0.2." + std::to_string(c.host);
        EXPECT_EQ(global(address, c.port, c.protocol, c.direction, c.uid).matched, c.matched)
            << address << " port " << c.port << " protocol " << c.protocol << " direction " << c.direction
            << " uid " << c.uid;
    }
}

TEST_F(RuleTablesTest, FirstPassingRuleDecidesAndUnknownActionsAreSkipped)
{
    RuleBlock udpOnly = rule(1, 1, kFWKRuleActionDeny, {{"198.51.100.1"}});
    udpOnly.protocol = 17;
    RuleBlock broken = rule(2, 2, 7, {{"198.51.100.1"}});
    RuleBlock fallback = rule(3, 3, kFWKRuleActionAllow, {{"198.51.100.1"}});
    ASSERT_EQ(upload(buffer({fallback, broken, udpOnly}), {}), KPI::kIOReturnSuccess);
    EXPECT_EQ(global("198.51.100.1", 53, 17).rule.baseIdentifier, 1u);
    KPI::KernelLog::clear();
    Match tcp = global("198.51.100.1", 443, 6);
    EXPECT_EQ(tcp.rule.baseIdentifier, 3u);
    EXPECT_EQ(tcp.action, kFWKRuleActionAllow);
    EXPECT_TRUE(KPI::KernelLog::contains("FW(4722) rule 2 has the unknown action 7"));
}

TEST_F(RuleTablesTest, IPv6RangesCompareAsNumbersAcrossTheHalves)
{
    auto globalBuffer = buffer({
        rule(1, 10, kFWKRuleActionAllow, {{"2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"}}),
        // Crosses the boundary between the two 64-bit halves.
        rule(2, 5, kFWKRuleActionDeny, {{"2001:db8:0:0:ffff:ffff:ffff:fff0", "2001:db8:0:1::f"}}),
        rule(3, 1, kFWKRuleActionAllow, {{"::1"}}),
    });
    ASSERT_EQ(upload(globalBuffer, {}), KPI::kIOReturnSuccess);
    struct Case {
        const char* address;
        uint64_t rule;
    };
    for (Case c : {Case{"2001:db8::1", 1}, Case{"2001:db8::ffff:ffff:ffff:ffef", 1},
                   Case{"2001:db8::ffff:ffff:ffff:fff0", 2}, Case{"2001:db8:0:1::", 2}, Case{"2001:db8:0:1::f", 2},
                   Case{"2001:db8:0:1::10", 1}, Case{"2001:db8:ffff::", 1}, Case{"2001:db9::", 0},
                   Case{"2001:db7:ffff::", 0}, Case{"::1", 3}, Case{"::2", 0}}) {
        EXPECT_EQ(global(c.address).rule.baseIdentifier, c.rule) << c.address;
    }
    // IPv6 ranges never answer IPv4 look-ups and the other way round.
    EXPECT_FALSE(global("0.0.0.1").matched);
    FWKRuleTable* v6 = FWKCopyActiveGlobalRuleTable(kFWKFamilyIPv6);
    EXPECT_FALSE(lookupIn(v6, "32.1.13.184", 443, 6, kFWKDirectionConnectOut, 501).matched);
    FWKRuleTableRelease(v6);
    EXPECT_EQ(FWKCopyActiveGlobalRuleTable(1), nullptr);
}

TEST_F(RuleTablesTest, ExecutableTablesHoldTheirOwnRulesAndAreLookedUpWithTheGlobalOnes)
{
    RuleBlock any = rule(1, 100, kFWKRuleActionDeny, {{"0.0.0.0", "255.255.255.255"}, {"::", "ffff::"}});
    // Global rules over Mail's range: one with a smaller number (it wins), one with the same (Mail's wins).
    RuleBlock stronger = rule(4, 5, kFWKRuleActionDeny, {{"17.1.0.0", "17.1.255.255"}});
    RuleBlock equal = rule(5, 10, kFWKRuleActionDeny, {{"17.2.0.0", "17.2.255.255"}});
    RuleBlock mailV4 = rule(2, 10, kFWKRuleActionAllow, {{"17.0.0.0", "17.255.255.255"}});
    mailV4.path = kMail;
    mailV4.blockFlags = kFWKExecutableApplication;
    RuleBlock tool = rule(3, 10, kFWKRuleActionAllow, {{"2001:db8::1"}});
    tool.path = "/usr/local/bin/tool";
    ASSERT_EQ(upload(buffer({any, stronger, equal}), buffer({mailV4, tool})), KPI::kIOReturnSuccess);

    // Mail: its own rule and the global rules, as one list by priority.
    EXPECT_EQ(executable(kMail, "17.3.2.3").rule.baseIdentifier, 2u);
    EXPECT_EQ(executable(kMail, "8.8.8.8").rule.baseIdentifier, 1u);
    EXPECT_EQ(executable(kMail, "17.1.2.3").rule.baseIdentifier, 4u);
    EXPECT_EQ(executable(kMail, "17.2.2.3").rule.baseIdentifier, 2u);
    // Its table holds its own rule alone: the global rules are held once, in the global tables.
    FWKRuleTable* own = executableTable(kMail, "8.8.8.8");
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(lookupIn(own, "8.8.8.8", 443, 6, kFWKDirectionConnectOut, 501).matched);
    EXPECT_EQ(lookupIn(own, "17.1.2.3", 443, 6, kFWKDirectionConnectOut, 501).rule.baseIdentifier, 2u);
    FWKRuleTableRelease(own);
    // Keys compare ignoring case.
    EXPECT_EQ(executable("/applications/MAIL.app/contents/macos/mail", "17.3.2.3").rule.baseIdentifier, 2u);
    // An IPv4 block only: no IPv6 table, so IPv6 look-ups go elsewhere.
    FWKRuleTable* v6 = executableTable(kMail, "2001:db8::1");
    EXPECT_EQ(v6, nullptr);
    FWKRuleTableRelease(v6);
    FWKRuleTable* toolV4 = executableTable("/usr/local/bin/tool", "17.1.2.3");
    EXPECT_EQ(toolV4, nullptr);
    EXPECT_EQ(executable("/usr/local/bin/tool", "2001:db8::1").rule.baseIdentifier, 3u);
    EXPECT_EQ(executable("/usr/local/bin/tool", "2001:db8::2").rule.baseIdentifier, 1u);
    // The global table itself knows nothing of the executables' rules.
    EXPECT_EQ(global("17.3.2.3").rule.baseIdentifier, 1u);

    // Records exist for executables that never ran; their tables hold one reference; block flags merged.
    KPI::IOLockLock(FWKProcessTableLock());
    FWKExecutable* mail = FWKExecutableFind(kMail.data(), uint32_t(kMail.size()));
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->referenceCount, 1);
    EXPECT_EQ(mail->flags, kFWKExecutableApplication);
    EXPECT_EQ(FWKExecutableCount(), 2u);
    KPI::IOLockUnlock(FWKProcessTableLock());
}

TEST_F(RuleTablesTest, ViaKeysAndKindFlags)
{
    RuleBlock via = rule(1, 10, kFWKRuleActionAllow, {{"203.0.113.5"}});
    via.via = "/usr/bin/helper";
    via.path = "/Applications/Term.app/Contents/MacOS/Term";
    via.blockFlags = kFWKRuleBlockViaProcess;
    RuleBlock kindSet = rule(2, 10, kFWKRuleActionAllow, {{"203.0.113.6"}});
    kindSet.path = "/bin/known";
    kindSet.blockFlags = kFWKRuleBlockViaProcess;

    // "/bin/known" already has its kind: the block flags leave it alone.
    KPI::IOLockLock(FWKProcessTableLock());
    FWKExecutable* known = FWKExecutableGetOrCreate("/bin/known", 10);
    known->flags = kFWKExecutableKindSet;
    KPI::IOLockUnlock(FWKProcessTableLock());

    ASSERT_EQ(upload({}, buffer({via, kindSet})), KPI::kIOReturnSuccess);
    const std::string key = std::string("/usr/bin/helper") + '\0' + "/Applications/Term.app/Contents/MacOS/Term";
    EXPECT_EQ(executable(key, "203.0.113.5").rule.baseIdentifier, 1u);
    FWKRuleTable* plain = executableTable("/usr/bin/helper", "203.0.113.5");
    EXPECT_EQ(plain, nullptr);

    KPI::IOLockLock(FWKProcessTableLock());
    FWKExecutable* attributed = FWKExecutableFind(key.data(), uint32_t(key.size()));
    ASSERT_NE(attributed, nullptr);
    EXPECT_EQ(attributed->flags, kFWKExecutableAttributedKey);
    EXPECT_EQ(FWKExecutableKeyLength(attributed), key.size());
    EXPECT_EQ(known->flags, kFWKExecutableKindSet);
    EXPECT_EQ(known->referenceCount, 2); // ours and its tables'
    FWKExecutableRelease(known);
    KPI::IOLockUnlock(FWKProcessTableLock());
}

TEST_F(RuleTablesTest, EachUploadReplacesEverythingAndAnEmptyOneClears)
{
    int commits = 0;
    FWKRuleTablesSetCommitHook([](void* c) { ++*static_cast<int*>(c); }, &commits);
    RuleBlock mail = rule(2, 10, kFWKRuleActionAllow, {{"17.0.0.1"}});
    mail.path = kMail;
    ASSERT_EQ(upload(buffer({rule(1, 10, kFWKRuleActionDeny, {{"10.0.0.1"}})}), buffer({mail})),
              KPI::kIOReturnSuccess);
    EXPECT_TRUE(global("10.0.0.1").matched);
    EXPECT_TRUE(executable(kMail, "17.0.0.1").matched);

    // A look-up that still holds the old table keeps it alive across the commit.
    FWKRuleTable* held = FWKCopyActiveGlobalRuleTable(kFWKFamilyIPv4);
    ASSERT_EQ(upload(buffer({rule(3, 10, kFWKRuleActionAllow, {{"10.0.0.2"}})}), {}), KPI::kIOReturnSuccess);
    EXPECT_EQ(lookupIn(held, "10.0.0.1", 443, 6, kFWKDirectionConnectOut, 501).rule.baseIdentifier, 1u);
    FWKRuleTableRelease(held);
    EXPECT_FALSE(global("10.0.0.1").matched);
    EXPECT_TRUE(global("10.0.0.2").matched);
    // Mail received no block: its tables and its record are gone.
    KPI::IOLockLock(FWKProcessTableLock());
    EXPECT_EQ(FWKExecutableFind(kMail.data(), uint32_t(kMail.size())), nullptr);
    KPI::IOLockUnlock(FWKProcessTableLock());

    ASSERT_EQ(upload({}, {}), KPI::kIOReturnSuccess);
    EXPECT_FALSE(global("10.0.0.2").matched);
    EXPECT_EQ(FWKExecutableCount(), 0u);
    EXPECT_EQ(commits, 3);
}

class RuleTableReplacementTest : public RuleTablesTest {
protected:
    // An executable's tables as look-ups see them, over a probe of addresses, ports and users.
    std::vector<std::tuple<bool, uint8_t, uint32_t, uint64_t>> decisions(const std::string& key)
    {
        std::vector<std::tuple<bool, uint8_t, uint32_t, uint64_t>> seen;
        for (const char* address : {"10.0.0.1", "10.1.2.3", "10.2.0.1", "17.0.0.1", "17.0.0.2", "8.8.8.8",
                                    "2001:db8::1", "2001:db8::2", "fd00::1"})
            for (uint16_t port : {80, 443})
                for (uint32_t uid : {0u, 501u}) {
                    const Match m = executable(key, address, port, 6, kFWKDirectionConnectOut, uid);
                    seen.emplace_back(m.matched, m.action, m.priority, m.rule.baseIdentifier);
                }
        return seen;
    }

    void SetUp() override
    {
        RuleTablesTest::SetUp();
        FWKRuleTablesSetCommitHook([](void* c) { ++*static_cast<int*>(c); }, &commits);
        globalRules = {rule(1, 100, kFWKRuleActionDeny, {{"0.0.0.0", "255.255.255.255"}, {"::", "ffff::"}}),
                       rule(5, 50, kFWKRuleActionAllow, {{"10.0.0.0", "10.255.255.255"}})};
        RuleBlock mail = rule(2, 10, kFWKRuleActionAllow, {{"17.0.0.0", "17.255.255.255"}});
        mail.path = kMail;
        RuleBlock tool = rule(3, 10, kFWKRuleActionAllow, {{"2001:db8::1"}});
        tool.path = kTool;
        ASSERT_EQ(upload(buffer(globalRules), buffer({mail, tool})), KPI::kIOReturnSuccess);
        commits = 0;
    }

    const std::string kTool = "/usr/local/bin/tool";
    std::vector<RuleBlock> globalRules;
    int commits = 0;
};

TEST_F(RuleTableReplacementTest, OnlyTheListedExecutablesChangeAndAsAWholeUploadWouldBuildThem)
{
    FWKRuleTable* globalBefore = FWKCopyActiveGlobalRuleTable(kFWKFamilyIPv4);
    FWKRuleTable* toolBefore = executableTable(kTool, "2001:db8::1");
    const auto toolDecisions = decisions(kTool);

    // Mail's rules now: a stronger rule inside the global 10/8 rule, a weaker one beside it; its old rule goes.
    // The key comes in another case: the kernel's record is the same.
    RuleBlock inside = rule(6, 20, kFWKRuleActionAllow, {{"10.1.0.0", "10.1.255.255"}});
    RuleBlock weaker = rule(7, 60, kFWKRuleActionDeny, {{"17.0.0.1"}, {"2001:db8::2"}});
    inside.path = weaker.path = kMail;
    inside.blockFlags = kFWKExecutableApplication;
    std::string otherCase = kMail;
    for (char& c : otherCase)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(replace(keyList({otherCase}), buffer({inside, weaker})), KPI::kIOReturnSuccess);
    EXPECT_EQ(commits, 1);
    const auto replaced = decisions(kMail);
    EXPECT_EQ(executable(kMail, "10.1.2.3").rule.baseIdentifier, 6u);
    EXPECT_EQ(executable(kMail, "10.2.0.1").rule.baseIdentifier, 5u);
    EXPECT_EQ(executable(kMail, "17.0.0.1").rule.baseIdentifier, 7u);
    EXPECT_EQ(executable(kMail, "17.0.0.2").rule.baseIdentifier, 1u);
    EXPECT_EQ(executable(kMail, "2001:db8::2").rule.baseIdentifier, 7u);

    // Nothing else moved: the same global and tool tables, deciding as before.
    FWKRuleTable* globalAfter = FWKCopyActiveGlobalRuleTable(kFWKFamilyIPv4);
    FWKRuleTable* toolAfter = executableTable(kTool, "2001:db8::1");
    EXPECT_EQ(globalAfter, globalBefore);
    EXPECT_EQ(toolAfter, toolBefore);
    EXPECT_EQ(decisions(kTool), toolDecisions);
    for (FWKRuleTable* t : {globalBefore, toolBefore, globalAfter, toolAfter})
        FWKRuleTableRelease(t);
    KPI::IOLockLock(FWKProcessTableLock());
    EXPECT_EQ(FWKExecutableFind(kMail.data(), uint32_t(kMail.size()))->flags, kFWKExecutableApplication);
    EXPECT_EQ(FWKExecutableCount(), 2u);
    KPI::IOLockUnlock(FWKProcessTableLock());

    // A whole upload of the same rules decides every probe the same way, priorities included.
    RuleBlock tool = rule(3, 10, kFWKRuleActionAllow, {{"2001:db8::1"}});
    tool.path = kTool;
    ASSERT_EQ(upload(buffer(globalRules), buffer({inside, weaker, tool})), KPI::kIOReturnSuccess);
    EXPECT_EQ(decisions(kMail), replaced);
}

TEST_F(RuleTableReplacementTest, ListedWithoutBlocksAnExecutableLosesItsTablesAndANewOneGetsARecord)
{
    RuleBlock fresh = rule(8, 10, kFWKRuleActionAllow, {{"192.0.2.1"}});
    fresh.path = "/bin/new";
    fresh.blockFlags = kFWKRuleBlockViaProcess;
    ASSERT_EQ(replace(keyList({kTool, "/bin/new"}), buffer({fresh})), KPI::kIOReturnSuccess);
    EXPECT_EQ(commits, 1);
    KPI::IOLockLock(FWKProcessTableLock());
    EXPECT_EQ(FWKExecutableFind(kTool.data(), uint32_t(kTool.size())), nullptr);
    FWKExecutable* created = FWKExecutableFind("/bin/new", 8);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->referenceCount, 1); // its tables' reference
    EXPECT_EQ(created->flags, kFWKExecutableAttributedKey);
    KPI::IOLockUnlock(FWKProcessTableLock());
    EXPECT_EQ(executable("/bin/new", "192.0.2.1").rule.baseIdentifier, 8u);
    EXPECT_EQ(executable("/bin/new", "10.9.9.9").rule.baseIdentifier, 5u); // the global rules beside its own
    EXPECT_EQ(executable(kMail, "17.0.0.1").rule.baseIdentifier, 2u);
    // An empty list changes nothing and commits nothing.
    ASSERT_EQ(replace({}, {}), KPI::kIOReturnSuccess);
    EXPECT_EQ(commits, 1);
}

TEST_F(RuleTableReplacementTest, ARefusedReplacementLeavesEveryTableAsItWas)
{
    RuleBlock good = rule(6, 20, kFWKRuleActionAllow, {{"10.1.0.0", "10.1.255.255"}});
    good.path = kMail;
    RuleBlock stranger = rule(9, 20, kFWKRuleActionAllow, {{"10.3.0.1"}});
    stranger.path = "/bin/unlisted";
    RuleBlock cutShort = rule(10, 20, kFWKRuleActionAllow, {{"10.3.0.2"}});
    cutShort.path = kMail;
    cutShort.countOverride = 5;
    std::vector<uint8_t> zeroLength = keyList({kMail});
    zeroLength.push_back(0);
    zeroLength.push_back(0);
    std::vector<uint8_t> beyondTheList = keyList({kMail});
    beyondTheList.push_back(200);
    beyondTheList.push_back(0);
    beyondTheList.push_back('/');
    std::vector<uint8_t> aLoneByte = keyList({kMail});
    aLoneByte.push_back(3);
    std::vector<uint8_t> tooShortForABlock = buffer({good});
    tooShortForABlock.resize(tooShortForABlock.size() + 20, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> keys;
        std::vector<uint8_t> blocks;
    };
    const Case cases[] = {
        {"a key of length 0", zeroLength, buffer({good})},
        {"a key reaching past the list", beyondTheList, buffer({good})},
        {"a key length cut short", aLoneByte, buffer({good})},
        {"a block of an executable not listed", keyList({kMail}), buffer({good, stranger})},
        {"a block claiming more ranges than there are", keyList({kMail}), buffer({good, cutShort})},
        {"bytes too few for a block", keyList({kMail}), tooShortForABlock},
    };
    const auto mailDecisions = decisions(kMail);
    FWKRuleTable* mailBefore = executableTable(kMail, "17.0.0.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replace(c.keys, c.blocks), KPI::kIOReturnBadArgument);
        FWKRuleTable* mailAfter = executableTable(kMail, "17.0.0.1");
        EXPECT_EQ(mailAfter, mailBefore);
        FWKRuleTableRelease(mailAfter);
        EXPECT_EQ(decisions(kMail), mailDecisions);
        EXPECT_EQ(commits, 0);
        KPI::IOLockLock(FWKProcessTableLock());
        EXPECT_EQ(FWKExecutableCount(), 2u);
        EXPECT_EQ(FWKExecutableFind("/bin/unlisted", 13), nullptr);
        KPI::IOLockUnlock(FWKProcessTableLock());
    }
    FWKRuleTableRelease(mailBefore);
    EXPECT_EQ(FWKReplaceExecutableRuleTables(nullptr, nullptr), KPI::kIOReturnBadArgument);
    // The same replacement, well formed, goes through.
    EXPECT_EQ(replace(keyList({kMail}), buffer({good})), KPI::kIOReturnSuccess);
    EXPECT_EQ(executable(kMail, "10.1.0.1").rule.baseIdentifier, 6u);
}

TEST_F(RuleTableReplacementTest, TheGlobalTablesAreReplacedAloneOrWithExecutablesInOneCommit)
{
    FWKRuleTable* mailBefore = executableTable(kMail, "17.0.0.1");
    FWKRuleTable* toolBefore = executableTable(kTool, "2001:db8::1");

    // New global rules: one stronger than Mail's own over part of its range; the old ones go.
    const std::vector<RuleBlock> newGlobal = {rule(6, 5, kFWKRuleActionDeny, {{"17.0.0.0", "17.0.0.255"}}),
                                              rule(7, 70, kFWKRuleActionAllow, {{"8.8.8.8"}, {"2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"}})};
    ASSERT_EQ(replace({}, {}, buffer(newGlobal)), KPI::kIOReturnSuccess);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(global("17.0.0.1").rule.baseIdentifier, 6u);
    EXPECT_FALSE(global("10.1.1.1").matched);
    // Every executable is looked up with the new global rules at once; its own table stays.
    EXPECT_EQ(executable(kMail, "17.0.0.1").rule.baseIdentifier, 6u);
    EXPECT_EQ(executable(kMail, "17.0.1.1").rule.baseIdentifier, 2u);
    EXPECT_EQ(executable(kMail, "8.8.8.8").rule.baseIdentifier, 7u);
    EXPECT_EQ(executable(kTool, "2001:db8::1").rule.baseIdentifier, 3u);
    EXPECT_EQ(executable(kTool, "2001:db8::2").rule.baseIdentifier, 7u);
    FWKRuleTable* mailAfter = executableTable(kMail, "17.0.0.1");
    FWKRuleTable* toolAfter = executableTable(kTool, "2001:db8::1");
    EXPECT_EQ(mailAfter, mailBefore);
    EXPECT_EQ(toolAfter, toolBefore);
    for (FWKRuleTable* t : {mailBefore, toolBefore, mailAfter, toolAfter})
        FWKRuleTableRelease(t);

    // With an executable in the same commit; a whole upload of the same rules decides every probe alike.
    RuleBlock mail = rule(8, 60, kFWKRuleActionDeny, {{"8.8.8.0", "8.8.8.255"}});
    mail.path = kMail;
    const std::vector<RuleBlock> globalAgain = {rule(9, 50, kFWKRuleActionAllow, {{"10.0.0.0", "10.255.255.255"}})};
    ASSERT_EQ(replace(keyList({kMail}), buffer({mail}), buffer(globalAgain)), KPI::kIOReturnSuccess);
    EXPECT_EQ(commits, 2);
    const auto replacedMail = decisions(kMail);
    const auto replacedTool = decisions(kTool);
    EXPECT_EQ(executable(kMail, "8.8.8.8").rule.baseIdentifier, 8u);
    EXPECT_EQ(executable(kMail, "10.1.2.3").rule.baseIdentifier, 9u);
    RuleBlock tool = rule(3, 10, kFWKRuleActionAllow, {{"2001:db8::1"}});
    tool.path = kTool;
    ASSERT_EQ(upload(buffer(globalAgain), buffer({mail, tool})), KPI::kIOReturnSuccess);
    EXPECT_EQ(decisions(kMail), replacedMail);
    EXPECT_EQ(decisions(kTool), replacedTool);

    // An empty global buffer clears the global tables.
    ASSERT_EQ(replace({}, {}, std::vector<uint8_t>{}), KPI::kIOReturnSuccess);
    EXPECT_FALSE(global("10.1.2.3").matched);
    EXPECT_FALSE(executable(kMail, "10.1.2.3").matched);
    EXPECT_EQ(executable(kMail, "8.8.8.8").rule.baseIdentifier, 8u);
}

TEST_F(RuleTableReplacementTest, ARefusedGlobalReplacementLeavesEveryTableAsItWas)
{
    RuleBlock good = rule(6, 5, kFWKRuleActionDeny, {{"17.0.0.0", "17.0.0.255"}});
    RuleBlock cutShort = rule(10, 20, kFWKRuleActionAllow, {{"10.3.0.2"}});
    cutShort.countOverride = 5;
    std::vector<uint8_t> tooShortForABlock = buffer({good});
    tooShortForABlock.resize(tooShortForABlock.size() + 20, 0);
    RuleBlock mail = rule(8, 60, kFWKRuleActionDeny, {{"8.8.8.0", "8.8.8.255"}});
    mail.path = kMail;
    const auto mailDecisions = decisions(kMail);
    FWKRuleTable* globalBefore = FWKCopyActiveGlobalRuleTable(kFWKFamilyIPv4);
    for (const auto& [name, global] : {std::pair{"a block claiming more ranges than there are", buffer({good, cutShort})},
                                       std::pair{"bytes too few for a block", tooShortForABlock}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(replace(keyList({kMail}), buffer({mail}), global), KPI::kIOReturnBadArgument);
        FWKRuleTable* globalAfter = FWKCopyActiveGlobalRuleTable(kFWKFamilyIPv4);
        EXPECT_EQ(globalAfter, globalBefore);
        FWKRuleTableRelease(globalAfter);
        EXPECT_EQ(decisions(kMail), mailDecisions);
        EXPECT_EQ(commits, 0);
    }
    // Flags the kernel does not know are refused.
    const FWKRuleTableUpload mapped = mapRuleBuffers(m_daemon, kGlobalAddress, {}, kExecutableAddress, {});
    const FWKRuleTableReplacement unknown{mapped.globalAddress, 0, mapped.executableAddress, 0, 0, 0, 0x2};
    {
        KPI::ThreadContext::ProcessScope scope(kDaemonPID);
        EXPECT_EQ(FWKReplaceExecutableRuleTables(&unknown, nullptr), KPI::kIOReturnBadArgument);
    }
    EXPECT_EQ(commits, 0);
    FWKRuleTableRelease(globalBefore);
}

TEST_F(RuleTablesTest, ARecordUsedByAProcessOutlivesItsTables)
{
    KPI::IOLockLock(FWKProcessTableLock());
    FWKExecutable* mail = FWKExecutableGetOrCreate(kMail.data(), uint32_t(kMail.size())); // a process's reference
    KPI::IOLockUnlock(FWKProcessTableLock());
    RuleBlock block = rule(2, 10, kFWKRuleActionAllow, {{"17.0.0.1"}});
    block.path = kMail;
    ASSERT_EQ(upload({}, buffer({block})), KPI::kIOReturnSuccess);
    EXPECT_EQ(mail->referenceCount, 2);
    ASSERT_EQ(upload({}, {}), KPI::kIOReturnSuccess);
    KPI::IOLockLock(FWKProcessTableLock());
    EXPECT_EQ(FWKExecutableFind(kMail.data(), uint32_t(kMail.size())), mail);
    EXPECT_EQ(mail->referenceCount, 1);
    EXPECT_FALSE(FWKExecutableHasActiveRuleTable(mail));
    FWKExecutableRelease(mail);
    EXPECT_EQ(FWKExecutableCount(), 0u);
    KPI::IOLockUnlock(FWKProcessTableLock());
}

TEST_F(RuleTablesTest, TruncatedBuffersKeepTheBlocksBeforeTheFault)
{
    auto first = rule(1, 10, kFWKRuleActionAllow, {{"10.0.0.1"}});
    auto second = rule(2, 10, kFWKRuleActionAllow, {{"10.0.0.2"}});
    auto third = rule(3, 10, kFWKRuleActionAllow, {{"10.0.0.3"}, {"10.0.0.4"}});
    RuleBufferBuilder whole;
    whole.add(first);
    whole.add(second);
    size_t twoBlocks = whole.size();
    whole.add(third);
    auto mail = third;
    mail.path = kMail;
    auto executableBuffer = buffer({mail});

    struct Case {
        size_t cut; // bytes of the third block kept
        const char* log;
    };
    for (Case c : {Case{0, nullptr}, Case{20, "too few for a rule block"}, Case{48 + 36, "needs 120 bytes, 84 left"},
                   Case{48 + 72 - 1, "needs 120 bytes, 119 left"}}) {
        std::vector<uint8_t> cut(whole.bytes().begin(), whole.bytes().begin() + long(twoBlocks + c.cut));
        std::vector<uint8_t> cutExecutable(executableBuffer.begin(),
                                           executableBuffer.begin() + long(executableBuffer.size() - 1));
        KPI::KernelLog::clear();
        ASSERT_EQ(upload(cut, cutExecutable), KPI::kIOReturnSuccess);
        EXPECT_TRUE(global("10.0.0.1").matched) << c.cut;
        EXPECT_TRUE(global("10.0.0.2").matched) << c.cut;
        EXPECT_FALSE(global("10.0.0.3").matched) << c.cut;
        EXPECT_FALSE(global("10.0.0.4").matched) << c.cut;
        if (c.log) {
            EXPECT_TRUE(KPI::KernelLog::contains(c.log)) << c.log;
        }
        EXPECT_TRUE(KPI::KernelLog::contains("per-executable rule buffer: rule 3 with 2 ranges needs"));
        EXPECT_EQ(FWKExecutableCount(), 0u);
    }
}

TEST_F(RuleTablesTest, MalformedBlocksAreSkippedOrEndTheParse)
{
    RuleBufferBuilder b;
    auto empty = rule(1, 10, kFWKRuleActionAllow, {});
    b.add(empty); // no ranges: skipped, the next block follows its header
    RuleBlock mixed = rule(2, 10, kFWKRuleActionAllow, {{"10.0.0.2"}, {"10.0.0.9", "10.0.0.5"}, {"10.0.0.3"}});
    b.add(mixed);
    size_t badFamily = b.size() - 36; // the last range of block 2
    b.bytes()[badFamily + 32] = 7;
    b.add(rule(3, 10, kFWKRuleActionAllow, {{"10.0.0.4"}}));
    RuleBlock huge = rule(4, 10, kFWKRuleActionAllow, {{"10.0.0.6"}});
    huge.countOverride = 0xFFFFFFFF;
    b.add(huge);
    b.add(rule(5, 10, kFWKRuleActionAllow, {{"10.0.0.7"}}));

    RuleBlock keyless = rule(6, 10, kFWKRuleActionAllow, {{"10.0.0.8"}});
    RuleBlock tooLong = rule(7, 10, kFWKRuleActionAllow, {{"10.0.0.8"}});
    tooLong.path = std::string(1500, 'a');
    tooLong.via = std::string(600, 'b');
    RuleBlock fine = rule(8, 10, kFWKRuleActionAllow, {{"10.0.0.8"}});
    fine.path = kMail;

    ASSERT_EQ(upload(b.bytes(), buffer({keyless, tooLong, fine})), KPI::kIOReturnSuccess);
    EXPECT_TRUE(global("10.0.0.2").matched);
    EXPECT_FALSE(global("10.0.0.5").matched); // inverted range skipped
    EXPECT_FALSE(global("10.0.0.3").matched); // unknown family skipped
    EXPECT_TRUE(global("10.0.0.4").matched);
    EXPECT_FALSE(global("10.0.0.6").matched); // claims more ranges than the buffer holds: parse ends
    EXPECT_FALSE(global("10.0.0.7").matched);
    EXPECT_TRUE(executable(kMail, "10.0.0.8").matched);
    EXPECT_EQ(FWKExecutableCount(), 1u);
    for (const char* text : {"rule 1 has no address range", "rule 2: inverted address range",
                             "rule 2: address range of the unknown family 7", "rule 4 with 4294967295 ranges",
                             "rule 6: per-executable block without a key", "rule 7: executable key of 2101 bytes"})
        EXPECT_TRUE(KPI::KernelLog::contains(text)) << text;
}

TEST_F(RuleTablesTest, BadRecordsAndUnreadableBuffersChangeNothingButTheCommit)
{
    ASSERT_EQ(upload(buffer({rule(1, 10, kFWKRuleActionAllow, {{"10.0.0.1"}})}), {}), KPI::kIOReturnSuccess);
    EXPECT_EQ(FWKUploadAndCommitRuleTables(nullptr, nullptr), KPI::kIOReturnBadArgument);
    EXPECT_TRUE(global("10.0.0.1").matched); // a null record commits nothing

    struct Case {
        FWKRuleTableUpload record;
        const char* log;
    };
    const Case cases[] = {
        {{0x30000000, 256, 0, 0}, "copyin of the global rule buffer failed"},   // not mapped
        {{kGlobalAddress, 0x80000000u, 0, 0}, "global rule buffer of 2147483648 bytes is too large"},
        {{0, 100, 0, 0}, "no global rule buffer"},
        {{0, 0, kExecutableAddress, 4096}, "copyin of the per-executable rule buffer failed"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(upload(buffer({rule(1, 10, kFWKRuleActionAllow, {{"10.0.0.1"}})}), {}), KPI::kIOReturnSuccess);
        KPI::KernelLog::clear();
        EXPECT_EQ(uploadRecord(c.record), KPI::kIOReturnSuccess) << c.log;
        EXPECT_TRUE(KPI::KernelLog::contains(c.log)) << c.log;
        EXPECT_FALSE(global("10.0.0.1").matched) << c.log; // the commit ran with what was parsed: nothing
    }
    // A buffer the process only partly mapped is refused as a whole.
    auto two = buffer({rule(1, 10, kFWKRuleActionAllow, {{"10.0.0.1"}}), rule(2, 10, 1, {{"10.0.0.2"}})});
    m_daemon->unmapAll();
    m_daemon->mapMemory(kGlobalAddress, std::vector<uint8_t>(two.begin(), two.begin() + 84), false);
    EXPECT_EQ(uploadRecord({kGlobalAddress, uint32_t(two.size()), 0, 0}), KPI::kIOReturnSuccess);
    EXPECT_FALSE(global("10.0.0.1").matched);
}

TEST_F(RuleTablesTest, EachUploadBuildsInAZoneSizedFromThePreviousOne)
{
    EXPECT_EQ(FWKRuleTablesStagingChunkPayload(), 10u * 4096 - 16);
    auto rulesOver = [](int count) {
        std::vector<RuleBlock> rules;
        for (int i = 0; i < count; ++i)
            rules.push_back(rule(uint64_t(i + 1), 10, kFWKRuleActionAllow,
                                 {{"10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1"}}));
        return buffer(rules);
    };
    struct Case {
        int rules;
    };
    for (Case c : {Case{1}, Case{600}, Case{20000}}) {
        ASSERT_EQ(upload(rulesOver(c.rules), {}), KPI::kIOReturnSuccess);
        FWKRuleTable* table = FWKCopyActiveGlobalRuleTable(kFWKFamilyIPv4);
        uint32_t pages = qvzoneTotal(table->zone) / 4096;
        FWKRuleTableRelease(table);
        uint32_t expected = pages == 0 ? 4080 : (pages > 128 ? 128 : pages) * 4096 - 16;
        EXPECT_EQ(FWKRuleTablesStagingChunkPayload(), expected) << c.rules << " rules, " << pages << " pages";
        if (c.rules == 1) {
            EXPECT_EQ(expected, 4080u);
        }
        if (c.rules == 20000) {
            EXPECT_EQ(expected, 128u * 4096 - 16);
        }
    }
}

TEST_F(RuleTablesTest, LookupsRunWhileUploadsCommit)
{
    std::vector<std::vector<uint8_t>> buffers;
    for (uint64_t generation = 1; generation <= 2; ++generation) {
        std::vector<RuleBlock> rules;
        for (int i = 0; i < 200; ++i)
            rules.push_back(rule(generation, 10, kFWKRuleActionAllow,
                                 {{"10.0." + std::to_string(i) + ".0", "10.0." + std::to_string(i) + ".255"}}));
        buffers.push_back(buffer(rules));
    }
    ASSERT_EQ(upload(buffers[0], {}), KPI::kIOReturnSuccess);
    std::atomic<bool> stop{false};
    std::atomic<long> mismatches{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                Match m = global("10.0." + std::to_string((t * 37 + lookups.load()) % 200) + ".7");
                if (!m.matched || (m.rule.baseIdentifier != 1 && m.rule.baseIdentifier != 2))
                    ++mismatches;
                ++lookups;
            }
        });
    }
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(upload(buffers[size_t(i % 2)], {}), KPI::kIOReturnSuccess);
    // Let the readers see the last tables at least once before stopping them.
    long seen = lookups.load();
    while (lookups.load() < seen + 100)
        std::this_thread::yield();
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
