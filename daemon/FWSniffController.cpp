#include "FWSniffController.h"

#include "FWDSettings.h"

#include "foundation/DispatchQueue.h"
#include "foundation/Format.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "iokit/user/IODataQueueClient.h"
#include "iokit/user/IOKitLib.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

NS_DEFINE_CLASS(FWSniffController, 0)

namespace {

constexpr const char* kServiceName = "io_quorv_FWNKE";
// The kernel writes entries of at most a page; a larger one is damage and is dropped.
constexpr uint32_t kLargestEntry = 4096;

void logFailure(const char* what, kern_return_t code)
{
    FWDLogLine(NS::format("FWSniffController: %s failed (0x%x)", what, unsigned(code)));
}

} // namespace

FWSniffController::FWSniffController() : m_currentPacket(NS::make<FWSniffedPacket>()) {}

FWSniffController::~FWSniffController()
{
    invalidate();
}

NS::Ref<FWSniffController> FWSniffController::initWithSocketIdent(uint32_t socketIdent)
{
    auto c = NS::make<FWSniffController>();
    c->m_matchPattern.socketIdent = socketIdent;
    return c;
}

NS::Ref<FWSniffController> FWSniffController::initWithPID(int32_t pid)
{
    auto c = NS::make<FWSniffController>();
    c->m_matchPattern.pid = pid;
    return c;
}

NS::Ref<FWSniffController> FWSniffController::initWithPort(uint16_t port, uint16_t protocol, uint8_t family)
{
    auto c = NS::make<FWSniffController>();
    c->m_matchPattern.port = port;
    c->m_matchPattern.protocol = protocol;
    c->m_matchPattern.family = family;
    return c;
}

NS::Ref<FWSniffController> FWSniffController::initWithMatchPattern(const FWSniffMatchPattern* pattern)
{
    auto c = NS::make<FWSniffController>();
    c->setMatchPattern(pattern);
    return c;
}

void FWSniffController::setMatchPattern(const FWSniffMatchPattern* pattern)
{
    if (pattern)
        std::memcpy(&m_matchPattern, pattern, sizeof m_matchPattern);
}

void FWSniffController::setHoldDelay(uint32_t milliseconds) { m_matchPattern.msd = milliseconds; }

void FWSniffController::setDelegate(const NS::ObjectRef& delegate)
{
    if (!delegate) {
        m_delegate.reset();
        m_delegateInterface = nullptr;
        return;
    }
    auto* interface = dynamic_cast<FWSniffControllerDelegate*>(delegate.get());
    if (!interface) {
        FWDLogLine(NS::format("FWSniffController: %@ does not handle packets and cannot be the delegate",
                              delegate->description()));
        return;
    }
    m_delegate = delegate;
    m_delegateInterface = interface;
}

bool FWSniffController::connect()
{
    if (m_invalidated)
        return false;
    if (queueIdent.load())
        return true;
    mach_port_t master = MACH_PORT_NULL;
    if (kern_return_t r = IOMasterPort(MACH_PORT_NULL, &master); r != KERN_SUCCESS) {
        logFailure("IOMasterPort", r);
        return false;
    }
    const io_service_t service = IOServiceGetMatchingService(master, IOServiceNameMatching(kServiceName));
    if (service == IO_OBJECT_NULL) {
        FWDLogLine(NS::format("FWSniffController: the service %s was not found", kServiceName));
        return false;
    }
    io_connect_t connection = IO_OBJECT_NULL;
    kern_return_t r = IOServiceOpen(service, mach_task_self(), kClientType, &connection);
    IOObjectRelease(service);
    if (r != KERN_SUCCESS || connection == IO_OBJECT_NULL) {
        logFailure("IOServiceOpen", r != KERN_SUCCESS ? r : kIOReturnError);
        if (connection != IO_OBJECT_NULL)
            IOServiceClose(connection);
        return false;
    }
    queueIdent.store(connection);

    bool ok = true;
    retryCount = IODataQueueAllocateNotificationPort();
    if (retryCount == MACH_PORT_NULL) {
        logFailure("IODataQueueAllocateNotificationPort", kIOReturnError);
        ok = false;
    } else if ((r = IOConnectSetNotificationPort(connection, 1, retryCount, 0)) != KERN_SUCCESS) {
        logFailure("IOConnectSetNotificationPort", r);
        ok = false;
    }
    if (ok && IOReceivePortGetFileDescriptor(retryCount) < 0) {
        logFailure("watching the notification port", kIOReturnError);
        ok = false;
    }
    if (ok) {
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        if ((r = IOConnectMapMemory(connection, 0, mach_task_self(), &address, &size, kIOMapAnywhere)) != KERN_SUCCESS ||
            !address) {
            logFailure("IOConnectMapMemory", r != KERN_SUCCESS ? r : kIOReturnNoMemory);
            ok = false;
        } else {
            queueMappedMemory = reinterpret_cast<IODataQueueMemory*>(address);
        }
    }
    if (!ok)
        disconnect();
    return ok;
}

