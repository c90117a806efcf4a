// qvarray: capacity, growth, sorted insertion, callbacks and reference counts.

#include "QVKernTestSupport.h"

#include "qvarray.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_events;
void retainEvent(void* e)
{
    g_events.push_back("+" + std::to_string(reinterpret_cast<uintptr_t>(e)));
}
void releaseEvent(void* e)
{
    g_events.push_back("-" + std::to_string(reinterpret_cast<uintptr_t>(e)));
}
const qvarrayCallbacks kCallbacks = {retainEvent, releaseEvent};

void* item(uintptr_t v)
{
    return reinterpret_cast<void*>(v);
}
uintptr_t value(const qvarray* a, uint32_t i)
{
    return reinterpret_cast<uintptr_t>(qvarrayAt(a, i));
}

// Compares by the value's tens, so 31 and 35 are equal.
int compareTens(const void* a, const void* b)
{
    auto x = reinterpret_cast<uintptr_t>(a) / 10;
    auto y = reinterpret_cast<uintptr_t>(b) / 10;
    return x < y ? -1 : x > y ? 1 : 0;
}

class QVArrayTest : public QVKernTagTest {
protected:
    void SetUp() override
    {
        QVKernTagTest::SetUp();
        g_events.clear();
    }
};

TEST_F(QVArrayTest, CapacityZeroBecomesOneAndDoublesWhenFull)
{
    qvarray a;
    ASSERT_TRUE(qvarrayInit(&a, nullptr, 0));
    EXPECT_EQ(a.capacity, 1u);
    EXPECT_EQ(a.referenceCount, -1);
    EXPECT_EQ(a.retain, nullptr);
    EXPECT_EQ(a.release, nullptr);
    std::vector<uint32_t> capacities;
    for (uintptr_t i = 1; i <= 5; ++i) {
        ASSERT_TRUE(qvarrayAppend(&a, item(i)));
        capacities.push_back(a.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 4, 4, 8}));
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(value(&a, i), i + 1);
    qvarrayDestroy(&a);
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_EQ(a.referenceCount, 0);
    EXPECT_EQ(stats().blocksInUse, 0u);
}

// Storage lent by the caller (a zone's) is used until the array outgrows it and is never freed by the array:
// the tag's blocks count only what the array allocated itself.
TEST_F(QVArrayTest, LentStorageIsUsedUntilOutgrownAndNeverFreed)
{
    void* lent[2] = {};
    const uint64_t blocksBefore = KPI::OSMallocAccounting::stats(m_tag).blocksInUse;
    qvarray a;
    qvarrayInitWithStorage(&a, &kCallbacks, lent, 2);
    ASSERT_TRUE(qvarrayAppend(&a, item(1)));
    ASSERT_TRUE(qvarrayInsertSorted(&a, item(30), compareTens) != UINT32_MAX);
    EXPECT_EQ(a.elements, lent);
    EXPECT_EQ(KPI::OSMallocAccounting::stats(m_tag).blocksInUse, blocksBefore);
    ASSERT_TRUE(qvarrayInsertSorted(&a, item(20), compareTens) != UINT32_MAX); // outgrows the lent room
    EXPECT_NE(a.elements, lent);
    EXPECT_EQ(KPI::OSMallocAccounting::stats(m_tag).blocksInUse, blocksBefore + 1);
    EXPECT_EQ(value(&a, 0), 1u);
    EXPECT_EQ(value(&a, 1), 20u);
    EXPECT_EQ(value(&a, 2), 30u);
    qvarrayDestroy(&a); // frees what it allocated, releases the elements
    EXPECT_EQ(KPI::OSMallocAccounting::stats(m_tag).blocksInUse, blocksBefore);
    EXPECT_EQ(g_events, (std::vector<std::string>{"+1", "+30", "+20", "-1", "-20", "-30"}));

    // Destroyed while still on the lent storage: nothing is freed.
    qvarray b;
    qvarrayInitWithStorage(&b, nullptr, lent, 2);
    ASSERT_TRUE(qvarrayAppend(&b, item(7)));
    qvarrayDestroy(&b);
    EXPECT_EQ(KPI::OSMallocAccounting::stats(m_tag).blocksInUse, blocksBefore);
}

TEST_F(QVArrayTest, SortedInsertionKeepsOrderAndAnswersPositions)
{
    qvarray a;
    ASSERT_TRUE(qvarrayInit(&a, nullptr, 1));
    struct Case {
        uintptr_t v;
        uint32_t position;
    };
    // Growth happens while inserting in the middle (the gap is left in the new storage).
    for (Case c : {Case{50, 0}, Case{10, 0}, Case{90, 2}, Case{30, 1}, Case{70, 3}, Case{0, 0}, Case{100, 6}})
        EXPECT_EQ(qvarrayInsertSorted(&a, item(c.v), compareTens), c.position) << c.v;
    std::vector<uintptr_t> got;
    for (uint32_t i = 0; i < qvarrayCount(&a); ++i)
        got.push_back(value(&a, i));
    EXPECT_EQ(got, (std::vector<uintptr_t>{0, 10, 30, 50, 70, 90, 100}));
    qvarrayDestroy(&a);
}

