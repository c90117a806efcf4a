#pragma once
// Socket records: one per socket the filter attached to (the filter's cookie), kept in the global socket
// list, with the peers the socket exchanged data or connections with. The filter uses the peers as a cache
// of allowed peers until the rule tables change (ruleTableGeneration), so that data to an allowed peer is
// not looked up again.
//
// Per-socket data is guarded by the record's lock; the list links by a spin lock; removal at detach, the
// sweep and the copy-out by the monitor lock. Flags change only by atomic bit operations, reference counts
// atomically. Lock order: monitor lock, a record's lock, then the list or pool spin lock.
//
// Peers that leave a socket go to a pool of at most 4000 recycled peers, so that the per-packet path rarely
// reaches the allocator. Without an interested monitor only allowed data is recorded (for the cache).

#include "FWKRuleTables.h"
#include "FWKStateBlock.h"
#include "FWKernelInterface.h"

#include "kernel/IOReturn.h"
#include "kernel/Locks.h"
#include "kernel/Socket.h"

#include <cstdint>

enum : uint16_t {
    kFWKSocketUnownedSeen = 0x0001,
    kFWKSocketHoldsData = 0x0002,
    kFWKSocketClosing = 0x0004,
    kFWKSocketCantReceive = 0x0008,
    kFWKSocketCantSend = 0x0010,
    kFWKSocketDetaching = 0x0020,
    kFWKSocketDetached = 0x0040,
    kFWKSocketBound = 0x0080,
    kFWKSocketListening = 0x0100,
    kFWKSocketInList = 0x0200,
    kFWKSocketOwnerFixed = 0x0400,
    kFWKSocketOwnerCleared = 0x0800,
    kFWKSocketUnownedInbound = 0x1000,
};

// Modes of the accounting operations.
enum : uint32_t {
    kFWKModeOutgoing = 0x01,
    kFWKModeIncoming = 0x02,
    kFWKModeRefused = 0x08,
};

struct FWKSocketPeer {
    uint8_t remoteAddress[kFWKSocketAddressSize];
    uint64_t lastActivity;
    uint64_t receivedBytes;
    uint64_t sentBytes;
    FWKSocketPeer* next;
    FWKSocketPeer* previous;
    uint32_t pid;
    FWKRuleIdentifier ruleIdentifier;
    uint32_t reportBits;
    uint8_t kind;
    uint8_t direction;
    uint8_t tcpState;
    uint8_t allowedOut;
    uint8_t allowedIn;
    uint16_t generation;
};

struct FWKSocketConnection {
    uint8_t remoteAddress[kFWKSocketAddressSize];
    FWKSocketConnection* next;
    FWKSocketConnection** previousNext;
    KPI::IOLock* lock;
    FWKSocketPeer* peerHead; // most recently used first
    FWKSocketPeer* peerTail;
    FWKRuleIdentifier ruleIdentifier;
    int32_t peerCount;
    FWKStateBlock* state;
    volatile uint32_t ownerPID;
    volatile uint32_t ownerUID; // the user ownerPID ran as when it became the owner (written before ownerPID)
    uint32_t socketIdentifier;
    volatile int32_t referenceCount;
    uint16_t protocol;
    volatile uint16_t flags;
    uint8_t tcpState;
    uint8_t domain;
    uint16_t localPort; // network order
    uint8_t socketType;
    // The socket's own name as captures show it (FWKCaptureNoteLocalName; record lock). Zero until known.
    uint8_t localAddress[kFWKSocketAddressSize];
};

inline constexpr int32_t kFWKMaximumPeers = 2001;
inline constexpr uint64_t kFWKPeerIdleSeconds = 30;
inline constexpr uint32_t kFWKPeerPoolCapacity = 4000;

bool FWKSocketListInit();
void FWKSocketListFree();
KPI::IOLock* FWKMonitorLock();

// A user no caller runs as: the owner of a socket whose owner's user is not known.
inline constexpr uint32_t kFWKUnknownUID = 0xFFFFFFFFu;
// The user `pid` runs as: the calling thread's credential when the thread acts for `pid`, else the process's;
// 0 for the kernel (pid 0), kFWKUnknownUID when no such process exists.
uint32_t FWKProcessUID(pid_t pid);
// Makes `pid` (running as `uid`) the socket's owner: the user first, so that a reader that sees the new pid
// and then the same user twice (FWKSocketIsOwnedBy) never pairs a pid with another process's user.
void FWKSocketSetOwner(FWKSocketConnection* so, uint32_t pid, uint32_t uid);
// Whether the socket's current owner is a process of `uid`. A socket without owner belongs to the kernel and
// a changing owner to nobody: both answer false for every user but root.
bool FWKSocketIsOwnedBy(const FWKSocketConnection* so, uint32_t uid);

