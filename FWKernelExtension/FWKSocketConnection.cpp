#include "FWKSocketConnection.h"

#include "FWKClientEvents.h"
#include "FWKLog.h"
#include "FWKPacketCapture.h"

#include "kernel/Atomic.h"
#include "kernel/Process.h"
#include "kernel/Time.h"

#include <cstring>

namespace {

FWKSocketConnection* g_connectionsHead = nullptr;
KPI::IOSimpleLock* g_listLock = nullptr;
KPI::IOLock* g_monitorLock = nullptr;
volatile uint32_t g_nextConnectionIdentifier = 1;

// Recycled peers, linked through `next`.
FWKSocketPeer* g_pool = nullptr;
uint32_t g_poolCount = 0;
KPI::IOSimpleLock* g_poolLock = nullptr;

uint16_t generation()
{
    FWKStateBlock* state = gFWKState;
    return state ? KPI::OSReadAtomic(&state->ruleTableGeneration) : 0;
}

bool monitorInterest()
{
    FWKStateBlock* state = gFWKState;
    return state && KPI::OSReadAtomic(&state->interestedMonitorCount) > 0;
}

uint32_t interestedMonitors()
{
    FWKStateBlock* state = gFWKState;
    return state ? KPI::OSReadAtomic(&state->interestedMonitorCount) : 0;
}

bool sameAddress(const uint8_t* stored, const KPI::sockaddr* address)
{
    const uint8_t length = address ? address->sa_len : 0;
    if (stored[0] == 0 || length == 0)
        return stored[0] == 0 && length == 0;
    const auto* given = reinterpret_cast<const uint8_t*>(address);
    if (stored[1] != given[1])
        return false;
    if (given[1] == KPI::kAF_INET6)
        return std::memcmp(stored + 2, given + 2, 2) == 0 && std::memcmp(stored + 8, given + 8, 16) == 0;
    if (given[1] == KPI::kAF_INET)
        return std::memcmp(stored + 2, given + 2, 6) == 0;
    return stored[0] == length && std::memcmp(stored, given, length < kFWKSocketAddressSize ? length : kFWKSocketAddressSize) == 0;
}

void copyAddress(uint8_t* stored, const KPI::sockaddr* address)
{
    std::memset(stored, 0, kFWKSocketAddressSize);
    if (!address)
        return;
    size_t length = address->sa_len;
    if (address->sa_family == KPI::kAF_INET6)
        length = sizeof(KPI::sockaddr_in6);
    else if (address->sa_family == KPI::kAF_INET)
        length = sizeof(KPI::sockaddr_in);
    else if (address->sa_family != KPI::kAF_UNSPEC)
        FWKLog("peer address of family %d\n", address->sa_family);
    if (length > kFWKSocketAddressSize)
        length = kFWKSocketAddressSize;
    std::memcpy(stored, address, length);
}

bool isTCP(const FWKSocketConnection* so)
{
    return so->protocol == KPI::kIPPROTO_TCP;
}

uint8_t directionOfState(uint8_t state)
{
    if (state == kFWKTCPStateInRefused || state == kFWKTCPStateConnectedIn || state == kFWKTCPStateAcceptedAllowed)
        return kFWKPeerDirectionIncoming;
    if (state == kFWKTCPStateOutRefused || state == kFWKTCPStateConnectedOut)
        return kFWKPeerDirectionOutgoing;
    return 0;
}

void unlinkPeer(FWKSocketConnection* so, FWKSocketPeer* peer)
{
    if (peer->previous)
        peer->previous->next = peer->next;
    else
        so->peerHead = peer->next;
    if (peer->next)
        peer->next->previous = peer->previous;
    else
        so->peerTail = peer->previous;
    peer->next = peer->previous = nullptr;
}

void pushPeer(FWKSocketConnection* so, FWKSocketPeer* peer)
{
    peer->previous = nullptr;
    peer->next = so->peerHead;
    if (so->peerHead)
        so->peerHead->previous = peer;
    so->peerHead = peer;
    if (!so->peerTail)
        so->peerTail = peer;
}

void freePeer(FWKSocketPeer* peer)
{
    KPI::OSFree(peer, sizeof(FWKSocketPeer), FWKMallocTag());
}

// A peer leaves its socket for the pool, or for good when the pool is full.
void recyclePeer(FWKSocketPeer* peer)
{
    if (g_poolLock) {
        KPI::IOSimpleLockLock(g_poolLock);
        if (g_poolCount < kFWKPeerPoolCapacity) {
            peer->next = g_pool;
            peer->previous = nullptr;
            g_pool = peer;
            ++g_poolCount;
            KPI::IOSimpleLockUnlock(g_poolLock);
            return;
        }
        KPI::IOSimpleLockUnlock(g_poolLock);
    }
    freePeer(peer);
}

FWKSocketPeer* takePeer()
{
    if (g_poolLock) {
        KPI::IOSimpleLockLock(g_poolLock);
        FWKSocketPeer* peer = g_pool;
        if (peer) {
            g_pool = peer->next;
            --g_poolCount;
        }
        KPI::IOSimpleLockUnlock(g_poolLock);
        if (peer)
            return peer;
    }
    return static_cast<FWKSocketPeer*>(KPI::OSMalloc(sizeof(FWKSocketPeer), FWKMallocTag()));
}

void removePeer(FWKSocketConnection* so, FWKSocketPeer* peer)
{
    unlinkPeer(so, peer);
    --so->peerCount;
    recyclePeer(peer);
}

void account(FWKSocketPeer* peer, uint64_t packetLength, uint32_t mode)
{
    if (!monitorInterest())
        return;
    peer->reportBits = 0xffffffffu;
    peer->kind &= uint8_t(~kFWKPeerCountersRestarted);
    if (mode & kFWKModeRefused)
        return;
    if (mode == kFWKModeOutgoing)
        peer->sentBytes += packetLength;
    else if (mode == kFWKModeIncoming)
        peer->receivedBytes += packetLength;
    else
        FWKLog("accounting with mode 0x%x\n", mode);
}

uint8_t dataKind(uint32_t mode)
{
    return (mode & kFWKModeRefused) ? kFWKPeerBlocked : kFWKPeerTraffic;
}

} // namespace

