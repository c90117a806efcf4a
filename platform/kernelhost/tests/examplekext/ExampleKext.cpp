// An example kernel extension for the tests of the user-client transport and the kernel host (not a
// product component): one service with user clients whose methods exercise scalar and structure arguments,
// the argument checks, blocking waits, messages to a notification port, a shared data queue, old-style
// methods and the calling process.

#include "ExampleKextInterface.h"

#include "iokit/DataQueue.h"
#include "iokit/NotificationPort.h"
#include "iokit/Registry.h"
#include "iokit/UserClient.h"
#include "kernel/KernelLog.h"
#include "kernel/Locks.h"
#include "kernel/Process.h"
#include "kernel/Wait.h"
#include "kernel/KextEntry.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

using namespace ExampleKext;

std::atomic<uint64_t> g_echoRuns{0};
std::atomic<uint64_t> g_opened{0};
std::atomic<uint64_t> g_closed{0};
std::atomic<bool> g_refuseUnload{false};
std::atomic<bool> g_shuttingDown{false};
KPI::IOLock g_lock;
KPI::IOLock* const g_waitLock = &g_lock;
uint64_t g_wakeValue = 0;
uint64_t g_wakeGeneration = 0;
int g_waitChannel = 0;

class ExampleUserClient : public IO::UserClient {
public:
    bool initWithTask(KPI::task_t task, void* securityID, uint32_t type, const IO::Properties* properties) override
    {
        if (type == kTypeRefused || !IO::UserClient::initWithTask(task, securityID, type, properties))
            return false;
        m_opener = KPI::proc_selfpid();
        return true;
    }

    bool start(IO::Service* provider) override
    {
        if (!IO::UserClient::start(provider))
            return false;
        m_queue = IO::DataQueue::withEntries(kQueueEntries, kQueueEntrySize);
        if (!m_queue)
            return false;
        ++g_opened;
        return true;
    }

    IOReturn clientClose() override
    {
        KPI::IOLog("ExampleKext: client of pid %d closed\n", m_opener);
        terminate();
        return kIOReturnSuccess;
    }

    IOReturn clientDied() override
    {
        KPI::IOLog("ExampleKext: client of pid %d died\n", m_opener);
        return clientClose();
    }

    bool terminate(IO::IOOptionBits options = 0) override
    {
        m_terminating = true;
        KPI::IOLockLock(g_waitLock);
        KPI::wakeup(&g_waitChannel);
        KPI::IOLockUnlock(g_waitLock);
        return IO::UserClient::terminate(options);
    }

    void stop(IO::Service* provider) override
    {
        ++g_closed;
        IO::UserClient::stop(provider);
    }

    IOReturn registerNotificationPort(IO::NotificationPort* port, uint32_t type, uint32_t) override
    {
        if (type == kPortDataQueue) {
            m_queue->setNotificationPort(port);
            return kIOReturnSuccess;
        }
        if (type != kPortMessages)
            return kIOReturnBadArgument;
        if (port)
            port->retain();
        if (m_port)
            m_port->release();
        m_port = port;
        return kIOReturnSuccess;
    }

    IOReturn clientMemoryForType(uint32_t type, IO::IOOptionBits*, IO::BufferMemoryDescriptor** memory) override
    {
        if (type != kMemoryDataQueue)
            return kIOReturnNoMemory;
        *memory = m_queue->getMemoryDescriptor();
        return kIOReturnSuccess;
    }

