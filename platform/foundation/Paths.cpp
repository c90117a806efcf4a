#include "foundation/Paths.h"

#include <QDir>
#include <QStringList>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace NS::Paths {

namespace {

// The passwd entry's name and home for a name (or the current uid when the name is empty).
bool lookUpUser(const QString& name, QString* loginName, QString* home)
{
    struct passwd entry;
    struct passwd* result = nullptr;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    int rc;
    if (name.isEmpty()) {
        rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
    } else {
        const QByteArray n = name.toLocal8Bit();
        rc = getpwnam_r(n.constData(), &entry, buffer.data(), buffer.size(), &result);
    }
    if (rc != 0 || !result)
        return false;
    if (loginName)
        *loginName = QString::fromLocal8Bit(result->pw_name);
    if (home)
        *home = QString::fromLocal8Bit(result->pw_dir);
    return true;
}

// Cleans an absolute path: no ".", no empty components, ".." never above "/".
QString cleanAbsolute(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << part;
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

bool isPlainUserName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

} // namespace

QString root()
{
    QString r = qEnvironmentVariable("FERROWALL_ROOT");
    if (r.isEmpty())
        return QStringLiteral("/");
    r = QDir::cleanPath(QDir(r).absolutePath());
    return r.isEmpty() ? QStringLiteral("/") : r;
}

QString resolve(const QString& absolutePath)
{
    if (absolutePath.isEmpty())
        return absolutePath;
    if (!absolutePath.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(absolutePath);
    const QString clean = cleanAbsolute(absolutePath);
    const QString r = root();
    if (r == QLatin1String("/"))
        return clean;
    if (clean == r || clean.startsWith(r + QLatin1Char('/')))
        return clean;
    return clean == QLatin1String("/") ? r : r + clean;
}

QString userName()
{
    QString name;
    if (lookUpUser(QString(), &name, nullptr))
        return name;
    name = qEnvironmentVariable("USER");
    return name.isEmpty() ? QString::number(getuid()) : name;
}

QString homeDirectoryForUser(const QString& user)
{
    if (!isPlainUserName(user))
        return QString();
    if (root() != QLatin1String("/"))
        return resolve(QStringLiteral("/home/") + user);
    QString home;
    if (!lookUpUser(user, nullptr, &home))
        return QString();
    return QDir::cleanPath(home);
}

QString homeDirectory()
{
    if (root() != QLatin1String("/"))
        return resolve(QStringLiteral("/home/") + userName());
    QString home;
    if (lookUpUser(QString(), nullptr, &home) && !home.isEmpty())
        return QDir::cleanPath(home);
    home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : QDir::cleanPath(home);
}

QString expandTilde(const QString& path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString home = user.isEmpty() ? homeDirectory() : homeDirectoryForUser(user);
    if (home.isEmpty())
        return path;
    QString rest = slash < 0 ? QString() : path.mid(slash);
    while (rest.size() > 1 && rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    if (rest == QLatin1String("/"))
        rest.clear();
    return home == QLatin1String("/") && !rest.isEmpty() ? rest : home + rest;
}

QString abbreviateWithTilde(const QString& path)
{
    const QString home = homeDirectory();
    if (home.isEmpty() || home == QLatin1String("/") || path.isEmpty())
        return path;
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == home)
        return QStringLiteral("~");
    if (p.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + p.mid(home.size());
    return path;
}

QString runDirectory()
{
    const QString dir = resolve(QStringLiteral("/var/run/ferrowall"));
    QDir().mkpath(dir);
    return dir;
}

QString temporaryDirectory()
{
    QString dir;
    if (root() == QLatin1String("/")) {
        dir = qEnvironmentVariable("TMPDIR");
        if (dir.isEmpty() || !QDir(dir).exists())
            dir = QStringLiteral("/tmp");
    } else {
        dir = resolve(QStringLiteral("/tmp"));
        QDir().mkpath(dir);
    }
    dir = QDir::cleanPath(dir);
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

} // namespace NS::Paths
