#include "distributedobjects/Connection.h"
#include "distributedobjects/DistantObject.h"
#include "distributedobjects/PortCoder.h"
#include "distributedobjects/PortDecoder.h"
#include "distributedobjects/Protocol.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "posix/ProcessStart.h"
#include "posix/UnixSocket.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NS {

NS_DEFINE_CLASS(Connection, 0)

namespace {

thread_local std::vector<Connection*> t_requestStack;
thread_local int t_waitDepth = 0; // nested waits of connections (for room or for a reply) on this thread

constexpr qsizetype ReadChunk = 64 * 1024;
constexpr qsizetype ReadPerPass = 1024 * 1024; // then the loop serves others; the source stays ready

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The file-name form of a registered name: [A-Za-z0-9_-.] kept, everything else (and a leading '.') as %XX.
QString fileNameForName(const QString& name)
{
    if (name.isEmpty() || name.size() > Connection::MaxNameLength)
        return {};
    QString out;
    const QByteArray utf8 = name.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8.at(i));
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || (c == '.' && i > 0);
        if (plain)
            out.append(QChar(c));
        else
            out.append(QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper());
    }
    return out;
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

QStringList sourceModes(const QStringList& requestModes)
{
    QStringList modes = requestModes;
    if (!modes.contains(ConnectionReplyMode))
        modes.append(ConnectionReplyMode);
    return modes;
}

struct RequestScope {
    explicit RequestScope(Connection* c) { t_requestStack.push_back(c); }
    ~RequestScope() { t_requestStack.pop_back(); }
};

struct WaitScope {
    WaitScope() { ++t_waitDepth; }
    ~WaitScope() { --t_waitDepth; }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};

void refuseDeepWait()
{
    if (t_waitDepth >= Connection::MaxNestedWaits)
        Exception::raise(PortTimeoutException,
                         QStringLiteral("connections wait %1 deep on this thread already").arg(t_waitDepth));
}

} // namespace

// Refusal lines per peer user: at most Burst in a period; what is held back is counted and told with the
// first line of a later period. Shared by a service and its clients, so that a user who reconnects for every
// message is bounded too.
struct Connection::RefusalLog {
    static constexpr int Burst = 20;
    static constexpr double Period = 60.0; // seconds on the process clock
    static constexpr size_t MaxUsers = 4096;

    struct Entry {
        double start = 0;
        int lines = 0;
        qint64 heldBack = 0;
    };

    // Whether a line about `user` may be written now; *told: the lines held back in an ended period.
    bool admit(qint64 user, qint64* told)
    {
        std::lock_guard guard(mutex);
        const double now = Clock::uptime();
        *told = 0;
        if (entries.size() >= MaxUsers && !entries.count(user)) {
            for (auto it = entries.begin(); it != entries.end();)
                it = now - it->second.start >= Period && it->second.heldBack == 0 ? entries.erase(it) : std::next(it);
        }
        auto [it, added] = entries.try_emplace(user, Entry{now, 0, 0});
        Entry& entry = it->second;
        if (now - entry.start >= Period) {
            *told = entry.heldBack;
            entry = Entry{now, 0, 0};
        }
        if (entry.lines < Burst) {
            ++entry.lines;
            return true;
        }
        ++entry.heldBack;
        return false;
    }

    std::mutex mutex;
    std::map<qint64, Entry> entries;
};

// --- Making connections ----------------------------------------------------------------------------------------

Connection::Connection() : m_requestModes{DefaultRunLoopMode}, m_refusals(std::make_shared<RefusalLog>()) {}

Connection::~Connection()
{
    if (m_deadlineTimer)
        m_deadlineTimer->invalidate();
    releaseAdmission();
    if (m_readSource)
        m_readSource->invalidate();
    if (m_writeSource)
        m_writeSource->invalidate();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_isService && m_lockFd >= 0) {
        if (!m_socketPath.isEmpty())
            ::unlink(QFile::encodeName(m_socketPath).constData());
        ::close(m_lockFd);
    }
    if (m_reserveFd >= 0)
        ::close(m_reserveFd);
}

Ref<Connection> Connection::serviceConnection(const ObjectRef& rootObject)
{
    auto c = make<Connection>();
    c->m_isService = true;
    c->m_root = rootObject;
    c->m_loop = RunLoop::current();
    return c;
}

QString Connection::socketPathForName(const QString& name)
{
    const QString file = fileNameForName(name);
    if (file.isEmpty())
        return {};
    return Paths::runDirectory() + QLatin1Char('/') + file + QStringLiteral(".sock");
}

