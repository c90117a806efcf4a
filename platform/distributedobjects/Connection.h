#pragma once
// A Distributed Objects connection: one end of a Unix stream socket between two processes, or a service
// that listens under a registered name and makes one connection per client.
//
// Names. A registered name maps to the socket file <root>/var/run/ferrowall/<name>.sock (Paths::runDirectory);
// every character of the name outside [A-Za-z0-9_-.] and a leading '.' are written as %XX of their UTF-8
// bytes, so a name can never leave that directory. A lock file beside it (<name>.lock, held with flock while
// the service lives) tells a live server from a stale socket file: registering a name a live server holds
// fails, a stale socket file is replaced.
//
// Threads and run loops. A connection belongs to the run loop of the thread that made it (a service's
// client connections to the service's loop) and is used on that thread. Its socket is served while the loop
// runs in one of the connection's request modes (default: the default mode) and in ConnectionReplyMode.
// A two-way call sends its request and runs the loop in ConnectionReplyMode until the reply arrives, so
// requests coming in meanwhile (a callback from the callee, nested up to MaxNestedWaits) are served; a one-way call
// returns once the message is queued.
//
// Time-outs (seconds, infinite by default): the request time-out bounds how long a send may wait for room in
// a full outgoing queue (0: fail at once rather than wait), the reply time-out how long a two-way call waits
// for its reply. Both raise NSPortTimeoutException.
//
// A peer that does not read. The outgoing queue holds at most MaxQueuedOutput bytes. Only a request waits for
// room (nested in ConnectionReplyMode, up to the request time-out); while it waits, its own connection reads
// nothing, so no frame of that peer is served inside the wait. Replies, exception replies and releases never
// wait: when one does not fit, the peer is not reading what it asked for, and the connection is closed. Waits
// (for room or for a reply) nest at most MaxNestedWaits deep on a thread; a call beyond that fails with
// NSPortTimeoutException at once.
//
// Clients of a service (see ClientLimits). Each accepted connection is counted for its peer's user: a user
// holds at most its share, and the last connections are kept for root and the service's own user; a client
// beyond that is closed at once. When the service has a delegate, an accepted connection starts
// unauthenticated: until a message of it passes the delegate's check it may send only small frames (a larger
// one ends it), only a few messages of it may fail the check (the last one ends it unanswered), and it must
// authenticate before its deadline on the process clock (or it is closed). A user keeps only a few clients
// that have neither authenticated nor sent anything yet (idleClientsPerUser): a newer one takes the place of
// the oldest of them, so that idle connections never fill the room a real client of the same user needs.
// What one user's clients hold of messages still coming in is bounded together: a frame that would pass the
// bound is read past unbuffered, a two-way request in it answered with NSPortReceiveException.
//
// Refusals (messages that fail the check, frames that break the format, clients refused, peers that do not
// read) are logged at a bounded rate per peer user; the number of lines held back is told with the next line
// logged after the period.
//
// Errors raised in a caller: the callee's exception (name and reason as raised); NSPortTimeoutException;
// NSInvalidSendPortException (the connection is invalid); NSInvalidReceivePortException (it became invalid
// while the call waited); NSFailedAuthenticationException (the peer refused the message or its reply failed
// our delegate's check); NSInvalidArgumentException (an unknown selector, arguments the callee cannot take);
// NSInvalidUnarchiveOperationException (a reply that does not decode).
//
// Death. When the peer closes or dies, when a frame breaks the wire format, or on invalidate(), the
// connection becomes invalid: pending calls fail at once, its proxies stop working, the objects it
// exported are released, and ConnectionDidDieNotification is posted (object: the connection) on its thread.

#include "distributedobjects/ConnectionDelegate.h"
#include "distributedobjects/PortMessage.h"
#include "foundation/Object.h"
#include "posix/PeerLimits.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace NS {

class DistantObject;
class FileDescriptorSource;
class PortCoder;
class PortDecoder;
class RunLoop;
class Timer;

inline const QString ConnectionDidDieNotification = QStringLiteral("NSConnectionDidDieNotification");
inline const QString ConnectionReplyMode = QStringLiteral("NSConnectionReplyMode");
inline const QString FailedAuthenticationException = QStringLiteral("NSFailedAuthenticationException");

class Connection : public Object {
    NS_OBJECT(Connection, Object)
public:
    static constexpr qsizetype MaxQueuedOutput = 8 * 1024 * 1024; // bytes waiting to be sent
    static constexpr int MaxClientConnections = 1024;             // per service, by default
    static constexpr int MaxNameLength = 200;
    static constexpr int MaxNestedWaits = 32; // per thread

