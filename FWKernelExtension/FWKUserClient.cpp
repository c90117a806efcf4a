#include "FWKUserClient.h"

#include "FWKClientEvents.h"
#include "FWKClientVerification.h"
#include "FWKLog.h"
#include "FWKPendingQueue.h"
#include "FWKRuleTables.h"
#include "FWKSocketConnection.h"
#include "FWKStateBlock.h"
#include "procStuff.h"

#include "iokit/NotificationPort.h"
#include "kernel/Atomic.h"
#include "kernel/Crypto.h"
#include "kernel/Malloc.h"
#include "kernel/Random.h"
#include "kernel/UserMemory.h"

#include <climits>
#include <cstring>

using IO::ExternalMethodArguments;
using KPI::IOReturn;

namespace {

// The daemon's notification port: the state block names it; this reference keeps it alive for the sender.
KPI::lck_mtx_t g_portLock;
IO::NotificationPort* g_daemonPort = nullptr;

void randomBytes(void* buffer, unsigned length) { KPI::read_random(buffer, length); }

bool allZeroBytes(const uint8_t* bytes, size_t length)
{
    uint8_t any = 0;
    for (size_t i = 0; i < length; ++i)
        any |= bytes[i];
    return any == 0;
}

void sendKextMessage(void* port, uint32_t identifier, uint32_t value)
{
    g_portLock.lock();
    IO::NotificationPort* target = (port && port == g_daemonPort) ? g_daemonPort : nullptr;
    if (target)
        target->retain();
    g_portLock.unlock();
    if (!target)
        return;
    // The 36-byte message: the kernel's header (32 bytes) and the value.
    alignas(8) uint8_t message[40] = {};
    static_assert(sizeof(IO::mach_msg_header_t) + sizeof value == sizeof(FWKextMessage));
    auto* header = reinterpret_cast<IO::mach_msg_header_t*>(message);
    header->msgh_bits = kFWKextMessageBits;
    header->msgh_size = sizeof(FWKextMessage);
    header->msgh_remote_port = target;
    header->msgh_local_port = nullptr;
    header->msgh_voucher_port = 0;
    header->msgh_id = int32_t(identifier);
    std::memcpy(message + sizeof(IO::mach_msg_header_t), &value, sizeof value);
    if (kern_return_t error = IO::mach_msg_send_from_kernel_proper(header, sizeof(FWKextMessage)))
        FWKLog("message 0x%x to the daemon not sent (0x%x)\n", identifier, unsigned(error));
    target->release();
}

} // namespace

// --- shared state -----------------------------------------------------------------------------------------------

void FWKUserClientsStart() { FWKSetKextMessageSender(sendKextMessage); }

void FWKUserClientsStop()
{
    FWKSetKextMessageSender(nullptr);
    g_portLock.lock();
    IO::NotificationPort* port = g_daemonPort;
    g_daemonPort = nullptr;
    g_portLock.unlock();
    if (port)
        port->release();
}

// --- the method table -------------------------------------------------------------------------------------------
struct FWKUserClientMethods {
    using C1 = IORegistryDescriptorC1;
    static C1* self(IO::Object* target) { return static_cast<C1*>(target); }

    static IOReturn nothing(IO::Object*, void*, ExternalMethodArguments*) { return KPI::kIOReturnSuccess; }

    static IOReturn waitForNotification(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        if (a->scalarOutputCount != 1 || !a->scalarOutput)
            return KPI::kIOReturnBadArgument;
        return self(target)->waitForEvent(&a->scalarOutput[0]);
    }

    static IOReturn copyNextPendingRequest(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        a->structureOutputSize = sizeof(EPi13);
        if (FWKIsShuttingDown())
            return KPI::kIOReturnAborted;
        if (!a->structureOutput)
            return KPI::kIOReturnBadArgument;
        if (!c->isAuthenticated() || c->m_clientType != kFWKClientTypeDaemon || !c->callerPasses(false, true))
            return KPI::kIOReturnNotPermitted;
        auto* out = static_cast<EPi13*>(a->structureOutput);
        std::memset(out, 0, sizeof *out);
        FWKCopyNextPendingRequest(out);
        return KPI::kIOReturnSuccess;
    }

