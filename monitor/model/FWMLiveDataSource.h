#pragma once
// The data source of a running monitor. A notification thread blocks in the kernel extension until its
// socket list changed and hands each wake-up to the main thread, waiting until it was handled, at most one a
// second; each wake-up starts a burst of polls of the socket list on the main thread (one at once and nine
// more at 0.1-second intervals; a wake-up during a burst restarts the count). Every poll copies the list
// into one fixed 512 KiB buffer and hands each entry to the model with one date for the whole poll.
//
// The outside links are replaceable for tests: the copy of the socket list, the process facts (from the
// task properties registry by default, which also reports exits and execs while the source is enabled), the
// names the daemon learned for an address.

#include "FWMDataSource.h"
#include "FWMSocketListReader.h"

#include "foundation/Timer.h"

#include <QByteArray>
#include <atomic>
#include <functional>
#include <memory>

class FWMLiveDataSource : public FWMDataSource, public FWMSocketListSink {
    NS_OBJECT(FWMLiveDataSource, FWMDataSource)
public:
    static constexpr int kSocketBufferSize = 0x80000;
    static constexpr int kPollsPerBurst = 10;

    FWMLiveDataSource();
    ~FWMLiveDataSource() override;

    void setIsEnabled(bool enabled) override;
    void _getProcessInfo(int32_t pid, FWMProcessInfo* info) override;
    QStringList _dnsReverseLookup(const NS::Ref<FWIPAddress>& address) override;

    // The poll burst (main thread).
    void socketDataAvailableNotification();
    void pollTimerTick();
    void pollSocketData();
    uint32_t pollCount() const { return m_pollCount; }
    bool isBursting() const { return m_pollTimer != nullptr; }

    // The process watcher's events (main thread).
    void taskDidExit(int32_t pid);
    void taskDidExec(int32_t pid);

    // Replaceable links.
    using SocketListCopier = std::function<bool(QByteArray& buffer)>;
    using ProcessInfoProvider = std::function<bool(int32_t pid, FWMProcessInfo* info)>;
    using DaemonNames = std::function<QStringList(const NS::Ref<FWIPAddress>& address)>;
    void setSocketListCopier(SocketListCopier copier) { m_copier = std::move(copier); }
    void setProcessInfoProvider(ProcessInfoProvider provider) { m_processInfo = std::move(provider); }
    void setDaemonNames(DaemonNames names) { m_daemonNames = std::move(names); }
    // Whether the notification thread runs (it starts with enabling when `startThread` was set).
    void setStartsNotificationThread(bool start) { m_startsThread = start; }
    // The kernel extension's side of the notification thread: the monitor interest, and the wait for a change
    // of the socket list (false: the wait failed and the thread ends). Called on the thread.
    struct KernelNotifications {
        std::function<void(bool interested)> setInterest;
        std::function<bool()> wait;
    };
    void setKernelNotifications(KernelNotifications notifications) { m_notifications = std::move(notifications); }

    void socketListEntry(const FWMConnectionID& id, const FWMConnectionUpdate& update) override;
    const FWMSocketListReadResult& lastReadResult() const { return m_lastRead; }

    // Process facts from the task properties registry; false when the kernel extension knows no such process.
    static bool taskInfo(int32_t pid, FWMProcessInfo* info);

    // The program's links: the kernel connection as the monitor (client type 37009) and the daemon session
    // behind it, ending the program when the daemon dies ("fwd died"); the notification thread; the names
    // the daemon learned from DNS traffic. False (logged "*** Could not connect to daemon!") when the daemon
    // or the kernel extension cannot be reached.
    bool openLiveLinks();
    // The one data source of the program: the first caller makes it, a live source with its links, enabled;
    // when the links cannot be opened the process ends at once. Later callers get that source.
    static FWMDataSource* sharedInstance();
    // The same, answering nil (and making none) when the links cannot be opened, so the program can say why.
    static FWMDataSource* openSharedInstance();
    // The monitor's client type for the kernel extension and the daemon.
    static constexpr int32_t kClientType = 37009;

private:
    void startNotificationThread();

    QByteArray m_buffer;
    NS::Ref<NS::Timer> m_pollTimer;
    uint32_t m_pollCount = 0;
    NS::Date m_pollDate;
    FWMSocketListReadResult m_lastRead;
    SocketListCopier m_copier;
    ProcessInfoProvider m_processInfo;
    DaemonNames m_daemonNames;
    bool m_startsThread = false;
    KernelNotifications m_notifications;
    // Shared with the threads: a thread may outlive the source while it waits in the extension.
    struct ThreadGenerations {
        std::atomic<uint64_t> current{0};
        std::atomic<uint64_t> latest{0};
    };
    std::shared_ptr<ThreadGenerations> m_generations = std::make_shared<ThreadGenerations>();
};
