#pragma once
// qvzone: an arena that hands out small records from large chunks and frees them only all at once. Each chunk
// is one allocation from the library's OSMalloc tag: a 16-byte header (link to the next chunk, the chunk's
// payload size) and the payload. Records are 8-byte aligned and not zeroed. No locking inside; only the
// reference count changes atomically, so tables that share a zone can release it from any thread.

#include <cstdint>

struct qvzoneChunk;

struct qvzone {
    qvzoneChunk* firstChunk;
    qvzoneChunk* lastChunk;
    uint32_t chunkPayload; // payload bytes of a regular chunk
    uint32_t usedInLastChunk;
    uint32_t total;        // bytes handed out since creation
    int32_t referenceCount; // -1 initialised in place, >0 heap, 0 ended
};

// Payload per chunk: count x (recordSize raised to a multiple of 8) when recordSize is given; otherwise
// count x 4096 - 16 bytes, or 4080 when count is 0. The first chunk is allocated at once; false when it
// could not be (allocations then try again).
bool qvzoneInit(qvzone* zone, uint32_t recordSize, uint32_t count);
qvzone* qvzoneCreate(uint32_t recordSize, uint32_t count); // null when memory is missing
// A request larger than a regular chunk's payload gets a chunk of its own. Null when memory is missing.
void* qvzoneAlloc(qvzone* zone, uint32_t size);
uint32_t qvzoneTotal(const qvzone* zone);
void qvzoneReset(qvzone* zone); // frees every chunk; the next allocation starts a new one
qvzone* qvzoneRetain(qvzone* zone);
void qvzoneRelease(qvzone* zone);
