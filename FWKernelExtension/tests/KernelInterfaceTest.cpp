// The shared kernel-interface records: the header stands alone (no Qt, no kernel layer), and records filled
// through their fields land at the byte offsets the other side reads.

#include "FWKernelInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

template <class T> std::vector<uint8_t> bytesOf(const T& record)
{
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

uint64_t readLE(const std::vector<uint8_t>& bytes, size_t offset, size_t width)
{
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v |= uint64_t(bytes[offset + i]) << (8 * i);
    return v;
}

TEST(KernelInterfaceTest, PendingRequestLandsAtItsOffsets)
{
    EPi13 r{};
    r.valid = 1;
    r.uid = 501;
    r.time = 0x1122334455667788ull;
    r.requestIdentifier = 42;
    r.remoteAddress[1] = kFWKFamilyIPv6;
    r.pid = 321;
    r.responsiblePID = 77;
    r.responsibleUID = 502;
    r.flags = kFWKRequestApplication | kFWKRequestNonBlocking;
    r.protocol = 17;
    std::memcpy(r.path, "/bin/x", 7);
    auto b = bytesOf(r);
    EXPECT_EQ(readLE(b, 0, 4), 1u);
    EXPECT_EQ(readLE(b, 4, 4), 501u);
    EXPECT_EQ(readLE(b, 8, 8), 0x1122334455667788ull);
    EXPECT_EQ(readLE(b, 16, 8), 42u);
    EXPECT_EQ(b[25], 30);
    EXPECT_EQ(readLE(b, 52, 4), 321u);
    EXPECT_EQ(readLE(b, 56, 4), 77u);
    EXPECT_EQ(readLE(b, 60, 4), 502u);
    EXPECT_EQ(readLE(b, 64, 2), 0x09u);
    EXPECT_EQ(readLE(b, 66, 2), 17u);
    EXPECT_EQ(std::memcmp(&b[68], "/bin/x", 7), 0);
    EXPECT_EQ(b.size(), 2116u);
}

TEST(KernelInterfaceTest, PackedRecordsHaveNoPadding)
{
    FWKRuleTableUpload u{0x0102030405060708ull, 0x11121314u, 0x2122232425262728ull, 0x31323334u};
    auto b = bytesOf(u);
    EXPECT_EQ(readLE(b, 0, 8), 0x0102030405060708ull);
    EXPECT_EQ(readLE(b, 8, 4), 0x11121314u);
    EXPECT_EQ(readLE(b, 12, 8), 0x2122232425262728ull);
    EXPECT_EQ(readLE(b, 20, 4), 0x31323334u);

    FWKPendingRequestAnswer a{9, kFWKVerdictEvaluateAgain};
    auto ab = bytesOf(a);
    EXPECT_EQ(ab.size(), 12u);
    EXPECT_EQ(readLE(ab, 8, 4), 3u);

    FWSniffedPacketHeader h{};
    h.magic = kFWSniffedPacketMagic;
    h.id = 0xAABBCCDDEEFF0011ull;
    h.mode = kFWSniffModeIncoming | kFWSniffModeRefused;
    auto hb = bytesOf(h);
    EXPECT_EQ(readLE(hb, 0, 4), 0x4fe938a3u);
    EXPECT_EQ(readLE(hb, 4, 8), 0xAABBCCDDEEFF0011ull);
    EXPECT_EQ(readLE(hb, 52, 4), 0xAu);
}

TEST(KernelInterfaceTest, RuleBlockHeaderSizeFollowsTheSharedFormula)
{
    struct Case {
        uint32_t path;
        uint32_t via;
        uint32_t size;
    };
    for (Case c : {Case{0, 0, 48}, Case{1, 0, 56}, Case{8, 0, 56}, Case{9, 0, 64}, Case{10, 5, 64},
                   Case{1024, 1024, 2096}}) {
        EXPECT_EQ(FWKRuleBlockHeaderSize(c.path, c.via), c.size) << c.path << "+" << c.via;
        // Room for the fixed part, the key and its terminator(s).
        EXPECT_GE(c.size, kFWKRuleBlockKeyOffset + c.path + c.via + (c.via ? 1 : 0) + 1);
    }
    EXPECT_TRUE(FWKDirectionIsOutgoing(kFWKDirectionDataOut));
    EXPECT_TRUE(FWKDirectionIsOutgoing(kFWKDirectionConnectOut));
    EXPECT_FALSE(FWKDirectionIsOutgoing(kFWKDirectionDataIn));
    EXPECT_FALSE(FWKDirectionIsOutgoing(kFWKDirectionConnectIn));
}

} // namespace
