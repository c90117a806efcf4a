// qvhashtable and qvstringtable: sizing and growth, replacement, removal, iteration, string keys.

#include "QVKernTestSupport.h"

#include "qvhashtable.h"
#include "qvstringtable.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

class QVHashTableTest : public QVKernTagTest {};

// Values are records with a key and a tag; equal keys are equal values.
struct Record {
    int key;
    int tag;
    int references;
};
int compareRecords(const void* a, const void* b)
{
    return static_cast<const Record*>(a)->key == static_cast<const Record*>(b)->key ? 0 : 1;
}
uint32_t hashRecord(const void* v)
{
    return uint32_t(static_cast<const Record*>(v)->key) * 2654435761u;
}
void retainRecord(const void* v)
{
    ++const_cast<Record*>(static_cast<const Record*>(v))->references;
}
void releaseRecord(const void* v)
{
    --const_cast<Record*>(static_cast<const Record*>(v))->references;
}
const qvhashtableOps kRecordOps = {compareRecords, hashRecord, retainRecord, releaseRecord};

TEST_F(QVHashTableTest, SizingAndGrowthDoubleBucketsAndNodes)
{
    struct Case {
        uint32_t expected;
        uint32_t load;
        int32_t buckets;
        int32_t nodes;
    };
    for (Case c : {Case{8, 75, 16, 12}, Case{512, 75, 512, 384}, Case{0, 75, 16, 12}, Case{17, 50, 32, 16}}) {
        qvhashtable* t = qvhashtableCreate(nullptr, c.expected, c.load);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->bucketCount, c.buckets) << c.expected;
        EXPECT_EQ(t->capacity, c.nodes) << c.expected;
        qvhashtableDestroy(t);
    }

    std::vector<Record> records(40);
    qvhashtable* t = qvhashtableCreate(&kRecordOps, 8, 75);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 12; ++i) {
        records[i] = {i, 0, 0};
        EXPECT_EQ(qvhashtableInsert(t, &records[i]), 0);
    }
    EXPECT_EQ(t->bucketCount, 16);
    EXPECT_EQ(t->capacity, 12);
    records[12] = {12, 0, 0};
    EXPECT_EQ(qvhashtableInsert(t, &records[12]), 0);
    EXPECT_EQ(t->bucketCount, 32);
    EXPECT_EQ(t->capacity, 24);
    EXPECT_EQ(t->count, 13);
    for (int i = 13; i < 40; ++i) {
        records[i] = {i, 0, 0};
        qvhashtableInsert(t, &records[i]);
    }
    EXPECT_EQ(t->bucketCount, 64);
    for (int i = 0; i < 40; ++i) {
        Record key{i, 0, 0};
        EXPECT_EQ(qvhashtableFind(t, &key), &records[i]) << i;
        EXPECT_EQ(records[i].references, 1);
    }
    qvhashtableDestroy(t);
    for (const Record& r : records)
        EXPECT_EQ(r.references, 0);
    EXPECT_EQ(stats().blocksInUse, 0u);
}

TEST_F(QVHashTableTest, EqualValueReplacesAndReleasesTheOld)
{
    qvhashtable* t = qvhashtableCreate(&kRecordOps, 8, 75);
    Record first{7, 1, 0};
    Record second{7, 2, 0};
    EXPECT_EQ(qvhashtableInsert(t, &first), 0);
    EXPECT_EQ(qvhashtableInsert(t, &second), 1);
    EXPECT_EQ(t->count, 1);
    EXPECT_EQ(first.references, 0);
    EXPECT_EQ(second.references, 1);
    Record key{7, 0, 0};
    EXPECT_EQ(qvhashtableFind(t, &key), &second);

    EXPECT_EQ(qvhashtableRemove(t, &key), 1);
    EXPECT_EQ(qvhashtableRemove(t, &key), 0);
    EXPECT_EQ(second.references, 0);
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(qvhashtableFind(t, &key), nullptr);
    qvhashtableDestroy(t);
}

TEST_F(QVHashTableTest, IterationVisitsEveryValueOnce)
{
    qvhashtable* t = qvhashtableCreate(nullptr, 8, 75);
    uint32_t cursor = 0;
    EXPECT_EQ(qvhashtableNext(t, &cursor), nullptr);

    int values[30];
    for (int& v : values)
        qvhashtableInsert(t, &v); // pointer identity by default
    qvhashtableRemove(t, &values[3]);
    std::set<const void*> seen;
    cursor = 0;
    while (const void* v = qvhashtableNext(t, &cursor))
        EXPECT_TRUE(seen.insert(v).second);
    EXPECT_EQ(seen.size(), 29u);
    EXPECT_EQ(seen.count(&values[3]), 0u);

    qvhashtableClear(t);
    EXPECT_EQ(t->count, 0);
    cursor = 0;
    EXPECT_EQ(qvhashtableNext(t, &cursor), nullptr);
    EXPECT_EQ(qvhashtableInsert(t, &values[0]), 0); // the free list is whole again
    qvhashtableDestroy(t);
}

