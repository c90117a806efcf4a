// Allocation accounting, the kernel log, boot arguments and the Darwin version, atomics, clocks, random bytes
// and spin locks.

#include "kernel/Atomic.h"
#include "kernel/BootArgs.h"
#include "kernel/KernelLog.h"
#include "kernel/Locks.h"
#include "kernel/Malloc.h"
#include "kernel/Random.h"
#include "kernel/Time.h"
#include "kernel/TimeSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

using namespace KPI;

namespace {

TEST(MallocTest, CountsBytesAndBlocksPerTagAndKeepsThemAfterTheTagIsFreed)
{
    KernelLog::clear();
    OSMallocTag tag = OSMalloc_Tagalloc("test.malloc.counts", OSMT_DEFAULT);
    OSMallocTag other = OSMalloc_Tagalloc("test.malloc.other", OSMT_DEFAULT);
    void* a = OSMalloc(10, tag);
    void* b = OSMalloc(20, tag);
    void* c = OSMalloc(7, other);
    ASSERT_TRUE(a && b && c);
    std::memset(a, 0xab, 10); // the memory is usable to its full size
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    auto stats = OSMallocAccounting::stats(tag);
    EXPECT_EQ(stats.bytesInUse, 30u);
    EXPECT_EQ(stats.blocksInUse, 2u);
    EXPECT_EQ(stats.allocations, 2u);
    EXPECT_EQ(OSMallocAccounting::stats(other).bytesInUse, 7u);

    OSFree(a, 10, tag);
    OSFree(c, 7, other);
    stats = OSMallocAccounting::stats(tag);
    EXPECT_EQ(stats.bytesInUse, 20u);
    EXPECT_EQ(stats.blocksInUse, 1u);
    EXPECT_EQ(stats.allocations, 2u);

    OSMalloc_Tagfree(tag); // with a block still in use: logged
    EXPECT_TRUE(KernelLog::contains("test.malloc.counts\" still has 1 blocks (20 bytes)"));
    EXPECT_EQ(OSMalloc(4, tag), nullptr) << "allocation from a freed tag";
    auto byName = OSMallocAccounting::statsForName("test.malloc.counts");
    EXPECT_EQ(byName.bytesInUse, 20u);
    EXPECT_TRUE(byName.tagFreed);
    OSFree(b, 20, tag);
    EXPECT_EQ(OSMallocAccounting::statsForName("test.malloc.counts").bytesInUse, 0u);
    OSMalloc_Tagfree(other);
}

TEST(MallocTest, FreeWithTheWrongSizeOrTagIsLoggedAndCountedRight)
{
    KernelLog::clear();
    OSMallocTag tag = OSMalloc_Tagalloc("test.malloc.mismatch", OSMT_DEFAULT);
    OSMallocTag other = OSMalloc_Tagalloc("test.malloc.mismatch2", OSMT_DEFAULT);
    void* a = OSMalloc(16, tag);
    OSFree(a, 8, other);
    EXPECT_TRUE(KernelLog::contains("freed with another tag"));
    EXPECT_TRUE(KernelLog::contains("of 16 bytes freed with size 8"));
    EXPECT_EQ(OSMallocAccounting::stats(tag).bytesInUse, 0u);
    EXPECT_EQ(OSMallocAccounting::stats(other).bytesInUse, 0u);
    OSMalloc_Tagfree(tag);
    OSMalloc_Tagfree(other);
}

// Blocks from a huge page up have mappings of their own, kept for reuse after a free: every size around the
// bound must be usable to its last byte, counted, and given back whole.
TEST(MallocTest, LargeBlocksAreWholeAroundTheHugePageBoundAndReusable)
{
    OSMallocTag tag = OSMalloc_Tagalloc("test.malloc.large", OSMT_DEFAULT);
    const uint32_t hugePage = 2u << 20;
    for (uint32_t size : {hugePage - 32, hugePage - 16, hugePage, hugePage + 1, 3 * hugePage + 5}) {
        for (int round = 0; round < 2; ++round) { // the second round may get the first one's mapping back
            auto* block = static_cast<uint8_t*>(OSMalloc(size, tag));
            ASSERT_NE(block, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
            block[0] = 1;
            block[size - 1] = 2;
            std::memset(block, 0x5a, size);
            EXPECT_EQ(OSMallocAccounting::stats(tag).bytesInUse, size);
            OSFree(block, size, tag);
            EXPECT_EQ(OSMallocAccounting::stats(tag).bytesInUse, 0u);
        }
    }
    // Several at once, of one size: distinct blocks.
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i)
        blocks.push_back(OSMalloc(hugePage * 2, tag));
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(std::adjacent_find(blocks.begin(), blocks.end()), blocks.end());
    for (void* block : blocks) {
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, hugePage * 2);
        OSFree(block, hugePage * 2, tag);
    }
    EXPECT_EQ(OSMallocAccounting::stats(tag).blocksInUse, 0u);
    OSMalloc_Tagfree(tag);
}