bool FWKSocketListInit()
{
    KPI::OSWriteAtomic(&g_nextConnectionIdentifier, 1u); // identifiers count from 1 in every load
    if (!g_listLock)
        g_listLock = KPI::IOSimpleLockAlloc();
    if (!g_monitorLock)
        g_monitorLock = KPI::IOLockAlloc();
    if (!g_poolLock)
        g_poolLock = KPI::IOSimpleLockAlloc();
    if (!g_listLock || !g_monitorLock || !g_poolLock) {
        FWKLog("cannot allocate the socket list locks\n");
        return false;
    }
    return true;
}

void FWKSocketListFree()
{
    if (g_listLock) {
        for (;;) {
            KPI::IOSimpleLockLock(g_listLock);
            FWKSocketConnection* so = g_connectionsHead;
            KPI::IOSimpleLockUnlock(g_listLock);
            if (!so)
                break;
            FWKSocketClearFlags(so, kFWKSocketInList);
            KPI::IOSimpleLockLock(g_listLock);
            *so->previousNext = so->next;
            if (so->next)
                so->next->previousNext = so->previousNext;
            KPI::IOSimpleLockUnlock(g_listLock);
            FWKSocketConnectionRelease(so);
        }
        KPI::IOSimpleLockFree(g_listLock);
        g_listLock = nullptr;
    }
    if (g_monitorLock) {
        KPI::IOLockFree(g_monitorLock);
        g_monitorLock = nullptr;
    }
    if (g_poolLock) {
        KPI::IOSimpleLockLock(g_poolLock);
        FWKSocketPeer* peer = g_pool;
        g_pool = nullptr;
        g_poolCount = 0;
        KPI::IOSimpleLockUnlock(g_poolLock);
        while (peer) {
            FWKSocketPeer* next = peer->next;
            freePeer(peer);
            peer = next;
        }
        KPI::IOSimpleLockFree(g_poolLock);
        g_poolLock = nullptr;
    }
}

