#pragma once
// How the user side reaches the kernel side. The socket transport (SocketTransport.h) talks to the kernel
// host; the in-process transport (IO::DirectTransport, kernel side) calls the kernel classes directly, for
// tests. IOKitLib.h's functions use the installed transport (the socket transport unless one is set).

#include "iokit/user/IOReturn.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace IOKitUser {

struct CallArguments {
    uint32_t selector = 0;
    const uint64_t* scalarInput = nullptr;
    uint32_t scalarInputCount = 0;
    const void* structureInput = nullptr;
    size_t structureInputSize = 0;
    uint64_t* scalarOutput = nullptr;     // room for scalarOutputCount values
    uint32_t scalarOutputCount = 0;       // in: room; out: values written
    void* structureOutput = nullptr;      // room for structureOutputSize bytes
    size_t structureOutputSize = 0;       // in: room; out: bytes written
};

// One open user client. Every operation is safe from any thread and from child processes that inherited the
// connection; operations on a dead connection answer MACH_SEND_INVALID_DEST.
class Connection {
public:
    virtual ~Connection() = default;
    virtual IOReturn call(CallArguments& arguments) = 0;
    virtual IOReturn setNotificationPort(uint32_t type, uint64_t reference) = 0;
    // The client memory of `type`: a file descriptor (owned by the caller) and its size.
    virtual IOReturn mapMemory(uint32_t type, uint32_t options, int* fd, uint64_t* size) = 0;
    virtual IOReturn close() = 0;
    virtual bool alive() const = 0;

    // Kernel messages for the port registered as `portType`, and the death of the connection. Set once,
    // before the connection is handed out; called on a thread of the transport.
    using MessageHandler = std::function<void(uint32_t portType, int32_t messageID, const uint8_t* body,
                                              size_t size)>;
    using DeathHandler = std::function<void()>;
    virtual void setHandlers(MessageHandler onMessage, DeathHandler onDeath) = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    // kIOReturnSuccess when a registered service has `name`; kIOReturnNotFound when none does; another code
    // when the kernel side cannot be reached.
    virtual IOReturn lookup(const std::string& name) = 0;
    // Opens a user client of `type` on the service `name`. The kernel side's code when it refuses.
    virtual IOReturn open(const std::string& name, uint32_t type, std::shared_ptr<Connection>* connection) = 0;
};

// The transport IOKitLib uses; null restores the socket transport to the kernel host.
void setTransport(std::shared_ptr<Transport> transport);
std::shared_ptr<Transport> transport();

} // namespace IOKitUser