TEST_F(QVArrayTest, EqualElementGoesBeforeTheOneTheBisectionMet)
{
    qvarray a;
    ASSERT_TRUE(qvarrayInit(&a, nullptr, 8));
    for (uintptr_t v : {10, 20, 30, 40, 50})
        qvarrayAppend(&a, item(v));
    // Bisection over 5 elements meets index 2 (30) first.
    EXPECT_EQ(qvarrayInsertSorted(&a, item(35), compareTens), 2u);
    EXPECT_EQ(value(&a, 2), 35u);
    EXPECT_EQ(value(&a, 3), 30u);
    qvarrayDestroy(&a);
}

TEST_F(QVArrayTest, CallbacksSeeElementsEnterAndLeaveInOrder)
{
    qvarray a;
    ASSERT_TRUE(qvarrayInit(&a, &kCallbacks, 2));
    qvarrayAppend(&a, item(1));
    qvarrayAppend(&a, item(2));
    ASSERT_TRUE(qvarrayInsertAt(&a, item(3), 0));
    qvarrayRemoveAll(&a);
    EXPECT_EQ(qvarrayCount(&a), 0u);
    EXPECT_EQ(g_events, (std::vector<std::string>{"+1", "+2", "+3", "-3", "-1", "-2"}));
    g_events.clear();
    qvarrayAppend(&a, item(4));
    qvarrayDestroy(&a);
    EXPECT_EQ(g_events, (std::vector<std::string>{"+4", "-4"}));
}

TEST_F(QVArrayTest, CopiesRetainAndMappedCopiesDoNot)
{
    qvarray a;
    ASSERT_TRUE(qvarrayInit(&a, &kCallbacks, 3));
    qvarrayAppend(&a, item(1));
    qvarrayAppend(&a, item(2));
    g_events.clear();

    qvarray copy;
    ASSERT_TRUE(qvarrayInitCopy(&copy, &a));
    EXPECT_EQ(copy.capacity, 3u);
    EXPECT_EQ(g_events, (std::vector<std::string>{"+1", "+2"}));
    g_events.clear();

    auto timesTen = [](void* e, void* context) -> void* {
        ++*static_cast<int*>(context);
        return item(reinterpret_cast<uintptr_t>(e) * 10);
    };
    int calls = 0;
    qvarray* mapped = qvarrayCreateMapped(&a, timesTen, &calls);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(value(mapped, 0), 10u);
    EXPECT_EQ(value(mapped, 1), 20u);
    EXPECT_EQ(mapped->referenceCount, 1);

    qvarrayRetain(mapped);
    qvarrayRelease(mapped);
    EXPECT_TRUE(g_events.empty());
    qvarrayRelease(mapped); // to zero: elements released, storage and array freed
    EXPECT_EQ(g_events, (std::vector<std::string>{"-10", "-20"}));

    qvarrayDestroy(&copy);
    qvarrayDestroy(&a);
    EXPECT_EQ(stats().blocksInUse, 0u);
}

TEST_F(QVArrayTest, BrokenInvariantsAreReported)
{
    qvarray a;
    ASSERT_TRUE(qvarrayInit(&a, nullptr, 4));
    qvarrayAppend(&a, item(1));
    EXPECT_INTERNAL_ERROR(EXPECT_FALSE(qvarrayInsertAt(&a, item(2), 1)));
    EXPECT_EQ(qvarrayCount(&a), 1u);

    qvarray* heap = qvarrayCreate(nullptr, 1);
    ASSERT_NE(heap, nullptr);
    EXPECT_INTERNAL_ERROR(qvarrayDestroy(heap)); // not an embedded array
    qvarrayRelease(heap);

    qvarrayDestroy(&a);
    EXPECT_INTERNAL_ERROR(qvarrayDestroy(&a)); // destroyed already
    EXPECT_EQ(stats().blocksInUse, 0u);
}

TEST_F(QVArrayTest, MissingTagFailsCleanly)
{
    qvkernSetMallocTag(nullptr);
    qvarray a;
    EXPECT_FALSE(qvarrayInit(&a, nullptr, 4));
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_FALSE(qvarrayAppend(&a, item(1)));
    EXPECT_EQ(qvarrayCreate(nullptr, 1), nullptr);
}

} // namespace
