#include "kernel/linux/LinuxFile.h"

#include "kernel/KernelErrors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KPI {

LinuxFile* LinuxFile::open(const std::string& openPath, const std::string& path)
{
    const int fd = ::open(openPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    vtype type = VNON;
    if (fstat(fd, &st) == 0) {
        if (S_ISREG(st.st_mode))
            type = VREG;
        else if (S_ISDIR(st.st_mode))
            type = VDIR;
        else if (S_ISLNK(st.st_mode))
            type = VLNK;
        else if (S_ISCHR(st.st_mode))
            type = VCHR;
        else if (S_ISBLK(st.st_mode))
            type = VBLK;
        else if (S_ISFIFO(st.st_mode))
            type = VFIFO;
        else if (S_ISSOCK(st.st_mode))
            type = VSOCK;
    }
    return new LinuxFile(fd, path, type);
}

LinuxFile::LinuxFile(int fd, std::string path, vtype type) : m_fd(fd), m_path(std::move(path)), m_type(type) {}

LinuxFile::~LinuxFile() { ::close(m_fd); }

int LinuxFile::read(uint64_t offset, void* buffer, size_t length, size_t* done)
{
    *done = 0;
    auto* out = static_cast<char*>(buffer);
    while (*done < length) {
        const ssize_t n = pread(m_fd, out + *done, length - *done, off_t(offset + *done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return kEIO;
        }
        if (n == 0)
            break;
        *done += size_t(n);
    }
    return 0;
}

} // namespace KPI
