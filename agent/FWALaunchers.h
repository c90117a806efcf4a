#pragma once
// Starting the product's other programs and handing them commands: the configuration app and the network
// monitor through their URL schemes (plain commands, or "rpc" commands enciphered with the session secret),
// the software-update app through its scheme. A URL "opened with an application" starts the application's
// executable with the URL as its argument; arguments go to the program directly, never through a shell.
//
// The configuration app is the one at the ConfigurationAppBundlePath preference when its build
// (CFBundleVersion) is this program's, else the application installed for its bundle identifier. The rpc
// receivers accept a command only shortly after it was made, so commands are built just before they are
// opened.

#include "FWModelObjectIdentifier.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

inline const QString FWConfigurationBundleIdentifier = QStringLiteral("io.quorv.FerrowallConfiguration");
inline const QString FWConfigurationURLScheme = QStringLiteral("x-ferrowall-configuration:");
inline const QString FWMonitorURLScheme = QStringLiteral("x-ferrowall-monitor:");
inline const QString FWSoftwareUpdateURLScheme = QStringLiteral("x-ferrowall-software-update:");

// Where programs are started; tests install a recording one.
class FWALauncher {
public:
    virtual ~FWALauncher() = default;
    // Starts the application bundle at `applicationPath` with `arguments`; `activate` brings it to the front.
    virtual void launchApplication(const QString& applicationPath, const QStringList& arguments, bool activate) = 0;
    // The installed application with this bundle identifier, or empty.
    virtual QString applicationPathForBundleIdentifier(const QString& bundleIdentifier) = 0;
    virtual bool fileExists(const QString& path) = 0;

    static FWALauncher& shared();
    static void setShared(std::shared_ptr<FWALauncher> launcher); // nil: the default launcher
};

// The installed locations of the other programs (FWInstalledPaths.h), under the root prefix.
QString FWAInstalledMonitorPath();
QString FWAInstalledSoftwareUpdatePath();
QString FWAInstalledUninstallerPath();

// The configuration app to open: the configured path when its build equals `ownVersion`, else the app
// installed for the bundle identifier.
QString FWConfigurationApplicationPath(const QString& configuredPath, const QString& ownVersion);

void FWOpenURLsWithApplication(const QStringList& urls, const QString& applicationPath,
                               const QString& bundleIdentifier, bool activate = true);
void FWOpenConfigurationURL(const QString& command);
void FWOpenMonitorURL(const QString& command);

// "rpc?arg=<argument>" for the dictionary plus "Command" = name (the caller's dictionary is not changed);
// the argument is percent-encoded for the URL. Empty when the dictionary cannot be encoded.
QString FWSendConfigurationCommand(const QString& name, const QVariantMap& dictionary);
// The "CreateRule" dictionary: the numbers always, each text only when not empty.
QVariantMap FWCreateRuleCommandDictionary(qint64 ruleAction, const QString& processPath, const QString& viaProcessPath,
                                          const QString& moduleName, const QString& customName,
                                          const QString& destination, qint64 ruleDirection, qint64 processOwner);
void FWCreateRuleInConfiguration(qint64 ruleAction, const QString& processPath, const QString& viaProcessPath,
                                 const QString& moduleName, const QString& customName, const QString& destination,
                                 qint64 ruleDirection, qint64 processOwner);
void FWShowRulesInConfiguration(const QList<FWModelObjectIdentifierRef>& identifiers);
void FWShowMonitorOpenDialog();
void FWOpenConfigurationPreferences();
void FWOpenGeneralPreferences();
void FWOpenMonitorPreferences();
void FWOpenRulesInConfiguration();
