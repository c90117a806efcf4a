#include "qvhashtable.h"

#include "qvkern.h"

#include "kernel/KernelLog.h"

#include <cstring>

namespace {

constexpr uint64_t kMaxBlock = 0xfffffff0u;

int comparePointers(const void* a, const void* b)
{
    return a == b ? 0 : 1;
}

uint32_t hashPointer(const void* value)
{
    auto v = reinterpret_cast<uintptr_t>(value);
    return static_cast<uint32_t>(v ^ (v >> 6) ^ (v >> 12));
}

uint64_t blockSize(uint64_t capacity, uint64_t bucketCount)
{
    return capacity * sizeof(qvhashnode) + bucketCount * sizeof(qvhashnode*);
}

// Allocates a zeroed block for `capacity` nodes and `bucketCount` heads, nodes threaded onto the free list.
bool allocateBlock(int32_t capacity, int32_t bucketCount, qvhashnode** nodes, qvhashnode*** buckets,
                   qvhashnode** freeNodes)
{
    uint64_t size = blockSize(uint64_t(capacity), uint64_t(bucketCount));
    if (size > kMaxBlock) {
        KPI::IOLog("qvhashtable: a block of %llu bytes is too large\n", static_cast<unsigned long long>(size));
        return false;
    }
    void* block = qvkernAlloc(static_cast<uint32_t>(size));
    if (!block) {
        KPI::IOLog("qvhashtable: cannot allocate a block of %llu bytes\n", static_cast<unsigned long long>(size));
        return false;
    }
    std::memset(block, 0, size);
    *nodes = static_cast<qvhashnode*>(block);
    *buckets = reinterpret_cast<qvhashnode**>(*nodes + capacity);
    qvhashnode* head = nullptr;
    for (int32_t i = capacity - 1; i >= 0; --i) {
        (*nodes)[i].next = head;
        head = &(*nodes)[i];
    }
    *freeNodes = head;
    return true;
}

void freeBlock(qvhashtable* table)
{
    qvkernFree(table->nodes, static_cast<uint32_t>(blockSize(uint64_t(table->capacity), uint64_t(table->bucketCount))));
    table->nodes = nullptr;
    table->buckets = nullptr;
    table->freeNodes = nullptr;
}

uint32_t bucketOf(const qvhashtable* table, const void* value)
{
    return table->ops.hash(value) & uint32_t(table->bucketCount - 1);
}

void appendToChain(qvhashnode** buckets, uint32_t bucket, qvhashnode* node)
{
    node->next = nullptr;
    qvhashnode** link = &buckets[bucket];
    while (*link)
        link = &(*link)->next;
    *link = node;
}

bool grow(qvhashtable* table)
{
    if (table->bucketCount > INT32_MAX / 2 || table->capacity > INT32_MAX / 2) {
        KPI::IOLog("qvhashtable: cannot grow beyond %d buckets\n", table->bucketCount);
        return false;
    }
    int32_t bucketCount = table->bucketCount * 2;
    int32_t capacity = table->capacity * 2;
    qvhashnode* nodes;
    qvhashnode** buckets;
    qvhashnode* freeNodes;
    if (!allocateBlock(capacity, bucketCount, &nodes, &buckets, &freeNodes))
        return false;
    for (int32_t i = 0; i < table->capacity; ++i) {
        const void* value = table->nodes[i].value;
        if (!value)
            continue;
        qvhashnode* node = freeNodes;
        freeNodes = node->next;
        node->value = value;
        appendToChain(buckets, table->ops.hash(value) & uint32_t(bucketCount - 1), node);
    }
    freeBlock(table);
    table->nodes = nodes;
    table->buckets = buckets;
    table->freeNodes = freeNodes;
    table->bucketCount = bucketCount;
    table->capacity = capacity;
    return true;
}

} // namespace

qvhashtable* qvhashtableCreate(const qvhashtableOps* ops, uint32_t expectedCount, uint32_t loadPercent)
{
    auto* table = static_cast<qvhashtable*>(qvkernAlloc(sizeof(qvhashtable)));
    if (!table)
        return nullptr;
    int32_t bucketCount = 16;
    for (int i = 0; i < 24 && uint32_t(bucketCount) < expectedCount; ++i)
        bucketCount *= 2;
    int64_t capacity = int64_t(bucketCount) * loadPercent / 100;
    if (capacity < 1)
        capacity = 1;
    if (capacity > INT32_MAX / 2)
        capacity = INT32_MAX / 2;
    table->count = 0;
    table->capacity = static_cast<int32_t>(capacity);
    table->bucketCount = bucketCount;
    table->ops = ops ? *ops : qvhashtableOps{};
    if (!table->ops.compare)
        table->ops.compare = comparePointers;
    if (!table->ops.hash)
        table->ops.hash = hashPointer;
    if (!allocateBlock(table->capacity, table->bucketCount, &table->nodes, &table->buckets, &table->freeNodes)) {
        qvkernFree(table, sizeof(qvhashtable));
        return nullptr;
    }
    return table;
}

