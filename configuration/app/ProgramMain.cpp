#include "ProgramMain.h"

#include "FWALogFile.h"
#include "FWCConfigurationMain.h"
#include "FWCNetworkWindowController.h"
#include "FWCWebEnginePage.h"
#include "FWProtectVerifiedProgram.h"
#include "QVShell.h"
#include "foundation/UserDefaults.h"

#include <QByteArray>
#include <QString>

int FWCConfigurationProgramMain(int argc, char** argv, std::function<void(FWCAppDelegate::Hooks&)> completeHooks)
{
    FWProtectVerifiedProgram(argv[0]); // before anything else, as every verified program
    NS::UserDefaults::lockArgumentDomain(); // its preferences come from what it stores, never its command line
    // Started as root by the privileged shell (the diagnostics report's reads): nothing else runs there.
    if (argc == 2 && QByteArray(argv[1]) == "--root-helper")
        return QVShellRootHelperMain();
    // The document makes its networks window by class name: the class must be in the program.
    (void)FWCNetworkWindowController::classInfo();
    FWCUseWebEngine(); // the welcome page and the network map
    FWCConfigurationMainOptions options;
    options.redirectErrorOutput = [] { FWRedirectStandardErrorToLogFile(FWUserDomainMask); };
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("x-ferrowall-configuration:"))
            options.urls.append(QString::fromUtf8(argument));
        else if (argument.startsWith('/'))
            options.files.append(QString::fromLocal8Bit(argument));
    }
    options.completeHooks = std::move(completeHooks);
    return FWCConfigurationMain(options);
}