    IOReturn externalMethod(uint32_t selector, IO::ExternalMethodArguments* arguments,
                            const IO::ExternalMethodDispatch*, IO::Object*, void*) override
    {
        static const IO::ExternalMethodDispatch table[kMethodCount] = {
            {&ExampleUserClient::add, 2, 0, 1, 0},
            {&ExampleUserClient::echo, 0, 16, 0, 16},
            {&ExampleUserClient::whoAmI, 0, 0, 3, 0},
            {&ExampleUserClient::wait, 0, 0, 1, 0},
            {&ExampleUserClient::wake, 1, 0, 0, 0},
            {&ExampleUserClient::echoRuns, 0, 0, 1, 0},
            {&ExampleUserClient::sendMessage, 2, 0, 0, 0},
            {&ExampleUserClient::enqueue, 0, IO::kIOUCVariableStructureSize, 0, 0},
            {&ExampleUserClient::clientCounts, 0, 0, 2, 0},
            {&ExampleUserClient::refuseUnload, 1, 0, 0, 0},
            {&ExampleUserClient::sleepers, 0, 0, 1, 0},
        };
        if (clientType() == kTypeOldStyle || selector >= kMethodCount)
            return IO::UserClient::externalMethod(selector, arguments, nullptr, this, nullptr);
        return IO::UserClient::externalMethod(selector, arguments, &table[selector], this, nullptr);
    }

    IO::ExternalMethod* getTargetAndMethodForIndex(IO::Service** target, uint32_t index) override
    {
        static IO::ExternalMethod methods[kOldMethodCount] = {
            {nullptr, static_cast<IO::Method>(&ExampleUserClient::answer), IO::kIOUCScalarIScalarO, 0, 1},
            {nullptr, static_cast<IO::Method>(&ExampleUserClient::reverse), IO::kIOUCStructIStructO, 8, 8},
        };
        if (clientType() != kTypeOldStyle || index >= kOldMethodCount)
            return nullptr;
        *target = this;
        return &methods[index];
    }

protected:
    void free() override
    {
        if (m_port)
            m_port->release();
        if (m_queue)
            m_queue->release();
        IO::UserClient::free();
    }

private:
    static ExampleUserClient* self(IO::Object* o) { return static_cast<ExampleUserClient*>(o); }

    static IOReturn add(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        a->scalarOutput[0] = a->scalarInput[0] + a->scalarInput[1];
        return kIOReturnSuccess;
    }

    static IOReturn echo(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        ++g_echoRuns;
        const auto* in = static_cast<const uint8_t*>(a->structureInput);
        auto* out = static_cast<uint8_t*>(a->structureOutput);
        for (uint32_t i = 0; i < 16; ++i)
            out[i] = in[15 - i];
        a->structureOutputSize = 16;
        return kIOReturnSuccess;
    }

    static IOReturn whoAmI(IO::Object* o, void*, IO::ExternalMethodArguments* a)
    {
        a->scalarOutput[0] = static_cast<uint64_t>(KPI::proc_selfpid());
        KPI::kauth_cred_t cred = KPI::kauth_cred_get();
        a->scalarOutput[1] = cred ? KPI::kauth_cred_getuid(cred) : 0xffffffffu;
        a->scalarOutput[2] = static_cast<uint64_t>(self(o)->m_opener);
        return kIOReturnSuccess;
    }

    static IOReturn wait(IO::Object* o, void*, IO::ExternalMethodArguments* a)
    {
        KPI::IOLockLock(g_waitLock);
        const uint64_t generation = g_wakeGeneration;
        int error = 0;
        while (generation == g_wakeGeneration && !self(o)->m_terminating && !g_shuttingDown && error == 0)
            error = KPI::msleep(&g_waitChannel, g_waitLock, KPI::PCATCH | KPI::PUSER, "example_wait", nullptr);
        const bool woken = generation != g_wakeGeneration;
        a->scalarOutput[0] = g_wakeValue;
        KPI::IOLockUnlock(g_waitLock);
        return woken ? kIOReturnSuccess : kIOReturnAborted;
    }

    static IOReturn wake(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        KPI::IOLockLock(g_waitLock);
        g_wakeValue = a->scalarInput[0];
        ++g_wakeGeneration;
        KPI::wakeup(&g_waitChannel);
        KPI::IOLockUnlock(g_waitLock);
        return kIOReturnSuccess;
    }

    static IOReturn echoRuns(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        a->scalarOutput[0] = g_echoRuns.load();
        return kIOReturnSuccess;
    }