FWKSocketConnection* FWKSocketConnectionCreate(pid_t pid, int domain, int type, int protocol);
void FWKSocketConnectionRetain(FWKSocketConnection* so);
void FWKSocketConnectionRelease(FWKSocketConnection* so);
void FWKSocketListAdd(FWKSocketConnection* so);
void FWKSocketListRemove(FWKSocketConnection* so);
bool FWKSocketListContains(FWKSocketConnection* so);
uint32_t FWKSocketListCount();
uint32_t FWKSocketPeerPoolCount();

inline uint16_t FWKSocketFlags(const FWKSocketConnection* so) { return __atomic_load_n(&so->flags, __ATOMIC_SEQ_CST); }
inline void FWKSocketSetFlags(FWKSocketConnection* so, uint16_t bits) { __atomic_fetch_or(&so->flags, bits, __ATOMIC_SEQ_CST); }
inline void FWKSocketClearFlags(FWKSocketConnection* so, uint16_t bits)
{
    __atomic_fetch_and(&so->flags, uint16_t(~bits), __ATOMIC_SEQ_CST);
}

// Peers (socket lock held).
FWKSocketPeer* FWKSocketFindPeer(FWKSocketConnection* so, const KPI::sockaddr* address, uint32_t pid, uint8_t kind);
FWKSocketPeer* FWKSocketCreatePeer(FWKSocketConnection* so, const KPI::sockaddr* address, uint32_t pid, uint8_t kind);

// Accounting and the allowed cache; `packetLength` is the data's packet length.
void FWKSocketRecordData(FWKSocketConnection* so, const KPI::sockaddr* address, uint64_t packetLength, uint32_t pid,
                         const FWKRuleIdentifier* ruleIdentifier, uint32_t mode, uint32_t verdict);
int FWKSocketPeerIsAllowed(FWKSocketConnection* so, const KPI::sockaddr* address, uint64_t packetLength, uint32_t pid,
                           uint32_t mode);
int FWKSocketIsReply(FWKSocketConnection* so, const KPI::sockaddr* address, uint64_t packetLength, uint32_t pid,
                     uint32_t mode);
void FWKSocketRecordConnect(FWKSocketConnection* so, const KPI::sockaddr* address, uint32_t pid,
                            const FWKRuleIdentifier* ruleIdentifier, uint8_t event);
void FWKSocketConnected(FWKSocketConnection* so);
void FWKSocketDisconnected(FWKSocketConnection* so);
void FWKSocketSetListening(FWKSocketConnection* so);
void FWKSocketBindHook(FWKSocketConnection* so); // called by the bind callback; needs to do nothing
// Every 5 seconds: idle peers go, detached sockets without peers leave the list.
void FWKSocketListSweep();

// Method 23's copy of the socket list for the monitor whose bit is `monitorBit`, into the kernel buffer
// `buffer` of `bufferSize` bytes. The caller holds the monitor lock (it also guards the buffer). Clears the
// monitor's posted event bit, then writes for each socket with something to report a group followed by the
// peers this monitor has not yet seen, from the least recently used, and after the last group a zeroed group.
// Answers 0 when the list was written (its length: FWKSocketListLength), kFWKSocketListNothingToReport when
// no socket or no peer had anything new (nothing written), kFWKSocketListBufferTooSmall when the end of the
// list would come within the buffer's last 40 bytes (the caller copies nothing), and kIOReturnBadArgument for
// a buffer under 20 bytes. With one monitor open each report restarts the peer's counters (flag 0x10); an
// event peer that every monitor has seen leaves its socket.
//
// `viewer` says whose sockets the copy shows. A standard user's monitor sees only the sockets whose owner runs
// as that user; another user's socket is passed over as if this monitor had seen it (its events retire), so
// no owner, port, peer or byte count of another user reaches it. An administrator's monitor sees every user's.
struct FWKSocketListViewer {
    uint32_t uid;
    bool everyUser;
};
inline constexpr FWKSocketListViewer kFWKSocketListEveryUser{0, true};
IOReturn FWKSocketListCopyOut(uint32_t monitorBit, uint8_t* buffer, uint32_t bufferSize, FWKSocketListViewer viewer);
// The bytes a successful copy wrote: the groups and entries up to and including the end marker (0 when the
// buffer holds no complete list).
uint32_t FWKSocketListLength(const uint8_t* buffer, uint32_t bufferSize);
