#include "procStuff.h"

#include "FWKClientVerification.h"
#include "FWKLog.h"
#include "FWKRuleTables.h"
#include "FWKStateBlock.h"
#include "qvhashtable.h"

#include "kernel/Atomic.h"
#include "kernel/BootArgs.h"
#include "kernel/Kauth.h"
#include "kernel/Malloc.h"
#include "kernel/UserMemory.h"
#include "kernel/Vnode.h"
#include "kernel/Wait.h"

#include <cctype>
#include <cstring>

#include "FWKClientEvents.h"

namespace {

qvhashtable* g_processes = nullptr;
KPI::kauth_listener_t g_execListener = nullptr;
volatile uint32_t g_execListenerCalls = 0; // calls under way: the tables they use stay until they return
int g_attributionChannel = 0;

// --- small string helpers --------------------------------------------------------------------------------------
inline char procLowerASCII(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

bool matchesAt(const char* s, int32_t length, int32_t at, const char* word)
{
    int32_t n = int32_t(std::strlen(word));
    if (at < 0 || at + n > length)
        return false;
    for (int32_t i = 0; i < n; ++i)
        if (procLowerASCII(s[at + i]) != procLowerASCII(word[i]))
            return false;
    return true;
}

bool equalsIgnoringCase(const char* a, const char* b)
{
    int32_t n = int32_t(std::strlen(b));
    return int32_t(std::strlen(a)) == n && matchesAt(a, n, 0, b);
}

bool endsWith(const char* s, int32_t length, const char* suffix)
{
    int32_t n = int32_t(std::strlen(suffix));
    return length >= n && std::memcmp(s + length - n, suffix, size_t(n)) == 0;
}

const char* find(const char* s, int32_t length, const char* word)
{
    int32_t n = int32_t(std::strlen(word));
    for (int32_t i = 0; i + n <= length; ++i)
        if (std::memcmp(s + i, word, size_t(n)) == 0)
            return s + i;
    return nullptr;
}

// --- process table operations ----------------------------------------------------------------------------------
int compareProcesses(const void* a, const void* b)
{
    return static_cast<const FWKProcess*>(a)->pid == static_cast<const FWKProcess*>(b)->pid ? 0 : 1;
}

uint32_t hashProcess(const void* value)
{
    uint32_t pid = uint32_t(static_cast<const FWKProcess*>(value)->pid);
    return pid ^ (pid >> 5) ^ (pid >> 10);
}

void releaseFromTable(const void* value)
{
    FWKProcessRelease(static_cast<FWKProcess*>(const_cast<void*>(value)));
}

// The table's reference is the record's creation reference: inserting does not retain.
const qvhashtableOps kProcessOps = {compareProcesses, hashProcess, nullptr, releaseFromTable};

FWKProcess* allocateProcess()
{
    auto* record = static_cast<FWKProcess*>(qvkernAlloc(sizeof(FWKProcess)));
    if (record)
        std::memset(record, 0, sizeof *record);
    return record;
}

void freeProcess(FWKProcess* record)
{
    qvkernFree(record, sizeof(FWKProcess));
}

// Inserts a new record (reference count 1, owned by the table from here on), replacing one of the same pid.
bool insertProcess(FWKProcess* record)
{
    record->referenceCount = 1;
    if (qvhashtableInsert(g_processes, record) < 0) {
        FWKLog("cannot insert the process record of pid %d\n", record->pid);
        return false; // the table released it
    }
    return true;
}

// Whether the process runs an executable that only root can change: a regular file owned by root, not
// writable by group or others.
bool installedBySystem(KPI::proc_t p)
{
    KPI::vnode_t vp = p->textVnode();
    if (!vp)
        return false;
    uid_t owner = 1;
    uint32_t mode = 0;
    const bool trusted = KPI::vnode_isreg(vp) && KPI::vnode_getowner(vp, &owner, &mode) == 0 && owner == 0
                         && !(mode & 022);
    KPI::vnode_put(vp);
    return trusted;
}

// The uid of the process's credential.
uint32_t uidOf(KPI::proc_t p)
{
    KPI::kauth_cred_t credential = KPI::proc_ucred(p);
    return credential ? uint32_t(KPI::kauth_cred_getuid(credential)) : 0;
}

bool nameOfProcessIs(pid_t pid, const char* name)
{
    char buffer[KPI::MAXCOMLEN + 1] = {};
    KPI::proc_name(pid, buffer, sizeof buffer);
    return equalsIgnoringCase(buffer, name);
}

// The key of an iOS Simulator application: "iOSSimulator." and the application-relative part of the path.
int32_t simulatorKey(const char* path, int32_t length, char* key, int32_t capacity)
{
    static const char kPrefix[] = "iOSSimulator.";
    const char* part = path;
    int32_t partLength = length;
    bool platform = find(path, length, "/Platforms/iPhoneSimulator.platform/")
        || find(path, length, "/Platforms/WatchSimulator.platform/")
        || find(path, length, "/Platforms/AppleTVSimulator.platform/");
    if (!platform) {
        const char* lastApp = nullptr;
        for (const char* at = path; (at = find(at, int32_t(path + length - at), ".app/")); ++at)
            lastApp = at;
        if (lastApp) {
            const char* start = lastApp;
            while (start > path && start[-1] != '/')
                --start;
            part = start;
            partLength = int32_t(path + length - start);
        }
    }
    int32_t total = int32_t(sizeof kPrefix - 1) + partLength;
    if (total > capacity)
        total = capacity;
    int32_t copied = 0;
    for (const char* s = kPrefix; *s && copied < total; ++s)
        key[copied++] = *s;
    std::memcpy(key + copied, part, size_t(total - copied));
    return total;
}

// Creates and inserts the record of process `p` running `path` (the path as executed, or the key recovered
// for a launcher; `forcedApplication`: that key names an application whatever it looks like). Locked.
FWKProcess* createRecord(KPI::proc_t p, const char* path, int32_t pathLength, bool forcedApplication = false)
{
    static char key[kFWKExecutableKeyMaximum + 1];
    const pid_t pid = KPI::proc_pid(p);
    FWKPathKind kind = forcedApplication ? kFWKPathApplication : FWKClassifyExecutablePath(path, pathLength);
    int32_t keyLength = pathLength;
    bool simulator = false;
    FWKProcess* responsible = nullptr;

    if (pathLength > int32_t(kFWKExecutableKeyMaximum)) {
        FWKLog("executable path of pid %d too long (%d bytes)\n", pid, pathLength);
        return nullptr;
    }
    std::memcpy(key, path, size_t(pathLength));

    if (kind == kFWKPathGeneral) {
        pid_t leader = KPI::proc_pgrpid(p);
        if (leader > 0 && (nameOfProcessIs(leader, "launchd_sim") || nameOfProcessIs(leader, "xpcproxy_sim"))) {
            simulator = true;
            keyLength = simulatorKey(path, pathLength, key, int32_t(kFWKExecutableKeyMaximum));
        } else {
            pid_t ancestor = KPI::proc_ppid(p);
            while (ancestor > 1) {
                KPI::proc_t ap = KPI::proc_find(ancestor);
                if (!ap)
                    break;
                FWKProcess* record = FWKProcessLookup(ancestor);
                if (record && record->executable && (record->executable->flags & kFWKExecutableApplication)
                    && record->responsiblePID == 0) {
                    KPI::proc_rele(ap);
                    responsible = record;
                    break;
                }
                pid_t next = KPI::proc_ppid(ap);
                KPI::proc_rele(ap);
                if (next == ancestor)
                    break;
                ancestor = next;
            }
            if (responsible) {
                int32_t responsibleLength = int32_t(FWKExecutableKeyLength(responsible->executable));
                const char* responsibleKey = FWKExecutableKey(responsible->executable);
                if (pathLength + 1 + responsibleLength <= int32_t(kFWKExecutableKeyMaximum)) {
                    key[pathLength] = 0;
                    std::memcpy(key + pathLength + 1, responsibleKey, size_t(responsibleLength));
                    keyLength = pathLength + 1 + responsibleLength;
                } else {
                    FWKLog("attributed key of pid %d too long, using its path\n", pid);
                    responsible = nullptr;
                }
            }
        }
    }

    FWKExecutable* executable = FWKExecutableGetOrCreate(key, uint32_t(keyLength));
    if (!executable) {
        FWKLog("cannot create the executable record of pid %d\n", pid);
        return nullptr;
    }
    uint8_t classified = kind == kFWKPathApplication ? (kFWKExecutableKindSet | kFWKExecutableApplication)
        : kind == kFWKPathXPCService                 ? (kFWKExecutableKindSet | kFWKExecutableXPCService)
        : simulator ? (kFWKExecutableKindSet | kFWKExecutableIOSSimulatorApplication)
                    : kFWKExecutableKindSet;
    if (!(executable->flags & kFWKExecutableKindSet))
        executable->flags = responsible ? responsible->executable->flags : classified;

    FWKExecutable* plain = nullptr;
    if (responsible) {
        plain = FWKExecutableGetOrCreate(path, uint32_t(pathLength));
        if (plain && !(plain->flags & kFWKExecutableKindSet))
            plain->flags = classified;
    }

    FWKProcess* record = allocateProcess();
    if (!record) {
        FWKLog("cannot allocate the process record of pid %d\n", pid);
        FWKExecutableRelease(executable);
        if (plain)
            FWKExecutableRelease(plain);
        return nullptr;
    }
    record->executable = executable;
    record->plainExecutable = plain;
    record->pid = pid;
    record->parentPID = KPI::proc_ppid(p);
    record->uid = uidOf(p);
    if (responsible) {
        record->responsiblePID = responsible->pid;
        record->responsibleUID = responsible->uid;
        executable->flags |= kFWKExecutableAttributedKey;
    } else {
        record->responsibleUID = record->uid;
        if (executable->flags & kFWKExecutableXPCService)
            record->flags |= kFWKProcessPendingXPC;
    }
    if (keyLength == 10 && std::memcmp(key, "/sbin/nfsd", 10) == 0)
        record->flags |= kFWKProcessSpecial;
    return insertProcess(record) ? record : nullptr;
}

// The vnode-scope listener: learns executions; always defers.
int learnExec(KPI::kauth_cred_t, void*, KPI::kauth_action_t action, uintptr_t arg0, uintptr_t arg1, uintptr_t,
              uintptr_t)
{
    if (!(action & KPI::KAUTH_VNODE_EXECUTE) || (action & KPI::KAUTH_VNODE_ACCESS))
        return KPI::KAUTH_RESULT_DEFER;
    KPI::proc_t p = KPI::vfs_context_proc(reinterpret_cast<KPI::vfs_context_t>(arg0));
    if (!p)
        return KPI::KAUTH_RESULT_DEFER;
    auto vp = reinterpret_cast<KPI::vnode_t>(arg1);
    if (!vp) {
        FWKLog("execute request of pid %d without vnode\n", KPI::proc_pid(p));
        return KPI::KAUTH_RESULT_DEFER;
    }
    if (!KPI::vnode_isreg(vp))
        return KPI::KAUTH_RESULT_DEFER;
    char path[KPI::MAXPATHLEN];
    int length = sizeof path;
    if (KPI::vn_getpath(vp, path, &length) != 0)
        return KPI::KAUTH_RESULT_DEFER;
    if (std::strcmp(path, "/usr/lib/dyld") == 0)
        return KPI::KAUTH_RESULT_DEFER;
    FWKCalibrateTextFieldIndex(p, vp);
    FWKProcessDidExec(p, path, vp);
    return KPI::KAUTH_RESULT_DEFER;
}

int execListener(KPI::kauth_cred_t credential, void* data, KPI::kauth_action_t action, uintptr_t arg0, uintptr_t arg1,
                 uintptr_t arg2, uintptr_t arg3)
{
    KPI::OSIncrementAtomic(&g_execListenerCalls);
    const int result = learnExec(credential, data, action, arg0, arg1, arg2, arg3);
    KPI::OSDecrementAtomic(&g_execListenerCalls);
    return result;
}

} // namespace

// --- classification --------------------------------------------------------------------------------------------
FWKPathKind FWKClassifyExecutablePath(const char* path, int32_t length)
{
    bool inFramework = false;
    for (int32_t i = 0; i + 20 <= length; ++i) {
        if (matchesAt(path, length, i, ".framework/")) {
            inFramework = true;
            continue;
        }
        if (!inFramework && matchesAt(path, length, i, ".app/")) {
            if (matchesAt(path, length, i + 5, "Contents/MacOS/"))
                return kFWKPathApplication;
            if (matchesAt(path, length, i + 5, "Contents/XPCServices/"))
                continue;
            return kFWKPathGeneral;
        }
        if (!inFramework && matchesAt(path, length, i, ".bundle/") && i + 23 <= length
            && matchesAt(path, length, i + 8, "Contents/MacOS/"))
            return kFWKPathApplication;
        if (matchesAt(path, length, i, ".xpc/") && matchesAt(path, length, i + 5, "Contents/MacOS/"))
            return kFWKPathXPCService;
    }
    return kFWKPathGeneral;
}

// --- life ------------------------------------------------------------------------------------------------------
bool FWKProcStuffStart()
{
    if (g_processes)
        return true;
    if (!FWKExecutablesInit())
        return false;
    KPI::IOLockLock(FWKProcessTableLock());
    g_processes = qvhashtableCreate(&kProcessOps, 512, 75);
    KPI::IOLockUnlock(FWKProcessTableLock());
    if (!g_processes) {
        FWKLog("cannot create the process table\n");
        FWKExecutablesFree();
        return false;
    }
    g_execListener = KPI::kauth_listen_scope(KPI::KAUTH_SCOPE_VNODE, execListener, nullptr);
    if (!g_execListener)
        FWKLog("cannot listen to the vnode scope\n");
    return true;
}

void FWKProcStuffStop()
{
    if (g_execListener) {
        KPI::kauth_unlisten_scope(g_execListener);
        g_execListener = nullptr;
        // A call that began before may still be digesting an executable; the tables go only after it.
        do
            KPI::IOSleep(20);
        while (KPI::OSReadAtomic(&g_execListenerCalls) != 0);
    }
    if (KPI::IOLock* lock = FWKProcessTableLock()) {
        KPI::IOLockLock(lock);
        qvhashtable* processes = g_processes;
        g_processes = nullptr;
        if (processes)
            qvhashtableDestroy(processes); // releases every record
        KPI::IOLockUnlock(lock);
    }
    FWKExecutablesFree();
}

void* FWKAttributionChannel()
{
    return &g_attributionChannel;
}

// --- process records -------------------------------------------------------------------------------------------
void FWKProcessRetain(FWKProcess* record)
{
    if (record->referenceCount <= 0) {
        QVKERN_INTERNAL_ERROR("retain of process record of pid %d with reference count %d", record->pid,
                  record->referenceCount);
        return;
    }
    ++record->referenceCount;
}

void FWKProcessRelease(FWKProcess* record)
{
    if (record->referenceCount <= 0) {
        QVKERN_INTERNAL_ERROR("release of process record of pid %d with reference count %d", record->pid,
                  record->referenceCount);
        return;
    }
    if (--record->referenceCount > 0)
        return;
    if (record->executable)
        FWKExecutableRelease(record->executable);
    if (record->plainExecutable)
        FWKExecutableRelease(record->plainExecutable);
    freeProcess(record);
}

FWKProcess* FWKProcessLookup(pid_t pid)
{
    if (!g_processes)
        return nullptr;
    FWKProcess key{};
    key.pid = pid;
    return static_cast<FWKProcess*>(const_cast<void*>(qvhashtableFind(g_processes, &key)));
}

FWKProcess* FWKProcessCreateRecovered(KPI::proc_t p)
{
    if (!p || !g_processes)
        return nullptr;
    char path[KPI::MAXPATHLEN];
    int32_t length = 0;
    if (KPI::vnode_t vp = p->textVnode()) {
        int size = sizeof path;
        if (KPI::vn_getpath(vp, path, &size) == 0 && size > 1)
            length = size - 1;
        KPI::vnode_put(vp);
    }
    if (length == 0) {
        p->name(path, KPI::MAXCOMLEN + 1);
        length = int32_t(std::strlen(path));
    }
    if (length == 0)
        return nullptr;
    // A launcher (an interpreter or stub) runs the program its arguments name, and is keyed by that program,
    // so that a rule for it applies ("java." and the jar or main class for java: such a key can only ever
    // stand for another program of the same launcher). The arguments lie in memory the process may write
    // itself; they are taken only from a launcher the system installed (its executable owned by root and
    // writable by nobody else), and only when they were read. Otherwise the executable names the process.
    static const char* const kLaunchers[] = {"LaunchCFMApp", "java", "DashboardClient", "JavaApplicationS", "launchproxy"};
    char name[KPI::MAXCOMLEN + 1] = {};
    p->name(name, sizeof name);
    for (const char* launcher : kLaunchers)
        if (std::strcmp(name, launcher) == 0) {
            static char recovered[kFWKExecutableKeyMaximum + 1];
            bool forcedApplication = false;
            bool fromArguments = false;
            const int32_t recoveredLength = FWKRecoverProcessKey(p, recovered, int32_t(sizeof recovered - 1),
                                                                 &forcedApplication, &fromArguments);
            recovered[recoveredLength] = 0;
            if (fromArguments && installedBySystem(p))
                return createRecord(p, recovered, recoveredLength, forcedApplication);
            FWKLog("pid %d (%s) keyed by its executable: %s\n", KPI::proc_pid(p), name,
                   fromArguments ? "the launcher is not the system's" : "its arguments could not be read");
            break;
        }
    return createRecord(p, path, length);
}

FWKProcess* FWKProcessLookupOrCreateByPID(pid_t pid)
{
    FWKProcess* record = FWKProcessLookup(pid);
    if (!record) {
        KPI::proc_t p = KPI::proc_find(pid);
        if (!p)
            return nullptr;
        record = FWKProcessCreateRecovered(p);
        KPI::proc_rele(p);
    } else if (pid != 0 && !KPI::proc_exists(pid)) {
        record->flags |= kFWKProcessGone;
    }
    if (record && !record->executable) {
        FWKLog("process record of pid %d has no executable\n", pid);
        return nullptr;
    }
    return record;
}

FWKProcess* FWKProcessLookupOrCreate(KPI::proc_t p)
{
    if (!p)
        return nullptr;
    const pid_t pid = KPI::proc_pid(p);
    FWKProcess* record = FWKProcessLookup(pid);
    if (!record)
        record = FWKProcessCreateRecovered(p);
    else if (pid != 0 && !KPI::proc_exists(pid))
        record->flags |= kFWKProcessGone;
    if (record && !record->executable) {
        FWKLog("process record of pid %d has no executable\n", pid);
        return nullptr;
    }
    return record;
}

// --- events and methods -------------------------------------------------------------------------------------------
void FWKProcessDidExec(KPI::proc_t p, const char* path, KPI::vnode_t vp)
{
    if (!g_processes || !p || !path)
        return;
    const int32_t length = int32_t(std::strlen(path));
    const pid_t pid = KPI::proc_pid(p);
    if (std::strcmp(path, "/usr/libexec/oah/translate") == 0 || std::strcmp(path, "/usr/libexec/launchproxy") == 0
        || endsWith(path, length, "/java") || endsWith(path, length, "/LaunchCFMApp")) {
        // A launcher: the real program is named by its arguments; the record is made again on first use.
        KPI::IOLockLock(FWKProcessTableLock());
        if (!FWKIsShuttingDown()) {
            FWKProcess* record = FWKProcessLookup(pid);
            if (record && !(record->flags & kFWKProcessSpecial)) {
                FWKProcess key{};
                key.pid = pid;
                qvhashtableRemove(g_processes, &key);
            }
        }
        KPI::IOLockUnlock(FWKProcessTableLock());
        return;
    }
    static const char kSetupAssistant[] = "/System/Library/CoreServices/Setup Assistant.app/Contents/MacOS/Setup Assistant";
    static_assert(sizeof kSetupAssistant - 1 == 79);
    if (matchesAt(path, length, 0, kSetupAssistant))
        FWKSendKextMessage(kFWKMessageSetupAssistantLaunched, uint32_t(pid));
    uint8_t digest[kFWKExecutableDigestSize];
    FWKComputeExecutableDigest(p, vp, path, digest);
    KPI::IOLockLock(FWKProcessTableLock());
    if (!FWKIsShuttingDown()) {
        FWKProcess* record = FWKProcessLookup(pid);
        if (!record || !(record->flags & kFWKProcessSpecial))
            FWKRecordExecutableDigest(createRecord(p, path, length), digest);
        else
            record->flags &= uint8_t(~kFWKProcessVerified);
    }
    KPI::IOLockUnlock(FWKProcessTableLock());
}

void FWKProcessDidExit(pid_t pid)
{
    if (!g_processes)
        return;
    KPI::IOLockLock(FWKProcessTableLock());
    if (FWKProcess* record = FWKProcessLookup(pid))
        record->flags |= kFWKProcessGone;
    KPI::IOLockUnlock(FWKProcessTableLock());
}

KPI::IOReturn FWKProcessExists(pid_t pid)
{
    return KPI::proc_exists(pid) ? KPI::kIOReturnSuccess : KPI::kIOReturnNotFound;
}

KPI::IOReturn FWKGetProcessInfo(const FWKProcessInfoRequest* request, uint32_t requestSize, FWKTaskInfo* reply,
                                uint32_t replySize, bool fromMonitor, const uint32_t* onlyUser)
{
    if (!request || !reply || requestSize != sizeof(FWKProcessInfoRequest) || replySize != sizeof(FWKTaskInfo)) {
        FWKLog("process info with sizes %u/%u\n", requestSize, replySize);
        return KPI::kIOReturnBadArgument;
    }
    if (!g_processes)
        return KPI::kIOReturnNotFound;
    KPI::IOLockLock(FWKProcessTableLock());
    FWKProcess* record = FWKProcessLookupOrCreateByPID(request->pid);
    if (!record) {
        KPI::IOLockUnlock(FWKProcessTableLock());
        return KPI::kIOReturnNotFound;
    }
    if (onlyUser && record->uid != *onlyUser) {
        KPI::IOLockUnlock(FWKProcessTableLock());
        return KPI::kIOReturnNotPermitted;
    }
    if (fromMonitor)
        record->flags |= kFWKProcessSeenByMonitor;
    reply->pid = record->pid;
    reply->parentPID = record->parentPID;
    reply->responsiblePID = record->responsiblePID;
    reply->keyLength = 0;
    reply->uid = record->uid;
    reply->executableFlags = record->executable->flags;
    reply->processFlags = record->flags;
    if (request->pathAddress && request->pathSize) {
        int32_t length = int32_t(FWKExecutableKeyLength(record->executable));
        const char* key = FWKExecutableKey(record->executable);
        reply->keyLength = uint32_t(length);
        FWKProcessRetain(record);
        KPI::IOLockUnlock(FWKProcessTableLock());
        size_t count = request->pathSize < uint32_t(length) + 1 ? request->pathSize : uint32_t(length) + 1;
        int error = KPI::copyout(key, request->pathAddress, count);
        if (error) {
            reply->keyLength = 0;
            FWKLog("process info of pid %d: copy of the path failed (%d)\n", request->pid, error);
        }
        KPI::IOLockLock(FWKProcessTableLock());
        FWKProcessRelease(record);
    }
    KPI::IOLockUnlock(FWKProcessTableLock());
    return KPI::kIOReturnSuccess;
}

uint32_t FWKCollectPendingAttributions(int32_t* pids, uint32_t capacity)
{
    if (!g_processes)
        return 0;
    uint32_t count = 0;
    KPI::IOLockLock(FWKProcessTableLock());
    uint32_t cursor = 0;
    while (count < capacity) {
        auto* record = static_cast<const FWKProcess*>(qvhashtableNext(g_processes, &cursor));
        if (!record)
            break;
        if (record->flags & kFWKProcessPendingXPC)
            pids[count++] = record->pid;
    }
    KPI::IOLockUnlock(FWKProcessTableLock());
    return count;
}

void FWKSetResponsibleProcesses(const FWKResponsibleProcesses* list)
{
    if (!list || !g_processes)
        return;
    if (list->count > kFWKProcessListCapacity) {
        FWKLog("responsible processes: count %u above %u ignored\n", list->count, kFWKProcessListCapacity);
        return;
    }
    static char key[kFWKExecutableKeyMaximum + 1];
    KPI::IOLockLock(FWKProcessTableLock());
    for (uint32_t i = 0; i < list->count; ++i) {
        FWKProcess* service = FWKProcessLookup(list->pid[i]);
        if (!service)
            continue;
        service->flags &= uint8_t(~kFWKProcessPendingXPC);
        if (list->responsiblePID[i] == 0)
            continue;
        FWKProcess* responsible = FWKProcessLookup(list->responsiblePID[i]);
        if (!responsible || !responsible->executable || !service->executable)
            continue;
        if (responsible->responsiblePID != 0) {
            FWKLog("responsible chain: service %d, its parent %d, application %d\n", service->pid,
                   responsible->pid, responsible->responsiblePID);
            continue;
        }
        if (responsible->executable->flags & kFWKExecutableXPCService)
            continue;
        int32_t serviceLength = int32_t(FWKExecutableKeyLength(service->executable));
        int32_t responsibleLength = int32_t(FWKExecutableKeyLength(responsible->executable));
        const char* serviceKey = FWKExecutableKey(service->executable);
        const char* responsibleKey = FWKExecutableKey(responsible->executable);
        if (serviceLength > int32_t(kFWKExecutableKeyMaximum)
            || serviceLength + 1 + responsibleLength > int32_t(kFWKExecutableKeyMaximum)) {
            FWKLog("attributed key of pid %d too long; the rest of the list is ignored\n", service->pid);
            break;
        }
        std::memcpy(key, serviceKey, size_t(serviceLength));
        key[serviceLength] = 0;
        std::memcpy(key + serviceLength + 1, responsibleKey, size_t(responsibleLength));
        FWKExecutable* attributed = FWKExecutableGetOrCreate(key, uint32_t(serviceLength + 1 + responsibleLength));
        if (!attributed) {
            FWKLog("cannot create the attributed executable of pid %d\n", service->pid);
            continue;
        }
        attributed->flags = responsible->executable->flags | kFWKExecutableAttributedKey;
        FWKProcess* record = allocateProcess();
        if (!record) {
            FWKLog("cannot allocate the process record of pid %d\n", service->pid);
            FWKExecutableRelease(attributed);
            continue;
        }
        record->executable = attributed;
        record->plainExecutable = service->executable;
        FWKExecutableRetain(service->executable);
        record->pid = service->pid;
        record->parentPID = service->parentPID;
        record->uid = service->uid;
        record->responsiblePID = responsible->pid;
        record->responsibleUID = responsible->uid;
        insertProcess(record); // replaces (and releases) the service's old record
    }
    KPI::IOLockUnlock(FWKProcessTableLock());
    KPI::wakeup(FWKAttributionChannel());
}

void FWKProcessSweep()
{
    if (!g_processes)
        return;
    KPI::IOLockLock(FWKProcessTableLock());
    uint32_t cursor = 0;
    while (auto* record = static_cast<FWKProcess*>(const_cast<void*>(qvhashtableNext(g_processes, &cursor)))) {
        if (record->pid != 0 && !KPI::proc_exists(record->pid)) {
            record->flags |= kFWKProcessGone;
            ++record->sweepCount;
        }
    }
    // Remove in rounds of a fixed batch, so the walk never sees the table change under it.
    for (;;) {
        pid_t doomed[64];
        uint32_t count = 0;
        cursor = 0;
        while (count < 64) {
            auto* record = static_cast<const FWKProcess*>(qvhashtableNext(g_processes, &cursor));
            if (!record)
                break;
            bool seenAndGone = (record->flags & (kFWKProcessSeenByMonitor | kFWKProcessGone))
                == (kFWKProcessSeenByMonitor | kFWKProcessGone);
            if (seenAndGone || record->sweepCount >= 2)
                doomed[count++] = record->pid;
        }
        if (count == 0)
            break;
        for (uint32_t i = 0; i < count; ++i) {
            FWKProcess key{};
            key.pid = doomed[i];
            qvhashtableRemove(g_processes, &key);
        }
    }
    KPI::IOLockUnlock(FWKProcessTableLock());
}

// --- path recovery ------------------------------------------------------------------------------------------------
namespace {

volatile uint32_t g_taskPointerIndex = 0; // word index + 1; 0 until found
pid_t g_calibrationPID = 0;
KPI::vnode_t g_calibrationVnode = nullptr; // compared, never followed
int g_failedCalibrations = 0;
uint32_t g_unknownPositionReports = 0;

uint64_t word(const uint8_t* image, size_t index, bool is64)
{
    if (is64) {
        uint64_t v;
        std::memcpy(&v, image + index * 8, 8);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, image + index * 4, 4);
    return v;
}

} // namespace

void FWKDiscoverTaskPointerIndex()
{
    if (KPI::OSReadAtomic(&g_taskPointerIndex))
        return;
    KPI::proc_t self = KPI::current_proc();
    size_t length = 0;
    const uint8_t* image = KPI::proc_structure(self, &length);
    if (!image)
        return; // the kernel layer answers the task directly
    const uint64_t task = uint64_t(uintptr_t(KPI::current_task()));
    for (size_t i = 0; i < 128 && (i + 1) * 8 <= length; ++i)
        if (word(image, i, true) == task) {
            KPI::OSWriteAtomic(&g_taskPointerIndex, uint32_t(i + 1));
            return;
        }
    FWKLog("task pointer not found in the structure of pid %d\n", KPI::proc_pid(self));
}

KPI::IOReturn FWKReadTaskMemory(KPI::user_addr_t address, void* buffer, uint32_t length, pid_t pid)
{
    KPI::proc_t p = KPI::proc_find(pid);
    if (!p)
        return KPI::kIOReturnError;
    KPI::task_t task = KPI::proc_task(p);
    if (const uint32_t index = KPI::OSReadAtomic(&g_taskPointerIndex)) {
        size_t size = 0;
        const uint8_t* image = KPI::proc_structure(p, &size);
        if (image && size_t(index) * 8 <= size)
            task = reinterpret_cast<KPI::task_t>(uintptr_t(word(image, index - 1, true)));
    }
    if (!KPI::task_is_live(task)) {
        FWKLog("no task for pid %d\n", pid);
        KPI::proc_rele(p);
        return KPI::kIOReturnError;
    }
    KPI::task_reference(task);
    KPI::IOReturn result = KPI::kIOReturnVMError;
    KPI::IOMemoryDescriptor* memory = KPI::IOMemoryDescriptor::withAddressRange(address, length, KPI::kIODirectionIn, task);
    if (!memory) {
        FWKLog("no memory descriptor for pid %d (Darwin %d)\n", pid, KPI::version_major);
        result = KPI::kIOReturnNoMemory;
    } else {
        const KPI::IOReturn prepared = memory->prepare(KPI::kIODirectionIn);
        if (prepared != KPI::kIOReturnSuccess) {
            FWKLog("memory of pid %d not readable (0x%x)\n", pid, unsigned(prepared));
        } else {
            if (memory->readBytes(0, buffer, length) == length)
                result = KPI::kIOReturnSuccess;
            memory->complete(KPI::kIODirectionIn);
        }
        memory->release();
    }
    KPI::task_deallocate(task);
    KPI::proc_rele(p);
    return result;
}

void FWKCalibrateTextFieldIndex(KPI::proc_t p, KPI::vnode_t vp)
{
    FWKStateBlock* state = gFWKState;
    if (!state || !p || state->procTextFieldIndex != 0)
        return;
    if (g_failedCalibrations > 5) {
        // Asked again at every exec: said once, then only with the count at every thousandth time, so that the
        // log stays readable on a system where the position cannot be found.
        if (g_unknownPositionReports++ % 1000 == 0)
            FWKLog("executable position in the process structure unknown (%u execs since the first)\n",
                   g_unknownPositionReports - 1);
        return;
    }
    if (g_calibrationPID > 0) {
        KPI::proc_t earlier = KPI::proc_find(g_calibrationPID);
        if (!earlier) {
            FWKLog("notice: calibration process %d is gone\n", g_calibrationPID);
            g_failedCalibrations = 0;
        } else {
            size_t length = 0;
            const uint8_t* image = KPI::proc_structure(earlier, &length);
            size_t found = 0;
            for (size_t i = 0; image && i < 128 && (i + 1) * 8 <= length; ++i)
                if (word(image, i, true) == uint64_t(uintptr_t(g_calibrationVnode))) {
                    found = i + 1;
                    break;
                }
            KPI::proc_rele(earlier);
            if (found >= 3) { // the vnode at word i >= 2: the stack top is the word before it
                state->procTextFieldIndex = found - 2;
                return;
            }
            if (!found)
                FWKLog("executable not found in the structure of pid %d\n", g_calibrationPID);
            ++g_failedCalibrations;
        }
    }
    g_calibrationPID = KPI::proc_pid(p);
    g_calibrationVnode = vp;
}

namespace {

inline bool printable(uint8_t c) { return c > 31; }

// The strings after `at` in the window, NUL separated: the next one (or null when it leaves the window).
const char* nextString(const uint8_t* window, size_t size, const char* at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(at);
    const uint8_t* end = window + size;
    while (p < end && *p)
        ++p;
    if (p >= end - 1)
        return nullptr;
    return reinterpret_cast<const char*>(p + 1);
}

// The executable path in one window of the stack; null when none.
const char* findExecutablePath(const uint8_t* window, size_t size, KPI::user_addr_t base, bool is64)
{
    const size_t wordSize = is64 ? 8 : 4;
    static const char kPrefix[] = "executable_path=";
    const size_t prefixLength = sizeof kPrefix - 1;
    for (size_t offset = (size / wordSize) * wordSize; offset >= 2 * wordSize; offset -= wordSize) {
        const size_t at = offset - wordSize; // candidate word
        const uint64_t value = is64 ? word(window + at, 0, true) : word(window + at, 0, false);
        const uint64_t previous = is64 ? word(window + at - wordSize, 0, true) : word(window + at - wordSize, 0, false);
        const KPI::user_addr_t self = base + at;
        if (value == self || previous != 0 || value <= self || value >= base + size)
            continue;
        const size_t target = size_t(value - base);
        if (KPI::version_major >= 15) {
            if (target + 32 > size)
                continue;
            const bool near = value - self < 24;
            const size_t prefixAt = near ? target : (target >= 16 ? target - 16 : target);
            for (size_t candidate : {target, prefixAt, near ? target + 16 : target}) {
                if (candidate + prefixLength < size
                    && std::memcmp(window + candidate, kPrefix, prefixLength) == 0)
                    return reinterpret_cast<const char*>(window + candidate + prefixLength);
            }
        } else {
            if (value - self > (is64 ? 40u : 20u) || (value % wordSize) != 0 || target < wordSize)
                continue;
            if ((is64 ? word(window + target - wordSize, 0, true) : word(window + target - wordSize, 0, false)) != 0)
                continue;
            if (printable(window[target]))
                return reinterpret_cast<const char*>(window + target);
        }
    }
    return nullptr;
}

int32_t copyKey(char* key, int32_t capacity, const char* prefix, const char* text, const uint8_t* end)
{
    int32_t n = 0;
    for (const char* s = prefix; *s && n < capacity; ++s)
        key[n++] = *s;
    const int32_t limit = 1025 - int32_t(std::strlen(prefix));
    int32_t taken = 0;
    for (const char* s = text; s && reinterpret_cast<const uint8_t*>(s) < end && *s && n < capacity && taken < limit; ++s, ++taken)
        key[n++] = *s;
    return taken == 0 ? 0 : n;
}

// Whether the string is an entry of the environment ("NAME=value"), which follows the arguments on the stack:
// a launcher whose arguments ran out has named no program.
bool isEnvironmentEntry(const char* s)
{
    if (!s || !(std::isalpha(static_cast<unsigned char>(*s)) || *s == '_'))
        return false;
    while (std::isalnum(static_cast<unsigned char>(*s)) || *s == '_')
        ++s;
    return *s == '=';
}

// The key the strings of an exec give: `path` (the executable path) and the NUL-separated strings after it
// in the window, the arguments, chosen by the launcher's name; 0 when the chosen string is empty or
// missing. `prefix` is set to what the key begins with ("java." for java).
int32_t keyFromStrings(const char* name, const uint8_t* window, size_t span, const char* path, char* key,
                       int32_t capacity, const char** prefix, bool* forcedApplication)
{
    const char* chosen = path;
    *prefix = "";
    if (std::strcmp(name, "LaunchCFMApp") == 0) {
        chosen = nextString(window, span, nextString(window, span, path) ? nextString(window, span, path) : path);
        if (forcedApplication)
            *forcedApplication = true;
    } else if (std::strcmp(name, "java") == 0) {
        *prefix = "java.";
        const char* s = nextString(window, span, path);
        s = s ? nextString(window, span, s) : nullptr; // after the launcher's own name
        chosen = nullptr;
        while (s && !isEnvironmentEntry(s)) {
            if (std::strcmp(s, "-cp") == 0 || std::strcmp(s, "-classpath") == 0) {
                s = nextString(window, span, s);
                s = s ? nextString(window, span, s) : nullptr;
            } else if (std::strcmp(s, "-jar") == 0) {
                chosen = nextString(window, span, s);
                break;
            } else if (s[0] == '-') {
                s = nextString(window, span, s);
            } else {
                chosen = s;
                break;
            }
        }
    } else if (std::strcmp(name, "DashboardClient") == 0) {
        if (forcedApplication)
            *forcedApplication = true;
    } else if (std::strcmp(name, "JavaApplicationS") == 0) {
        chosen = nextString(window, span, path);
    } else if (std::strcmp(name, "launchproxy") == 0) {
        const char* next = nextString(window, span, path);
        chosen = next ? nextString(window, span, next) : nullptr;
    }
    if (isEnvironmentEntry(chosen))
        chosen = nullptr;
    return copyKey(key, capacity, *prefix, chosen, window + span);
}

} // namespace

int32_t FWKRecoverProcessKey(KPI::proc_t p, char* key, int32_t capacity, bool* forcedApplication, bool* fromArguments)
{
    if (forcedApplication)
        *forcedApplication = false;
    if (fromArguments)
        *fromArguments = false;
    if (!p || !key || capacity <= 0)
        return 0;
    const pid_t pid = KPI::proc_pid(p);
    if (pid == 0) {
        static const char kKernel[] = "/mach_kernel";
        const int32_t n = int32_t(sizeof kKernel - 1) < capacity ? int32_t(sizeof kKernel - 1) : capacity;
        std::memcpy(key, kKernel, size_t(n));
        return n;
    }
    char name[33] = {};
    p->name(name, sizeof name);
    const bool is64 = KPI::proc_is64bit(p);
    KPI::user_addr_t stackTop = is64 ? 0x7fff5fc00000ull : 0xc0000000ull;
    FWKStateBlock* state = gFWKState;
    size_t imageLength = 0;
    const uint8_t* image = KPI::proc_structure(p, &imageLength);
    if (state && state->procTextFieldIndex && image && (state->procTextFieldIndex + 1) * 8 <= imageLength)
        stackTop = word(image, size_t(state->procTextFieldIndex), true);
    const bool java = std::strcmp(name, "java") == 0;
    const uint32_t block = java ? 256u << 10 : 4096u;
    const uint32_t bufferSize = 2 * block;
    auto* buffer = static_cast<uint8_t*>(KPI::OSMalloc(bufferSize, FWKMallocTag()));
    int32_t length = 0;
    bool found = false; // an executable path and the strings after it
    // The key the strings give, or the fall-back when they name no program.
    const auto keyFrom = [&](const uint8_t* window, size_t span, const char* path) {
        const char* prefix = "";
        length = keyFromStrings(name, window, span, path, key, capacity, &prefix, forcedApplication);
        found = true;
        if (length != 0) {
            if (fromArguments)
                *fromArguments = true;
            return;
        }
        length = copyKey(key, capacity, prefix, name[0] ? name : nullptr, reinterpret_cast<const uint8_t*>(name + 16));
        if (length > int32_t(std::strlen(prefix)) + 15)
            length = int32_t(std::strlen(prefix)) + 15;
        FWKLog("%s (%d): no program in its arguments, keyed by its name\n", name, pid);
    };
    if (!buffer) {
        FWKLog("no memory to recover the executable of %s (%d)\n", name, pid);
    } else {
        // Where the system gives the arguments directly, they follow the executable's path as on the stack.
        int pathLength = int(bufferSize);
        KPI::vnode_t vp = p->textVnode();
        if (vp && KPI::vn_getpath(vp, reinterpret_cast<char*>(buffer), &pathLength) == 0 && pathLength > 1
            && size_t(pathLength) + 1 < bufferSize) {
            // One byte is kept for a NUL after the last string, which the process may have left open.
            const size_t taken = KPI::proc_arguments(p, reinterpret_cast<char*>(buffer) + pathLength,
                                                     bufferSize - size_t(pathLength) - 1);
            buffer[size_t(pathLength) + taken] = 0;
            if (taken > 0)
                keyFrom(buffer, size_t(pathLength) + taken, reinterpret_cast<const char*>(buffer));
        }
        if (vp)
            KPI::vnode_put(vp);
        const uint32_t maximumReads = 4 * ((256u << 10) / block);
        for (uint32_t read = 0; !found && read <= maximumReads && stackTop >= (read + 1) * uint64_t(block); ++read) {
            const uint32_t span = read == 0 ? block : 2 * block;
            const KPI::user_addr_t base = stackTop - uint64_t(read + 1) * block;
            if (FWKReadTaskMemory(base, buffer, span, pid) != KPI::kIOReturnSuccess) {
                FWKLog("stack of %s (%d) unreadable\n", name, pid);
                break;
            }
            if (const char* path = findExecutablePath(buffer, span, base, is64))
                keyFrom(buffer, span, path);
        }
        KPI::OSFree(buffer, bufferSize, FWKMallocTag());
    }
    if (length == 0) {
        FWKLog("executable of %s (%d) not found on its stack\n", name, pid);
        const int32_t n = int32_t(std::strlen(name)) < capacity ? int32_t(std::strlen(name)) : capacity;
        std::memcpy(key, name, size_t(n));
        length = n;
    }
    return length;
}
