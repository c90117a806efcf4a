// The kernel host's user-client server from an untrusted client: the input chooses a socket (a fresh one,
// an opened connection's main socket, or a call channel) and gives the packets sent on it. Each packet
// carries real credentials; call channels are real socket pairs, so the server's checks run as they do
// against a program.

#include "FuzzSupport.h"
#include "IOKitServiceFixture.h"

#include "iokit/UserClientServer.h"
#include "iokit/user/WireProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

using namespace IOKitWire;

namespace {

std::string g_path;

int connectToServer()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, g_path.c_str(), g_path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits for one packet (the server answers every request it understands as a request); false on time-out
// or end.
bool awaitReply(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1)
        return false;
    uint8_t buffer[kMaxFrame];
    int passed = -1;
    const ssize_t n = receivePacket(fd, buffer, sizeof(buffer), nullptr, &passed);
    if (passed >= 0)
        ::close(passed);
    return n > 0;
}

int openConnection(uint32_t type)
{
    const int fd = connectToServer();
    if (fd < 0)
        return -1;
    const std::string name = FWFuzz::kIOKitServiceName;
    std::string frame(sizeof(NameRequest), '\0');
    NameRequest r{header(kOpen), type, uint32_t(name.size())};
    std::memcpy(frame.data(), &r, sizeof(r));
    frame += name;
    if (!sendPacket(fd, frame.data(), frame.size()) || !awaitReply(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int attachChannel(int main)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    const int on = 1;
    ::setsockopt(pair[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    const Header h = header(kAttach);
    const bool sent = sendPacket(main, &h, sizeof(h), pair[1]);
    ::close(pair[1]);
    if (!sent) {
        ::close(pair[0]);
        return -1;
    }
    return pair[0];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    auto* service = new FWFuzz::FuzzService;
    IO::Registry::startService(service);
    g_path = FWFuzz::socketDirectory() + "/io.sock";
    static IO::UserClientServer server(g_path);
    std::string error;
    if (!server.start(&error)) {
        fprintf(stderr, "cannot start the server: %s\n", error.c_str());
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 3;
    FWFuzz::Chunks chunks(data + 1, size - 1);
    if (mode == 0) { // fresh sockets: one lookup or open request each
        for (int i = 0; i < 4 && !chunks.atEnd(); ++i) {
            const std::string packet = chunks.next();
            const int fd = connectToServer();
            if (fd < 0)
                return 0;
            if (sendPacket(fd, packet.data(), packet.size()))
                awaitReply(fd);
            ::close(fd);
        }
        return 0;
    }
    const int main = openConnection(0);
    if (main < 0)
        return 0;
    if (mode == 1) { // the main socket; a header-sized packet goes with a call channel
        for (int i = 0; i < 16 && !chunks.atEnd(); ++i) {
            const std::string packet = chunks.next();
            int pair[2] = {-1, -1};
            if (packet.size() == sizeof(Header) && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
                sendPacket(main, packet.data(), packet.size(), pair[1]);
                ::close(pair[0]);
                ::close(pair[1]);
            } else {
                sendPacket(main, packet.data(), packet.size());
            }
        }
        // The main socket is read in order: once a channel attached after these packets answers, they are
        // all handled.
        const int channel = attachChannel(main);
        if (channel >= 0) {
            const Header close = header(kClose);
            if (sendPacket(channel, &close, sizeof(close)))
                awaitReply(channel);
            ::close(channel);
        }
    } else { // a call channel: each request gets its reply before the next
        const int channel = attachChannel(main);
        if (channel >= 0) {
            for (int i = 0; i < 64 && !chunks.atEnd(); ++i) {
                const std::string packet = chunks.next();
                if (!sendPacket(channel, packet.data(), packet.size()) || !awaitReply(channel))
                    break;
            }
            ::close(channel);
        }
    }
    ::close(main);
    return 0;
}
