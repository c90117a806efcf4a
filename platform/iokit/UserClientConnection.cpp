#include "iokit/UserClientConnection.h"

#include "iokit/BufferMemoryDescriptor.h"
#include "iokit/Registry.h"
#include "kernel/KernelLog.h"

#include <algorithm>
#include <unistd.h>
#include <vector>

namespace IO {

namespace {

struct Live {
    std::mutex mutex;
    std::vector<std::weak_ptr<UserClientConnection>> connections;
};

Live& live()
{
    static auto* l = new Live;
    return *l;
}

} // namespace

UserClientConnection::~UserClientConnection()
{
    if (m_client)
        m_client->release();
    if (m_service)
        m_service->release();
}

IOReturn UserClientConnection::open(const std::string& name, uint32_t type, const CallerCredentials& caller,
                                    std::shared_ptr<MessageSink> sink, std::shared_ptr<UserClientConnection>* connection)
{
    // The module reference outlives every release below, whatever the teardown does meanwhile.
    std::shared_ptr<void> module;
    Service* service = Registry::beginOpen(name, &module);
    if (!service)
        return kIOReturnNotFound;
    UserClient* client = nullptr;
    IOReturn r;
    {
        CallContext::Scope scope(caller);
        r = service->newUserClient(KPI::current_task(), nullptr, type, nullptr, &client);
    }
    if (r != kIOReturnSuccess || !client) {
        Registry::endOpen(service);
        if (client)
            client->release();
        service->release();
        return r != kIOReturnSuccess ? r : kIOReturnError;
    }
    std::shared_ptr<UserClientConnection> c(new UserClientConnection);
    c->m_module = module;
    c->m_client = client;
    c->m_service = service;
    c->m_opener = caller;
    c->m_sink = std::move(sink);
    {
        Live& l = live();
        std::lock_guard lock(l.mutex);
        std::erase_if(l.connections, [](const auto& w) { return w.expired(); });
        l.connections.push_back(c);
    }
    Registry::endOpen(service); // a teardown waiting for it now finds the connection
    *connection = c;
    return kIOReturnSuccess;
}

bool UserClientConnection::enter()
{
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return false;
    ++m_running;
    return true;
}

void UserClientConnection::leave()
{
    std::lock_guard lock(m_mutex);
    if (--m_running == 0)
        m_idle.notify_all();
}

bool UserClientConnection::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

IOReturn UserClientConnection::call(const CallerCredentials& caller, ExternalMethodArguments* arguments)
{
    if (!enter())
        return MACH_SEND_INVALID_DEST;
    IOReturn r;
    {
        CallContext::Scope scope(caller);
        r = m_client->externalMethod(arguments->selector, arguments);
    }
    leave();
    return r;
}

IOReturn UserClientConnection::setNotificationPort(const CallerCredentials& caller, uint32_t type, uint64_t reference)
{
    if (!enter())
        return MACH_SEND_INVALID_DEST;
    NotificationPort* port = NotificationPort::create(m_sink, type, reference);
    IOReturn r;
    {
        CallContext::Scope scope(caller);
        r = m_client->registerNotificationPort(port, type, static_cast<uint32_t>(reference));
    }
    port->release();
    leave();
    return r;
}

IOReturn UserClientConnection::mapMemory(const CallerCredentials& caller, uint32_t type, uint32_t options, int* fd,
                                         uint64_t* size)
{
    if (!enter())
        return MACH_SEND_INVALID_DEST;
    BufferMemoryDescriptor* memory = nullptr;
    IOOptionBits o = options;
    IOReturn r;
    {
        CallContext::Scope scope(caller);
        r = m_client->clientMemoryForType(type, &o, &memory);
    }
    if (r == kIOReturnSuccess && !memory)
        r = kIOReturnNoMemory;
    if (r == kIOReturnSuccess) {
        *fd = dup(memory->fileDescriptor());
        *size = memory->getLength();
        if (*fd < 0)
            r = kIOReturnNoResources;
    }
    if (memory)
        memory->release();
    leave();
    return r;
}

void UserClientConnection::endClient(bool died)
{
    const IOReturn r = died ? m_client->clientDied() : m_client->clientClose();
    (void)r;
    // A client that did not terminate itself is terminated here, so nothing of it stays behind.
    if (!m_client->isInactive())
        m_client->terminate();
}

IOReturn UserClientConnection::close(const CallerCredentials& caller)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return MACH_SEND_INVALID_DEST;
        m_open = false;
        ++m_running; // a forced end waits for the close to finish
    }
    IOReturn r;
    {
        CallContext::Scope scope(caller);
        r = m_client->clientClose();
        if (!m_client->isInactive())
            m_client->terminate();
    }
    leave();
    return r == kIOReturnUnsupported ? kIOReturnSuccess : r;
}

void UserClientConnection::died()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return;
        m_open = false;
        ++m_running;
    }
    endClient(true);
    leave();
}

void UserClientConnection::setDisconnectHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_disconnect = std::move(handler);
}

void UserClientConnection::closeClientsOf(Service* service)
{
    std::vector<std::shared_ptr<UserClientConnection>> mine;
    {
        Live& l = live();
        std::lock_guard lock(l.mutex);
        for (auto& w : l.connections)
            if (auto c = w.lock(); c && c->m_service == service && service)
                mine.push_back(c);
    }
    for (auto& c : mine) {
        c->died();
        std::function<void()> disconnect;
        {
            std::lock_guard lock(c->m_mutex);
            disconnect = std::move(c->m_disconnect);
            c->m_disconnect = nullptr;
        }
        if (disconnect)
            disconnect();
    }
    // Once idle, let go of the user clients and the service now: their code may be about to go away with its extension.
    for (auto& c : mine) {
        UserClient* client;
        Service* provider;
        {
            std::unique_lock lock(c->m_mutex);
            c->m_idle.wait(lock, [&] { return c->m_running == 0; });
            client = c->m_client;
            provider = c->m_service;
            c->m_client = nullptr;
            c->m_service = nullptr;
        }
        if (client)
            client->release();
        if (provider)
            provider->release();
    }
}

} // namespace IO
