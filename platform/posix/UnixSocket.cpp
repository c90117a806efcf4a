#include "posix/UnixSocket.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Posix {

namespace {

// The address of a path, and the directory descriptor it goes through when the path is long.
class Address {
public:
    Address() = default;
    Address(const Address&) = delete;
    Address& operator=(const Address&) = delete;
    ~Address()
    {
        if (m_dirFd >= 0) {
            const int saved = errno;
            ::close(m_dirFd);
            errno = saved;
        }
    }

    bool set(const std::string& path)
    {
        if (path.empty() || path.find('\0') != std::string::npos) {
            errno = EINVAL;
            return false;
        }
        std::string name = path;
        if (name.size() >= sizeof(m_address.sun_path)) {
            const size_t slash = path.rfind('/');
            const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
            const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
            if (file.empty()) {
                errno = EINVAL;
                return false;
            }
            m_dirFd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_dirFd < 0)
                return false;
            name = "/proc/self/fd/" + std::to_string(m_dirFd) + "/" + file;
            if (name.size() >= sizeof(m_address.sun_path)) {
                errno = ENAMETOOLONG;
                return false;
            }
        }
        m_address.sun_family = AF_UNIX;
        std::memcpy(m_address.sun_path, name.c_str(), name.size() + 1);
        m_length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + 1);
        return true;
    }

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t length() const { return m_length; }

private:
    sockaddr_un m_address{};
    socklen_t m_length = 0;
    int m_dirFd = -1;
};

} // namespace

int bindUnixSocket(int fd, const std::string& path)
{
    Address address;
    if (!address.set(path))
        return -1;
    return ::bind(fd, address.get(), address.length());
}

int connectUnixSocket(int fd, const std::string& path)
{
    Address address;
    if (!address.set(path))
        return -1;
    int rc;
    bool interrupted = false;
    for (;;) {
        rc = ::connect(fd, address.get(), address.length());
        if (rc == 0 || errno != EINTR)
            break;
        interrupted = true;
    }
    if (rc != 0 && interrupted && errno == EISCONN) // the interrupted attempt completed
        return 0;
    return rc;
}

int connectedUnixSocket(const std::string& path, int type)
{
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connectUnixSocket(fd, path) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace Posix
