#pragma once
// The loaded kernel extensions of the kernel host: load a bundle (read it, open its executable, run its
// start entry with its services recorded as its own), unload it, and list what is loaded for kextstat.
//
// Unloading asks, in order: every registered service of the extension (finalize; false refuses), then the
// extension's stop entry (non-zero refuses). Then its services are marked inactive and unregistered, its
// user clients closed (clientDied; their connections cut), its services stopped, detached and released, and
// the executable is closed once no connection of its user clients holds it any more. All operations are
// serialised.

#include "kernelhost/ControlProtocol.h"
#include "kernelhost/KextBundle.h"
#include "kernel/KextEntry.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KernelHost {

class KextManager {
public:
    KextManager() = default;
    ~KextManager(); // unloads what it can, in reverse order of loading
    KextManager(const KextManager&) = delete;
    KextManager& operator=(const KextManager&) = delete;

    // 0 on success (also when the same extension is already loaded: *message says so), else an error number
    // with a message.
    int load(const std::string& bundlePath, std::string* message);
    int unloadPath(const std::string& bundlePath, std::string* message);
    int unloadIdentifier(const std::string& identifier, std::string* message);
    int unloadAll(std::string* message);
    std::vector<LoadedKext> loaded() const;

private:
    struct Kext {
        LoadedKext info;
        kmod_info_t kmod{};
        void* handle = nullptr;
        std::shared_ptr<void> module; // owns the handle
        kmod_start_func_t start = nullptr;
        kmod_stop_func_t stop = nullptr;
    };
    int unloadLocked(size_t index, std::string* message);
    void tearDownServices(uint32_t tag);

    mutable std::mutex m_mutex;
    std::vector<Kext> m_kexts;
    uint32_t m_nextTag = 100;
};

} // namespace KernelHost
