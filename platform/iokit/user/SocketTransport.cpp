#include "iokit/user/SocketTransport.h"

#include "iokit/user/WireProtocol.h"
#include "posix/UnixSocket.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace IOKitUser {

using namespace IOKitWire;

namespace {

std::atomic<uint64_t> g_nextConnectionId{1};

// Call channels of the calling thread: one per connection, made by the process that uses it (a child
// process that inherited a parent's entry makes its own).
struct ThreadChannel {
    uint64_t connection;
    pid_t pid;
    int fd;
};
struct ThreadChannels {
    std::vector<ThreadChannel> entries;
    ~ThreadChannels()
    {
        for (auto& e : entries)
            if (e.pid == getpid())
                ::close(e.fd);
    }
};
thread_local ThreadChannels t_channels;

// What the reader thread shares with its connection. The last of the two to let go closes the main socket,
// so a reader that outlives its connection never reads from a descriptor number reused elsewhere.
struct ReaderState {
    explicit ReaderState(int mainSocket) : fd(mainSocket) {}
    ~ReaderState() { ::close(fd); }
    ReaderState(const ReaderState&) = delete;
    ReaderState& operator=(const ReaderState&) = delete;

    const int fd;
    std::atomic<bool> dead{false};
    std::atomic<bool> closing{false};
    std::mutex handlerMutex;
    Connection::MessageHandler onMessage;
    Connection::DeathHandler onDeath;
};

class SocketConnection : public Connection {
public:
    explicit SocketConnection(int mainSocket)
        : m_shared(std::make_shared<ReaderState>(mainSocket)), m_main(mainSocket), m_owner(getpid())
    {
    }

    ~SocketConnection() override
    {
        shutdownMain();
        if (m_reader.joinable()) {
            if (getpid() == m_owner && std::this_thread::get_id() != m_reader.get_id())
                m_reader.join();
            else
                m_reader.detach(); // the reader ends on its own and closes the main socket then
        }
        forgetChannel();
    }

    void start()
    {
        m_reader = std::thread([state = m_shared] { readLoop(*state); });
    }

    void setHandlers(MessageHandler onMessage, DeathHandler onDeath) override
    {
        std::lock_guard lock(m_shared->handlerMutex);
        m_shared->onMessage = std::move(onMessage);
        m_shared->onDeath = std::move(onDeath);
    }

    bool alive() const override { return !m_shared->dead.load() && !m_closed.load(); }

    IOReturn call(CallArguments& a) override
    {
        if (a.scalarInputCount > kMaxScalars || a.scalarOutputCount > kMaxScalars ||
            a.structureInputSize > kMaxStructureSize || (a.scalarInputCount && !a.scalarInput) ||
            (a.structureInputSize && !a.structureInput) || (a.scalarOutputCount && !a.scalarOutput))
            return kIOReturnBadArgument;
        // Room for more output than one reply can carry is not an error: the reply is limited.
        const size_t outRoom = a.structureOutput ? std::min<size_t>(a.structureOutputSize, kMaxStructureSize) : 0;
        std::vector<uint8_t> frame(sizeof(CallRequest) + a.scalarInputCount * 8 + a.structureInputSize);
        CallRequest r{};
        r.header = header(kCall);
        r.selector = a.selector;
        r.scalarInputCount = a.scalarInputCount;
        r.structureInputSize = static_cast<uint32_t>(a.structureInputSize);
        r.scalarOutputCount = a.scalarOutputCount;
        r.structureOutputSize = static_cast<uint32_t>(outRoom);
        std::memcpy(frame.data(), &r, sizeof(r));
        if (a.scalarInputCount)
            std::memcpy(frame.data() + sizeof(r), a.scalarInput, a.scalarInputCount * 8);
        if (a.structureInputSize)
            std::memcpy(frame.data() + sizeof(r) + a.scalarInputCount * 8, a.structureInput, a.structureInputSize);

        std::vector<uint8_t> reply;
        Reply rep{};
        const IOReturn t = transact(frame.data(), frame.size(), &rep, &reply, nullptr);
        if (t != kIOReturnSuccess)
            return t;
        const size_t scalarBytes = size_t(rep.scalarOutputCount) * 8;
        if (rep.scalarOutputCount > a.scalarOutputCount || rep.structureOutputSize > outRoom ||
            reply.size() != sizeof(Reply) + scalarBytes + rep.structureOutputSize)
            return kIOReturnIPCError;
        if (scalarBytes)
            std::memcpy(a.scalarOutput, reply.data() + sizeof(Reply), scalarBytes);
        if (rep.structureOutputSize)
            std::memcpy(a.structureOutput, reply.data() + sizeof(Reply) + scalarBytes, rep.structureOutputSize);
        a.scalarOutputCount = rep.scalarOutputCount;
        a.structureOutputSize = rep.structureOutputSize;
        return rep.result;
    }

