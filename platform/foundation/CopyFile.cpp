#include "foundation/CopyFile.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace NS {

namespace {

class Copier {
public:
    Copier(CopyFileState* state, std::uint32_t flags) : m_state(state), m_flags(flags) {}

    // 0, or -1 with m_error set.
    int copyTop(const QString& source, const QString& destination)
    {
        struct stat st{};
        const bool follow = !(m_flags & COPYFILE_NOFOLLOW_SRC);
        if ((follow ? stat(enc(source).constData(), &st) : lstat(enc(source).constData(), &st)) != 0)
            return fail(errno);
        if (S_ISDIR(st.st_mode) && (m_flags & COPYFILE_RECURSIVE))
            return copyDirectory(source, destination, st);
        if (S_ISDIR(st.st_mode)) {
            if (mkdir(enc(destination).constData(), 0700) != 0 && errno != EEXIST)
                return fail(errno);
            return copyMetadata(source, destination, st, -1, -1);
        }
        return copyItem(source, destination, st, false);
    }

    int error() const { return m_error; }

private:
    // The temporary lives to the end of the full expression, so enc(x).constData() is safe as an argument.
    static QByteArray enc(const QString& p) { return QFile::encodeName(p); }

    int fail(int error)
    {
        m_error = error;
        return -1;
    }

    // Tells the callback; answers its verdict (CONTINUE without a callback).
    int tell(int what, int stage, const QString& source, const QString& destination)
    {
        if (!m_state || !m_state->statusCallback())
            return COPYFILE_CONTINUE;
        return m_state->statusCallback()(what, stage, *m_state, source, destination);
    }

    // An error while copying an item: the callback decides whether the copy goes on.
    int itemError(int what, int error, const QString& source, const QString& destination)
    {
        errno = error;
        const int answer = tell(what, COPYFILE_ERR, source, destination);
        if (answer == COPYFILE_CONTINUE || answer == COPYFILE_SKIP)
            return 0;
        return fail(error);
    }

    int copyDirectory(const QString& source, const QString& destination, const struct stat& st)
    {
        const int answer = tell(COPYFILE_RECURSE_DIR, COPYFILE_START, source, destination);
        if (answer == COPYFILE_SKIP)
            return 0;
        if (answer == COPYFILE_QUIT)
            return fail(ECANCELED);
        if (mkdir(enc(destination).constData(), 0700) != 0 && errno != EEXIST)
            return itemError(COPYFILE_RECURSE_DIR, errno, source, destination);
        DIR* dir = opendir(enc(source).constData());
        if (!dir)
            return itemError(COPYFILE_RECURSE_ERROR, errno, source, destination);
        std::vector<QString> names;
        while (dirent* entry = readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            names.push_back(QFile::decodeName(name));
        }
        closedir(dir);
        for (const QString& name : names) {
            const QString from = source + QLatin1Char('/') + name;
            const QString to = destination + QLatin1Char('/') + name;
            struct stat child{};
            if (lstat(enc(from).constData(), &child) != 0) {
                if (itemError(COPYFILE_RECURSE_ERROR, errno, from, to) != 0)
                    return -1;
                continue;
            }
            const int result = S_ISDIR(child.st_mode) ? copyDirectory(from, to, child) : copyItem(from, to, child, true);
            if (result != 0)
                return -1;
        }
        if (copyMetadata(source, destination, st, -1, -1) != 0)
            return itemError(COPYFILE_RECURSE_DIR, m_error, source, destination);
        if (tell(COPYFILE_RECURSE_DIR_CLEANUP, COPYFILE_FINISH, source, destination) == COPYFILE_QUIT)
            return fail(ECANCELED);
        return 0;
    }

    int copyItem(const QString& source, const QString& destination, const struct stat& st, bool recursive)
    {
        if (recursive) {
            const int answer = tell(COPYFILE_RECURSE_FILE, COPYFILE_START, source, destination);
            if (answer == COPYFILE_SKIP)
                return 0;
            if (answer == COPYFILE_QUIT)
                return fail(ECANCELED);
        }
        const int what = recursive ? COPYFILE_RECURSE_FILE : COPYFILE_COPY_DATA;
        int result = 0;
        if (S_ISLNK(st.st_mode))
            result = copyLink(source, destination, st);
        else if (S_ISREG(st.st_mode))
            result = copyRegularFile(source, destination, st);
        else
            result = fail(ENOTSUP);
        if (result != 0) {
            if (m_error == ECANCELED)
                return -1;
            return itemError(what, m_error, source, destination);
        }
        if (recursive && tell(COPYFILE_RECURSE_FILE, COPYFILE_FINISH, source, destination) == COPYFILE_QUIT)
            return fail(ECANCELED);
        return 0;
    }