bool Connection::registerName(const QString& name, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_isService)
        return fail(QStringLiteral("only a service connection registers a name"));
    if (!m_name.isEmpty() || m_dying)
        return fail(QStringLiteral("the connection is registered already or invalid"));
    const QString file = fileNameForName(name);
    if (file.isEmpty())
        return fail(QStringLiteral("invalid service name \"%1\"").arg(name.left(MaxNameLength)));
    const QString dir = Paths::runDirectory();
    const QString socketPath = dir + QLatin1Char('/') + file + QStringLiteral(".sock");
    const QString lockPath = dir + QLatin1Char('/') + file + QStringLiteral(".lock");

    const int lockFd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lockFd < 0)
        return fail(QStringLiteral("cannot open %1: %2").arg(lockPath, errnoText(errno)));
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(lockFd);
        if (e == EWOULDBLOCK)
            return fail(QStringLiteral("the name \"%1\" is held by a running server").arg(name));
        return fail(QStringLiteral("cannot lock %1: %2").arg(lockPath, errnoText(e)));
    }
    // We hold the lock, so a socket file left there belongs to a server that is gone.
    ::unlink(QFile::encodeName(socketPath).constData());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::close(lockFd);
        return fail(QStringLiteral("cannot make a socket: %1").arg(errnoText(errno)));
    }
    if (Posix::bindUnixSocket(fd, QFile::encodeName(socketPath).toStdString()) != 0 || ::listen(fd, 64) != 0) {
        const int e = errno;
        ::close(fd);
        ::close(lockFd);
        return fail(QStringLiteral("cannot listen on %1: %2").arg(socketPath, errnoText(e)));
    }
    // Clients of every user reach the service; each message is checked by the delegate, each peer's
    // credentials are known.
    ::chmod(QFile::encodeName(socketPath).constData(), 0666);

    m_name = name;
    m_socketPath = socketPath;
    m_lockPath = lockPath;
    m_lockFd = lockFd;
    m_reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_fd = fd;
    m_loop = RunLoop::current();
    m_valid = true;
    scheduleSource();
    return true;
}

void Connection::setRootObject(const ObjectRef& root) { m_root = root; }

void Connection::setClientLimits(const ClientLimits& limits)
{
    m_clientLimits = limits;
    m_admissions.reset(); // clients admitted so far are released to the figures they were counted in
}

void Connection::releaseAdmission()
{
    if (auto admission = std::exchange(m_admission, nullptr)) {
        admission->releaseBytes(m_admittedUser, std::exchange(m_frameClaim, 0));
        admission->release(m_admittedUser);
    }
}

bool Connection::isIdleClient() const
{
    if (!m_valid || m_authenticated || m_in.size() > m_inStart || m_fd < 0)
        return false;
    int pending = 0;
    return ::ioctl(m_fd, FIONREAD, &pending) == 0 && pending == 0;
}

bool Connection::closeOldestIdleClientOf(uid_t user, size_t keep)
{
    Ref<Connection> oldest;
    size_t idle = 0;
    for (const Ref<Connection>& client : m_clients) {
        if (client->m_admittedUser != user || !client->isIdleClient())
            continue;
        if (!oldest)
            oldest = client;
        ++idle;
    }
    if (!oldest || idle <= keep)
        return false;
    logRefusal(qint64(user), format(QStringLiteral("%@: closing a client of user %lld that has sent nothing, to make "
                                                   "room for a newer one"),
                                    description(), qint64(user)));
    oldest->invalidate();
    return true;
}

void Connection::logRefusal(qint64 user, const QString& message)
{
    qint64 told = 0;
    if (!m_refusals->admit(user, &told))
        return;
    if (told > 0)
        Log(QStringLiteral("%@: %lld more refusals about user %lld were not logged"), description(), told, user);
    logMessage(message);
}

ObjectRef Connection::rootObject() const
{
    if (auto parent = m_parent.lock())
        return parent->m_root;
    return m_root;
}

std::vector<Ref<Connection>> Connection::clientConnections() const { return m_clients; }

Ref<Connection> Connection::connectionWithRegisteredName(const QString& name)
{
    const QString path = socketPathForName(name);
    if (path.isEmpty())
        return {};
    const int fd = Posix::connectedUnixSocket(QFile::encodeName(path).toStdString(), SOCK_STREAM);
    if (fd < 0)
        return {};
    auto connection = makeForSocket(fd, RunLoop::current());
    connection->attach();
    return connection;
}

Ref<Connection> Connection::connectionWithSocket(int fd)
{
    if (fd < 0)
        return {};
    auto connection = makeForSocket(fd, RunLoop::current());
    connection->attach();
    return connection;
}

Ref<Connection> Connection::makeForSocket(int fd, RunLoop* loop)
{
    auto c = make<Connection>();
    setNonBlocking(fd);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    c->m_fd = fd;
    c->m_loop = loop;
    c->m_valid = true;
    c->readPeerCredentials();
    return c;
}

void Connection::attach() { scheduleSource(); }

void Connection::readPeerCredentials()
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof cred) {
        m_peerUid = cred.uid;
        m_peerGid = cred.gid;
        m_peerPid = cred.pid;
        long long started = -1;
        if (Posix::peerProcessStart(m_fd, cred.pid, &started))
            m_peerStartTicks = started;
    }
}

