#include "foundation/DurableFile.h"

#include "posix/ProcessStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/fsuid.h>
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

// The identity the kernel checks file access against (a daemon writing a user's file has switched it).
uid_t fileSystemUser() { return uid_t(::setfsuid(uid_t(-1))); }

// Whether a link may be written through. Whoever can put a link at a name decides where a write through it
// lands: a link another user planted in a shared folder (a capture's name in /tmp) would make the writer
// replace a file only the writer may write. The kernel's own guard (protected_symlinks) covers opens in
// sticky, world-writable folders, not the rename that puts our file in place. So a link is followed only
// when its owner is trusted as much as the folder itself: the writer, root, or the folder's owner where
// nobody else may write the folder.
bool mayFollowLink(const struct stat& link, const struct stat& folder)
{
    if (link.st_uid == fileSystemUser() || link.st_uid == 0)
        return true;
    return link.st_uid == folder.st_uid && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The wall-clock second this process started; a temporary file older than that and not locked is left over
// from a writer that is gone.
time_t processStartTime()
{
    static const time_t started = [] {
        const time_t now = ::time(nullptr);
        const time_t second = Posix::processStartSecond(::getpid());
        return second < 0 ? now : std::min(now, second);
    }();
    return started;
}

// A temporary file's name as `open` makes it: ".<name>.<8 hex digits>.tmp".
bool isTemporaryName(const char* name)
{
    const size_t length = std::strlen(name);
    constexpr size_t tail = 1 + 8 + 4; // ".xxxxxxxx.tmp"
    if (length < 2 + tail || name[0] != '.' || std::strcmp(name + length - 4, ".tmp") != 0 || name[length - tail] != '.')
        return false;
    for (size_t i = length - tail + 1; i < length - 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// A writer killed between its temporary file and the rename leaves the temporary behind, and nothing else
// would ever remove it. The first write into a folder in a process removes such files of the writer's own
// user: older than this process, and not locked (a live writer holds a lock on its temporary file until it is
// put in place, so one that is slow or idle keeps its file).
void sweepStaleTemporaries(int directory, const QString& path)
{
    static std::mutex mutex;
    static std::set<QString> swept;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(path).second)
            return;
    }
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    const time_t started = processStartTime();
    const uid_t user = fileSystemUser();
    while (const struct dirent* entry = ::readdir(entries)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat info {};
        if (::fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != user || info.st_mtime >= started)
            continue;
        const int fd = ::openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(directory, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(entries);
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
    if (!m_options.noFollow && m_options.existing == Existing::Replace && !resolveLinks())
        return false;
    const QFileInfo target(m_targetPath);
    m_name = QFile::encodeName(target.fileName());
    if (m_name.isEmpty())
        return failWith(EISDIR, QStringLiteral("no file name in"));
    m_dir = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0)
        return failWith(errno, QStringLiteral("cannot open the folder of"));
    sweepStaleTemporaries(m_dir, target.absolutePath());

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
        if (m_fd >= 0) {
            m_tempName = name;
            // Held until the file is put in place or removed: the sweep above leaves a locked file alone.
            ::flock(m_fd, LOCK_EX | LOCK_NB);
        } else if (errno != EEXIST)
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

bool DurableFile::resolveLinks()
{
    // One link at a time, each judged in its own folder; the link is read through a descriptor of the link
    // itself, so the owner checked is the owner of the text followed.
    QString path = QFileInfo(m_path).absoluteFilePath();
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(path);
        const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            m_targetPath = path; // open() reports the missing folder
            return true;
        }
        const QByteArray name = QFile::encodeName(info.fileName());
        const int link = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat linkInfo {};
        struct stat folderInfo {};
        if (link < 0 || ::fstat(link, &linkInfo) != 0 || !S_ISLNK(linkInfo.st_mode)) {
            if (link >= 0)
                ::close(link);
            ::close(folder);
            m_targetPath = path;
            return true;
        }
        const bool trusted = ::fstat(folder, &folderInfo) == 0 && mayFollowLink(linkInfo, folderInfo);
        char target[4096];
        const ssize_t length = trusted ? ::readlinkat(link, "", target, sizeof target) : -1;
        ::close(link);
        ::close(folder);
        if (!trusted)
            return failWith(EPERM, QStringLiteral("refused to write through a link another user owns at"));
        if (length <= 0 || size_t(length) >= sizeof target)
            return failWith(length < 0 ? errno : ENAMETOOLONG, QStringLiteral("cannot read the symbolic link"));
        const QString text = QFile::decodeName(QByteArray(target, int(length)));
        path = QDir::cleanPath(QDir::isAbsolutePath(text) ? text : info.absolutePath() + QLatin1Char('/') + text);
    }
    return failWith(ELOOP, QStringLiteral("too many symbolic links at"));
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