uint32_t FWKSocketPeerPoolCount()
{
    if (!g_poolLock)
        return 0;
    KPI::IOSimpleLockLock(g_poolLock);
    const uint32_t count = g_poolCount;
    KPI::IOSimpleLockUnlock(g_poolLock);
    return count;
}

KPI::IOLock* FWKMonitorLock()
{
    return g_monitorLock;
}

uint32_t FWKProcessUID(pid_t pid)
{
    if (pid == 0)
        return 0;
    if (pid == KPI::proc_selfpid()) {
        KPI::kauth_cred_t credential = KPI::kauth_cred_get();
        return credential ? uint32_t(KPI::kauth_cred_getuid(credential)) : kFWKUnknownUID;
    }
    KPI::proc_t p = KPI::proc_find(pid);
    if (!p)
        return kFWKUnknownUID;
    const uint32_t uid = uint32_t(KPI::kauth_cred_getuid(KPI::proc_ucred(p)));
    KPI::proc_rele(p);
    return uid;
}

void FWKSocketSetOwner(FWKSocketConnection* so, uint32_t pid, uint32_t uid)
{
    KPI::OSWriteAtomic(&so->ownerUID, pid ? uid : 0u);
    KPI::OSWriteAtomic(&so->ownerPID, pid);
}

bool FWKSocketIsOwnedBy(const FWKSocketConnection* so, uint32_t uid)
{
    const uint32_t before = KPI::OSReadAtomic(&so->ownerUID);
    const uint32_t pid = KPI::OSReadAtomic(&so->ownerPID);
    const uint32_t after = KPI::OSReadAtomic(&so->ownerUID);
    if (before != after || before != uid)
        return false;
    return pid != 0 || uid == 0;
}

FWKSocketConnection* FWKSocketConnectionCreate(pid_t pid, int domain, int type, int protocol)
{
    auto* so = static_cast<FWKSocketConnection*>(KPI::OSMalloc(sizeof(FWKSocketConnection), FWKMallocTag()));
    if (!so) {
        FWKLog("cannot allocate a socket record\n");
        return nullptr;
    }
    std::memset(so, 0, sizeof *so);
    so->lock = KPI::IOLockAlloc();
    if (!so->lock) {
        FWKLog("cannot allocate a socket record's lock\n");
        KPI::OSFree(so, sizeof(FWKSocketConnection), FWKMallocTag());
        return nullptr;
    }
    uint32_t identifier;
    do
        identifier = KPI::OSIncrementAtomic(&g_nextConnectionIdentifier);
    while (identifier == 0);
    so->socketIdentifier = identifier;
    so->referenceCount = 1;
    so->ownerPID = uint32_t(pid);
    so->ownerUID = FWKProcessUID(pid);
    so->domain = uint8_t(domain);
    so->socketType = uint8_t(type);
    so->protocol = uint16_t(protocol);
    so->state = gFWKState;
    return so;
}

void FWKSocketConnectionRetain(FWKSocketConnection* so)
{
    if (KPI::OSIncrementAtomic(&so->referenceCount) <= 0)
        QVKERN_INTERNAL_ERROR("retain of a released socket record %u", so->socketIdentifier);
}

void FWKSocketConnectionRelease(FWKSocketConnection* so)
{
    int32_t before = KPI::OSDecrementAtomic(&so->referenceCount);
    if (before > 1)
        return;
    if (before < 1) {
        QVKERN_INTERNAL_ERROR("release of a released socket record %u", so->socketIdentifier);
        return;
    }
    for (FWKSocketPeer* peer = so->peerHead; peer;) {
        FWKSocketPeer* next = peer->next;
        recyclePeer(peer);
        peer = next;
    }
    KPI::IOLockFree(so->lock);
    KPI::OSFree(so, sizeof(FWKSocketConnection), FWKMallocTag());
}