    static IOReturn answerPendingRequest(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (FWKIsShuttingDown())
            return KPI::kIOReturnAborted;
        if (!c->isAuthenticated() || c->m_clientType != kFWKClientTypeDaemon || !c->callerPasses(true, true))
            return KPI::kIOReturnNotPermitted;
        if (!a->structureInput || a->structureInputSize != sizeof(FWKPendingRequestAnswer))
            return KPI::kIOReturnBadArgument;
        FWKPendingRequestAnswer answer;
        std::memcpy(&answer, a->structureInput, sizeof answer);
        if (answer.verdict > kFWKVerdictEvaluateAgain)
            return KPI::kIOReturnBadArgument;
        return FWKAnswerPendingRequest(&answer);
    }

    static IOReturn getChallenge(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        if (!a->structureOutput)
            return KPI::kIOReturnBadArgument;
        self(target)->getChallenge(static_cast<uint8_t*>(a->structureOutput));
        a->structureOutputSize = kFWKChallengeSize;
        return KPI::kIOReturnSuccess;
    }

    // What every change of the rule tables is refused for before its structure is read.
    static IOReturn refusesRuleTableChange(C1* c, const ExternalMethodArguments* a)
    {
        if (FWKIsShuttingDown())
            return KPI::kIOReturnAborted;
        if (!c->isAuthenticated())
            return KPI::kIOReturnNotPermitted;
        if (!a->structureInput)
            return KPI::kIOReturnBadArgument;
        return KPI::kIOReturnSuccess;
    }

    static IOReturn uploadRuleTables(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (const IOReturn refused = refusesRuleTableChange(c, a); refused != KPI::kIOReturnSuccess)
            return refused;
        return c->uploadRuleTables(a->structureInput, a->structureInputSize);
    }

    static IOReturn replaceExecutableRuleTables(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (const IOReturn refused = refusesRuleTableChange(c, a); refused != KPI::kIOReturnSuccess)
            return refused;
        return c->replaceExecutableRuleTables(a->structureInput, a->structureInputSize);
    }

    static IOReturn authenticate(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (!c->callerPasses(true, true))
            return KPI::kIOReturnNotPermitted;
        if (!a->structureInput || a->structureInputSize != kFWKChallengeSize)
            return KPI::kIOReturnBadArgument;
        return c->answerChallenge(static_cast<const uint8_t*>(a->structureInput));
    }

    static IOReturn isFilterActive(IO::Object*, void*, ExternalMethodArguments* a)
    {
        if (a->scalarOutputCount != 1 || !a->scalarOutput)
            return KPI::kIOReturnBadArgument;
        a->scalarOutput[0] = FWKIsFilterActive() ? 1 : 0;
        return KPI::kIOReturnSuccess;
    }

    static IOReturn fetchConnectionNameSeed(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (a->scalarOutputCount != 1 || !a->scalarOutput)
            return KPI::kIOReturnBadArgument;
        if (FWKIsShuttingDown())
            return KPI::kIOReturnAborted;
        if (!c->callerPasses(true, false) || !c->isAuthenticated())
            return KPI::kIOReturnNotPermitted;
        FWKStateBlock* state = gFWKState;
        if (!state)
            return KPI::kIOReturnAborted;
        a->scalarOutput[0] = KPI::OSReadAtomic(&state->connectionNameSeed);
        return KPI::kIOReturnSuccess;
    }

    static IOReturn setFilterActive(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (!c->isAuthenticated())
            return KPI::kIOReturnNotPermitted;
        if (FWKIsShuttingDown())
            return KPI::kIOReturnAborted;
        if (c->m_clientType != kFWKClientTypeDaemon || !c->callerPasses(true, true))
            return KPI::kIOReturnNotPermitted;
        FWKSetFilterActive(a->scalarInput[0] != 0 ? 1u : 0u);
        return KPI::kIOReturnSuccess;
    }

    static IOReturn processDidExit(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (FWKIsShuttingDown())
            return KPI::kIOReturnAborted;
        if (!c->isAuthenticated() || c->m_clientType != kFWKClientTypeDaemon || !c->callerPasses(false, false))
            return KPI::kIOReturnNotPermitted;
        if (a->scalarInput[0] > uint64_t(INT_MAX))
            return KPI::kIOReturnBadArgument;
        FWKProcessDidExit(pid_t(a->scalarInput[0]));
        return KPI::kIOReturnSuccess;
    }

    static IOReturn fetchSessionSecret(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        a->structureOutputSize = kFWKSessionSecretSize;
        if (!a->structureOutput)
            return KPI::kIOReturnBadArgument;
        if (!c->isAuthenticated() || !c->callerPasses(true, false))
            return KPI::kIOReturnNotPermitted;
        FWKStateBlock* state = gFWKState;
        if (!state || allZeroBytes(state->sessionSecret, kFWKSessionSecretSize))
            return KPI::kIOReturnNotReady; // the daemon has not created it yet
        std::memcpy(a->structureOutput, state->sessionSecret, kFWKSessionSecretSize);
        return KPI::kIOReturnSuccess;
    }