void Connection::scheduleSource()
{
    if (!m_valid || m_fd < 0)
        return;
    if (m_readSource)
        m_readSource->invalidate();
    m_readSource.reset();
    std::weak_ptr<Object> weak = weak_from_this();
    const bool service = m_isService;
    if (m_readPaused == 0) {
        m_readSource = m_loop->addFileDescriptor(m_fd, FileDescriptorEvent::Readable, sourceModes(m_requestModes),
                                                 [weak, service](int, FileDescriptorEvents) {
                                                     auto self = std::static_pointer_cast<Connection>(weak.lock());
                                                     if (!self)
                                                         return;
                                                     if (service)
                                                         self->acceptReady();
                                                     else
                                                         self->readReady();
                                                 });
    }
    if (m_writeSource) {
        m_writeSource->invalidate();
        m_writeSource.reset();
    }
    updateWriteSource();
}

Ref<DistantObject> Connection::rootProxy()
{
    if (!m_valid || m_isService)
        return {};
    if (auto proxy = m_rootProxy.lock())
        return proxy;
    auto proxy = make<DistantObject>(std::static_pointer_cast<Connection>(self()), 0);
    m_rootProxy = proxy;
    return proxy;
}

// --- Settings and state ----------------------------------------------------------------------------------------

void Connection::addRequestMode(const QString& mode)
{
    if (mode.isEmpty() || m_requestModes.contains(mode))
        return;
    m_requestModes.append(mode);
    scheduleSource();
}

void Connection::removeRequestMode(const QString& mode)
{
    if (m_requestModes.removeAll(mode) > 0)
        scheduleSource();
}

Ref<Connection> Connection::currentRequestConnection()
{
    if (t_requestStack.empty())
        return {};
    return std::static_pointer_cast<Connection>(t_requestStack.back()->self());
}

QString Connection::description() const
{
    if (m_isService)
        return QStringLiteral("<Connection: service \"%1\"%2>").arg(m_name, m_valid ? QString() : QStringLiteral(", invalid"));
    return QStringLiteral("<Connection: peer process %1%2>")
        .arg(m_peerPid)
        .arg(m_valid ? QString() : QStringLiteral(", invalid"));
}

bool Connection::isOnLoopThread() const { return m_loop == RunLoop::current(); }

void Connection::checkThread(const char* what) const
{
    if (!isOnLoopThread())
        Exception::raise(InternalInconsistencyException,
                         QStringLiteral("a connection can %1 only on the thread of its run loop").arg(QLatin1String(what)));
}

void Connection::invalidate()
{
    if (m_dying)
        return;
    if (!m_valid && !m_isService)
        return;
    m_dying = true;
    m_valid = false;
    auto keep = std::static_pointer_cast<Connection>(self());

    if (m_readSource)
        m_readSource->invalidate();
    if (m_writeSource)
        m_writeSource->invalidate();
    m_readSource.reset();
    m_writeSource.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_out.clear();
    m_in.clear();
    m_inStart = 0;
    if (m_deadlineTimer)
        m_deadlineTimer->invalidate();
    m_deadlineTimer.reset();
    releaseAdmission();
    for (auto& [sequence, pending] : m_pending) {
        if (!pending.done) {
            pending.done = true;
            pending.failed = true;
            pending.exceptionName = InvalidReceivePortException;
            pending.exceptionReason = QStringLiteral("connection went invalid while waiting for a reply");
        }
    }
    // Objects go after the notification's observers ran, outside our tables.
    std::map<quint64, Exported> exports;
    exports.swap(m_exports);
    m_exportIds.clear();
    m_imports.clear();
    // An invalid connection serves nothing: its root object goes too (a root that keeps its own service
    // connection would otherwise keep both alive forever).
    ObjectRef root;
    root.swap(m_root);

    std::vector<Ref<Connection>> clients;
    if (m_isService) {
        clients.swap(m_clients);
        if (m_lockFd >= 0) {
            if (!m_socketPath.isEmpty())
                ::unlink(QFile::encodeName(m_socketPath).constData());
            ::close(m_lockFd);
            m_lockFd = -1;
        }
        if (m_reserveFd >= 0) {
            ::close(m_reserveFd);
            m_reserveFd = -1;
        }
    }
    for (auto& client : clients)
        client->invalidate();
    if (auto parent = m_parent.lock()) {
        auto& list = parent->m_clients;
        list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    }

    if (isOnLoopThread()) {
        NotificationCenter::defaultCenter().post(ConnectionDidDieNotification, keep);
    } else if (m_loop) {
        m_loop->perform(RunLoop::commonModes() + QStringList{ConnectionReplyMode},
                        [keep] { NotificationCenter::defaultCenter().post(ConnectionDidDieNotification, keep); });
    }
    exports.clear();
    root.reset();
}

// --- References ------------------------------------------------------------------------------------------------

