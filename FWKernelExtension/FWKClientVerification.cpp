#include "FWKClientVerification.h"

#include "FWKLog.h"
#include "FWKStateBlock.h"
#include "qvhashtable.h"

#include "iokit/CallContext.h"
#include "kernel/Atomic.h"
#include "kernel/BootArgs.h"
#include "kernel/CodeSignature.h"
#include "kernel/Crypto.h"
#include "kernel/KernelLog.h"
#include "kernel/Locks.h"
#include "kernel/Malloc.h"

#include <cstring>

namespace {

FWKSettings g_settings;
bool g_settingsLoaded = false;
qvhashtable* g_clientPIDs = nullptr;
KPI::IOLock* g_clientPIDLock = nullptr;

constexpr uint32_t kChunk = 8192;

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool prefixIgnoringCase(const char* text, size_t textLength, const char* prefix, size_t prefixLength)
{
    if (textLength < prefixLength)
        return false;
    for (size_t i = 0; i < prefixLength; ++i)
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    return true;
}

bool allZero(const uint8_t* bytes, size_t length)
{
    uint8_t any = 0;
    for (size_t i = 0; i < length; ++i)
        any |= bytes[i];
    return any == 0;
}

uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

const FWKSettings& settings()
{
    if (!g_settingsLoaded) {
        FWKSettingsSetDefaults(&g_settings);
        g_settingsLoaded = true;
    }
    return g_settings;
}

void reportSettingsLine(int line) { FWKLog("settings file %s: line %d ignored\n", kFWKSettingsPath, line); }

void loadSettings()
{
    FWKSettingsSetDefaults(&g_settings);
    g_settingsLoaded = true;
    KPI::vnode_t vp = nullptr;
    if (KPI::vnode_lookup(kFWKSettingsPath, 0, &vp, nullptr) != 0) {
        FWKLog("no settings file %s: no client can be verified\n", kFWKSettingsPath);
        return;
    }
    uid_t owner = 1;
    uint32_t mode = 0777;
    if (!KPI::vnode_isreg(vp) || KPI::vnode_getowner(vp, &owner, &mode) != 0 || owner != 0 || (mode & 022)) {
        FWKLog("settings file %s ignored: not a regular file owned by root and writable by root alone\n",
               kFWKSettingsPath);
        KPI::vnode_put(vp);
        return;
    }
    char* text = static_cast<char*>(KPI::OSMalloc(kFWKSettingsMaximumSize, FWKMallocTag()));
    if (!text) {
        FWKLog("no memory for the settings file\n");
        KPI::vnode_put(vp);
        return;
    }
    int residual = 0;
    const int error = KPI::vn_rdwr(KPI::UIO_READ, vp, text, int(kFWKSettingsMaximumSize), 0, KPI::UIO_SYSSPACE, 0,
                                   nullptr, &residual, nullptr);
    KPI::vnode_put(vp);
    if (error)
        FWKLog("settings file %s unreadable (%d)\n", kFWKSettingsPath, error);
    else if (residual == 0)
        FWKLog("settings file %s ignored: larger than %zu bytes\n", kFWKSettingsPath, kFWKSettingsMaximumSize);
    else
        FWKSettingsParse(&g_settings, text, kFWKSettingsMaximumSize - size_t(residual), reportSettingsLine);
    KPI::OSFree(text, kFWKSettingsMaximumSize, FWKMallocTag());
}

// --- code-signing flags ----------------------------------------------------------------------------------------
// The position of the flags word is found once: the calling process's 16-character name is looked for at the
// 32-bit words 170 to 209 of its process structure; the flags lie 15 words after it.
void discoverCodeSignFlagsIndex(FWKStateBlock* state)
{
    char name[KPI::MAXCOMLEN + 1] = {};
    KPI::proc_selfname(name, sizeof name);
    if (std::strlen(name) != size_t(KPI::MAXCOMLEN)) {
        FWKLog("code-sign flags position unknown: name of pid %d is shorter than %d characters\n",
               KPI::proc_selfpid(), KPI::MAXCOMLEN);
        return;
    }
    size_t length = 0;
    const uint8_t* image = KPI::proc_structure(KPI::current_proc(), &length);
    for (uint32_t w = 170; image && w <= 209; ++w) {
        if (size_t(w) * 4 + KPI::MAXCOMLEN > length)
            break;
        if (std::memcmp(image + size_t(w) * 4, name, KPI::MAXCOMLEN) == 0) {
            __atomic_store_n(&state->procCodeSignFlagsIndex, w + 15, __ATOMIC_SEQ_CST);
            return;
        }
    }
    FWKLog("code-sign flags position not found in the structure of pid %d\n", KPI::proc_selfpid());
}

void logFlags(pid_t pid, uint32_t flags)
{
    static const struct {
        uint32_t bit;
        const char* name;
    } kNames[] = {
        {KPI::CS_VALID, "CS_VALID "},
        {KPI::CS_ADHOC, "CS_ADHOC "},
        {KPI::CS_GET_TASK_ALLOW, "CS_GET_TASK_ALLOW "},
        {KPI::CS_INSTALLER, "CS_INSTALLER "},
        {KPI::CS_HARD, "CS_HARD "},
        {KPI::CS_KILL, "CS_KILL "},
        {KPI::CS_CHECK_EXPIRATION, "CS_CHECK_EXPIRATION "},
        {KPI::CS_RESTRICT, "CS_RESTRICT "},
        {KPI::CS_ENFORCEMENT, "CS_ENFORCEMENT "},
        {KPI::CS_REQUIRE_LV, "CS_REQUIRE_LV "},
        {KPI::CS_ENTITLEMENTS_VALIDATED, "CS_ENTITLEMENTS_VALIDATED "},
        {KPI::CS_KILLED, "CS_KILLED "},
        {KPI::CS_DYLD_PLATFORM, "CS_DYLD_PLATFORM "},
        {KPI::CS_PLATFORM_BINARY, "CS_PLATFORM_BINARY "},
        {KPI::CS_PLATFORM_PATH, "CS_PLATFORM_PATH "},
    };
    char line[512];
    int at = std::snprintf(line, sizeof line, "<INFO> pid: %d csflags: 0x%x", pid, flags);
    for (const auto& n : kNames)
        if ((flags & n.bit) && at > 0 && size_t(at) < sizeof line)
            at += std::snprintf(line + at, sizeof line - size_t(at), "%s", n.name);
    FWKLog("%s\n", line);
}

// --- code directory --------------------------------------------------------------------------------------------
struct CodeIdentity {
    bool found = false;
    char identifier[256] = {};
    char team[kFWKTeamIdentifierLength + 1] = {};
};

// The NUL-terminated string at `offset` of the code directory (empty when it does not lie inside).
void copyString(const uint8_t* directory, size_t size, uint32_t offset, char* out, size_t capacity)
{
    out[0] = 0;
    if (offset == 0 || offset >= size)
        return;
    size_t n = 0;
    while (offset + n < size && directory[offset + n] && n + 1 < capacity) {
        out[n] = char(directory[offset + n]);
        ++n;
    }
    out[n] = 0;
}

void readCodeDirectory(const uint8_t* directory, size_t size, CodeIdentity* identity)
{
    if (size < 24)
        return;
    identity->found = true;
    copyString(directory, size, bigEndian32(directory + 20), identity->identifier, sizeof identity->identifier);
    if (size >= 52 && bigEndian32(directory + 8) >= 0x20200)
        copyString(directory, size, bigEndian32(directory + 48), identity->team, sizeof identity->team);
}

void findCodeIdentity(KPI::proc_t p, CodeIdentity* identity)
{
    if (KPI::version_major <= 13)
        return;
    KPI::vnode_t vp = p->textVnode();
    if (!vp)
        return;
    const KPI::cs_blob* blob = KPI::ubc_cs_blob_get(vp, KPI::CPU_TYPE_ANY, off_t(p->textOffset()));
    const uint32_t flags = KPI::csblob_get_flags(blob);
    if (!blob || !(flags & KPI::CS_VALID)) {
        KPI::vnode_put(vp);
        return;
    }
    if (flags & KPI::CS_ADHOC) {
        FWKLog("pid %d runs ad hoc signed code\n", KPI::proc_pid(p));
        KPI::vnode_put(vp);
        return;
    }
    const auto* memory = static_cast<const uint8_t*>(KPI::csblob_get_addr(blob));
    const size_t size = KPI::csblob_get_size(blob);
    if (!memory || (uintptr_t(memory) & 7) || size < 8) {
        FWKLog("pid %d: unusable code-signature blob\n", KPI::proc_pid(p));
        KPI::vnode_put(vp);
        return;
    }
    const uint32_t magic = bigEndian32(memory);
    if (magic == KPI::CSMAGIC_CODEDIRECTORY) {
        readCodeDirectory(memory, size, identity);
    } else if (magic == KPI::CSMAGIC_EMBEDDED_SIGNATURE && size >= 12) {
        const uint32_t count = bigEndian32(memory + 8);
        for (uint32_t i = 0; i < count && 12 + size_t(i) * 8 + 8 <= size; ++i) {
            const uint8_t* entry = memory + 12 + size_t(i) * 8;
            const uint32_t offset = bigEndian32(entry + 4);
            if (offset > size - 8)
                break;
            if (bigEndian32(entry) == 0 && bigEndian32(memory + offset) == KPI::CSMAGIC_CODEDIRECTORY) {
                readCodeDirectory(memory + offset, size - offset, identity);
                break;
            }
        }
    }
    KPI::vnode_put(vp);
}

// --- client process-id table -----------------------------------------------------------------------------------
// A process may hold several clients at once (the daemon's own and its capture client), so each entry counts
// the open clients of its process: the low 32 bits are the pid, the high ones the count. Closing one client
// must not make a process that still holds another traceable.
const void* pidValue(pid_t pid, uint32_t count = 1)
{
    return reinterpret_cast<const void*>((uintptr_t(count) << 32) | uintptr_t(uint32_t(pid)));
}
uint32_t pidOf(const void* value) { return uint32_t(reinterpret_cast<uintptr_t>(value)); }
uint32_t countOf(const void* value) { return uint32_t(reinterpret_cast<uintptr_t>(value) >> 32); }
int comparePIDs(const void* a, const void* b) { return pidOf(a) == pidOf(b) ? 0 : 1; }
uint32_t hashPID(const void* value)
{
    const uint32_t v = pidOf(value);
    return v ^ (v >> 6) ^ (v >> 12);
}
const qvhashtableOps kClientPIDOps{comparePIDs, hashPID, nullptr, nullptr};

} // namespace