    static IOReturn createSessionSecret(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (c->m_clientType != kFWKClientTypeDaemon || !c->callerPasses(true, false))
            return KPI::kIOReturnNotPermitted;
        if (!a->structureOutput)
            return KPI::kIOReturnBadArgument;
        const IOReturn r = c->copySessionSecret(static_cast<uint8_t*>(a->structureOutput));
        if (r == KPI::kIOReturnSuccess)
            a->structureOutputSize = kFWKSessionSecretSize;
        return r;
    }

    static IOReturn copyBuildVersion(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        if (!self(target)->callerPasses(true, false))
            return KPI::kIOReturnNotPermitted;
        if (!a->structureOutput || a->structureOutputSize < kFWKBuildVersionSize)
            return KPI::kIOReturnBadArgument;
        std::memset(a->structureOutput, 0, kFWKBuildVersionSize);
        std::memcpy(a->structureOutput, kFWKBuildVersion, sizeof kFWKBuildVersion - 1);
        a->structureOutputSize = kFWKBuildVersionSize;
        return KPI::kIOReturnSuccess;
    }

    static IOReturn close(IO::Object* target, void*, ExternalMethodArguments*)
    {
        C1* c = self(target);
        if (!c->callerPasses(true, false))
            return KPI::kIOReturnNotPermitted;
        FWKWakeClientWaiters(c->m_clientType);
        return KPI::kIOReturnSuccess;
    }

    static IOReturn processExists(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        return self(target)->processExists(a->scalarInput[0]);
    }

    static IOReturn copySocketList(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (c->m_clientType != kFWKClientTypeMonitor || !c->callerPasses(false, false))
            return KPI::kIOReturnNotPermitted;
        return c->copySocketList(a->structureInput, a->structureInputSize);
    }

    static IOReturn getProcessInfo(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (!c->callerPasses(false, false))
            return KPI::kIOReturnNotPermitted;
        if (!a->structureInput || a->structureInputSize != sizeof(FWKProcessInfoRequest) || !a->structureOutput
            || a->structureOutputSize != sizeof(FWKTaskInfo))
            return KPI::kIOReturnBadArgument;
        FWKProcessInfoRequest request;
        std::memcpy(&request, a->structureInput, sizeof request);
        FWKTaskInfo reply{};
        const IOReturn r = c->getProcessInfo(&request, &reply);
        if (r == KPI::kIOReturnSuccess)
            std::memcpy(a->structureOutput, &reply, sizeof reply);
        return r;
    }

    static IOReturn waitForUnattributedProcesses(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (FWKIsShuttingDown())
            return KPI::kIOReturnNotReady;
        if (c->m_clientType != kFWKClientTypeDaemon || !c->callerPasses(false, false))
            return KPI::kIOReturnNotPermitted;
        return c->waitForUnattributedProcesses(a->structureOutput, &a->structureOutputSize);
    }

    static IOReturn setResponsibleProcesses(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (FWKIsShuttingDown())
            return KPI::kIOReturnNotReady;
        if (c->m_clientType != kFWKClientTypeDaemon || !c->callerPasses(true, false))
            return KPI::kIOReturnNotPermitted;
        return c->setResponsibleProcesses(a->structureInput, a->structureInputSize);
    }

    static IOReturn setMonitorInterest(IO::Object* target, void*, ExternalMethodArguments* a)
    {
        C1* c = self(target);
        if (c->m_clientType != kFWKClientTypeMonitor || !c->callerPasses(true, false))
            return KPI::kIOReturnNotPermitted;
        return c->setMonitorInterest(a->scalarInput[0]);
    }
};

