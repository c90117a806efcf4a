#pragma once
// Simulator application names: the stable pseudo paths by which rules name apps that run in the iOS
// Simulator, whose real folders change with every simulated device and reinstallation. A name is
// "iOSSimulator." followed by the app's bundle folder name, "/" and its executable name
// ("iOSSimulator.Maps.app/Maps"), or, for an app found outside the simulator folders, by its absolute path.
//
// Simulator folders, below the user's home folder, in this order ("*" is one directory level):
//   Library/Developer/CoreSimulator/Devices/*/data/Containers/Bundle/Application/*/
//   Library/Application Support/iPhone Simulator/*/Applications/*/
//
// Two caches, each with its own lock, make repeated look-ups cheap: resolved paths (an entry is kept while
// its path exists, and swept once older than 300 s, at most once a minute) and the application list (rebuilt
// when asked for more than 60 s after it was built). Times come from the process clock. Any thread may call.

#include <QString>
#include <QStringList>
#include <QVariantMap>

inline const QString FWSimulatorAppNamePrefix = QStringLiteral("iOSSimulator.");

bool FWIsSimulatorAppName(const QString& name);
// The rest after the prefix; null without the prefix.
QString FWSimulatorAppIdentifier(const QString& name);
// The newest installed executable for the name; a rest that is empty or an absolute path is answered as it
// is. Null when nothing is found (a path found earlier is still answered until its cache entry is swept).
QString FWPathForSimulatorAppName(const QString& name);
// Simulator application name -> app bundle paths of that name (QStringList), oldest modification first.
QVariantMap FWSimulatorAppPathsByName();
// The simulator application name of an app or executable path; null when it is no simulator app.
QString FWSimulatorAppNameForPath(const QString& path);
// The name a decorated text refers to ("Maps (iOS)", "iOS Simulator → Maps", "iOS/Maps.app",
// "iOSSimulator.Maps.app/Maps"); null for undecorated text or when no listed app matches.
QString FWSimulatorAppNameForDecoratedName(const QString& text);

// Every directory that the pattern ("*" for exactly one directory level) names, in listing order.
QStringList FWExpandDirectoryPattern(const QString& pattern);

// Forgets both caches (tests).
void FWResetSimulatorAppNameCachesForTesting();
