// Executable records: shared by key (ignoring case), reference counted, freed at zero unless they still
// hold rule tables, and drained with their tables when the table is freed.

#include "RuleTablesFixture.h"

using namespace FWKTest;

namespace {

class ExecutableTableTest : public RuleTablesFixture {
protected:
    void SetUp() override
    {
        RuleTablesFixture::SetUp();
        KPI::IOLockLock(FWKProcessTableLock());
    }
    void TearDown() override
    {
        KPI::IOLockUnlock(FWKProcessTableLock());
        RuleTablesFixture::TearDown();
    }
};

TEST_F(ExecutableTableTest, RecordsAreSharedByKeyAndFreedAtZero)
{
    FWKExecutable* a = FWKExecutableGetOrCreate("/usr/bin/curl", 13);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->referenceCount, 1);
    EXPECT_EQ(a->flags, 0);
    EXPECT_STREQ(FWKExecutableKey(a), "/usr/bin/curl");
    EXPECT_EQ(FWKExecutableKeyLength(a), 13u);
    FWKExecutable* b = FWKExecutableGetOrCreate("/USR/BIN/CURL", 13);
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->referenceCount, 2);
    EXPECT_EQ(FWKExecutableCount(), 1u);
    FWKExecutableRelease(b);
    EXPECT_EQ(FWKExecutableFind("/usr/bin/curl", 13), a);
    FWKExecutableRelease(a);
    EXPECT_EQ(FWKExecutableFind("/usr/bin/curl", 13), nullptr);
    EXPECT_EQ(FWKExecutableCount(), 0u);
}

TEST_F(ExecutableTableTest, KeysOutsideTheLimitsAreRefused)
{
    std::string longest(kFWKExecutableKeyMaximum, 'k');
    FWKExecutable* e = FWKExecutableGetOrCreate(longest.data(), uint32_t(longest.size()));
    ASSERT_NE(e, nullptr);
    FWKExecutableRelease(e);
    std::string tooLong(kFWKExecutableKeyMaximum + 1, 'k');
    EXPECT_EQ(FWKExecutableGetOrCreate(tooLong.data(), uint32_t(tooLong.size())), nullptr);
    EXPECT_EQ(FWKExecutableGetOrCreate("", 0), nullptr);
}

TEST_F(ExecutableTableTest, ReferenceFaultsAreReportedAndTheRecordKept)
{
    FWKExecutable* e = FWKExecutableGetOrCreate("/bin/sh", 7);
    // A record whose tables still point at it must not be freed.
    qvzone* zone = qvzoneCreate(0, 0);
    e->activeIPv4 = FWKRuleTableCreate(zone, kFWKFamilyIPv4);
    qvzoneRelease(zone);
    EXPECT_INTERNAL_ERROR(FWKExecutableRelease(e));
#ifdef NDEBUG
    EXPECT_EQ(FWKExecutableFind("/bin/sh", 7), e);
    EXPECT_EQ(e->referenceCount, 1);
    // Freeing the executable table releases the tables with it (the fixture checks that nothing leaks).
#else
    FWKRuleTableRelease(e->activeIPv4);
    e->activeIPv4 = nullptr;
    FWKExecutableRelease(e);
#endif
}

} // namespace
