// The kernel extension's rule-table upload from an untrusted daemon: the input is the global buffer and the
// per-executable buffer (rule blocks, keys, address ranges) as they sit in the daemon's memory. Each upload
// is committed and the new tables are looked up; at the end of each input every table is released and the
// extension's memory must be back to what it was.

#include "FuzzSupport.h"

#include "FWKExecutable.h"
#include "FWKRuleTables.h"
#include "qvkern.h"

#include "kernel/Malloc.h"
#include "kernel/Socket.h"
#include "kernel/ThreadContext.h"
#include "kernel/sim/SimProcess.h"
#include "kernel/sim/SimProcessWorld.h"

#include <arpa/inet.h>
#include <cstring>
#include <vector>

namespace {

constexpr pid_t kDaemonPID = 100;
constexpr KPI::user_addr_t kGlobalAddress = 0x10000000;
constexpr KPI::user_addr_t kExecutableAddress = 0x20000000;

KPI::SimProcessWorld* g_world;
KPI::SimProcess* g_daemon;
KPI::OSMallocTag g_tag;

void lookUp(uint8_t family, const uint8_t* address, uint16_t port, uint16_t protocol, uint32_t direction, uint32_t uid)
{
    KPI::sockaddr_storage remote{};
    if (family == kFWKFamilyIPv4) {
        auto* a = reinterpret_cast<KPI::sockaddr_in*>(&remote);
        a->sin_len = sizeof(KPI::sockaddr_in);
        a->sin_family = KPI::kAF_INET;
        a->sin_port = htons(port);
        std::memcpy(&a->sin_addr, address, 4);
    } else {
        auto* a = reinterpret_cast<KPI::sockaddr_in6*>(&remote);
        a->sin6_len = sizeof(KPI::sockaddr_in6);
        a->sin6_family = KPI::kAF_INET6;
        a->sin6_port = htons(port);
        std::memcpy(&a->sin6_addr, address, 16);
    }
    FWKRuleTable* table = FWKCopyActiveGlobalRuleTable(remote.ss_family);
    uint8_t action = 0;
    uint32_t priority = 0;
    FWKRuleIdentifier rule{};
    FWKRuleTableLookup(table, uid, reinterpret_cast<const KPI::sockaddr*>(&remote), protocol, direction, &action,
                       &priority, &rule);
    FWKRuleTableRelease(table);
    // And as a process of each of the first few executables with tables (its own table with the global one).
    KPI::IOLockLock(FWKProcessTableLock());
    uint32_t cursor = 0;
    FWKRuleTable* own[4] = {};
    FWKRuleTable* global = FWKCopyGlobalRuleTableForExecutables(remote.ss_family);
    for (int i = 0; i < 4;) {
        FWKExecutable* executable = FWKExecutableNext(&cursor);
        if (!executable)
            break;
        if ((own[i] = FWKExecutableCopyActiveRuleTable(executable, remote.ss_family)))
            ++i;
    }
    KPI::IOLockUnlock(FWKProcessTableLock());
    for (FWKRuleTable* t : own) {
        FWKRuleTableLookupWithGlobal(t, global, uid, reinterpret_cast<const KPI::sockaddr*>(&remote), protocol,
                                     direction, &action, &priority, &rule);
        FWKRuleTableRelease(t);
    }
    FWKRuleTableRelease(global);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    g_world = new KPI::SimProcessWorld;
    KPI::SimProcessSpec spec;
    spec.pid = kDaemonPID;
    spec.uid = 0;
    spec.name = "fwd";
    g_daemon = g_world->spawn(spec);
    g_tag = KPI::OSMalloc_Tagalloc("io.quorv.nke.Ferrowall.fuzz", KPI::OSMT_DEFAULT);
    qvkernSetMallocTag(g_tag);
    return 0;
}

// Input: u32 length of the global buffer, the global buffer, the per-executable buffer (the rest); then the
// buffers are uploaded twice (the second upload replaces tables the first one made), the executables' tables
// are replaced with the global buffer read as the key list and the per-executable buffer as their blocks, and
// then so are the global tables, from the per-executable buffer read as a global buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t globalLength = 0;
    std::memcpy(&globalLength, data, 4);
    data += 4;
    size -= 4;
    if (globalLength > size)
        globalLength = uint32_t(size);
    const std::vector<uint8_t> global(data, data + globalLength);
    const std::vector<uint8_t> perExecutable(data + globalLength, data + size);

    if (!FWKExecutablesInit() || !FWKRuleTablesInit())
        abort();
    g_daemon->unmapAll();
    FWKRuleTableUpload record{};
    if (!global.empty()) {
        g_daemon->mapMemory(kGlobalAddress, global, false);
        record.globalAddress = kGlobalAddress;
        record.globalLength = uint32_t(global.size());
    }
    if (!perExecutable.empty()) {
        g_daemon->mapMemory(kExecutableAddress, perExecutable, false);
        record.executableAddress = kExecutableAddress;
        record.executableLength = uint32_t(perExecutable.size());
    }
    {
        KPI::ThreadContext::ProcessScope scope(kDaemonPID);
        for (int i = 0; i < 2; ++i) {
            FWKUploadAndCommitRuleTables(&record, nullptr);
            // Look up the first addresses the buffer names, and a fixed pair.
            for (size_t at = 0; at + 36 <= global.size() && at < 4 * 36; at += 36) {
                lookUp(kFWKFamilyIPv4, &global[at], 443, 6, kFWKDirectionConnectOut, 501);
                lookUp(kFWKFamilyIPv6, &global[at], 53, 17, kFWKDirectionConnectOut, 0);
            }
            static const uint8_t loopback4[4] = {127, 0, 0, 1};
            static const uint8_t any6[16] = {};
            lookUp(kFWKFamilyIPv4, loopback4, 80, 6, kFWKDirectionConnectOut, 501);
            lookUp(kFWKFamilyIPv6, any6, 80, 6, kFWKDirectionConnectOut, 501);
        }
        FWKRuleTableReplacement replacement{};
        replacement.keysAddress = record.globalAddress;
        replacement.keysLength = record.globalLength;
        replacement.executableAddress = record.executableAddress;
        replacement.executableLength = record.executableLength;
        FWKReplaceExecutableRuleTables(&replacement, nullptr);
        static const uint8_t loopback4[4] = {127, 0, 0, 1};
        lookUp(kFWKFamilyIPv4, loopback4, 80, 6, kFWKDirectionConnectOut, 501);
        replacement.flags = kFWKReplaceGlobalTables;
        replacement.globalAddress = record.executableAddress;
        replacement.globalLength = record.executableLength;
        FWKReplaceExecutableRuleTables(&replacement, nullptr);
        for (size_t at = 0; at + 36 <= perExecutable.size() && at < 4 * 36; at += 36)
            lookUp(kFWKFamilyIPv6, &perExecutable[at], 443, 6, kFWKDirectionConnectOut, 501);
        lookUp(kFWKFamilyIPv4, loopback4, 80, 6, kFWKDirectionConnectOut, 501);
    }
    FWKRuleTablesFree();
    FWKExecutablesFree();
    const size_t after = KPI::OSMallocAccounting::stats(g_tag).blocksInUse;
    if (after != 0) {
        fprintf(stderr, "kernel memory left allocated after the tables were freed: %zu blocks\n", after);
        abort();
    }
    return 0;
}