bool FWKClientVerificationStart()
{
    loadSettings();
    if (!g_clientPIDLock)
        g_clientPIDLock = KPI::IOLockAlloc();
    if (g_clientPIDLock && !g_clientPIDs) {
        KPI::IOLockLock(g_clientPIDLock);
        g_clientPIDs = qvhashtableCreate(&kClientPIDOps, 32, 75);
        KPI::IOLockUnlock(g_clientPIDLock);
    }
    if (!g_clientPIDLock || !g_clientPIDs) {
        FWKLog("cannot create the client process-id table\n");
        return false;
    }
    return true;
}

void FWKClientVerificationStop()
{
    if (g_clientPIDLock) {
        KPI::IOLockLock(g_clientPIDLock);
        qvhashtable* table = g_clientPIDs;
        g_clientPIDs = nullptr;
        if (table)
            qvhashtableDestroy(table);
        KPI::IOLockUnlock(g_clientPIDLock);
        KPI::IOLockFree(g_clientPIDLock);
        g_clientPIDLock = nullptr;
    }
    g_settingsLoaded = false;
}

const FWKSettings* FWKClientSettings() { return &settings(); }

uint32_t FWKReadCodeSignFlags(KPI::proc_t p)
{
    if (!p)
        return 0;
    size_t length = 0;
    const uint8_t* image = KPI::proc_structure(p, &length);
    if (!image)
        return KPI::proc_csflags(p); // the kernel layer names the flags directly
    FWKStateBlock* state = gFWKState;
    if (!state)
        return 0;
    if (__atomic_load_n(&state->procCodeSignFlagsIndex, __ATOMIC_SEQ_CST) == 0)
        discoverCodeSignFlagsIndex(state);
    const uint32_t index = __atomic_load_n(&state->procCodeSignFlagsIndex, __ATOMIC_SEQ_CST);
    if (index == 0) {
        FWKLog("code-sign flags of pid %d unknown\n", KPI::proc_pid(p));
        return 0;
    }
    if (size_t(index) * 4 + 4 > length)
        return 0;
    uint32_t flags;
    std::memcpy(&flags, image + size_t(index) * 4, 4);
    return flags;
}

