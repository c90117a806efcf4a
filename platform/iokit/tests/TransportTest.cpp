// The user side (IOKitLib) against the kernel classes through both transports: in-process, and the socket
// server with the socket transport in the same process. Separate processes are the kernel host's tests.

#include "iokit/BufferMemoryDescriptor.h"
#include "iokit/DirectTransport.h"
#include "iokit/NotificationPort.h"
#include "iokit/Registry.h"
#include "iokit/UserClient.h"
#include "iokit/UserClientConnection.h"
#include "iokit/UserClientServer.h"
#include "iokit/user/IOKitLib.h"
#include "iokit/user/SocketTransport.h"
#include "iokit/user/WireProtocol.h"
#include "kernel/Locks.h"
#include "kernel/Process.h"
#include "kernel/ThreadContext.h"
#include "kernel/Wait.h"
#include "kernel/sim/SimProcessWorld.h"
#include "posix/UnixSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kName = "IOTransportTestService";
constexpr uint32_t kRefusedType = 13;

std::atomic<int> g_closed{0};
std::atomic<int> g_died{0};
std::mutex g_diedMutex;
std::condition_variable g_diedChanged;
KPI::IOLock g_lock;
int g_channel;
uint64_t g_generation = 0;
uint64_t g_value = 0;

class TestClient : public IO::UserClient {
public:
    IOReturn clientClose() override
    {
        ++g_closed;
        terminate(); // inactive first, so a woken waiter sees it
        wakeAll();
        return kIOReturnSuccess;
    }
    IOReturn clientDied() override
    {
        const IOReturn r = clientClose();
        {
            std::lock_guard lock(g_diedMutex);
            ++g_died;
        }
        g_diedChanged.notify_all();
        return r;
    }
    IOReturn registerNotificationPort(IO::NotificationPort* port, uint32_t type, uint32_t) override
    {
        if (type != 0)
            return kIOReturnBadArgument;
        port->retain();
        if (m_port)
            m_port->release();
        m_port = port;
        return kIOReturnSuccess;
    }
    IOReturn clientMemoryForType(uint32_t type, IO::IOOptionBits*, IO::BufferMemoryDescriptor** memory) override
    {
        if (type != 0)
            return kIOReturnNoMemory;
        if (!m_memory) {
            m_memory = IO::BufferMemoryDescriptor::withCapacity(4096);
            std::memcpy(m_memory->getBytesNoCopy(), "kernel bytes", 13);
        }
        m_memory->retain();
        *memory = m_memory;
        return kIOReturnSuccess;
    }
    IOReturn externalMethod(uint32_t selector, IO::ExternalMethodArguments* a, const IO::ExternalMethodDispatch*,
                            IO::Object*, void*) override
    {
        static const IO::ExternalMethodDispatch table[] = {
            {&add, 2, 0, 1, 0}, {&wait, 0, 0, 1, 0}, {&wake, 1, 0, 0, 0}, {&send, 1, 0, 0, 0}, {&whoAmI, 0, 0, 2, 0},
        };
        return IO::UserClient::externalMethod(selector, a, selector < 5 ? &table[selector] : nullptr, this, nullptr);
    }

protected:
    void free() override
    {
        if (m_port)
            m_port->release();
        if (m_memory)
            m_memory->release();
        IO::UserClient::free();
    }

private:
    static void wakeAll()
    {
        KPI::IOLockLock(&g_lock);
        KPI::wakeup(&g_channel);
        KPI::IOLockUnlock(&g_lock);
    }
    static IOReturn add(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        a->scalarOutput[0] = a->scalarInput[0] + a->scalarInput[1];
        return kIOReturnSuccess;
    }
    static IOReturn wait(IO::Object* o, void*, IO::ExternalMethodArguments* a)
    {
        KPI::IOLockLock(&g_lock);
        const uint64_t generation = g_generation;
        while (generation == g_generation && !static_cast<TestClient*>(o)->isInactive())
            KPI::msleep(&g_channel, &g_lock, KPI::PUSER, "test_wait", nullptr);
        a->scalarOutput[0] = g_value;
        const bool woken = generation != g_generation;
        KPI::IOLockUnlock(&g_lock);
        return woken ? kIOReturnSuccess : kIOReturnAborted;
    }
    static IOReturn wake(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        KPI::IOLockLock(&g_lock);
        g_value = a->scalarInput[0];
        ++g_generation;
        KPI::wakeup(&g_channel);
        KPI::IOLockUnlock(&g_lock);
        return kIOReturnSuccess;
    }
    static IOReturn send(IO::Object* o, void*, IO::ExternalMethodArguments* a)
    {
        IO::NotificationPort* port = static_cast<TestClient*>(o)->m_port;
        const uint32_t value = static_cast<uint32_t>(a->scalarInput[0]);
        return port ? port->send(0x101001, &value, sizeof(value)) : kIOReturnNotReady;
    }
    static IOReturn whoAmI(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        a->scalarOutput[0] = static_cast<uint64_t>(KPI::proc_selfpid());
        a->scalarOutput[1] = IO::CallContext::current() ? IO::CallContext::current()->uid : 0xffff;
        return kIOReturnSuccess;
    }

