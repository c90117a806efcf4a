#include "foundation/DistributedNotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopPrivate.h"
#include "posix/UnixSocket.h"

#include <QFile>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NS {

namespace {

constexpr quint32 MaxFrame = 1024 * 1024;
const char* const SocketName = "notifications.socket";

int connectTo(const QString& path)
{
    return Posix::connectedUnixSocket(QFile::encodeName(path).toStdString(), SOCK_STREAM);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Splits complete frames off a buffer; false when the peer sent an impossible length.
bool takeFrames(QByteArray& buffer, std::vector<QByteArray>& frames)
{
    while (buffer.size() >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(buffer.constData());
        quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        if (length == 0 || length > MaxFrame)
            return false;
        if (quint32(buffer.size()) < 4 + length)
            return true;
        frames.push_back(buffer.left(4 + qsizetype(length)));
        buffer.remove(0, 4 + qsizetype(length));
    }
    return true;
}

// The relay: accepts processes and forwards every frame to all of them. Runs on its own thread for the
// rest of the process's life.
void relay(int listenFd)
{
    struct Peer {
        int fd;
        QByteArray buffer;
    };
    std::vector<Peer> peers;
    for (;;) {
        std::vector<pollfd> pfds;
        pfds.push_back({listenFd, POLLIN, 0});
        for (auto& p : peers)
            pfds.push_back({p.fd, POLLIN, 0});
        if (::poll(pfds.data(), pfds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Accept everyone waiting first: a process that connected before a frame was sent gets that frame.
        if (pfds[0].revents & POLLIN) {
            for (;;) {
                int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                timeval timeout{1, 0}; // a peer that stops reading is dropped rather than stalling the rest
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
                peers.push_back({fd, {}});
            }
        }
        std::vector<QByteArray> frames;
        std::vector<int> dropped;
        for (size_t i = 1; i < pfds.size(); ++i) {
            if (!pfds[i].revents)
                continue;
            Peer& peer = peers[i - 1];
            char chunk[65536];
            ssize_t n = ::recv(peer.fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                dropped.push_back(peer.fd);
                continue;
            }
            peer.buffer.append(chunk, n);
            if (!takeFrames(peer.buffer, frames))
                dropped.push_back(peer.fd);
        }
        for (auto& frame : frames)
            for (auto& peer : peers)
                if (std::find(dropped.begin(), dropped.end(), peer.fd) == dropped.end()
                    && !writeAll(peer.fd, frame.constData(), size_t(frame.size())))
                    dropped.push_back(peer.fd);
        for (int fd : dropped) {
            ::close(fd);
            std::erase_if(peers, [fd](const Peer& p) { return p.fd == fd; });
        }
    }
}

// Connects to the relay, becoming it when there is none (or only a stale socket file).
int connectOrRelay()
{
    const QString path = DistributedNotificationCenter::socketPath();
    int fd = connectTo(path);
    if (fd >= 0)
        return fd;
    QByteArray lockPath = QFile::encodeName(path + ".lock");
    int lockFd = ::open(lockPath.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lockFd < 0)
        lockFd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC); // made by another user; flock still works
    if (lockFd < 0)
        return -1;
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    fd = connectTo(path); // another process may have become the relay meanwhile
    if (fd < 0) {
        const QByteArray file = QFile::encodeName(path);
        int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd >= 0) {
            ::unlink(file.constData()); // a stale file: nobody answered on it
            if (Posix::bindUnixSocket(listenFd, file.toStdString()) == 0 && ::listen(listenFd, 64) == 0) {
                ::chmod(file.constData(), 0666);
                std::thread(relay, listenFd).detach();
                fd = connectTo(path);
            } else {
                ::close(listenFd);
            }
        }
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return fd;
}

} // namespace

struct DistributedNotificationCenter::Private {
    struct Observer {
        const void* owner;
        QString name;
        QString object;
        Callback callback;
        RunLoop* loop;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    std::mutex mutex;
    std::vector<Observer> observers;
    std::mutex sendMutex;
    int fd = -1;
    bool readerStarted = false;

    int connection()
    {
        std::lock_guard guard(sendMutex);
        if (fd < 0)
            fd = connectOrRelay();
        return fd;
    }

    void deliver(const QByteArray& frame)
    {
        QString error;
        QVariant plist = PropertyList::read(frame.mid(4), &error);
        if (plist.typeId() != QMetaType::QVariantMap)
            return;
        QVariantMap message = plist.toMap();
        QString name = message.value("name").toString();
        QString object = message.value("object").toString();
        QVariantMap userInfo = message.value("userInfo").toMap();
        if (name.isEmpty())
            return;
        std::lock_guard guard(mutex);
        for (auto& o : observers) {
            if ((!o.name.isEmpty() && o.name != name) || (!o.object.isEmpty() && o.object != object))
                continue;
            bool delivered = RunLoop::Private::performIfAlive(
                o.loop, {DefaultRunLoopMode}, [alive = o.alive, cb = o.callback, name, object, userInfo] {
                    if (alive->load())
                        cb(name, object, userInfo);
                });
            if (!delivered)
                o.alive->store(false); // its thread has ended
        }
        std::erase_if(observers, [](const Observer& o) { return !o.alive->load(); });
    }

    // Reads frames for the rest of the process's life, reconnecting (or taking over the relay) when the
    // relay goes away.
    static void read(std::shared_ptr<Private> self)
    {
        for (;;) {
            int fd = self->connection();
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200)); // back off; no relay could be made
                continue;
            }
            QByteArray buffer;
            for (;;) {
                char chunk[65536];
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                buffer.append(chunk, n);
                std::vector<QByteArray> frames;
                bool ok = takeFrames(buffer, frames);
                for (auto& f : frames)
                    self->deliver(f);
                if (!ok)
                    break;
            }
            std::lock_guard guard(self->sendMutex);
            if (self->fd == fd)
                self->fd = -1;
            ::close(fd); // only the reader closes a connection, so its number is not reused under it
        }
    }

