#include "iokit/UserClientServer.h"

#include "iokit/Registry.h"
#include "iokit/user/WireProtocol.h"
#include "kernel/KernelLog.h"
#include "kernel/ProcessBackend.h"
#include "posix/UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace IO {

using namespace IOKitWire;

namespace {


void reply(int fd, IOReturn result, uint64_t value = 0, int passFd = -1)
{
    Reply r{};
    r.header = header(kReply);
    r.result = result;
    r.value = value;
    sendPacket(fd, &r, sizeof(r), passFd);
}

// A call channel must be one end of a socket pair that the sending process made itself: a Unix
// SOCK_SEQPACKET socket, not listening, whose peer is the sender. Anything else (a socket connected to some
// other service, a file) is refused, so the host never speaks, with its own credentials, to a third party.
bool isChannelOf(int fd, pid_t sender)
{
    int domain = 0, type = 0, listening = 1;
    socklen_t length = sizeof(int);
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
        return false;
    length = sizeof(int);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
        return false;
    length = sizeof(int);
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening)
        return false;
    ucred peer{};
    length = sizeof(peer);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && sender > 0 && peer.pid == sender;
}

class SocketSink : public MessageSink {
public:
    explicit SocketSink(int fd) : m_fd(fd) {}

    kern_return_t deliver(uint32_t portType, int32_t messageID, const void* body, size_t size) override
    {
        std::vector<uint8_t> frame(sizeof(Message) + size);
        Message m{header(kMessage), portType, messageID, static_cast<uint32_t>(size), 0};
        std::memcpy(frame.data(), &m, sizeof(m));
        if (size)
            std::memcpy(frame.data() + sizeof(m), body, size);
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return MACH_SEND_INVALID_DEST;
        if (sendPacket(m_fd, frame.data(), frame.size(), -1, true))
            return KERN_SUCCESS;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? MACH_SEND_TIMED_OUT : MACH_SEND_INVALID_DEST;
    }

    void end()
    {
        std::lock_guard lock(m_mutex);
        m_fd = -1;
    }

private:
    std::mutex m_mutex;
    int m_fd;
};

} // namespace

struct UserClientServer::Session {
    std::shared_ptr<UserClientConnection> core;
    std::shared_ptr<SocketSink> sink;
    std::mutex mutex;
    std::set<int> fds; // main and channel sockets still open, for a forced end

    void add(int fd)
    {
        std::lock_guard lock(mutex);
        fds.insert(fd);
    }
    void closeFd(int fd)
    {
        {
            std::lock_guard lock(mutex);
            fds.erase(fd);
        }
        ::close(fd);
    }
    // Ends the reading of every socket: each thread finishes the request it is running (its reply still goes
    // out), then sees the end and closes its socket, which the client sees as the death of the connection.
    void cut()
    {
        std::lock_guard lock(mutex);
        for (int fd : fds)
            ::shutdown(fd, SHUT_RD);
    }
};

UserClientServer::UserClientServer(std::string socketPath, Limits limits)
    : m_path(std::move(socketPath)), m_limits(limits),
      m_peers({.total = limits.maxSockets, .perUser = limits.maxSocketsPerUser, .reserved = limits.reservedForRoot})
{
}

UserClientServer::~UserClientServer() { stop(); }

bool UserClientServer::start(std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return false;
    };
    m_listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return fail("socket");
    const int on = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    struct stat st;
    if (lstat(m_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(m_path.c_str()); // left behind by an earlier host
    if (Posix::bindUnixSocket(m_listener, m_path) != 0)
        return fail("bind " + m_path);
    chmod(m_path.c_str(), 0666);
    if (listen(m_listener, 64) != 0)
        return fail("listen");
    m_stopping = false;
    spawn([this] { acceptLoop(); });
    return true;
}

void UserClientServer::stop()
{
    if (m_listener < 0)
        return;
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    std::set<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(m_mutex);
        sessions = m_sessions;
        for (int fd : m_fresh) // still waiting for their first frame
            ::shutdown(fd, SHUT_RD);
    }
    for (auto& s : sessions) {
        s->core->died();
        s->cut();
    }
    std::list<Worker> workers;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_workers.empty())
                break;
            workers.splice(workers.end(), m_workers);
        }
        for (Worker& w : workers)
            if (w.thread.joinable())
                w.thread.join();
        workers.clear();
    }
    ::close(m_listener);
    m_listener = -1;
    ::unlink(m_path.c_str());
}

