#include "foundation/URLCommandChannel.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/RunLoop.h"
#include "posix/PeerLimits.h"
#include "posix/UnixSocket.h"

#include <QFile>

#include <cerrno>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NS {

namespace {

constexpr int kAnswerTimeoutMs = 5000;

bool sameUser(int fd) { return Posix::PeerLimits::peerUser(fd) == ::getuid(); }

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

struct URLCommandChannel::Private {
    int listenFd = -1;
    QString path;
    Ref<FileDescriptorSource> listenSource;
    std::function<void(const QString&)> handler;
    struct Peer {
        Ref<FileDescriptorSource> source;
        QByteArray received;
    };
    std::map<int, Peer> peers;

    void drop(int fd)
    {
        const auto found = peers.find(fd);
        if (found == peers.end())
            return;
        found->second.source->invalidate();
        ::close(fd);
        peers.erase(found);
    }
};

QString URLCommandChannel::socketPath(const QString& identifier)
{
    return Paths::runDirectory() + QStringLiteral("/url.%1.%2").arg(identifier).arg(::getuid());
}

QStringList URLCommandChannel::parseMessage(const QByteArray& message)
{
    QStringList urls;
    const QByteArray bounded = message.left(kMaximumBytes);
    for (const QByteArray& line : bounded.split('\n')) {
        if (urls.size() >= kMaximumURLs)
            break;
        if (!line.isEmpty() && !line.contains('\0'))
            urls.append(QString::fromUtf8(line));
    }
    return urls;
}

bool URLCommandChannel::sendToRunningInstance(const QString& identifier, const QStringList& urls)
{
    const int fd = Posix::connectedUnixSocket(QFile::encodeName(socketPath(identifier)).toStdString(), SOCK_STREAM);
    if (fd < 0)
        return false;
    QByteArray message;
    for (const QString& url : urls) {
        if (url.contains(QLatin1Char('\n')) || url.contains(QChar(0)))
            continue; // never split one URL into two commands
        message += url.toUtf8() + '\n';
    }
    bool taken = false;
    if (sameUser(fd) && message.size() <= kMaximumBytes && writeAll(fd, message) && ::shutdown(fd, SHUT_WR) == 0) {
        char answer[3] = {};
        size_t got = 0;
        pollfd p{fd, POLLIN, 0};
        while (got < sizeof answer && ::poll(&p, 1, kAnswerTimeoutMs) > 0) {
            const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        taken = got == 3 && QByteArray(answer, 3) == "ok\n";
    }
    ::close(fd);
    return taken;
}

URLCommandChannel::URLCommandChannel() : d(std::make_shared<Private>()) {}

URLCommandChannel::~URLCommandChannel() { stop(); }

bool URLCommandChannel::listen(const QString& identifier, std::function<void(const QString& url)> handler)
{
    stop();
    const QString path = socketPath(identifier);
    const std::string file = QFile::encodeName(path).toStdString();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    int bound = Posix::bindUnixSocket(fd, file);
    if (bound != 0 && errno == EADDRINUSE) {
        // A socket file that nobody answers on is left from an instance that died: replace it. One of this
        // user's that answers belongs to a running instance.
        const int probe = Posix::connectedUnixSocket(file, SOCK_STREAM);
        if (probe >= 0) {
            ::close(probe);
        } else if (::unlink(file.c_str()) == 0) {
            bound = Posix::bindUnixSocket(fd, file);
        }
    }
    if (bound != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    d->listenFd = fd;
    d->path = path;
    d->handler = std::move(handler);
    std::weak_ptr<Private> weak = d;
    d->listenSource = RunLoop::current()->addFileDescriptor(
        fd, FileDescriptorEvent::Readable, {RunLoopCommonModes}, [weak](int listening, FileDescriptorEvents) {
            const auto p = weak.lock();
            if (!p)
                return;
            for (;;) {
                const int peer = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (peer < 0)
                    return;
                if (!sameUser(peer)) {
                    NS::Log(QStringLiteral("URL commands: refused a connection of another user"));
                    ::close(peer);
                    continue;
                }
                auto& entry = p->peers[peer];
                entry.source = RunLoop::current()->addFileDescriptor(
                    peer, FileDescriptorEvent::Readable, {RunLoopCommonModes}, [weak](int fd, FileDescriptorEvents) {
                        const auto q = weak.lock();
                        if (!q || !q->peers.count(fd))
                            return;
                        auto& peerState = q->peers[fd];
                        char buffer[4096];
                        for (;;) {
                            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                            if (n > 0) {
                                peerState.received.append(buffer, qsizetype(n));
                                if (peerState.received.size() > kMaximumBytes) {
                                    q->drop(fd); // too much: nothing of it is taken
                                    return;
                                }
                                continue;
                            }
                            if (n < 0 && errno == EINTR)
                                continue;
                            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                                return; // more to come
                            break; // the sender is done (or gone)
                        }
                        const QStringList urls = parseMessage(peerState.received);
                        writeAll(fd, "ok\n");
                        const auto handler = q->handler;
                        q->drop(fd);
                        for (const QString& url : urls)
                            if (handler)
                                handler(url);
                    });
            }
        });
    return true;
}

void URLCommandChannel::stop()
{
    for (auto it = d->peers.begin(); it != d->peers.end();) {
        const int fd = it->first;
        ++it;
        d->drop(fd);
    }
    if (d->listenSource)
        d->listenSource->invalidate();
    d->listenSource = nullptr;
    if (d->listenFd >= 0) {
        ::close(d->listenFd);
        ::unlink(QFile::encodeName(d->path).constData());
    }
    d->listenFd = -1;
    d->handler = nullptr;
}

} // namespace NS