bool FWKVerifyPeer(KPI::proc_t p, bool full)
{
    if (!p)
        return false;
    const uint32_t flags = FWKReadCodeSignFlags(p);
    const uint32_t wanted = KPI::CS_VALID | KPI::CS_HARD | KPI::CS_KILL;
    if ((flags & (KPI::CS_VALID | KPI::CS_ADHOC | KPI::CS_HARD | KPI::CS_KILL)) != wanted) {
        logFlags(KPI::proc_pid(p), flags);
        return false;
    }
    if (!full)
        return true;
    CodeIdentity identity;
    findCodeIdentity(p, &identity);
    const size_t prefixLength = sizeof kFWKSigningIdentifierPrefix - 1;
    const FWKSettings& s = settings();
    if (identity.found
        && prefixIgnoringCase(identity.identifier, std::strlen(identity.identifier), kFWKSigningIdentifierPrefix,
                              prefixLength)
        && prefixIgnoringCase(identity.team, std::strlen(identity.team), s.teamIdentifier, kFWKTeamIdentifierLength))
        return true;
    FWKLog("FATAL: pid %d code directory: %s identifier: \"%s\" team: \"%s\"\n", KPI::proc_pid(p),
           identity.found ? "Yes" : "No", identity.identifier, identity.team);
    return false;
}

