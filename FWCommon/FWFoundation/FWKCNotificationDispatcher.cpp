#include "FWKCNotificationDispatcher.h"

#include "FWKextClient.h"

#include "foundation/Log.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/NotificationQueue.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"
#include "iokit/user/IOKitLib.h"

#include <cstring>
#include <vector>

NS_DEFINE_CLASS(FWKCNotificationDispatcher, 0)

namespace {

std::mutex gSharedMutex;
NS::Ref<FWKCNotificationDispatcher> gShared;

constexpr uint32_t kLargestMessage = 64 * 1024; // the kernel's messages are a few dozen bytes

} // namespace

NS::Ref<FWKCNotificationDispatcher> FWSharedKCNotificationDispatcher()
{
    NS::Ref<FWKCNotificationDispatcher> d;
    {
        std::lock_guard lock(gSharedMutex);
        if (gShared)
            return gShared;
        gShared = NS::make<FWKCNotificationDispatcher>();
        d = gShared;
    }
    if (const uint32_t port = FWKextNotificationPort())
        d->attachNotificationPort(port);
    return d;
}

NS::Ref<FWKCNotificationDispatcher> FWExistingKCNotificationDispatcher()
{
    std::lock_guard lock(gSharedMutex);
    return gShared;
}

FWKCNotificationDispatcher::~FWKCNotificationDispatcher()
{
    NS::Log(QStringLiteral("FWKCNotificationDispatcher: deallocated"));
    deactivate();
    if (m_portSource)
        m_portSource->invalidate();
}

void FWKCNotificationDispatcher::attachNotificationPort(uint32_t port)
{
    if (port == 0) {
        NS::Log(QStringLiteral("FWKCNotificationDispatcher: no notification port to attach"));
        return;
    }
    if (m_portSource)
        m_portSource->invalidate();
    m_notificationPort = port;
    const int fd = IOReceivePortGetFileDescriptor(port);
    if (fd < 0) {
        NS::Log(QStringLiteral("FWKCNotificationDispatcher: the notification port %u cannot be watched"), port);
        m_portSource.reset();
        return;
    }
    NS::Weak<FWKCNotificationDispatcher> weak = std::static_pointer_cast<FWKCNotificationDispatcher>(self());
    m_portSource = NS::RunLoop::current()->addFileDescriptor(
        fd, NS::FileDescriptorEvent::Readable, {NS::RunLoopCommonModes}, [weak](int, NS::FileDescriptorEvents) {
            if (auto d = weak.lock())
                d->drainPort();
        });
}

void FWKCNotificationDispatcher::drainPort()
{
    const uint32_t port = m_notificationPort;
    std::vector<uint8_t> buffer(256);
    for (;;) {
        uint32_t received = 0;
        mach_msg_return_t r = IOReceivePortReceive(port, buffer.data(), uint32_t(buffer.size()), &received, 0);
        if (r == MACH_RCV_TOO_LARGE && received <= kLargestMessage) {
            buffer.resize(received);
            r = IOReceivePortReceive(port, buffer.data(), uint32_t(buffer.size()), &received, 0);
        }
        if (r == KERN_SUCCESS) {
            handleMachMessage(buffer.data(), received);
            continue;
        }
        if (r != MACH_RCV_TIMED_OUT) {
            // The port is gone or its connection died: stop watching (its descriptor stays readable).
            if (r == MACH_RCV_TOO_LARGE)
                NS::Log(QStringLiteral("FWKCNotificationDispatcher: a message of %u bytes blocks the port"), received);
            if (m_portSource)
                m_portSource->invalidate();
            m_portSource.reset();
        }
        return;
    }
}

bool FWKCNotificationDispatcher::startNotificationThread()
{
    if (!FWKextIsOpen())
        return false;
    m_isValid.store(true);
    ++m_threadRunning;
    NS::Ref<FWKCNotificationDispatcher> me = std::static_pointer_cast<FWKCNotificationDispatcher>(self());
    NS::Thread::detachNewThread([me] { me->waitNotificationLoop(); });
    return true;
}

