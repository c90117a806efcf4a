// The walk of the kernel's socket list: which entries are handed on and with what, how IPv6 peers are
// normalised, ports by direction, traffic kinds by flags, and every malformed size or address refused with a
// log line while the rest is delivered.

#include "FWMSocketListReader.h"

#include "SocketListBuilder.h"

#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <QString>
#include <vector>

using namespace montest;

namespace {

struct Seen {
    FWMConnectionID id;
    std::vector<uint8_t> address;
    FWMConnectionUpdate update;
};

struct Collect : FWMSocketListSink {
    std::vector<Seen> seen;
    void socketListEntry(const FWMConnectionID& id, const FWMConnectionUpdate& update) override
    {
        Seen s{id, std::vector<uint8_t>(id.address, id.address + (id.family == 30 ? 16 : 4)), update};
        s.id.address = nullptr;
        seen.push_back(s);
    }
};

std::vector<Seen> read(const QByteArray& list, FWMSocketListReadResult* result = nullptr)
{
    Collect sink;
    FWMSocketListReadResult r = FWMReadSocketList(reinterpret_cast<const uint8_t*>(list.constData()), size_t(list.size()), sink);
    if (result)
        *result = r;
    return sink.seen;
}

TEST(SocketListReader, EmptyListsAndGroupsWithoutEntries)
{
    EXPECT_TRUE(read(SocketListBuilder().end()).empty());
    EXPECT_TRUE(read(QByteArray(20, '\0')).empty());
    EXPECT_TRUE(read(QByteArray()).empty());
    // A group without entries: the next header directly follows it.
    auto seen = read(SocketListBuilder().group(4, 17, 5353, {}).group(5, 6, 0, {ListEntry{}}).end());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id.socketID, 5);
}

TEST(SocketListReader, WhatAnEntrySays)
{
    auto entry = [](auto change) {
        ListEntry e;
        change(e);
        return e;
    };
    const struct {
        const char* what;
        ListEntry entry;
        uint16_t protocol;
        bool delivered;
        bool hasTraffic;
        int32_t kind;
        bool blocked;
        bool connected;
        bool hasDirection;
        int32_t port;
    } cases[] = {
        {"running totals", entry([](ListEntry& e) { e.flags = 0x01; }), 6, true, true, 1, false, true, true, 443},
        {"final totals", entry([](ListEntry& e) { e.flags = 0x11; }), 6, true, true, 2, false, true, true, 443},
        {"counters reset", entry([](ListEntry& e) { e.flags = 0x10; }), 6, true, true, 3, false, true, true, 443},
        {"another event only", entry([](ListEntry& e) { e.flags = 0x04; }), 6, true, false, 0, false, true, true, 443},
        {"blocked with traffic flags", entry([](ListEntry& e) { e.flags = 0x03; }), 6, true, false, 0, true, true, true, 443},
        {"nothing to say", entry([](ListEntry& e) { e.flags = 0x20; }), 6, false, false, 0, false, false, false, 0},
        {"closed after being connected", entry([](ListEntry& e) { e.flags = 0x18; }), 6, true, true, 3, false, false, true, 443},
        {"state 5 is not connected", entry([](ListEntry& e) { e.state = 5; }), 6, true, true, 1, false, false, true, 443},
        {"incoming: the local port", entry([](ListEntry& e) { e.direction = 1; }), 6, true, true, 1, false, true, true, 22},
        {"no direction", entry([](ListEntry& e) { e.direction = 0; }), 6, true, true, 1, false, true, false, 443},
        {"a direction out of range", entry([](ListEntry& e) { e.direction = 7; }), 6, true, true, 1, false, true, false, 443},
        {"TCP without pid and state", entry([](ListEntry& e) { e.pid = 0; e.state = 0; }), 6, false, false, 0, false, false, false, 0},
        {"UDP without pid and state", entry([](ListEntry& e) { e.pid = 0; e.state = 0; }), 17, true, true, 1, false, false, true, 443},
    };
    for (const auto& c : cases) {
        ListEntry e = c.entry;
        e.received = 1234;
        e.sent = 99;
        e.ruleBase = 7;
        e.ruleVersion = 3;
        const auto seen = read(SocketListBuilder().group(9, c.protocol, 22, {e}).end());
        ASSERT_EQ(seen.size(), c.delivered ? 1u : 0u) << c.what;
        if (!c.delivered)
            continue;
        const Seen& s = seen[0];
        EXPECT_EQ(s.id.protocol, c.protocol) << c.what;
        EXPECT_EQ(s.id.socketID, 9) << c.what;
        EXPECT_EQ(s.id.port, c.port) << c.what;
        EXPECT_TRUE(s.update.hasConnectedState && s.update.hasRuleID && s.update.hasPID) << c.what;
        EXPECT_EQ(s.update.connected, c.connected) << c.what;
        EXPECT_EQ(s.update.hasDirection, c.hasDirection) << c.what;
        EXPECT_EQ(s.update.incoming, e.direction == 1) << c.what;
        EXPECT_EQ(s.update.hasTraffic, c.hasTraffic) << c.what;
        EXPECT_EQ(s.update.trafficKind, c.kind) << c.what;
        EXPECT_EQ(s.update.blocked, c.blocked) << c.what;
        EXPECT_EQ(s.update.received, c.hasTraffic ? 1234u : 0u) << c.what;
        EXPECT_EQ(s.update.sent, c.hasTraffic ? 99u : 0u) << c.what;
        EXPECT_EQ(s.update.ruleBaseIdentifier, 7u) << c.what;
        EXPECT_EQ(s.update.ruleVersion, 3u) << c.what;
        EXPECT_EQ(s.update.pid, int32_t(e.pid)) << c.what;
    }
}

