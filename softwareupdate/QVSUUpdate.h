#pragma once
// One entry of the update feed, checked and immutable.
//
// An entry is a dictionary; it is accepted only when BundleVersion, BundleShortVersionString,
// InstallationObject, InstallationMechanism, DownloadURL and DownloadPageURL are present and every known key
// has the right type (strings; SuppressAutoUpdate a boolean or a "YES"/"NO" string). DownloadPageURL and
// ReleaseNotesURL may be dictionaries keyed by localization name, resolved by the user's languages. Unknown
// keys are dropped. Refusals are logged.
//
// The entry answers the decisions the update driver needs: whether it runs on this system, whether it may be
// installed automatically, whether it is a pre-release, and whether it is a better offer than another.

#include "QVSUVersion.h"

#include "foundation/Object.h"

#include <QUrl>
#include <QVariantMap>
#include <optional>

enum QVSUInstallationMechanism : int {
    QVSUInstallationMechanismUnsupported = 0,
    QVSUInstallationMechanismInstaller = 1,
    QVSUInstallationMechanismReplaceBundle = 2,
};

enum QVSUReleaseLifecycle : int {
    QVSUReleaseLifecycleBeta = 0,
    QVSUReleaseLifecycleNightly = 1,
    QVSUReleaseLifecycleReleaseCandidate = 2,
    QVSUReleaseLifecycleRelease = 3,
};

class QVSUUpdate {
public:
    // nullptr when the entry is not acceptable (logged).
    static NS::Ref<QVSUUpdate> initWithUpdateProperties(const QVariantMap& properties);

    QVSUVersion version() const;
    std::optional<QVSUVersion> minimumSystemVersion() const;
    std::optional<QVSUVersion> maximumSystemVersion() const;
    std::optional<QVSUVersion> minimumBaseVersion() const;
    QVSUInstallationMechanism installationMechanism() const;
    QVSUReleaseLifecycle releaseLifecycle() const;
    bool isPreReleaseVersion() const { return releaseLifecycle() != QVSUReleaseLifecycleRelease; }
    QString downloadSignature() const; // null when absent
    QString installationObject() const;
    bool suppressAutoUpdate() const;
    QUrl downloadURL() const;
    QUrl downloadPageURL() const;
    // "<ReleaseNotesURL>?v=<installed version number>"; empty when the entry has none.
    QUrl releaseNotesURL() const;

    bool isCompatibleWithSystemVersion() const;
    bool isAutoUpgradable() const;
    bool isBetterThanUpdate(const QVSUUpdate* other) const;

    QVariantMap properties() const { return m_baseProperties; }
    QString description() const;

private:
    QString string(const QString& key) const;
    std::optional<QVSUVersion> versionForKey(const QString& key) const;
    QVariantMap m_baseProperties;
};
