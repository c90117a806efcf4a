#include "kernel/linux/LinuxFile.h"

#include "kernel/KernelErrors.h"
#include "kernel/linux/LinuxCodeSignature.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace KPI {

namespace {
LinuxFile* fromDescriptor(int fd, const std::string& path);
}

LinuxFile* LinuxFile::open(const std::string& openPath, const std::string& path)
{
    return fromDescriptor(::open(openPath.c_str(), O_RDONLY | O_CLOEXEC), path);
}

LinuxFile* LinuxFile::openNoFollow(const std::string& path)
{
    return fromDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK), path);
}

void LinuxFile::checkSignature() const
{
    std::call_once(m_signatureChecked, [this] {
        if (m_type != VREG)
            return;
        const LinuxSignature signature = LinuxCodeSignature::check(m_fd, m_path);
        if (signature.valid)
            m_signature = std::make_unique<cs_blob>(CS_VALID, makeCodeDirectory(signature.identifier, signature.team));
    });
}

const cs_blob* LinuxFile::codeSignature(uint64_t offset) const
{
    if (offset != 0)
        return nullptr;
    checkSignature();
    return m_signature.get();
}

uint32_t LinuxFile::signatureFlags() const
{
    checkSignature();
    return m_signature ? (CS_VALID | CS_HARD | CS_KILL) : 0;
}

bool LinuxFile::owner(uid_t* uid, uint32_t* mode) const
{
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return false;
    *uid = st.st_uid;
    *mode = st.st_mode & 07777;
    return true;
}

namespace {
LinuxFile* fromDescriptor(int fd, const std::string& path)
{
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
    return LinuxFile::make(fd, path, type);
}
} // namespace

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
