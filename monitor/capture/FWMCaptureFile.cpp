#include "FWMCaptureFile.h"

#include "foundation/Date.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool writeAll(int fd, const char* data, qsizetype size, int* error)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n == 0 ? EIO : errno;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

FWMCaptureFile::FWMCaptureFile(const QString& path) : m_path(path) {}

FWMCaptureFile::~FWMCaptureFile()
{
    close();
    removeHidden();
    if (m_dir >= 0)
        ::close(m_dir);
}

bool FWMCaptureFile::failWith(int error, const QString& what)
{
    if (m_error == 0) {
        m_error = error ? error : EIO;
        m_errorString = QStringLiteral("%1 %2: %3").arg(what, m_path, errnoText(m_error));
    }
    return false;
}

void FWMCaptureFile::removeHidden()
{
    if (m_hiddenName.isEmpty())
        return;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    ::unlinkat(m_dir, m_hiddenName.constData(), 0);
    m_hiddenName.clear();
}

bool FWMCaptureFile::open(const QByteArray& header)
{
    if (m_fd >= 0 || m_dir >= 0 || m_error)
        return failWith(EINVAL, QStringLiteral("already opened:"));
    const QFileInfo target(m_path);
    m_name = QFile::encodeName(target.fileName());
    if (m_path.isEmpty() || m_name.isEmpty())
        return failWith(EISDIR, QStringLiteral("no file name in"));
    m_dir = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0)
        return failWith(errno, QStringLiteral("cannot open the folder of"));
    mode_t mode = 0666; // less the umask
    bool keepMode = false;
    struct stat existing {};
    if (::fstatat(m_dir, m_name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode))
            return failWith(EISDIR, QStringLiteral("a folder stands at"));
        if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
            return failWith(EEXIST, QStringLiteral("something other than a file stands at"));
        if (S_ISREG(existing.st_mode)) {
            mode = existing.st_mode & 0777; // the replaced file's permissions
            keepMode = true;
        }
    }
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", QRandomGenerator::system()->generate());
        const QByteArray name = '.' + m_name.left(200) + suffix + ".capture";
        m_fd = ::openat(m_dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd >= 0)
            m_hiddenName = name;
        else if (errno != EEXIST)
            return failWith(errno, QStringLiteral("cannot create a new file for"));
    }
    if (m_fd < 0)
        return failWith(EEXIST, QStringLiteral("cannot create a new file for"));
    m_madeNewFile = true;
    int error = 0;
    if (keepMode && ::fchmod(m_fd, mode) != 0) {
        error = errno;
        removeHidden();
        return failWith(error, QStringLiteral("cannot set the permissions of"));
    }
    if (!writeAll(m_fd, header.constData(), header.size(), &error)) {
        removeHidden();
        return failWith(error, QStringLiteral("cannot write"));
    }
    if (::fsync(m_fd) != 0) {
        error = errno;
        removeHidden();
        return failWith(error, QStringLiteral("cannot synchronise"));
    }
    if (::renameat(m_dir, m_hiddenName.constData(), m_dir, m_name.constData()) != 0) {
        error = errno;
        removeHidden();
        return failWith(error, QStringLiteral("cannot put in place"));
    }
    m_hiddenName.clear();
    m_size = header.size();
    m_lastSync = NS::Date::now().timeIntervalSince1970();
    // The new name lasts only once the folder is on disk too (a file system without folder synchronisation
    // answers EINVAL: nothing more can be done there).
    if (::fsync(m_dir) != 0 && errno != EINVAL)
        return failWith(errno, QStringLiteral("cannot synchronise the folder of"));
    return true;
}

bool FWMCaptureFile::write(const QByteArray& data)
{
    if (m_error)
        return false;
    if (m_fd < 0)
        return failWith(EBADF, QStringLiteral("not open for writing:"));
    int error = 0;
    if (!writeAll(m_fd, data.constData(), data.size(), &error))
        return failWith(error, QStringLiteral("cannot write"));
    m_size += data.size();
    return true;
}

bool FWMCaptureFile::synchroniseIfDue()
{
    if (m_error || m_fd < 0)
        return !m_error;
    const double now = NS::Date::now().timeIntervalSince1970();
    if (now - m_lastSync < kSyncInterval && now >= m_lastSync)
        return true;
    m_lastSync = now;
    if (::fdatasync(m_fd) != 0)
        return failWith(errno, QStringLiteral("cannot synchronise"));
    return true;
}

bool FWMCaptureFile::close()
{
    if (m_fd < 0)
        return !m_error;
    if (!m_error && ::fsync(m_fd) != 0)
        failWith(errno, QStringLiteral("cannot synchronise"));
    // Linux releases the descriptor even when close reports an error: never retry it.
    if (::close(m_fd) != 0)
        failWith(errno, QStringLiteral("cannot close"));
    m_fd = -1;
    return !m_error;
}
