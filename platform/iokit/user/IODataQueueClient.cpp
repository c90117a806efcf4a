#include "iokit/user/IODataQueueClient.h"

#include <atomic>
#include <cstring>

namespace {

uint32_t loadAcquire(uint32_t* p) { return std::atomic_ref<uint32_t>(*p).load(std::memory_order_acquire); }

// The entry at the reader's position, following a wrap; null when empty or when the ring is damaged.
IODataQueueEntry* nextEntry(IODataQueueMemory* q, uint32_t* offset)
{
    if (!q)
        return nullptr;
    const uint32_t size = q->queueSize;
    uint32_t head = loadAcquire(&q->head);
    const uint32_t tail = loadAcquire(&q->tail);
    if (head == tail || head > size || tail > size)
        return nullptr;
    auto* base = reinterpret_cast<uint8_t*>(q->queue);
    if (size - head < DATA_QUEUE_ENTRY_HEADER_SIZE) {
        head = 0;
    } else {
        uint32_t entrySize;
        std::memcpy(&entrySize, base + head, 4);
        if (entrySize == kIODataQueueWrapMarker)
            head = 0;
    }
    if (head == tail)
        return nullptr;
    if (size - head < DATA_QUEUE_ENTRY_HEADER_SIZE)
        return nullptr;
    auto* entry = reinterpret_cast<IODataQueueEntry*>(base + head);
    if (entry->size > size - head - DATA_QUEUE_ENTRY_HEADER_SIZE)
        return nullptr;
    *offset = head;
    return entry;
}

} // namespace

bool IODataQueueDataAvailable(IODataQueueMemory* dataQueue)
{
    // The tail is read sequentially consistent, after the reader's own last store of the head (see the dequeue).
    return dataQueue && loadAcquire(&dataQueue->head) !=
                            std::atomic_ref<uint32_t>(dataQueue->tail).load(std::memory_order_seq_cst);
}

IODataQueueEntry* IODataQueuePeek(IODataQueueMemory* dataQueue)
{
    uint32_t offset;
    return nextEntry(dataQueue, &offset);
}

IOReturn IODataQueueDequeue(IODataQueueMemory* dataQueue, void* data, uint32_t* dataSize)
{
    if (!dataQueue)
        return kIOReturnBadArgument;
    if (!IODataQueueDataAvailable(dataQueue))
        return kIOReturnUnderrun;
    uint32_t offset;
    IODataQueueEntry* entry = nextEntry(dataQueue, &offset);
    if (!entry)
        return kIOReturnBadArgument;
    const uint32_t size = entry->size;
    if (data) {
        if (!dataSize)
            return kIOReturnBadArgument;
        if (*dataSize < size) {
            *dataSize = size;
            return kIOReturnNoSpace;
        }
        std::memcpy(data, entry->data, size);
        *dataSize = size;
    } else if (dataSize) {
        *dataSize = size;
    }
    const uint32_t padded = (size + 3u) & ~3u;
    // Sequentially consistent: the next look at the tail (IODataQueueDataAvailable) comes after this store,
    // which the writer relies on to decide whether the reader must be woken.
    std::atomic_ref<uint32_t>(dataQueue->head).store(offset + DATA_QUEUE_ENTRY_HEADER_SIZE + padded,
                                                     std::memory_order_seq_cst);
    return kIOReturnSuccess;
}

IOReturn IODataQueueWaitForAvailableData(IODataQueueMemory* dataQueue, mach_port_t notifyPort)
{
    if (!dataQueue)
        return kIOReturnBadArgument;
    while (!IODataQueueDataAvailable(dataQueue)) {
        alignas(8) uint8_t buffer[sizeof(mach_msg_header_t) + 64];
        uint32_t received = 0;
        const mach_msg_return_t r = IOReceivePortReceive(notifyPort, buffer, sizeof(buffer), &received, -1);
        if (r == MACH_RCV_TOO_LARGE) {
            // Not a queue message; take it off the port so the wait goes on.
            uint8_t big[sizeof(mach_msg_header_t) + 4096];
            IOReceivePortReceive(notifyPort, big, sizeof(big), &received, 0);
            continue;
        }
        if (r != MACH_MSG_SUCCESS)
            return r == MACH_RCV_PORT_DIED ? kIOReturnNotAttached : kIOReturnError;
    }
    return kIOReturnSuccess;
}

mach_port_t IODataQueueAllocateNotificationPort()
{
    mach_port_t port = MACH_PORT_NULL;
    return IOCreateReceivePort(0, &port) == kIOReturnSuccess ? port : MACH_PORT_NULL;
}
