#include "FWKPendingQueue.h"

#include "FWKClientEvents.h"
#include "FWKLog.h"
#include "FWKSocketConnection.h"
#include "FWKStateBlock.h"
#include "procStuff.h"

#include "kernel/Atomic.h"
#include "kernel/Time.h"
#include "kernel/Wait.h"

#include <cstdio>
#include <cstring>

const char kFWKUnownedInboundMarker[] = "io_quorv_unowned_in";

namespace {

KPI::IOLock* g_pendingLock = nullptr;
volatile uint32_t g_active = 0;
volatile uint64_t g_nextIdentifier = 1;
FWKPendingRequest* g_pendingHead = nullptr;
FWKPendingRequest* g_pendingTail = nullptr;
int g_resolverChannel = 0;

constexpr const char* kDecisionWaitMessage = "io_quorv_decide";
// An ask rule matched: the verdict when such a request cannot be filed.
constexpr uint32_t kVerdictAsk = 3;

bool active()
{
    return KPI::OSReadAtomic(&g_active) != 0;
}

// The normalised remote address of a decision.
union Address {
    KPI::sockaddr sa;
    KPI::sockaddr_in in;
    KPI::sockaddr_in6 in6;
};

inline char lowerASCII(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

// --- queue (queue lock held) ------------------------------------------------------------------------------
void unlink(FWKPendingRequest* entry)
{
    FWKPendingRequest* previous = nullptr;
    for (FWKPendingRequest* e = g_pendingHead; e; previous = e, e = e->next) {
        if (e != entry)
            continue;
        if (previous)
            previous->next = e->next;
        else
            g_pendingHead = e->next;
        if (g_pendingTail == e)
            g_pendingTail = previous;
        e->next = nullptr;
        e->queued = 0;
        return;
    }
    QVKERN_INTERNAL_ERROR("pending request %llu is not in the queue", (unsigned long long)entry->requestIdentifier);
}

void append(FWKPendingRequest* entry)
{
    entry->next = nullptr;
    if (g_pendingTail)
        g_pendingTail->next = entry;
    else
        g_pendingHead = entry;
    g_pendingTail = entry;
    entry->queued = 1;
}

void dropReference(FWKPendingRequest* entry)
{
    if (entry->referenceCount <= 0) {
        QVKERN_INTERNAL_ERROR("pending request %llu released with reference count %d",
                              (unsigned long long)entry->requestIdentifier, entry->referenceCount);
        return;
    }
    if (--entry->referenceCount == 0)
        KPI::OSFree(entry, sizeof(FWKPendingRequest), FWKMallocTag());
}

FWKPendingRequest* findByIdentifier(uint64_t identifier)
{
    for (FWKPendingRequest* e = g_pendingHead; e; e = e->next)
        if (e->requestIdentifier == identifier)
            return e;
    return nullptr;
}

// The first other queued entry identical to `entry` outside the flag bits `mask`; its time is refreshed.
FWKPendingRequest* findIdentical(FWKPendingRequest* entry, uint32_t mask)
{
    const uint8_t family = entry->remoteAddress[1];
    for (FWKPendingRequest* e = g_pendingHead; e; e = e->next) {
        if (e == entry)
            continue;
        if (e->pid != entry->pid || e->responsiblePID != entry->responsiblePID || e->uid != entry->uid)
            continue;
        if ((e->flags & ~mask) != (entry->flags & ~mask) || e->protocol != entry->protocol
            || e->pathLength != entry->pathLength)
            continue;
        if (e->remoteAddress[1] != family || std::memcmp(e->remoteAddress + 2, entry->remoteAddress + 2, 2) != 0)
            continue;
        bool same = family == kFWKFamilyIPv6 ? std::memcmp(e->remoteAddress + 8, entry->remoteAddress + 8, 16) == 0
                                             : std::memcmp(e->remoteAddress + 4, entry->remoteAddress + 4, 4) == 0;
        if (!same)
            continue;
        e->time = KPI::mach_absolute_time();
        return e;
    }
    return nullptr;
}

// Normalises `remote` into `out`. Answers false when the connection is to be allowed without a look-up.
bool normalise(const KPI::sockaddr* remote, Address* out)
{
    std::memset(out, 0, sizeof *out);
    if (!remote || remote->sa_len == 0 || remote->sa_family == KPI::kAF_UNSPEC)
        return false;
    if (remote->sa_family == KPI::kAF_INET6) {
        std::memcpy(&out->in6, remote, sizeof(KPI::sockaddr_in6));
        const uint8_t* a = reinterpret_cast<uint8_t*>(&out->in6.sin6_addr);
        static const uint8_t kZero[12] = {};
        bool mapped = std::memcmp(a, kZero, 10) == 0 && a[10] == 0xff && a[11] == 0xff;
        bool compatible = std::memcmp(a, kZero, 12) == 0
            && !(a[12] == 0 && a[13] == 0 && a[14] == 0 && (a[15] == 0 || a[15] == 1));
        if (mapped || compatible) {
            KPI::sockaddr_in in{};
            in.sin_len = sizeof(KPI::sockaddr_in);
            in.sin_family = KPI::kAF_INET;
            in.sin_port = out->in6.sin6_port;
            std::memcpy(&in.sin_addr, a + 12, 4);
            std::memset(out, 0, sizeof *out);
            out->in = in;
        } else if (a[0] == 0xfe && a[1] == 0x80) {
            uint8_t* bytes = reinterpret_cast<uint8_t*>(&out->in6.sin6_addr);
            bytes[2] = 0;
            bytes[3] = 0;
        }
        return true;
    }
    if (remote->sa_family != KPI::kAF_INET)
        FWKLog("unsupported sa_family:%d len:%d\n", remote->sa_family, remote->sa_len);
    std::memcpy(&out->in, remote, sizeof(KPI::sockaddr_in));
    out->in.sin_len = sizeof(KPI::sockaddr_in);
    out->in.sin_family = KPI::kAF_INET;
    return true;
}

inline unsigned portOf(uint16_t networkOrder)
{
    return __builtin_bswap16(networkOrder);
}

void describe(const Address& address, char* text, size_t size)
{
    if (address.sa.sa_family == KPI::kAF_INET6) {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&address.in6.sin6_addr);
        std::snprintf(text, size, "[%x:%x:%x:%x:%x:%x:%x:%x]:%u", a[0] << 8 | a[1], a[2] << 8 | a[3], a[4] << 8 | a[5],
                      a[6] << 8 | a[7], a[8] << 8 | a[9], a[10] << 8 | a[11], a[12] << 8 | a[13], a[14] << 8 | a[15],
                      unsigned(portOf(address.in6.sin6_port)));
    } else {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&address.in.sin_addr);
        std::snprintf(text, size, "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3], unsigned(portOf(address.in.sin_port)));
    }
}

uint32_t credentialUID(KPI::proc_t process)
{
    if (!process)
        return 0;
    KPI::kauth_cred_t credential = KPI::proc_ucred(process);
    return credential ? uint32_t(KPI::kauth_cred_getuid(credential)) : 0;
}

void releaseRecord(FWKProcess* record)
{
    if (!record)
        return;
    KPI::IOLockLock(FWKProcessTableLock());
    FWKProcessRelease(record);
    KPI::IOLockUnlock(FWKProcessTableLock());
}

struct Match {
    bool matched = false;
    uint8_t action = 0;
    uint32_t priority = 0;
    FWKRuleIdentifier identifier{};
};

void lookUp(FWKRuleTable* table, uint32_t uid, const Address& address, uint16_t protocol, uint32_t direction,
            Match* match)
{
    match->matched = FWKRuleTableLookup(table, uid, &address.sa, protocol, direction, &match->action,
                                        &match->priority, &match->identifier) == 1;
    FWKRuleTableRelease(table);
}

// An executable's table with the global table it goes with (both released here).
void lookUp(FWKRuleTable* table, FWKRuleTable* global, uint32_t uid, const Address& address, uint16_t protocol,
            uint32_t direction, Match* match)
{
    match->matched = FWKRuleTableLookupWithGlobal(table, global, uid, &address.sa, protocol, direction,
                                                  &match->action, &match->priority, &match->identifier) == 1;
    FWKRuleTableRelease(table);
    FWKRuleTableRelease(global);
}

} // namespace