    IO::NotificationPort* m_port = nullptr;
    IO::BufferMemoryDescriptor* m_memory = nullptr;
};

class TestService : public IO::Service {
public:
    TestService() { setName(kName); }
    bool start(IO::Service* provider) override
    {
        registerService();
        return IO::Service::start(provider);
    }
    IOReturn newUserClient(KPI::task_t task, void* id, uint32_t type, const IO::Properties* p,
                           IO::UserClient** handler) override
    {
        if (type == kRefusedType)
            return kIOReturnNotPermitted;
        auto* c = new TestClient;
        if (!c->initWithTask(task, id, type, p) || !c->attach(this) || !c->start(this)) {
            c->release();
            return kIOReturnError;
        }
        *handler = c;
        return kIOReturnSuccess;
    }
};

enum class Kind { Direct, Socket };

class TransportTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        service = new TestService;
        ASSERT_TRUE(IO::Registry::startService(service));
        if (GetParam() == Kind::Direct) {
            IOKitUser::setTransport(std::make_shared<IO::DirectTransport>());
        } else {
            path = "/tmp/fwiokit-test-" + std::to_string(getpid()) + ".sock";
            server = std::make_unique<IO::UserClientServer>(path);
            std::string error;
            ASSERT_TRUE(server->start(&error)) << error;
            IOKitUser::setTransport(std::make_shared<IOKitUser::SocketTransport>(path));
        }
        g_closed = 0;
        g_died = 0;
    }
    void TearDown() override
    {
        if (server)
            server->stop();
        IO::Registry::tearDownService(service);
        service->release();
        IOKitUser::setTransport(nullptr);
    }
    io_connect_t open(uint32_t type = 1, kern_return_t* result = nullptr)
    {
        io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching(kName));
        EXPECT_NE(s, IO_OBJECT_NULL);
        io_connect_t c = IO_OBJECT_NULL;
        const kern_return_t r = IOServiceOpen(s, mach_task_self(), type, &c);
        IOObjectRelease(s);
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, kIOReturnSuccess);
        return c;
    }
    uint64_t add(io_connect_t c, uint64_t a, uint64_t b, kern_return_t* r)
    {
        const uint64_t in[2] = {a, b};
        uint64_t out = 0;
        uint32_t count = 1;
        *r = IOConnectCallScalarMethod(c, 0, in, 2, &out, &count);
        return out;
    }

    TestService* service = nullptr;
    std::string path;
    std::unique_ptr<IO::UserClientServer> server;
};

TEST_P(TransportTest, FindsByNameOpensAndCalls)
{
    EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching("NoSuchService")), IO_OBJECT_NULL);
    kern_return_t r;
    EXPECT_EQ(open(kRefusedType, &r), IO_OBJECT_NULL);
    EXPECT_EQ(r, kIOReturnNotPermitted);
    io_connect_t c = open();
    EXPECT_EQ(add(c, 40, 2, &r), 42u);
    EXPECT_EQ(r, kIOReturnSuccess);
    uint64_t in = 1, out[2];
    uint32_t count = 2;
    EXPECT_EQ(IOConnectCallScalarMethod(c, 0, &in, 1, out, &count), kIOReturnBadArgument);
    EXPECT_EQ(IOConnectCallScalarMethod(c, 77, nullptr, 0, nullptr, nullptr), kIOReturnUnsupported);
    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
    EXPECT_EQ(g_closed.load(), 1);
    EXPECT_EQ(g_died.load(), 0);
    EXPECT_EQ(add(c, 1, 1, &r), 0u);
    EXPECT_EQ(r, MACH_SEND_INVALID_DEST);
}