void FWKSocketListAdd(FWKSocketConnection* so)
{
    FWKSocketConnectionRetain(so);
    KPI::IOSimpleLockLock(g_listLock);
    so->next = g_connectionsHead;
    if (g_connectionsHead)
        g_connectionsHead->previousNext = &so->next;
    so->previousNext = &g_connectionsHead;
    g_connectionsHead = so;
    FWKSocketSetFlags(so, kFWKSocketInList);
    KPI::IOSimpleLockUnlock(g_listLock);
}

void FWKSocketListRemove(FWKSocketConnection* so)
{
    if (!(FWKSocketFlags(so) & kFWKSocketInList))
        return;
    KPI::IOSimpleLockLock(g_listLock);
    FWKSocketClearFlags(so, kFWKSocketInList);
    *so->previousNext = so->next;
    if (so->next)
        so->next->previousNext = so->previousNext;
    so->next = nullptr;
    so->previousNext = nullptr;
    KPI::IOSimpleLockUnlock(g_listLock);
    // The list's reference goes with it, also while shutting down: nothing else would give it back.
    FWKSocketConnectionRelease(so);
}

bool FWKSocketListContains(FWKSocketConnection* so)
{
    bool found = false;
    KPI::IOSimpleLockLock(g_listLock);
    for (FWKSocketConnection* s = g_connectionsHead; s && !found; s = s->next)
        found = s == so;
    KPI::IOSimpleLockUnlock(g_listLock);
    return found;
}

uint32_t FWKSocketListCount()
{
    if (!g_listLock)
        return 0;
    uint32_t count = 0;
    KPI::IOSimpleLockLock(g_listLock);
    for (FWKSocketConnection* s = g_connectionsHead; s; s = s->next)
        ++count;
    KPI::IOSimpleLockUnlock(g_listLock);
    return count;
}

FWKSocketPeer* FWKSocketFindPeer(FWKSocketConnection* so, const KPI::sockaddr* address, uint32_t pid, uint8_t kind)
{
    if (kind != kFWKPeerTraffic && !monitorInterest())
        return nullptr;
    for (FWKSocketPeer* peer = so->peerHead; peer; peer = peer->next) {
        if ((peer->kind & uint8_t(~kFWKPeerCountersRestarted) & kind) != kind || !sameAddress(peer->remoteAddress, address))
            continue;
        if (peer != so->peerHead) {
            unlinkPeer(so, peer);
            pushPeer(so, peer);
        }
        if (pid)
            peer->pid = pid;
        if (isTCP(so)) {
            if (uint8_t direction = directionOfState(so->tcpState))
                peer->direction = direction;
            peer->tcpState = so->tcpState;
        }
        peer->lastActivity = KPI::mach_absolute_time();
        return peer;
    }
    return nullptr;
}

FWKSocketPeer* FWKSocketCreatePeer(FWKSocketConnection* so, const KPI::sockaddr* address, uint32_t pid, uint8_t kind)
{
    if (kind != kFWKPeerTraffic && !monitorInterest())
        return nullptr;
    FWKSocketPeer* peer;
    if (so->peerCount < kFWKMaximumPeers) {
        peer = takePeer();
        if (!peer) {
            FWKLog("cannot allocate a peer\n");
            return nullptr;
        }
        ++so->peerCount;
    } else {
        peer = so->peerTail;
        unlinkPeer(so, peer);
    }
    std::memset(peer, 0, sizeof *peer);
    copyAddress(peer->remoteAddress, address);
    peer->pid = pid;
    peer->reportBits = 0xffffffffu;
    peer->kind = kind;
    peer->lastActivity = KPI::mach_absolute_time();
    if (isTCP(so)) {
        peer->direction = directionOfState(so->tcpState);
        peer->tcpState = so->tcpState;
    }
    pushPeer(so, peer);
    return peer;
}

