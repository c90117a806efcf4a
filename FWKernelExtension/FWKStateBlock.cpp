#include "FWKStateBlock.h"

#include "kernel/Atomic.h"
#include "kernel/Time.h"

#include <cstring>

FWKStateBlock* volatile gFWKState = nullptr;
volatile uint32_t gFWKMonitorAllocationMask = 0;

namespace {
KPI::OSMallocTag g_tag = nullptr;
uint64_t g_loadTime = 0;
KPI::IOLock* g_uploadLock = nullptr;
} // namespace

KPI::OSMallocTag FWKMallocTagCreate()
{
    if (!g_tag) {
        g_tag = KPI::OSMalloc_Tagalloc(kFWKBundleIdentifier, KPI::OSMT_DEFAULT);
        qvkernSetMallocTag(g_tag);
    }
    return g_tag;
}

void FWKMallocTagFree()
{
    if (!g_tag)
        return;
    qvkernSetMallocTag(nullptr);
    KPI::OSMalloc_Tagfree(g_tag);
    g_tag = nullptr;
}

KPI::OSMallocTag FWKMallocTag()
{
    return g_tag;
}

bool FWKStateCreate()
{
    if (gFWKState)
        return true;
    if (!g_tag)
        return false;
    auto* block = static_cast<FWKStateBlock*>(KPI::OSMalloc(sizeof(FWKStateBlock), g_tag));
    if (!block) {
        FWKLog("cannot allocate the state block\n");
        return false;
    }
    std::memset(block, 0, sizeof *block);
    block->connectionNameSeed = kFWKInitialConnectionNameSeed;
    __atomic_store_n(&gFWKMonitorAllocationMask, 0u, __ATOMIC_SEQ_CST);
    g_uploadLock = KPI::IOLockAlloc();
    if (!g_uploadLock)
        FWKLog("cannot allocate the rule-upload lock\n");
    KPI::clock_get_uptime(&g_loadTime);
    __atomic_store_n(&gFWKState, block, __ATOMIC_SEQ_CST);
    return true;
}

void FWKStateFree()
{
    FWKStateBlock* block = __atomic_exchange_n(&gFWKState, nullptr, __ATOMIC_SEQ_CST);
    if (block)
        KPI::OSFree(block, sizeof(FWKStateBlock), g_tag);
    if (g_uploadLock) {
        KPI::IOLockFree(g_uploadLock);
        g_uploadLock = nullptr;
    }
}

uint64_t FWKLoadTime()
{
    return g_loadTime;
}

KPI::IOLock* FWKRuleUploadLock()
{
    return g_uploadLock;
}

bool FWKIsShuttingDown()
{
    FWKStateBlock* s = gFWKState;
    return !s || KPI::OSReadAtomic(&s->shuttingDown) != 0;
}

bool FWKIsFilterActive()
{
    FWKStateBlock* s = gFWKState;
    return s && KPI::OSReadAtomic(&s->filterActive) != 0;
}

bool FWKIsAskingActive()
{
    FWKStateBlock* s = gFWKState;
    return s && KPI::OSReadAtomic(&s->askingActive) != 0;
}
