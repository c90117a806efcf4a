// The daemon program: run as root by the service manager, it reads no arguments; the controller does the
// rest (FWDDaemon.h). The Qt application object lets the system-bus connection (logind) deliver its signals
// through the main run loop.

#include "FWDDaemon.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    return FWDDaemon::main();
}
