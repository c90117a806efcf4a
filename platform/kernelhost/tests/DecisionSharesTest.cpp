// The shares of the system-wide driver's decisions under way: what remote hosts start counts against their own
// shares (per IPv4 address, per IPv6 /64, and all of them together), never a local user's; a user's decisions
// on what comes in from the machine itself never use up its outgoing share.

#include "kernelhost/DecisionShares.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <netinet/in.h>
#include <string>

namespace {

using KernelHost::DecisionShares;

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

int admitted(DecisionShares& shares, const DecisionShares::Share& share, int tries)
{
    int n = 0;
    for (int i = 0; i < tries; ++i)
        n += shares.admit(share) == DecisionShares::Counted;
    return n;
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
        const std::string from = "10.9." + std::to_string(host / 250) + "." + std::to_string(host % 250 + 1);
        total += admitted(shares, incoming(from.c_str(), "10.0.0.1"), DecisionShares::kMaxPerRemoteHost);
    }
    EXPECT_EQ(total, DecisionShares::kMaxRemote);
    EXPECT_EQ(admitted(shares, outgoing(0), 1), 1) << "a local user keeps its share";
    EXPECT_EQ(admitted(shares, incoming("127.0.0.1", "127.0.0.1"), 1), 1);
    shares.leave(incoming("10.9.0.1", "10.0.0.1"));
    EXPECT_EQ(admitted(shares, incoming("10.9.3.7", "10.0.0.1"), 2), 1) << "room given back goes to any remote host";
}

// Beyond its share a decision is still made (a rule's answer stands) but may not wait; once one was cut short
// for that, the share's further packets are dropped without a decision until one of its decisions ends. Other
// shares are not touched.
TEST(DecisionShares, BeyondItsShareAPartysPacketsAreDecidedWithoutWaitingThenDropped)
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

    // Remote hosts beyond the share of all of them: one cut short drops every remote host's further packets
    // (no entry is kept per sending address), until a remote decision ends.
    for (int host = 0; host < DecisionShares::kMaxRemote / DecisionShares::kMaxPerRemoteHost; ++host) {
        const std::string from = "10.8.0." + std::to_string(host + 1);
        ASSERT_EQ(admitted(shares, incoming(from.c_str(), "10.0.0.1"), DecisionShares::kMaxPerRemoteHost),
                  DecisionShares::kMaxPerRemoteHost);
    }
    const auto stranger = incoming("fd00:9::1", "fd00:f::1");
    EXPECT_EQ(shares.admit(stranger), DecisionShares::MayNotWait);
    shares.cutShort(stranger);
    EXPECT_EQ(shares.admit(incoming("fd00:7::1", "fd00:f::1")), DecisionShares::Dropped);
    EXPECT_EQ(shares.admit(incoming("127.0.0.1", "127.0.0.1")), DecisionShares::Counted);
    shares.leave(incoming("10.8.0.1", "10.0.0.1"));
    EXPECT_EQ(shares.admit(incoming("fd00:7::1", "fd00:f::1")), DecisionShares::Counted);
}

} // namespace
