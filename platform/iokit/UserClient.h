#pragma once
// The kernel side of an opened connection. The transport calls, for each request of the client:
// externalMethod (selector and arguments), registerNotificationPort, clientMemoryForType, and clientClose
// when the client closes or clientDied when its process went away. The calling process of each request is
// the current process of the thread (KPI::current_proc) and IO::CallContext::current().
//
// externalMethod with a dispatch entry checks the scalar counts and structure sizes first and answers
// kIOReturnBadArgument without calling the method when one differs; without an entry it looks the selector
// up with getTargetAndMethodForIndex (old-style methods), and answers kIOReturnUnsupported when there is no
// such method.

#include "iokit/ExternalMethod.h"
#include "iokit/Service.h"

namespace IO {

class BufferMemoryDescriptor;
class NotificationPort;

class UserClient : public Service {
public:
    virtual bool initWithTask(KPI::task_t owningTask, void* securityID, uint32_t type,
                              const Properties* properties = nullptr);
    virtual IOReturn externalMethod(uint32_t selector, ExternalMethodArguments* arguments,
                                    const ExternalMethodDispatch* dispatch = nullptr, Object* target = nullptr,
                                    void* reference = nullptr);
    virtual ExternalMethod* getTargetAndMethodForIndex(Service** targetP, uint32_t index);
    // The base answers kIOReturnUnsupported (the transport then terminates the client itself).
    virtual IOReturn clientClose();
    virtual IOReturn clientDied(); // the base calls clientClose
    // `port` is retained by a client that keeps it. The base answers kIOReturnUnsupported.
    virtual IOReturn registerNotificationPort(NotificationPort* port, uint32_t type, uint32_t refCon);
    // On success *memory is retained for the caller. The base answers kIOReturnUnsupported.
    virtual IOReturn clientMemoryForType(uint32_t type, IOOptionBits* options, BufferMemoryDescriptor** memory);
    virtual Service* getService();

    KPI::task_t owningTask() const { return m_owningTask; }
    uint32_t clientType() const { return m_type; }

private:
    KPI::task_t m_owningTask = nullptr;
    uint32_t m_type = 0;
};

} // namespace IO
