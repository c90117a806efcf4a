#include "FWFileManagerExtensions.h"

#include "FWDSettings.h"
#include "QVFileManagerExtensions.h"

#include "foundation/Bundle.h"
#include "foundation/Format.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace FWFileManagerExtensions {

namespace {

const QString kMacOSFolder = QStringLiteral("/Contents/MacOS/");

bool applyAttributes(const QString& path, const QVariantMap& attributes, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    if (attributes.contains(FWFileOwnerAccountID) || attributes.contains(FWFileGroupOwnerAccountID)) {
        const uid_t owner = attributes.contains(FWFileOwnerAccountID) ? uid_t(attributes.value(FWFileOwnerAccountID).toUInt()) : uid_t(-1);
        const gid_t group = attributes.contains(FWFileGroupOwnerAccountID) ? gid_t(attributes.value(FWFileGroupOwnerAccountID).toUInt()) : gid_t(-1);
        if (::lchown(native.constData(), owner, group) != 0) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    if (attributes.contains(FWFilePosixPermissions) &&
        ::chmod(native.constData(), mode_t(attributes.value(FWFilePosixPermissions).toUInt() & 07777)) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool createOne(const QString& path, const QVariantMap& attributes, QString* error)
{
    const mode_t mode = attributes.contains(FWFilePosixPermissions)
                            ? mode_t(attributes.value(FWFilePosixPermissions).toUInt() & 07777)
                            : mode_t(0777);
    if (::mkdir(QFile::encodeName(path).constData(), mode) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return applyAttributes(path, attributes, error);
}

} // namespace

QString executablePathForAppWrapperPath(const QString& bundlePath)
{
    if (bundlePath.isEmpty())
        return {};
    const NS::Ref<NS::Bundle> bundle = NS::Bundle::bundleWithPath(bundlePath);
    if (!bundle)
        return {};
    QString executable = bundle->executablePath();
    if (executable.isEmpty())
        return {};
    static const QString launcher = QStringLiteral("/OmniWeb-Launcher");
    if (bundle->bundleIdentifier() == QLatin1String("com.omnigroup.OmniWeb5") && executable.endsWith(launcher))
        executable.chop(9);
    return executable;
}

QString appWrapperPathForExecutablePath(const QString& executablePath)
{
    if (executablePath.isNull() || !executablePath.contains(kMacOSFolder) ||
        !executablePath.contains(QLatin1String(".app")))
        return {};
    const qsizetype folder = executablePath.lastIndexOf(kMacOSFolder);
    // The executable lies directly in Contents/MacOS: no "/" follows the folder.
    if (folder + kMacOSFolder.size() - 1 != executablePath.lastIndexOf(u'/'))
        return {};
    const QString candidate = executablePath.left(folder);
    if (!QFileInfo::exists(candidate))
        return {};
    QCollator collator;
    if (collator.compare(executablePathForAppWrapperPath(candidate), executablePath) != 0)
        return {};
    return candidate;
}

bool FWFMECreateDirectoryAtPath(const QString& path, bool withIntermediateDirectories, const QVariantMap& attributes,
                                QString* error)
{
    if (QVFileManagerExtensions::directoryExistsAtPath(path, true))
        return true;
    if (!withIntermediateDirectories)
        return createOne(path, attributes, error);
    QString built;
    const QStringList components = path.split(u'/');
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString& component = components[i];
        if (component.isEmpty()) {
            if (i == 0)
                built = QStringLiteral("/");
            continue;
        }
        built = built.isEmpty() ? component : (built.endsWith(u'/') ? built + component : built + u'/' + component);
        QFileInfo info(built);
        if (info.exists()) {
            if (!QVFileManagerExtensions::directoryExistsAtPath(built, true)) {
                FWDLogLine(NS::format("Cannot create directory %@: %@ is not a directory", path, built));
                if (error)
                    *error = QStringLiteral("%1 is not a directory").arg(built);
                return false;
            }
            continue;
        }
        QString why;
        if (!createOne(built, attributes, &why)) {
            FWDLogLine(NS::format("Cannot create directory %@: %@", built, why));
            if (error)
                *error = why;
            return false;
        }
    }
    return true;
}

} // namespace FWFileManagerExtensions
