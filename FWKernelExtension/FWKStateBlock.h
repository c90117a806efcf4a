#pragma once
// The kernel extension's global state: the state block of one load, the OSMalloc tag every allocation is made
// from (shared with the kernel support library), the load time and the rule-upload lock.
//
// The block is created by the service's init (FWKStateCreate) and freed by its free (FWKStateFree); every
// other part reads it through gFWKState, which is null while the extension is not set up. The 32-bit words
// are read and written without a lock (OSReadAtomic/OSWriteAtomic); the counters change atomically.

#include "FWKLog.h"
#include "FWKernelInterface.h"

#include "kernel/Locks.h"
#include "kernel/Malloc.h"

#include <cstdint>

// The name of the OSMalloc tag and of the mbuf tag.
inline constexpr const char* kFWKBundleIdentifier = "io.quorv.nke.Ferrowall";

struct FWKStateBlock {
    uint8_t sessionSecret[16];
    uint64_t procTextFieldIndex;
    uint32_t procCodeSignFlagsIndex;
    volatile uint32_t filterActive;
    volatile uint32_t shuttingDown;
    volatile uint32_t askingActive;
    volatile uint32_t daemonPID;
    void* volatile daemonNotificationPort;
    volatile uint32_t interestedMonitorCount;
    volatile uint16_t ruleTableGeneration;
    uint32_t connectionNameSeed;
};

// Any constant serves: the daemon's authentication replaces it with the wall-clock seconds.
inline constexpr uint32_t kFWKInitialConnectionNameSeed = 0x5eed4722;

extern FWKStateBlock* volatile gFWKState;

// The monitor allocation mask: one bit per open monitor client (type 37009). The monitor clients take and
// return their bits under the monitor lock (FWKMonitorLock, beside the socket list); the socket list's
// copy-out reads it to learn whether a monitor is the only one. Reset with the state block. The posted
// monitor event bits live with the other client events (FWKClientEvents.h).
extern volatile uint32_t gFWKMonitorAllocationMask;
inline uint32_t FWKMonitorAllocationMask() { return __atomic_load_n(&gFWKMonitorAllocationMask, __ATOMIC_SEQ_CST); }

// Creates the OSMalloc tag (shared with the kernel support library). Null when it cannot be made.
KPI::OSMallocTag FWKMallocTagCreate();
void FWKMallocTagFree();
KPI::OSMallocTag FWKMallocTag();

// The state block (zeroed, seed set, load time read, rule-upload lock made). False when memory is missing.
bool FWKStateCreate();
void FWKStateFree();
uint64_t FWKLoadTime();          // absolute time when the state block was created
KPI::IOLock* FWKRuleUploadLock(); // held around upload and commit of rule tables

// Plain accessors for the words that every part reads; safe while the block does not exist.
bool FWKIsShuttingDown();  // also true while no state block exists
bool FWKIsFilterActive();
bool FWKIsAskingActive();