// --- the decision -----------------------------------------------------------------------------------------------
namespace {

bool stopping()
{
    return !active() || FWKIsShuttingDown();
}

// One decision: what the caller asked, what carries over from one evaluation to the next, and what the
// current evaluation found.
struct Decision {
    KPI::proc_t process;
    pid_t pid;
    Address address;   // normalised
    uint8_t family;
    uint16_t protocol;
    uint32_t direction;
    FWKSocketConnection* socket;
    const char* waitMessage; // as given (the owner-less marker is recognised by its address)
    const char* message;     // what a waiting thread shows
    FWKRuleIdentifier* ruleIdentifier;
    int* error; // null: the caller cannot be held

    uint64_t requestIdentifier = 0; // kept when the request is filed again
    bool firstPass = true;

    FWKProcess* record = nullptr; // retained
    uint32_t uid = 0;
    uint32_t verdict = kFWKVerdictDeny;

    bool interrupted() const { return error && *error; }
};

// The process's record, retained, with its uid in the decision; or null, with the uid of the process's
// credentials. When the caller can be held and the process waits for its attribution (an XPC service), waits
// for the daemon to attribute it, at most 4 seconds per round: a time-out leaves the process unattributed,
// an interruption leaves its code in the error output.
FWKProcess* retainProcessRecord(Decision& d)
{
    KPI::IOLock* lock = FWKProcessTableLock();
    FWKProcess* record = nullptr;
    if (lock) {
        KPI::IOLockLock(lock);
        record = d.process ? FWKProcessLookupOrCreate(d.process) : nullptr;
        while (record && d.error && (record->flags & kFWKProcessPendingXPC)) {
            KPI::wakeup(&g_resolverChannel);
            timespec limit{4, 0};
            int result = KPI::msleep(FWKAttributionChannel(), lock, KPI::PCATCH, "pending xpc", &limit);
            record = FWKProcessLookupOrCreate(d.process);
            if (!record)
                break;
            if (result == KPI::kEWOULDBLOCK) {
                record->flags &= uint8_t(~kFWKProcessPendingXPC);
                break;
            }
            if (result != 0) {
                *d.error = result;
                break;
            }
        }
        if (record)
            FWKProcessRetain(record);
        KPI::IOLockUnlock(lock);
    }
    if (record) {
        d.uid = record->uid;
    } else {
        d.uid = credentialUID(d.process);
        if (d.process)
            FWKLog("no process record for pid %d\n", d.pid);
    }
    return record;
}

// Looks the connection up in the tables of the process's executable (on the first pass, failing those, of
// its plain executable) and, for a process attributed through an attributed key, of its responsible
// process, each with the global table (with that process's user); the responsible process's match wins only
// with a smaller priority number. Without either executable's table, the global table alone decides. The
// tables are retained under the process-table lock (so the executables' tables and the global table come
// from one commit) and looked up after it. Answers whether a table was consulted.
bool lookUpExecutableTables(const Decision& d, Match* match)
{
    KPI::IOLock* lock = FWKProcessTableLock();
    KPI::IOLockLock(lock);
    FWKProcess* record = d.record;
    FWKRuleTable* own = FWKExecutableCopyActiveRuleTable(record->executable, d.family);
    if (!own && d.firstPass && record->plainExecutable)
        own = FWKExecutableCopyActiveRuleTable(record->plainExecutable, d.family);
    FWKRuleTable* theirs = nullptr;
    uint32_t theirUID = 0;
    if (record->responsiblePID != 0 && (record->executable->flags & kFWKExecutableAttributedKey)) {
        if (FWKProcess* responsible = FWKProcessLookupOrCreateByPID(record->responsiblePID)) {
            theirs = FWKExecutableCopyActiveRuleTable(responsible->executable, d.family);
            theirUID = responsible->uid;
        }
    }
    FWKRuleTable* global = FWKCopyGlobalRuleTableForExecutables(d.family);
    FWKRuleTable* globalForTheirs = theirs && global ? FWKRuleTableRetain(global) : nullptr;
    KPI::IOLockUnlock(lock);
    const bool consulted = own || theirs || global;
    if (own || !theirs)
        lookUp(own, global, d.uid, d.address, d.protocol, d.direction, match);
    else
        FWKRuleTableRelease(global);
    if (theirs) {
        Match other;
        lookUp(theirs, globalForTheirs, theirUID, d.address, d.protocol, d.direction, &other);
        if (other.matched && (!match->matched || other.priority < match->priority))
            *match = other;
    }
    return consulted;
}

void lookUpGlobalTable(const Decision& d, Match* match)
{
    if (FWKRuleTable* global = FWKCopyActiveGlobalRuleTable(d.family))
        lookUp(global, d.uid, d.address, d.protocol, d.direction, match);
}

// The rules: with a usable record, the executable tables with the global table they go with (the global
// table alone where they hold nothing for the connection's family); else the active global table. Answers true with the verdict when a rule allows or denies; an ask
// rule leaves verdict 3 in the decision for the request.
bool rulesDecide(Decision& d, uint32_t* verdict)
{
    if (d.record && (stopping() || d.interrupted()))
        return false; // straight to the pending stage
    Match match;
    const bool consulted = d.record && lookUpExecutableTables(d, &match);
    if (!consulted && !match.matched)
        lookUpGlobalTable(d, &match);
    if (!match.matched)
        return false;
    if (d.ruleIdentifier)
        *d.ruleIdentifier = match.identifier;
    if (match.action == kFWKRuleActionAllow || match.action == kFWKRuleActionDeny) {
        *verdict = match.action;
        return true;
    }
    d.verdict = kVerdictAsk;
    return false;
}

// What the rules left open and needs no request, in this order: a stopping queue or an interrupted wait
// refuses; a process without record gets kIOReturnError and the current verdict; the kernel (pid 0, which
// owner-less sockets are decided for) and owner-less incoming data are allowed; without a daemon, and for
// the daemon itself, refused; a caller the kernel will not let wait is refused with kEWOULDBLOCK, unasked
// (nobody would wait for the answer). False when a request is to be filed.
bool pendingStageDecides(const Decision& d, uint32_t* verdict)
{
    if (d.interrupted() || stopping()) {
        *verdict = kFWKVerdictDeny;
        return true;
    }
    if (!d.record) {
        FWKLog("no process record: pid %d undecided\n", d.pid);
        if (d.error)
            *d.error = KPI::kIOReturnError;
        *verdict = d.verdict;
        return true;
    }
    if (!d.process || d.pid == 0 || d.waitMessage == kFWKUnownedInboundMarker) {
        *verdict = kFWKVerdictAllow;
        return true;
    }
    FWKStateBlock* state = gFWKState;
    if (!state || !KPI::OSReadAtomic(&state->askingActive)) {
        *verdict = kFWKVerdictDeny;
        return true;
    }
    if (uint32_t(d.pid) == KPI::OSReadAtomic(&state->daemonPID)) {
        char text[64];
        describe(d.address, text, sizeof text);
        FWKLog("undecided connection of the daemon (pid %d uid %u) to %s refused\n", d.pid, d.uid, text);
        *verdict = kFWKVerdictDeny;
        return true;
    }
    if (d.error && KPI::waitDeclined()) {
        *d.error = KPI::kEWOULDBLOCK;
        *verdict = kFWKVerdictDeny;
        return true;
    }
    return false;
}

// A new request filled from the decision's record and connection; null (logged, kIOReturnError in the
// error output) when memory is missing.
FWKPendingRequest* newRequest(Decision& d)
{
    auto* entry = static_cast<FWKPendingRequest*>(KPI::OSMalloc(sizeof(FWKPendingRequest), FWKMallocTag()));
    if (!entry) {
        FWKLog("cannot allocate a pending request (%s)\n", d.message);
        if (d.error)
            *d.error = KPI::kIOReturnError;
        return nullptr;
    }
    std::memset(entry, 0, sizeof *entry);
    entry->referenceCount = 1;
    entry->requestIdentifier = d.requestIdentifier ? d.requestIdentifier : KPI::OSIncrementAtomic64(&g_nextIdentifier);
    entry->time = KPI::mach_absolute_time();
    if (!d.error)
        entry->flags |= kFWKRequestNonBlocking;
    if (d.direction == kFWKDirectionDataIn || d.direction == kFWKDirectionConnectIn)
        entry->flags |= kFWKRequestIncoming;
    KPI::IOLock* lock = FWKProcessTableLock();
    KPI::IOLockLock(lock);
    const FWKProcess* record = d.record;
    const uint8_t executableFlags = record->executable->flags;
    if (executableFlags & kFWKExecutableApplication)
        entry->flags |= kFWKRequestApplication;
    if (executableFlags & kFWKExecutableIOSSimulatorApplication)
        entry->flags |= kFWKRequestIOSSimulatorApplication;
    entry->pid = record->pid;
    entry->uid = record->uid;
    entry->responsiblePID = record->responsiblePID;
    entry->responsibleUID = record->responsibleUID;
    uint32_t keyLength = FWKExecutableKeyLength(record->executable);
    if (keyLength > kFWKPendingRequestPathSize - 1)
        keyLength = kFWKPendingRequestPathSize - 1;
    std::memcpy(entry->path, FWKExecutableKey(record->executable), keyLength);
    entry->path[keyLength] = 0;
    entry->pathLength = uint16_t(keyLength);
    KPI::IOLockUnlock(lock);
    std::memcpy(entry->remoteAddress, &d.address,
                d.family == kFWKFamilyIPv6 ? sizeof(KPI::sockaddr_in6) : sizeof(KPI::sockaddr_in));
    entry->protocol = d.protocol;
    return entry;
}

// Files the request: a non-blocking one that an identical queued request stands for is merged into it,
// anything else is appended. Wakes the daemon. Answers the queued entry with a reference for the caller, or
// null when none could be made. A non-blocking request turns the verdict into 0 (filed, undecided).
FWKPendingRequest* fileRequest(Decision& d)
{
    const bool nonBlocking = d.error == nullptr;
    if (nonBlocking)
        d.verdict = kFWKVerdictRequeue;
    FWKPendingRequest* entry = newRequest(d);
    if (!entry)
        return nullptr;
    KPI::IOLockLock(g_pendingLock);
    FWKPendingRequest* existing = nonBlocking ? findIdentical(entry, 0) : nullptr;
    if (existing) {
        ++existing->referenceCount;
        KPI::OSFree(entry, sizeof(FWKPendingRequest), FWKMallocTag());
        entry = existing;
    } else {
        append(entry);
        entry->referenceCount = 2;
    }
    if (d.verdict == kVerdictAsk && d.ruleIdentifier)
        *d.ruleIdentifier = {};
    d.requestIdentifier = entry->requestIdentifier;
    KPI::IOLockUnlock(g_pendingLock);
    FWKWakeClientWaiters(kFWKClientTypeDaemon);
    return entry;
}

// Waits for the daemon's answer to a filed request and drops the caller's reference. True with the verdict
// when the decision is made: a non-blocking request at once (0), an answer 1 or 2, a process that ended or an
// extension that shuts down meanwhile (2), an interrupted wait (the code in the error output; the request
// stays for the daemon as abandoned unless an identical one waits, or is withdrawn when the kernel ended the
// wait with kEWOULDBLOCK: nobody waits for its answer), "pppd" (never held: -2). False when the
// connection is to be evaluated again against the current tables (answer 0 or 3, or new tables).
bool waitForAnswer(Decision& d, FWKPendingRequest* entry, uint32_t* verdict)
{
    KPI::IOLockLock(g_pendingLock);
    if (!d.error) {
        dropReference(entry);
        KPI::IOLockUnlock(g_pendingLock);
        *verdict = d.verdict;
        return true;
    }
    int result = 0;
    if (d.direction == kFWKDirectionDataOut && FWKProcessNameIs(d.process, "pppd")) {
        result = -2;
    } else {
        if (d.direction == kFWKDirectionDataOut && d.socket && d.protocol == KPI::kIPPROTO_TCP
            && FWKProcessNameIs(d.process, "mount_nfs"))
            FWKSocketSetFlags(d.socket, kFWKSocketOwnerCleared);
        // Filing let go of the lock: an answer, a commit of new tables or a shutdown in that gap has already
        // taken the entry off the queue and woken nobody. Sleeping then would hold the connection for good.
        if (entry->queued)
            result = KPI::msleep(entry, g_pendingLock, KPI::PCATCH, d.message, nullptr);
    }
    if (result == 0) {
        if (entry->verdict == kFWKVerdictAllow || entry->verdict == kFWKVerdictDeny) {
            *verdict = entry->verdict;
        } else if (FWKIsShuttingDown() || !KPI::proc_exists(d.pid)) {
            *verdict = kFWKVerdictDeny;
        } else {
            if (entry->queued) {
                unlink(entry);
                dropReference(entry);
            }
            dropReference(entry);
            KPI::IOLockUnlock(g_pendingLock);
            return false;
        }
        dropReference(entry);
        KPI::IOLockUnlock(g_pendingLock);
        return true;
    }
    *d.error = result;
    if (entry->queued) {
        if (result == KPI::kEWOULDBLOCK || findIdentical(entry, kFWKRequestAbandoned)) {
            unlink(entry);
            dropReference(entry);
        } else {
            entry->flags |= kFWKRequestAbandoned;
        }
    }
    dropReference(entry);
    KPI::IOLockUnlock(g_pendingLock);
    *verdict = d.verdict;
    return true;
}

} // namespace