namespace {
using M = FWKUserClientMethods;
const IO::ExternalMethodDispatch kMethods[kFWKMethodCount] = {
    {M::nothing, 0, 0, 0, 0},                           // 0
    {M::nothing, 0, 0, 0, 0},                           // 1
    {M::nothing, 0, 0, 0, 0},                           // 2
    {M::nothing, 0, 0, 0, 0},                           // 3
    {M::nothing, 0, 0, 0, 0},                           // 4
    {M::nothing, 0, 0, 0, 0},                           // 5 ping
    {M::waitForNotification, 0, 0, 1, 0},               // 6
    {M::copyNextPendingRequest, 0, 0, 0, sizeof(EPi13)}, // 7
    {M::answerPendingRequest, 0, sizeof(FWKPendingRequestAnswer), 0, 0}, // 8
    {M::getChallenge, 0, 0, 0, kFWKChallengeSize},      // 9
    {M::nothing, 0, 0, 0, 0},                           // 10
    {M::nothing, 0, 0, 0, 0},                           // 11
    {M::uploadRuleTables, 0, sizeof(FWKRuleTableUpload), 0, 0}, // 12
    {M::authenticate, 0, kFWKChallengeSize, 0, 0},      // 13
    {M::isFilterActive, 0, 0, 1, 0},                    // 14
    {M::fetchConnectionNameSeed, 0, 0, 1, 0},           // 15
    {M::setFilterActive, 1, 0, 0, 0},                   // 16
    {M::processDidExit, 1, 0, 0, 0},                    // 17
    {M::fetchSessionSecret, 0, 0, 0, kFWKSessionSecretSize}, // 18
    {M::createSessionSecret, 0, 0, 0, kFWKSessionSecretSize}, // 19
    {M::copyBuildVersion, 0, 0, 0, kFWKBuildVersionSize}, // 20
    {M::close, 0, 0, 0, 0},                             // 21
    {M::processExists, 1, 0, 0, 0},                     // 22
    {M::copySocketList, 0, sizeof(FWKSocketListRequest), 0, 0}, // 23
    {M::getProcessInfo, 0, sizeof(FWKProcessInfoRequest), 0, sizeof(FWKTaskInfo)}, // 24
    {M::waitForUnattributedProcesses, 0, 0, 0, sizeof(FWKUnattributedProcesses)}, // 25
    {M::setResponsibleProcesses, 0, sizeof(FWKResponsibleProcesses), 0, 0}, // 26
    {M::setMonitorInterest, 1, 0, 0, 0},                // 27
    {M::replaceExecutableRuleTables, 0, sizeof(FWKRuleTableReplacement), 0, 0}, // 28
};
} // namespace

const IO::ExternalMethodDispatch* IORegistryDescriptorC1::methodTable() { return kMethods; }

// --- IORegistryDescriptorC1 ---------------------------------------------------------------------------------------
bool IORegistryDescriptorC1::initWithTask(KPI::task_t owningTask, void* securityID, uint32_t type,
                                          const IO::Properties* properties)
{
    if (!IO::UserClient::initWithTask(owningTask, securityID, type, properties))
        return false;
    m_provider = nullptr;
    m_clientType = 0;
    const bool verified = FWKVerifyClient(type, KPI::current_proc(), &m_clientType);
    __atomic_store_n(&m_terminating, 0u, __ATOMIC_SEQ_CST);
    __atomic_store_n(&m_authenticated, 0u, __ATOMIC_SEQ_CST);
    if (!verified || m_clientType != type)
        return false;
    m_clientPID = uint32_t(KPI::proc_selfpid());
    if (m_clientPID != 0)
        FWKClientPIDAdd(pid_t(m_clientPID));
    m_seenWakes = FWKUIAttentionWakes();
    return true;
}

bool IORegistryDescriptorC1::start(IO::Service* provider)
{
    if (!IO::UserClient::start(provider))
        return false;
    if (!m_provider) {
        uint8_t discarded[kFWKChallengeSize];
        randomBytes(discarded, sizeof discarded);
        randomBytes(m_challenge, sizeof m_challenge); // never a value the caller could know without asking
        m_provider = provider;
    }
    return true;
}

void IORegistryDescriptorC1::stop(IO::Service* provider)
{
    if (m_clientPID != 0)
        FWKClientPIDRemove(pid_t(m_clientPID));
    IO::UserClient::stop(provider);
}

bool IORegistryDescriptorC1::terminate(IO::IOOptionBits options)
{
    __atomic_store_n(&m_terminating, 1u, __ATOMIC_SEQ_CST);
    interruptWaiters();
    return IO::UserClient::terminate(options);
}

IOReturn IORegistryDescriptorC1::externalMethod(uint32_t selector, ExternalMethodArguments* arguments,
                                                const IO::ExternalMethodDispatch* dispatch, IO::Object* target,
                                                void* reference)
{
    if (selector < kFWKMethodCount)
        return IO::UserClient::externalMethod(selector, arguments, &kMethods[selector], this, nullptr);
    return IO::UserClient::externalMethod(selector, arguments, dispatch, target, reference);
}

