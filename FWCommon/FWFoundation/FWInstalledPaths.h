#pragma once
// Where the installer puts each of the product's programs, written once for the installer that puts them there
// and for every program that starts another. The paths are absolute paths of the installed tree, not yet
// under the root prefix: callers that look at the file system resolve them (NS::Paths::resolve), the
// installer resolves them itself when it copies.

#include <QString>

QString FWInstalledDaemonPath();
QString FWInstalledAgentPath();
QString FWInstalledUninstallerPath();
QString FWInstalledNetworkMonitorPath();
QString FWInstalledSoftwareUpdatePath();
QString FWInstalledConfigurationPath();