uint32_t FWKDecideConnection(KPI::proc_t process, const KPI::sockaddr* remote, const char* waitMessage,
                             FWKSocketConnection* socket, uint32_t direction, FWKRuleIdentifier* ruleIdentifier,
                             int* error)
{
    if (ruleIdentifier)
        *ruleIdentifier = {};
    if (error)
        *error = 0;
    if (stopping())
        return kFWKVerdictDeny;
    Decision d{};
    if (!normalise(remote, &d.address))
        return kFWKVerdictAllow;
    d.process = process;
    d.pid = process ? KPI::proc_pid(process) : 0;
    d.family = d.address.sa.sa_family;
    d.protocol = socket ? socket->protocol : 0;
    d.direction = direction;
    d.socket = socket;
    d.waitMessage = waitMessage;
    d.message = waitMessage ? waitMessage : kDecisionWaitMessage;
    d.ruleIdentifier = ruleIdentifier;
    d.error = error;

    for (;; d.firstPass = false) {
        d.verdict = kFWKVerdictDeny;
        d.record = retainProcessRecord(d);
        uint32_t verdict = kFWKVerdictDeny;
        bool decided = rulesDecide(d, &verdict) || pendingStageDecides(d, &verdict);
        if (!decided) {
            FWKPendingRequest* entry = fileRequest(d);
            decided = !entry || waitForAnswer(d, entry, &verdict);
            if (!entry)
                verdict = d.verdict;
        }
        releaseRecord(d.record);
        if (decided)
            return verdict;
    }
}

