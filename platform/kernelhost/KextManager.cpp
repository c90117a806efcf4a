#include "kernelhost/KextManager.h"

#include "kernel/Kauth.h"

#include "iokit/Registry.h"
#include "iokit/UserClientConnection.h"
#include "kernel/KernelErrors.h"
#include "kernel/KernelLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace KernelHost {

namespace {

struct Extent {
    const char* name;
    uintptr_t base;
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
};

int visit(dl_phdr_info* info, size_t, void* data)
{
    auto* e = static_cast<Extent*>(data);
    if (info->dlpi_addr != e->base || !info->dlpi_name || std::strcmp(info->dlpi_name, e->name) != 0)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD)
            continue;
        e->low = std::min<uintptr_t>(e->low, info->dlpi_addr + p.p_vaddr);
        e->high = std::max<uintptr_t>(e->high, info->dlpi_addr + p.p_vaddr + p.p_memsz);
    }
    return 1;
}

constexpr int kBusy = 16;   // EBUSY
constexpr int kNoExec = 8;  // ENOEXEC

void copyField(char* field, size_t size, const std::string& value)
{
    std::snprintf(field, size, "%s", value.c_str());
}

} // namespace

KextManager::~KextManager()
{
    std::string message;
    unloadAll(&message);
}

int KextManager::load(const std::string& bundlePath, std::string* message)
{
    KextBundle bundle;
    std::string error;
    if (!KextBundle::read(bundlePath, &bundle, &error)) {
        *message = error;
        return KPI::kEINVAL;
    }
    std::lock_guard lock(m_mutex);
    for (const Kext& k : m_kexts)
        if (k.info.identifier == bundle.identifier()) {
            *message = bundle.identifier() + " is already loaded";
            return 0;
        }
    void* handle = dlopen(bundle.executablePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        *message = bundle.executablePath() + ": cannot be loaded: " + (e ? e : "unknown error");
        return kNoExec;
    }
    Kext k;
    k.handle = handle;
    // The executable is closed when the last reference goes: ours, at unload, or that of a connection of one
    // of its user clients that outlives the unload.
    k.module = std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
    k.start = reinterpret_cast<kmod_start_func_t>(dlsym(handle, kStartEntryName));
    k.stop = reinterpret_cast<kmod_stop_func_t>(dlsym(handle, kStopEntryName));
    if (!k.start || !k.stop) {
        *message = bundle.executablePath() + ": no " + kStartEntryName + " / " + kStopEntryName + " entry";
        return kNoExec;
    }
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) {
        Extent e{map->l_name, map->l_addr};
        dl_iterate_phdr(visit, &e);
        if (e.high > e.low) {
            k.info.address = e.low;
            k.info.size = e.high - e.low;
        }
    }
    k.info.tag = m_nextTag++;
    k.info.identifier = bundle.identifier();
    k.info.version = bundle.version();
    k.info.path = bundle.path();
    k.kmod.id = k.info.tag;
    copyField(k.kmod.name, sizeof(k.kmod.name), k.info.identifier);
    copyField(k.kmod.version, sizeof(k.kmod.version), k.info.version);
    k.kmod.address = k.info.address;
    k.kmod.size = k.info.size;
    IO::Registry::setOwnerModule(k.info.tag, k.module); // before any of its services can be opened
    int result;
    {
        IO::Registry::OwnerScope owner(k.info.tag);
        result = k.start(&k.kmod, nullptr);
    }
    if (result != 0) {
        tearDownServices(k.info.tag);
        IO::Registry::setOwnerModule(k.info.tag, nullptr);
        *message = k.info.identifier + ": start entry failed (" + std::to_string(result) + ")";
        return KPI::kEIO;
    }
    KPI::IOLog("kernelhost: loaded %s (%s) as %u\n", k.info.identifier.c_str(), k.info.version.c_str(), k.info.tag);
    *message = k.info.identifier + " loaded";
    m_kexts.push_back(std::move(k));
    return 0;
}

void KextManager::tearDownServices(uint32_t tag)
{
    for (IO::Service* s : IO::Registry::servicesOwnedBy(tag)) {
        IO::Registry::tearDownService(s);
        s->release();
    }
}

int KextManager::unloadLocked(size_t index, std::string* message)
{
    Kext& k = m_kexts[index];
    std::vector<IO::Service*> services = IO::Registry::servicesOwnedBy(k.info.tag);
    bool refused = false;
    for (IO::Service* s : services) {
        if (!refused && !s->finalize(0))
            refused = true;
        s->release();
    }
    if (refused) {
        *message = k.info.identifier + ": a service refused to terminate; not unloaded";
        return kBusy;
    }
    const int stopped = k.stop(&k.kmod, nullptr);
    if (stopped != 0) {
        *message = k.info.identifier + ": the extension refused to stop (" + std::to_string(stopped) + "); not unloaded";
        return kBusy;
    }
    tearDownServices(k.info.tag);
    IO::Registry::setOwnerModule(k.info.tag, nullptr);
    // Stop removed the extension's authorisation listeners, but a dispatch that took its list before may
    // still be calling one; its code must stay mapped until that call has returned.
    KPI::KauthDispatch::waitForCallsInProgress();
    KPI::IOLog("kernelhost: unloaded %s\n", k.info.identifier.c_str());
    *message = k.info.identifier + " unloaded";
    m_kexts.erase(m_kexts.begin() + static_cast<long>(index));
    return 0;
}

int KextManager::unloadPath(const std::string& bundlePath, std::string* message)
{
    char resolved[PATH_MAX];
    const std::string path = realpath(bundlePath.c_str(), resolved) ? std::string(resolved) : bundlePath;
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_kexts.size(); ++i)
        if (m_kexts[i].info.path == path)
            return unloadLocked(i, message);
    *message = bundlePath + ": not loaded";
    return KPI::kENOENT;
}

int KextManager::unloadIdentifier(const std::string& identifier, std::string* message)
{
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_kexts.size(); ++i)
        if (m_kexts[i].info.identifier == identifier)
            return unloadLocked(i, message);
    *message = identifier + ": not loaded";
    return KPI::kENOENT;
}

int KextManager::unloadAll(std::string* message)
{
    std::lock_guard lock(m_mutex);
    int result = 0;
    for (size_t i = m_kexts.size(); i-- > 0;) {
        std::string m;
        if (const int r = unloadLocked(i, &m); r != 0) {
            result = r;
            *message += m + "\n";
        }
    }
    return result;
}

std::vector<LoadedKext> KextManager::loaded() const
{
    std::lock_guard lock(m_mutex);
    std::vector<LoadedKext> result;
    for (const Kext& k : m_kexts)
        result.push_back(k.info);
    return result;
}

} // namespace KernelHost
