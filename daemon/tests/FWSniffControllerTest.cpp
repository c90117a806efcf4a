// The capture client over a capture service of this test: the test writes the service's data queue, the
// client reads it on its run loop. Packets are assembled from a header entry, payload entries and an empty
// entry; junk before a header is skipped; acknowledgements go to the kernel only with a hold delay and a
// packet id above 0; the safety belt drains the queue when no notification came.

#include "FWSniffController.h"

#include "iokit/DataQueue.h"
#include "iokit/DirectTransport.h"
#include "iokit/ExternalMethod.h"
#include "iokit/NotificationPort.h"
#include "iokit/Registry.h"
#include "iokit/UserClient.h"
#include "iokit/user/IOKitLib.h"
#include "iokit/user/Transport.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// What the capture service saw, shared with the test.
struct Kernel {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FWSniffMatchPattern> patterns;
    std::vector<uint64_t> acknowledged;
    IO::DataQueue* queue = nullptr;
    bool loaded = true;

    void reset()
    {
        std::lock_guard lock(mutex);
        patterns.clear();
        acknowledged.clear();
        loaded = true;
    }
    bool waitForAcknowledgements(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return acknowledged.size() >= count; });
    }
};
Kernel g_kernel;

class CaptureClient : public IO::UserClient {
public:
    bool start(IO::Service* provider) override
    {
        m_queue = IO::DataQueue::withEntries(40, 4096);
        g_kernel.queue = m_queue;
        return m_queue && IO::UserClient::start(provider);
    }
    IOReturn clientClose() override
    {
        terminate();
        return kIOReturnSuccess;
    }
    IOReturn registerNotificationPort(IO::NotificationPort* port, uint32_t, uint32_t) override
    {
        m_queue->setNotificationPort(port);
        return kIOReturnSuccess;
    }
    IOReturn clientMemoryForType(uint32_t type, IO::IOOptionBits*, IO::BufferMemoryDescriptor** memory) override
    {
        if (type != 0)
            return kIOReturnNoMemory;
        *memory = m_queue->getMemoryDescriptor();
        return *memory ? kIOReturnSuccess : kIOReturnNoMemory;
    }
    IOReturn externalMethod(uint32_t selector, IO::ExternalMethodArguments* a, const IO::ExternalMethodDispatch*,
                            IO::Object*, void*) override
    {
        std::lock_guard lock(g_kernel.mutex);
        switch (selector) {
        case kFWKCaptureMethodLoaded:
            return g_kernel.loaded ? kIOReturnSuccess : kIOReturnNotReady;
        case kFWKCaptureMethodSetMatchPattern: {
            if (a->structureInputSize != sizeof(FWSniffMatchPattern))
                return kIOReturnBadArgument;
            FWSniffMatchPattern p;
            std::memcpy(&p, a->structureInput, sizeof p);
            g_kernel.patterns.push_back(p);
            return kIOReturnSuccess;
        }
        case kFWKCaptureMethodAcknowledge: {
            if (a->structureInputSize != sizeof(FWKCaptureAcknowledgement))
                return kIOReturnBadArgument;
            FWKCaptureAcknowledgement ack;
            std::memcpy(&ack, a->structureInput, sizeof ack);
            g_kernel.acknowledged.push_back(ack.highestHandledID);
            g_kernel.changed.notify_all();
            return kIOReturnSuccess;
        }
        default:
            return kIOReturnUnsupported;
        }
    }

protected:
    void free() override
    {
        if (g_kernel.queue == m_queue)
            g_kernel.queue = nullptr;
        if (m_queue)
            m_queue->release();
        IO::UserClient::free();
    }

private:
    IO::DataQueue* m_queue = nullptr;
};

class CaptureService : public IO::Service {
public:
    CaptureService() { setName("io_quorv_FWNKE"); }
    bool start(IO::Service* provider) override
    {
        registerService();
        return IO::Service::start(provider);
    }
    IOReturn newUserClient(KPI::task_t task, void* id, uint32_t type, const IO::Properties* p,
                           IO::UserClient** handler) override
    {
        if (type != kFWKClientTypePacketCapture)
            return kIOReturnNotPermitted;
        auto* c = new CaptureClient;
        if (!c->initWithTask(task, id, type, p) || !c->attach(this) || !c->start(this)) {
            c->release();
            return kIOReturnError;
        }
        *handler = c;
        return kIOReturnSuccess;
    }
};

class Receiver : public NS::Object, public FWSniffControllerDelegate {
public:
    void handlePackets(const FWSniffedPacketList& packets) override { batches.append(packets); }
    QList<FWSniffedPacketList> batches;
};

