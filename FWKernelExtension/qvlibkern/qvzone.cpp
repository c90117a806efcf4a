#include "qvzone.h"

#include "qvkern.h"

#include "kernel/Atomic.h"

struct qvzoneChunk {
    qvzoneChunk* next;
    uint64_t payload;
};
static_assert(sizeof(qvzoneChunk) == 16);

namespace {

constexpr uint64_t kMaxChunk = UINT32_MAX - 4096;

uint32_t roundUp8(uint64_t size)
{
    uint64_t rounded = (size + 7) & ~uint64_t(7);
    return rounded > kMaxChunk ? 0 : static_cast<uint32_t>(rounded);
}

bool appendChunk(qvzone* zone, uint32_t payload)
{
    auto* chunk = static_cast<qvzoneChunk*>(qvkernAlloc(payload + static_cast<uint32_t>(sizeof(qvzoneChunk))));
    if (!chunk)
        return false;
    chunk->next = nullptr;
    chunk->payload = payload;
    if (zone->lastChunk)
        zone->lastChunk->next = chunk;
    else
        zone->firstChunk = chunk;
    zone->lastChunk = chunk;
    zone->usedInLastChunk = 0;
    return true;
}

void freeChunks(qvzone* zone)
{
    qvzoneChunk* chunk = zone->firstChunk;
    while (chunk) {
        qvzoneChunk* next = chunk->next;
        qvkernFree(chunk, static_cast<uint32_t>(chunk->payload + sizeof(qvzoneChunk)));
        chunk = next;
    }
    zone->firstChunk = nullptr;
    zone->lastChunk = nullptr;
    zone->usedInLastChunk = 0;
}

} // namespace

bool qvzoneInit(qvzone* zone, uint32_t recordSize, uint32_t count)
{
    uint64_t payload;
    if (recordSize)
        payload = uint64_t(count) * roundUp8(recordSize);
    else
        payload = count ? uint64_t(count) * 4096 - 16 : 4080;
    if (payload == 0)
        payload = 4080; // a zone always hands out something from a chunk of its own size
    if (payload > kMaxChunk)
        payload = kMaxChunk & ~uint64_t(7);
    zone->firstChunk = nullptr;
    zone->lastChunk = nullptr;
    zone->chunkPayload = static_cast<uint32_t>(payload);
    zone->usedInLastChunk = 0;
    zone->total = 0;
    zone->referenceCount = -1;
    return appendChunk(zone, zone->chunkPayload);
}

qvzone* qvzoneCreate(uint32_t recordSize, uint32_t count)
{
    auto* zone = static_cast<qvzone*>(qvkernAlloc(sizeof(qvzone)));
    if (!zone)
        return nullptr;
    if (!qvzoneInit(zone, recordSize, count)) {
        qvkernFree(zone, sizeof(qvzone));
        return nullptr;
    }
    zone->referenceCount = 1;
    return zone;
}

void* qvzoneAlloc(qvzone* zone, uint32_t size)
{
    uint32_t rounded = roundUp8(size ? size : 1);
    if (rounded == 0)
        return nullptr;
    if (!zone->lastChunk || rounded > zone->lastChunk->payload - zone->usedInLastChunk) {
        uint32_t payload = rounded > zone->chunkPayload ? rounded : zone->chunkPayload;
        if (!appendChunk(zone, payload))
            return nullptr;
    }
    void* address = reinterpret_cast<char*>(zone->lastChunk + 1) + zone->usedInLastChunk;
    zone->usedInLastChunk += rounded;
    zone->total += rounded;
    return address;
}

uint32_t qvzoneTotal(const qvzone* zone)
{
    return zone->total;
}

void qvzoneReset(qvzone* zone)
{
    freeChunks(zone);
}

qvzone* qvzoneRetain(qvzone* zone)
{
    int32_t before = KPI::OSIncrementAtomic(&zone->referenceCount);
    if (before <= 0) {
        KPI::OSDecrementAtomic(&zone->referenceCount);
        QVKERN_INTERNAL_ERROR("qvzoneRetain of a zone with reference count %d", before);
    }
    return zone;
}

void qvzoneRelease(qvzone* zone)
{
    if (!zone)
        return;
    int32_t before = KPI::OSDecrementAtomic(&zone->referenceCount);
    if (before <= 0) {
        KPI::OSIncrementAtomic(&zone->referenceCount);
        QVKERN_INTERNAL_ERROR("qvzoneRelease of a zone with reference count %d", before);
        return;
    }
    if (before != 1)
        return;
    freeChunks(zone);
    qvkernFree(zone, sizeof(qvzone));
}