// --- methods ----------------------------------------------------------------------------------------------------
int FWKCopyNextPendingRequest(EPi13* out)
{
    if (!out)
        return 0;
    out->valid = 0;
    if (!g_pendingLock)
        return 0;
    KPI::IOLockLock(g_pendingLock);
    FWKPendingRequest* e = g_pendingHead;
    if (!e) {
        KPI::IOLockUnlock(g_pendingLock);
        return 0;
    }
    std::memset(out, 0, sizeof *out);
    out->valid = 1;
    out->uid = e->uid;
    out->time = e->time;
    out->requestIdentifier = e->requestIdentifier;
    std::memcpy(out->remoteAddress, e->remoteAddress, 24);
    std::memcpy(out->remoteAddress + 24, e->remoteAddress + 24, 4); // the IPv6 scope id
    out->pid = e->pid;
    out->responsiblePID = e->responsiblePID;
    out->responsibleUID = e->responsibleUID;
    out->flags = uint16_t(e->flags & 0xffff);
    out->protocol = e->protocol;
    uint32_t length = e->pathLength < kFWKPendingRequestPathSize - 1 ? e->pathLength : kFWKPendingRequestPathSize - 1;
    std::memcpy(out->path, e->path, length);
    out->path[length] = 0;
    out->path[kFWKPendingRequestPathSize - 1] = 0;
    if (e != g_pendingTail) {
        g_pendingHead = e->next;
        e->next = nullptr;
        g_pendingTail->next = e;
        g_pendingTail = e;
    }
    KPI::IOLockUnlock(g_pendingLock);
    return 1;
}

