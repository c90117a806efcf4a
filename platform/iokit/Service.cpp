#include "iokit/Service.h"

#include "iokit/Registry.h"

namespace IO {

bool Service::init(const Properties* properties)
{
    if (properties)
        m_properties = *properties;
    return true;
}

Service* Service::probe(Service*, int32_t*) { return this; }

bool Service::start(Service*) { return true; }

void Service::stop(Service*) {}

bool Service::terminate(IOOptionBits options)
{
    if (!markInactive())
        return false;
    Registry::unregisterService(this);
    Service* provider = m_provider;
    stop(provider);
    finalize(options);
    if (provider)
        detach(provider);
    return true;
}

bool Service::finalize(IOOptionBits) { return true; }

IOReturn Service::newUserClient(KPI::task_t, void*, uint32_t, const Properties*, UserClient** handler)
{
    if (handler)
        *handler = nullptr;
    return kIOReturnUnsupported;
}

void Service::registerService(IOOptionBits) { Registry::registerService(this); }

bool Service::attach(Service* provider)
{
    if (!provider || m_provider)
        return false;
    provider->retain();
    m_provider = provider;
    return true;
}

void Service::detach(Service* provider)
{
    if (!provider || provider != m_provider)
        return;
    m_provider = nullptr;
    provider->release();
}

void Service::free()
{
    Registry::unregisterService(this);
    if (m_provider)
        detach(m_provider);
    Object::free();
}

} // namespace IO
