#include "iokit/DataQueue.h"

#include "iokit/user/IODataQueueClient.h"

#include <atomic>
#include <cstring>
#include <limits>

namespace IO {

DataQueue* DataQueue::withCapacity(uint32_t size)
{
    if (size < DATA_QUEUE_ENTRY_HEADER_SIZE || size % 4 != 0 || size > (1u << 30))
        return nullptr;
    BufferMemoryDescriptor* memory = BufferMemoryDescriptor::withCapacity(size_t(DATA_QUEUE_MEMORY_HEADER_SIZE) + size);
    if (!memory)
        return nullptr;
    auto* q = new DataQueue;
    q->m_memory = memory;
    q->m_queue = static_cast<IODataQueueMemory*>(memory->getBytesNoCopy());
    q->m_queueSize = size;
    q->m_queue->queueSize = size;
    return q;
}

DataQueue* DataQueue::withEntries(uint32_t numEntries, uint32_t entrySize)
{
    const uint64_t entry = ((uint64_t(entrySize) + 3) & ~uint64_t(3)) + DATA_QUEUE_ENTRY_HEADER_SIZE;
    const uint64_t total = entry * numEntries;
    if (numEntries == 0 || total > (1u << 30))
        return nullptr;
    return withCapacity(static_cast<uint32_t>(total));
}

bool DataQueue::enqueue(const void* data, uint32_t dataSize)
{
    if (dataSize && !data)
        return false;
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_mutex);
        const uint32_t size = m_queueSize;
        if (dataSize > size - DATA_QUEUE_ENTRY_HEADER_SIZE)
            return false;
        const uint32_t entrySize = DATA_QUEUE_ENTRY_HEADER_SIZE + ((dataSize + 3u) & ~3u);
        const uint32_t head = std::atomic_ref<uint32_t>(m_queue->head).load(std::memory_order_acquire);
        if (head > size || head % 4 != 0)
            return false;
        const uint32_t tail = m_tail;
        auto* base = reinterpret_cast<uint8_t*>(m_queue->queue);
        uint32_t at;
        if (tail >= head) {
            if (size - tail >= entrySize) {
                at = tail;
            } else if (head > entrySize) { // wrap to the start; the new tail stays below the head
                if (size - tail >= DATA_QUEUE_ENTRY_HEADER_SIZE) {
                    const uint32_t marker = kIODataQueueWrapMarker;
                    std::memcpy(base + tail, &marker, 4);
                }
                at = 0;
            } else {
                return false;
            }
        } else if (head - tail > entrySize) {
            at = tail;
        } else {
            return false;
        }
        std::memcpy(base + at, &dataSize, 4);
        if (dataSize)
            std::memcpy(base + at + DATA_QUEUE_ENTRY_HEADER_SIZE, data, dataSize);
        m_tail = at + entrySize;
        std::atomic_ref<uint32_t>(m_queue->tail).store(m_tail, std::memory_order_seq_cst);
        // The reader may have emptied the queue after the head was read above and gone to wait: it is told
        // whenever its head stands where this entry begins once the entry is in. (Read before the tail moved,
        // the head would show entries the reader was about to take, and the reader would wait with this one
        // in the queue until something else woke it.) Both sides order their store before their load of the
        // other's index, so either the reader sees the new tail or this sees its head.
        const uint32_t headNow = std::atomic_ref<uint32_t>(m_queue->head).load(std::memory_order_seq_cst);
        wasEmpty = headNow == tail || head == tail;
    }
    if (wasEmpty)
        sendDataAvailableNotification();
    return true;
}

void DataQueue::sendDataAvailableNotification()
{
    NotificationPort* port;
    {
        std::lock_guard lock(m_mutex);
        port = m_port;
        if (port)
            port->retain();
    }
    if (port) {
        port->send(kIODataQueueMessageDataAvailable);
        port->release();
    }
}

void DataQueue::setNotificationPort(NotificationPort* port)
{
    if (port)
        port->retain();
    NotificationPort* old;
    {
        std::lock_guard lock(m_mutex);
        old = m_port;
        m_port = port;
    }
    if (old)
        old->release();
}

BufferMemoryDescriptor* DataQueue::getMemoryDescriptor()
{
    m_memory->retain();
    return m_memory;
}

void DataQueue::free()
{
    setNotificationPort(nullptr);
    if (m_memory)
        m_memory->release();
    Object::free();
}

} // namespace IO