void FWKSocketRecordData(FWKSocketConnection* so, const KPI::sockaddr* address, uint64_t packetLength, uint32_t pid,
                         const FWKRuleIdentifier* ruleIdentifier, uint32_t mode, uint32_t verdict)
{
    if (!monitorInterest() && !(verdict == kFWKVerdictAllow && !(mode & kFWKModeRefused)))
        return;
    KPI::IOLockLock(so->lock);
    const uint8_t kind = dataKind(mode);
    FWKSocketPeer* peer = FWKSocketFindPeer(so, address, pid, kind);
    if (!peer)
        peer = FWKSocketCreatePeer(so, address, pid, kind);
    if (!peer) {
        KPI::IOLockUnlock(so->lock);
        return;
    }
    if (ruleIdentifier) {
        const uint8_t modeDirection = (mode & kFWKModeIncoming) ? kFWKPeerDirectionIncoming : kFWKPeerDirectionOutgoing;
        if (isTCP(so)) {
            peer->ruleIdentifier = *ruleIdentifier;
        } else if (peer->direction == 0) {
            peer->direction = modeDirection;
            peer->ruleIdentifier = *ruleIdentifier;
        } else if (peer->ruleIdentifier.baseIdentifier == 0 && peer->direction == modeDirection) {
            peer->ruleIdentifier = *ruleIdentifier;
        }
    }
    account(peer, packetLength, mode);
    if (verdict == kFWKVerdictAllow && ruleIdentifier && ruleIdentifier->baseIdentifier != 0) {
        const uint16_t current = generation();
        if (peer->generation != current)
            peer->allowedOut = peer->allowedIn = 0;
        if (mode & kFWKModeOutgoing)
            peer->allowedOut = 1;
        else
            peer->allowedIn = 1;
        peer->generation = current;
    }
    KPI::IOLockUnlock(so->lock);
}

int FWKSocketPeerIsAllowed(FWKSocketConnection* so, const KPI::sockaddr* address, uint64_t packetLength, uint32_t pid,
                           uint32_t mode)
{
    int allowed = 0;
    KPI::IOLockLock(so->lock);
    FWKSocketPeer* peer = FWKSocketFindPeer(so, address, pid, dataKind(mode));
    if (peer && peer->generation == generation()) {
        uint8_t value = (mode & kFWKModeOutgoing) ? peer->allowedOut : peer->allowedIn;
        if (value == 1) {
            account(peer, packetLength, mode);
            allowed = 1;
        } else if (value != 0) {
            FWKLog("allowed cache holds %u\n", value);
        }
    }
    KPI::IOLockUnlock(so->lock);
    return allowed;
}

int FWKSocketIsReply(FWKSocketConnection* so, const KPI::sockaddr* address, uint64_t packetLength, uint32_t pid,
                     uint32_t mode)
{
    if (isTCP(so))
        return 0;
    int reply = 0;
    KPI::IOLockLock(so->lock);
    FWKSocketPeer* peer = FWKSocketFindPeer(so, address, pid, dataKind(mode));
    if (peer
        && (((mode & kFWKModeIncoming) && peer->direction == kFWKPeerDirectionOutgoing)
            || ((mode & kFWKModeOutgoing) && peer->direction == kFWKPeerDirectionIncoming))) {
        account(peer, packetLength, mode);
        reply = 1;
    }
    KPI::IOLockUnlock(so->lock);
    return reply;
}

