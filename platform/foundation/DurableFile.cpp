#include "foundation/DurableFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NS {

namespace {

QString durableErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

int closeDurably(int fd)
{
    // Linux releases the descriptor even when close reports an error: never retry it.
    return ::close(fd) == 0 ? 0 : errno;
}

} // namespace

DurableFile::DurableFile(const QString& path) : DurableFile(path, Options{}) {}

DurableFile::DurableFile(const QString& path, Options options) : m_path(path), m_targetPath(path), m_options(options) {}

DurableFile::~DurableFile()
{
    if (!m_committed)
        cancel();
    if (m_dir >= 0)
        ::close(m_dir);
}

bool DurableFile::failWith(int error, const QString& what)
{
    if (m_error == 0) {
        m_error = error ? error : EIO;
        m_errorString = QStringLiteral("%1 %2: %3").arg(what, m_path, durableErrnoText(m_error));
    }
    return false;
}

void DurableFile::fail(int error, const QString& what) { failWith(error, what); }

void DurableFile::removeTemporary()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_dir >= 0 && !m_tempName.isEmpty())
        ::unlinkat(m_dir, m_tempName.constData(), 0);
    m_tempName.clear();
}

void DurableFile::cancel() { removeTemporary(); }

bool DurableFile::open()
{
    if (m_fd >= 0 || m_committed)
        return failWith(EINVAL, QStringLiteral("already opened"));
    if (m_path.isEmpty())
        return failWith(ENOENT, QStringLiteral("no path to write"));
    if (!m_options.noFollow && m_options.existing == Existing::Replace && QFileInfo(m_path).isSymLink()) {
        const QString target = QFileInfo(m_path).symLinkTarget();
        if (!target.isEmpty())
            m_targetPath = target;
    }
    const QFileInfo target(m_targetPath);
    m_name = QFile::encodeName(target.fileName());
    if (m_name.isEmpty())
        return failWith(EISDIR, QStringLiteral("no file name in"));
    m_dir = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0)
        return failWith(errno, QStringLiteral("cannot open the folder of"));

    int mode = m_options.mode;
    struct stat existing {};
    if (::fstatat(m_dir, m_name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode))
            return failWith(EISDIR, QStringLiteral("a folder stands at"));
        // Only a file (or, asked for, a link itself) is ever replaced: never a device, a FIFO or a socket.
        if (!S_ISREG(existing.st_mode) && !(S_ISLNK(existing.st_mode) && m_options.noFollow))
            return failWith(EEXIST, QStringLiteral("something other than a file stands at"));
        if (mode < 0 && S_ISREG(existing.st_mode))
            mode = int(existing.st_mode & 07777);
    }
    // A hidden name beside the file, unique by a random suffix; an interrupted write leaves only such a name.
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", QRandomGenerator::system()->generate());
        QByteArray name = '.' + m_name.left(200) + suffix + ".tmp";
        m_fd = ::openat(m_dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        mode >= 0 ? mode_t(mode) : mode_t(0666));
        if (m_fd >= 0)
            m_tempName = name;
        else if (errno != EEXIST)
            return failWith(errno, QStringLiteral("cannot create a temporary file for"));
    }
    if (m_fd < 0)
        return failWith(EEXIST, QStringLiteral("cannot create a temporary file for"));
    // The umask may have taken bits that the replaced file had, or a private file asks for exactly its own.
    if (mode >= 0 && ::fchmod(m_fd, mode_t(mode)) != 0) {
        const int e = errno;
        removeTemporary();
        return failWith(e, QStringLiteral("cannot set the permissions of"));
    }
    return true;
}

bool DurableFile::write(const char* data, qsizetype size)
{
    if (m_error)
        return false;
    if (m_fd < 0)
        return failWith(EBADF, QStringLiteral("not open for writing:"));
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failWith(n == 0 ? EIO : errno, QStringLiteral("cannot write"));
        done += n;
        m_size += n;
    }
    return true;
}

bool DurableFile::commit()
{
    if (m_committed)
        return true;
    if (m_fd < 0 && !m_error)
        failWith(EBADF, QStringLiteral("not open for writing:"));
    if (!m_error && ::fsync(m_fd) != 0)
        failWith(errno, QStringLiteral("cannot synchronise"));
    if (m_fd >= 0) {
        const int closed = closeDurably(m_fd);
        m_fd = -1;
        if (closed)
            failWith(closed, QStringLiteral("cannot close"));
    }
    if (m_error) {
        removeTemporary();
        return false;
    }
    int renamed;
    if (m_options.existing == Existing::Keep)
        renamed = ::renameat2(m_dir, m_tempName.constData(), m_dir, m_name.constData(), RENAME_NOREPLACE);
    else
        renamed = ::renameat(m_dir, m_tempName.constData(), m_dir, m_name.constData());
    if (renamed != 0) {
        const int e = errno;
        removeTemporary();
        return failWith(e, e == EEXIST ? QStringLiteral("something already stands at")
                                       : QStringLiteral("cannot put in place"));
    }
    m_tempName.clear();
    m_committed = true;
    // The rename lasts only once the folder is on disk too. (A file system without folder synchronisation
    // answers EINVAL: nothing more can be done there.)
    if (::fsync(m_dir) != 0 && errno != EINVAL)
        return failWith(errno, QStringLiteral("cannot synchronise the folder of"));
    return true;
}

bool DurableFile::writeFile(const QString& path, const QByteArray& data, QString* error)
{
    return writeFile(path, data, Options{}, error);
}

bool DurableFile::writeFile(const QString& path, const QByteArray& data, Options options, QString* error)
{
    DurableFile file(path, options);
    if (file.open() && file.write(data) && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

QString keepFileAside(int directory, const QString& name, const QString& extension)
{
    const QByteArray from = QFile::encodeName(name);
    for (int attempt = 1; attempt < 1000; ++attempt) {
        QString kept = name + QLatin1Char('.') + extension;
        if (attempt > 1)
            kept += QLatin1Char('-') + QString::number(attempt);
        if (::renameat2(directory, from.constData(), directory, QFile::encodeName(kept).constData(), RENAME_NOREPLACE) == 0)
            return kept;
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

QString keepFileAside(const QString& path, const QString& extension)
{
    const QFileInfo info(path);
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return {};
    const QString kept = keepFileAside(dir, info.fileName(), extension);
    const int saved = errno;
    if (!kept.isEmpty())
        ::fsync(dir);
    ::close(dir);
    errno = saved;
    return kept.isEmpty() ? QString() : info.absolutePath() + QLatin1Char('/') + kept;
}

} // namespace NS