bool FWKClientCodeIsProtected(KPI::proc_t p)
{
    char detail[256] = {};
    const uint32_t exposure = KPI::proc_code_exposure(p, detail, sizeof detail);
    if (exposure == 0)
        return true;
    FWKLog("pid %d refused as a client:%s%s%s%s%s (%s)\n", KPI::proc_pid(p),
           (exposure & KPI::PROC_EXPOSED_DUMPABLE) ? " traceable by its user" : "",
           (exposure & KPI::PROC_EXPOSED_TRACED) ? " traced" : "",
           (exposure & KPI::PROC_EXPOSED_WRITABLE_CODE) ? " runs code its user may change" : "",
           (exposure & KPI::PROC_EXPOSED_CHANGED_CODE) ? " runs code changed in memory" : "",
           (exposure & KPI::PROC_EXPOSED_UNKNOWN) ? " its code cannot be checked" : "", detail);
    return false;
}

bool FWKComputeExecutableDigest(KPI::proc_t p, KPI::vnode_t vp, const char* path,
                                uint8_t digest[kFWKExecutableDigestSize])
{
    std::memset(digest, 0, kFWKExecutableDigestSize);
    if (!path)
        return false;
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    if (!prefixIgnoringCase(name, std::strlen(name), kFWKDigestedNamePrefix, sizeof kFWKDigestedNamePrefix - 1))
        return false;
    char processName[KPI::MAXCOMLEN + 1] = {};
    KPI::proc_name(KPI::proc_pid(p), processName, sizeof processName);
    if (!vp || KPI::vnode_getwithref(vp) != 0) {
        FWKLog("no digest of %s (pid %d, %s): no file reference\n", processName, KPI::proc_pid(p), path);
        return false;
    }
    bool ok = KPI::vnode_isreg(vp);
    char* buffer = ok ? static_cast<char*>(KPI::OSMalloc(kChunk, FWKMallocTag())) : nullptr;
    KPI::SHA256_CTX context;
    ok = buffer && KPI::SHA256_Init(&context);
    if (ok) {
        KPI::SHA256_Update(&context, settings().digestSalt, kFWKDigestSaltSize);
        for (off_t offset = 0;; offset += kChunk) {
            int residual = 0;
            if (KPI::vn_rdwr(KPI::UIO_READ, vp, buffer, int(kChunk), offset, KPI::UIO_SYSSPACE, KPI::IO_NOAUTH,
                             nullptr, &residual, nullptr)
                != 0) {
                ok = false;
                break;
            }
            KPI::SHA256_Update(&context, buffer, kChunk - uint32_t(residual));
            if (residual > 0)
                break;
        }
        uint8_t result[kFWKExecutableDigestSize];
        if (KPI::SHA256_Final(result, &context) && ok)
            std::memcpy(digest, result, kFWKExecutableDigestSize);
        else
            ok = false;
    }
    if (buffer)
        KPI::OSFree(buffer, kChunk, FWKMallocTag());
    KPI::vnode_put(vp);
    if (!ok)
        FWKLog("no digest of %s (pid %d, %s)\n", processName, KPI::proc_pid(p), path);
    return ok;
}

