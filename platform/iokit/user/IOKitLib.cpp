#include "iokit/user/IOKitLib.h"

#include "iokit/user/ReceivePort.h"
#include "iokit/user/Transport.h"

#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using IOKitUser::Connection;
using IOKitUser::ReceivePort;

namespace {

struct ServiceObject {
    std::string name;
};

struct Mapping {
    uint32_t type;
    void* address;
    size_t size;
};

struct ConnectObject {
    std::shared_ptr<Connection> connection;
    std::mutex mutex;
    std::map<uint32_t, mach_port_t> ports; // by notification type
    std::vector<Mapping> mappings;
    std::function<void()> deathHandler;
};

struct Objects {
    std::mutex mutex;
    uint32_t next = 0x1003;
    std::map<uint32_t, std::shared_ptr<ServiceObject>> services;
    std::map<uint32_t, std::shared_ptr<ConnectObject>> connects;
    std::map<uint32_t, std::shared_ptr<ReceivePort>> ports;

    uint32_t newName()
    {
        next += 4; // never 0, never reused
        return next;
    }
};

Objects& objects()
{
    static auto* o = new Objects;
    return *o;
}

std::shared_ptr<ConnectObject> connectObject(io_connect_t connect)
{
    Objects& o = objects();
    std::lock_guard lock(o.mutex);
    auto it = o.connects.find(connect);
    return it == o.connects.end() ? nullptr : it->second;
}

std::shared_ptr<ReceivePort> receivePort(mach_port_t name)
{
    Objects& o = objects();
    std::lock_guard lock(o.mutex);
    auto it = o.ports.find(name);
    return it == o.ports.end() ? nullptr : it->second;
}

void unmapAll(ConnectObject& c)
{
    std::lock_guard lock(c.mutex);
    for (const Mapping& m : c.mappings)
        munmap(m.address, m.size);
    c.mappings.clear();
}

} // namespace

mach_port_t mach_task_self() { return 1; }

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort)
{
    if (!masterPort)
        return kIOReturnBadArgument;
    *masterPort = kIOMasterPortDefault;
    return KERN_SUCCESS;
}

IOMatching IOServiceNameMatching(const char* name) { return IOMatching{name ? name : ""}; }

io_service_t IOServiceGetMatchingService(mach_port_t, IOMatching matching)
{
    if (matching.name.empty())
        return IO_OBJECT_NULL;
    if (IOKitUser::transport()->lookup(matching.name) != kIOReturnSuccess)
        return IO_OBJECT_NULL;
    Objects& o = objects();
    std::lock_guard lock(o.mutex);
    const uint32_t name = o.newName();
    o.services[name] = std::make_shared<ServiceObject>(ServiceObject{matching.name});
    return name;
}

kern_return_t IOObjectRelease(io_object_t object)
{
    Objects& o = objects();
    std::lock_guard lock(o.mutex);
    if (o.services.erase(object) || o.connects.count(object))
        return KERN_SUCCESS;
    return kIOReturnBadArgument;
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t, uint32_t type, io_connect_t* connect)
{
    if (!connect)
        return kIOReturnBadArgument;
    *connect = IO_OBJECT_NULL;
    std::string name;
    {
        Objects& o = objects();
        std::lock_guard lock(o.mutex);
        auto it = o.services.find(service);
        if (it == o.services.end())
            return kIOReturnBadArgument;
        name = it->second->name;
    }
    std::shared_ptr<Connection> connection;
    const IOReturn r = IOKitUser::transport()->open(name, type, &connection);
    if (r != kIOReturnSuccess)
        return r;
    auto object = std::make_shared<ConnectObject>();
    object->connection = connection;
    std::weak_ptr<ConnectObject> weak = object;
    connection->setHandlers(
        [weak](uint32_t portType, int32_t messageID, const uint8_t* body, size_t size) {
            auto c = weak.lock();
            if (!c)
                return;
            mach_port_t portName = MACH_PORT_NULL;
            {
                std::lock_guard lock(c->mutex);
                auto it = c->ports.find(portType);
                if (it != c->ports.end())
                    portName = it->second;
            }
            if (auto port = receivePort(portName))
                port->deliver(messageID, body, size);
        },
        [weak] {
            auto c = weak.lock();
            if (!c)
                return;
            std::vector<mach_port_t> ports;
            std::function<void()> handler;
            {
                std::lock_guard lock(c->mutex);
                for (auto& [type, port] : c->ports)
                    ports.push_back(port);
                handler = std::move(c->deathHandler);
                c->deathHandler = nullptr;
            }
            for (mach_port_t p : ports)
                if (auto port = receivePort(p))
                    port->connectionDied();
            if (handler)
                handler();
        });
    Objects& o = objects();
    std::lock_guard lock(o.mutex);
    const uint32_t handle = o.newName();
    o.connects[handle] = object;
    *connect = handle;
    return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect)
{
    std::shared_ptr<ConnectObject> c;
    {
        Objects& o = objects();
        std::lock_guard lock(o.mutex);
        auto it = o.connects.find(connect);
        if (it == o.connects.end())
            return kIOReturnBadArgument;
        c = it->second;
        o.connects.erase(it);
    }
    unmapAll(*c);
    {
        std::lock_guard lock(c->mutex);
        c->deathHandler = nullptr;
    }
    const IOReturn r = c->connection->close();
    // A connection whose kernel side is already gone is closed all the same.
    return r == MACH_SEND_INVALID_DEST ? kIOReturnSuccess : r;
}

kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt)
{
    auto c = connectObject(connection);
    if (!c)
        return MACH_SEND_INVALID_DEST;
    IOKitUser::CallArguments a;
    a.selector = selector;
    a.scalarInput = input;
    a.scalarInputCount = input ? inputCnt : 0;
    a.structureInput = inputStruct;
    a.structureInputSize = inputStruct ? inputStructCnt : 0;
    a.scalarOutput = output;
    a.scalarOutputCount = (output && outputCnt) ? *outputCnt : 0;
    a.structureOutput = outputStruct;
    a.structureOutputSize = (outputStruct && outputStructCnt) ? *outputStructCnt : 0;
    const IOReturn r = c->connection->call(a);
    if (r == MACH_SEND_INVALID_DEST || r == kIOReturnIPCError)
        return r;
    if (outputCnt)
        *outputCnt = a.scalarOutputCount;
    if (outputStructCnt)
        *outputStructCnt = a.structureOutputSize;
    return r;
}

kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                        uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt)
{
    return IOConnectCallMethod(connection, selector, input, inputCnt, nullptr, 0, output, outputCnt, nullptr,
                               nullptr);
}

kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector, const void* inputStruct,
                                        size_t inputStructCnt, void* outputStruct, size_t* outputStructCnt)
{
    return IOConnectCallMethod(connection, selector, nullptr, 0, inputStruct, inputStructCnt, nullptr, nullptr,
                               outputStruct, outputStructCnt);
}

kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize, IOOptionBits options)
{
    if (!atAddress || !ofSize)
        return kIOReturnBadArgument;
    auto c = connectObject(connect);
    if (!c)
        return MACH_SEND_INVALID_DEST;
    int fd = -1;
    uint64_t size = 0;
    const IOReturn r = c->connection->mapMemory(memoryType, options, &fd, &size);
    if (r != kIOReturnSuccess)
        return r;
    void* address = size ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (address == MAP_FAILED)
        return kIOReturnVMError;
    {
        std::lock_guard lock(c->mutex);
        c->mappings.push_back(Mapping{memoryType, address, size});
    }
    *atAddress = reinterpret_cast<uintptr_t>(address);
    *ofSize = size;
    return kIOReturnSuccess;
}

kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, task_port_t,
                                   mach_vm_address_t atAddress)
{
    auto c = connectObject(connect);
    if (!c)
        return kIOReturnBadArgument;
    std::lock_guard lock(c->mutex);
    for (auto it = c->mappings.begin(); it != c->mappings.end(); ++it)
        if (it->type == memoryType && reinterpret_cast<uintptr_t>(it->address) == atAddress) {
            munmap(it->address, it->size);
            c->mappings.erase(it);
            return kIOReturnSuccess;
        }
    return kIOReturnBadArgument;
}

kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference)
{
    auto c = connectObject(connect);
    if (!c)
        return MACH_SEND_INVALID_DEST;
    if (port != MACH_PORT_NULL && !receivePort(port))
        return kIOReturnBadArgument;
    {
        // Route first, so a message sent right after the kernel side registered the port is not lost.
        std::lock_guard lock(c->mutex);
        if (port == MACH_PORT_NULL)
            c->ports.erase(type);
        else
            c->ports[type] = port;
    }
    return c->connection->setNotificationPort(type, reference);
}

kern_return_t IOCreateReceivePort(uint32_t, mach_port_t* recvPort)
{
    if (!recvPort)
        return kIOReturnBadArgument;
    Objects& o = objects();
    std::lock_guard lock(o.mutex);
    const uint32_t name = o.newName();
    o.ports[name] = std::make_shared<ReceivePort>(name);
    *recvPort = name;
    return kIOReturnSuccess;
}

kern_return_t mach_port_destroy(mach_port_t, mach_port_t name)
{
    std::shared_ptr<ReceivePort> port;
    {
        Objects& o = objects();
        std::lock_guard lock(o.mutex);
        auto it = o.ports.find(name);
        if (it == o.ports.end())
            return kIOReturnBadArgument;
        port = it->second;
        o.ports.erase(it);
    }
    port->destroy();
    return KERN_SUCCESS;
}

kern_return_t mach_port_deallocate(mach_port_t, mach_port_t) { return KERN_SUCCESS; }

int IOReceivePortGetFileDescriptor(mach_port_t port)
{
    auto p = receivePort(port);
    return p ? p->fileDescriptor() : -1;
}

mach_msg_return_t IOReceivePortReceive(mach_port_t port, void* buffer, uint32_t size, uint32_t* received,
                                       int timeoutMilliseconds)
{
    auto p = receivePort(port);
    if (!p)
        return MACH_RCV_INVALID_NAME;
    return p->receive(buffer, size, received, timeoutMilliseconds);
}

bool IOConnectIsAlive(io_connect_t connect)
{
    auto c = connectObject(connect);
    return c && c->connection->alive();
}

kern_return_t IOConnectSetDeathHandler(io_connect_t connect, std::function<void()> handler)
{
    auto c = connectObject(connect);
    if (!c)
        return kIOReturnBadArgument;
    bool deadAlready = false;
    {
        std::lock_guard lock(c->mutex);
        deadAlready = !c->connection->alive();
        if (!deadAlready)
            c->deathHandler = handler;
    }
    if (deadAlready && handler)
        handler();
    return KERN_SUCCESS;
}
