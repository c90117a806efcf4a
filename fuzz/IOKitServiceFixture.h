#pragma once
// A service with a user client for the IOKit fuzz targets and their seeds: scalar and structure methods
// (fixed and variable sizes), a notification port that messages are sent to, and client memory.

#include "iokit/BufferMemoryDescriptor.h"
#include "iokit/NotificationPort.h"
#include "iokit/Registry.h"
#include "iokit/UserClient.h"

#include <algorithm>
#include <cstring>

namespace FWFuzz {

inline constexpr const char* kIOKitServiceName = "FuzzIOService";

class FuzzUserClient : public IO::UserClient {
public:
    IOReturn clientClose() override
    {
        terminate();
        return kIOReturnSuccess;
    }
    IOReturn registerNotificationPort(IO::NotificationPort* port, uint32_t type, uint32_t) override
    {
        if (type != 0)
            return kIOReturnBadArgument;
        port->retain();
        if (m_port)
            m_port->release();
        m_port = port;
        return kIOReturnSuccess;
    }
    IOReturn clientMemoryForType(uint32_t type, IO::IOOptionBits*, IO::BufferMemoryDescriptor** memory) override
    {
        if (type != 0)
            return kIOReturnNoMemory;
        if (!m_memory)
            m_memory = IO::BufferMemoryDescriptor::withCapacity(4096);
        m_memory->retain();
        *memory = m_memory;
        return kIOReturnSuccess;
    }
    IOReturn externalMethod(uint32_t selector, IO::ExternalMethodArguments* a, const IO::ExternalMethodDispatch*,
                            IO::Object*, void*) override
    {
        static const IO::ExternalMethodDispatch table[] = {
            {&add, 2, 0, 1, 0},
            {&echo, 0, IO::kIOUCVariableStructureSize, 0, IO::kIOUCVariableStructureSize},
            {&fixed, 1, 16, 2, 16},
            {&send, 1, IO::kIOUCVariableStructureSize, 0, 0},
        };
        constexpr uint32_t count = sizeof(table) / sizeof(table[0]);
        return IO::UserClient::externalMethod(selector, a, selector < count ? &table[selector] : nullptr, this, nullptr);
    }

protected:
    void free() override
    {
        if (m_port)
            m_port->release();
        if (m_memory)
            m_memory->release();
        IO::UserClient::free();
    }

private:
    static IOReturn add(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        a->scalarOutput[0] = a->scalarInput[0] + a->scalarInput[1];
        return kIOReturnSuccess;
    }
    static IOReturn echo(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        const uint32_t n = std::min<uint32_t>(a->structureInputSize, a->structureOutputSize);
        if (n)
            std::memcpy(a->structureOutput, a->structureInput, n);
        a->structureOutputSize = n;
        return kIOReturnSuccess;
    }
    static IOReturn fixed(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        std::memcpy(a->structureOutput, a->structureInput, 16);
        a->scalarOutput[0] = a->scalarInput[0];
        a->scalarOutput[1] = ~a->scalarInput[0];
        return kIOReturnSuccess;
    }
    static IOReturn send(IO::Object* o, void*, IO::ExternalMethodArguments* a)
    {
        IO::NotificationPort* port = static_cast<FuzzUserClient*>(o)->m_port;
        if (!port)
            return kIOReturnNotReady;
        return port->send(int32_t(a->scalarInput[0]), a->structureInput, a->structureInputSize);
    }

    IO::NotificationPort* m_port = nullptr;
    IO::BufferMemoryDescriptor* m_memory = nullptr;
};

class FuzzService : public IO::Service {
public:
    FuzzService() { setName(kIOKitServiceName); }
    bool start(IO::Service* provider) override
    {
        registerService();
        return IO::Service::start(provider);
    }
    IOReturn newUserClient(KPI::task_t task, void* id, uint32_t type, const IO::Properties* p,
                           IO::UserClient** handler) override
    {
        if (type == 13)
            return kIOReturnNotPermitted;
        auto* c = new FuzzUserClient;
        if (!c->initWithTask(task, id, type, p) || !c->attach(this) || !c->start(this)) {
            c->release();
            return kIOReturnError;
        }
        *handler = c;
        return kIOReturnSuccess;
    }
};

} // namespace FWFuzz
