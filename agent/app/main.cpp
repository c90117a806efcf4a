// The per-user agent: opens its daemon session, keeps it alive, and dispatches the daemon's alert requests
// and pending connections to its windows.

#include "FWAAgentMain.h"

int main(int, char**)
{
    return FWAAgentMain();
}