TEST_P(TransportTest, ABlockingMethodBlocksOnlyItsThread)
{
    io_connect_t c = open();
    const size_t before = KPI::WaitChannels::sleepers(&g_channel);
    auto waiter = std::async(std::launch::async, [&] {
        uint64_t value = 0;
        uint32_t count = 1;
        const kern_return_t r = IOConnectCallScalarMethod(c, 1, nullptr, 0, &value, &count);
        return std::make_pair(r, value);
    });
    KPI::WaitChannels::waitForSleepers(&g_channel, before + 1);
    kern_return_t r;
    EXPECT_EQ(add(c, 2, 3, &r), 5u); // the same connection, another thread: not held up
    const uint64_t value = 99;
    EXPECT_EQ(IOConnectCallScalarMethod(c, 2, &value, 1, nullptr, nullptr), kIOReturnSuccess);
    const auto [result, woken] = waiter.get();
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(woken, 99u);
    IOServiceClose(c);
}

TEST_P(TransportTest, MessagesReachTheReceivePortAndWakeItsDescriptor)
{
    io_connect_t c = open();
    mach_port_t port;
    ASSERT_EQ(IOCreateReceivePort(0, &port), kIOReturnSuccess);
    EXPECT_EQ(IOConnectSetNotificationPort(c, 0, port, 0), kIOReturnSuccess);
    const uint64_t value = 4242;
    EXPECT_EQ(IOConnectCallScalarMethod(c, 3, &value, 1, nullptr, nullptr), kIOReturnSuccess);
    pollfd p{IOReceivePortGetFileDescriptor(port), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, -1), 1);
    struct {
        mach_msg_header_t header;
        uint32_t value;
    } message{};
    uint32_t received = 0;
    EXPECT_EQ(IOReceivePortReceive(port, &message, 10, &received, 0), MACH_RCV_TOO_LARGE);
    EXPECT_EQ(IOReceivePortReceive(port, &message, sizeof(message), &received, -1), MACH_MSG_SUCCESS);
    EXPECT_EQ(received, 28u);
    EXPECT_EQ(message.header.msgh_id, 0x101001);
    EXPECT_EQ(message.header.msgh_local_port, port);
    EXPECT_EQ(message.value, 4242u);
    EXPECT_EQ(poll(&p, 1, 0), 0);
    EXPECT_EQ(IOReceivePortReceive(port, &message, sizeof(message), &received, 0), MACH_RCV_TIMED_OUT);
    IOServiceClose(c);
    mach_port_destroy(mach_task_self(), port);
}

TEST_P(TransportTest, MappedMemoryIsSharedWithTheKernel)
{
    io_connect_t c = open();
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    EXPECT_EQ(IOConnectMapMemory(c, 1, mach_task_self(), &address, &size, kIOMapAnywhere), kIOReturnNoMemory);
    ASSERT_EQ(IOConnectMapMemory(c, 0, mach_task_self(), &address, &size, kIOMapAnywhere), kIOReturnSuccess);
    EXPECT_EQ(size, 4096u);
    EXPECT_STREQ(reinterpret_cast<const char*>(address), "kernel bytes");
    EXPECT_EQ(IOConnectUnmapMemory(c, 0, mach_task_self(), address), kIOReturnSuccess);
    IOServiceClose(c);
}

