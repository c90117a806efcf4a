// The shell's root helper on its own, for the tests (the installer program runs it with "--root-helper").
#include "QVShell.h"

int main() { return QVShellRootHelperMain(); }
