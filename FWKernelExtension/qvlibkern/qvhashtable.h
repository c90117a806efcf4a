#pragma once
// qvhashtable: a chained hash table of non-null values with caller-supplied operations. Nodes {next, value}
// come from one zeroed block per table generation that also holds the bucket heads; growth doubles buckets
// and nodes when the table is full. No locking inside: every caller holds its table's lock.
//
// Without operations, values are compared as pointers and hashed as v ^ (v >> 6) ^ (v >> 12).

#include <cstdint>

struct qvhashtableOps {
    int (*compare)(const void* a, const void* b); // 0 when equal
    uint32_t (*hash)(const void* value);
    void (*retain)(const void* value);  // optional: a value enters the table
    void (*release)(const void* value); // optional: a value leaves the table (removed, replaced, cleared)
};

struct qvhashnode {
    qvhashnode* next;
    const void* value; // null in a free node
};

struct qvhashtable {
    int32_t count;
    int32_t capacity;    // nodes available
    int32_t bucketCount; // a power of two
    qvhashnode** buckets;
    qvhashnode* freeNodes;
    qvhashtableOps ops;
    qvhashnode* nodes; // the pool; the block starts here and ends with the bucket heads
};

// Buckets start at 16 and double while below `expectedCount` (at most 24 times); nodes = buckets x load / 100.
qvhashtable* qvhashtableCreate(const qvhashtableOps* ops, uint32_t expectedCount, uint32_t loadPercent);
void qvhashtableDestroy(qvhashtable* table);
void qvhashtableClear(qvhashtable* table); // releases every value and empties the table
// 1 when an equal value was replaced (the old one released), 0 when added, -1 when no node could be had
// (growth failed; the value was released again).
int qvhashtableInsert(qvhashtable* table, const void* value);
int qvhashtableRemove(qvhashtable* table, const void* key); // 1 removed, 0 absent
const void* qvhashtableFind(const qvhashtable* table, const void* key);
// Iteration in node-pool order; start with *cursor = 0; null at the end.
const void* qvhashtableNext(const qvhashtable* table, uint32_t* cursor);

// Bob Jenkins' lookup2 hash (1996) of `length` bytes with the initial value `initval`.
uint32_t qvlookup2(const uint8_t* key, uint32_t length, uint32_t initval);
// The same over the key with every 32-bit word (and the words of the trailing bytes) ANDed with 0xdfdfdfdf,
// so ASCII letters of either case hash alike.
uint32_t qvlookup2CaseInsensitive(const uint8_t* key, uint32_t length, uint32_t initval);