    void startReader(const std::shared_ptr<Private>& self)
    {
        std::lock_guard guard(mutex);
        if (readerStarted)
            return;
        readerStarted = true;
        std::thread(read, self).detach();
    }
};

DistributedNotificationCenter::DistributedNotificationCenter() : d(std::make_shared<Private>()) {}

DistributedNotificationCenter::~DistributedNotificationCenter() = default;

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter()
{
    static auto* center = new DistributedNotificationCenter; // the reader thread uses it until exit
    return *center;
}

QString DistributedNotificationCenter::socketPath() { return Paths::runDirectory() + "/" + SocketName; }

void DistributedNotificationCenter::addObserver(const void* observer, const QString& name, const QString& object,
                                                Callback callback)
{
    {
        std::lock_guard guard(d->mutex);
        d->observers.push_back({observer, name, object, std::move(callback), RunLoop::current(),
                                std::make_shared<std::atomic<bool>>(true)});
    }
    d->connection(); // connected before returning, so the relay forwards whatever is posted from now on
    d->startReader(d);
}

void DistributedNotificationCenter::removeObserver(const void* observer, const QString& name, const QString& object)
{
    std::vector<Private::Observer> removed; // callbacks released outside the lock
    std::lock_guard guard(d->mutex);
    for (auto it = d->observers.begin(); it != d->observers.end();) {
        if (it->owner == observer && (name.isEmpty() || it->name == name) && (object.isEmpty() || it->object == object)) {
            it->alive->store(false);
            removed.push_back(std::move(*it));
            it = d->observers.erase(it);
        } else {
            ++it;
        }
    }
}

bool DistributedNotificationCenter::post(const QString& name, const QString& object, const QVariantMap& userInfo,
                                         QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (name.isEmpty())
        return fail(QStringLiteral("a distributed notification needs a name"));
    QVariantMap message{{"name", name}, {"object", object}, {"userInfo", userInfo}};
    QString writeError;
    QByteArray body = PropertyList::write(message, PropertyList::Format::Binary, &writeError);
    if (body.isEmpty())
        return fail(QStringLiteral("the user info is not a property list: %1").arg(writeError));
    if (quint32(body.size()) > MaxFrame)
        return fail(QStringLiteral("the notification is larger than %1 bytes").arg(MaxFrame));
    quint32 n = quint32(body.size());
    QByteArray frame(4, '\0');
    frame[0] = char(n >> 24);
    frame[1] = char(n >> 16);
    frame[2] = char(n >> 8);
    frame[3] = char(n);
    frame += body;
    d->startReader(d);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = d->connection();
        if (fd < 0)
            return fail(QStringLiteral("no notification relay could be reached at %1").arg(socketPath()));
        std::lock_guard guard(d->sendMutex);
        if (d->fd == fd && writeAll(fd, frame.constData(), size_t(frame.size())))
            return true;
        if (d->fd == fd) {
            ::shutdown(fd, SHUT_RDWR); // the reader sees the end and closes it; the next try connects anew
            d->fd = -1;
        }
    }
    return fail(QStringLiteral("the notification relay went away"));
}

} // namespace NS