IOReturn IORegistryDescriptorC1::clientClose()
{
    if (!isInactive())
        terminate();
    return KPI::kIOReturnSuccess;
}

IO::Service* IORegistryDescriptorC1::getService() { return m_provider; }

bool IORegistryDescriptorC1::shuttingDownOrTerminating() const { return FWKIsShuttingDown() || isTerminating(); }

bool IORegistryDescriptorC1::callerPasses(bool full, bool deauthenticateOnFailure)
{
    if (FWKCallerIsVerified(m_clientType, full))
        return true;
    if (deauthenticateOnFailure)
        deauthenticate();
    return false;
}

bool IORegistryDescriptorC1::enterWait()
{
    const KPI::thread_t me = KPI::current_thread();
    m_waitersLock.lock();
    bool registered = false;
    for (auto& slot : m_waiters)
        if (!slot) {
            slot = me;
            registered = true;
            break;
        }
    m_waitersLock.unlock();
    if (!registered)
        FWKLog("pid %u: too many blocked calls\n", m_clientPID);
    return registered;
}

void IORegistryDescriptorC1::leaveWait()
{
    const KPI::thread_t me = KPI::current_thread();
    m_waitersLock.lock();
    for (auto& slot : m_waiters)
        if (slot == me)
            slot = nullptr;
    m_waitersLock.unlock();
    KPI::clearInterrupt(); // an interruption meant for this wait must not end a later one of this thread
}

void IORegistryDescriptorC1::interruptWaiters()
{
    m_waitersLock.lock();
    for (auto slot : m_waiters)
        if (slot)
            KPI::interruptThread(slot);
    m_waitersLock.unlock();
}

IOReturn IORegistryDescriptorC1::waitForEvent(uint64_t* result)
{
    if (shuttingDownOrTerminating())
        return KPI::kIOReturnAborted;
    switch (m_clientType) {
    case kFWKClientTypeDaemon:
    case kFWKClientTypeAgent: {
        if (!enterWait())
            return KPI::kIOReturnNoResources;
        const IOReturn r = FWKWaitForUIAttention(&m_terminating, result, &m_seenWakes);
        leaveWait();
        return r;
    }
    case kFWKClientTypeConfiguration:
        FWKLog("no events for client type %u\n", m_clientType);
        *result = 0;
        return KPI::kIOReturnSuccess;
    default:
        return KPI::kIOReturnUnsupported;
    }
}

void IORegistryDescriptorC1::getChallenge(uint8_t challenge[kFWKChallengeSize])
{
    randomBytes(challenge, kFWKChallengeSize);
    // Checked again at the handshake: a client that has become traceable since it opened is not let in.
    if (FWKCallerIsVerified(m_clientType, true) && FWKClientCodeIsProtected(KPI::current_proc())) {
        std::memcpy(m_challenge, challenge, kFWKChallengeSize);
    } else {
        randomBytes(m_challenge, kFWKChallengeSize); // an answer to the returned challenge can never match
    }
}

bool IORegistryDescriptorC1::matchesChallenge(const uint8_t answer[kFWKChallengeSize])
{
    uint8_t expected[KPI::MD5_DIGEST_LENGTH];
    KPI::MD5_CTX context;
    KPI::MD5Init(&context);
    KPI::MD5Update(&context, m_challenge, kFWKChallengeSize);
    KPI::MD5Update(&context, FWKSettingsChallengeConstant(FWKClientSettings(), m_clientType), 16);
    KPI::MD5Final(expected, &context);
    uint8_t difference = 0;
    for (uint32_t i = 0; i < kFWKChallengeSize; ++i)
        difference |= uint8_t(expected[i] ^ answer[i]);
    return difference == 0;
}

IOReturn IORegistryDescriptorC1::answerChallenge(const uint8_t answer[kFWKChallengeSize])
{
    if (!matchesChallenge(answer))
        return KPI::kIOReturnIsoTooOld;
    setAuthenticated();
    return KPI::kIOReturnSuccess;
}

IOReturn IORegistryDescriptorC1::copySessionSecret(uint8_t[kFWKSessionSecretSize]) { return KPI::kIOReturnNotPermitted; }
IOReturn IORegistryDescriptorC1::copySocketList(const void*, uint32_t) { return KPI::kIOReturnUnsupported; }
IOReturn IORegistryDescriptorC1::uploadRuleTables(const void*, uint32_t) { return KPI::kIOReturnUnsupported; }
IOReturn IORegistryDescriptorC1::replaceExecutableRuleTables(const void*, uint32_t)
{
    return KPI::kIOReturnUnsupported;
}

