#include "FWDConfigurationEnvironment.h"

#include "FWInstalledPaths.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Looks up a user's name and home folder in the user database.
bool lookUpUser(quint32 uid, QString* name, QString* home, gid_t* gid = nullptr)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return false;
    if (name)
        *name = QString::fromLocal8Bit(entry.pw_name);
    if (home)
        *home = QString::fromLocal8Bit(entry.pw_dir);
    if (gid)
        *gid = entry.pw_gid;
    return true;
}

QString defaultHomeDirectoryOfUser(quint32 uid)
{
    QString name, home;
    const bool known = lookUpUser(uid, &name, &home);
    if (NS::Paths::root() != QLatin1String("/"))
        return NS::Paths::resolve(QStringLiteral("/home/") + (known ? name : QString::number(uid)));
    return known ? QDir::cleanPath(home) : QString();
}

} // namespace

FWDConfigurationKeys FWDConfigurationKeys::defaults()
{
    FWDConfigurationKeys keys;
    keys.mainDigestSuffix = hex("ef53baa87bbce7d25d23e85aaa90e89dab95627d1eeb7ab167379cc94b0efb57507e2f9e1423fb06f479");
    keys.factoryCipherKey = hex("0d889ba21b628ee019015d43173f633a");
    keys.factoryDigestKey = hex("dc2b83ae40800d2059730ac693d7cc86a58344916048b1d01e37c278b23e369d15767e5493afc6544cc88"
                                "c50303d4b8cc48676959f515bc19c22103980e643968ae38f");
    keys.newInstallMarkerSeed = hex("c6f0dc9a16b3c2b5");
    return keys;
}

std::vector<int> FWDConfigurationKeys::parse(const QByteArray& text)
{
    struct Entry {
        const char* name;
        QByteArray FWDConfigurationKeys::*field;
        int size;
    };
    static const Entry entries[] = {
        {"MainDigestSuffix", &FWDConfigurationKeys::mainDigestSuffix, 42},
        {"FactoryCipherKey", &FWDConfigurationKeys::factoryCipherKey, 16},
        {"FactoryDigestKey", &FWDConfigurationKeys::factoryDigestKey, 67},
        {"NewInstallMarkerSeed", &FWDConfigurationKeys::newInstallMarkerSeed, 8},
    };
    std::vector<int> bad;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        // The daemon's own settings share the file; they are read elsewhere.
        if (parts.size() == 2 && FWDDaemonSettingValues::isSettingName(parts[0]))
            continue;
        bool ok = false;
        if (parts.size() == 2) {
            for (const Entry& e : entries) {
                if (parts[0] != e.name)
                    continue;
                const QByteArray& digits = parts[1];
                bool allHex = digits.size() == 2 * e.size;
                for (char c : digits)
                    allHex = allHex && std::isxdigit(static_cast<unsigned char>(c));
                if (allHex) {
                    this->*e.field = QByteArray::fromHex(digits);
                    ok = true;
                }
            }
        }
        if (!ok)
            bad.push_back(i + 1);
    }
    return bad;
}

bool FWDReadTrustedSettingsFile(const QString& path, QByteArray* text)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return false;
    struct stat st {};
    bool trusted = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                   !(st.st_mode & (S_IWGRP | S_IWOTH)) && st.st_size <= 16384;
    if (trusted) {
        text->resize(st.st_size);
        trusted = ::read(fd, text->data(), text->size()) == text->size();
    }
    if (fd >= 0)
        ::close(fd);
    if (!trusted) {
        text->clear();
        NS::Log(QStringLiteral("ignoring the settings file %@: not a root-owned file that only root may change"), path);
    }
    return trusted;
}

bool FWDConfigurationEnvironment::loadKeysFromSettingsFile(const QString& path, FWDConfigurationKeys* keys)
{
    QByteArray text;
    if (!FWDReadTrustedSettingsFile(path, &text))
        return false;
    for (int line : keys->parse(text))
        NS::Log(QStringLiteral("settings file %@: line %d does not parse"), path, line);
    return true;
}

bool FWDDaemonSettingValues::isSettingName(const QByteArray& name)
{
    return name == "UnregisteredSessionLimit" || name == "GeneralAlertQueueLimit" || name == "SetupAssistantDomains"
        || name == "ConfigurationFileLimit";
}

