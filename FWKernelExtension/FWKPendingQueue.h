#pragma once
// The connection decision and the queue of pending requests. FWKDecideConnection looks a connection up in
// the rule tables of its process, of the process's responsible process and else in the global tables; what
// they leave undecided is filed as a pending request for the daemon, and a caller that may be held sleeps on
// its request until the daemon answers (or until new tables ask it to look again).
//
// The daemon reads the queue (FWKCopyNextPendingRequest, method 7) and answers (FWKAnswerPendingRequest,
// method 8). The queue lock guards the queue, every entry's links, flags, verdict and reference count.

#include "FWKRuleTables.h"
#include "FWKernelInterface.h"

#include "kernel/Process.h"
#include "kernel/Socket.h"
#include "kernel/Types.h"

#include <cstddef>
#include <cstdint>

struct FWKSocketConnection;

// Flag bits of a pending request above the request flags.
struct FWKPendingRequest {
    FWKPendingRequest* next;
    uint64_t requestIdentifier;
    uint64_t time; // absolute time filed, refreshed by each merge
    int32_t referenceCount; // the queue while queued, and every thread that uses the entry
    uint32_t flags;         // low 16 bits: kFWKRequest...
    uint32_t verdict;       // 0 until answered
    int32_t pid;
    uint32_t uid;
    int32_t responsiblePID;
    uint32_t responsibleUID;
    uint8_t remoteAddress[kFWKSocketAddressSize];
    uint16_t protocol;
    uint16_t pathLength;
    uint16_t queued;
    char path[kFWKPendingRequestPathSize + 1];
};

// The wait message by which the socket filter marks owner-less incoming TCP data: an undecided request
// for it allows instead of being filed.
extern const char kFWKUnownedInboundMarker[];

// Verdict 1 allow, 2 deny, 0 filed without waiting (no error output given), 3 an ask rule matched and the
// request could not be filed. `socket` may be null (protocol 0). With `error` the thread may be held; it gets
// 0, an interruption code, -2 ("pppd" is never held) or kIOReturnError (no process record, no memory).
uint32_t FWKDecideConnection(KPI::proc_t process, const KPI::sockaddr* remote, const char* waitMessage,
                             FWKSocketConnection* socket, uint32_t direction, FWKRuleIdentifier* ruleIdentifier,
                             int* error);

// Method 7: copies the head of the queue and moves it to the tail; 1 when it copied one (else out->valid 0).
int FWKCopyNextPendingRequest(EPi13* out);
// Method 8.
KPI::IOReturn FWKAnswerPendingRequest(const FWKPendingRequestAnswer* answer);
// Wakes queued entries: with `abandon` every entry is answered 2 and removed; without it the waiting ones
// are woken to evaluate again (after a commit of new rule tables).
void FWKReleasePendingRequests(bool abandon);
// When active: releases every entry (abandon) and wakes the daemon's and agents' waiters; then, with
// `deactivate`, marks the queue inactive.
void FWKAbandonPendingRequests(bool deactivate);

bool FWKPendingQueueInit(); // lock, active
void FWKPendingQueueFree(); // inactive, wakes the attribution and resolver waiters, frees what is left
bool FWKPendingQueueIsActive();
size_t FWKPendingRequestCount(); // queued entries

// Method 25's wait: fills `out` with processes waiting for attribution, sleeping until there are some.
// Answers their number; 0 when interrupted, inactive or shutting down.
uint32_t FWKWaitForUnattributedProcesses(FWKUnattributedProcesses* out);
void FWKWakeAttributionWaiters();
// The process's short name equals `name`, ignoring case; false for null.
bool FWKProcessNameIs(KPI::proc_t process, const char* name);