    static IOReturn sendMessage(IO::Object* o, void*, IO::ExternalMethodArguments* a)
    {
        IO::NotificationPort* port = self(o)->m_port;
        if (!port)
            return kIOReturnNotReady;
        struct {
            IO::mach_msg_header_t header;
            uint32_t value;
        } message{};
        message.header.msgh_bits = 19;
        message.header.msgh_size = 36;
        message.header.msgh_remote_port = port;
        message.header.msgh_id = static_cast<int32_t>(a->scalarInput[0]);
        message.value = static_cast<uint32_t>(a->scalarInput[1]);
        const kern_return_t r = IO::mach_msg_send_from_kernel_proper(&message.header, sizeof(message));
        return r == KERN_SUCCESS ? kIOReturnSuccess : kIOReturnError;
    }

    static IOReturn enqueue(IO::Object* o, void*, IO::ExternalMethodArguments* a)
    {
        return self(o)->m_queue->enqueue(a->structureInput, a->structureInputSize) ? kIOReturnSuccess : kIOReturnNoSpace;
    }

    static IOReturn clientCounts(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        a->scalarOutput[0] = g_opened.load();
        a->scalarOutput[1] = g_closed.load();
        return kIOReturnSuccess;
    }

    static IOReturn refuseUnload(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        g_refuseUnload = a->scalarInput[0] != 0;
        return kIOReturnSuccess;
    }

    static IOReturn sleepers(IO::Object*, void*, IO::ExternalMethodArguments* a)
    {
        a->scalarOutput[0] = KPI::WaitChannels::sleepers(&g_waitChannel);
        return kIOReturnSuccess;
    }

    // Old-style methods: six pointer-sized arguments, as the dispatch passes them.
    IOReturn answer(void* p1, void*, void*, void*, void*, void*)
    {
        *static_cast<uint64_t*>(p1) = 42;
        return kIOReturnSuccess;
    }

    IOReturn reverse(void* p1, void* p2, void*, void* p4, void*, void*)
    {
        const auto* in = static_cast<const uint8_t*>(p1);
        auto* out = static_cast<uint8_t*>(p2);
        for (int i = 0; i < 8; ++i)
            out[i] = in[7 - i];
        *static_cast<uint32_t*>(p4) = 8;
        return kIOReturnSuccess;
    }

    pid_t m_opener = 0;
    std::atomic<bool> m_terminating{false};
    IO::DataQueue* m_queue = nullptr;
    IO::NotificationPort* m_port = nullptr;
};

class ExampleService : public IO::Service {
public:
    ExampleService() { setName(kServiceName); }

    bool start(IO::Service* provider) override
    {
        if (!IO::Service::start(provider))
            return false;
        registerService();
        return true;
    }

    bool finalize(IO::IOOptionBits options) override
    {
        g_shuttingDown = true;
        KPI::IOLockLock(g_waitLock);
        KPI::wakeup(&g_waitChannel);
        KPI::IOLockUnlock(g_waitLock);
        return IO::Service::finalize(options);
    }

    IOReturn newUserClient(KPI::task_t task, void* securityID, uint32_t type, const IO::Properties* properties,
                           IO::UserClient** handler) override
    {
        auto* client = new ExampleUserClient;
        if (!client->initWithTask(task, securityID, type, properties)) {
            client->release();
            return kIOReturnNotPermitted;
        }
        if (!client->attach(this)) {
            client->release();
            return kIOReturnError;
        }
        if (!client->start(this)) {
            client->detach(this);
            client->release();
            return kIOReturnError;
        }
        *handler = client;
        return kIOReturnSuccess;
    }
};

ExampleService* g_service = nullptr;

} // namespace

extern "C" int kmod_start(kmod_info_t* info, void*)
{
    g_shuttingDown = false;
    g_service = new ExampleService; // our reference; the registry takes its own when the service registers
    if (!IO::Registry::startService(g_service)) {
        g_service = nullptr;
        return 5;
    }
    KPI::IOLog("ExampleKext: started as %u\n", info->id);
    return 0;
}

extern "C" int kmod_stop(kmod_info_t*, void*)
{
    if (g_refuseUnload.load()) {
        KPI::IOLog("ExampleKext: refusing to stop\n");
        return 5;
    }
    if (g_service) {
        g_service->release();
        g_service = nullptr;
    }
    KPI::IOLog("ExampleKext: stopped\n");
    return 0;
}