void FWKRecordExecutableDigest(FWKProcess* record, const uint8_t digest[kFWKExecutableDigestSize])
{
    if (!record)
        return;
    record->flags &= uint8_t(~kFWKProcessVerified);
    std::memcpy(record->executableDigest, digest, kFWKExecutableDigestSize);
}

bool FWKCallerIsRoot()
{
    if (const IO::CallerCredentials* caller = IO::CallContext::current(); caller && caller->uid != 0)
        return false;
    return KPI::kauth_cred_getuid(KPI::kauth_cred_get()) == 0;
}

bool FWKVerifyClient(uint32_t type, KPI::proc_t p, uint32_t* verifiedType)
{
    if (!p) {
        FWKLog("client verification without a calling process\n");
        return false;
    }
    if (!FWKVerifyPeer(p, true) || !FWKClientCodeIsProtected(p))
        return false;
    const int index = FWKSettingsDigestIndex(type);
    if (index < 0) {
        FWKLog("client verification for unknown type %u\n", type);
        return false;
    }
    if (type == kFWKClientTypeDaemon && !FWKCallerIsRoot()) {
        FWKLog("daemon client of pid %d refused: not root\n", KPI::proc_pid(p));
        return false;
    }
    const FWKSettings& s = settings();
    if (!s.hasDigest[index]) {
        FWKLog("no expected digest for client type %u\n", type);
        return false;
    }
    KPI::IOLock* lock = FWKProcessTableLock();
    if (!lock)
        return false;
    // A process whose exec the extension has not seen yet (exec events may arrive after the process already
    // runs) has its digest taken now, from the file it runs.
    uint8_t lateDigest[kFWKExecutableDigestSize];
    bool haveLateDigest = false;
    KPI::IOLockLock(lock);
    FWKProcess* record = FWKProcessLookupOrCreate(p);
    const bool needsDigest = record && allZero(record->executableDigest, kFWKExecutableDigestSize);
    KPI::IOLockUnlock(lock);
    if (needsDigest) {
        if (KPI::vnode_t vp = p->textVnode()) {
            char path[KPI::MAXPATHLEN];
            int length = sizeof path;
            if (KPI::vn_getpath(vp, path, &length) == 0)
                haveLateDigest = FWKComputeExecutableDigest(p, vp, path, lateDigest);
            KPI::vnode_put(vp);
        }
    }
    bool verified = false;
    KPI::IOLockLock(lock);
    if ((record = FWKProcessLookupOrCreate(p))) {
        if (haveLateDigest && allZero(record->executableDigest, kFWKExecutableDigestSize))
            std::memcpy(record->executableDigest, lateDigest, kFWKExecutableDigestSize);
        record->flags &= uint8_t(~kFWKProcessVerified);
        uint8_t difference = 0; // compared over every byte
        for (uint32_t i = 0; i < kFWKExecutableDigestSize; ++i)
            difference |= uint8_t(record->executableDigest[i] ^ s.digests[index][i]);
        if (difference == 0) {
            record->flags |= kFWKProcessVerified;
            record->verifiedType = type;
            verified = true;
        }
    }
    KPI::IOLockUnlock(lock);
    if (!verified) {
        FWKLog("pid %d does not run the executable of client type %u\n", KPI::proc_pid(p), type);
        return false;
    }
    if (verifiedType)
        *verifiedType = type;
    return true;
}

