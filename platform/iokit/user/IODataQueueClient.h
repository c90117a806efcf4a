#pragma once
// The shared data queue as the user side reads it: a ring of entries in memory that the kernel side writes
// and one reader consumes without locks (the kernel moves `tail`, the reader moves `head`). Entries are a
// 32-bit size and the data padded to 4 bytes; an entry that does not fit before the end of the ring starts at
// offset 0 and leaves a wrap marker (or fewer than 4 bytes) behind. The layout is shared with the kernel side
// (IO::DataQueue).

#include "iokit/user/IOKitLib.h"

#include <cstdint>

struct IODataQueueEntry {
    uint32_t size;
    uint8_t data[4];
};

struct IODataQueueMemory {
    uint32_t queueSize; // bytes of the ring that follows
    uint32_t head;      // offset of the next entry to read (written by the reader)
    uint32_t tail;      // offset after the last entry written (written by the kernel)
    IODataQueueEntry queue[1];
};

inline constexpr uint32_t DATA_QUEUE_ENTRY_HEADER_SIZE = 4;
inline constexpr uint32_t DATA_QUEUE_MEMORY_HEADER_SIZE = 12;
inline constexpr uint32_t kIODataQueueWrapMarker = 0xffffffffu;
// The message id of the kernel side's "data available" message (a header without payload).
inline constexpr int32_t kIODataQueueMessageDataAvailable = 0;

// True when an entry waits.
bool IODataQueueDataAvailable(IODataQueueMemory* dataQueue);
// The next entry without taking it; null when the queue is empty (or damaged).
IODataQueueEntry* IODataQueuePeek(IODataQueueMemory* dataQueue);
// Takes the next entry. With `data` null it is dropped; otherwise it is copied when *dataSize is large enough
// (*dataSize becomes its size), else kIOReturnNoSpace leaves it queued and *dataSize tells the size needed.
// kIOReturnUnderrun when the queue is empty; kIOReturnBadArgument for a null queue or a damaged entry.
IOReturn IODataQueueDequeue(IODataQueueMemory* dataQueue, void* data, uint32_t* dataSize);
// Waits until data is available or a message arrives on `notifyPort` (the queue's notification port).
IOReturn IODataQueueWaitForAvailableData(IODataQueueMemory* dataQueue, mach_port_t notifyPort);
mach_port_t IODataQueueAllocateNotificationPort();