TEST(SocketListReader, IPv6PeersAreNormalised)
{
    const struct {
        const char* what;
        ListEntry entry;
        int32_t family;
        std::vector<uint8_t> address;
    } cases[] = {
        {"mapped", v6Entry({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}), 2, {10, 0, 0, 1}},
        {"mapped 0.0.0.0", v6Entry({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}), 2, {0, 0, 0, 0}},
        {"compatible", v6Entry({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}), 2, {10, 0, 0, 1}},
        {"::", v6Entry({}), 30, std::vector<uint8_t>(16, 0)},
        {"::1", v6Entry({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 30, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"link-local with scope", v6Entry({0xfe, 0x80, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 30,
         {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"global", v6Entry({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}), 30,
         {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
    };
    for (const auto& c : cases) {
        const auto seen = read(SocketListBuilder().group(1, 6, 0, {c.entry}).end());
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0].id.family, c.family) << c.what;
        EXPECT_EQ(seen[0].address, c.address) << c.what;
        EXPECT_EQ(seen[0].id.port, 443) << c.what;
    }
}

TEST(SocketListReader, MalformedRecordsAreRefusedAndTheRestDelivered)
{
    ListEntry good;
    ListEntry badFamily;
    badFamily.family = 7;
    ListEntry shortV4;
    shortV4.length = 4;
    ListEntry shortV6 = v6Entry({0x20, 0x01});
    shortV6.length = 16;
    ListEntry longAddress;
    longAddress.length = 200;
    const struct {
        const char* what;
        QByteArray list;
        size_t delivered;
        size_t refused;
        const char* log;
    } cases[] = {
        {"unknown family", SocketListBuilder().group(1, 6, 0, {badFamily, good}).end(), 1, 1,
         "socket list: socket 1 has a peer of family 7 and length 16; entry refused"},
        {"IPv4 address too short", SocketListBuilder().group(1, 6, 0, {shortV4, good}).end(), 1, 1,
         "socket list: socket 1 has a peer of family 2 and length 4; entry refused"},
        {"IPv6 address too short", SocketListBuilder().group(1, 6, 0, {good, shortV6}).end(), 1, 1,
         "socket list: socket 1 has a peer of family 30 and length 16; entry refused"},
        {"address longer than its field", SocketListBuilder().group(1, 6, 0, {longAddress}).end(), 0, 1,
         "socket list: socket 1 has a peer of family 2 and length 200; entry refused"},
        {"more entries claimed than fit", SocketListBuilder().group(1, 6, 0, {good}).group(2, 6, 0, {good}, 1000).end(), 1, 1,
         "socket list: socket 2 claims 1000 entries, only 1 fit; the rest of the list is dropped"},
        {"a count that overflows", SocketListBuilder().group(3, 6, 0, {good}, 0xFFFFFFFFu).end(), 0, 1,
         "socket list: socket 3 claims 4294967295 entries"},
        {"the list ends inside an entry", SocketListBuilder().group(1, 6, 0, {good}).group(2, 6, 0, {good}).bytes.left(20 + 68 + 20 + 30), 1, 1,
         "socket list: socket 2 claims 1 entries, only 0 fit"},
    };
    for (const auto& c : cases) {
        NS::LogCapture log;
        FWMSocketListReadResult result;
        const auto seen = read(c.list, &result);
        EXPECT_EQ(seen.size(), c.delivered) << c.what;
        EXPECT_EQ(result.refused, c.refused) << c.what;
        ASSERT_EQ(log.messages().size(), 1) << c.what;
        EXPECT_TRUE(log.messages()[0].startsWith(QLatin1String(c.log))) << c.what << ": " << log.messages()[0].toStdString();
    }
}

TEST(SocketListReader, AHeaderThatWouldReachTheEndOfTheBufferEndsTheWalk)
{
    // The walk stops when the next header's 20 bytes would reach or pass the end of the buffer.
    const QByteArray one = SocketListBuilder().group(1, 6, 0, {ListEntry{}}).bytes;
    EXPECT_EQ(read(one + QByteArray(20, '\x01')).size(), 1u);
    EXPECT_EQ(read(one).size(), 1u); // its entries may end at the end of the buffer
    const QByteArray two = one + SocketListBuilder().group(2, 6, 0, {ListEntry{}}).bytes;
    EXPECT_EQ(read(two.left(one.size() + 20)).size(), 1u);
}

} // namespace
