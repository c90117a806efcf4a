#include "QVSUFeed.h"

#include "QVSULog.h"

#include "foundation/PropertyList.h"
#include "foundation/Values.h"

std::optional<QVariantList> QVSUParseFeed(const QByteArray& data, NS::Ref<NS::Error>* error)
{
    QString reason;
    QVariant plist = NS::PropertyList::read(data, &reason);
    if (!plist.isValid()) {
        if (error)
            *error = NS::Error::errorWithDomain(NS::CocoaErrorDomain, 3840, {{NS::LocalizedDescriptionKey, reason}});
        return std::nullopt;
    }
    if (plist.typeId() == QMetaType::QVariantMap)
        return QVariantList{plist};
    if (plist.typeId() != QMetaType::QVariantList) {
        if (error)
            *error = NS::Error::errorWithDomain(NS::CocoaErrorDomain, 259,
                                                {{NS::LocalizedDescriptionKey, QStringLiteral("Received property list is not an array")}});
        return std::nullopt;
    }
    return plist.toList();
}

bool QVSUShouldIgnoreUpdate(const QVSUUpdate& update, bool runningInteractively, const NS::UserDefaults& defaults)
{
    if (runningInteractively)
        return false;
    QString number = update.version().versionNumber();
    if (number.isEmpty())
        return true;
    const QVariantList skipped = defaults.arrayForKey(QVSU::SkippedVersionsKey);
    for (const QVariant& v : skipped)
        if (v.typeId() == QMetaType::QString && v.toString() == number)
            return true;
    return false;
}

NS::Ref<QVSUUpdate> QVSUSelectUpdateFromArray(const QVariantList& entries, const QVSUSelectionOptions& options,
                                              const NS::UserDefaults& defaults)
{
    NS::Ref<QVSUUpdate> best;
    auto installed = QVSUVersion::installedVersion();
    for (const QVariant& element : entries) {
        if (element.typeId() != QMetaType::QVariantMap) {
            QVSULog("Ignoring invalid entry of class %@", QVSU::valueClassName(element));
            continue;
        }
        const QVariantMap dictionary = element.toMap();
        auto update = QVSUUpdate::initWithUpdateProperties(dictionary);
        if (!update) {
            QVSULog("Invalid entry ignored: %@", NS::describe(dictionary));
            continue;
        }
        QString version = update->version().description();
        if (update->installationMechanism() == QVSUInstallationMechanismUnsupported) {
            QVSULog("Installation mechanism '%@' not supported, skipping version %@.",
                    dictionary.value(QStringLiteral("InstallationMechanism")), version);
            continue;
        }
        if (update->isPreReleaseVersion() && options.canSkipPreReleaseVersions &&
            !defaults.boolForKey(QVSU::ShowPreReleaseVersionsKey)) {
            QVSULog("Skipping pre-release version %@.", version);
            continue;
        }
        if (update->version().compareVersion(installed) != 1) {
            QVSUDebugLog("Skipping update to %@ because we already have %@", version,
                         installed ? installed->description() : QString());
            continue;
        }
        if (!update->suppressAutoUpdate() && !update->isCompatibleWithSystemVersion()) {
            QVSUDebugLog("Skipping update to %@ because it is incompatible with OS", version);
            continue;
        }
        if (QVSUShouldIgnoreUpdate(*update, options.runningInteractively, defaults)) {
            QVSUDebugLog("Skipping update to %@ due to previous user request", version);
            continue;
        }
        if (update->isBetterThanUpdate(best.get()))
            best = update;
        else
            QVSUDebugLog("Skipping update to %@ because update to %@ already matched", version, best->version().description());
    }
    return best;
}