TEST(KernelLogTest, LinesAreJoinedPerThreadAndHandedToTheSink)
{
    KernelLog::clear();
    std::vector<std::string> sunk;
    KernelLog::setSink([&](const std::string& line) { sunk.push_back(line); });
    IOLog("FW(%d) ", 4722);
    std::thread other([] { IOLog("other thread\n"); });
    other.join();
    IOLog("start %s\n", "ok");
    EXPECT_EQ(KPI::printf("two\nlines\n"), 10);
    KernelLog::setSink({});
    const std::vector<std::string> expected = {"other thread", "FW(4722) start ok", "two", "lines"};
    EXPECT_EQ(KernelLog::lines(), expected);
    EXPECT_EQ(sunk, expected);
    KernelLog::clear();
    EXPECT_TRUE(KernelLog::lines().empty());
}

TEST(KernelLogTest, WaitingForALineLoggedOnAnotherThread)
{
    KernelLog::clear();
    std::thread other([] { IOLog("FW(%d) from the work loop\n", 4722); });
    KernelLog::waitForLineContaining("from the work loop");
    other.join();
    EXPECT_TRUE(KernelLog::contains("FW(4722) from the work loop"));
}

TEST(KernelLogTest, LongLinesAreKeptWhole)
{
    KernelLog::clear();
    const std::string text(3000, 'x');
    IOLog("%s\n", text.c_str());
    ASSERT_EQ(KernelLog::lines().size(), 1u);
    EXPECT_EQ(KernelLog::lines()[0], text);
}

TEST(BootArgsTest, FlagsNumbersAndTexts)
{
    BootArgs::set("-v debug=0x14 name=abcdef count=12 -vv");
    int flag = 0;
    EXPECT_TRUE(PE_parse_boot_argn("-v", &flag, sizeof flag));
    EXPECT_EQ(flag, 1);
    EXPECT_FALSE(PE_parse_boot_argn("-x", &flag, sizeof flag));
    EXPECT_TRUE(PE_parse_boot_argn("-vv", nullptr, 0));
    uint32_t debug = 0;
    EXPECT_TRUE(PE_parse_boot_argn("debug", &debug, sizeof debug));
    EXPECT_EQ(debug, 0x14u);
    uint16_t count = 0;
    EXPECT_TRUE(PE_parse_boot_argn("count", &count, sizeof count));
    EXPECT_EQ(count, 12);
    char name[4];
    EXPECT_TRUE(PE_parse_boot_argn("name", name, sizeof name));
    EXPECT_STREQ(name, "abc");
    EXPECT_FALSE(PE_parse_boot_argn("nam", name, sizeof name));
    BootArgs::set("");
    EXPECT_FALSE(PE_parse_boot_argn("-v", &flag, sizeof flag));
}

TEST(BootArgsTest, DarwinReleaseDefaultsTo14AndRejectsBadText)
{
    EXPECT_EQ(BootArgs::darwinRelease(), "14.5.0");
    EXPECT_EQ(version_major, 14);
    EXPECT_EQ(version_minor, 5);
    EXPECT_TRUE(BootArgs::setDarwinRelease("17.0.0"));
    EXPECT_EQ(version_major, 17);
    for (const char* bad : {"", "abc", "17", "17.x.0", "1.2.3.4", "-1.0.0"}) {
        EXPECT_FALSE(BootArgs::setDarwinRelease(bad)) << bad;
        EXPECT_EQ(version_major, 17) << bad;
    }
    EXPECT_TRUE(BootArgs::setDarwinRelease("14.5.0"));
    EXPECT_EQ(version_major, 14);
}

