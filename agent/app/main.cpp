// The per-user agent: opens its daemon session, keeps it alive, and dispatches the daemon's alert requests
// and pending connections to its windows.

#include "FWAAgentMain.h"
#include "FWProtectVerifiedProgram.h"

int main(int, char** argv)
{
    FWProtectVerifiedProgram(argv[0]); // before anything else, as every verified program
    return FWAAgentMain();
}
