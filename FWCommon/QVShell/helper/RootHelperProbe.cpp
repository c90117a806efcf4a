// The shell's root helper on its own, for the tests (the programs run it with "--root-helper").
#include "QVShell.h"

int main() { return QVShellRootHelperMain(); }
