#include "kernel/Malloc.h"

#include "kernel/KernelLog.h"
#include "posix/AddressSanitizer.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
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

// Blocks of this size and more get mappings of their own in huge pages where the system gives them, as a
// kernel's large allocations sit in its large-page mappings: tables that look-ups touch at random (rule
// tables of 100,000 ranges) would otherwise pay a page walk on most touches.
constexpr size_t kHugePage = size_t(2) << 20;
// The address sanitizer checks only what malloc hands out: no mappings of our own there.
constexpr size_t kLargeBlock = kAddressSanitizerBuild ? SIZE_MAX : kHugePage;

size_t largeMappingBytes(uint64_t size)
{
    return (sizeof(BlockHeader) + size + kHugePage - 1) & ~(kHugePage - 1);
}

// Freed large mappings are kept for the next block of the same size (the global rule tables are rebuilt at
// every upload, at much the same sizes), so that a rebuild does not fault in and clear fresh pages each time.
// Only a few: they stay resident, and an upload's own buffers (a copy of every rule) are large too.
struct LargeMappingCache {
    static constexpr size_t kMaximumBytes = size_t(16) << 20;
    std::mutex mutex;
    std::vector<std::pair<size_t, void*>> mappings; // most recently freed last
    size_t bytes = 0;

    void* take(size_t wanted)
    {
        std::lock_guard lock(mutex);
        for (size_t i = mappings.size(); i-- > 0;) {
            if (mappings[i].first == wanted) {
                void* mapping = mappings[i].second;
                mappings.erase(mappings.begin() + std::ptrdiff_t(i));
                bytes -= wanted;
                return mapping;
            }
        }
        return nullptr;
    }
    void give(void* mapping, size_t size)
    {
        std::vector<std::pair<size_t, void*>> evicted;
        {
            std::lock_guard lock(mutex);
            mappings.emplace_back(size, mapping);
            bytes += size;
            while (bytes > kMaximumBytes) {
                evicted.push_back(mappings.front());
                bytes -= mappings.front().first;
                mappings.erase(mappings.begin());
            }
        }
        for (const auto& [length, address] : evicted)
            ::munmap(address, length);
    }
};
LargeMappingCache& largeMappings()
{
    static auto* cache = new LargeMappingCache; // blocks may be freed while statics are destroyed
    return *cache;
}

// A kernel gives the pages of freed memory back to the system; malloc keeps them (a heap is trimmed only at
// its top), so a host that replaced all its rule tables once would hold both sets for good. Once as much has
// been freed in small blocks since the last time as is in use (at least 16 MB), the free pages inside the heap
// go back to the system: after a whole upload, which frees the tables it replaced, but not after each of the
// small changes in between (the walk over the heap costs milliseconds at 100,000 rules).
constexpr uint64_t kReturnPagesAfterBytes = uint64_t(16) << 20;
std::atomic<uint64_t> g_freedSinceReturn{0};
std::atomic<uint64_t> g_smallBytesInUse{0};

void returnFreedPages(uint64_t freed)
{
    const uint64_t before = g_freedSinceReturn.fetch_add(freed);
    const uint64_t bound = std::max(kReturnPagesAfterBytes, g_smallBytesInUse.load(std::memory_order_relaxed));
    if (before < bound && before + freed >= bound) {
        g_freedSinceReturn.store(0);
        ::malloc_trim(0);
    }
}

BlockHeader* mapLarge(uint64_t size)
{
    const size_t bytes = largeMappingBytes(size);
    if (void* kept = largeMappings().take(bytes))
        return static_cast<BlockHeader*>(kept);
    // Map a huge page more than needed, then keep the aligned part, so that every page can be huge.
    void* raw = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned != start)
        ::munmap(raw, aligned - start);
    if (const size_t tail = kHugePage - (aligned - start))
        ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE); // a hint: without it, plain pages
    return reinterpret_cast<BlockHeader*>(aligned);
}

void* allocate(uint32_t size, OSMallocTag tag)
{
    if (!tag || tag->freed.load())
        return nullptr;
    const bool large = sizeof(BlockHeader) + size >= kLargeBlock;
    auto* header = large ? mapLarge(size) : static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!header)
        return nullptr;
    if (!large)
        g_smallBytesInUse.fetch_add(sizeof(BlockHeader) + size, std::memory_order_relaxed);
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
    if (sizeof(BlockHeader) + header->size >= kLargeBlock) {
        largeMappings().give(header, largeMappingBytes(header->size));
        return;
    }
    const uint64_t freed = sizeof(BlockHeader) + header->size;
    std::free(header);
    g_smallBytesInUse.fetch_sub(freed, std::memory_order_relaxed);
    returnFreedPages(freed);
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
