#include "IORegistryDescriptorC5.h"

#include "FWKClientVerification.h"
#include "FWKLog.h"
#include "procStuff.h"

#include "iokit/BufferMemoryDescriptor.h"
#include "iokit/DataQueue.h"
#include "iokit/NotificationPort.h"
#include "kernel/Atomic.h"
#include "kernel/Socket.h"

#include <cstring>

using namespace KPI;

namespace {

// The capture-client list (newest first), its count, the holder bits in use and the packet id counter, all
// under the capture spin lock.
IOSimpleLock* g_captureLock = nullptr;
IORegistryDescriptorC5* g_clients = nullptr;
volatile uint32_t g_clientCount = 0;
uint64_t g_holderMask = 0;
uint64_t g_nextPacketID = 1;

// The port of a socket address in network order; false for families without one.
bool portOf(const sockaddr* address, uint16_t* port)
{
    if (!address || (address->sa_family != kAF_INET && address->sa_family != kAF_INET6))
        return false;
    std::memcpy(port, reinterpret_cast<const uint8_t*>(address) + 2, 2);
    return true;
}

template <class Method> IO::Method oldStyle(Method method)
{
    return static_cast<IO::Method>(method);
}

} // namespace

// --- set-up --------------------------------------------------------------------------------------------------
bool FWKCaptureInit()
{
    if (!g_captureLock)
        g_captureLock = IOSimpleLockAlloc();
    if (!g_captureLock) {
        FWKLog("cannot allocate the capture-client lock\n");
        return false;
    }
    IOSimpleLockLock(g_captureLock);
    g_nextPacketID = 1; // ids count from 1 in every load
    IOSimpleLockUnlock(g_captureLock);
    return true;
}

void FWKCaptureFree()
{
    if (!g_captureLock)
        return;
    IOSimpleLockLock(g_captureLock);
    const uint32_t count = g_clientCount;
    // Clients that outlive the extension's state must not reach a freed list.
    for (IORegistryDescriptorC5* c = g_clients; c; c = c->m_next) {
        c->m_registered = false;
        c->m_previousNext = nullptr;
    }
    g_clients = nullptr;
    g_clientCount = 0;
    IOSimpleLockUnlock(g_captureLock);
    if (count)
        FWKLog("%u capture clients still registered\n", count);
    IOSimpleLockFree(g_captureLock);
    g_captureLock = nullptr;
}

uint32_t FWKCaptureClientCount()
{
    return OSReadAtomic(&g_clientCount);
}

IO::UserClient* FWKCreateCaptureClient()
{
    return new IORegistryDescriptorC5;
}

// --- capture ---------------------------------------------------------------------------------------------------
namespace {

bool isWildcard(const uint8_t name[kFWKSocketAddressSize])
{
    static const uint8_t zero[16] = {};
    if (name[1] == kAF_INET)
        return std::memcmp(name + 4, zero, 4) == 0 || (name[2] == 0 && name[3] == 0);
    if (name[1] == kAF_INET6)
        return std::memcmp(name + 8, zero, 16) == 0 || (name[2] == 0 && name[3] == 0);
    return true;
}

// The header every matching client gets for the packet: its id, socket, peer, owner, mode, the socket's own
// name and the data's length.
void fillHeader(FWSniffedPacketHeader* header, FWKSocketConnection* entry, const sockaddr* address, mbuf_t data,
                pid_t pid, uint32_t mode, uint64_t id)
{
    std::memset(header, 0, sizeof *header);
    header->magic = kFWSniffedPacketMagic;
    header->id = id;
    header->socketIdent = entry->socketIdentifier;
    header->pid = pid;
    header->protocol = entry->protocol;
    header->mode = mode;
    if (address) {
        if (address->sa_family == kAF_INET6)
            std::memcpy(header->addr, address, sizeof(sockaddr_in6));
        else if (address->sa_family == kAF_INET)
            std::memcpy(header->addr, address, sizeof(sockaddr_in));
        else if (address->sa_family != kAF_UNSPEC)
            FWKLog("captured packet with address family %d\n", address->sa_family);
    }
    IOLockLock(entry->lock);
    std::memcpy(header->localAddr, entry->localAddress, sizeof header->localAddr);
    IOLockUnlock(entry->lock);
    uint64_t length = 0;
    if (data && (mbuf_flags(data) & MBUF_PKTHDR)) {
        length = mbuf_pkthdr_len(data);
    } else {
        for (mbuf_t m = data; m; m = mbuf_next(m))
            length += mbuf_len(m);
    }
    header->length = length > UINT32_MAX ? UINT32_MAX : uint32_t(length);
}

// The verified type of the calling process's record (0: none).
uint32_t callerVerifiedType()
{
    IOLock* lock = FWKProcessTableLock();
    proc_t p = current_proc();
    if (!lock || !p)
        return 0;
    IOLockLock(lock);
    const FWKProcess* record = FWKProcessLookupOrCreate(p);
    const uint32_t type = record && (record->flags & kFWKProcessVerified) ? record->verifiedType : 0;
    IOLockUnlock(lock);
    return type;
}

} // namespace

