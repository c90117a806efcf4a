#include "kernelhost/ControlProtocol.h"

#include "iokit/user/WireProtocol.h"
#include "posix/UnixSocket.h"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace KernelHost {

bool controlRequest(ControlOperation operation, const std::string& argument, int* status, std::string* text)
{
    const std::string path = IOKitWire::controlSocketPath();
    if (argument.size() > kMaxControlArgument) {
        *text = "argument too long";
        return false;
    }
    const int fd = Posix::connectedUnixSocket(path, SOCK_SEQPACKET);
    if (fd < 0) {
        *text = "cannot reach kernelhost at " + path + " (is it running?)";
        return false;
    }
    std::vector<uint8_t> frame(sizeof(ControlRequest) + argument.size());
    const ControlRequest r{kControlMagic, operation, static_cast<uint32_t>(argument.size()), 0};
    std::memcpy(frame.data(), &r, sizeof(r));
    std::memcpy(frame.data() + sizeof(r), argument.data(), argument.size());
    std::vector<uint8_t> buffer(IOKitWire::kMaxFrame);
    ssize_t n = -1;
    if (IOKitWire::sendPacket(fd, frame.data(), frame.size()))
        n = IOKitWire::receivePacket(fd, buffer.data(), buffer.size());
    close(fd);
    ControlReply reply{};
    if (n < ssize_t(sizeof(reply))) {
        *text = "kernelhost gave no answer";
        return false;
    }
    std::memcpy(&reply, buffer.data(), sizeof(reply));
    if (reply.magic != kControlMagic || reply.textLength != size_t(n) - sizeof(reply)) {
        *text = "kernelhost gave a malformed answer";
        return false;
    }
    *status = reply.status;
    text->assign(reinterpret_cast<const char*>(buffer.data() + sizeof(reply)), reply.textLength);
    return true;
}

std::string kextstatHeader()
{
    return "Index Refs Address            Size       Wired      Name (Version) <Linked Against>";
}

std::string kextstatLine(const LoadedKext& k)
{
    char address[32], size[32];
    std::snprintf(address, sizeof(address), "0x%016lx", static_cast<unsigned long>(k.address));
    std::snprintf(size, sizeof(size), "0x%lx", static_cast<unsigned long>(k.size));
    char line[512];
    std::snprintf(line, sizeof(line), "%5u %4u %-18s %-10s %-10s %s (%s)", k.tag, k.references, address, size, size,
                  k.identifier.c_str(), k.version.c_str());
    return line;
}

} // namespace KernelHost
