#pragma once
// How rules name their processes for people: the display name of a process path, and the path a typed name
// stands for. The desktop's knowledge (which application has a name, what the file manager calls a file,
// whether an item is an application, where commands are searched) comes through FWCProcessLookup, so tests
// put fixtures there instead of the machine's own.
//
// Display names (null path: "Any Process"; "/mach_kernel": "OS X Kernel"; a simulator name: the app's name
// with " (iOS)"; otherwise the file manager's name of the enclosing application bundle without ".app" or
// ".wdgt") are cached for the life of the process, keyed by the bundle path (the simulator name itself for
// those).
//
// Names resolve, in order: trimmed empty text gives null; an absolute path is itself; "OS X Kernel" is
// "/mach_kernel"; a name decorated as a simulator app gives its simulator name; an application the desktop
// knows by that name gives its bundle path (or its simulator name); a command found in the search path
// gives the first executable regular file of that name (names with "/" are not searched); else null.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

inline const QString FWCKernelDisplayName = QStringLiteral("OS X Kernel");

struct FWCProcessLookup {
    // The application the desktop knows by this name (an application bundle or a desktop entry); null: none.
    std::function<QString(const QString& name)> fullPathForApplication;
    // The name the file manager shows for the file at the path.
    std::function<QString(const QString& path)> displayNameAtPath;
    // Whether the item at the path is an application; nullopt when that cannot be told.
    std::function<std::optional<bool>(const QString& path)> isApplication;
    // The directories searched for a command name, in order.
    std::function<QStringList()> commandSearchPath;
};

// The machine's answers: applications are "<name>.app" in /Applications (under the root) or
// ~/Applications, else the XDG desktop entry named "<name>.desktop" or whose Name is the name; the file
// manager shows file names; applications are what the process types call one; commands are searched in
// $PATH, then in the standard system directories that a session started from the desktop may lack.
FWCProcessLookup FWCDefaultProcessLookup();
// Replaces the look-ups (members left empty keep the machine's); also forgets the cached display names.
void FWCSetProcessLookup(const FWCProcessLookup& lookup);
const FWCProcessLookup& FWCCurrentProcessLookup();

QString FWCProcessDisplayNameForPath(const QString& path);
QString FWCResolveProcessPathForName(const QString& name);
// The file manager's name of a via path when the file exists, else its last path component.
QString FWCFileDisplayNameForPath(const QString& path);
