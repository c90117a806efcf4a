#include "iokit/user/WireProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace IOKitWire {

bool sendPacket(int socket, const void* data, size_t size, int fd, bool dontWait)
{
    iovec iov{const_cast<void*>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int))];
    std::memset(control, 0, sizeof(control));
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(ucred)) + (fd >= 0 ? CMSG_SPACE(sizeof(int)) : 0);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_CREDENTIALS;
    c->cmsg_len = CMSG_LEN(sizeof(ucred));
    const ucred own{getpid(), getuid(), getgid()};
    std::memcpy(CMSG_DATA(c), &own, sizeof(own));
    if (fd >= 0) {
        c = CMSG_NXTHDR(&msg, c);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    for (;;) {
        const ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0));
        if (n == static_cast<ssize_t>(size))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

ssize_t receivePacket(int socket, void* buffer, size_t capacity, Credentials* credentials, int* fd)
{
    if (credentials)
        *credentials = Credentials{};
    if (fd)
        *fd = -1;
    iovec iov{buffer, capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n;
    do
        n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred)) && credentials) {
            ucred u;
            std::memcpy(&u, CMSG_DATA(c), sizeof(u));
            *credentials = Credentials{u.pid, u.uid, u.gid};
        } else if (c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                if (fd && *fd < 0)
                    *fd = passed;
                else
                    ::close(passed);
            }
        }
    }
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        if (fd && *fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
        return -2;
    }
    return n;
}

std::string runDirectory()
{
    const char* root = std::getenv("FERROWALL_ROOT");
    std::string r = (root && *root) ? root : "/";
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    if (r == "/")
        r.clear();
    return r + "/var/run/ferrowall";
}

std::string ioKitSocketPath() { return runDirectory() + "/kernelhost.iokit"; }
std::string controlSocketPath() { return runDirectory() + "/kernelhost.control"; }

} // namespace IOKitWire