    IOReturn setNotificationPort(uint32_t type, uint64_t reference) override
    {
        SetPortRequest r{header(kSetPort), type, 0, reference};
        Reply rep{};
        const IOReturn t = transact(&r, sizeof(r), &rep, nullptr, nullptr);
        return t != kIOReturnSuccess ? t : rep.result;
    }

    IOReturn mapMemory(uint32_t type, uint32_t options, int* fd, uint64_t* size) override
    {
        MapRequest r{header(kMapMemory), type, options};
        Reply rep{};
        int passed = -1;
        const IOReturn t = transact(&r, sizeof(r), &rep, nullptr, &passed);
        if (t != kIOReturnSuccess)
            return t;
        if (rep.result != kIOReturnSuccess || passed < 0) {
            if (passed >= 0)
                ::close(passed);
            return rep.result != kIOReturnSuccess ? rep.result : kIOReturnIPCError;
        }
        *fd = passed;
        *size = rep.value;
        return kIOReturnSuccess;
    }

    IOReturn close() override
    {
        if (m_closed.load())
            return MACH_SEND_INVALID_DEST;
        Header h = header(kClose);
        Reply rep{};
        m_shared->closing.store(true); // the end of the main socket that follows is no death
        const IOReturn t = transact(&h, sizeof(h), &rep, nullptr, nullptr);
        m_closed.store(true);
        shutdownMain();
        forgetChannel();
        return t != kIOReturnSuccess ? t : rep.result;
    }

private:
    void shutdownMain() { ::shutdown(m_main, SHUT_RDWR); }