    // What a service allows its clients. The connection figures are lowered to the descriptor limit
    // (posix/PeerLimits.h).
    struct ClientLimits {
        Posix::PeerLimits::Limits connections{.total = MaxClientConnections, .perUser = 64, .reserved = 64};
        // Until a client has authenticated (services with a delegate only):
        quint32 unauthenticatedFrameSize = 8 * 1024; // the largest frame (bytes after the length field)
        int unauthenticatedFailures = 4;             // messages failing the check; the last one ends the link
        double authenticationDeadline = 10.0;        // seconds from the accept
        size_t idleClientsPerUser = 8;               // clients that have sent nothing yet, per user
        // What one user's clients may hold together of messages still coming in (0: no bound).
        size_t bufferedBytesPerUser = 2 * size_t(PortMessage::MaxFrameSize);
    };

    // --- Services -----------------------------------------------------------------------------------------
    // A service connection with a root object, not yet registered.
    static Ref<Connection> serviceConnection(const ObjectRef& rootObject = {});
    // Registers the service under `name` and starts accepting clients on the current thread's loop. False
    // (and *error) when the name is invalid, held by a live server, or the socket cannot be made.
    bool registerName(const QString& name, QString* error = nullptr);
    QString registeredName() const { return m_name; }
    // The socket file of a name (empty for an invalid name).
    static QString socketPathForName(const QString& name);

    // Applies to clients accepted from then on.
    void setClientLimits(const ClientLimits& limits);
    ClientLimits clientLimits() const { return m_clientLimits; }

    void setRootObject(const ObjectRef& root);
    ObjectRef rootObject() const;

    // The connections a service accepted and that are still valid.
    std::vector<Ref<Connection>> clientConnections() const;

    // --- Clients ------------------------------------------------------------------------------------------
    // Connects to the service registered under `name` on this host; nil when there is none.
    static Ref<Connection> connectionWithRegisteredName(const QString& name);
    // A connection over a connected stream socket that the caller hands over (socketpair, tests).
    static Ref<Connection> connectionWithSocket(int fd);

    // A proxy for the peer's root object; nil when the connection is invalid.
    Ref<DistantObject> rootProxy();

    // --- Both ---------------------------------------------------------------------------------------------
    void setDelegate(const Ref<ConnectionDelegate>& delegate) { m_delegate = delegate; }
    Ref<ConnectionDelegate> delegate() const { return m_delegate.lock(); }

    double requestTimeout() const { return m_requestTimeout; }
    void setRequestTimeout(double seconds) { m_requestTimeout = seconds; }
    double replyTimeout() const { return m_replyTimeout; }
    void setReplyTimeout(double seconds) { m_replyTimeout = seconds; }

    QStringList requestModes() const { return m_requestModes; }
    void addRequestMode(const QString& mode);
    void removeRequestMode(const QString& mode);

    bool isValid() const { return m_valid; }
    void invalidate();
    // False for a client of a service with a delegate until one of its messages passed the check.
    bool isAuthenticated() const { return m_authenticated; }

    // The peer's credentials as the kernel reported them when the socket was connected (SO_PEERCRED);
    // -1 when unknown (a service connection).
    qint64 peerUserID() const { return m_peerUid; }
    qint64 peerGroupID() const { return m_peerGid; }
    qint64 peerProcessID() const { return m_peerPid; }
    // When that process started (clock ticks since boot), read while the kernel still held it, so that it and
    // the process id name that one process for good; -1 when it could not be named surely.
    qint64 peerProcessStartTicks() const { return m_peerStartTicks; }

    // The connection whose request this thread is serving now (the innermost one); nil outside a request.
    static Ref<Connection> currentRequestConnection();

    QString description() const override;

    Connection(); // use the factories
    ~Connection() override;

    // --- For proxies and port coders ----------------------------------------------------------------------
    // Sends a request. One-way: answers nullptr once queued. Two-way: waits for the reply and answers a
    // decoder over its payload; raises the callee's exception or the link's error.
    std::unique_ptr<PortDecoder> sendRequest(quint64 target, const QString& selector, bool oneway, PortCoder& arguments);
    // References: the id under which `object` is exported here (one reference more), the object exported
    // under an id (nil when unknown), a proxy for the peer's object `id` (one reference more).
    quint64 exportObject(const ObjectRef& object);
    void unexportObject(quint64 id, quint64 count);
    ObjectRef exportedObject(quint64 id) const;
    Ref<DistantObject> proxyForRemoteObject(quint64 id);
    // Called by a proxy that goes: its references are given back to the peer. Any thread.
    void proxyDidGo(quint64 id, const DistantObject* proxy);
    RunLoop* runLoop() const { return m_loop; }
    bool isOnLoopThread() const;

private:
    struct Pending {
        bool done = false;
        bool failed = false;
        PortMessage reply;
        QString exceptionName;
        QString exceptionReason;
    };
    struct Exported {
        ObjectRef object;
        quint64 count = 0;
    };
    struct Imported {
        std::weak_ptr<DistantObject> proxy;
        const DistantObject* identity = nullptr;
        quint64 count = 0;
    };
    struct RefusalLog;
    enum class SendMode { MayWait, NeverWait };