void FWKCNotificationDispatcher::waitNotificationLoop()
{
    for (;;) {
        uint32_t value = 0;
        if (!FWKextWaitForNotification(&value))
            break;
        if (m_isValid.load()) {
            FWKCNotificationDispatcher* me = this;
            NS::performOnMainThread([me, value] { me->newKextNotification(value); }, true);
            if (const uint32_t pause = m_maxFetchInterval.load())
                NS::Thread::sleepMicroseconds(pause);
        }
        if (!m_isValid.load() || !FWKextIsOpen())
            break;
    }
    --m_threadRunning;
}

void FWKCNotificationDispatcher::newKextNotification(uint32_t value)
{
    // An event that arrives after deactivate (the wait was already under way) is dropped.
    if (!m_isValid.load())
        return;
    NS::NotificationCenter::defaultCenter().post(FWKextNotification, self(),
                                                 {{FWKextNotificationFlagsKey, QVariant(qint64(value))}});
}

void FWKCNotificationDispatcher::kextPortDidBecomeInvalid()
{
    NS::Log(QStringLiteral("FWKCNotificationDispatcher: the kernel extension's connection became invalid"));
    NS::NotificationCenter::defaultCenter().post(FWKextConnectionDidBecomeInvalidNotification, self());
}

void FWKCNotificationDispatcher::activateDidBecomeInvalidNotification()
{
    if (isWatching())
        deactivate();
    const uint32_t connection = FWKextConnection();
    if (!FWKextIsOpen())
        return;
    uint64_t generation;
    {
        std::lock_guard lock(m_watchMutex);
        m_watchedConnection = connection;
        generation = ++m_watchGeneration;
    }
    NS::Weak<FWKCNotificationDispatcher> weak = std::static_pointer_cast<FWKCNotificationDispatcher>(self());
    NS::RunLoop* main = NS::RunLoop::main();
    IOConnectSetDeathHandler(connection, [weak, generation, main] {
        main->perform({NS::RunLoopCommonModes}, [weak, generation] {
            auto d = weak.lock();
            if (!d)
                return;
            {
                std::lock_guard lock(d->m_watchMutex);
                if (d->m_watchGeneration != generation || d->m_watchedConnection == 0)
                    return;
            }
            d->kextPortDidBecomeInvalid();
        });
    });
}

void FWKCNotificationDispatcher::deactivate()
{
    m_isValid.store(false);
    uint32_t connection = 0;
    {
        std::lock_guard lock(m_watchMutex);
        connection = m_watchedConnection;
        m_watchedConnection = 0;
        ++m_watchGeneration;
    }
    if (connection != 0)
        IOConnectSetDeathHandler(connection, {});
}

bool FWKCNotificationDispatcher::isWatching() const
{
    std::lock_guard lock(m_watchMutex);
    return m_watchedConnection != 0;
}

void FWKCNotificationDispatcher::handleMachMessage(const void* message, size_t size)
{
    if (!message)
        return;
    mach_msg_header_t header;
    if (size < sizeof header) {
        NS::Log(QStringLiteral("FWKCNotificationDispatcher: dropped a message of %zu bytes"), size);
        return;
    }
    std::memcpy(&header, message, sizeof header);
    if (uint32_t(header.msgh_id) != kFWKMessageSetupAssistantLaunched) {
        NS::Log(QStringLiteral("FWKCNotificationDispatcher: dropped a message with id 0x%x (%zu bytes)"),
                uint32_t(header.msgh_id), size);
        return;
    }
    uint32_t value = 0;
    if (size < sizeof header + sizeof value) {
        NS::Log(QStringLiteral("FWKCNotificationDispatcher: dropped a message with id 0x%x (%zu bytes)"),
                uint32_t(header.msgh_id), size);
        return;
    }
    std::memcpy(&value, static_cast<const uint8_t*>(message) + sizeof header, sizeof value);
    const NS::Notification notification(FWKextMessageNotification, self(),
                                        {{FWKextMessageValueKey, QVariant(qint64(value))}});
    NS::NotificationQueue::defaultQueue()->enqueue(notification, NS::NotificationQueue::PostingStyle::ASAP,
                                                   NS::NotificationQueue::NoCoalescing,
                                                   {NS::DefaultRunLoopMode, NS::ModalPanelRunLoopMode});
}
