#include "FWCDesktopLocationSettings.h"

#include "foundation/Log.h"

#include <QProcess>
#include <algorithm>
#include <QStandardPaths>

namespace {
const FWCDesktopLocationSettingsForTesting* g_desktopLocationSettingsForTesting = nullptr;
}

std::optional<FWCLocationSettingsCommand> FWCLocationSettingsCommandForDesktop(
    const QString& currentDesktop, const std::function<QString(const QString& program)>& findExecutable)
{
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const bool gnome = std::any_of(desktops.begin(), desktops.end(),
                                   [](const QString& name) { return name.compare(QStringLiteral("GNOME"), Qt::CaseInsensitive) == 0; });
    if (gnome && findExecutable) {
        const QString program = findExecutable(QStringLiteral("gnome-control-center"));
        if (!program.isEmpty())
            return FWCLocationSettingsCommand{program, {QStringLiteral("location")}};
    }
    return std::nullopt;
}

std::optional<FWCLocationSettingsCommand> FWCDesktopLocationSettingsCommand()
{
    if (g_desktopLocationSettingsForTesting)
        return g_desktopLocationSettingsForTesting->command;
    return FWCLocationSettingsCommandForDesktop(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                                [](const QString& program) { return QStandardPaths::findExecutable(program); });
}

bool FWCOpenDesktopLocationSettings()
{
    const std::optional<FWCLocationSettingsCommand> command = FWCDesktopLocationSettingsCommand();
    if (!command)
        return false;
    if (g_desktopLocationSettingsForTesting && g_desktopLocationSettingsForTesting->start)
        return g_desktopLocationSettingsForTesting->start(*command);
    if (QProcess::startDetached(command->program, command->arguments))
        return true;
    NS::Log(QStringLiteral("configuration: the desktop's location settings (%@) could not be started"), command->program);
    return false;
}

void FWCSetDesktopLocationSettingsForTesting(const FWCDesktopLocationSettingsForTesting* settings)
{
    g_desktopLocationSettingsForTesting = settings;
}
