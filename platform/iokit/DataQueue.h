#pragma once
// A queue of variable-sized entries in memory shared with one reader in user space (layout:
// iokit/user/IODataQueueClient.h). enqueue fails when the entry does not fit; enqueueing into an empty queue
// sends the "data available" message (id 0, no payload) to the notification port, if one is set.
//
// The reader moves the head in shared memory, so the queue never trusts it: a head outside the ring, or one
// that is not 4-byte aligned, makes enqueue fail instead of writing anywhere but inside the ring. Writers
// are serialised by the queue itself.

#include "iokit/BufferMemoryDescriptor.h"
#include "iokit/NotificationPort.h"

#include <cstdint>
#include <mutex>

struct IODataQueueMemory;

namespace IO {

class DataQueue : public Object {
public:
    // A ring for `numEntries` entries of at most `entrySize` bytes each; null on failure or bad sizes.
    static DataQueue* withEntries(uint32_t numEntries, uint32_t entrySize);
    static DataQueue* withCapacity(uint32_t size);

    bool enqueue(const void* data, uint32_t dataSize);
    void setNotificationPort(NotificationPort* port); // retained; null removes it
    // The shared memory, retained for the caller (for clientMemoryForType).
    BufferMemoryDescriptor* getMemoryDescriptor();
    uint32_t queueSize() const { return m_queueSize; }

protected:
    void free() override;
    void sendDataAvailableNotification();

private:
    DataQueue() = default;
    std::mutex m_mutex;
    BufferMemoryDescriptor* m_memory = nullptr;
    IODataQueueMemory* m_queue = nullptr;
    uint32_t m_queueSize = 0;
    uint32_t m_tail = 0; // our own copy: the shared one is only ever written, never believed
    NotificationPort* m_port = nullptr;
};

} // namespace IO
