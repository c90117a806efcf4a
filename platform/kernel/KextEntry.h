#pragma once
// The entry points of a kernel extension's executable, as the kernel looks them up by name when the bundle
// loads: the start entry brings the extension up (typically: create its service and start it with
// IO::Registry::startService, which registers it); a non-zero result refuses the load. The stop entry is
// asked before the extension is unloaded; a non-zero result refuses the unload and the extension stays.
// Every extension defines both; the loader (kernelhost) calls them.
//
// The executable is a shared library that links none of the kernel layers itself: it uses the kernel's
// own (the kernel host exports them), so it shares the kernel's registry, locks and threads.

#include <cstddef>
#include <cstdint>

extern "C" {

// What the kernel tells an extension about its load.
struct kmod_info_t {
    uint32_t id;          // the load tag (the index kextstat shows)
    char name[64];        // bundle identifier
    char version[64];     // bundle version
    uintptr_t address;    // where the executable is loaded
    size_t size;          // bytes of its loaded segments
};

using kmod_start_func_t = int (*)(kmod_info_t* info, void* data);
using kmod_stop_func_t = int (*)(kmod_info_t* info, void* data);

int kmod_start(kmod_info_t* info, void* data);
int kmod_stop(kmod_info_t* info, void* data);
}

// The symbol names under which a loader finds the two entries.
namespace KernelHost {
inline constexpr const char* kStartEntryName = "kmod_start";
inline constexpr const char* kStopEntryName = "kmod_stop";
} // namespace KernelHost
