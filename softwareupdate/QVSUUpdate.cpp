#include "QVSUUpdate.h"

#include "QVSULog.h"

#include "foundation/Bundle.h"
#include "foundation/Number.h"
#include "foundation/Values.h"

#include <QStringList>

namespace {

const QStringList& entryKeys()
{
    static const QStringList keys = {
        QStringLiteral("BundleVersion"),        QStringLiteral("BundleShortVersionString"),
        QStringLiteral("InstallationObject"),   QStringLiteral("InstallationMechanism"),
        QStringLiteral("DownloadURL"),          QStringLiteral("DownloadPageURL"),
        QStringLiteral("ReleaseNotesURL"),      QStringLiteral("ReleaseLifecycle"),
        QStringLiteral("MinimumSystemVersion"), QStringLiteral("MaximumSystemVersion"),
        QStringLiteral("MinimumBaseVersion"),   QStringLiteral("DownloadSignature"),
        QStringLiteral("SuppressAutoUpdate"),
    };
    return keys;
}

constexpr int MandatoryKeys = 6;
constexpr int LocalizableFirst = 5, LocalizableLast = 6; // DownloadPageURL, ReleaseNotesURL
constexpr int SuppressIndex = 12;

// The value of a language dictionary for the user's preferred localization; invalid when none matches.
QVariant resolveLanguageDictionary(const QVariantMap& dictionary)
{
    if (dictionary.isEmpty())
        return {};
    QStringList chosen = NS::Bundle::preferredLocalizationsFromArray(dictionary.keys());
    if (chosen.isEmpty())
        return {};
    return dictionary.value(chosen.first());
}

} // namespace

NS::Ref<QVSUUpdate> QVSUUpdate::initWithUpdateProperties(const QVariantMap& d)
{
    auto update = std::make_shared<QVSUUpdate>();
    const QStringList& keys = entryKeys();
    for (int i = 0; i < keys.size(); ++i) {
        const QString& key = keys[i];
        QVariant value = d.value(key);
        if (i >= LocalizableFirst && i <= LocalizableLast && value.typeId() == QMetaType::QVariantMap)
            value = resolveLanguageDictionary(value.toMap());
        if (!value.isValid()) {
            if (i < MandatoryKeys) {
                QVSULog("Mandatory property %@ not found in update description", key);
                return nullptr;
            }
            continue;
        }
        if (i == SuppressIndex) {
            if (value.typeId() == QMetaType::QString)
                value = value.toString().compare(QStringLiteral("YES"), Qt::CaseInsensitive) == 0;
            else if (!NS::isNumber(value)) {
                QVSULog("Class of property %@ is %@, not NSNumber", key, QVSU::valueClassName(value));
                return nullptr;
            }
        } else if (value.typeId() != QMetaType::QString) {
            QVSULog("Class of property %@ is %@, not NSString", key, QVSU::valueClassName(value));
            return nullptr;
        }
        update->m_baseProperties.insert(key, value);
    }
    return update;
}

QString QVSUUpdate::string(const QString& key) const
{
    QVariant v = m_baseProperties.value(key);
    return v.isValid() ? v.toString() : QString();
}

std::optional<QVSUVersion> QVSUUpdate::versionForKey(const QString& key) const
{
    return QVSUVersion::versionWithVersionNumber(string(key));
}

QVSUVersion QVSUUpdate::version() const
{
    return QVSUVersion(string(QStringLiteral("BundleVersion")), string(QStringLiteral("BundleShortVersionString")));
}

std::optional<QVSUVersion> QVSUUpdate::minimumSystemVersion() const { return versionForKey(QStringLiteral("MinimumSystemVersion")); }
std::optional<QVSUVersion> QVSUUpdate::maximumSystemVersion() const { return versionForKey(QStringLiteral("MaximumSystemVersion")); }
std::optional<QVSUVersion> QVSUUpdate::minimumBaseVersion() const { return versionForKey(QStringLiteral("MinimumBaseVersion")); }

QVSUInstallationMechanism QVSUUpdate::installationMechanism() const
{
    QString m = string(QStringLiteral("InstallationMechanism"));
    if (m == QLatin1String("Installer"))
        return QVSUInstallationMechanismInstaller;
    if (m == QLatin1String("ReplaceBundle"))
        return QVSUInstallationMechanismReplaceBundle;
    return QVSUInstallationMechanismUnsupported;
}

QVSUReleaseLifecycle QVSUUpdate::releaseLifecycle() const
{
    QString l = string(QStringLiteral("ReleaseLifecycle"));
    if (l == QLatin1String("beta"))
        return QVSUReleaseLifecycleBeta;
    if (l == QLatin1String("nightly"))
        return QVSUReleaseLifecycleNightly;
    if (l == QLatin1String("release candidate"))
        return QVSUReleaseLifecycleReleaseCandidate;
    return QVSUReleaseLifecycleRelease;
}

QString QVSUUpdate::downloadSignature() const { return string(QStringLiteral("DownloadSignature")); }
QString QVSUUpdate::installationObject() const { return string(QStringLiteral("InstallationObject")); }
bool QVSUUpdate::suppressAutoUpdate() const { return m_baseProperties.value(QStringLiteral("SuppressAutoUpdate")).toBool(); }

QUrl QVSUUpdate::downloadURL() const { return QUrl(string(QStringLiteral("DownloadURL"))); }
QUrl QVSUUpdate::downloadPageURL() const { return QUrl(string(QStringLiteral("DownloadPageURL"))); }

QUrl QVSUUpdate::releaseNotesURL() const
{
    QString notes = string(QStringLiteral("ReleaseNotesURL"));
    if (notes.isNull())
        return {};
    auto installed = QVSUVersion::installedVersion();
    return QUrl(notes + QStringLiteral("?v=") + (installed ? installed->versionNumber() : QStringLiteral("(null)")));
}

bool QVSUUpdate::isCompatibleWithSystemVersion() const
{
    auto system = QVSUVersion::systemVersion();
    auto minimum = minimumSystemVersion();
    if (QVSUCompareVersions(system, minimum) < 0) {
        QVSUDebugLog("Skipping update to %@ because it requires at least OS X %@", version().description(),
                     minimum ? minimum->description() : QString());
        return false;
    }
    auto maximum = maximumSystemVersion();
    if (maximum && QVSUCompareVersions(system, maximum) > 0) {
        QVSUDebugLog("Skipping update to %@ because it runs only up to OS X %@", version().description(),
                     maximum->description());
        return false;
    }
    return true;
}

bool QVSUUpdate::isAutoUpgradable() const
{
    if (!isCompatibleWithSystemVersion())
        return false;
    auto base = minimumBaseVersion();
    if (base && QVSUCompareVersions(QVSUVersion::installedVersion(), base) < 0)
        return false;
    return !suppressAutoUpdate();
}

bool QVSUUpdate::isBetterThanUpdate(const QVSUUpdate* other) const
{
    if (!other)
        return true;
    bool mine = isCompatibleWithSystemVersion() && isAutoUpgradable();
    bool theirs = other->isCompatibleWithSystemVersion() && other->isAutoUpgradable();
    if (mine != theirs)
        return mine;
    return other->version().compareVersion(version()) < 0;
}

QString QVSUUpdate::description() const { return NS::describe(m_baseProperties) + QLatin1Char(' '); }