void qvhashtableDestroy(qvhashtable* table)
{
    if (!table)
        return;
    qvhashtableClear(table);
    freeBlock(table);
    qvkernFree(table, sizeof(qvhashtable));
}

void qvhashtableClear(qvhashtable* table)
{
    for (int32_t i = 0; i < table->capacity; ++i) {
        const void* value = table->nodes[i].value;
        table->nodes[i].value = nullptr;
        if (value && table->ops.release)
            table->ops.release(value);
    }
    std::memset(table->buckets, 0, size_t(table->bucketCount) * sizeof(qvhashnode*));
    qvhashnode* head = nullptr;
    for (int32_t i = table->capacity - 1; i >= 0; --i) {
        table->nodes[i].next = head;
        head = &table->nodes[i];
    }
    table->freeNodes = head;
    table->count = 0;
}

int qvhashtableInsert(qvhashtable* table, const void* value)
{
    if (table->ops.retain)
        table->ops.retain(value);
    if (table->count >= table->capacity)
        grow(table); // on failure the old block stays; a free node may still be there
    uint32_t bucket = bucketOf(table, value);
    for (qvhashnode* node = table->buckets[bucket]; node; node = node->next) {
        if (table->ops.compare(value, node->value) == 0) {
            const void* old = node->value;
            node->value = value;
            if (table->ops.release)
                table->ops.release(old);
            return 1;
        }
    }
    qvhashnode* node = table->freeNodes;
    if (!node) {
        if (table->ops.release)
            table->ops.release(value);
        return -1;
    }
    table->freeNodes = node->next;
    node->value = value;
    appendToChain(table->buckets, bucket, node);
    ++table->count;
    return 0;
}

int qvhashtableRemove(qvhashtable* table, const void* key)
{
    qvhashnode** link = &table->buckets[bucketOf(table, key)];
    for (qvhashnode* node = *link; node; link = &node->next, node = node->next) {
        if (table->ops.compare(key, node->value) != 0)
            continue;
        *link = node->next;
        const void* value = node->value;
        node->value = nullptr;
        node->next = table->freeNodes;
        table->freeNodes = node;
        --table->count;
        if (table->ops.release)
            table->ops.release(value);
        return 1;
    }
    return 0;
}

const void* qvhashtableFind(const qvhashtable* table, const void* key)
{
    for (qvhashnode* node = table->buckets[bucketOf(table, key)]; node; node = node->next)
        if (table->ops.compare(key, node->value) == 0)
            return node->value;
    return nullptr;
}

const void* qvhashtableNext(const qvhashtable* table, uint32_t* cursor)
{
    while (*cursor < uint32_t(table->capacity)) {
        const void* value = table->nodes[*cursor].value;
        ++*cursor;
        if (value)
            return value;
    }
    return nullptr;
}

// --- lookup2 -------------------------------------------------------------------------------------------------

namespace {

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c)
{
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

inline uint32_t word(const uint8_t* k)
{
    return uint32_t(k[0]) | (uint32_t(k[1]) << 8) | (uint32_t(k[2]) << 16) | (uint32_t(k[3]) << 24);
}

// The word made of bytes k[0..n-1] (n < 4) placed from bit `shift` upwards.
inline uint32_t partialWord(const uint8_t* k, uint32_t n, uint32_t shift)
{
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; ++i)
        w |= uint32_t(k[i]) << (shift + 8 * i);
    return w;
}

uint32_t lookup2(const uint8_t* k, uint32_t length, uint32_t initval, uint32_t mask)
{
    uint32_t a = 0x9e3779b9u;
    uint32_t b = 0x9e3779b9u;
    uint32_t c = initval;
    uint32_t len = length;
    while (len >= 12) {
        a += word(k) & mask;
        b += word(k + 4) & mask;
        c += word(k + 8) & mask;
        mix(a, b, c);
        k += 12;
        len -= 12;
    }
    c += length;
    // Trailing bytes: 0-3 go to a, 4-7 to b, 8-10 to c from its second byte (its first holds the length).
    uint32_t na = len < 4 ? len : 4;
    uint32_t nb = len > 4 ? (len < 8 ? len - 4 : 4) : 0;
    uint32_t nc = len > 8 ? len - 8 : 0;
    a += partialWord(k, na, 0) & mask;
    b += partialWord(k + 4, nb, 0) & mask;
    c += partialWord(k + 8, nc, 8) & mask;
    mix(a, b, c);
    return c;
}

} // namespace

uint32_t qvlookup2(const uint8_t* key, uint32_t length, uint32_t initval)
{
    return lookup2(key, length, initval, 0xffffffffu);
}

uint32_t qvlookup2CaseInsensitive(const uint8_t* key, uint32_t length, uint32_t initval)
{
    return lookup2(key, length, initval, 0xdfdfdfdfu);
}