quint64 Connection::exportObject(const ObjectRef& object)
{
    if (!m_valid)
        Exception::raise(InvalidSendPortException, QStringLiteral("the connection is invalid"));
    if (object == rootObject())
        return 0;
    if (auto it = m_exportIds.constFind(object.get()); it != m_exportIds.cend()) {
        ++m_exports[it.value()].count;
        return it.value();
    }
    const quint64 id = m_nextExportId++;
    m_exports[id] = Exported{object, 1};
    m_exportIds.insert(object.get(), id);
    return id;
}

void Connection::unexportObject(quint64 id, quint64 count)
{
    if (id == 0)
        return;
    auto it = m_exports.find(id);
    if (it == m_exports.end())
        return;
    if (count >= it->second.count) {
        ObjectRef object = std::move(it->second.object); // released after the tables are consistent
        m_exportIds.remove(object.get());
        m_exports.erase(it);
        return;
    }
    it->second.count -= count;
}

ObjectRef Connection::exportedObject(quint64 id) const
{
    if (id == 0)
        return rootObject();
    auto it = m_exports.find(id);
    return it == m_exports.end() ? ObjectRef() : it->second.object;
}

Ref<DistantObject> Connection::proxyForRemoteObject(quint64 id)
{
    if (id == 0) {
        auto root = rootProxy();
        if (!root)
            Exception::raise(InvalidReceivePortException, QStringLiteral("the connection is invalid"));
        return root;
    }
    Imported& entry = m_imports[id];
    ++entry.count; // one more reference, also when an earlier proxy went and its release is still queued
    if (auto proxy = entry.proxy.lock())
        return proxy;
    auto proxy = make<DistantObject>(std::static_pointer_cast<Connection>(self()), id);
    entry.proxy = proxy;
    entry.identity = proxy.get();
    return proxy;
}

void Connection::proxyDidGo(quint64 id, const DistantObject*)
{
    if (id == 0)
        return;
    bool schedule = false;
    {
        std::lock_guard guard(m_releaseMutex);
        m_releases.push_back({id, 0});
        if (!m_releaseScheduled) {
            m_releaseScheduled = true;
            schedule = true;
        }
    }
    if (schedule && m_loop && !m_dying) {
        auto keep = std::static_pointer_cast<Connection>(self());
        m_loop->perform(sourceModes(m_requestModes), [keep] { keep->flushReleases(); });
    }
}

void Connection::flushReleases()
{
    std::vector<std::pair<quint64, quint64>> queued;
    {
        std::lock_guard guard(m_releaseMutex);
        queued.swap(m_releases);
        m_releaseScheduled = false;
    }
    if (!m_valid)
        return;
    std::vector<std::pair<quint64, quint64>> entries;
    for (const auto& [id, unused] : queued) {
        auto it = m_imports.find(id);
        if (it == m_imports.end() || !it->second.proxy.expired())
            continue; // released already, or a newer proxy holds the references
        entries.push_back({id, it->second.count});
        m_imports.erase(it);
    }
    if (entries.empty())
        return;
    PortCoder coder(*this);
    coder.encodeUInt32(quint32(entries.size()));
    for (const auto& [id, count] : entries) {
        coder.encodeUInt64(id);
        coder.encodeUInt64(count);
    }
    PortMessage message;
    message.kind = PortMessage::Kind::Release;
    message.payload = coder.archiverData();
    try {
        sendFrame(message, SendMode::NeverWait);
    } catch (const Exception& e) {
        if (m_valid)
            Log(QStringLiteral("%@: could not release proxies: %@"), description(), e.reason());
    }
}

// --- Sending ---------------------------------------------------------------------------------------------------