void UserClientServer::spawn(std::function<void()> body)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    m_workers.push_back(Worker{std::thread([body = std::move(body), done] {
                                   body();
                                   done->store(true);
                               }),
                               done});
}

void UserClientServer::acceptLoop()
{
    for (;;) {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (m_stopping.load())
                return;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                usleep(10000); // out of descriptors: let some close
                continue;
            }
            return;
        }
        const uid_t user = Posix::PeerLimits::peerUser(fd);
        if (m_stopping.load() || !m_peers.admit(user)) {
            ::close(fd);
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
        // A socket that says nothing is dropped once its first frame is late.
        const long ms = long(m_limits.firstFrameTimeout.count());
        const timeval deadline{ms / 1000, (ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof(deadline));
        {
            std::lock_guard lock(m_mutex);
            m_fresh.insert(fd);
        }
        spawn([this, fd, user] {
            serveFresh(fd);
            m_peers.release(user);
        });
    }
}

void UserClientServer::serveFresh(int fd)
{
    std::vector<uint8_t> buffer(kMaxFrame);
    Credentials creds;
    int passed = -1;
    const ssize_t n = receivePacket(fd, buffer.data(), buffer.size(), &creds, &passed);
    {
        std::lock_guard lock(m_mutex);
        m_fresh.erase(fd);
    }
    if (passed >= 0)
        ::close(passed);
    if (n == 0 || n == -1 || m_stopping.load()) {
        ::close(fd);
        return;
    }
    const timeval none{};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof(none)); // an opened client may stay quiet
    NameRequest request{};
    bool valid = n >= ssize_t(sizeof(NameRequest)) && creds.pid > 0;
    if (valid) {
        std::memcpy(&request, buffer.data(), sizeof(request));
        valid = request.header.magic == kMagic && (request.header.kind == kLookup || request.header.kind == kOpen) &&
                request.nameLength > 0 && request.nameLength <= kMaxNameLength &&
                size_t(n) == sizeof(NameRequest) + request.nameLength;
    }
    if (!valid) {
        reply(fd, kIOReturnBadArgument);
        ::close(fd);
        return;
    }
    const std::string name(reinterpret_cast<const char*>(buffer.data() + sizeof(NameRequest)), request.nameLength);
    if (request.header.kind == kLookup) {
        // Nothing retained: a last release here could run code of an extension that was unloaded meanwhile.
        reply(fd, Registry::isRegistered(name) ? kIOReturnSuccess : kIOReturnNotFound);
        ::close(fd);
        return;
    }
    auto session = std::make_shared<Session>();
    session->sink = std::make_shared<SocketSink>(fd);
    // A program that has just started opens its client at once: the extension learns of that exec first.
    KPI::synchronizeProcessEvents();
    const IOReturn r = UserClientConnection::open(name, request.type, CallerCredentials{creds.pid, creds.uid, creds.gid},
                                                  session->sink, &session->core);
    reply(fd, r);
    if (r != kIOReturnSuccess) {
        session->sink->end();
        ::close(fd);
        return;
    }
    serveMain(fd, session);
}

