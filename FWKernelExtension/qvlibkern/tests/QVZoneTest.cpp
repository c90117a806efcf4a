// qvzone: chunk sizes, 8-byte rounding, chunk changes and freeing everything at once.

#include "QVKernTestSupport.h"

#include "qvzone.h"

#include <cstdint>

namespace {

class QVZoneTest : public QVKernTagTest {};

constexpr uint64_t kZoneBytes = sizeof(qvzone);
constexpr uint64_t kChunkHeader = 16;

TEST_F(QVZoneTest, ChunkPayloadFollowsRecordSizeOrPages)
{
    struct Case {
        uint32_t recordSize;
        uint32_t count;
        uint32_t payload;
    };
    for (Case c : {Case{0, 0, 4080}, Case{0, 1, 4080}, Case{0, 10, 40944}, Case{12, 100, 1600}, Case{16, 4, 64}}) {
        qvzone* zone = qvzoneCreate(c.recordSize, c.count);
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(zone->chunkPayload, c.payload) << c.recordSize << " x " << c.count;
        EXPECT_EQ(zone->referenceCount, 1);
        EXPECT_EQ(stats().bytesInUse, kZoneBytes + kChunkHeader + c.payload);
        qvzoneRelease(zone);
        EXPECT_EQ(stats().blocksInUse, 0u);
    }
}

TEST_F(QVZoneTest, AllocationsRoundToEightAndOpenNewChunks)
{
    qvzone zone;
    ASSERT_TRUE(qvzoneInit(&zone, 8, 4)); // 32-byte chunks
    EXPECT_EQ(zone.referenceCount, -1);
    auto* a = static_cast<char*>(qvzoneAlloc(&zone, 1));
    EXPECT_EQ(qvzoneTotal(&zone), 8u);
    auto* b = static_cast<char*>(qvzoneAlloc(&zone, 9));
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(qvzoneTotal(&zone), 24u);
    EXPECT_EQ(stats().blocksInUse, 1u);
    // 8 bytes are left in the chunk: 16 do not fit and open a second one.
    auto* c = static_cast<char*>(qvzoneAlloc(&zone, 16));
    EXPECT_EQ(stats().blocksInUse, 2u);
    EXPECT_EQ(qvzoneTotal(&zone), 40u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 8, 0u);
    // Larger than a chunk: served from a chunk of its own.
    void* big = qvzoneAlloc(&zone, 100);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(stats().blocksInUse, 3u);
    EXPECT_EQ(qvzoneTotal(&zone), 144u);
    qvzoneReset(&zone);
    EXPECT_EQ(stats().blocksInUse, 0u);
    EXPECT_NE(qvzoneAlloc(&zone, 8), nullptr); // starts a new chunk
    EXPECT_EQ(stats().blocksInUse, 1u);
    qvzoneReset(&zone);
}

TEST_F(QVZoneTest, SharedZoneLivesUntilTheLastReference)
{
    qvzone* zone = qvzoneCreate(0, 1);
    ASSERT_NE(zone, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NE(qvzoneAlloc(zone, 40), nullptr);
    EXPECT_EQ(stats().blocksInUse, 1u + 10u); // the zone and ten chunks of 4080 bytes
    qvzoneRetain(zone);
    qvzoneRelease(zone);
    EXPECT_GT(stats().blocksInUse, 0u);
    qvzoneRelease(zone);
    EXPECT_EQ(stats().blocksInUse, 0u);
}

TEST_F(QVZoneTest, ReferenceCountFaultsAreReported)
{
    qvzone zone;
    ASSERT_TRUE(qvzoneInit(&zone, 0, 0));
    EXPECT_INTERNAL_ERROR(qvzoneRetain(&zone)); // initialised in place: count -1
    qvzoneReset(&zone);
}

} // namespace