void FWKSocketRecordConnect(FWKSocketConnection* so, const KPI::sockaddr* address, uint32_t pid,
                            const FWKRuleIdentifier* ruleIdentifier, uint8_t event)
{
    KPI::IOLockLock(so->lock);
    const uint8_t family = address ? address->sa_family : KPI::kAF_UNSPEC;
    if (family == KPI::kAF_INET || family == KPI::kAF_INET6) {
        copyAddress(so->remoteAddress, address);
        if (isTCP(so))
            so->tcpState = event;
    } else if (family == KPI::kAF_UNSPEC) {
        std::memset(so->remoteAddress, 0, sizeof so->remoteAddress);
        so->tcpState = isTCP(so) ? event : 0;
    } else {
        FWKLog("connect event %u with family %d\n", event, family);
    }
    FWKSocketPeer* peer = nullptr;
    if (event == kFWKTCPStateInRefused || event == kFWKTCPStateAcceptedAllowed) {
        const uint8_t kind = event == kFWKTCPStateInRefused ? kFWKPeerBlocked : kFWKPeerConnection;
        if (FWKSocketFlags(so) & kFWKSocketUnownedInbound) {
            peer = FWKSocketFindPeer(so, address, pid, kFWKPeerTraffic);
            if (peer)
                peer->kind |= kind;
            FWKSocketClearFlags(so, kFWKSocketUnownedInbound);
        }
        if (!peer)
            peer = FWKSocketCreatePeer(so, address, pid, kind);
    } else if (event == kFWKTCPStateOutRefused) {
        peer = FWKSocketCreatePeer(so, address, pid, kFWKPeerBlocked);
    }
    if (ruleIdentifier) {
        so->ruleIdentifier = *ruleIdentifier;
        if (peer)
            peer->ruleIdentifier = *ruleIdentifier;
    }
    KPI::IOLockUnlock(so->lock);
}

void FWKSocketConnected(FWKSocketConnection* so)
{
    KPI::IOLockLock(so->lock);
    if (so->tcpState == kFWKTCPStateOutAllowed)
        so->tcpState = kFWKTCPStateConnectedOut;
    else if (so->tcpState == kFWKTCPStateInAllowed)
        so->tcpState = kFWKTCPStateConnectedIn;
    else if (so->tcpState != kFWKTCPStateAcceptedAllowed && isTCP(so)) {
        if (FWKSocketFlags(so) & uint16_t(~kFWKSocketInList))
            FWKLog("connected event of socket %u in state %u\n", so->socketIdentifier, so->tcpState);
        KPI::IOLockUnlock(so->lock);
        return;
    }
    if (isTCP(so) && so->tcpState >= kFWKTCPStateConnectedOut) {
        if (FWKSocketPeer* peer = FWKSocketCreatePeer(so, reinterpret_cast<const KPI::sockaddr*>(so->remoteAddress),
                                                      so->ownerPID, kFWKPeerConnection))
            peer->ruleIdentifier = so->ruleIdentifier;
        FWKSocketClearFlags(so, kFWKSocketUnownedInbound);
    }
    const uint8_t state = so->tcpState;
    KPI::IOLockUnlock(so->lock);
    FWKCaptureEvent(so, state > kFWKTCPStateConnectedOut ? kFWKCaptureConnectIn : kFWKCaptureConnectOut);
}

void FWKSocketDisconnected(FWKSocketConnection* so)
{
    KPI::IOLockLock(so->lock);
    const uint8_t state = so->tcpState;
    if (state < kFWKTCPStateConnectedOut) {
        if (state != kFWKTCPStateInRefused && state != kFWKTCPStateOutRefused)
            so->tcpState = kFWKTCPStateNone;
        KPI::IOLockUnlock(so->lock);
        return;
    }
    FWKSocketCreatePeer(so, reinterpret_cast<const KPI::sockaddr*>(so->remoteAddress), so->ownerPID, kFWKPeerClosed);
    so->tcpState = kFWKTCPStateNone;
    KPI::IOLockUnlock(so->lock);
    FWKCaptureEvent(so, state > kFWKTCPStateConnectedOut ? kFWKCaptureCloseIn : kFWKCaptureCloseOut);
}

void FWKSocketSetListening(FWKSocketConnection* so)
{
    FWKSocketClearFlags(so, kFWKSocketCantReceive);
    FWKSocketSetFlags(so, kFWKSocketListening);
}

