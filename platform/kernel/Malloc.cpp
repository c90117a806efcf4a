#include "kernel/Malloc.h"

#include "kernel/KernelLog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace KPI {

struct OSMallocTag_s {
    char name[64];
    std::atomic<uint64_t> bytesInUse{0};
    std::atomic<uint64_t> blocksInUse{0};
    std::atomic<uint64_t> allocations{0};
    std::atomic<bool> freed{false};
};

namespace {

// Each block starts with a header that names its tag and size, so frees can be checked.
struct alignas(16) BlockHeader {
    OSMallocTag tag;
    uint64_t size;
};
static_assert(sizeof(BlockHeader) == 16);

struct TagRegistry {
    std::mutex mutex;
    std::vector<OSMallocTag> tags; // tags are kept after OSMalloc_Tagfree so their counters stay readable
};
TagRegistry& tags()
{
    static auto* r = new TagRegistry;
    return *r;
}

void* allocate(uint32_t size, OSMallocTag tag)
{
    if (!tag || tag->freed.load())
        return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!header)
        return nullptr;
    header->tag = tag;
    header->size = size;
    tag->bytesInUse.fetch_add(size);
    tag->blocksInUse.fetch_add(1);
    tag->allocations.fetch_add(1);
    return header + 1;
}

} // namespace

OSMallocTag OSMalloc_Tagalloc(const char* name, uint32_t)
{
    if (!name)
        return nullptr;
    auto* tag = new OSMallocTag_s;
    std::strncpy(tag->name, name, sizeof tag->name - 1);
    tag->name[sizeof tag->name - 1] = 0;
    auto& r = tags();
    std::lock_guard lock(r.mutex);
    r.tags.push_back(tag);
    return tag;
}

void OSMalloc_Tagfree(OSMallocTag tag)
{
    if (!tag)
        return;
    if (tag->freed.exchange(true)) {
        IOLog("OSMalloc_Tagfree: tag \"%s\" freed twice\n", tag->name);
        return;
    }
    if (const uint64_t blocks = tag->blocksInUse.load())
        IOLog("OSMalloc_Tagfree: tag \"%s\" still has %llu blocks (%llu bytes) in use\n", tag->name,
              static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(tag->bytesInUse.load()));
}

void* OSMalloc(uint32_t size, OSMallocTag tag) { return allocate(size, tag); }
void* OSMalloc_nowait(uint32_t size, OSMallocTag tag) { return allocate(size, tag); }
void* OSMalloc_noblock(uint32_t size, OSMallocTag tag) { return allocate(size, tag); }

void OSFree(void* address, uint32_t size, OSMallocTag tag)
{
    if (!address)
        return;
    auto* header = static_cast<BlockHeader*>(address) - 1;
    OSMallocTag owner = header->tag;
    if (owner != tag)
        IOLog("OSFree: block %p belongs to tag \"%s\", freed with another tag\n", address, owner->name);
    if (header->size != size)
        IOLog("OSFree: block %p of %llu bytes freed with size %u\n", address,
              static_cast<unsigned long long>(header->size), size);
    owner->bytesInUse.fetch_sub(header->size);
    owner->blocksInUse.fetch_sub(1);
    std::free(header);
}

OSMallocStats OSMallocAccounting::stats(OSMallocTag tag)
{
    OSMallocStats s;
    if (!tag)
        return s;
    s.bytesInUse = tag->bytesInUse.load();
    s.blocksInUse = tag->blocksInUse.load();
    s.allocations = tag->allocations.load();
    s.tagFreed = tag->freed.load();
    return s;
}

OSMallocStats OSMallocAccounting::statsForName(const std::string& name)
{
    OSMallocTag found = nullptr;
    {
        auto& r = tags();
        std::lock_guard lock(r.mutex);
        for (OSMallocTag tag : r.tags)
            if (name == tag->name)
                found = tag;
    }
    return stats(found);
}

} // namespace KPI