std::unique_ptr<PortDecoder> Connection::sendRequest(quint64 target, const QString& selector, bool oneway,
                                                     PortCoder& arguments)
{
    checkThread("send a message");
    if (!m_valid || m_isService)
        Exception::raise(InvalidSendPortException, QStringLiteral("the connection is invalid"));
    if (!PortMessage::isValidSelector(selector))
        Exception::raise(InvalidArgumentException, QStringLiteral("invalid selector \"%1\"").arg(selector));
    if (!oneway)
        refuseDeepWait();
    const double start = Clock::uptime();
    const double deadline = start + m_replyTimeout; // +inf for no time-out

    PortMessage message;
    message.kind = PortMessage::Kind::Request;
    message.oneway = oneway;
    message.target = target;
    message.selector = selector;
    message.payload = arguments.archiverData();
    if (!oneway) {
        message.sequence = m_nextSequence++;
        if (m_nextSequence == 0)
            m_nextSequence = 1;
        m_pending[message.sequence] = Pending{};
    }
    auto keep = std::static_pointer_cast<Connection>(self());
    try {
        sendFrame(message, SendMode::MayWait);
    } catch (...) {
        m_pending.erase(message.sequence);
        throw;
    }
    arguments.commit();
    if (oneway)
        return nullptr;

    const quint32 sequence = message.sequence;
    WaitScope wait;
    for (;;) {
        auto it = m_pending.find(sequence);
        if (it == m_pending.end())
            Exception::raise(InternalInconsistencyException, QStringLiteral("a reply vanished"));
        if (it->second.done)
            break;
        const double now = Clock::uptime();
        if (now >= deadline) {
            m_pending.erase(it);
            Exception::raise(PortTimeoutException,
                             QStringLiteral("no reply to %1 within %2 seconds").arg(selector).arg(m_replyTimeout));
        }
        const Date limit = std::isinf(deadline) ? Date::distantFuture() : Date::now().dateByAddingTimeInterval(deadline - now);
        // The reply may come in during anything the wait runs: a callback's or a repaint's nested call on this
        // connection reads it for us. The run ends as soon as it is here, however it came.
        const bool ran = m_loop->runModeUntil(ConnectionReplyMode, limit, [this, sequence] {
            auto at = m_pending.find(sequence);
            return at == m_pending.end() || at->second.done;
        });
        if (!ran && m_valid)
            Exception::raise(InternalInconsistencyException, QStringLiteral("the connection is not scheduled to receive its reply"));
    }
    Pending pending = std::move(m_pending[sequence]);
    m_pending.erase(sequence);
    if (pending.failed)
        Exception::raise(pending.exceptionName, pending.exceptionReason);
    if (pending.reply.kind == PortMessage::Kind::ExceptionReply) {
        PortDecoder decoder(*this, pending.reply.payload);
        const QVariant name = decoder.decodeObject();
        const QVariant reason = decoder.decodeObject();
        decoder.finish();
        if (name.metaType().id() != QMetaType::QString || (reason.isValid() && reason.metaType().id() != QMetaType::QString))
            Exception::raise(InvalidUnarchiveOperationException, QStringLiteral("malformed exception reply"));
        Exception::raise(name.toString(), reason.toString());
    }
    return std::make_unique<PortDecoder>(*this, pending.reply.payload);
}

void Connection::sendFrame(PortMessage& message, SendMode mode)
{
    checkThread("send a message");
    if (!m_valid)
        Exception::raise(InvalidSendPortException, QStringLiteral("the connection is invalid"));
    if (auto delegate = m_delegate.lock()) {
        std::optional<QByteArray> data = delegate->authenticationDataForComponents(message.components());
        if (data) {
            if (data->size() > PortMessage::MaxAuthenticationSize)
                Exception::raise(InvalidArgumentException, QStringLiteral("authentication data too large"));
            message.authenticationData = *data;
        }
    }
    const QByteArray frame = message.frame();
    if (frame.size() - 4 > qsizetype(PortMessage::MaxFrameSize))
        Exception::raise(InvalidArgumentException,
                         QStringLiteral("a message of %1 bytes is larger than a connection carries").arg(frame.size()));
    if (!m_out.isEmpty() && m_out.size() + frame.size() > MaxQueuedOutput) {
        if (mode == SendMode::NeverWait) {
            // What the peer asked for piles up unread: waiting would let it hold this thread.
            logRefusal(format(QStringLiteral("%@: closing the connection: the peer does not read (%lld bytes waiting)"),
                              description(), qint64(m_out.size())));
            invalidate();
            Exception::raise(InvalidSendPortException, QStringLiteral("the peer does not read"));
        }
        waitForOutputRoom(frame.size());
    }
    m_out.append(frame);
    flushOutput();
}

void Connection::pauseReading()
{
    if (m_readPaused++ == 0 && m_readSource) {
        m_readSource->invalidate();
        m_readSource.reset();
    }
}

void Connection::resumeReading()
{
    if (--m_readPaused == 0 && m_valid)
        scheduleSource();
}

void Connection::waitForOutputRoom(qsizetype frameSize)
{
    const double deadline = Clock::uptime() + m_requestTimeout;
    if (m_requestTimeout > 0)
        refuseDeepWait();
    auto keep = std::static_pointer_cast<Connection>(self());
    // Only our output moves during the wait: the peer's frames wait in its socket until we are done, so none
    // of them is served inside this send.
    struct Paused {
        Connection* c;
        explicit Paused(Connection* connection) : c(connection) { c->pauseReading(); }
        ~Paused() { c->resumeReading(); }
    } paused(this);
    WaitScope wait;
    while (m_valid && !m_out.isEmpty() && m_out.size() + frameSize > MaxQueuedOutput) {
        const double now = Clock::uptime();
        if (now >= deadline)
            Exception::raise(PortTimeoutException,
                             QStringLiteral("the message could not be sent within %1 seconds").arg(m_requestTimeout));
        const Date limit =
            std::isinf(deadline) ? Date::distantFuture() : Date::now().dateByAddingTimeInterval(deadline - now);
        m_loop->runModeUntil(ConnectionReplyMode, limit, [this, frameSize] {
            return !m_valid || m_out.isEmpty() || m_out.size() + frameSize <= MaxQueuedOutput;
        });
    }
    if (!m_valid)
        Exception::raise(InvalidSendPortException, QStringLiteral("the connection is invalid"));
}

