#include "FWKExecutable.h"

#include "FWKLog.h"
#include "FWKRuleTables.h"
#include "FWKernelInterface.h"

#include "qvarray.h"
#include "qvstringtable.h"

#include "kernel/Atomic.h"

namespace {

KPI::IOLock* g_lock = nullptr;
qvstringtable g_table = {nullptr, 0};

constexpr uint32_t kPrefix = sizeof(FWKExecutable);

bool hasAnyTable(const FWKExecutable* e)
{
    return e->activeIPv4 || e->activeIPv6 || e->stagingIPv4 || e->stagingIPv6;
}

// Every record operation runs under the process-table lock; a caller without it is a fault of ours.
bool lockHeld(const char* operation)
{
    if (g_lock && g_lock->ownedByCurrentThread())
        return true;
    QVKERN_INTERNAL_ERROR("%s without the process-table lock", operation);
    return false;
}

void releaseTables(FWKExecutable* e)
{
    FWKRuleTableRelease(e->activeIPv4);
    FWKRuleTableRelease(e->activeIPv6);
    FWKRuleTableRelease(e->stagingIPv4);
    FWKRuleTableRelease(e->stagingIPv6);
    e->activeIPv4 = e->activeIPv6 = e->stagingIPv4 = e->stagingIPv6 = nullptr;
}

} // namespace

bool FWKExecutablesInit()
{
    if (g_lock)
        return true;
    KPI::IOLock* lock = KPI::IOLockAlloc();
    if (!lock) {
        FWKLog("cannot allocate the process-table lock\n");
        return false;
    }
    if (!qvstringtableCreate(&g_table, kPrefix, false)) {
        FWKLog("cannot create the executable table\n");
        KPI::IOLockFree(lock);
        return false;
    }
    g_lock = lock;
    return true;
}

void FWKExecutablesFree()
{
    if (!g_lock)
        return;
    KPI::IOLockLock(g_lock);
    // Collect first: releasing a record removes it from the table we walk.
    uint32_t count = FWKExecutableCount();
    uint32_t leftOver = 0;
    if (count) {
        qvarray records;
        if (qvarrayInit(&records, nullptr, count)) {
            uint32_t cursor = 0;
            while (FWKExecutable* e = FWKExecutableNext(&cursor))
                qvarrayAppend(&records, e);
            for (uint32_t i = 0; i < qvarrayCount(&records); ++i) {
                auto* e = static_cast<FWKExecutable*>(qvarrayAt(&records, i));
                if (hasAnyTable(e)) {
                    releaseTables(e);
                    FWKExecutableRelease(e);
                }
            }
            qvarrayDestroy(&records);
        }
        // Whatever is left is held by references nobody will give back; free it anyway.
        uint32_t cursor = 0;
        while (FWKExecutable* e = FWKExecutableNext(&cursor)) {
            ++leftOver;
            releaseTables(e);
            qvstringtableRemove(&g_table, e);
            qvstringtableFreeEntry(&g_table, e);
        }
    }
    if (leftOver)
        FWKLog("%u executable records were still referenced at stop\n", leftOver);
    qvstringtableDestroy(&g_table);
    KPI::IOLock* lock = g_lock;
    g_lock = nullptr;
    KPI::IOLockUnlock(lock);
    KPI::IOLockFree(lock);
}

KPI::IOLock* FWKProcessTableLock()
{
    return g_lock;
}

FWKExecutable* FWKExecutableGetOrCreate(const char* key, uint32_t length)
{
    if (!g_lock || !g_table.table || length == 0 || length > kFWKExecutableKeyMaximum)
        return nullptr;
    if (!lockHeld("FWKExecutableGetOrCreate"))
        return nullptr;
    if (FWKExecutable* found = FWKExecutableFind(key, length))
        return FWKExecutableRetain(found);
    auto* e = static_cast<FWKExecutable*>(qvstringtableMakeEntry(&g_table, key, int32_t(length), true));
    if (!e)
        return nullptr;
    e->referenceCount = 1;
    if (qvstringtableInsert(&g_table, e) < 0) {
        qvstringtableFreeEntry(&g_table, e);
        return nullptr;
    }
    return e;
}

FWKExecutable* FWKExecutableFind(const char* key, uint32_t length)
{
    if (!g_table.table || length > kFWKExecutableKeyMaximum || !lockHeld("FWKExecutableFind"))
        return nullptr;
    return static_cast<FWKExecutable*>(qvstringtableFind(&g_table, key, int32_t(length)));
}

FWKExecutable* FWKExecutableRetain(FWKExecutable* executable)
{
    lockHeld("FWKExecutableRetain");
    if (executable->referenceCount <= 0) {
        QVKERN_INTERNAL_ERROR("retain of executable record \"%s\" with reference count %d",
                              FWKExecutableKey(executable), executable->referenceCount);
        return executable;
    }
    ++executable->referenceCount;
    return executable;
}

void FWKExecutableRelease(FWKExecutable* executable)
{
    if (!executable || !lockHeld("FWKExecutableRelease"))
        return;
    if (executable->referenceCount <= 0) {
        QVKERN_INTERNAL_ERROR("release of executable record \"%s\" with reference count %d",
                              FWKExecutableKey(executable), executable->referenceCount);
        return;
    }
    if (--executable->referenceCount > 0)
        return;
    if (hasAnyTable(executable)) {
        // Its tables still point at it: keep the record rather than free memory that is in use.
        QVKERN_INTERNAL_ERROR("executable record \"%s\" released to zero while it holds rule tables",
                              FWKExecutableKey(executable));
        executable->referenceCount = 1;
        return;
    }
    qvstringtableRemove(&g_table, executable);
    qvstringtableFreeEntry(&g_table, executable);
}

const char* FWKExecutableKey(const FWKExecutable* executable)
{
    return qvstringtableEntryBytes(&g_table, executable);
}

uint32_t FWKExecutableKeyLength(const FWKExecutable* executable)
{
    return uint32_t(qvstringtableEntryLength(&g_table, executable));
}

FWKExecutable* FWKExecutableNext(uint32_t* cursor)
{
    if (!g_table.table || !lockHeld("FWKExecutableNext"))
        return nullptr;
    return static_cast<FWKExecutable*>(qvstringtableNext(&g_table, cursor));
}

uint32_t FWKExecutableCount()
{
    return g_table.table ? uint32_t(g_table.table->count) : 0;
}

FWKRuleTable* FWKExecutableCopyActiveRuleTable(FWKExecutable* executable, uint8_t family)
{
    if (!lockHeld("FWKExecutableCopyActiveRuleTable"))
        return nullptr;
    FWKRuleTable* table = family == kFWKFamilyIPv4 ? executable->activeIPv4
                        : family == kFWKFamilyIPv6 ? executable->activeIPv6
                                                   : nullptr;
    return table ? FWKRuleTableRetain(table) : nullptr;
}

bool FWKExecutableHasActiveRuleTable(const FWKExecutable* executable)
{
    return executable->activeIPv4 || executable->activeIPv6;
}
