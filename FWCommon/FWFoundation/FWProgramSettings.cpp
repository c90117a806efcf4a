#include "FWProgramSettings.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaximumSettingsSize = 16384;

std::mutex gMutex;
std::optional<QHash<QByteArray, QByteArray>> gSettings;

QHash<QByteArray, QByteArray> readSettings()
{
    QHash<QByteArray, QByteArray> settings;
    const QByteArray path = NS::Paths::resolve(QString::fromLatin1(FWProgramSettingsPath)).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return settings;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0 ||
        st.st_size > kMaximumSettingsSize) {
        ::close(fd);
        NS::Log(QStringLiteral("ignoring the settings file %s: not a root-owned file that only root may change"),
                path);
        return settings;
    }
    QFile file;
    QByteArray text;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        text = file.read(kMaximumSettingsSize);
    else
        ::close(fd);
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        settings.insert(line.left(space), line.mid(space + 1).trimmed());
    }
    return settings;
}

} // namespace

std::optional<QByteArray> FWProgramSetting(const QByteArray& key)
{
    std::lock_guard lock(gMutex);
    if (!gSettings)
        gSettings = readSettings();
    const auto found = gSettings->constFind(key);
    if (found == gSettings->constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QByteArray> FWProgramSettingHexBytes(const QByteArray& key, int bytes)
{
    const std::optional<QByteArray> text = FWProgramSetting(key);
    if (!text)
        return std::nullopt;
    const QByteArray value = QByteArray::fromHex(*text);
    if (text->size() != 2 * bytes || value.size() != bytes || value.toHex() != text->toLower()) {
        NS::Log(QStringLiteral("the settings file has an unreadable %s"), key);
        return std::nullopt;
    }
    return value;
}

void FWForgetProgramSettings()
{
    std::lock_guard lock(gMutex);
    gSettings.reset();
}
