// The network monitor: shows the computer's connections as they happen and feeds the agent's status item.

#include "FWALogFile.h"
#include "FWMMonitorMain.h"

#include "FWProtectVerifiedProgram.h"

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]); // before anything else, as every verified program
    FWMMonitorMainOptions options;
    options.redirectErrorOutput = [] { FWRedirectStandardErrorToLogFile(FWUserDomainMask); };
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).startsWith("x-ferrowall-monitor:"))
            options.urls.append(QString::fromUtf8(argv[i]));
    return FWMMonitorMain(options);
}
