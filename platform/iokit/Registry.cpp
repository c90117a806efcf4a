#include "iokit/Registry.h"

#include "iokit/UserClientConnection.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace IO {

namespace {

struct Entry {
    Service* service;
    uint32_t owner;
};

struct Opening {
    const Service* service;
    int count;
};

struct State {
    std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<Opening> opening;  // services with opens under way
    std::condition_variable opened; // an open ended
    std::map<uint32_t, std::shared_ptr<void>> modules;
};

bool beingOpened(const State& s, const Service* service)
{
    return std::any_of(s.opening.begin(), s.opening.end(), [&](const Opening& o) { return o.service == service; });
}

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

bool Registry::isRegistered(const std::string& name)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return std::any_of(s.entries.begin(), s.entries.end(),
                       [&](const Entry& e) { return !e.service->isInactive() && e.service->getName() == name; });
}

Service* Registry::beginOpen(const std::string& name, std::shared_ptr<void>* module)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const Entry& e : s.entries) {
        if (e.service->isInactive() || e.service->getName() != name)
            continue;
        e.service->retain();
        auto it = std::find_if(s.opening.begin(), s.opening.end(), [&](const Opening& o) { return o.service == e.service; });
        if (it == s.opening.end())
            s.opening.push_back({e.service, 1});
        else
            ++it->count;
        auto m = s.modules.find(e.owner);
        *module = m != s.modules.end() ? m->second : nullptr;
        return e.service;
    }
    return nullptr;
}

void Registry::endOpen(Service* service)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = std::find_if(s.opening.begin(), s.opening.end(), [&](const Opening& o) { return o.service == service; });
    if (it == s.opening.end())
        return;
    if (--it->count == 0) {
        s.opening.erase(it);
        s.opened.notify_all();
    }
}

void Registry::setOwnerModule(uint32_t ownerTag, std::shared_ptr<void> module)
{
    std::shared_ptr<void> previous; // let go of outside the lock: it may be the last reference
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (module) {
        previous = std::exchange(s.modules[ownerTag], std::move(module));
    } else if (auto it = s.modules.find(ownerTag); it != s.modules.end()) {
        previous = std::move(it->second);
        s.modules.erase(it);
    }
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
    bool first;
    Service* registered = nullptr;
    {
        State& s = state();
        std::unique_lock lock(s.mutex);
        first = service->markInactive();
        auto it = std::find_if(s.entries.begin(), s.entries.end(), [&](const Entry& e) { return e.service == service; });
        if (it != s.entries.end()) {
            registered = it->service;
            s.entries.erase(it);
        }
        s.opened.wait(lock, [&] { return !beingOpened(s, service); });
    }
    if (registered)
        registered->release(); // the caller still holds its own
    // Every connection of the service is registered now, and no new one can come.
    UserClientConnection::closeClientsOf(service);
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
