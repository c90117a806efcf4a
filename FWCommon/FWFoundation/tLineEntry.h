#pragma once
// Watches processes for their exit and, where the system allows, for their running of a new program.
//
// Exits are seen through pidfds polled by a thread of its own; each is handed to the main thread's run
// loop, in order, once. A process already gone when its watch starts is reported at once. Execs of watched
// processes come from the kernel's process-event connector (netlink), which needs CAP_NET_ADMIN: without
// it the watcher logs once that execs are not followed and reports exits only. The daemon watches the
// processes its temporary rules depend on; the network monitor its registry of running processes.

#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class tLineEntry {
public:
    using Handler = std::function<void(qint32 pid)>;
    // Without an exec handler no connector is opened.
    explicit tLineEntry(Handler processDidExit, Handler processDidExec = {});
    // Stops the watch thread.
    ~tLineEntry();
    tLineEntry(const tLineEntry&) = delete;
    tLineEntry& operator=(const tLineEntry&) = delete;

    bool isValid() const { return m_wake >= 0; }
    // Whether execs are reported (an exec handler was given and the connector listens).
    bool reportsExecs() const { return m_connector >= 0; }
    // Starts, resp. stops, watching a process. Watching a process twice keeps one watch.
    void tLineD(qint32 pid);
    void tLineE(qint32 pid);
    qsizetype watchedProcessCount() const;

    // The processes (main threads) that ran a new program, as one datagram of the connector reports them;
    // whatever is malformed or cut short is left out.
    static std::vector<qint32> execsInConnectorDatagram(const void* datagram, size_t length);

private:
    struct Shared;
    void report(qint32 pid, bool exec);
    void openConnector();
    void readConnector();
    void watchLoop();
    void wake();

    std::shared_ptr<Shared> m_shared;
    int m_wake = -1;
    int m_connector = -1;
    mutable std::mutex m_mutex;
    std::map<qint32, int> m_pidfds; // guarded by m_mutex
    bool m_stop = false;            // guarded by m_mutex
    std::thread m_thread;
};
