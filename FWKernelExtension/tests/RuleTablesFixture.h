#pragma once
// A kernel-extension fixture for the rule tables: the simulator's processes (the daemon's memory holds the
// uploaded buffers), the extension's allocation tag (checked for leaks at the end), the executable table and
// the rule tables; helpers to upload buffers and to look connections up as the decision path does.

#include "FWKExecutable.h"
#include "FWKRuleTables.h"
#include "RuleBufferBuilder.h"

#include "qvkern.h"
#include "../qvlibkern/tests/QVKernTestSupport.h" // EXPECT_INTERNAL_ERROR

#include "kernel/KernelLog.h"
#include "kernel/Malloc.h"
#include "kernel/Socket.h"
#include "kernel/ThreadContext.h"
#include "kernel/sim/SimProcessWorld.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace FWKTest {

struct Match {
    bool matched = false;
    uint8_t action = 0;
    uint32_t priority = 0;
    FWKRuleIdentifier rule{0, 0};
};

inline KPI::sockaddr_storage socketAddress(const std::string& address, uint16_t port)
{
    KPI::sockaddr_storage storage{};
    if (address.find(':') == std::string::npos) {
        KPI::sockaddr_in a = KPI::makeSockaddrIn(address.c_str(), port);
        std::memcpy(&storage, &a, sizeof a);
    } else {
        KPI::sockaddr_in6 a = KPI::makeSockaddrIn6(address.c_str(), port);
        std::memcpy(&storage, &a, sizeof a);
    }
    return storage;
}

inline Match lookupIn(FWKRuleTable* table, const std::string& address, uint16_t port, uint16_t protocol,
                      uint32_t direction, uint32_t uid)
{
    Match m;
    KPI::sockaddr_storage remote = socketAddress(address, port);
    m.matched = FWKRuleTableLookup(table, uid, reinterpret_cast<const KPI::sockaddr*>(&remote), protocol, direction,
                                   &m.action, &m.priority, &m.rule) == 1;
    return m;
}

class RuleTablesFixture : public ::testing::Test {
protected:
    static constexpr pid_t kDaemonPID = 100;
    static constexpr KPI::user_addr_t kGlobalAddress = 0x10000000;
    static constexpr KPI::user_addr_t kExecutableAddress = 0x20000000;
    static constexpr KPI::user_addr_t kReplacementGlobalAddress = 0x30000000;

    void SetUp() override
    {
        m_world = std::make_unique<KPI::SimProcessWorld>();
        KPI::SimProcessSpec spec;
        spec.pid = kDaemonPID;
        spec.uid = 0;
        spec.name = "fwd";
        m_daemon = m_world->spawn(spec);
        m_tag = KPI::OSMalloc_Tagalloc("io.quorv.nke.Ferrowall.test", KPI::OSMT_DEFAULT);
        qvkernSetMallocTag(m_tag);
        ASSERT_TRUE(FWKExecutablesInit());
        ASSERT_TRUE(FWKRuleTablesInit());
        KPI::KernelLog::clear();
    }

    void TearDown() override
    {
        FWKRuleTablesSetCommitHook(nullptr, nullptr);
        FWKRuleTablesFree();
        FWKExecutablesFree();
        EXPECT_EQ(KPI::OSMallocAccounting::stats(m_tag).blocksInUse, 0u) << "kernel memory left allocated";
        qvkernSetMallocTag(nullptr);
        KPI::OSMalloc_Tagfree(m_tag);
        m_world.reset();
    }

    // Maps the buffers into the daemon's memory and uploads them from the daemon's thread context.
    KPI::IOReturn upload(const std::vector<uint8_t>& global, const std::vector<uint8_t>& perExecutable)
    {
        FWKRuleTableUpload record = mapRuleBuffers(m_daemon, kGlobalAddress, global, kExecutableAddress, perExecutable);
        return uploadRecord(record);
    }
    KPI::IOReturn uploadRecord(const FWKRuleTableUpload& record)
    {
        KPI::ThreadContext::ProcessScope scope(kDaemonPID);
        return FWKUploadAndCommitRuleTables(&record, nullptr);
    }