// Nothing to record at bind: the bind callback stores the local port in the record itself, the record has
// been in the socket list since attach, and peers are only added once data or connections name them.
void FWKSocketBindHook(FWKSocketConnection*) {}

void FWKSocketListSweep()
{
    if (!g_monitorLock || FWKIsShuttingDown())
        return;
    uint64_t idle = 0;
    KPI::clock_interval_to_absolutetime_interval(uint32_t(kFWKPeerIdleSeconds), KPI::kSecondScale, &idle);
    const uint64_t now = KPI::mach_absolute_time();
    const uint32_t monitors = interestedMonitors();
    KPI::IOLockLock(g_monitorLock);
    KPI::IOSimpleLockLock(g_listLock);
    FWKSocketConnection* so = g_connectionsHead;
    KPI::IOSimpleLockUnlock(g_listLock);
    while (so) {
        KPI::IOLockLock(so->lock);
        for (FWKSocketPeer* peer = so->peerTail; peer;) {
            FWKSocketPeer* previous = peer->previous;
            if (now - peer->lastActivity > idle) {
                if (monitors < 2 || (peer->kind & kFWKPeerCountersRestarted)) {
                    removePeer(so, peer);
                } else {
                    peer->kind = kFWKPeerCountersRestarted;
                    peer->sentBytes = peer->receivedBytes = 0;
                    peer->reportBits = 0xffffffffu;
                }
            }
            peer = previous;
        }
        const bool gone = (FWKSocketFlags(so) & kFWKSocketDetached) && so->peerCount == 0;
        KPI::IOLockUnlock(so->lock);
        KPI::IOSimpleLockLock(g_listLock);
        FWKSocketConnection* next = so->next;
        KPI::IOSimpleLockUnlock(g_listLock);
        if (gone)
            FWKSocketListRemove(so);
        so = next;
    }
    KPI::IOLockUnlock(g_monitorLock);
}

// --- copy-out ------------------------------------------------------------------------------------------------
namespace {

constexpr uint32_t kGroupSize = sizeof(FWKSocketConnectionGroup);
constexpr uint32_t kEntrySize = sizeof(FWKSocketConnectionEntry);

void writeGroup(uint8_t* at, const FWKSocketConnection* so, uint32_t count)
{
    FWKSocketConnectionGroup group;
    std::memset(&group, 0, sizeof group);
    group.ownerPID = KPI::OSReadAtomic(&so->ownerPID);
    group.socketIdentifier = so->socketIdentifier;
    group.count = count;
    group.protocol = so->protocol;
    group.localPort = so->localPort;
    group.socketType = so->socketType;
    std::memcpy(at, &group, sizeof group);
}

} // namespace

