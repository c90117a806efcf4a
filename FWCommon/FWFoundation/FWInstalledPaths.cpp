#include "FWInstalledPaths.h"

QString FWInstalledDaemonPath() { return QStringLiteral("/Library/Ferrowall/fwd.bundle"); }
QString FWInstalledAgentPath() { return QStringLiteral("/Library/Ferrowall/Ferrowall Agent.app"); }
QString FWInstalledUninstallerPath() { return QStringLiteral("/Library/Ferrowall/Ferrowall Uninstaller.app"); }
QString FWInstalledNetworkMonitorPath() { return QStringLiteral("/Applications/Ferrowall Network Monitor.app"); }
QString FWInstalledSoftwareUpdatePath() { return QStringLiteral("/Library/Ferrowall/Ferrowall Software Update.app"); }
QString FWInstalledConfigurationPath() { return QStringLiteral("/Applications/Ferrowall Configuration.app"); }