void Connection::flushOutput()
{
    while (!m_out.isEmpty() && m_fd >= 0) {
        const ssize_t n = ::send(m_fd, m_out.constData(), size_t(m_out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_out.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        invalidate(); // the peer is gone
        return;
    }
    updateWriteSource();
}

void Connection::updateWriteSource()
{
    if (m_out.isEmpty() || !m_valid) {
        if (m_writeSource) {
            m_writeSource->invalidate();
            m_writeSource.reset();
        }
        return;
    }
    if (m_writeSource)
        return;
    std::weak_ptr<Object> weak = weak_from_this();
    m_writeSource = m_loop->addFileDescriptor(m_fd, FileDescriptorEvent::Writable, sourceModes(m_requestModes),
                                              [weak](int, FileDescriptorEvents) {
                                                  if (auto self = std::static_pointer_cast<Connection>(weak.lock()))
                                                      self->flushOutput();
                                              });
}

void Connection::sendException(quint32 sequence, const QString& name, const QString& reason)
{
    PortCoder coder(*this);
    coder.encodeObject(QVariant(name));
    coder.encodeObject(QVariant(reason));
    PortMessage message;
    message.kind = PortMessage::Kind::ExceptionReply;
    message.sequence = sequence;
    message.payload = coder.archiverData();
    try {
        sendFrame(message, SendMode::NeverWait);
    } catch (const Exception& e) {
        if (m_valid)
            Log(QStringLiteral("%@: could not send an exception reply: %@"), description(), e.reason());
    }
}

// --- Receiving -------------------------------------------------------------------------------------------------

void Connection::acceptReady()
{
    auto keep = std::static_pointer_cast<Connection>(self());
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EMFILE || errno == ENFILE) && m_reserveFd >= 0) {
                // Take the client off the queue and close it, or the listening socket stays ready forever.
                ::close(m_reserveFd);
                const int extra = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (extra >= 0)
                    ::close(extra);
                m_reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                logRefusal(-1, format(QStringLiteral("%@: refused a client: out of file descriptors"), description()));
                continue;
            }
            return; // EAGAIN, or a client that went before we took it
        }
        // Counted for its user before anything of it is read: one user never holds the connections of all.
        if (!m_admissions)
            m_admissions = std::make_shared<Posix::PeerLimits>(m_clientLimits.connections);
        const uid_t user = Posix::PeerLimits::peerUser(fd);
        // Silent clients of a user are few, the newest in place of the oldest: a flood of connections that say
        // nothing never holds the room a real client of the same user needs (root's included).
        if (m_delegate.lock()) {
            const size_t keep = std::max<size_t>(m_clientLimits.idleClientsPerUser, 1) - 1;
            while (closeOldestIdleClientOf(user, keep)) {
            }
        }
        if (!m_admissions->admit(user)) {
            logRefusal(qint64(user), format(QStringLiteral("%@: refused a client of user %lld: it holds its share of "
                                                           "connections, or all are taken"),
                                            description(), qint64(user)));
            ::close(fd);
            continue;
        }
        auto client = makeForSocket(fd, m_loop);
        client->m_admission = m_admissions;
        client->m_admittedUser = user;
        client->m_bufferedBytesLimit = m_clientLimits.bufferedBytesPerUser;
        client->m_refusals = m_refusals;
        client->m_parent = keep;
        client->m_delegate = m_delegate;
        client->m_requestTimeout = m_requestTimeout;
        client->m_replyTimeout = m_replyTimeout;
        client->m_requestModes = m_requestModes;
        if (m_delegate.lock()) {
            client->m_authenticated = false;
            client->m_unauthenticatedFrameSize = m_clientLimits.unauthenticatedFrameSize;
            client->m_unauthenticatedFailures = std::max(m_clientLimits.unauthenticatedFailures, 1);
        }
        const double deadline = m_clientLimits.authenticationDeadline;
        if (!client->m_authenticated && deadline > 0 && std::isfinite(deadline)) {
            std::weak_ptr<Object> weak = client;
            client->m_deadlineTimer = Timer::timer(deadline, false, [weak](Timer&) {
                if (auto c = std::static_pointer_cast<Connection>(weak.lock()))
                    c->authenticationDeadlinePassed();
            });
            m_loop->addTimer(client->m_deadlineTimer, sourceModes(RunLoop::commonModes()));
        }
        m_clients.push_back(client);
        client->attach();
    }
}

void Connection::authenticationDeadlinePassed()
{
    m_deadlineTimer.reset();
    if (!m_valid || m_authenticated)
        return;
    logRefusal(format(QStringLiteral("%@: closing the connection: it did not authenticate in time"), description()));
    invalidate();
}