TEST_F(QVHashTableTest, FailedGrowthReleasesTheValue)
{
    qvhashtable* t = qvhashtableCreate(&kRecordOps, 8, 75);
    std::vector<Record> records(13);
    for (int i = 0; i < 12; ++i) {
        records[i] = {i, 0, 0};
        qvhashtableInsert(t, &records[i]);
    }
    qvkernSetMallocTag(nullptr); // the next block cannot be had
    records[12] = {12, 0, 0};
    EXPECT_EQ(qvhashtableInsert(t, &records[12]), -1);
    EXPECT_EQ(records[12].references, 0);
    Record replacement{5, 9, 0};
    EXPECT_EQ(qvhashtableInsert(t, &replacement), 1); // replacing needs no node
    EXPECT_EQ(t->count, 12);
    qvkernSetMallocTag(m_tag);
    qvhashtableDestroy(t);
}

TEST_F(QVHashTableTest, Lookup2FoldsCaseOnlyInTheCaseInsensitiveVariant)
{
    const char* a = "/Applications/Mail.app/Contents/MacOS/Mail"; // longer than 12: whole and trailing words
    std::string b = a;
    for (char& ch : b)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    auto bytes = [](const char* s) { return reinterpret_cast<const uint8_t*>(s); };
    uint32_t n = uint32_t(std::strlen(a));
    EXPECT_EQ(qvlookup2CaseInsensitive(bytes(a), n, 0), qvlookup2CaseInsensitive(bytes(b.c_str()), n, 0));
    EXPECT_NE(qvlookup2(bytes(a), n, 0), qvlookup2(bytes(b.c_str()), n, 0));
    EXPECT_NE(qvlookup2(bytes(a), n, 0), qvlookup2(bytes(a), n, 1));
    EXPECT_NE(qvlookup2(bytes(a), n, 0), qvlookup2(bytes(a), n - 1, 0));
    // Every tail length reads only its own bytes.
    for (uint32_t len = 0; len <= 24; ++len)
        EXPECT_EQ(qvlookup2(bytes(a), len, 0), qvlookup2(bytes(std::string(a, len).c_str()), len, 0));
}

struct Entry {
    uint64_t field;
};

TEST_F(QVHashTableTest, StringTablesCompareExactlyOrIgnoringCase)
{
    for (bool exact : {true, false}) {
        qvstringtable t;
        ASSERT_TRUE(qvstringtableCreate(&t, sizeof(Entry), exact));
        EXPECT_EQ(t.table->bucketCount, 128);
        EXPECT_EQ(t.table->capacity, 96);
        void* upper = qvstringtableMakeEntry(&t, "ABC", 3, true);
        ASSERT_NE(upper, nullptr);
        EXPECT_EQ(static_cast<Entry*>(upper)->field, 0u);
        EXPECT_EQ(qvstringtableEntryLength(&t, upper), 3);
        EXPECT_STREQ(qvstringtableEntryBytes(&t, upper), "ABC");
        EXPECT_EQ(qvstringtableInsert(&t, upper), 0);

        EXPECT_EQ(qvstringtableFind(&t, "ABC", 3), upper);
        EXPECT_EQ(qvstringtableFind(&t, "ABCD", 3), upper); // only `length` bytes count
        EXPECT_EQ(qvstringtableFind(&t, "ABC", 2), nullptr);
        void* lower = qvstringtableFind(&t, "abc", 3);
        EXPECT_EQ(lower, exact ? nullptr : upper) << exact;

        // Keys with an inner NUL (attributed keys) compare over their whole length.
        const char attributed[] = "/bin/tool\0/Applications/Term.app";
        void* a = qvstringtableMakeEntry(&t, attributed, int32_t(sizeof attributed - 1), true);
        EXPECT_EQ(qvstringtableInsert(&t, a), 0);
        EXPECT_EQ(qvstringtableFind(&t, attributed, int32_t(sizeof attributed - 1)), a);
        EXPECT_EQ(qvstringtableFind(&t, attributed, 9), nullptr);

        uint32_t cursor = 0;
        int visited = 0;
        while (qvstringtableNext(&t, &cursor))
            ++visited;
        EXPECT_EQ(visited, 2);

        EXPECT_EQ(qvstringtableRemove(&t, upper), 1);
        EXPECT_EQ(qvstringtableFind(&t, "ABC", 3), nullptr);
        qvstringtableFreeEntry(&t, upper);
        qvstringtableRemove(&t, a);
        qvstringtableFreeEntry(&t, a);
        qvstringtableDestroy(&t);
        EXPECT_EQ(stats().blocksInUse, 0u);
    }
}

} // namespace
