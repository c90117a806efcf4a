#include "iokit/Registry.h"

#include "iokit/UserClientConnection.h"

#include <algorithm>
#include <mutex>

namespace IO {

namespace {

struct Entry {
    Service* service;
    uint32_t owner;
};

struct State {
    std::mutex mutex;
    std::vector<Entry> entries;
};

State& state()
{
    static auto* s = new State;
    return *s;
}

thread_local uint32_t t_owner = 0;

class RootService : public Service {
public:
    RootService() { setName("IOResources"); }
};

} // namespace

Service* Registry::root()
{
    static Service* r = new RootService;
    return r;
}

void Registry::registerService(Service* service)
{
    if (!service || service->isInactive())
        return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const Entry& e : s.entries)
        if (e.service == service)
            return;
    service->retain();
    s.entries.push_back({service, t_owner});
}

void Registry::unregisterService(Service* service)
{
    Service* found = nullptr;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        auto it = std::find_if(s.entries.begin(), s.entries.end(), [&](const Entry& e) { return e.service == service; });
        if (it == s.entries.end())
            return;
        found = it->service;
        s.entries.erase(it);
    }
    found->release();
}

Service* Registry::findByName(const std::string& name)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const Entry& e : s.entries)
        if (!e.service->isInactive() && e.service->getName() == name) {
            e.service->retain();
            return e.service;
        }
    return nullptr;
}

std::vector<Service*> Registry::servicesOwnedBy(uint32_t ownerTag)
{
    std::vector<Service*> result;
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const Entry& e : s.entries)
        if (e.owner == ownerTag) {
            e.service->retain();
            result.push_back(e.service);
        }
    return result;
}

void Registry::tearDownService(Service* service)
{
    if (!service)
        return;
    UserClientConnection::closeClientsOf(service);
    const bool first = service->markInactive();
    unregisterService(service);
    if (first) {
        Service* provider = service->getProvider();
        service->stop(provider);
        if (provider)
            service->detach(provider);
    }
}

bool Registry::startService(Service* service, Service* provider, const Properties* properties)
{
    if (!service)
        return false;
    if (!provider)
        provider = root();
    int32_t score = 0;
    if (!service->init(properties) || service->probe(provider, &score) != service || !service->attach(provider)) {
        service->release();
        return false;
    }
    if (!service->start(provider)) {
        service->detach(provider);
        service->release();
        return false;
    }
    return true;
}

Registry::OwnerScope::OwnerScope(uint32_t tag) : m_previous(t_owner) { t_owner = tag; }
Registry::OwnerScope::~OwnerScope() { t_owner = m_previous; }

} // namespace IO