uid_t FWKCallerUID()
{
    if (const IO::CallerCredentials* caller = IO::CallContext::current())
        return caller->uid;
    return KPI::kauth_cred_getuid(KPI::kauth_cred_get());
}

bool FWKCallerIsAdministrator()
{
    if (FWKCallerIsRoot())
        return true;
    // The groups are the calling process's; they count only when the call came with that process's user.
    KPI::kauth_cred_t credential = KPI::kauth_cred_get();
    return credential && KPI::kauth_cred_getuid(credential) == FWKCallerUID() && KPI::kauth_cred_isadmin(credential);
}

bool FWKCallerIsVerified(uint32_t clientType, bool full)
{
    KPI::proc_t p = KPI::current_proc();
    if (!p || !FWKVerifyPeer(p, full))
        return false;
    KPI::IOLock* lock = FWKProcessTableLock();
    if (!lock)
        return false;
    KPI::IOLockLock(lock);
    FWKProcess* record = FWKProcessLookupOrCreate(p);
    const bool verified = record && (record->flags & kFWKProcessVerified);
    const uint32_t verifiedType = verified ? record->verifiedType : 0;
    KPI::IOLockUnlock(lock);
    if (!verified)
        return false;
    if (clientType == kFWKClientTypePacketCapture) {
        // Only the daemon (for its DNS names) and the network monitor (for its pcap files) capture.
        if (verifiedType == kFWKClientTypeDaemon)
            return FWKCallerIsRoot();
        return verifiedType == kFWKClientTypeMonitor;
    }
    return clientType != kFWKClientTypeDaemon || FWKCallerIsRoot();
}

void FWKClientPIDAdd(pid_t pid)
{
    if (pid <= 0 || !g_clientPIDLock)
        return;
    KPI::IOLockLock(g_clientPIDLock);
    if (g_clientPIDs) {
        const void* entry = qvhashtableFind(g_clientPIDs, pidValue(pid));
        if (qvhashtableInsert(g_clientPIDs, pidValue(pid, entry ? countOf(entry) + 1 : 1)) < 0)
            FWKLog("client pid %d not recorded: no memory\n", pid);
    }
    KPI::IOLockUnlock(g_clientPIDLock);
}

void FWKClientPIDRemove(pid_t pid)
{
    if (pid <= 0 || !g_clientPIDLock)
        return;
    KPI::IOLockLock(g_clientPIDLock);
    if (g_clientPIDs) {
        const void* entry = qvhashtableFind(g_clientPIDs, pidValue(pid));
        if (entry && countOf(entry) > 1)
            qvhashtableInsert(g_clientPIDs, pidValue(pid, countOf(entry) - 1)); // replaces: no new node
        else if (entry)
            qvhashtableRemove(g_clientPIDs, entry);
    }
    KPI::IOLockUnlock(g_clientPIDLock);
}

bool FWKClientPIDContains(pid_t pid)
{
    if (pid <= 0 || !g_clientPIDLock)
        return false;
    KPI::IOLockLock(g_clientPIDLock);
    const bool found = g_clientPIDs && qvhashtableFind(g_clientPIDs, pidValue(pid)) != nullptr;
    KPI::IOLockUnlock(g_clientPIDLock);
    return found;
}

int FWKProcessAuthorization(KPI::kauth_cred_t actor, KPI::kauth_action_t action, uintptr_t target)
{
    if (action != KPI::KAUTH_PROCESS_CANTRACE || FWKIsShuttingDown())
        return KPI::KAUTH_RESULT_DEFER;
    const pid_t targetPID = KPI::proc_pid(reinterpret_cast<KPI::proc_t>(target));
    const pid_t actorPID = actor && actor->owner ? KPI::proc_pid(actor->owner) : -1;
    if (targetPID > 0 && actorPID != targetPID && FWKClientPIDContains(targetPID)) {
        FWKLog("pid %d may not trace client pid %d\n", actorPID, targetPID);
        return KPI::KAUTH_RESULT_DENY;
    }
    return KPI::KAUTH_RESULT_DEFER;
}