    // Maps a key list and the blocks into the daemon's memory and replaces those executables' tables; with a
    // global buffer, the global tables too.
    KPI::IOReturn replace(const std::vector<uint8_t>& keys, const std::vector<uint8_t>& perExecutable,
                          const std::optional<std::vector<uint8_t>>& global = std::nullopt)
    {
        const FWKRuleTableUpload mapped =
            mapRuleBuffers(m_daemon, kGlobalAddress, keys, kExecutableAddress, perExecutable);
        FWKRuleTableReplacement record{mapped.globalAddress, mapped.globalLength, mapped.executableAddress,
                                       mapped.executableLength, 0, 0, 0};
        if (global) {
            record.flags = kFWKReplaceGlobalTables;
            if (!global->empty()) {
                m_daemon->mapMemory(kReplacementGlobalAddress, *global, false);
                record.globalAddress = kReplacementGlobalAddress;
                record.globalLength = uint32_t(global->size());
            }
        }
        KPI::ThreadContext::ProcessScope scope(kDaemonPID);
        return FWKReplaceExecutableRuleTables(&record, nullptr);
    }
    // A key list: per key a u16 length and the key.
    static std::vector<uint8_t> keyList(const std::vector<std::string>& keys)
    {
        std::vector<uint8_t> list;
        for (const std::string& key : keys) {
            const uint16_t length = uint16_t(key.size());
            list.insert(list.end(), reinterpret_cast<const uint8_t*>(&length),
                        reinterpret_cast<const uint8_t*>(&length) + sizeof length);
            list.insert(list.end(), key.begin(), key.end());
        }
        return list;
    }

    Match global(const std::string& address, uint16_t port = 443, uint16_t protocol = 6,
                 uint32_t direction = kFWKDirectionConnectOut, uint32_t uid = 501)
    {
        KPI::sockaddr_storage remote = socketAddress(address, port);
        FWKRuleTable* table = FWKCopyActiveGlobalRuleTable(remote.ss_family);
        Match m = lookupIn(table, address, port, protocol, direction, uid);
        FWKRuleTableRelease(table);
        return m;
    }

    // The executable's active table of the address's family (retained), or null; with `global`, also the
    // global table it goes with (retained).
    FWKRuleTable* executableTable(const std::string& key, const std::string& address, FWKRuleTable** global = nullptr)
    {
        KPI::sockaddr_storage remote = socketAddress(address, 0);
        KPI::IOLockLock(FWKProcessTableLock());
        FWKExecutable* e = FWKExecutableFind(key.data(), uint32_t(key.size()));
        FWKRuleTable* table = e ? FWKExecutableCopyActiveRuleTable(e, remote.ss_family) : nullptr;
        if (global)
            *global = FWKCopyGlobalRuleTableForExecutables(remote.ss_family);
        KPI::IOLockUnlock(FWKProcessTableLock());
        return table;
    }

    // A process of the executable as the decision looks it up: its table with the global table (the global
    // table alone when it has none of the address's family).
    Match executable(const std::string& key, const std::string& address, uint16_t port = 443,
                     uint16_t protocol = 6, uint32_t direction = kFWKDirectionConnectOut, uint32_t uid = 501)
    {
        FWKRuleTable* global = nullptr;
        FWKRuleTable* table = executableTable(key, address, &global);
        Match m;
        KPI::sockaddr_storage remote = socketAddress(address, port);
        m.matched = FWKRuleTableLookupWithGlobal(table, global, uid, reinterpret_cast<const KPI::sockaddr*>(&remote),
                                                 protocol, direction, &m.action, &m.priority, &m.rule) == 1;
        FWKRuleTableRelease(table);
        FWKRuleTableRelease(global);
        return m;
    }

    std::unique_ptr<KPI::SimProcessWorld> m_world;
    KPI::SimProcess* m_daemon = nullptr;
    KPI::OSMallocTag m_tag = nullptr;
};

} // namespace FWKTest
