#pragma once
// The system's own programs that the daemon's built-in decisions name, as the kernel reports their paths
// (the executable a process runs, symbolic links resolved):
// - the init process, which accepts connections for services it starts on demand (socket activation): its
//   incoming connections are denied by automatic rules instead of asking anybody;
// - the programs that configure the network (DHCP clients) and resolve names: while every other connection
//   is held for the new-network alert, they keep the computer on the network.

#include <QString>
#include <QStringList>

inline const QStringList FWDInitProgramPaths{
    QStringLiteral("/usr/lib/systemd/systemd"),
    QStringLiteral("/lib/systemd/systemd"),
    QStringLiteral("/sbin/init"),
};

inline const QStringList FWDNetworkConfigurationProgramPaths{
    QStringLiteral("/usr/lib/systemd/systemd-networkd"),
    QStringLiteral("/usr/sbin/NetworkManager"),
    QStringLiteral("/usr/sbin/dhclient"),
    QStringLiteral("/usr/sbin/dhcpcd"),
};

inline const QStringList FWDNameResolverProgramPaths{
    QStringLiteral("/usr/lib/systemd/systemd-resolved"),
    QStringLiteral("/usr/sbin/avahi-daemon"),
};