KPI::IOReturn FWKSocketListCopyOut(uint32_t monitorBit, uint8_t* buffer, uint32_t bufferSize,
                                   FWKSocketListViewer viewer)
{
    if (!g_monitorLock || !buffer || bufferSize < kGroupSize)
        return KPI::kIOReturnBadArgument;
    KPI::lck_mtx_assert(g_monitorLock, KPI::LCK_MTX_ASSERT_OWNED);
    FWKClearPostedMonitorEvents(monitorBit);
    KPI::IOSimpleLockLock(g_listLock);
    FWKSocketConnection* so = g_connectionsHead;
    KPI::IOSimpleLockUnlock(g_listLock);
    if (!so)
        return kFWKSocketListNothingToReport;

    // When this monitor is the only one open, each report restarts the counters.
    const uint32_t monitors = FWKMonitorAllocationMask();
    const bool onlyMonitor = monitorBit != 0 && monitors == monitorBit;
    uint32_t position = 0;
    uint32_t entries = 0;
    for (; so; so = [&] {
             KPI::IOSimpleLockLock(g_listLock);
             FWKSocketConnection* next = so->next;
             KPI::IOSimpleLockUnlock(g_listLock);
             return next;
         }()) {
        KPI::IOLockLock(so->lock);
        const uint16_t flags = FWKSocketFlags(so);
        bool skip = so->peerCount == 0;
        if (!skip && KPI::OSReadAtomic(&so->ownerPID) == 0 && !(flags & kFWKSocketUnownedSeen)) {
            // An owner usually follows soon; report the socket from the next copy on.
            FWKSocketSetFlags(so, kFWKSocketUnownedSeen);
            skip = true;
        }
        if (!skip && (flags & kFWKSocketUnownedInbound) && !(flags & kFWKSocketDetached))
            skip = true;
        if (skip) {
            KPI::IOLockUnlock(so->lock);
            continue;
        }
        // Another user's socket is passed over for a standard user's monitor as if reported: nothing of it
        // (owner, ports, peers, counts) reaches that monitor, and its events still retire.
        const bool shown = viewer.everyUser || FWKSocketIsOwnedBy(so, viewer.uid);
        uint8_t* group = nullptr;
        if (shown) {
            const uint64_t need = uint64_t(kGroupSize) + uint64_t(kEntrySize) * uint32_t(so->peerCount);
            if (position + need > uint64_t(bufferSize) - kGroupSize) {
                KPI::IOLockUnlock(so->lock);
                break;
            }
            group = buffer + position;
            position += kGroupSize;
        }
        uint32_t count = 0;
        for (FWKSocketPeer* peer = so->peerTail; peer;) {
            FWKSocketPeer* previous = peer->previous;
            if (peer->reportBits & monitorBit) {
                FWKSocketConnectionEntry entry;
                std::memset(&entry, 0, sizeof entry);
                entry.receivedBytes = peer->receivedBytes;
                entry.sentBytes = peer->sentBytes;
                entry.ruleBaseIdentifier = peer->ruleIdentifier.baseIdentifier;
                entry.ruleVersion = peer->ruleIdentifier.version;
                std::memcpy(entry.remoteAddress, peer->remoteAddress, kFWKSocketAddressSize);
                entry.pid = peer->pid ? peer->pid : KPI::OSReadAtomic(&so->ownerPID);
                entry.kindFlags = peer->kind;
                entry.tcpState = peer->tcpState;
                entry.direction = peer->direction;
                peer->reportBits &= ~monitorBit;
                if (onlyMonitor) {
                    peer->receivedBytes = peer->sentBytes = 0;
                    entry.kindFlags |= kFWKPeerCountersRestarted;
                }
                if (shown) {
                    std::memcpy(buffer + position, &entry, sizeof entry);
                    position += kEntrySize;
                    ++count;
                }
            }
            // A pure event that every monitor has seen is done.
            if (!(peer->reportBits & monitors) && !(peer->kind & kFWKPeerTraffic))
                removePeer(so, peer);
            peer = previous;
        }
        if (group)
            writeGroup(group, so, count);
        entries += count;
        KPI::IOLockUnlock(so->lock);
    }
    if (entries == 0)
        return kFWKSocketListNothingToReport;
    if (bufferSize - position <= 2 * kGroupSize) {
        FWKLog("socket list: %u bytes leave no room for the end of the list\n", bufferSize);
        return kFWKSocketListBufferTooSmall;
    }
    std::memset(buffer + position, 0, kGroupSize);
    return KPI::kIOReturnSuccess;
}

uint32_t FWKSocketListLength(const uint8_t* buffer, uint32_t bufferSize)
{
    uint32_t position = 0;
    while (position + kGroupSize <= bufferSize) {
        FWKSocketConnectionGroup group;
        std::memcpy(&group, buffer + position, sizeof group);
        position += kGroupSize;
        if (group.socketIdentifier == 0)
            return position;
        const uint64_t end = position + uint64_t(group.count) * kEntrySize;
        if (end > bufferSize)
            return 0;
        position = uint32_t(end);
    }
    return 0;
}
