// The extension's entries for the kernel host. Start creates the service and brings it up the way the
// system matches a personality (init, probe, attach, start); stop lets it go only when its finalize agrees,
// then tears it down and forgets the global state of this load, so that a later load starts afresh.

#include "FWKLog.h"
#include "io_quorv_FWNKE.h"

#include "iokit/Registry.h"
#include "kernel/KextEntry.h"

#include <cerrno>

namespace {

io_quorv_FWNKE* g_service = nullptr; // our reference; the registry holds its own while the service is registered

} // namespace

extern "C" int kmod_start(kmod_info_t* info, void*)
{
    if (g_service)
        return 0;
    auto* service = new io_quorv_FWNKE;
    if (!IO::Registry::startService(service)) { // it released the service
        // An unsupported system, safe boot or a failed init: the bundle stays loaded, but no service
        // exists, so clients find nothing to open.
        FWKLog("%s (%s) loaded without its service\n", info ? info->name : "?", info ? info->version : "?");
        return 0;
    }
    g_service = service;
    return 0;
}

extern "C" int kmod_stop(kmod_info_t*, void*)
{
    if (g_service) {
        // The host asks the finalize of registered services before stopping; a service that never
        // registered (no process listener) is asked here.
        if (!g_service->isFinalized() && !g_service->finalize(0)) {
            FWKLog("unload refused: the service cannot stop yet\n");
            return EBUSY;
        }
        IO::Registry::tearDownService(g_service);
        g_service->release();
        g_service = nullptr;
    }
    io_quorv_FWNKE::moduleStop();
    FWKLog("stopped\n");
    return 0;
}