TEST(AtomicTest, OperationsAnswerTheOldValue)
{
    volatile UInt32 word = 0x0f;
    EXPECT_EQ(OSBitOrAtomic(0x30, &word), 0x0fu);
    EXPECT_EQ(OSBitAndAtomic(~0x01u, &word), 0x3fu);
    EXPECT_EQ(word, 0x3eu);
    EXPECT_FALSE(OSCompareAndSwap(1, 2, &word));
    EXPECT_TRUE(OSCompareAndSwap(0x3e, 2, &word));
    EXPECT_EQ(word, 2u);
    volatile UInt16 half = 0xfff0;
    EXPECT_EQ(OSBitOrAtomic16(0x000f, &half), 0xfff0);
    EXPECT_EQ(OSIncrementAtomic16(&half), 0xffff);
    EXPECT_EQ(half, 0) << "16-bit counters wrap at 16 bits";
    volatile SInt32 counter = 0;
    EXPECT_EQ(OSDecrementAtomic(&counter), 0);
    EXPECT_EQ(counter, -1);
}

TEST(AtomicTest, ConcurrentIncrementsAndSpinLockedUpdatesAreNotLost)
{
    volatile SInt32 counter = 0;
    IOSimpleLock* lock = IOSimpleLockAlloc();
    long plain = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                OSIncrementAtomic(&counter);
                IOSimpleLockLock(lock);
                ++plain;
                IOSimpleLockUnlock(lock);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(plain, 80000);
    IOSimpleLockFree(lock);
}

TEST(LockTest, AssertionsAreLoggedNotFatal)
{
    KernelLog::clear();
    IOLock* lock = IOLockAlloc();
    lck_mtx_assert(IOLockGetMachLock(lock), LCK_MTX_ASSERT_NOTOWNED);
    EXPECT_TRUE(KernelLog::lines().empty());
    lck_mtx_assert(lock, LCK_MTX_ASSERT_OWNED);
    EXPECT_TRUE(KernelLog::contains("not owned"));
    IOLockLock(lock);
    EXPECT_FALSE(IOLockTryLock(lock));
    IOLockUnlock(lock);
    IOLockFree(lock);
}

TEST(TimeTest, VirtualClocksMoveTogetherAndConvert)
{
    TimeSource::useVirtualTime(5000000000ull, 1400000000);
    EXPECT_EQ(mach_absolute_time(), 5000000000ull);
    timeval tv;
    microtime(&tv);
    EXPECT_EQ(tv.tv_sec, 1400000000);
    EXPECT_EQ(tv.tv_usec, 0);
    TimeSource::advance(1500000);
    uint64_t up;
    clock_get_uptime(&up);
    EXPECT_EQ(up, 5001500000ull);
    timespec ts;
    nanotime(&ts);
    EXPECT_EQ(ts.tv_sec, 1400000000);
    EXPECT_EQ(ts.tv_nsec, 1500000);
    clock_sec_t sec;
    clock_usec_t usec;
    clock_get_calendar_microtime(&sec, &usec);
    EXPECT_EQ(sec, 1400000000u);
    EXPECT_EQ(usec, 1500u);
    uint64_t ns, abs, deadline;
    absolutetime_to_nanoseconds(12345, &ns);
    nanoseconds_to_absolutetime(ns, &abs);
    EXPECT_EQ(abs, 12345u);
    clock_interval_to_deadline(4, kSecondScale, &deadline);
    EXPECT_EQ(deadline, up + 4000000000ull);
    TimeSource::useRealTime();
    EXPECT_GT(mach_absolute_time(), 0u);
    microtime(&tv);
    EXPECT_GT(tv.tv_sec, 1600000000);
}

TEST(RandomTest, FillsTheWholeBuffer)
{
    std::array<uint8_t, 64> a{}, b{};
    read_random(a.data(), a.size());
    read_random(b.data(), b.size());
    EXPECT_NE(a, b);
    // Each half carries something: a buffer filled only in part would keep a run of zeros.
    EXPECT_NE(std::count(a.begin() + 32, a.end(), 0), 32);
}

} // namespace
