// The real configuration app (its start-up, daemon bridge and launch road) with its modal alerts answered by
// a script, for the end-to-end tests: each alert is reported on standard output as
//   alert <message> | <informative text> | <button titles separated by "|">
// and answered with its first button. Everything else is the shipped program's: its log file, its bundle.

#include "FWALogFile.h"
#include "FWCConfigurationMain.h"
#include "FWProtectVerifiedProgram.h"

#include "appkit/ScriptedResponder.h"

#include <cstdio>

int main(int, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    NS::ScriptedResponder script;
    script.setHandler([](const NS::ScriptedResponder::Request& request) -> std::optional<NS::ScriptedResponder::Answer> {
        const QString line = QStringLiteral("alert %1 | %2 | %3\n")
                                 .arg(request.messageText, request.informativeText, request.buttons.join(QLatin1Char('|')));
        std::fputs(line.toUtf8().constData(), stdout);
        std::fflush(stdout);
        return NS::ScriptedResponder::Answer::button(0);
    });
    FWCConfigurationMainOptions options;
    options.redirectErrorOutput = [] { FWRedirectStandardErrorToLogFile(FWUserDomainMask); };
    return FWCConfigurationMain(options);
}
