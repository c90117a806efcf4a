// The daemon program: run as root by the service manager, it reads no arguments; the controller does the
// rest (FWDDaemon.h). The Qt application object lets the system-bus connection (logind) deliver its signals
// through the main run loop. Before anything else it protects itself as every verified program does.

#include "FWDDaemon.h"
#include "FWProtectVerifiedProgram.h"
#include "foundation/UserDefaults.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    NS::UserDefaults::lockArgumentDomain(); // its preferences come from what it stores, never its command line
    QCoreApplication application(argc, argv);
    return FWDDaemon::main();
}