KPI::IOReturn FWKAnswerPendingRequest(const FWKPendingRequestAnswer* answer)
{
    if (!answer || answer->requestIdentifier == 0)
        return KPI::kIOReturnBadArgument;
    if (!g_pendingLock)
        return KPI::kIOReturnNotFound;
    const uint32_t verdict = answer->verdict;
    if (verdict == kFWKVerdictAllow || verdict == kFWKVerdictDeny || verdict == kFWKVerdictEvaluateAgain) {
        KPI::IOReturn result = KPI::kIOReturnNotFound;
        KPI::IOLockLock(g_pendingLock);
        if (FWKPendingRequest* e = findByIdentifier(answer->requestIdentifier)) {
            unlink(e);
            if (!(e->flags & (kFWKRequestNonBlocking | kFWKRequestAbandoned))) {
                e->verdict = verdict;
                KPI::wakeup(e);
                result = KPI::kIOReturnSuccess;
            }
            dropReference(e);
        }
        KPI::IOLockUnlock(g_pendingLock);
        return verdict == kFWKVerdictEvaluateAgain ? KPI::kIOReturnSuccess : result;
    }
    if (verdict == kFWKVerdictRequeue) {
        KPI::IOReturn result = KPI::kIOReturnNotFound;
        KPI::IOLockLock(g_pendingLock);
        if (FWKPendingRequest* e = findByIdentifier(answer->requestIdentifier)) {
            unlink(e);
            append(e);
            result = KPI::kIOReturnSuccess;
        }
        KPI::IOLockUnlock(g_pendingLock);
        FWKWakeClientWaiters(kFWKClientTypeDaemon);
        return result;
    }
    FWKLog("answer %llu with unknown verdict %u\n", (unsigned long long)answer->requestIdentifier, verdict);
    return KPI::kIOReturnBadArgument;
}

