#pragma once
// How a program names itself to the desktop, so that a panel, a task switcher and assistive software tell
// the programs apart and find each one's desktop entry:
// - the executable name: the program's name on its command line, which the window system sees as the
//   instance part of each window's class (WM_CLASS on X11);
// - the application name: the product name, the class part of WM_CLASS and the name assistive software
//   gives the application;
// - the desktop file name: the desktop entry that describes the program (without ".desktop"), set on each
//   window for the desktop to match (_GTK_APPLICATION_ID and _KDE_NET_WM_DESKTOP_FILE on X11, the app id on
//   Wayland).
// They come from the main bundle's Info dictionary, so that they follow the bundle's names. Settings, logs and
// sockets do not depend on them.

#include <QString>

namespace NS {

class Bundle;

struct ProgramIdentity {
    QString executableName;  // the executable's file name (CFBundleExecutable), else "ferrowall"
    QString applicationName; // CFBundleDisplayName, else CFBundleName, else the executable name
    QString desktopFileName; // CFBundleIdentifier; empty when the bundle has none

    bool operator==(const ProgramIdentity&) const = default;
};

// The names of the program whose bundle this is.
ProgramIdentity programIdentity(const Bundle& bundle);

} // namespace NS