TEST_P(TransportTest, TheEndOfTheServiceIsTheDeathOfItsConnections)
{
    io_connect_t c = open();
    mach_port_t port;
    IOCreateReceivePort(0, &port);
    IOConnectSetNotificationPort(c, 0, port, 0);
    std::promise<void> died;
    IOConnectSetDeathHandler(c, [&] { died.set_value(); });
    auto waiter = std::async(std::launch::async, [&] {
        uint64_t value = 0;
        uint32_t count = 1;
        return IOConnectCallScalarMethod(c, 1, nullptr, 0, &value, &count);
    });
    KPI::WaitChannels::waitForSleepers(&g_channel, 1);
    IO::Registry::tearDownService(service); // as an unload does: clients die, waiters are woken
    EXPECT_EQ(waiter.get(), kIOReturnAborted);
    died.get_future().wait();
    EXPECT_EQ(g_died.load(), 1);
    EXPECT_FALSE(IOConnectIsAlive(c));
    kern_return_t r;
    add(c, 1, 2, &r);
    EXPECT_EQ(r, MACH_SEND_INVALID_DEST);
    char buffer[64];
    uint32_t received;
    EXPECT_EQ(IOReceivePortReceive(port, buffer, sizeof(buffer), &received, -1), MACH_RCV_PORT_DIED);
    IOServiceClose(c);
    mach_port_destroy(mach_task_self(), port);
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportTest, ::testing::Values(Kind::Direct, Kind::Socket),
                         [](const auto& info) { return info.param == Kind::Direct ? "InProcess" : "Socket"; });

class DirectTransportTest : public TransportTest {};

TEST_P(DirectTransportTest, TheCallerIsTheProcessTheThreadActsFor)
{
    KPI::SimProcessWorld world;
    KPI::SimProcessSpec process;
    process.pid = 777;
    process.uid = 501;
    world.spawn(process);
    io_connect_t c = open();
    uint64_t out[2] = {};
    uint32_t count = 2;
    {
        KPI::ThreadContext::ProcessScope scope(777);
        EXPECT_EQ(IOConnectCallScalarMethod(c, 4, nullptr, 0, out, &count), kIOReturnSuccess);
    }
    EXPECT_EQ(out[0], 777u);
    EXPECT_EQ(out[1], 501u);
    IOServiceClose(c);
}

INSTANTIATE_TEST_SUITE_P(InProcess, DirectTransportTest, ::testing::Values(Kind::Direct));

// Raw frames against the socket server: malformed input is answered, never fatal.
class SocketServerTest : public TransportTest {
protected:
    int connectRaw()
    {
        const int fd = Posix::connectedUnixSocket(path, SOCK_SEQPACKET);
        EXPECT_GE(fd, 0) << path;
        return fd;
    }
    IOReturn replyOf(int fd)
    {
        IOKitWire::Reply r{};
        const ssize_t n = IOKitWire::receivePacket(fd, &r, sizeof(r));
        return n == ssize_t(sizeof(r)) ? r.result : -1;
    }
    // An opened user client's main socket and one call channel, spoken to in raw frames.
    void openRaw(int* main, int* channel)
    {
        *main = connectRaw();
        std::vector<uint8_t> frame(sizeof(IOKitWire::NameRequest) + std::strlen(kName));
        IOKitWire::NameRequest r{IOKitWire::header(IOKitWire::kOpen), 1, uint32_t(std::strlen(kName))};
        std::memcpy(frame.data(), &r, sizeof(r));
        std::memcpy(frame.data() + sizeof(r), kName, std::strlen(kName));
        ASSERT_TRUE(IOKitWire::sendPacket(*main, frame.data(), frame.size()));
        ASSERT_EQ(replyOf(*main), kIOReturnSuccess);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        const IOKitWire::Header attach = IOKitWire::header(IOKitWire::kAttach);
        ASSERT_TRUE(IOKitWire::sendPacket(*main, &attach, sizeof(attach), pair[1]));
        ::close(pair[1]);
        *channel = pair[0];
    }
    void restartWith(const IO::UserClientServer::Limits& limits)
    {
        server->stop();
        server = std::make_unique<IO::UserClientServer>(path, limits);
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
    }
};

// A lookup on a fresh socket: the server's answer, or -1 when the socket was ended instead.
IOReturn lookupOn(int fd)
{
    std::vector<uint8_t> frame(sizeof(IOKitWire::NameRequest) + std::strlen(kName));
    IOKitWire::NameRequest r{IOKitWire::header(IOKitWire::kLookup), 0, uint32_t(std::strlen(kName))};
    std::memcpy(frame.data(), &r, sizeof(r));
    std::memcpy(frame.data() + sizeof(r), kName, std::strlen(kName));
    if (!IOKitWire::sendPacket(fd, frame.data(), frame.size()))
        return -1;
    IOKitWire::Reply reply{};
    return IOKitWire::receivePacket(fd, &reply, sizeof(reply)) == ssize_t(sizeof(reply)) ? reply.result : -1;
}

