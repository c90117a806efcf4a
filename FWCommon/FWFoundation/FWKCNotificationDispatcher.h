#pragma once
// Turns what the kernel extension tells this process into notifications on the main thread's default center,
// from three sources:
//   - a detached wait thread (the daemon's) that blocks in the kernel's wait method and hands each event to
//     the main thread, waiting until it has run there, so the main thread sees every event in order and the
//     thread never runs ahead of it ("FWKextNotification", userInfo "flags");
//   - the daemon's notification port, watched by the main run loop in the common modes: a message with id
//     0x101001 (Setup Assistant started) is queued as "FWKextMessageNotification" (userInfo
//     FWKextMessageValueKey: the process id) to be posted as soon as possible, without coalescing, in the
//     default and modal-panel modes; other messages are logged and dropped;
//   - the death of the connection ("FWKextConnectionDidBecomeInvalidNotification").
// One shared dispatcher per process, made on first use; FWKextOpen makes it and arms the death watch, and
// FWKextClose deactivates it: an event that the wait in progress returns afterwards is dropped.

#include "foundation/Object.h"

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace NS {
class FileDescriptorSource;
}

inline const QString FWKextNotification = QStringLiteral("FWKextNotification");
inline const QString FWKextMessageNotification = QStringLiteral("FWKextMessageNotification");
inline const QString FWKextConnectionDidBecomeInvalidNotification =
    QStringLiteral("FWKextConnectionDidBecomeInvalidNotification");
inline const QString FWKextMessageValueKey = QStringLiteral("FWKextMessageValueKey");
inline const QString FWKextNotificationFlagsKey = QStringLiteral("flags");

class FWKCNotificationDispatcher : public NS::Object {
    NS_OBJECT(FWKCNotificationDispatcher, NS::Object)
public:
    FWKCNotificationDispatcher() = default;
    ~FWKCNotificationDispatcher() override;

    // Watches `port` (a receive port of the connection) on the main run loop in the common modes. A null
    // port only logs.
    void attachNotificationPort(uint32_t port);
    uint32_t notificationPort() const { return m_notificationPort; }

    // Pause after each delivered event, in microseconds (0: none).
    void setMaximumNotificationInterval(uint32_t microseconds) { m_maxFetchInterval.store(microseconds); }
    uint32_t maximumNotificationInterval() const { return m_maxFetchInterval.load(); }

    // NO when no connection is open; otherwise starts the wait thread.
    bool startNotificationThread();

    // Main thread: posts FWKextNotification with the value (unless deactivated meanwhile).
    void newKextNotification(uint32_t value);
    // Main thread: logs and posts FWKextConnectionDidBecomeInvalidNotification.
    void kextPortDidBecomeInvalid();
    // Arms the death watch on the open connection (after deactivating an earlier one).
    void activateDidBecomeInvalidNotification();
    // Ends delivery: the thread stops after its current wait, the death watch ends.
    void deactivate();
    bool isValid() const { return m_isValid.load(); }
    bool isWatching() const;
    // Whether the wait thread is still running (it ends after the wait in progress once deactivated).
    bool isThreadRunning() const { return m_threadRunning.load() != 0; }

    // A message as received: the 24-byte header, then the payload. Null or short messages are dropped.
    void handleMachMessage(const void* message, size_t size);

private:
    void waitNotificationLoop();
    void drainPort();

    std::atomic<bool> m_isValid{false};
    std::atomic<uint32_t> m_maxFetchInterval{0};
    std::atomic<int> m_threadRunning{0};
    uint32_t m_notificationPort = 0;
    NS::Ref<NS::FileDescriptorSource> m_portSource;
    mutable std::mutex m_watchMutex;
    uint32_t m_watchedConnection = 0; // 0: not watching
    uint64_t m_watchGeneration = 0;   // a death reported for an older watch is ignored
};

// The shared dispatcher, made on first use (attaching the daemon's notification port when there is one).
NS::Ref<FWKCNotificationDispatcher> FWSharedKCNotificationDispatcher();
// The shared dispatcher if it was made, else nil (no side effects).
NS::Ref<FWKCNotificationDispatcher> FWExistingKCNotificationDispatcher();
