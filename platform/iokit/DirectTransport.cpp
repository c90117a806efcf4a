#include "iokit/DirectTransport.h"

#include "iokit/Registry.h"
#include "iokit/UserClientConnection.h"
#include "iokit/user/WireProtocol.h"
#include "kernel/Process.h"
#include "kernel/ThreadContext.h"

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace IO {

namespace {

class DirectSink : public MessageSink {
public:
    kern_return_t deliver(uint32_t portType, int32_t messageID, const void* body, size_t size) override
    {
        IOKitUser::Connection::MessageHandler handler;
        {
            std::lock_guard lock(mutex);
            if (dead)
                return MACH_SEND_INVALID_DEST;
            handler = onMessage;
        }
        if (handler)
            handler(portType, messageID, static_cast<const uint8_t*>(body), size);
        return KERN_SUCCESS;
    }

    void kill()
    {
        IOKitUser::Connection::DeathHandler handler;
        {
            std::lock_guard lock(mutex);
            if (dead)
                return;
            dead = true;
            handler = onDeath;
        }
        if (handler)
            handler();
    }

    std::mutex mutex;
    bool dead = false;
    IOKitUser::Connection::MessageHandler onMessage;
    IOKitUser::Connection::DeathHandler onDeath;
};

class DirectConnection : public IOKitUser::Connection {
public:
    DirectConnection(std::shared_ptr<UserClientConnection> core, std::shared_ptr<DirectSink> sink,
                     DirectTransport::Identity identity)
        : m_core(std::move(core)), m_sink(std::move(sink)), m_identity(std::move(identity))
    {
        std::weak_ptr<DirectSink> weak = m_sink;
        m_core->setDisconnectHandler([weak] {
            if (auto s = weak.lock())
                s->kill();
        });
    }

    ~DirectConnection() override
    {
        if (m_core->isOpen())
            m_core->died();
    }

    IOReturn call(IOKitUser::CallArguments& a) override
    {
        if (a.scalarInputCount > IOKitWire::kMaxScalars || a.scalarOutputCount > IOKitWire::kMaxScalars ||
            a.structureInputSize > IOKitWire::kMaxStructureSize)
            return kIOReturnBadArgument;
        ExternalMethodArguments e;
        e.selector = a.selector;
        e.scalarInput = a.scalarInput;
        e.scalarInputCount = a.scalarInputCount;
        e.structureInput = a.structureInput;
        e.structureInputSize = static_cast<uint32_t>(a.structureInputSize);
        e.scalarOutput = a.scalarOutput;
        e.scalarOutputCount = a.scalarOutputCount;
        e.structureOutput = a.structureOutput;
        e.structureOutputSize =
            a.structureOutput ? static_cast<uint32_t>(std::min<size_t>(a.structureOutputSize, IOKitWire::kMaxStructureSize)) : 0;
        const uint32_t scalarRoom = e.scalarOutputCount;
        const uint32_t structRoom = e.structureOutputSize;
        const IOReturn r = m_core->call(m_identity(), &e);
        if (r == MACH_SEND_INVALID_DEST)
            return r;
        a.scalarOutputCount = std::min(e.scalarOutputCount, scalarRoom);
        a.structureOutputSize = std::min(e.structureOutputSize, structRoom);
        return r;
    }

    IOReturn setNotificationPort(uint32_t type, uint64_t reference) override
    {
        return m_core->setNotificationPort(m_identity(), type, reference);
    }

    IOReturn mapMemory(uint32_t type, uint32_t options, int* fd, uint64_t* size) override
    {
        return m_core->mapMemory(m_identity(), type, options, fd, size);
    }

    IOReturn close() override
    {
        const IOReturn r = m_core->close(m_identity());
        std::lock_guard lock(m_sink->mutex);
        m_sink->dead = true; // closed, not died: no death handler
        return r;
    }

    bool alive() const override
    {
        std::lock_guard lock(m_sink->mutex);
        return !m_sink->dead && m_core->isOpen();
    }

    void setHandlers(MessageHandler onMessage, DeathHandler onDeath) override
    {
        std::lock_guard lock(m_sink->mutex);
        m_sink->onMessage = std::move(onMessage);
        m_sink->onDeath = std::move(onDeath);
    }

private:
    std::shared_ptr<UserClientConnection> m_core;
    std::shared_ptr<DirectSink> m_sink;
    DirectTransport::Identity m_identity;
};

} // namespace

DirectTransport::DirectTransport(Identity identity) : m_identity(identity ? std::move(identity) : Identity(defaultIdentity))
{
}

CallerCredentials DirectTransport::defaultIdentity()
{
    const pid_t pid = KPI::ThreadContext::currentProcess();
    if (pid < 0)
        return CallerCredentials{getpid(), getuid(), getgid()};
    CallerCredentials c{pid, getuid(), getgid()};
    if (KPI::proc_t p = KPI::proc_find(pid)) {
        c.uid = KPI::kauth_cred_getuid(KPI::proc_ucred(p));
        c.gid = KPI::kauth_cred_getgid(KPI::proc_ucred(p));
        KPI::proc_rele(p);
    }
    return c;
}

IOReturn DirectTransport::lookup(const std::string& name)
{
    return Registry::isRegistered(name) ? kIOReturnSuccess : kIOReturnNotFound;
}

IOReturn DirectTransport::open(const std::string& name, uint32_t type, std::shared_ptr<IOKitUser::Connection>* connection)
{
    auto sink = std::make_shared<DirectSink>();
    std::shared_ptr<UserClientConnection> core;
    const IOReturn r = UserClientConnection::open(name, type, m_identity(), sink, &core);
    if (r != kIOReturnSuccess)
        return r;
    *connection = std::make_shared<DirectConnection>(core, sink, m_identity);
    return kIOReturnSuccess;
}

} // namespace IO
