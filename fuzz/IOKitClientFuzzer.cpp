// The programs' side of IOKit from an untrusted (or broken) kernel host: a fake host answers every request
// of the socket transport with the input's next packet (replies, asynchronous messages, anything), and ends
// every socket when the input is used up. The client looks a service up, opens it, calls methods of every
// shape, sets its notification port, maps memory and closes.

#include "FuzzSupport.h"

#include "iokit/user/SocketTransport.h"
#include "iokit/user/WireProtocol.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <vector>

using namespace IOKitWire;

namespace {

std::string g_path;
int g_listener = -1;

// Serves the client's sockets until `stop` becomes readable; once the input is used up, each request ends
// its socket.
void fakeHost(FWFuzz::Chunks* chunks, int stop)
{
    std::vector<int> sockets;
    bool sentMessage = false;
    for (;;) {
        std::vector<pollfd> polls{{stop, POLLIN, 0}, {g_listener, POLLIN, 0}};
        for (int fd : sockets)
            polls.push_back({fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), 5000) <= 0 || polls[0].revents)
            break;
        if (polls[1].revents & POLLIN) {
            const int fd = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                sockets.push_back(fd);
        }
        std::vector<int> ended;
        for (size_t i = 2; i < polls.size(); ++i) {
            if (!polls[i].revents)
                continue;
            const int fd = polls[i].fd;
            uint8_t buffer[kMaxFrame];
            int passed = -1;
            const ssize_t n = receivePacket(fd, buffer, sizeof(buffer), nullptr, &passed);
            if (passed >= 0)
                sockets.push_back(passed); // a call channel
            if (n <= 0) {
                ended.push_back(fd);
                continue;
            }
            const Header* h = reinterpret_cast<const Header*>(buffer);
            if (size_t(n) >= sizeof(Header) && h->kind == kAttach)
                continue; // attaching answers nothing
            if (chunks->atEnd()) { // out of answers: the host ends this socket
                ended.push_back(fd);
                continue;
            }
            std::string packet = chunks->next();
            sendPacket(fd, packet.data(), packet.size());
            if (!sentMessage && size_t(n) >= sizeof(Header) && h->kind == kOpen && !chunks->atEnd()) {
                // An asynchronous message on the main socket of the opened connection.
                packet = chunks->next();
                sendPacket(fd, packet.data(), packet.size(), -1, true);
                sentMessage = true;
            }
        }
        for (int fd : ended) {
            sockets.erase(std::find(sockets.begin(), sockets.end(), fd));
            ::close(fd);
        }
    }
    for (int fd : sockets)
        ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    g_path = FWFuzz::socketDirectory() + "/host.sock";
    ::unlink(g_path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, g_path.c_str(), g_path.size() + 1);
    g_listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(g_listener, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    if (::bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(g_listener, 64) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FWFuzz::Chunks chunks(data, size);
    int stop[2];
    if (::pipe(stop) != 0)
        return 0;
    std::thread host(fakeHost, &chunks, stop[0]);
    {
        IOKitUser::SocketTransport transport(g_path);
        transport.lookup("FuzzIOService");
        std::shared_ptr<IOKitUser::Connection> connection;
        if (transport.open("FuzzIOService", 1, &connection) == kIOReturnSuccess && connection) {
            connection->setHandlers(
                [](uint32_t, int32_t, const uint8_t* body, size_t length) {
                    volatile uint8_t sum = 0; // reads the whole body: it must lie inside the packet
                    for (size_t i = 0; i < length; ++i)
                        sum = sum + body[i];
                },
                [] {});
            uint64_t scalarsIn[kMaxScalars] = {1, 2, 3};
            uint64_t scalarsOut[kMaxScalars] = {};
            uint8_t structIn[64] = {1};
            std::vector<uint8_t> structOut(kMaxStructureSize);
            const struct {
                uint32_t scalarsIn, structIn, scalarsOut, structOut;
            } shapes[] = {{2, 0, 1, 0}, {0, 64, 0, 64}, {1, 16, 2, 16}, {0, 0, 0, uint32_t(kMaxStructureSize)},
                          {16, 0, 16, 0}};
            for (const auto& shape : shapes) {
                IOKitUser::CallArguments a{};
                a.selector = 1;
                a.scalarInput = scalarsIn;
                a.scalarInputCount = shape.scalarsIn;
                a.structureInput = shape.structIn ? structIn : nullptr;
                a.structureInputSize = shape.structIn;
                a.scalarOutput = scalarsOut;
                a.scalarOutputCount = shape.scalarsOut;
                a.structureOutput = shape.structOut ? structOut.data() : nullptr;
                a.structureOutputSize = shape.structOut;
                connection->call(a);
            }
            connection->setNotificationPort(0, 7);
            int fd = -1;
            uint64_t length = 0;
            if (connection->mapMemory(0, 0, &fd, &length) == kIOReturnSuccess && fd >= 0)
                ::close(fd);
            connection->close();
            connection->alive();
        }
        const char end = 1;
        (void)!::write(stop[1], &end, 1);
        host.join();
        connection.reset();
    }
    ::close(stop[0]);
    ::close(stop[1]);
    return 0;
}