void FWKReleasePendingRequests(bool abandon)
{
    if (!active() || !g_pendingLock)
        return;
    KPI::IOLockLock(g_pendingLock);
    for (FWKPendingRequest* e = g_pendingHead; e;) {
        FWKPendingRequest* next = e->next;
        if (abandon)
            e->verdict = kFWKVerdictDeny;
        else if (e->flags & kFWKRequestNonBlocking) {
            e = next;
            continue;
        }
        if (e->flags & kFWKRequestAbandoned) {
            if (abandon || KPI::proc_exists(e->pid)) {
                unlink(e);
                dropReference(e);
            }
        } else {
            unlink(e);
            KPI::wakeup(e);
            dropReference(e);
        }
        e = next;
    }
    KPI::IOLockUnlock(g_pendingLock);
    if (abandon)
        KPI::IOSleep(50);
}

void FWKAbandonPendingRequests(bool deactivate)
{
    if (!active())
        return;
    FWKReleasePendingRequests(true);
    FWKWakeClientWaiters(kFWKClientTypeDaemon);
    if (deactivate)
        KPI::OSWriteAtomic(&g_active, 0u);
}

bool FWKPendingQueueInit()
{
    if (!g_pendingLock) {
        g_pendingLock = KPI::IOLockAlloc();
        if (!g_pendingLock) {
            FWKLog("cannot allocate the pending queue lock\n");
            return false;
        }
    }
    // Request identifiers count from 1 in every load.
    KPI::OSWriteAtomic(&g_nextIdentifier, uint64_t(1));
    KPI::OSWriteAtomic(&g_active, 1u);
    return true;
}