void UserClientServer::serveMain(int fd, std::shared_ptr<Session> session)
{
    session->add(fd);
    std::weak_ptr<Session> weak = session;
    session->core->setDisconnectHandler([weak] {
        if (auto s = weak.lock())
            s->cut();
    });
    {
        std::lock_guard lock(m_mutex);
        m_sessions.insert(session);
    }
    if (m_stopping.load() || !session->core->isOpen()) // ended before the handler was in place
        session->cut();
    Header h;
    for (;;) {
        int passed = -1;
        Credentials creds;
        const ssize_t n = receivePacket(fd, &h, sizeof(h), &creds, &passed);
        if (n == 0 || n == -1)
            break;
        if (n == ssize_t(sizeof(h)) && h.magic == kMagic && h.kind == kAttach && passed >= 0 &&
            isChannelOf(passed, creds.pid) && m_peers.admit(creds.uid)) {
            const int on = 1;
            setsockopt(passed, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
            session->add(passed);
            const uid_t user = creds.uid;
            spawn([this, passed, session, user] {
                serveChannel(passed, session);
                m_peers.release(user);
            });
            if (!session->core->isOpen() || m_stopping.load())
                session->cut();
            continue;
        }
        if (passed >= 0)
            ::close(passed);
        reply(fd, kIOReturnBadArgument);
    }
    session->core->died(); // nothing happens when it was closed properly
    session->cut();
    session->sink->end();
    session->closeFd(fd);
    std::lock_guard lock(m_mutex);
    m_sessions.erase(session);
}

void UserClientServer::serveChannel(int fd, std::shared_ptr<Session> session)
{
    std::vector<uint8_t> buffer(kMaxFrame);
    std::vector<uint8_t> out;
    for (;;) {
        Credentials creds;
        int passed = -1;
        const ssize_t n = receivePacket(fd, buffer.data(), buffer.size(), &creds, &passed);
        if (passed >= 0)
            ::close(passed);
        if (n == 0 || n == -1)
            break;
        Header h{};
        if (n < ssize_t(sizeof(Header)) || creds.pid <= 0) {
            reply(fd, kIOReturnBadArgument);
            continue;
        }
        std::memcpy(&h, buffer.data(), sizeof(h));
        const CallerCredentials caller{creds.pid, creds.uid, creds.gid};
        if (h.magic != kMagic) {
            reply(fd, kIOReturnBadArgument);
            continue;
        }
        if (h.kind == kCall && n >= ssize_t(sizeof(CallRequest))) {
            CallRequest r;
            std::memcpy(&r, buffer.data(), sizeof(r));
            if (r.scalarInputCount > kMaxScalars || r.scalarOutputCount > kMaxScalars ||
                r.structureInputSize > kMaxStructureSize || r.structureOutputSize > kMaxStructureSize ||
                size_t(n) != sizeof(CallRequest) + size_t(r.scalarInputCount) * 8 + r.structureInputSize) {
                reply(fd, kIOReturnBadArgument);
                continue;
            }
            uint64_t scalarsIn[kMaxScalars];
            uint64_t scalarsOut[kMaxScalars] = {};
            std::memcpy(scalarsIn, buffer.data() + sizeof(r), size_t(r.scalarInputCount) * 8);
            out.assign(r.structureOutputSize, 0);
            ExternalMethodArguments a;
            a.selector = r.selector;
            a.scalarInput = r.scalarInputCount ? scalarsIn : nullptr;
            a.scalarInputCount = r.scalarInputCount;
            a.structureInput = r.structureInputSize ? buffer.data() + sizeof(r) + size_t(r.scalarInputCount) * 8 : nullptr;
            a.structureInputSize = r.structureInputSize;
            a.scalarOutput = scalarsOut;
            a.scalarOutputCount = r.scalarOutputCount;
            a.structureOutput = r.structureOutputSize ? out.data() : nullptr;
            a.structureOutputSize = r.structureOutputSize;
            const IOReturn result = session->core->call(caller, &a);
            const uint32_t scalarCount = std::min(a.scalarOutputCount, r.scalarOutputCount);
            const uint32_t structSize = std::min(a.structureOutputSize, r.structureOutputSize);
            std::vector<uint8_t> frame(sizeof(Reply) + size_t(scalarCount) * 8 + structSize);
            Reply rep{};
            rep.header = header(kReply);
            rep.result = result;
            rep.scalarOutputCount = scalarCount;
            rep.structureOutputSize = structSize;
            std::memcpy(frame.data(), &rep, sizeof(rep));
            std::memcpy(frame.data() + sizeof(rep), scalarsOut, size_t(scalarCount) * 8);
            if (structSize)
                std::memcpy(frame.data() + sizeof(rep) + size_t(scalarCount) * 8, out.data(), structSize);
            sendPacket(fd, frame.data(), frame.size());
        } else if (h.kind == kSetPort && n == ssize_t(sizeof(SetPortRequest))) {
            SetPortRequest r;
            std::memcpy(&r, buffer.data(), sizeof(r));
            reply(fd, session->core->setNotificationPort(caller, r.type, r.reference));
        } else if (h.kind == kMapMemory && n == ssize_t(sizeof(MapRequest))) {
            MapRequest r;
            std::memcpy(&r, buffer.data(), sizeof(r));
            int memoryFd = -1;
            uint64_t size = 0;
            const IOReturn result = session->core->mapMemory(caller, r.type, r.options, &memoryFd, &size);
            reply(fd, result, size, result == kIOReturnSuccess ? memoryFd : -1);
            if (memoryFd >= 0)
                ::close(memoryFd);
        } else if (h.kind == kClose && n == ssize_t(sizeof(Header))) {
            reply(fd, session->core->close(caller));
            session->cut();
        } else {
            reply(fd, kIOReturnBadArgument);
        }
    }
    session->closeFd(fd);
}

} // namespace IO