namespace {
// Method 24 for the caller of this very call: a standard user may ask only about processes of its own user.
IOReturn processInfoForCaller(const FWKProcessInfoRequest* request, FWKTaskInfo* reply, bool fromMonitor)
{
    const uint32_t user = uint32_t(FWKCallerUID());
    return FWKGetProcessInfo(request, sizeof *request, reply, sizeof *reply, fromMonitor,
                             FWKCallerIsAdministrator() ? nullptr : &user);
}
} // namespace

IOReturn IORegistryDescriptorC1::getProcessInfo(const FWKProcessInfoRequest* request, FWKTaskInfo* reply)
{
    return processInfoForCaller(request, reply, false);
}

IOReturn IORegistryDescriptorC1::setMonitorInterest(uint64_t) { return KPI::kIOReturnUnsupported; }

IOReturn IORegistryDescriptorC1::processExists(uint64_t pid)
{
    if (pid > uint64_t(INT_MAX))
        return KPI::kIOReturnNotFound;
    return FWKProcessExists(pid_t(pid));
}

IOReturn IORegistryDescriptorC1::waitForUnattributedProcesses(void*, uint32_t*) { return KPI::kIOReturnUnsupported; }
IOReturn IORegistryDescriptorC1::setResponsibleProcesses(const void*, uint32_t) { return KPI::kIOReturnUnsupported; }
uint32_t IORegistryDescriptorC1::clientPID() { return m_clientPID; }

// --- IORegistryDescriptorC2 ---------------------------------------------------------------------------------------
void IORegistryDescriptorC2::stop(IO::Service* provider)
{
    FWKWakeClientWaiters(m_clientType);
    IORegistryDescriptorC1::stop(provider);
}

// --- IORegistryDescriptorC3 ---------------------------------------------------------------------------------------
bool IORegistryDescriptorC3::initWithTask(KPI::task_t owningTask, void* securityID, uint32_t type,
                                          const IO::Properties* properties)
{
    if (!IORegistryDescriptorC1::initWithTask(owningTask, securityID, type, properties))
        return false;
    if (type != kFWKClientTypeDaemon) {
        FWKClientPIDRemove(pid_t(m_clientPID));
        return false;
    }
    FWKDaemonClientStarted(pid_t(m_clientPID));
    return true;
}

IOReturn IORegistryDescriptorC3::registerNotificationPort(IO::NotificationPort* port, uint32_t, uint32_t)
{
    if (m_clientType != kFWKClientTypeDaemon || !FWKCallerIsVerified(m_clientType, true) || !FWKCallerIsRoot())
        return KPI::kIOReturnNotPermitted;
    FWKStateBlock* state = gFWKState;
    if (!state)
        return KPI::kIOReturnNotReady;
    if (port)
        port->retain();
    g_portLock.lock();
    IO::NotificationPort* previous = g_daemonPort;
    g_daemonPort = port;
    __atomic_store_n(&state->daemonNotificationPort, static_cast<void*>(port), __ATOMIC_SEQ_CST);
    g_portLock.unlock();
    if (previous)
        previous->release();
    return KPI::kIOReturnSuccess;
}

void IORegistryDescriptorC3::stop(IO::Service* provider)
{
    FWKDaemonClientStopped(pid_t(m_clientPID));
    IORegistryDescriptorC1::stop(provider);
}

IOReturn IORegistryDescriptorC3::answerChallenge(const uint8_t answer[kFWKChallengeSize])
{
    if (!matchesChallenge(answer))
        return KPI::kIOReturnIsoTooOld;
    if (m_clientType != kFWKClientTypeDaemon || !FWKCallerIsVerified(m_clientType, true) || !FWKCallerIsRoot())
        return KPI::kIOReturnNotPermitted;
    setAuthenticated();
    if (FWKStateBlock* state = gFWKState) {
        uint32_t seed = 0;
        randomBytes(&seed, sizeof seed);
        KPI::OSWriteAtomic(&state->connectionNameSeed, seed);
    }
    return KPI::kIOReturnSuccess;
}

