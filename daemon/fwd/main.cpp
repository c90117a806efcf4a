// The daemon program: run as root by the service manager, it reads no arguments; the controller does the
// rest (FWDDaemon.h).

#include "FWDDaemon.h"

int main() { return FWDDaemon::main(); }
