// The control messages of a supervised program's sendmsg, as the kernel host checks them before it sends them
// itself; what passes is then really sent on a loopback datagram socket, as the host would.

#include "kernel/linux/SupervisedMessage.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!KPI::supervisedControlAllowed(data, size) || size == 0)
        return 0;
    static const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<uint8_t> control(data, data + size); // aligned copy, as the host reads it
    char byte = 0;
    iovec v{&byte, 1};
    msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control.data();
    m.msg_controllen = control.size();
    sendmsg(s, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    return 0;
}