    // The calling thread's channel for this connection, made on first use.
    int channel()
    {
        const pid_t self = getpid();
        for (auto it = t_channels.entries.begin(); it != t_channels.entries.end();) {
            if (it->connection == m_id && it->pid == self)
                return it->fd;
            if (it->pid != self) { // inherited from the parent process: not ours to use
                ::close(it->fd);
                it = t_channels.entries.erase(it);
            } else {
                ++it;
            }
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return -1;
        const int on = 1;
        setsockopt(pair[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
        const Header h = header(kAttach);
        const bool sent = sendPacket(m_main, &h, sizeof(h), pair[1]);
        ::close(pair[1]);
        if (!sent) {
            ::close(pair[0]);
            return -1;
        }
        t_channels.entries.push_back({m_id, self, pair[0]});
        return pair[0];
    }

    // Closes the calling thread's channel of this connection (the kernel side ends its end of it).
    void forgetChannel()
    {
        const pid_t self = getpid();
        for (auto it = t_channels.entries.begin(); it != t_channels.entries.end(); ++it)
            if (it->connection == m_id && it->pid == self) {
                ::close(it->fd);
                t_channels.entries.erase(it);
                return;
            }
    }

    // One request and its reply on the calling thread's channel.
    IOReturn transact(const void* request, size_t size, Reply* reply, std::vector<uint8_t>* whole, int* fd)
    {
        if (m_closed.load() || (m_shared->dead.load() && getpid() == m_owner))
            return MACH_SEND_INVALID_DEST;
        const int ch = channel();
        if (ch < 0 || !sendPacket(ch, request, size)) {
            forgetChannel();
            return MACH_SEND_INVALID_DEST;
        }
        // One receive buffer per thread: a reply can be as long as the longest frame.
        thread_local std::vector<uint8_t> buffer;
        if (buffer.size() < kMaxFrame)
            buffer.resize(kMaxFrame);
        const ssize_t n = receivePacket(ch, buffer.data(), buffer.size(), nullptr, fd);
        if (n <= 0) {
            forgetChannel();
            return n == -2 ? kIOReturnIPCError : MACH_SEND_INVALID_DEST;
        }
        if (size_t(n) < sizeof(Reply))
            return kIOReturnIPCError;
        std::memcpy(reply, buffer.data(), sizeof(Reply));
        if (reply->header.magic != kMagic || reply->header.kind != kReply)
            return kIOReturnIPCError;
        if (whole)
            whole->assign(buffer.begin(), buffer.begin() + n);
        return kIOReturnSuccess;
    }

    // Runs on the reader thread and touches only the shared state: a handler may release the last
    // reference to the connection, and the reader must outlive that.
    static void readLoop(ReaderState& state)
    {
        std::vector<uint8_t> buffer(kMaxFrame);
        for (;;) {
            const ssize_t n = receivePacket(state.fd, buffer.data(), buffer.size());
            if (n == -2)
                continue;
            if (n <= 0)
                break;
            if (size_t(n) < sizeof(Message))
                continue;
            Message m;
            std::memcpy(&m, buffer.data(), sizeof(m));
            if (m.header.magic != kMagic || m.header.kind != kMessage || m.bodySize != size_t(n) - sizeof(m))
                continue;
            MessageHandler handler;
            {
                std::lock_guard lock(state.handlerMutex);
                handler = state.onMessage;
            }
            if (handler)
                handler(m.portType, m.messageID, buffer.data() + sizeof(m), m.bodySize);
        }
        state.dead.store(true);
        if (!state.closing.load()) {
            DeathHandler handler;
            {
                std::lock_guard lock(state.handlerMutex);
                handler = state.onDeath;
            }
            if (handler)
                handler();
        }
    }

    const uint64_t m_id = g_nextConnectionId.fetch_add(1);
    const std::shared_ptr<ReaderState> m_shared; // owns the main socket
    const int m_main;
    const pid_t m_owner;
    std::thread m_reader;
    std::atomic<bool> m_closed{false};
};

IOReturn readReply(int fd, Reply* reply)
{
    alignas(8) uint8_t buffer[256];
    const ssize_t n = receivePacket(fd, buffer, sizeof(buffer));
    if (n <= 0)
        return MACH_SEND_INVALID_DEST;
    if (size_t(n) < sizeof(Reply))
        return kIOReturnIPCError;
    std::memcpy(reply, buffer, sizeof(Reply));
    if (reply->header.magic != kMagic || reply->header.kind != kReply)
        return kIOReturnIPCError;
    return kIOReturnSuccess;
}

IOReturn nameRequest(int fd, Kind kind, const std::string& name, uint32_t type, Reply* reply)
{
    if (name.empty() || name.size() > kMaxNameLength)
        return kIOReturnBadArgument;
    std::vector<uint8_t> frame(sizeof(NameRequest) + name.size());
    NameRequest r{header(kind), type, static_cast<uint32_t>(name.size())};
    std::memcpy(frame.data(), &r, sizeof(r));
    std::memcpy(frame.data() + sizeof(r), name.data(), name.size());
    if (!sendPacket(fd, frame.data(), frame.size()))
        return MACH_SEND_INVALID_DEST;
    return readReply(fd, reply);
}

} // namespace

SocketTransport::SocketTransport(std::string socketPath) : m_path(std::move(socketPath)) {}

int SocketTransport::connectSocket() const
{
    const std::string path = m_path.empty() ? ioKitSocketPath() : m_path;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    if (Posix::connectUnixSocket(fd, path) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

IOReturn SocketTransport::lookup(const std::string& name)
{
    const int fd = connectSocket();
    if (fd < 0)
        return kIOReturnNotResponding;
    Reply reply{};
    const IOReturn r = nameRequest(fd, kLookup, name, 0, &reply);
    ::close(fd);
    return r != kIOReturnSuccess ? r : reply.result;
}

IOReturn SocketTransport::open(const std::string& name, uint32_t type, std::shared_ptr<Connection>* connection)
{
    const int fd = connectSocket();
    if (fd < 0)
        return kIOReturnNotResponding;
    Reply reply{};
    IOReturn r = nameRequest(fd, kOpen, name, type, &reply);
    if (r == kIOReturnSuccess)
        r = reply.result;
    if (r != kIOReturnSuccess) {
        ::close(fd);
        return r;
    }
    auto c = std::make_shared<SocketConnection>(fd);
    c->start();
    *connection = c;
    return kIOReturnSuccess;
}

} // namespace IOKitUser