// Whether the server ends the socket (end of file) within a generous safety limit.
bool endedByServer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char byte;
    return poll(&p, 1, 30000) == 1 && recv(fd, &byte, 1, 0) == 0;
}

TEST_P(SocketServerTest, MalformedFramesAreRefusedWithACode)
{
    const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    for (size_t length : {size_t(1), size_t(8), sizeof(garbage)}) {
        const int fd = connectRaw();
        ASSERT_TRUE(IOKitWire::sendPacket(fd, garbage, length));
        EXPECT_EQ(replyOf(fd), kIOReturnBadArgument) << length;
        ::close(fd);
    }
    int main, channel;
    openRaw(&main, &channel);
    IOKitWire::CallRequest call{};
    call.header = IOKitWire::header(IOKitWire::kCall);
    call.scalarInputCount = 2; // but no scalars follow
    call.scalarOutputCount = 1;
    const IOKitWire::Header unknown{IOKitWire::kMagic, 99, 0};
    IOKitWire::CallRequest huge = call;
    huge.scalarInputCount = 0;
    huge.structureOutputSize = 1u << 30;
    struct Case {
        const void* data;
        size_t size;
    } cases[] = {{&call, sizeof(call)}, {&call, 5}, {&unknown, sizeof(unknown)}, {&huge, sizeof(huge)}, {garbage, 17}};
    for (const Case& c : cases) {
        ASSERT_TRUE(IOKitWire::sendPacket(channel, c.data, c.size));
        EXPECT_EQ(replyOf(channel), kIOReturnBadArgument);
    }
    // The connection still works after all that.
    std::vector<uint8_t> good(sizeof(call) + 16);
    call.scalarInputCount = 2;
    std::memcpy(good.data(), &call, sizeof(call));
    const uint64_t in[2] = {20, 22};
    std::memcpy(good.data() + sizeof(call), in, 16);
    ASSERT_TRUE(IOKitWire::sendPacket(channel, good.data(), good.size()));
    uint8_t buffer[256];
    ASSERT_EQ(IOKitWire::receivePacket(channel, buffer, sizeof(buffer)), ssize_t(sizeof(IOKitWire::Reply) + 8));
    uint64_t sum;
    std::memcpy(&sum, buffer + sizeof(IOKitWire::Reply), 8);
    EXPECT_EQ(sum, 42u);
    ::close(channel);
    ::close(main);
}

TEST_P(SocketServerTest, OnlyASocketPairOfTheSenderBecomesACallChannel)
{
    int main, channel;
    openRaw(&main, &channel);
    // A stream socket, and a socket pair made by another process (its peer is not the sender).
    int stream[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream), 0);
    int carrier[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, carrier), 0);
    const pid_t child = fork();
    if (child == 0) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0)
            _exit(1);
        const char byte = 'x';
        _exit(IOKitWire::sendPacket(carrier[1], &byte, 1, pair[1]) ? 0 : 1);
    }
    char byte;
    int foreign = -1;
    ASSERT_EQ(IOKitWire::receivePacket(carrier[0], &byte, 1, nullptr, &foreign), 1);
    waitpid(child, nullptr, 0);
    ASSERT_GE(foreign, 0);
    const IOKitWire::Header attach = IOKitWire::header(IOKitWire::kAttach);
    for (int fd : {stream[1], foreign}) {
        ASSERT_TRUE(IOKitWire::sendPacket(main, &attach, sizeof(attach), fd));
        EXPECT_EQ(replyOf(main), kIOReturnBadArgument);
    }
    for (int fd : {stream[0], stream[1], carrier[0], carrier[1], foreign, channel, main})
        ::close(fd);
}

TEST_P(SocketServerTest, AClientThatGoesAwayDiesInTheKernel)
{
    int main, channel;
    openRaw(&main, &channel);
    ::close(channel);
    ::close(main);
    // The server notices the end of the main socket on its own thread.
    std::unique_lock lock(g_diedMutex);
    g_diedChanged.wait(lock, [] { return g_died.load() > 0; });
    EXPECT_EQ(g_died.load(), 1);
    EXPECT_EQ(g_closed.load(), 1);
}

