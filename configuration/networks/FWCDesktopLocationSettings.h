#pragma once
// Where the desktop lets a person switch location services on and allow programs to use them. GNOME has a
// page for it in its settings (`gnome-control-center location`); other desktops, Plasma among them, have
// none: GeoClue, which serves the locations, is then set up in its own file, and the location status
// popover says so instead of offering a button that could open nothing.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct FWCLocationSettingsCommand {
    QString program;
    QStringList arguments;
    bool operator==(const FWCLocationSettingsCommand&) const = default;
};

// The command that opens the location settings of the desktop named by `currentDesktop` (the value of
// XDG_CURRENT_DESKTOP: names separated by colons), given how to find a program on the PATH (empty: not
// installed); nullopt when that desktop has no such page or its settings program is missing.
std::optional<FWCLocationSettingsCommand> FWCLocationSettingsCommandForDesktop(
    const QString& currentDesktop, const std::function<QString(const QString& program)>& findExecutable);

// The command for this session's desktop (or what a test set).
std::optional<FWCLocationSettingsCommand> FWCDesktopLocationSettingsCommand();
// Starts it, detached; false when there is none or it could not be started.
bool FWCOpenDesktopLocationSettings();

// Tests: the command the two functions above answer and what starting it does (an unset function: this
// session's desktop, a real start).
struct FWCDesktopLocationSettingsForTesting {
    std::optional<FWCLocationSettingsCommand> command;
    std::function<bool(const FWCLocationSettingsCommand&)> start;
};
void FWCSetDesktopLocationSettingsForTesting(const FWCDesktopLocationSettingsForTesting* settings);
