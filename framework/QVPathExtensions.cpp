#include "QVPathExtensions.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace QVPathExtensions {

QString stringWithFileSystemRepresentation(const char* path)
{
    return path ? QFile::decodeName(path) : QString();
}

bool isTrashFolderSubPath(const QString& path)
{
    return path.contains(QLatin1String("/.Trash/")) || path.contains(QLatin1String("/.Trashes/"));
}

bool hasPathPrefix(const QString& path, const QString& prefix)
{
    if (prefix.isEmpty() || !path.startsWith(prefix))
        return false;
    if (path.size() == prefix.size())
        return true;
    return prefix.endsWith(u'/') || path.at(prefix.size()) == u'/';
}

namespace {
constexpr size_t kMaxPath = 1024;
constexpr int kMaxLinks = 33;

void removeLastComponent(std::string& resolved)
{
    if (resolved.size() > 1 && resolved.back() == '/')
        resolved.pop_back();
    const size_t slash = resolved.rfind('/');
    resolved.resize(slash == std::string::npos ? 1 : slash + 1);
    if (resolved.empty())
        resolved = "/";
}

// false: the result would not fit (ENAMETOOLONG).
bool ensureTrailingSlash(std::string& resolved)
{
    if (resolved.back() == '/')
        return true;
    if (resolved.size() + 1 > kMaxPath - 1)
        return false;
    resolved.push_back('/');
    return true;
}
} // namespace

QString stringByResolvingValidSymlinksInPath(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() <= 1)
        return path;
    std::string remaining(bytes.constData() + 1, size_t(bytes.size() - 1));
    if (remaining.size() + 1 > kMaxPath) {
        errno = ENAMETOOLONG;
        return path;
    }
    std::string resolved = "/";
    int links = 0;
    while (!remaining.empty()) {
        const size_t slash = remaining.find('/');
        const std::string component = remaining.substr(0, slash);
        remaining = slash == std::string::npos ? std::string() : remaining.substr(slash + 1);
        if (!ensureTrailingSlash(resolved)) {
            errno = ENAMETOOLONG;
            return path;
        }
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            removeLastComponent(resolved);
            continue;
        }
        if (resolved.size() + component.size() > kMaxPath - 1) {
            errno = ENAMETOOLONG;
            return path;
        }
        resolved += component;
        struct stat st;
        if (lstat(resolved.c_str(), &st) != 0) {
            // Stop resolving: what remains is taken as it stands.
            if (!remaining.empty()) {
                if (resolved.size() + 1 + remaining.size() > kMaxPath - 1) {
                    errno = ENAMETOOLONG;
                    return path;
                }
                resolved += "/" + remaining;
            }
            remaining.clear();
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return path;
            }
            char target[kMaxPath];
            const ssize_t length = readlink(resolved.c_str(), target, sizeof(target) - 1);
            if (length < 0) {
                if (!remaining.empty())
                    resolved += "/" + remaining;
                remaining.clear();
                break;
            }
            std::string next(target, size_t(length));
            if (!next.empty() && next.front() == '/') {
                resolved = "/";
                next.erase(0, 1);
            } else {
                removeLastComponent(resolved);
            }
            if (!remaining.empty())
                next += "/" + remaining;
            if (next.size() + 1 > kMaxPath) {
                errno = ENAMETOOLONG;
                return path;
            }
            remaining = next;
        }
    }
    if (resolved.size() > 1 && resolved.back() == '/')
        resolved.pop_back();
    const QString result = QFile::decodeName(QByteArray::fromStdString(resolved));
    return result == path ? path : result;
}

QString stringByResolvingSymlinksInPathUsingRealpath(const QString& path)
{
    char buffer[PATH_MAX];
    if (!realpath(QFile::encodeName(path).constData(), buffer))
        return path;
    const QString result = QFile::decodeName(buffer);
    return result == path ? path : result;
}

} // namespace QVPathExtensions