IOReturn IORegistryDescriptorC3::copySessionSecret(uint8_t secret[kFWKSessionSecretSize])
{
    if (!isAuthenticated() || m_clientType != kFWKClientTypeDaemon)
        return KPI::kIOReturnNotPermitted;
    FWKStateBlock* state = gFWKState;
    if (!state)
        return KPI::kIOReturnAborted;
    static KPI::lck_mtx_t creation; // two daemon clients creating at once agree on one secret
    creation.lock();
    if (allZeroBytes(state->sessionSecret, kFWKSessionSecretSize)) {
        do
            randomBytes(state->sessionSecret, kFWKSessionSecretSize);
        while (allZeroBytes(state->sessionSecret, kFWKSessionSecretSize));
    }
    std::memcpy(secret, state->sessionSecret, kFWKSessionSecretSize);
    creation.unlock();
    return KPI::kIOReturnSuccess;
}

IOReturn IORegistryDescriptorC3::uploadRuleTables(const void* upload, uint32_t uploadSize)
{
    if (m_clientType != kFWKClientTypeDaemon || !FWKCallerIsVerified(m_clientType, true))
        return KPI::kIOReturnInternalError;
    if (uploadSize != sizeof(FWKRuleTableUpload))
        return KPI::kIOReturnBadArgument;
    FWKRuleTableUpload record;
    std::memcpy(&record, upload, sizeof record);
    if (FWKUploadAndCommitRuleTables(&record, FWKRuleUploadLock()) != KPI::kIOReturnSuccess)
        return KPI::kIOReturnInternalError;
    return KPI::kIOReturnSuccess;
}

// Unlike a whole upload, a replacement is all or nothing, and its failure reaches the daemon with its reason
// (the daemon then uploads everything).
IOReturn IORegistryDescriptorC3::replaceExecutableRuleTables(const void* replacement, uint32_t replacementSize)
{
    if (m_clientType != kFWKClientTypeDaemon || !FWKCallerIsVerified(m_clientType, true))
        return KPI::kIOReturnInternalError;
    if (replacementSize != sizeof(FWKRuleTableReplacement))
        return KPI::kIOReturnBadArgument;
    FWKRuleTableReplacement record;
    std::memcpy(&record, replacement, sizeof record);
    return FWKReplaceExecutableRuleTables(&record, FWKRuleUploadLock());
}

IOReturn IORegistryDescriptorC3::waitForUnattributedProcesses(void* out, uint32_t* outSize)
{
    if (!out || *outSize < sizeof(FWKUnattributedProcesses))
        return KPI::kIOReturnBadArgument;
    if (!isAuthenticated())
        return KPI::kIOReturnNotPermitted;
    FWKUnattributedProcesses list{};
    if (isTerminating())
        return KPI::kIOReturnAborted;
    if (!enterWait())
        return KPI::kIOReturnNoResources;
    FWKWaitForUnattributedProcesses(&list);
    leaveWait();
    std::memcpy(out, &list, sizeof list);
    *outSize = sizeof list;
    return KPI::kIOReturnSuccess;
}

IOReturn IORegistryDescriptorC3::setResponsibleProcesses(const void* in, uint32_t inSize)
{
    if (!in || inSize != sizeof(FWKResponsibleProcesses))
        return KPI::kIOReturnBadArgument;
    if (!isAuthenticated())
        return KPI::kIOReturnNotPermitted;
    FWKResponsibleProcesses list;
    std::memcpy(&list, in, sizeof list);
    if (list.count > kFWKProcessListCapacity) {
        FWKLog("responsible processes: count %u above %u refused\n", list.count, kFWKProcessListCapacity);
        return KPI::kIOReturnBadArgument;
    }
    FWKSetResponsibleProcesses(&list);
    return KPI::kIOReturnSuccess;
}

// --- IORegistryDescriptorC4 ---------------------------------------------------------------------------------------
namespace {
struct MonitorLocked {
    KPI::IOLock* lock = FWKMonitorLock();
    MonitorLocked()
    {
        if (lock)
            KPI::IOLockLock(lock);
    }
    ~MonitorLocked()
    {
        if (lock)
            KPI::IOLockUnlock(lock);
    }
};
} // namespace

bool IORegistryDescriptorC4::start(IO::Service* provider)
{
    if (!m_bitTaken) {
        MonitorLocked locked;
        if (m_socketListBuffer)
            KPI::OSFree(m_socketListBuffer, m_socketListBufferSize, FWKMallocTag());
        m_socketListBuffer = nullptr;
        m_socketListBufferSize = 0;
        m_bitTaken = true;
        m_monitorBit = 0;
        for (uint32_t bit = 1; bit; bit <<= 1) {
            if (!(KPI::OSReadAtomic(&gFWKMonitorAllocationMask) & bit)) {
                KPI::OSBitOrAtomic(bit, &gFWKMonitorAllocationMask);
                m_monitorBit = bit;
                break;
            }
        }
        if (!m_monitorBit)
            FWKLog("monitor client of pid %u: all 32 monitor bits are taken\n", m_clientPID);
    }
    return IORegistryDescriptorC1::start(provider);
}