std::vector<uint8_t> headerEntry(uint64_t id, uint32_t mode = kFWSniffModeIncoming, uint32_t magic = kFWSniffedPacketMagic)
{
    FWSniffedPacketHeader h{};
    h.magic = magic;
    h.id = id;
    h.socketIdent = 7;
    h.protocol = 17;
    h.mode = mode;
    h.addr[0] = 16;
    h.addr[1] = kFWKFamilyIPv4;
    h.addr[2] = 0, h.addr[3] = 53;
    const uint8_t server[4] = {192, 0, 2, 53};
    std::memcpy(h.addr + 4, server, 4);
    std::vector<uint8_t> bytes(sizeof h);
    std::memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}
std::vector<uint8_t> bytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

class FWSniffControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_kernel.reset();
        service = new CaptureService;
        ASSERT_TRUE(IO::Registry::startService(service));
        IOKitUser::setTransport(std::make_shared<IO::DirectTransport>());
        receiver = NS::make<Receiver>();
    }
    void TearDown() override
    {
        if (controller)
            controller->invalidate();
        controller.reset();
        if (service) {
            IO::Registry::tearDownService(service);
            service->release();
            service = nullptr;
        }
        IOKitUser::setTransport(nullptr);
        NS::Clock::useRealTime();
    }
    void startController(uint32_t holdDelay)
    {
        controller = FWSniffController::initWithPort(53, 17, 0);
        controller->setHoldDelay(holdDelay);
        controller->setDelegate(receiver);
        controller->startSniffing();
        ASSERT_TRUE(controller->isConnected());
    }
    void enqueue(const std::vector<std::vector<uint8_t>>& entries)
    {
        ASSERT_TRUE(g_kernel.queue);
        for (const auto& e : entries)
            ASSERT_TRUE(g_kernel.queue->enqueue(e.data(), uint32_t(e.size())));
    }
    // Runs the loop until a batch arrived (the notification port wakes it).
    void runUntilBatches(qsizetype count)
    {
        const NS::Date limit = NS::Date::dateWithTimeIntervalSinceNow(30);
        while (receiver->batches.size() < count && NS::Date::now() < limit)
            NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, limit);
    }

    CaptureService* service = nullptr;
    NS::Ref<FWSniffController> controller;
    NS::Ref<Receiver> receiver;
};

TEST_F(FWSniffControllerTest, EntriesBecomePacketsAndAHeldBatchIsAcknowledged)
{
    startController(10000);
    {
        std::lock_guard lock(g_kernel.mutex);
        ASSERT_EQ(g_kernel.patterns.size(), 1u);
        EXPECT_EQ(g_kernel.patterns[0].port, 53);
        EXPECT_EQ(g_kernel.patterns[0].protocol, 17);
        EXPECT_EQ(g_kernel.patterns[0].msd, 10000u);
    }
    enqueue({headerEntry(5), bytes("first "), bytes("part"), {}, headerEntry(6, kFWSniffModeOutgoing), {},
             headerEntry(7, kFWSniffModeCloseEvent | kFWSniffModeIncoming), {}});
    runUntilBatches(1);
    ASSERT_EQ(receiver->batches.size(), 1);
    const FWSniffedPacketList& batch = receiver->batches[0];
    ASSERT_EQ(batch.size(), 3);
    EXPECT_EQ(batch[0]->uniqueID(), 5u);
    EXPECT_EQ(batch[0]->data(), QByteArray("first part"));
    EXPECT_FALSE(batch[0]->isOutPacket());
    EXPECT_EQ(batch[0]->port(), 53);
    EXPECT_EQ(batch[0]->formatedAddress(), "192.0.2.53");
    EXPECT_EQ(batch[0]->type(), 0u);
    EXPECT_TRUE(batch[1]->isOutPacket());
    EXPECT_TRUE(batch[1]->data().isEmpty());
    EXPECT_EQ(batch[2]->type(), 2u);
    ASSERT_TRUE(g_kernel.waitForAcknowledgements(1));
    std::lock_guard lock(g_kernel.mutex);
    EXPECT_EQ(g_kernel.acknowledged, std::vector<uint64_t>({7}));
}