void FWKPendingQueueFree()
{
    KPI::OSWriteAtomic(&g_active, 0u);
    KPI::wakeup(FWKAttributionChannel());
    KPI::wakeup(&g_resolverChannel);
    if (!g_pendingLock)
        return;
    KPI::IOLockLock(g_pendingLock);
    while (FWKPendingRequest* e = g_pendingHead) {
        unlink(e);
        KPI::wakeup(e);
        dropReference(e);
    }
    KPI::IOLockUnlock(g_pendingLock);
    KPI::IOLockFree(g_pendingLock);
    g_pendingLock = nullptr;
}

bool FWKPendingQueueIsActive()
{
    return active();
}

size_t FWKPendingRequestCount()
{
    if (!g_pendingLock)
        return 0;
    size_t count = 0;
    KPI::IOLockLock(g_pendingLock);
    for (FWKPendingRequest* e = g_pendingHead; e; e = e->next)
        ++count;
    KPI::IOLockUnlock(g_pendingLock);
    return count;
}

uint32_t FWKWaitForUnattributedProcesses(FWKUnattributedProcesses* out)
{
    if (!out)
        return 0;
    out->count = 0;
    for (;;) {
        uint32_t count = FWKCollectPendingAttributions(out->pid, kFWKProcessListCapacity);
        if (count) {
            out->count = count;
            return count;
        }
        if (!active() || FWKIsShuttingDown())
            return 0;
        if (KPI::tsleep(&g_resolverChannel, KPI::PCATCH, "", 0) != 0)
            return 0;
        if (!active() || FWKIsShuttingDown())
            return 0;
    }
}

void FWKWakeAttributionWaiters()
{
    KPI::wakeup(FWKAttributionChannel());
}

bool FWKProcessNameIs(KPI::proc_t process, const char* name)
{
    if (!process || !name)
        return false;
    char buffer[KPI::MAXCOMLEN + 1] = {};
    KPI::proc_name(KPI::proc_pid(process), buffer, sizeof buffer);
    size_t i = 0;
    for (; buffer[i] && name[i]; ++i)
        if (lowerASCII(buffer[i]) != lowerASCII(name[i]))
            return false;
    return buffer[i] == 0 && name[i] == 0;
}
