// The shares of the system-wide driver's decisions under way: what remote hosts start counts against their own
// shares (per IPv4 address, per IPv6 /64, per /24 and /48, and all of them together), never a local user's; a
// user's decisions on what comes in from the machine itself never use up its outgoing share. Remote hosts
// beyond their shares are decided by the rules, never dropped undecided, and a remote decision waits at most
// its bound.

#include "kernelhost/DecisionShares.h"

#include "kernel/TimeSource.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <netinet/in.h>
#include <set>
#include <string>
#include <vector>

namespace {

using KernelHost::DecisionShares;
using KPI::TimeSource;

std::array<uint8_t, 16> address(const char* text)
{
    std::array<uint8_t, 16> a{};
    if (inet_pton(AF_INET6, text, a.data()) != 1)
        inet_pton(AF_INET, text, a.data());
    return a;
}

int familyOf(const char* text)
{
    return std::string(text).find(':') != std::string::npos ? AF_INET6 : AF_INET;
}

DecisionShares::Share incoming(const char* from, const char* to, uint32_t user = 0)
{
    const auto local = address(to), remote = address(from);
    return DecisionShares::shareOf(false, user, familyOf(from), local.data(), remote.data());
}

DecisionShares::Share outgoing(uint32_t user, const char* from = "127.0.0.1", const char* to = "127.0.0.1")
{
    const auto local = address(from), remote = address(to);
    return DecisionShares::shareOf(true, user, familyOf(from), local.data(), remote.data());
}

// Holders of counted decisions (each remote decision needs its own): the decisions' threads in the driver.
const void* holder(size_t i)
{
    static char holders[1 << 16];
    return &holders[i];
}

int admitted(DecisionShares& shares, const DecisionShares::Share& share, int tries)
{
    static size_t next = 0;
    int n = 0;
    for (int i = 0; i < tries; ++i)
        n += shares.admit(share, holder(next++ % (1 << 16))) == DecisionShares::Counted;
    return n;
}

// "10.<a>.<b>.<c>"
std::string ipv4(int a, int b, int c)
{
    return "10." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

TEST(DecisionShares, WhatARemoteHostStartsNeverUsesALocalUsersShare)
{
    DecisionShares shares;
    // A remote host holds as many connections to root's listener as it can.
    EXPECT_EQ(admitted(shares, incoming("fd00:f::2", "fd00:f::1"), 100), DecisionShares::kMaxPerRemoteHost);
    EXPECT_EQ(admitted(shares, incoming("fd00:f::3", "fd00:f::1"), 1), 0) << "its /64 is one host's";
    EXPECT_EQ(admitted(shares, incoming("10.251.0.2", "10.251.0.1"), 100), DecisionShares::kMaxPerRemoteHost);

    struct Case {
        const char* name;
        DecisionShares::Share share;
        int room;
    };
    const Case cases[] = {
        {"root's outgoing connections", outgoing(0, "fd00:f::1", "fd00:f::9"), DecisionShares::kMaxOutgoingPerUser},
        {"root's listener, from root's own loopback connections", incoming("127.0.0.1", "127.0.0.1"),
         DecisionShares::kMaxIncomingPerUser},
        {"another user's outgoing connections", outgoing(65534), DecisionShares::kMaxOutgoingPerUser},
        {"another user's listener, from the machine's own address", incoming("10.251.0.1", "10.251.0.1", 65534),
         DecisionShares::kMaxIncomingPerUser},
        {"root's listener, from IPv6 loopback", incoming("::1", "::1", 7), DecisionShares::kMaxIncomingPerUser},
        {"another remote host", incoming("fd00:e::2", "fd00:f::1"), DecisionShares::kMaxPerRemoteHost},
        {"the next IPv4 address", incoming("10.251.0.3", "10.251.0.1"), DecisionShares::kMaxPerRemoteHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(admitted(shares, c.share, c.room + 1), c.room);
    }
    // A user's incoming decisions left its outgoing share whole (checked above); and what ends gives room back.
    shares.leave(incoming("fd00:f::2", "fd00:f::1"));
    EXPECT_EQ(admitted(shares, incoming("fd00:f::2", "fd00:f::1"), 2), 1);
}

TEST(DecisionShares, AllRemoteHostsTogetherHaveOneBoundedShare)
{
    DecisionShares shares;
    int total = 0;
    for (int host = 0; host < 2 * DecisionShares::kMaxRemote / DecisionShares::kMaxPerRemoteHost; ++host) {
        const std::string from = ipv4(9, host, 1);
        total += admitted(shares, incoming(from.c_str(), "10.0.0.1"), DecisionShares::kMaxPerRemoteHost);
    }
    EXPECT_EQ(total, DecisionShares::kMaxRemote);
    EXPECT_EQ(admitted(shares, outgoing(0), 1), 1) << "a local user keeps its share";
    EXPECT_EQ(admitted(shares, incoming("127.0.0.1", "127.0.0.1"), 1), 1);
    shares.leave(incoming("10.9.0.1", "10.0.0.1"));
    EXPECT_EQ(admitted(shares, incoming("10.9.3.7", "10.0.0.1"), 2), 1) << "room given back goes to any remote host";
}

// Addresses forged within one network (an IPv4 /24, an IPv6 /48) take no more than that network's share,
// whatever the number of addresses: hosts of other networks keep theirs.
TEST(DecisionShares, OneNetworksAddressesTakeNoMoreThanItsShare)
{
    struct Case {
        const char* name;
        std::vector<std::string> sources; // of one network, each its own host
        const char* elsewhere;            // a host of another network
        const char* local;
    };
    Case cases[] = {{"IPv4 /32s of one /24", {}, "10.1.1.1", "10.0.0.1"},
                    {"IPv6 /64s of one /48", {}, "fd00:1:3::1", "fd00:f::1"}};
    for (int i = 0; i < 64; ++i) {
        cases[0].sources.push_back(ipv4(1, 0, i + 1));
        cases[1].sources.push_back("fd00:1:2:" + std::to_string(i) + "::1");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionShares shares;
        int total = 0;
        for (const std::string& from : c.sources)
            total += admitted(shares, incoming(from.c_str(), c.local), DecisionShares::kMaxPerRemoteHost + 1);
        EXPECT_EQ(total, DecisionShares::kMaxPerRemoteNetwork);
        EXPECT_EQ(admitted(shares, incoming(c.elsewhere, c.local), DecisionShares::kMaxPerRemoteHost),
                  DecisionShares::kMaxPerRemoteHost)
            << "a host of another network keeps its share";
    }
}

// Beyond its share a decision is still made (a rule's answer stands) but may not wait. A local user whose
// decision was cut short for that has its further packets dropped without a decision until one of its
// decisions ends; other shares are not touched.
TEST(DecisionShares, BeyondItsShareALocalUsersPacketsAreDecidedWithoutWaitingThenDropped)
{
    DecisionShares shares;
    const auto nobody = outgoing(65534);
    ASSERT_EQ(admitted(shares, nobody, DecisionShares::kMaxOutgoingPerUser), DecisionShares::kMaxOutgoingPerUser);
    EXPECT_EQ(shares.admit(nobody), DecisionShares::MayNotWait);
    EXPECT_EQ(shares.admit(nobody), DecisionShares::MayNotWait) << "decided by a rule: nothing was cut short";
    shares.cutShort(nobody);
    EXPECT_EQ(shares.admit(nobody), DecisionShares::Dropped);
    EXPECT_EQ(shares.admit(outgoing(0)), DecisionShares::Counted) << "another user's share";
    shares.leave(nobody);
    EXPECT_EQ(shares.admit(nobody), DecisionShares::Counted) << "room again";
    EXPECT_EQ(shares.admit(nobody), DecisionShares::MayNotWait) << "decided afresh after a decision ended";
}

// 64 forged IPv4 sources, one per /24, each with more held connections than its share, take the share of all
// remote hosts. No remote packet is dropped undecided for that, however many would have waited: every
// other host's packets (and the flooding hosts' own) are still decided by the rules, during the flood and
// after it. Held remote decisions wait at most their bound: then each holder is named (again on every look
// until it has left), and once they have left, remote hosts have room again.
TEST(DecisionShares, ForgedSourcesThatTakeTheRemoteShareDropNobodyAndWaitNoLongerThanTheBound)
{
    TimeSource::useVirtualTime();
    DecisionShares shares;
    std::vector<std::pair<DecisionShares::Share, const void*>> held;
    for (int source = 0; source < 64; ++source) {
        const auto share = incoming(ipv4(100 + source, 0, 2).c_str(), "10.0.0.1");
        for (int i = 0; i <= DecisionShares::kMaxPerRemoteHost; ++i) {
            const void* h = holder(held.size());
            const auto admission = shares.admit(share, h);
            if (admission == DecisionShares::Counted) {
                held.emplace_back(share, h);
            } else {
                ASSERT_EQ(admission, DecisionShares::MayNotWait);
                shares.cutShort(share); // it would have waited
            }
        }
    }
    ASSERT_EQ(int(held.size()), DecisionShares::kMaxRemote);
    const auto peer = incoming("10.251.0.2", "10.0.0.1");
    const auto peer6 = incoming("fd00:e::2", "fd00:f::1");
    for (const auto& share : {peer, peer6, held[0].first})
        EXPECT_EQ(shares.admit(share), DecisionShares::MayNotWait) << "decided by the rules, not dropped";
    shares.cutShort(peer);
    EXPECT_EQ(shares.admit(peer), DecisionShares::MayNotWait) << "still decided after one of its would have waited";
    EXPECT_EQ(admitted(shares, incoming("127.0.0.1", "127.0.0.1"), 1), 1) << "a local user keeps its share";

    std::set<const void*> ended;
    auto endOverdue = [&] {
        ended.clear();
        shares.endOverdue([&](const void* h) { EXPECT_TRUE(ended.insert(h).second) << "named twice in one look"; });
    };
    TimeSource::advance(DecisionShares::kMaxRemoteHoldNs - 1);
    endOverdue();
    EXPECT_TRUE(ended.empty()) << "ended before its bound";
    // One decision ends early and is replaced by a newer one, which has its own bound.
    shares.leave(held.back().first, held.back().second);
    held.pop_back();
    ASSERT_EQ(shares.admit(peer, holder(5000)), DecisionShares::Counted) << "room given back goes to any remote host";
    TimeSource::advance(1);
    endOverdue();
    EXPECT_EQ(ended.size(), held.size());
    EXPECT_EQ(ended.count(holder(5000)), 0u);
    endOverdue();
    EXPECT_EQ(ended.size(), held.size()) << "named again while it stays";
    for (const auto& [share, h] : held)
        shares.leave(share, h);
    EXPECT_EQ(shares.admit(held[0].first, holder(5001)), DecisionShares::Counted);
    TimeSource::advance(DecisionShares::kMaxRemoteHoldNs);
    endOverdue();
    EXPECT_EQ(ended, (std::set<const void*>{holder(5000), holder(5001)}));
    TimeSource::useRealTime();
}

} // namespace
