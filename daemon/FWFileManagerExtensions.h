#pragma once
// File-manager additions the daemon (and the network monitor) share: the executable of an application bundle
// and the bundle an executable belongs to (bundle layout X.app/Contents/MacOS/<executable>), and directory
// creation that gives every directory it creates, intermediate ones included, the attributes asked for.

#include <QString>
#include <QVariantMap>

class FWError;

namespace FWFileManagerExtensions {

// Attribute keys of FWFMECreateDirectoryAtPath (numbers); absent keys leave the system's default.
inline const QString FWFileOwnerAccountID = QStringLiteral("NSFileOwnerAccountID");
inline const QString FWFileGroupOwnerAccountID = QStringLiteral("NSFileGroupOwnerAccountID");
inline const QString FWFilePosixPermissions = QStringLiteral("NSFilePosixPermissions");

// The executable of the bundle at the path; null without a bundle or an executable. A launcher executable of
// the one browser bundle that starts through one ("/OmniWeb-Launcher") answers the real executable.
QString executablePathForAppWrapperPath(const QString& bundlePath);
// The bundle whose executable the path is: the executable must lie directly in the bundle's Contents/MacOS,
// the bundle must exist and name that executable. Null otherwise.
QString appWrapperPathForExecutablePath(const QString& executablePath);
// YES when a directory (links followed) is at the path afterwards. With intermediate directories each
// missing component is created with the attributes; an existing component that is not a directory, or a
// creation that fails, is logged and answers NO with an error.
bool FWFMECreateDirectoryAtPath(const QString& path, bool withIntermediateDirectories, const QVariantMap& attributes,
                                QString* error = nullptr);

} // namespace FWFileManagerExtensions