bool IORegistryDescriptorC4::terminate(IO::IOOptionBits options)
{
    {
        MonitorLocked locked;
        setInterested(false);
        if (m_monitorBit)
            KPI::OSBitAndAtomic(~m_monitorBit, &gFWKMonitorAllocationMask);
        m_monitorBit = 0;
    }
    return IORegistryDescriptorC1::terminate(options);
}

void IORegistryDescriptorC4::free()
{
    if (m_socketListBuffer)
        KPI::OSFree(m_socketListBuffer, m_socketListBufferSize, FWKMallocTag());
    m_socketListBuffer = nullptr;
    m_socketListBufferSize = 0;
    IORegistryDescriptorC1::free();
}

IOReturn IORegistryDescriptorC4::waitForEvent(uint64_t* result)
{
    if (shuttingDownOrTerminating())
        return KPI::kIOReturnAborted;
    if (!enterWait())
        return KPI::kIOReturnNoResources;
    FWKWaitForMonitorEvent(m_monitorBit, &m_terminating);
    leaveWait();
    if (shuttingDownOrTerminating())
        return KPI::kIOReturnAborted;
    *result = 0;
    return KPI::kIOReturnSuccess;
}

IOReturn IORegistryDescriptorC4::answerChallenge(const uint8_t answer[kFWKChallengeSize])
{
    return IORegistryDescriptorC1::answerChallenge(answer);
}

IOReturn IORegistryDescriptorC4::copySocketList(const void* request, uint32_t requestSize)
{
    if (!request || requestSize != sizeof(FWKSocketListRequest))
        return KPI::kIOReturnBadArgument;
    FWKSocketListRequest r;
    std::memcpy(&r, request, sizeof r);
    if (r.size < sizeof(FWKSocketConnectionGroup) || r.size > kFWKSocketListMaximumSize || r.address == 0)
        return KPI::kIOReturnBadArgument;
    if (!__atomic_load_n(&m_interested, __ATOMIC_SEQ_CST))
        return KPI::kIOReturnOffline;
    if (!isAuthenticated())
        return KPI::kIOReturnNotPermitted;
    MonitorLocked locked;
    if (m_socketListBufferSize < r.size) {
        if (m_socketListBuffer)
            KPI::OSFree(m_socketListBuffer, m_socketListBufferSize, FWKMallocTag());
        m_socketListBufferSize = 0;
        m_socketListBuffer = static_cast<uint8_t*>(KPI::OSMalloc(r.size, FWKMallocTag()));
        if (!m_socketListBuffer)
            return KPI::kIOReturnNoMemory;
        m_socketListBufferSize = r.size;
    }
    // The caller of this very call decides whose sockets it may see.
    const FWKSocketListViewer viewer{uint32_t(FWKCallerUID()), FWKCallerIsAdministrator()};
    const IOReturn result = FWKSocketListCopyOut(m_monitorBit, m_socketListBuffer, r.size, viewer);
    if (result != KPI::kIOReturnSuccess)
        return result;
    if (KPI::copyout(m_socketListBuffer, r.address, FWKSocketListLength(m_socketListBuffer, r.size)) != 0) {
        FWKLog("socket list: copy to the monitor's buffer failed\n");
        return KPI::kIOReturnVMError;
    }
    return KPI::kIOReturnSuccess;
}

IOReturn IORegistryDescriptorC4::getProcessInfo(const FWKProcessInfoRequest* request, FWKTaskInfo* reply)
{
    return processInfoForCaller(request, reply, true);
}

IOReturn IORegistryDescriptorC4::setMonitorInterest(uint64_t on)
{
    if (!isAuthenticated())
        return KPI::kIOReturnNotPermitted;
    MonitorLocked locked;
    setInterested(on != 0);
    return KPI::kIOReturnSuccess;
}

void IORegistryDescriptorC4::setInterested(bool interested)
{
    FWKStateBlock* state = gFWKState;
    if (interested && m_interested == 0) {
        m_interested = 1;
        if (state)
            KPI::OSIncrementAtomic(&state->interestedMonitorCount);
    } else if (!interested && m_interested == 1) {
        m_interested = 0;
        if (state)
            KPI::OSDecrementAtomic(&state->interestedMonitorCount);
    }
}