void Connection::protocolViolation(const QString& reason)
{
    logRefusal(format(QStringLiteral("%@: closing the connection: %@"), description(), reason));
    invalidate();
}

void Connection::readReady()
{
    if (!m_valid || m_readPaused > 0)
        return;
    auto keep = std::static_pointer_cast<Connection>(self());
    bool ended = false;
    // Before authentication little is read at once: a frame may be no larger than that then.
    const qsizetype budget = m_authenticated ? ReadPerPass : qsizetype(m_unauthenticatedFrameSize) + 4;
    qsizetype taken = 0;
    while (taken < budget) {
        const qsizetype chunk = std::min(ReadChunk, budget - taken);
        const qsizetype had = m_in.size();
        m_in.resize(had + chunk);
        const ssize_t n = ::read(m_fd, m_in.data() + had, size_t(chunk));
        m_in.resize(had + std::max<qsizetype>(n, 0));
        if (n > 0) {
            taken += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ended = true; // end of file or a socket error
        break;
    }
    processIncoming();
    if (ended && m_valid) {
        if (m_in.size() > m_inStart)
            logRefusal(format(QStringLiteral("%@: the peer closed inside a message"), description()));
        invalidate();
    }
}

void Connection::processIncoming()
{
    auto keep = std::static_pointer_cast<Connection>(self());
    // One frame at a time from the buffer, each checked against the limit of the moment (a frame after the
    // one that authenticated may be larger). A frame's handling may read and handle more of this connection
    // (a callback while a call waits for its reply): the position is always taken afresh.
    while (m_valid) {
        if (m_discard > 0) {
            const qsizetype skipped = std::min(m_discard, m_in.size() - m_inStart);
            m_inStart += skipped;
            m_discard -= skipped;
            if (m_discard > 0)
                break;
        }
        qsizetype consumed = 0;
        QString error;
        std::optional<PortMessage> message;
        {
            // The message's parts are copies: the view goes before anything can change the buffer.
            const QByteArray rest = QByteArray::fromRawData(m_in.constData() + m_inStart, m_in.size() - m_inStart);
            message = PortMessage::takeFrame(rest, &consumed, &error,
                                             m_authenticated ? PortMessage::MaxFrameSize : m_unauthenticatedFrameSize);
        }
        if (!error.isEmpty()) {
            protocolViolation(error);
            return;
        }
        if (!message) {
            if (claimIncomingFrame())
                break;
            continue; // refused: read past it
        }
        message->payload.detach();
        message->authenticationData.detach();
        m_inStart += consumed;
        // The frame counts until it is handled.
        const auto admission = m_admission;
        const size_t claimed = std::exchange(m_frameClaim, 0);
        handleMessage(std::move(*message));
        if (admission)
            admission->releaseBytes(m_admittedUser, claimed);
    }
    if (m_inStart > 0 && (m_inStart == m_in.size() || m_inStart >= ReadChunk)) {
        m_in.remove(0, m_inStart);
        m_inStart = 0;
    }
}

bool Connection::claimIncomingFrame()
{
    const qsizetype held = m_in.size() - m_inStart;
    if (!m_admission || !m_authenticated || m_bufferedBytesLimit == 0 || held < 4)
        return true;
    const auto* bytes = reinterpret_cast<const uchar*>(m_in.constData() + m_inStart);
    const size_t frame = size_t(qFromLittleEndian<quint32>(bytes)) + 4;
    if (frame <= m_frameClaim)
        return true;
    if (m_admission->claimBytes(m_admittedUser, frame - m_frameClaim, m_bufferedBytesLimit)) {
        m_frameClaim = frame;
        return true;
    }
    // The refusal answers the request by its sequence: wait for the start of its header (a few bytes).
    constexpr qsizetype KindAt = PortMessage::FramePrefixSize + 4, SequenceEnd = KindAt + 8;
    if (held < SequenceEnd)
        return true;
    const auto kind = PortMessage::Kind(bytes[KindAt]);
    const bool oneway = bytes[KindAt + 1] & 1;
    const quint32 sequence = qFromLittleEndian<quint32>(bytes + KindAt + 4);
    m_admission->releaseBytes(m_admittedUser, std::exchange(m_frameClaim, 0));
    const QString reason = format(QStringLiteral("a message of %lld bytes would take what the connections of user %lld "
                                                 "hold past %lld bytes"),
                                  qint64(frame), m_peerUid, qint64(m_bufferedBytesLimit));
    logRefusal(format(QStringLiteral("%@: refused %@"), description(), reason));
    m_discard = qsizetype(frame);
    if (kind == PortMessage::Kind::Request && !oneway && sequence > 0)
        sendException(sequence, PortReceiveException, reason);
    return false;
}

void Connection::handleMessage(PortMessage message)
{
    if (auto delegate = m_delegate.lock()) {
        bool accepted = true;
        try {
            std::optional<bool> answer = delegate->authenticateComponents(message.components(), message.authenticationData);
            accepted = !answer || *answer;
        } catch (const std::exception&) {
            accepted = false;
        }
        if (!accepted) {
            logRefusal(format(QStringLiteral("%@: refused a message that failed authentication (peer process %lld, "
                                             "user %lld)"),
                              description(), m_peerPid, m_peerUid));
            if (!m_authenticated && ++m_failedAuthentications >= m_unauthenticatedFailures) {
                // A peer without the secret learns nothing more from further answers.
                logRefusal(format(QStringLiteral("%@: closing the connection: %d messages failed authentication "
                                                 "before any passed"),
                                  description(), m_failedAuthentications));
                invalidate();
                return;
            }
            const QString reason = QStringLiteral("the message failed authentication");
            if (message.kind == PortMessage::Kind::Request && !message.oneway) {
                sendException(message.sequence, FailedAuthenticationException, reason);
            } else if (message.kind == PortMessage::Kind::Reply || message.kind == PortMessage::Kind::ExceptionReply) {
                auto it = m_pending.find(message.sequence);
                if (it != m_pending.end() && !it->second.done) {
                    it->second.done = true;
                    it->second.failed = true;
                    it->second.exceptionName = FailedAuthenticationException;
                    it->second.exceptionReason = QStringLiteral("the reply failed authentication");
                }
            }
            return;
        }
    }
    if (!m_authenticated) {
        m_authenticated = true;
        if (m_deadlineTimer)
            m_deadlineTimer->invalidate();
        m_deadlineTimer.reset();
    }
    switch (message.kind) {
    case PortMessage::Kind::Request:
        handleRequest(message);
        return;
    case PortMessage::Kind::Reply:
    case PortMessage::Kind::ExceptionReply:
        handleReply(std::move(message));
        return;
    case PortMessage::Kind::Release:
        handleRelease(message);
        return;
    }
}

void Connection::handleRequest(const PortMessage& message)
{
    auto keep = std::static_pointer_cast<Connection>(self());
    auto refuse = [&](const QString& name, const QString& reason) {
        if (message.oneway)
            logRefusal(
                format(QStringLiteral("%@: one-way %@ failed: %@: %@"), description(), message.selector, name, reason));
        else
            sendException(message.sequence, name, reason);
    };
    const ObjectRef target = exportedObject(message.target);
    if (!target) {
        refuse(InvalidArgumentException, QStringLiteral("no object %1 on this connection").arg(message.target));
        return;
    }
    const ProtocolMethod* method = ProtocolRegistry::methodForSelector(message.selector, *target);
    if (!method) {
        refuse(InvalidArgumentException, QStringLiteral("-[%1 %2]: unrecognized selector sent to instance")
                                             .arg(target->className(), message.selector));
        return;
    }
    if (method->oneway != message.oneway) {
        refuse(InvalidArgumentException, QStringLiteral("%1 is %2 by its declaration")
                                             .arg(message.selector, method->oneway ? QStringLiteral("one-way")
                                                                                   : QStringLiteral("two-way")));
        return;
    }
    PortCoder result(*this);
    try {
        RequestScope scope(this);
        PortDecoder arguments(*this, message.payload);
        method->invoke(*target, arguments, result);
    } catch (const Exception& e) {
        refuse(e.name(), e.reason());
        return;
    } catch (const std::exception& e) {
        refuse(GenericException, QString::fromLocal8Bit(e.what()));
        return;
    }
    if (message.oneway || !m_valid)
        return;
    PortMessage reply;
    reply.kind = PortMessage::Kind::Reply;
    reply.sequence = message.sequence;
    reply.payload = result.archiverData();
    try {
        sendFrame(reply, SendMode::NeverWait);
        result.commit();
    } catch (const Exception& e) {
        if (m_valid) {
            Log(QStringLiteral("%@: could not send the reply to %@: %@"), description(), message.selector, e.reason());
            // The caller still waits (a reply too large to carry): it gets the reason, not its time-out.
            refuse(e.name(), e.reason());
        }
    }
}

void Connection::handleReply(PortMessage message)
{
    auto it = m_pending.find(message.sequence);
    if (it == m_pending.end() || it->second.done)
        return; // the call timed out or never existed
    it->second.done = true;
    it->second.reply = std::move(message);
}

void Connection::handleRelease(const PortMessage& message)
{
    try {
        PortDecoder decoder(*this, message.payload);
        const quint32 count = decoder.decodeUInt32();
        if (qsizetype(count) > message.payload.size() / 18)
            Exception::raise(InvalidUnarchiveOperationException, QStringLiteral("release count exceeds the message"));
        for (quint32 i = 0; i < count; ++i) {
            const quint64 id = decoder.decodeUInt64();
            const quint64 references = decoder.decodeUInt64();
            unexportObject(id, references);
        }
        decoder.finish();
    } catch (const Exception& e) {
        logRefusal(format(QStringLiteral("%@: ignored a malformed release: %@"), description(), e.reason()));
    }
}

} // namespace NS