    static Ref<Connection> makeForSocket(int fd, RunLoop* loop);
    void attach();
    void scheduleSource();
    void readReady();
    void writeReady();
    void acceptReady();
    void processIncoming();
    void handleMessage(PortMessage message);
    void handleRequest(const PortMessage& message);
    void handleReply(PortMessage message);
    void handleRelease(const PortMessage& message);
    void sendFrame(PortMessage& message, SendMode mode);
    void sendException(quint32 sequence, const QString& name, const QString& reason);
    void flushOutput();
    void updateWriteSource();
    void flushReleases();
    void protocolViolation(const QString& reason);
    void readPeerCredentials();
    void checkThread(const char* what) const;
    void waitForOutputRoom(qsizetype frameSize);
    void pauseReading();
    void resumeReading();
    void authenticationDeadlinePassed();
    void releaseAdmission();
    // Whether the client has neither authenticated nor sent anything yet.
    bool isIdleClient() const;
    // Closes the oldest idle client of `user` when it has more than `keep`; false when it has not.
    bool closeOldestIdleClientOf(uid_t user, size_t keep);
    // Counts the frame coming in against what its user's clients may hold; false when it was refused (its
    // bytes are then read past).
    bool claimIncomingFrame();
    // Logs a refusal about the peer `user` within the rate bound.
    void logRefusal(qint64 user, const QString& message);
    void logRefusal(const QString& message) { logRefusal(m_peerUid, message); }

    // Service state.
    bool m_isService = false;
    QString m_name;
    int m_lockFd = -1;
    int m_reserveFd = -1; // given up to refuse a client cleanly when the process runs out of descriptors
    QString m_socketPath;
    QString m_lockPath;
    ObjectRef m_root;
    std::vector<Ref<Connection>> m_clients;
    std::weak_ptr<Connection> m_parent;
    ClientLimits m_clientLimits;
    std::shared_ptr<Posix::PeerLimits> m_admissions; // made at the first accept after the limits were set

    // Link state.
    int m_fd = -1;
    RunLoop* m_loop = nullptr;
    std::atomic<bool> m_valid{false};
    std::atomic<bool> m_dying{false}; // read by proxies going on other threads
    std::weak_ptr<ConnectionDelegate> m_delegate;
    double m_requestTimeout = std::numeric_limits<double>::infinity();
    double m_replyTimeout = std::numeric_limits<double>::infinity();
    QStringList m_requestModes;
    Ref<FileDescriptorSource> m_readSource;
    Ref<FileDescriptorSource> m_writeSource;
    QByteArray m_in;
    qsizetype m_inStart = 0; // bytes at the start of m_in that were taken already
    QByteArray m_out;
    int m_readPaused = 0;
    bool m_authenticated = true;
    int m_failedAuthentications = 0;
    quint32 m_unauthenticatedFrameSize = PortMessage::MaxFrameSize;
    int m_unauthenticatedFailures = 0;
    Ref<Timer> m_deadlineTimer;
    std::shared_ptr<Posix::PeerLimits> m_admission; // counts this connection for its peer's user
    uid_t m_admittedUser = 0;
    size_t m_bufferedBytesLimit = 0; // what this client's user may hold of frames coming in (0: no bound)
    size_t m_frameClaim = 0;         // counted for the frame coming in
    qsizetype m_discard = 0;         // bytes of a refused frame still to read past
    std::shared_ptr<RefusalLog> m_refusals;
    quint32 m_nextSequence = 1;
    std::map<quint32, Pending> m_pending;
    qint64 m_peerUid = -1;
    qint64 m_peerGid = -1;
    qint64 m_peerPid = -1;
    qint64 m_peerStartTicks = -1;

    // References.
    std::map<quint64, Exported> m_exports;
    QHash<const Object*, quint64> m_exportIds;
    quint64 m_nextExportId = 1;
    std::map<quint64, Imported> m_imports;
    std::weak_ptr<DistantObject> m_rootProxy;
    std::mutex m_releaseMutex;                       // proxies may go on any thread
    std::vector<std::pair<quint64, quint64>> m_releases; // id, count
    bool m_releaseScheduled = false;
};

} // namespace NS
