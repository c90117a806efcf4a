#pragma once
// The processes that temporary rules depend on, and what the daemon does when they end.
//
// An until-quit rule is made for a process (the parent) and, when the connection came through a helper, for
// that helper (the child). FWDProcessInfo keeps one record per pair with the base identifiers of the rules
// that depend on it and whether the parent is an application. When the parent ends (and the child, if any,
// is gone too), or the child ends after the parent, the record is reported once with
// FWDProcessDidExitNotification (object: an NS::Set of records) and dropped. The daemon's handler
// (processesDidExit) tells the kernel extension that the processes ended and ends the rules at once (they
// become suggestions), an application's and a tool's alike.
//
// Process exits are watched by tLineEntry (shared with the monitor). The records and their registry live on
// the main thread only.
//
// FWDResponsibleProcessResolver answers the kernel extension's questions for the responsible process of
// helper processes on its own thread: it blocks in the kernel's wait for unattributed processes, asks its
// source for each (at most 10 per round) and hands the answers back. The system's source reads the process
// tree: the program responsible for a helper is the nearest ancestor in the helper's login session that runs
// another executable than the helper itself; tests script their own.

#include "FWRule.h"
#include "tLineEntry.h"

#include "foundation/Object.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct FWKTaskInfo;
struct FWKUnattributedProcesses;
struct FWKResponsibleProcesses;
namespace NS {
class Notification;
}

inline const QString FWDProcessDidExitNotification = QStringLiteral("FWDProcessDidExitNotification");

// The kernel calls of this file; the defaults are the kernel client's functions.
struct FWDProcessInfoHooks {
    std::function<bool(qint32 pid, FWKTaskInfo* info)> getProcessInfo; // method 24, no path
    std::function<bool(qint32 pid)> processExists;                    // method 22
    std::function<void(qint32 pid)> processDidExit;                   // method 17; may raise
    // Starts watching a process for its exit (default: the shared watcher's tLineD).
    std::function<void(qint32 pid)> watchProcess;
};

class FWDProcessInfo : public NS::Object {
    NS_OBJECT(FWDProcessInfo, NS::Object)
public:
    using Ref = NS::Ref<FWDProcessInfo>;

    FWDProcessInfo() = default;
    FWDProcessInfo(qint32 parentPid, qint32 childPid);

    static FWDProcessInfoHooks& hooks();

    // The record of the pair (made, registered and watched on first use) with the rule's base identifier.
    static Ref watchRule(const FWRuleRef& rule, qint32 parentPid, qint32 childPid);
    // Makes a record, reads the parent's executable flags, registers it and starts watching both processes.
    static Ref initWithParentPid(qint32 parentPid, qint32 childPid);

    qint32 parentPid() const { return m_parentPid; }
    qint32 childPid() const { return m_childPid; }
    quint8 taskFlags() const { return m_taskFlags; }
    void addRuleIdentifier(quint64 baseIdentifier) { m_baseIdentifiers.insert(baseIdentifier); }
    QSet<quint64> baseIdentifiers() const { return m_baseIdentifiers; }
    // The base identifiers whose rule is still stored with lifetime until-quit.
    QList<quint64> untilQuitRuleIdentifiers() const;
    bool isApplication() const;
    bool isIOSSimulatorApplication() const;

    bool isEqual(const NS::Object* other) const override; // by the pair
    size_t hash() const override;                         // (child >> 16) ^ parent

    // The watcher's callback (main thread): reports and drops the records the exit of `pid` completes.
    static void processDidExit(qint32 pid);
    // The daemon's handler of a report.
    static void processesDidExit(const QList<Ref>& records);
    static void processesDidExitNotification(const NS::Notification& notification);

    // The registered records (main thread), and a fresh start for tests (the watcher is kept).
    static QList<Ref> registeredRecords();
    static void resetRegistry();

private:
    qint32 m_parentPid = 0;
    qint32 m_childPid = 0;
    QSet<quint64> m_baseIdentifiers;
    quint8 m_taskFlags = 0;
};

// Where responsible processes come from.
class FWDResponsibleProcessSource {
public:
    virtual ~FWDResponsibleProcessSource() = default;
    // The responsible process of a running process; 0 for none.
    virtual qint32 responsibleProcessForPid(qint32 pid) = 0;
};
// No process has a responsible process.
class FWDNoResponsibleProcessSource final : public FWDResponsibleProcessSource {
public:
    qint32 responsibleProcessForPid(qint32) override { return 0; }
};
// The Linux source, from /proc: walking up from the process's parent, the first ancestor that runs another
// executable file than the process (a helper started by its own program's copies is skipped over to the
// program that started them). The walk ends with 0 at the edge of the process's session (a daemon, the
// service manager, another login), at pid 1, or where a process cannot be read.
class FWDLinuxResponsibleProcessSource final : public FWDResponsibleProcessSource {
public:
    qint32 responsibleProcessForPid(qint32 pid) override;
};

struct FWDResponsibleProcessResolverHooks {
    std::function<int(FWKUnattributedProcesses* processes)> waitForUnattributedProcesses; // method 25; its code
    std::function<bool(const FWKResponsibleProcesses& processes)> setResponsibleProcesses; // method 26
    std::function<bool(qint32 pid)> processExists;                                        // method 22
    // The defaults: the kernel client's functions.
    static FWDResponsibleProcessResolverHooks kernelClient();
};

class FWDResponsibleProcessResolver {
public:
    FWDResponsibleProcessResolver(std::shared_ptr<FWDResponsibleProcessSource> source,
                                  FWDResponsibleProcessResolverHooks hooks);
    // Stops the thread after the wait in progress returns.
    ~FWDResponsibleProcessResolver();

    // The daemon's resolver on the kernel client with the Linux source (also the source when none is given);
    // started once.
    static void start();
    static FWDResponsibleProcessResolver& sharedResolver();

    // Starts the thread that runs resolveLoop.
    void startThread();
    // One answer: at most 10 of the processes, each with its responsible process (0 when it is gone).
    FWKResponsibleProcesses resolve(const FWKUnattributedProcesses& processes) const;
    // The pause after a failed wait (1 s; tests shorten it).
    void setRetryPause(double seconds) { m_retryPause = seconds; }

private:
    void resolveLoop();

    std::shared_ptr<FWDResponsibleProcessSource> m_source;
    FWDResponsibleProcessResolverHooks m_hooks;
    double m_retryPause = 1.0;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    bool m_loggedWaitFailure = false;
    std::thread m_thread;
};
