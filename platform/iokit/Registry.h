#pragma once
// The registry of services: the root service that loaded services attach to, registered services found by
// name, and the owner of each registered service (the load tag of the kernel extension whose code was running
// when it registered), so that unloading an extension finds its services.

#include "iokit/Service.h"

#include <cstdint>
#include <string>
#include <vector>

namespace IO {

class Registry {
public:
    static Service* root(); // the provider of top-level services (never freed)

    static void registerService(Service* service);   // retains it; registering twice is harmless
    static void unregisterService(Service* service); // releases it
    // The first registered, active service named `name`, retained for the caller; null when none.
    static Service* findByName(const std::string& name);
    // Registered services of an owner, each retained for the caller.
    static std::vector<Service*> servicesOwnedBy(uint32_t ownerTag);

    // Ends a service its loader is removing (after its finalize agreed): the connections of its user clients
    // end (clientDied), it is marked inactive and unregistered, then stopped and detached from its provider.
    // The caller keeps its own reference.
    static void tearDownService(Service* service);

    // Creates a service for a provider as the loader does: init(properties), probe (null: refused), attach,
    // start. Consumes the caller's reference to `service` on failure; answers false then.
    static bool startService(Service* service, Service* provider = nullptr, const Properties* properties = nullptr);

    // The owner tag recorded for services registered by the calling thread (0: none). The loader sets it
    // around an extension's start entry.
    class OwnerScope {
    public:
        explicit OwnerScope(uint32_t tag);
        ~OwnerScope();
        OwnerScope(const OwnerScope&) = delete;
        OwnerScope& operator=(const OwnerScope&) = delete;

    private:
        uint32_t m_previous;
    };
};

} // namespace IO