    int copyLink(const QString& source, const QString& destination, const struct stat& st)
    {
        std::vector<char> target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlink(enc(source).constData(), target.data(), target.size() - 1);
        if (n < 0)
            return fail(errno);
        target[std::size_t(n)] = 0;
        unlink(enc(destination).constData());
        if (symlink(target.data(), enc(destination).constData()) != 0)
            return fail(errno);
        if (m_flags & COPYFILE_STAT)
            lchown(enc(destination).constData(), st.st_uid, st.st_gid); // permitted only for root: best effort
        return 0;
    }

    int copyRegularFile(const QString& source, const QString& destination, const struct stat& st)
    {
        const int in = open(enc(source).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0)
            return fail(errno);
        const int out = open(enc(destination).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (out < 0) {
            const int e = errno;
            close(in);
            return fail(e);
        }
        int result = 0;
        if (m_flags & COPYFILE_DATA) {
            if (m_state)
                m_state->setCopied(0);
            std::vector<char> buffer(1 << 20);
            std::int64_t copied = 0;
            for (;;) {
                const ssize_t n = read(in, buffer.data(), buffer.size());
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    result = fail(errno);
                    break;
                }
                if (n == 0)
                    break;
                for (ssize_t written = 0; written < n;) {
                    const ssize_t w = write(out, buffer.data() + written, std::size_t(n - written));
                    if (w < 0) {
                        if (errno == EINTR)
                            continue;
                        result = fail(errno);
                        break;
                    }
                    written += w;
                }
                if (result != 0)
                    break;
                copied += n;
                if (m_state)
                    m_state->setCopied(copied);
                const int answer = tell(COPYFILE_COPY_DATA, COPYFILE_PROGRESS, source, destination);
                if (answer == COPYFILE_QUIT) {
                    result = fail(ECANCELED);
                    break;
                }
            }
        }
        if (result == 0)
            result = copyMetadata(source, destination, st, in, out);
        close(in);
        if (close(out) != 0 && result == 0)
            result = fail(errno);
        return result;
    }

    int copyMetadata(const QString& source, const QString& destination, const struct stat& st, int in, int out)
    {
        const QByteArray from = enc(source);
        const QByteArray to = enc(destination);
        if (m_flags & (COPYFILE_XATTR | COPYFILE_ACL)) {
            const ssize_t size = in >= 0 ? flistxattr(in, nullptr, 0) : llistxattr(from.constData(), nullptr, 0);
            if (size > 0) {
                std::vector<char> names(std::size_t(size) + 1);
                const ssize_t got = in >= 0 ? flistxattr(in, names.data(), names.size())
                                            : llistxattr(from.constData(), names.data(), names.size());
                for (ssize_t offset = 0; got > 0 && offset < got;) {
                    const char* name = names.data() + offset;
                    offset += ssize_t(strlen(name)) + 1;
                    const bool isACL = QByteArray(name).startsWith("system.posix_acl");
                    if (isACL ? !(m_flags & COPYFILE_ACL) : !(m_flags & COPYFILE_XATTR))
                        continue;
                    const ssize_t valueSize = in >= 0 ? fgetxattr(in, name, nullptr, 0) : lgetxattr(from.constData(), name, nullptr, 0);
                    if (valueSize < 0)
                        continue;
                    std::vector<char> value(std::size_t(valueSize) + 1);
                    const ssize_t valueGot = in >= 0 ? fgetxattr(in, name, value.data(), value.size())
                                                     : lgetxattr(from.constData(), name, value.data(), value.size());
                    if (valueGot < 0)
                        continue;
                    const int set = out >= 0 ? fsetxattr(out, name, value.data(), std::size_t(valueGot), 0)
                                             : lsetxattr(to.constData(), name, value.data(), std::size_t(valueGot), 0);
                    if (set != 0 && errno != ENOTSUP && errno != EPERM)
                        return fail(errno);
                }
            }
        }
        if (m_flags & COPYFILE_STAT) {
            if (out >= 0) {
                fchown(out, st.st_uid, st.st_gid); // permitted only for root: best effort
                if (fchmod(out, st.st_mode & 07777) != 0)
                    return fail(errno);
                const timespec times[2] = {st.st_atim, st.st_mtim};
                if (futimens(out, times) != 0)
                    return fail(errno);
            } else {
                lchown(to.constData(), st.st_uid, st.st_gid);
                if (chmod(to.constData(), st.st_mode & 07777) != 0)
                    return fail(errno);
                const timespec times[2] = {st.st_atim, st.st_mtim};
                if (utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
                    return fail(errno);
            }
        }
        return 0;
    }

    CopyFileState* m_state;
    std::uint32_t m_flags;
    int m_error = 0;
};

} // namespace

int copyfile(const QString& source, const QString& destination, CopyFileState* state, std::uint32_t flags)
{
    Copier copier(state, flags);
    if (copier.copyTop(source, destination) != 0) {
        errno = copier.error();
        return -1;
    }
    return 0;
}

} // namespace NS
