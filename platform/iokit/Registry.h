#pragma once
// The registry of services: the root service that loaded services attach to, registered services found by
// name, and the owner of each registered service (the load tag of the kernel extension whose code was running
// when it registered), so that unloading an extension finds its services.

#include "iokit/Service.h"

#include <cstdint>
#include <memory>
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
    // Whether such a service is there (nothing is retained, so nothing of it is released later).
    static bool isRegistered(const std::string& name);

    // Opening a user client and tearing its service down exclude each other. beginOpen answers the service
    // as findByName does, together with the module of its owner, and counts the service as being opened until
    // endOpen; tearDownService marks the service inactive (no open begins any more), then waits for the opens
    // under way before it ends the connections, so that a connection is either refused or ended with the
    // others. The opener registers its connection before endOpen.
    static Service* beginOpen(const std::string& name, std::shared_ptr<void>* module);
    static void endOpen(Service* service);

    // The loaded code of an owner (an extension's executable; null: none, or the host's own code). Whatever
    // holds the reference keeps the code mapped: the connections of its user clients hold it until their last
    // reference to the extension's objects is gone, so a release never runs code that was unloaded.
    static void setOwnerModule(uint32_t ownerTag, std::shared_ptr<void> module);
    // Registered services of an owner, each retained for the caller.
    static std::vector<Service*> servicesOwnedBy(uint32_t ownerTag);

    // Ends a service its loader is removing (after its finalize agreed): it is marked inactive and
    // unregistered, the opens under way finish, the connections of its user clients end (clientDied), then it
    // is stopped and detached from its provider. The caller keeps its own reference.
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
