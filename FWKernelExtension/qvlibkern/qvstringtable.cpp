#include "qvstringtable.h"

#include "qvkern.h"

#include <cstring>

namespace {

// A look-up key: minus the length, then where the bytes are.
struct Key {
    int32_t negativeLength;
    const char* bytes;
};

struct View {
    uint32_t length;
    const uint8_t* bytes;
};

View view(const void* value)
{
    int32_t length;
    std::memcpy(&length, value, sizeof length);
    if (length >= 0)
        return {uint32_t(length), static_cast<const uint8_t*>(value) + sizeof(int32_t)};
    const Key* key = static_cast<const Key*>(value);
    return {uint32_t(-int64_t(key->negativeLength)), reinterpret_cast<const uint8_t*>(key->bytes)};
}

int compareExact(const void* a, const void* b)
{
    View x = view(a);
    View y = view(b);
    if (x.length != y.length)
        return 1;
    return std::memcmp(x.bytes, y.bytes, x.length) == 0 ? 0 : 1;
}

inline uint8_t lower(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c;
}

int compareCaseInsensitive(const void* a, const void* b)
{
    View x = view(a);
    View y = view(b);
    if (x.length != y.length)
        return 1;
    for (uint32_t i = 0; i < x.length; ++i)
        if (lower(x.bytes[i]) != lower(y.bytes[i]))
            return 1;
    return 0;
}

uint32_t hashExact(const void* value)
{
    View v = view(value);
    return qvlookup2(v.bytes, v.length, 0);
}

uint32_t hashCaseInsensitive(const void* value)
{
    View v = view(value);
    return qvlookup2CaseInsensitive(v.bytes, v.length, 0);
}

const qvhashtableOps kExactOps = {compareExact, hashExact, nullptr, nullptr};
const qvhashtableOps kCaseInsensitiveOps = {compareCaseInsensitive, hashCaseInsensitive, nullptr, nullptr};

void* lengthField(const qvstringtable* table, void* entry)
{
    return static_cast<char*>(entry) + table->prefixSize;
}

} // namespace

bool qvstringtableCreate(qvstringtable* table, uint32_t prefixSize, bool exact)
{
    table->prefixSize = prefixSize;
    table->table = qvhashtableCreate(exact ? &kExactOps : &kCaseInsensitiveOps, 128, 75);
    return table->table != nullptr;
}

void qvstringtableDestroy(qvstringtable* table)
{
    qvhashtableDestroy(table->table);
    table->table = nullptr;
}

void* qvstringtableMakeEntry(const qvstringtable* table, const char* bytes, int32_t length, bool zeroPrefix)
{
    if (length < 0 || uint64_t(table->prefixSize) + 5 + uint64_t(length) > 0xfffffff0u)
        return nullptr;
    uint32_t size = table->prefixSize + 4 + uint32_t(length) + 1;
    auto* entry = static_cast<char*>(qvkernAlloc(size));
    if (!entry)
        return nullptr;
    if (zeroPrefix)
        std::memset(entry, 0, table->prefixSize);
    std::memcpy(entry + table->prefixSize, &length, sizeof length);
    if (length)
        std::memcpy(entry + table->prefixSize + 4, bytes, size_t(length));
    entry[table->prefixSize + 4 + length] = 0;
    return entry;
}

void qvstringtableFreeEntry(const qvstringtable* table, void* entry)
{
    if (!entry)
        return;
    int32_t length = qvstringtableEntryLength(table, entry);
    qvkernFree(entry, table->prefixSize + 4 + uint32_t(length) + 1);
}

void* qvstringtableFind(const qvstringtable* table, const char* bytes, int32_t length)
{
    if (length < 0)
        return nullptr;
    Key key{-length, bytes};
    const void* found = qvhashtableFind(table->table, &key);
    return found ? static_cast<char*>(const_cast<void*>(found)) - table->prefixSize : nullptr;
}

int qvstringtableInsert(qvstringtable* table, void* entry)
{
    return qvhashtableInsert(table->table, lengthField(table, entry));
}

int qvstringtableRemove(qvstringtable* table, void* entry)
{
    return qvhashtableRemove(table->table, lengthField(table, entry));
}

void* qvstringtableNext(const qvstringtable* table, uint32_t* cursor)
{
    const void* value = qvhashtableNext(table->table, cursor);
    return value ? static_cast<char*>(const_cast<void*>(value)) - table->prefixSize : nullptr;
}

int32_t qvstringtableEntryLength(const qvstringtable* table, const void* entry)
{
    int32_t length;
    std::memcpy(&length, static_cast<const char*>(entry) + table->prefixSize, sizeof length);
    return length;
}

const char* qvstringtableEntryBytes(const qvstringtable* table, const void* entry)
{
    return static_cast<const char*>(entry) + table->prefixSize + 4;
}