// A kernel message can be what lets the last user of a connection go: the connection then ends on its own
// reader thread, which must touch nothing of it afterwards (the sanitizer lane sees any use after the end).
TEST_P(SocketServerTest, AConnectionReleasedFromItsOwnMessageHandlerEndsCleanly)
{
    IOKitUser::SocketTransport transport(path);
    std::shared_ptr<IOKitUser::Connection> held;
    ASSERT_EQ(transport.open(kName, 1, &held), kIOReturnSuccess);
    std::promise<void> ended;
    IOKitUser::Connection* connection = held.get();
    connection->setHandlers([&held](uint32_t, int32_t, const uint8_t*, size_t) { held.reset(); },
                            [&ended] { ended.set_value(); });
    ASSERT_EQ(connection->setNotificationPort(0, 0), kIOReturnSuccess);
    const uint64_t value = 7;
    IOKitUser::CallArguments send;
    send.selector = 3;
    send.scalarInput = &value;
    send.scalarInputCount = 1;
    ASSERT_EQ(connection->call(send), kIOReturnSuccess); // the last use of the connection here
    ended.get_future().wait(); // the reader saw its main socket end after the release
    std::unique_lock lock(g_diedMutex);
    g_diedChanged.wait(lock, [] { return g_died.load() > 0; });
    EXPECT_EQ(g_closed.load(), 1);
}

TEST_P(SocketServerTest, ASocketThatSaysNothingIsDroppedAtItsDeadline)
{
    IO::UserClientServer::Limits limits;
    limits.firstFrameTimeout = std::chrono::milliseconds(50);
    restartWith(limits);
    const int silent = connectRaw();
    EXPECT_TRUE(endedByServer(silent));
    ::close(silent);
    const int fd = connectRaw();
    EXPECT_EQ(lookupOn(fd), kIOReturnSuccess) << "a socket that speaks in time is served";
    ::close(fd);
    // An opened client may stay quiet as long as it likes: only the first frame has a deadline.
    int main, channel;
    openRaw(&main, &channel);
    pollfd p{main, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0) << "the main socket of an open client was ended";
    ::close(channel);
    ::close(main);
}

// One unprivileged user fills its share with silent sockets: its next socket is refused at once, while the
// sockets it holds are served and root still gets in.
TEST_P(SocketServerTest, OneUserCannotTakeEverySocketAndRootKeepsItsRoom)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user";
    IO::UserClientServer::Limits limits;
    limits.maxSockets = 8;
    limits.maxSocketsPerUser = 3;
    limits.reservedForRoot = 2;
    restartWith(limits);
    int results[2], proceed[2];
    ASSERT_EQ(pipe2(results, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(proceed, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        close(proceed[1]);
        char verdict = 'x';
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            int held[3];
            for (int& fd : held)
                fd = Posix::connectedUnixSocket(path, SOCK_SEQPACKET);
            const int extra = Posix::connectedUnixSocket(path, SOCK_SEQPACKET);
            if (extra < 0 || !endedByServer(extra))
                verdict = 'e'; // the socket beyond the user's share was not refused
            else if (lookupOn(held[0]) != kIOReturnSuccess)
                verdict = 'h'; // a socket within the share was not served
            else
                verdict = 'o';
        }
        [[maybe_unused]] ssize_t n = write(results[1], &verdict, 1);
        n = read(proceed[0], &verdict, 1); // hold the sockets until the parent has looked
        _exit(0);
    }
    close(results[1]);
    close(proceed[0]);
    char verdict = 0;
    ASSERT_EQ(read(results[0], &verdict, 1), 1);
    EXPECT_EQ(verdict, 'o');
    const int fd = connectRaw();
    EXPECT_EQ(lookupOn(fd), kIOReturnSuccess) << "root is served while the other user holds its share";
    ::close(fd);
    close(proceed[1]);
    close(results[0]);
    waitpid(child, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Socket, SocketServerTest, ::testing::Values(Kind::Socket));

} // namespace
