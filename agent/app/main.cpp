// The per-user agent: opens its daemon session, keeps it alive, and dispatches the daemon's alert requests
// and pending connections to its windows.

#include "FWAAgentMain.h"
#include "FWProtectVerifiedProgram.h"
#include "foundation/UserDefaults.h"

int main(int, char** argv)
{
    FWProtectVerifiedProgram(argv[0]); // before anything else, as every verified program
    NS::UserDefaults::lockArgumentDomain(); // its preferences come from what it stores, never its command line
    return FWAAgentMain();
}
