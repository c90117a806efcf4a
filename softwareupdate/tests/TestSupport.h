#pragma once
// Shared fixtures of the software-update tests: a product bundle to stand for the running application, and
// a private home for the user defaults under the test's root.

#include "foundation/Bundle.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

namespace sutest {

// Makes <dir>/<name>.app with an Info.plist and makes it the main bundle.
inline NS::Ref<NS::Bundle> makeMainBundle(const QString& dir, const QString& name, const QString& version,
                                          const QString& shortVersion, const QVariantMap& extra = {})
{
    QString path = dir + QLatin1Char('/') + name + QStringLiteral(".app");
    QDir().mkpath(path + QStringLiteral("/Contents/Resources"));
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    QVariantMap info = {{"CFBundleName", name},
                        {"CFBundleIdentifier", "io.quorv.FerrowallSoftwareUpdate"},
                        {"CFBundleVersion", version},
                        {"CFBundleShortVersionString", shortVersion}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        info.insert(it.key(), it.value());
    NS::PropertyList::writeFile(path + QStringLiteral("/Contents/Info.plist"), info, NS::PropertyList::Format::XML);
    auto bundle = NS::Bundle::bundleWithPath(path);
    NS::Bundle::setMainBundle(bundle);
    return bundle;
}

// Writes the system version file under the test root.
inline void setSystemVersion(const QString& version)
{
    QString path = NS::Paths::resolve(QStringLiteral("/System/Library/CoreServices/SystemVersion.plist"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    NS::PropertyList::writeFile(path, QVariantMap{{"ProductVersion", version}}, NS::PropertyList::Format::XML);
}

// Empties the software-update defaults domain.
inline void clearDefaults()
{
    NS::UserDefaults::setDefaultDomainName(QStringLiteral("io.quorv.FerrowallSoftwareUpdate"));
    NS::UserDefaults::resetStandardUserDefaults();
    auto defaults = NS::UserDefaults::standardUserDefaults();
    defaults->removePersistentDomainForName(QStringLiteral("io.quorv.FerrowallSoftwareUpdate"));
    NS::UserDefaults::resetStandardUserDefaults();
}

} // namespace sutest