void FWKCaptureNoteLocalName(FWKSocketConnection* entry, socket_t so, const sockaddr* known, bool always)
{
    if (!entry || !FWKCaptureClientsExist() || (entry->protocol != kIPPROTO_TCP && entry->protocol != kIPPROTO_UDP))
        return;
    if (!always) {
        IOLockLock(entry->lock);
        const bool kept = !isWildcard(entry->localAddress);
        IOLockUnlock(entry->lock);
        if (kept)
            return;
    }
    sockaddr_storage name{};
    if (known && (known->sa_family == kAF_INET || known->sa_family == kAF_INET6)) {
        std::memcpy(&name, known, known->sa_family == kAF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    } else if (!so || sock_getsockname(so, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0) {
        return;
    }
    const size_t length = name.ss_family == kAF_INET6 ? sizeof(sockaddr_in6) : name.ss_family == kAF_INET ? sizeof(sockaddr_in) : 0;
    uint16_t port = 0;
    if (!length || !portOf(reinterpret_cast<const sockaddr*>(&name), &port) || port == 0)
        return; // no name yet (not bound, not connected)
    IOLockLock(entry->lock);
    std::memset(entry->localAddress, 0, sizeof entry->localAddress);
    std::memcpy(entry->localAddress, &name, length);
    IOLockUnlock(entry->lock);
}

uint32_t IORegistryDescriptorC5::retainedClients(IORegistryDescriptorC5** clients, uint64_t* packetID)
{
    uint32_t count = 0;
    IOSimpleLockLock(g_captureLock);
    for (IORegistryDescriptorC5* c = g_clients; c && count < kFWKCaptureMaximumClients; c = c->m_next) {
        c->retain();
        clients[count++] = c;
    }
    if (packetID)
        *packetID = g_nextPacketID++;
    IOSimpleLockUnlock(g_captureLock);
    return count;
}

uint32_t FWKCapturePacket(FWKSocketConnection* entry, socket_t so, const sockaddr* address, mbuf_t data, pid_t pid,
                          uint32_t mode, uint64_t* packetID, uint64_t* holders)
{
    IORegistryDescriptorC5* clients[kFWKCaptureMaximumClients];
    uint64_t id = 0;
    if (holders)
        *holders = 0;
    if (!g_captureLock || !entry) {
        if (packetID)
            *packetID = 0;
        return 0;
    }
    uint32_t count = IORegistryDescriptorC5::retainedClients(clients, &id);
    if (packetID)
        *packetID = id;

    uint32_t hold = 0;
    uint64_t holding = 0;
    FWSniffedPacketHeader header;
    bool headerMade = false;
    while (count > 0) { // oldest registration first
        IORegistryDescriptorC5* c = clients[--count];
        if (c->matchesSocket(entry, address)) {
            const uint32_t time = c->holdTime();
            if (time) {
                holding |= c->m_holderBit;
                if (time > hold)
                    hold = time;
            }
            if (!headerMade) {
                // The socket's name is read once per packet, and only for a socket a client captures.
                FWKCaptureNoteLocalName(entry, so, nullptr, false);
                fillHeader(&header, entry, address, data, pid, mode, id);
                headerMade = true;
            }
            c->writePacket(header, data);
        }
        c->release();
    }
    if (holders)
        *holders = holding;
    return hold;
}

void FWKCaptureEvent(FWKSocketConnection* entry, uint32_t mode)
{
    if (!entry || !FWKCaptureClientsExist())
        return;
    const sockaddr* address =
        entry->remoteAddress[1] != kAF_UNSPEC ? reinterpret_cast<const sockaddr*>(entry->remoteAddress) : nullptr;
    uint64_t id = 0;
    FWKCapturePacket(entry, nullptr, address, nullptr, pid_t(OSReadAtomic(&entry->ownerPID)), mode, &id, nullptr);
}

bool FWKCaptureWantsSocket(FWKSocketConnection* entry, const sockaddr* address)
{
    if (!g_captureLock || !entry || !FWKCaptureClientsExist())
        return false;
    IORegistryDescriptorC5* clients[kFWKCaptureMaximumClients];
    uint32_t count = IORegistryDescriptorC5::retainedClients(clients);
    bool wanted = false;
    while (count > 0) {
        IORegistryDescriptorC5* c = clients[--count];
        wanted = wanted || c->matchesSocket(entry, address);
        c->release();
    }
    return wanted;
}

void FWKCaptureNoteMissedPackets(FWKSocketConnection* entry, uint64_t packets)
{
    if (!g_captureLock || !entry || !packets || !FWKCaptureClientsExist())
        return;
    IORegistryDescriptorC5* clients[kFWKCaptureMaximumClients];
    uint32_t count = IORegistryDescriptorC5::retainedClients(clients);
    const sockaddr* address =
        entry->remoteAddress[1] != kAF_UNSPEC ? reinterpret_cast<const sockaddr*>(entry->remoteAddress) : nullptr;
    while (count > 0) {
        IORegistryDescriptorC5* c = clients[--count];
        if (c->matchesSocket(entry, address))
            __atomic_fetch_add(&c->m_lostPackets, packets, __ATOMIC_RELAXED);
        c->release();
    }
}

// --- the client ------------------------------------------------------------------------------------------------
bool IORegistryDescriptorC5::initWithTask(task_t owningTask, void* securityID, uint32_t type,
                                          const IO::Properties* properties)
{
    if (!owningTask) {
        FWKLog("capture client without task\n");
        return false;
    }
    if (!IO::UserClient::initWithTask(owningTask, securityID, type, properties))
        return false;
    if (type != kFWKClientTypePacketCapture) {
        FWKLog("capture client of type %u\n", type);
        return false;
    }
    if (!FWKCallerIsVerified(kFWKClientTypePacketCapture, true)) {
        FWKLog("capture client refused: the caller is not verified\n");
        return false;
    }
    m_writeLock = IOLockAlloc();
    if (!m_writeLock) {
        FWKLog("cannot allocate the capture client's write lock\n");
        return false;
    }
    m_owningTask = owningTask;
    m_clientPID = proc_selfpid();
    m_queueEntries = callerVerifiedType() == kFWKClientTypeMonitor ? kFWKProgramCaptureQueueEntries : kFWKCaptureQueueEntries;
    m_clientType = type;
    m_dataQueue = nullptr;
    m_queueMemory = nullptr;
    m_matchPath = nullptr;
    m_matchPathLength = 0;
    m_registered = false;
    if (m_clientPID == 0) {
        FWKLog("capture client of the kernel refused\n");
        return false;
    }
    FWKClientPIDAdd(m_clientPID);
    return true;
}

bool IORegistryDescriptorC5::start(IO::Service* provider)
{
    if (!IO::UserClient::start(provider))
        return false;
    m_dataQueue = IO::DataQueue::withEntries(m_queueEntries, kFWKCaptureQueueEntrySize);
    if (!m_dataQueue) {
        FWKLog("cannot create the capture client's data queue\n");
        return false;
    }
    m_queueMemory = m_dataQueue->getMemoryDescriptor();
    if (!m_queueMemory) {
        FWKLog("capture client's data queue has no memory\n");
        m_dataQueue->release();
        m_dataQueue = nullptr;
        return false;
    }
    m_methods[kFWKCaptureMethodLoaded] = {this, oldStyle(&IORegistryDescriptorC5::loaded), IO::kIOUCScalarIScalarO, 0, 0};
    m_methods[kFWKCaptureMethodSetMatchPattern] = {this, oldStyle(&IORegistryDescriptorC5::setMatchPattern),
                                                   IO::kIOUCStructIStructO, sizeof(FWSniffMatchPattern),
                                                   IO::kIOUCVariableStructureSize};
    m_methods[kFWKCaptureMethodAcknowledge] = {this, oldStyle(&IORegistryDescriptorC5::acknowledge),
                                               IO::kIOUCStructIStructO, sizeof(FWKCaptureAcknowledgement),
                                               IO::kIOUCVariableStructureSize};
    m_methods[kFWKCaptureMethodDataBytesSeen] = {this, oldStyle(&IORegistryDescriptorC5::dataBytesSeen),
                                                 IO::kIOUCScalarIScalarO, 0, 1};
    m_methods[kFWKCaptureMethodPacketsLost] = {this, oldStyle(&IORegistryDescriptorC5::packetsLost),
                                               IO::kIOUCScalarIScalarO, 0, 1};
    m_provider = provider;
    return true;
}

void IORegistryDescriptorC5::stop(IO::Service* provider)
{
    if (m_clientPID)
        FWKClientPIDRemove(m_clientPID);
    IO::UserClient::stop(provider);
}

bool IORegistryDescriptorC5::terminate(IO::IOOptionBits options)
{
    unregisterClient();
    // Data this client held goes back to its sockets now rather than at its deadline.
    if (m_holderBit)
        FWKAcknowledgeHeldData(m_holderBit, UINT64_MAX);
    return IO::UserClient::terminate(options);
}

IOReturn IORegistryDescriptorC5::clientClose()
{
    if (!isInactive())
        terminate();
    return kIOReturnSuccess;
}

IO::Service* IORegistryDescriptorC5::getService()
{
    return m_provider;
}

IOReturn IORegistryDescriptorC5::registerNotificationPort(IO::NotificationPort* port, uint32_t, uint32_t)
{
    if (!m_dataQueue)
        return kIOReturnError;
    if (!FWKCallerIsVerified(kFWKClientTypePacketCapture, true))
        return kIOReturnNotPermitted;
    m_dataQueue->setNotificationPort(port);
    return kIOReturnSuccess;
}

IOReturn IORegistryDescriptorC5::clientMemoryForType(uint32_t type, IO::IOOptionBits* options,
                                                     IO::BufferMemoryDescriptor** memory)
{
    if (memory)
        *memory = nullptr;
    if (type != 0 || !m_queueMemory || !memory) {
        if (type != 0)
            FWKLog("capture client: memory type %u\n", type);
        return kIOReturnNoMemory;
    }
    if (options)
        *options = 0;
    m_queueMemory->retain();
    *memory = m_queueMemory;
    return kIOReturnSuccess;
}

IO::ExternalMethod* IORegistryDescriptorC5::getTargetAndMethodForIndex(IO::Service** targetP, uint32_t index)
{
    if (targetP)
        *targetP = nullptr;
    if (index > kFWKCaptureMethodPacketsLost || !m_methods[index].func)
        return nullptr;
    if (targetP)
        *targetP = this;
    return &m_methods[index];
}

void IORegistryDescriptorC5::free()
{
    unregisterClient();
    if (m_queueMemory) {
        m_queueMemory->release();
        m_queueMemory = nullptr;
    }
    if (m_dataQueue) {
        m_dataQueue->release();
        m_dataQueue = nullptr;
    }
    if (m_matchPath) {
        OSFree(m_matchPath, m_matchPathLength, FWKMallocTag());
        m_matchPath = nullptr;
    }
    if (m_writeLock) {
        IOLockFree(m_writeLock);
        m_writeLock = nullptr;
    }
    if (m_holderBit && g_captureLock) {
        IOSimpleLockLock(g_captureLock);
        g_holderMask &= ~m_holderBit;
        IOSimpleLockUnlock(g_captureLock);
    }
    m_holderBit = 0;
    IO::UserClient::free();
}

// --- registration ----------------------------------------------------------------------------------------------
bool IORegistryDescriptorC5::isRegistered() const
{
    return __atomic_load_n(&m_registered, __ATOMIC_SEQ_CST);
}

bool IORegistryDescriptorC5::registerClient()
{
    if (!g_captureLock) {
        FWKLog("capture clients cannot register: no capture lock\n");
        return false;
    }
    IOSimpleLockLock(g_captureLock);
    if (m_registered) {
        IOSimpleLockUnlock(g_captureLock);
        return true;
    }
    if (!m_holderBit) {
        if (g_holderMask == ~uint64_t(0)) {
            IOSimpleLockUnlock(g_captureLock);
            FWKLog("capture client of pid %d refused: %u clients registered\n", m_clientPID, kFWKCaptureMaximumClients);
            return false;
        }
        m_holderBit = ~g_holderMask & (g_holderMask + 1); // the lowest free bit
        g_holderMask |= m_holderBit;
    }
    m_next = g_clients;
    if (g_clients)
        g_clients->m_previousNext = &m_next;
    m_previousNext = &g_clients;
    g_clients = this;
    OSIncrementAtomic(&g_clientCount);
    __atomic_store_n(&m_registered, true, __ATOMIC_SEQ_CST);
    IOSimpleLockUnlock(g_captureLock);
    return true;
}

void IORegistryDescriptorC5::unregisterClient()
{
    if (!g_captureLock) {
        if (m_registered)
            FWKLog("capture client unregisters without capture lock\n");
        return;
    }
    IOSimpleLockLock(g_captureLock);
    if (m_registered && m_previousNext) {
        *m_previousNext = m_next;
        if (m_next)
            m_next->m_previousNext = m_previousNext;
        m_next = nullptr;
        m_previousNext = nullptr;
        OSDecrementAtomic(&g_clientCount);
    }
    __atomic_store_n(&m_registered, false, __ATOMIC_SEQ_CST);
    IOSimpleLockUnlock(g_captureLock);
}

// --- methods ---------------------------------------------------------------------------------------------------
IOReturn IORegistryDescriptorC5::loaded(void*, void*, void*, void*, void*, void*)
{
    return kIOReturnSuccess;
}

IOReturn IORegistryDescriptorC5::setMatchPattern(void* input, void*, void* inputSize, void*, void*, void*)
{
    const auto* pattern = static_cast<const FWSniffMatchPattern*>(input);
    if (!pattern || reinterpret_cast<uintptr_t>(inputSize) != sizeof(FWSniffMatchPattern)) {
        FWKLog("capture client: no match pattern\n");
        return kIOReturnBadArgument;
    }
    if (!FWKCallerIsVerified(kFWKClientTypePacketCapture, true))
        return kIOReturnNotPermitted;
    const size_t pathLength = strnlen(pattern->processPath, kFWSniffPathSize);
    const size_t parentLength = strnlen(pattern->parentApplicationPath, kFWSniffPathSize);
    if (pathLength == kFWSniffPathSize || parentLength == kFWSniffPathSize
        || (pattern->family != 0 && pattern->family != kFWKFamilyIPv4 && pattern->family != kFWKFamilyIPv6)) {
        FWKLog("capture client: malformed match pattern\n");
        return kIOReturnBadArgument;
    }
    // A pattern that names no socket, process, protocol or port would capture everything.
    if (!pattern->socketIdent && !pattern->protocol && !pattern->port && !pattern->pid && !pathLength) {
        FWKLog("capture client of pid %d: empty match pattern refused\n", m_clientPID);
        return kIOReturnBadArgument;
    }
    // Whose traffic the client may see is the caller's: a standard user's client matches only sockets of
    // that user; an administrator's matches every user's.
    const uint32_t user = uint32_t(FWKCallerUID());
    const bool everyUser = FWKCallerIsAdministrator();
    // The executable key the pattern names: the path, or the attributed key "path NUL application".
    char* path = nullptr;
    uint32_t length = 0;
    if (pathLength) {
        length = uint32_t(pathLength + (parentLength ? 1 + parentLength : 0));
        path = static_cast<char*>(OSMalloc(length, FWKMallocTag()));
        if (!path) {
            FWKLog("capture client: no memory for the path condition\n");
            return kIOReturnNoMemory;
        }
        std::memcpy(path, pattern->processPath, pathLength);
        if (parentLength) {
            path[pathLength] = 0;
            std::memcpy(path + pathLength + 1, pattern->parentApplicationPath, parentLength);
        }
    }
    IOLockLock(m_writeLock);
    m_userUID = user;
    m_seesEveryUser = everyUser;
    m_matchSocketIdent = pattern->socketIdent;
    OSWriteAtomic(&m_holdTime, pattern->msd);
    m_matchProtocol = pattern->protocol;
    m_matchPort = __builtin_bswap16(pattern->port);
    m_matchFamily = pattern->family;
    m_matchPID = path ? 0 : pattern->pid; // a path condition replaces the pid condition
    char* oldPath = m_matchPath;
    const uint32_t oldLength = m_matchPathLength;
    m_matchPath = path; // a pattern without path drops an earlier path condition
    m_matchPathLength = length;
    IOLockUnlock(m_writeLock);
    if (oldPath)
        OSFree(oldPath, oldLength, FWKMallocTag());
    // The driver hands over what connections open before the capture sent up to now while the capture does not
    // see them yet (counts, not packets it missed), then asks them again once it does: their next bytes are
    // captured whole.
    sock_data_wanted_changed();
    if (!registerClient())
        return kIOReturnNoResources;
    sock_data_wanted_changed();
    return kIOReturnSuccess;
}

IOReturn IORegistryDescriptorC5::acknowledge(void* input, void*, void* inputSize, void*, void*, void*)
{
    if (!input || reinterpret_cast<uintptr_t>(inputSize) != sizeof(FWKCaptureAcknowledgement))
        return kIOReturnBadArgument;
    FWKCaptureAcknowledgement ack;
    std::memcpy(&ack, input, sizeof ack);
    FWKAcknowledgeHeldData(m_holderBit, ack.highestHandledID);
    return kIOReturnSuccess;
}

IOReturn IORegistryDescriptorC5::dataBytesSeen(void* seen, void*, void*, void*, void*, void*)
{
    if (!seen)
        return kIOReturnBadArgument;
    // A program that captures must learn that its capture would hold no data rather than find an empty file.
    *static_cast<uint64_t*>(seen) = sock_data_bytes_seen() ? 1 : 0;
    return kIOReturnSuccess;
}

IOReturn IORegistryDescriptorC5::packetsLost(void* lost, void*, void*, void*, void*, void*)
{
    if (!lost)
        return kIOReturnBadArgument;
    *static_cast<uint64_t*>(lost) = __atomic_load_n(&m_lostPackets, __ATOMIC_RELAXED);
    return kIOReturnSuccess;
}

// --- packets ---------------------------------------------------------------------------------------------------
bool IORegistryDescriptorC5::matchesSocket(FWKSocketConnection* entry, const sockaddr* address)
{
    if (!entry || !m_writeLock)
        return false;
    IOLockLock(m_writeLock);
    const uint32_t owner = OSReadAtomic(&entry->ownerPID);
    bool match = (m_seesEveryUser || FWKSocketIsOwnedBy(entry, m_userUID)) && (!m_matchSocketIdent || m_matchSocketIdent == entry->socketIdentifier)
        && (!m_matchPID || uint32_t(m_matchPID) == owner) && (!m_matchProtocol || m_matchProtocol == entry->protocol)
        && (!m_matchFamily || (address && address->sa_family == m_matchFamily));
    if (match && m_matchPort) {
        uint16_t port = 0;
        match = portOf(address, &port) && port == m_matchPort;
    }
    if (match && m_matchPath) {
        match = false;
        if (IOLock* lock = FWKProcessTableLock()) {
            IOLockLock(lock);
            const FWKProcess* record = FWKProcessLookup(pid_t(owner));
            if (record && record->executable) {
                match = FWKExecutableKeyLength(record->executable) == m_matchPathLength
                    && std::memcmp(FWKExecutableKey(record->executable), m_matchPath, m_matchPathLength) == 0;
            }
            IOLockUnlock(lock);
        }
    }
    IOLockUnlock(m_writeLock);
    return match;
}

uint32_t IORegistryDescriptorC5::holdTime()
{
    return OSReadAtomic(&m_holdTime);
}

bool IORegistryDescriptorC5::enqueueEntry(const void* bytes, uint32_t length)
{
    return m_dataQueue && m_dataQueue->enqueue(bytes, length);
}

void IORegistryDescriptorC5::writePacket(const FWSniffedPacketHeader& header, mbuf_t data)
{
    IOLockLock(m_writeLock);
    bool whole = enqueueEntry(&header, sizeof header);
    if (whole) {
        for (mbuf_t m = data; m; m = mbuf_next(m)) {
            const size_t length = mbuf_len(m);
            if (length == 0)
                continue;
            if (!enqueueEntry(mbuf_data(m), uint32_t(length))) {
                whole = false; // the reader sees the packet end short of its length
                break;
            }
        }
        enqueueEntry(nullptr, 0);
    }
    IOLockUnlock(m_writeLock);
    if (!whole && __atomic_fetch_add(&m_lostPackets, 1, __ATOMIC_RELAXED) == 0)
        FWKLog("capture queue of pid %d full: packets are lost\n", m_clientPID);
}
