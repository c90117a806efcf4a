#pragma once
// Tagged kernel allocation. Every allocation is made from a tag and counted against it (bytes and blocks in
// use, allocations made); tests read the counters by tag or by tag name, also after the tag was freed, to see
// that everything was given back. OSFree must be given the size that was allocated; a mismatch or a block of
// another tag is logged to the kernel log (the platform would corrupt memory) and the block is still freed.

#include "kernel/Types.h"

#include <cstdint>
#include <string>

namespace KPI {

struct OSMallocTag_s;
using OSMallocTag = OSMallocTag_s*;

enum : uint32_t { OSMT_DEFAULT = 0, OSMT_PAGEABLE = 1 };

OSMallocTag OSMalloc_Tagalloc(const char* name, uint32_t flags); // null for a null name
void OSMalloc_Tagfree(OSMallocTag tag); // logs blocks still in use
void* OSMalloc(uint32_t size, OSMallocTag tag);
void* OSMalloc_nowait(uint32_t size, OSMallocTag tag);
void* OSMalloc_noblock(uint32_t size, OSMallocTag tag);
void OSFree(void* address, uint32_t size, OSMallocTag tag);

struct OSMallocStats {
    uint64_t bytesInUse = 0;
    uint64_t blocksInUse = 0;
    uint64_t allocations = 0; // ever made
    bool tagFreed = false;
};
class OSMallocAccounting {
public:
    static OSMallocStats stats(OSMallocTag tag);
    // The newest tag of that name (freed or not); all zero when there was none.
    static OSMallocStats statsForName(const std::string& name);
};

} // namespace KPI