FWDDaemonSettingValues FWDDaemonSettingValues::parse(const QByteArray& text, const QString& pathForLog)
{
    FWDDaemonSettingValues values;
    auto positive = [](const QByteArray& digits, qlonglong limit) -> std::optional<qlonglong> {
        bool ok = false;
        const qlonglong value = digits.toLongLong(&ok);
        if (!ok || value <= 0 || value > limit)
            return std::nullopt;
        return value;
    };
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QList<QByteArray> parts = lines[i].simplified().split(' ');
        if (parts.size() != 2 || !isSettingName(parts[0]))
            continue;
        bool ok = true;
        if (parts[0] == "UnregisteredSessionLimit") {
            const auto value = positive(parts[1], 1 << 20);
            ok = value.has_value();
            if (ok)
                values.unregisteredSessionLimit = qsizetype(*value);
        } else if (parts[0] == "GeneralAlertQueueLimit") {
            const auto value = positive(parts[1], 1 << 20);
            ok = value.has_value();
            if (ok)
                values.generalAlertQueueLimit = int(*value);
        } else if (parts[0] == "ConfigurationFileLimit") {
            const auto value = positive(parts[1], FWDConfigurationEnvironment{}.maximumFileSize);
            ok = value && *value >= MinimumConfigurationFileLimit;
            if (ok)
                values.configurationFileLimit = qsizetype(*value);
        } else {
            // Domain names: letters, digits, hyphens and dots, no empty label.
            QStringList domains;
            for (const QByteArray& domain : parts[1].split(',')) {
                const QString name = QString::fromLatin1(domain).toLower();
                const bool plain = !name.isEmpty() && !name.startsWith(QLatin1Char('.')) &&
                                   !name.endsWith(QLatin1Char('.')) && !name.contains(QLatin1String("..")) &&
                                   std::all_of(name.begin(), name.end(), [](QChar c) {
                                       return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                                              (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                                              c == QLatin1Char('-') || c == QLatin1Char('.');
                                   });
                ok = ok && plain;
                domains.append(name);
            }
            if (ok)
                values.setupAssistantDomainSuffixes = domains;
        }
        if (!ok)
            NS::Log(QStringLiteral("settings file %@: line %d: the value of %@ is not valid; the default is used"),
                    pathForLog, i + 1, QString::fromLatin1(parts[0]));
    }
    return values;
}

FWDDaemonSettingValues FWDDaemonSettingValues::read(const QString& settingsPath)
{
    QByteArray text;
    if (!FWDReadTrustedSettingsFile(settingsPath, &text))
        return {};
    return parse(text, settingsPath);
}

FWDConfigurationEnvironment FWDConfigurationEnvironment::makeDefault()
{
    FWDConfigurationEnvironment env;
    env.keys = FWDConfigurationKeys::defaults();
    loadKeysFromSettingsFile(NS::Paths::resolve(QString::fromLatin1(kFWDSettingsPath)), &env.keys);
    env.configurationFolderPath = NS::Paths::resolve(QStringLiteral("/Library/Application Support/Ferrowall"));
    env.configurationFilePath = env.configurationFolderPath + QStringLiteral("/Configuration.fwconfig");
    env.previousConfigurationFilePath = env.configurationFolderPath + QStringLiteral("/Ferrowall2.settings");
    env.secondFolderPath = NS::Paths::resolve(QStringLiteral("/Library/Ferrowall/Daemon"));
    env.userConfigurationFolderPath = QStringLiteral("Library/Application Support/Ferrowall");
    env.userConfigurationFilePath = env.userConfigurationFolderPath + QStringLiteral("/Configuration.fwconfig");
    env.previousUserConfigurationFilePath = QStringLiteral("Library/Preferences/io.quorv.Ferrowall2.settings");
    env.factoryResourcePath = NS::Paths::resolve(FWInstalledDaemonPath() + QStringLiteral("/Contents/Resources/factory.xpl"));
    env.bundleIdentifier = QStringLiteral("io.quorv.ferrowalld");
    env.sharedStore = [] { return static_cast<FWDConfigurationStore*>(nullptr); };
    env.homeDirectoryOfUser = defaultHomeDirectoryOfUser;
    env.allUserContexts = [] { return std::vector<FWDKnownUser>{}; };
    env.raiseAlert = [](int, const QVariantMap&, std::optional<quint32>) {};
    env.relay = [](const QString&, std::optional<quint32>) {};
    env.isAdministrator = FWDUserIsAdministrator;
    env.replaceSharedStore = [](const std::shared_ptr<FWDConfiguration>&) {};
    return env;
}

FWDConfigurationEnvironment& FWDConfigurationEnvironment::shared()
{
    static FWDConfigurationEnvironment env = makeDefault();
    return env;
}

bool FWDUserIsAdministrator(quint32 userID)
{
    if (userID == 0)
        return true;
    QString name;
    gid_t primary = 0;
    if (!lookUpUser(userID, &name, nullptr, &primary))
        return false;
    const QByteArray user = name.toLocal8Bit();
    int count = 64;
    std::vector<gid_t> groups(count);
    if (getgrouplist(user.constData(), primary, groups.data(), &count) < 0) {
        groups.resize(count);
        if (getgrouplist(user.constData(), primary, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(count);
    for (const char* admin : {"sudo", "wheel", "admin"}) {
        const group* g = getgrnam(admin);
        if (!g)
            continue;
        for (gid_t gid : groups)
            if (gid == g->gr_gid)
                return true;
    }
    return false;
}