TEST_F(FWSniffControllerTest, TheReaderFindsTheNextHeaderAfterJunk)
{
    startController(10000);
    std::vector<uint8_t> big(200, 0xAB); // larger than a header
    std::vector<uint8_t> wrongMagic = headerEntry(8, kFWSniffModeIncoming, 0x12345678);
    NS::LogCapture log;
    // A payload before any header, an entry too large for a header, a header-sized entry without the magic
    // and a stray end entry: all consumed; the packet after them arrives whole.
    enqueue({bytes("orphan payload"), big, wrongMagic, {}, headerEntry(9), bytes("answer"), {}});
    runUntilBatches(1);
    ASSERT_EQ(receiver->batches.size(), 1);
    ASSERT_EQ(receiver->batches[0].size(), 1);
    EXPECT_EQ(receiver->batches[0][0]->uniqueID(), 9u);
    EXPECT_EQ(receiver->batches[0][0]->data(), QByteArray("answer"));
    EXPECT_TRUE(log.contains("reading a packet header")); // the large entry was dropped with a log line

    // A packet cut short (its payload ended by the next header would be a kernel fault; a lost payload
    // entry is not): what arrived is delivered.
    enqueue({headerEntry(10), {}});
    runUntilBatches(2);
    ASSERT_EQ(receiver->batches.size(), 2);
    EXPECT_TRUE(receiver->batches[1][0]->data().isEmpty());
}

TEST_F(FWSniffControllerTest, AcknowledgementsOnlyWithAHoldDelayAndAPacketID)
{
    struct Case {
        const char* what;
        uint32_t holdDelay;
        std::vector<uint64_t> ids;
        bool acknowledged;
    };
    const Case cases[] = {
        {"no hold delay", 0, {3, 4}, false},
        {"only packets with id 0", 10000, {0, 0}, false},
        {"the largest id of the batch", 10000, {0, 12, 11}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        startController(c.holdDelay);
        std::vector<std::vector<uint8_t>> entries;
        for (uint64_t id : c.ids)
            entries.push_back(headerEntry(id)), entries.push_back({});
        enqueue(entries);
        runUntilBatches(1);
        ASSERT_EQ(receiver->batches.size(), 1);
        // A marker batch with an id after it: once its acknowledgement is in, the first batch's (if any) has
        // been sent too. Acknowledgements leave from a concurrent queue and may arrive in either order, which
        // the kernel does not mind: each releases everything up to its id.
        controller->setHoldDelay(10000);
        enqueue({headerEntry(100), {}});
        runUntilBatches(2);
        ASSERT_TRUE(g_kernel.waitForAcknowledgements(c.acknowledged ? 2 : 1));
        std::lock_guard lock(g_kernel.mutex);
        std::vector<uint64_t> acknowledged = g_kernel.acknowledged;
        std::sort(acknowledged.begin(), acknowledged.end());
        EXPECT_EQ(acknowledged, c.acknowledged ? std::vector<uint64_t>({12, 100}) : std::vector<uint64_t>({100}));
    }
}

TEST_F(FWSniffControllerTest, TheSafetyBeltDrainsWithoutANotification)
{
    NS::Clock::useVirtualTime(800000000.0);
    // The notification port is watched only in a mode the loop never runs: its messages are as good as
    // lost. The safety belt runs in the default mode.
    controller = FWSniffController::initWithPort(53, 17, 0);
    controller->setDelegate(receiver);
    controller->startSniffingInRunLoopModes({QStringLiteral("FWSniffControllerTestMode")});
    ASSERT_TRUE(controller->isConnected());
    enqueue({headerEntry(1), {}});
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    NS::Clock::advance(9.9);
    EXPECT_TRUE(receiver->batches.isEmpty());
    NS::Clock::advance(0.2);
    ASSERT_EQ(receiver->batches.size(), 1);
    EXPECT_EQ(receiver->batches[0][0]->uniqueID(), 1u);
}

TEST_F(FWSniffControllerTest, DelegatesAndAMissingExtension)
{
    auto controller = FWSniffController::initWithPort(53, 17, 0);
    NS::LogCapture log;
    controller->setDelegate(receiver);
    controller->setDelegate(NS::make<NS::Object>()); // does not handle packets: refused, the receiver stays
    EXPECT_TRUE(log.contains("cannot be the delegate"));
    EXPECT_EQ(controller->delegate(), receiver);

    // No service: starting logs and sending the pattern answers NO.
    IO::Registry::tearDownService(service);
    service->release();
    service = nullptr;
    log.clear();
    controller->startSniffing();
    EXPECT_FALSE(controller->isConnected());
    EXPECT_FALSE(controller->sendMatchPattern());
    EXPECT_FALSE(controller->dataBytesSeen()) << "without a capture client no packet carries data";
    EXPECT_TRUE(log.contains("was not found"));
    controller->invalidate();
}

// An extension that cannot say whether the packets carry their data is taken to say no, with a log line:
// a capture is never taken for one that holds the traffic when it may not.
TEST_F(FWSniffControllerTest, PacketsCarryNoDataWhenTheExtensionCannotSay)
{
    startController(0);
    NS::LogCapture log;
    EXPECT_FALSE(controller->dataBytesSeen());
    EXPECT_TRUE(log.contains("asking whether packets carry their data failed"));
}

} // namespace