void FWSniffController::removePortObj()
{
    if (portObj)
        portObj->invalidate();
    portObj.reset();
}

void FWSniffController::disconnect()
{
    removePortObj();
    if (retryCount != MACH_PORT_NULL) {
        mach_port_destroy(mach_task_self(), retryCount);
        retryCount = MACH_PORT_NULL;
    }
    if (const io_connect_t connection = queueIdent.exchange(0)) {
        if (queueMappedMemory) {
            const kern_return_t r = IOConnectUnmapMemory(connection, 0, mach_task_self(),
                                                         reinterpret_cast<mach_vm_address_t>(queueMappedMemory));
            if (r != KERN_SUCCESS)
                logFailure("IOConnectUnmapMemory", r);
        }
        IOServiceClose(connection);
    }
    queueMappedMemory = nullptr;
}

bool FWSniffController::loaded() const
{
    const io_connect_t connection = queueIdent.load();
    return connection &&
           IOConnectCallScalarMethod(connection, kFWKCaptureMethodLoaded, nullptr, 0, nullptr, nullptr) == KERN_SUCCESS;
}

bool FWSniffController::dataBytesSeen() const
{
    const io_connect_t connection = queueIdent.load();
    uint64_t seen = 0;
    uint32_t count = 1;
    if (!connection)
        return false;
    const kern_return_t r =
        IOConnectCallScalarMethod(connection, kFWKCaptureMethodDataBytesSeen, nullptr, 0, &seen, &count);
    if (r != KERN_SUCCESS) {
        logFailure("asking whether packets carry their data", r);
        return false;
    }
    return count == 1 && seen == 1;
}

uint64_t FWSniffController::packetsLost() const
{
    const io_connect_t connection = queueIdent.load();
    uint64_t lost = 0;
    uint32_t count = 1;
    if (!connection)
        return 0;
    const kern_return_t r = IOConnectCallScalarMethod(connection, kFWKCaptureMethodPacketsLost, nullptr, 0, &lost, &count);
    if (r != KERN_SUCCESS) {
        logFailure("asking for the packets lost", r);
        return 0;
    }
    return count == 1 ? lost : 0;
}

void FWSniffController::setRunLoopModes(const QStringList& modes) { m_runLoopModes = modes; }

bool FWSniffController::startSniffingInRunLoopModes(const QStringList& modes)
{
    setRunLoopModes(modes);
    if (connect() && !portObj) {
        NS::Weak<FWSniffController> weak = std::static_pointer_cast<FWSniffController>(self());
        portObj = NS::RunLoop::current()->addFileDescriptor(
            IOReceivePortGetFileDescriptor(retryCount), NS::FileDescriptorEvent::Readable, modes,
            [weak](int, NS::FileDescriptorEvents) {
                if (auto c = weak.lock())
                    c->receivePortMessages();
            });
    }
    return sendMatchPattern();
}

void FWSniffController::startSniffing() { startSniffingInRunLoopModes({NS::DefaultRunLoopMode}); }

void FWSniffController::receivePortMessages()
{
    // Empty the port (its descriptor is level-triggered), then the queue once.
    bool portGone = false;
    for (;;) {
        mach_msg_header_t message[4];
        uint32_t received = 0;
        const mach_msg_return_t r = IOReceivePortReceive(retryCount, message, sizeof message, &received, 0);
        if (r == MACH_RCV_TOO_LARGE) {
            // Not a message of the queue: take it off the port and ignore it.
            std::vector<uint8_t> big(received);
            if (received > 65536 ||
                IOReceivePortReceive(retryCount, big.data(), received, &received, 0) != KERN_SUCCESS) {
                portGone = true; // it cannot be drained: stop watching rather than spin
                break;
            }
            continue;
        }
        if (r == KERN_SUCCESS)
            continue;
        portGone = r != MACH_RCV_TIMED_OUT;
        break;
    }
    if (portGone) {
        FWDLogLine(QStringLiteral("FWSniffController: the capture client's notification port is gone"));
        removePortObj();
    }
    handleMachMessage();
}

