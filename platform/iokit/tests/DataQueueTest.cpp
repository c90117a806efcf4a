// The shared data queue: the kernel side's enqueue against the user side's reader on the same memory.

#include "iokit/DataQueue.h"
#include "iokit/user/IODataQueueClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CountingSink : IO::MessageSink {
    int messages = 0;
    int32_t lastID = -1;
    kern_return_t deliver(uint32_t, int32_t messageID, const void*, size_t) override
    {
        ++messages;
        lastID = messageID;
        return KERN_SUCCESS;
    }
};

class DataQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        queue = IO::DataQueue::withEntries(40, 4096);
        ASSERT_NE(queue, nullptr);
        memory = queue->getMemoryDescriptor();
        reader = static_cast<IODataQueueMemory*>(memory->getBytesNoCopy());
    }
    void TearDown() override
    {
        memory->release();
        queue->release();
    }
    std::string dequeue()
    {
        std::string out(8192, '\0');
        uint32_t size = 8192;
        EXPECT_EQ(IODataQueueDequeue(reader, out.data(), &size), kIOReturnSuccess);
        out.resize(size);
        return out;
    }

    IO::DataQueue* queue = nullptr;
    IO::BufferMemoryDescriptor* memory = nullptr;
    IODataQueueMemory* reader = nullptr;
};

TEST_F(DataQueueTest, HoldsFortyLargestEntriesAndRefusesTheNext)
{
    const std::string big(4096, 'a');
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(queue->enqueue(big.data(), 4096)) << i;
    EXPECT_FALSE(queue->enqueue(big.data(), 4096));
    EXPECT_FALSE(queue->enqueue(nullptr, 0)); // not even an empty entry fits
    EXPECT_EQ(dequeue(), big);
    EXPECT_TRUE(queue->enqueue(nullptr, 0)); // room again
}

TEST_F(DataQueueTest, EntriesComeOutInOrderAcrossManyWraps)
{
    std::mt19937 random(7);
    std::deque<std::string> model;
    for (int round = 0; round < 3000; ++round) {
        if (random() % 3 != 0) {
            std::string entry(random() % 5000, char('a' + round % 26));
            const bool fits = queue->enqueue(entry.data(), static_cast<uint32_t>(entry.size()));
            if (entry.size() > 4096 * 40 || !fits)
                continue;
            model.push_back(entry);
        } else if (!model.empty()) {
            IODataQueueEntry* peek = IODataQueuePeek(reader);
            ASSERT_NE(peek, nullptr);
            EXPECT_EQ(peek->size, model.front().size());
            EXPECT_EQ(dequeue(), model.front());
            model.pop_front();
        }
        EXPECT_EQ(IODataQueueDataAvailable(reader), !model.empty());
    }
    while (!model.empty()) {
        EXPECT_EQ(dequeue(), model.front());
        model.pop_front();
    }
    uint32_t size = 16;
    char buffer[16];
    EXPECT_EQ(IODataQueueDequeue(reader, buffer, &size), kIOReturnUnderrun);
}

TEST_F(DataQueueTest, ReaderBufferTooSmallLeavesTheEntryAndNullDropsIt)
{
    ASSERT_TRUE(queue->enqueue("0123456789", 10));
    ASSERT_TRUE(queue->enqueue("x", 1));
    char small[4];
    uint32_t size = sizeof(small);
    EXPECT_EQ(IODataQueueDequeue(reader, small, &size), kIOReturnNoSpace);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(IODataQueuePeek(reader)->size, 10u);
    EXPECT_EQ(IODataQueueDequeue(reader, nullptr, nullptr), kIOReturnSuccess);
    EXPECT_EQ(dequeue(), "x");
}

TEST_F(DataQueueTest, DataAvailableMessageOnlyWhenTheQueueWasEmpty)
{
    auto sink = std::make_shared<CountingSink>();
    IO::NotificationPort* port = IO::NotificationPort::create(sink, 1, 0);
    queue->setNotificationPort(port);
    port->release();
    EXPECT_TRUE(queue->enqueue("a", 1));
    EXPECT_TRUE(queue->enqueue("b", 1));
    EXPECT_EQ(sink->messages, 1);
    EXPECT_EQ(sink->lastID, kIODataQueueMessageDataAvailable);
    dequeue();
    dequeue();
    EXPECT_TRUE(queue->enqueue("c", 1));
    EXPECT_EQ(sink->messages, 2);
}

// A reader that waits for the "data available" message once it has emptied the queue, as the capture client
// does, against a writer on another thread: the reader may empty the queue while an entry is being written.
// It must be woken for that entry all the same; a reader left waiting with data in the queue is a stall.
struct WakingSink : IO::MessageSink {
    std::mutex lock;
    std::condition_variable woken;
    bool message = false;
    kern_return_t deliver(uint32_t, int32_t, const void*, size_t) override
    {
        std::lock_guard g(lock);
        message = true;
        woken.notify_all();
        return KERN_SUCCESS;
    }
};

TEST_F(DataQueueTest, AReaderThatEmptiedTheQueueIsWokenForAnEntryWrittenMeanwhile)
{
    auto sink = std::make_shared<WakingSink>();
    IO::NotificationPort* port = IO::NotificationPort::create(sink, 1, 0);
    queue->setNotificationPort(port);
    port->release();
    constexpr int kEntries = 200000;
    const std::string entry(600, 'e');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < kEntries && !stop.load(); ++i)
            while (!queue->enqueue(entry.data(), uint32_t(entry.size())) && !stop.load())
                std::this_thread::yield();
    });
    int read = 0;
    bool stalled = false;
    while (read < kEntries && !stalled) {
        while (IODataQueueDataAvailable(reader)) {
            ASSERT_EQ(IODataQueueDequeue(reader, nullptr, nullptr), kIOReturnSuccess);
            ++read;
        }
        if (read == kEntries)
            break;
        std::unique_lock lk(sink->lock);
        // The message may have come while the queue was being read: it is taken now, and the queue is looked
        // at again. Without one the wait ends only by a message, or by the writer having long finished.
        if (!sink->woken.wait_for(lk, std::chrono::seconds(2), [&] { return sink->message; }))
            stalled = IODataQueueDataAvailable(reader);
        sink->message = false;
    }
    stop = true;
    writer.join();
    EXPECT_FALSE(stalled) << "the reader waited with data in the queue after " << read << " entries";
    EXPECT_EQ(read, kEntries);
}

TEST_F(DataQueueTest, ADamagedHeadFromTheReaderStopsTheWriterInsteadOfWritingOutside)
{
    for (uint32_t bad : {queue->queueSize() + 4, 0xfffffff0u, 6u}) {
        reader->head = bad;
        EXPECT_FALSE(queue->enqueue("data", 4)) << bad;
    }
    reader->head = 0;
    EXPECT_TRUE(queue->enqueue("data", 4));
    // A damaged tail or entry size is refused by the reader.
    reader->queue[0].size = 0x7fffffff;
    uint32_t size = 8;
    char buffer[8];
    EXPECT_EQ(IODataQueueDequeue(reader, buffer, &size), kIOReturnBadArgument);
    EXPECT_EQ(IODataQueuePeek(reader), nullptr);
}

} // namespace