bool FWSniffController::sendMatchPattern()
{
    if (!loaded())
        return false;
    const kern_return_t r = IOConnectCallStructMethod(queueIdent.load(), kFWKCaptureMethodSetMatchPattern,
                                                      &m_matchPattern, sizeof m_matchPattern, nullptr, nullptr);
    if (r != KERN_SUCCESS)
        logFailure("setting the match pattern", r);
    if (safetyBeltTimer)
        safetyBeltTimer->invalidate();
    NS::Weak<FWSniffController> weak = std::static_pointer_cast<FWSniffController>(self());
    safetyBeltTimer = NS::Timer::scheduledTimer(kSafetyBeltInterval, true, [weak](NS::Timer&) {
        if (auto c = weak.lock())
            c->handleMachMessage();
    });
    return r == KERN_SUCCESS;
}

void FWSniffController::handleMachMessage()
{
    IODataQueueMemory* queue = queueMappedMemory;
    if (!queue || !m_currentPacket)
        return;
    FWSniffedPacketList batch;
    batch.reserve(10);
    for (;;) {
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!IODataQueueDataAvailable(queue))
            break;
        if (m_currentPacket->hasValidHeader()) {
            IODataQueueEntry* entry = IODataQueuePeek(queue);
            if (!entry) {
                FWDLogLine(QStringLiteral("FWSniffController: the queue has data but no entry"));
                break;
            }
            uint8_t buffer[kLargestEntry];
            uint32_t size = sizeof buffer;
            const IOReturn r = IODataQueueDequeue(queue, buffer, &size);
            if (r != kIOReturnSuccess) {
                // Larger than the kernel ever writes, or damaged: drop it and go on with the packet.
                uint32_t none = 0;
                IODataQueueDequeue(queue, nullptr, &none);
                logFailure("reading a payload entry", r);
            } else if (size == 0) {
                batch.append(m_currentPacket);
                m_currentPacket = NS::make<FWSniffedPacket>();
            } else {
                std::memcpy(m_currentPacket->bufferWithLength(size), buffer, size);
            }
            continue;
        }
        FWSniffedPacketHeader& header = m_currentPacket->header();
        uint32_t size = sizeof header;
        const IOReturn r = IODataQueueDequeue(queue, &header, &size);
        if (r != kIOReturnSuccess) {
            uint32_t none = 0;
            IODataQueueDequeue(queue, nullptr, &none);
            logFailure("reading a packet header", r);
            m_currentPacket->setHeaderComplete(false);
            continue;
        }
        m_currentPacket->setHeaderComplete(size == sizeof header);
        if (!m_currentPacket->hasValidHeader())
            m_currentPacket = NS::make<FWSniffedPacket>(); // not a header: try the next entry
    }
    if (batch.isEmpty())
        return;
    if (m_delegateInterface && !m_delegate.expired()) {
        NS::ObjectRef keep = m_delegate.lock();
        m_delegateInterface->handlePackets(batch);
    }
    if (m_matchPattern.msd != 0) {
        NS::Ref<FWSniffController> me = std::static_pointer_cast<FWSniffController>(self());
        NS::DispatchQueue::global()->async([me, batch] { me->acknowledgePackets(batch); });
    }
}

void FWSniffController::acknowledgePackets(const FWSniffedPacketList& packets)
{
    uint64_t largest = 0;
    for (const auto& p : packets)
        largest = std::max(largest, p->uniqueID());
    const io_connect_t connection = queueIdent.load();
    if (largest == 0 || !connection)
        return;
    const FWKCaptureAcknowledgement ack{largest, 0};
    const kern_return_t r =
        IOConnectCallStructMethod(connection, kFWKCaptureMethodAcknowledge, &ack, sizeof ack, nullptr, nullptr);
    if (r != KERN_SUCCESS)
        logFailure("acknowledging packets", r);
}

void FWSniffController::invalidate()
{
    if (safetyBeltTimer)
        safetyBeltTimer->invalidate();
    safetyBeltTimer.reset();
    disconnect();
    m_currentPacket.reset();
    m_delegate.reset();
    m_delegateInterface = nullptr;
    m_invalidated = true;
}
