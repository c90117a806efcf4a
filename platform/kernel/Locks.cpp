#include "kernel/Locks.h"

#include "kernel/KernelLog.h"

#include <cstring>
#include <sched.h>

namespace KPI {

namespace {
// A per-thread address that identifies the owner of a mutex without asking the thread library.
const void* threadToken()
{
    static thread_local char token;
    return &token;
}
} // namespace

void lck_mtx_t::lock()
{
    m_mutex.lock();
    m_owner.store(threadToken(), std::memory_order_relaxed);
}

void lck_mtx_t::unlock()
{
    m_owner.store(nullptr, std::memory_order_relaxed);
    m_mutex.unlock();
}

bool lck_mtx_t::tryLock()
{
    if (!m_mutex.try_lock())
        return false;
    m_owner.store(threadToken(), std::memory_order_relaxed);
    return true;
}

bool lck_mtx_t::ownedByCurrentThread() const
{
    return m_owner.load(std::memory_order_relaxed) == threadToken();
}

void lck_spin_t::lock()
{
    for (unsigned spins = 0;; ++spins) {
        if (!m_flag.exchange(true, std::memory_order_acquire))
            return;
        while (m_flag.load(std::memory_order_relaxed)) {
            if (++spins > 64)
                sched_yield(); // the holder may have been preempted: do not burn its time slice
#if defined(__x86_64__) || defined(__i386__)
            else
                __builtin_ia32_pause();
#endif
        }
    }
}

lck_grp_attr_t* lck_grp_attr_alloc_init() { return new lck_grp_attr_t; }
void lck_grp_attr_free(lck_grp_attr_t* attr) { delete attr; }

lck_grp_t* lck_grp_alloc_init(const char* name, lck_grp_attr_t*)
{
    auto* group = new lck_grp_t;
    std::strncpy(group->name, name ? name : "", sizeof group->name - 1);
    group->name[sizeof group->name - 1] = 0;
    return group;
}
void lck_grp_free(lck_grp_t* group) { delete group; }
lck_attr_t* lck_attr_alloc_init() { return new lck_attr_t; }
void lck_attr_free(lck_attr_t* attr) { delete attr; }

lck_mtx_t* lck_mtx_alloc_init(lck_grp_t*, lck_attr_t*) { return new lck_mtx_t; }
void lck_mtx_free(lck_mtx_t* mutex, lck_grp_t*) { delete mutex; }
void lck_mtx_lock(lck_mtx_t* mutex) { mutex->lock(); }
void lck_mtx_unlock(lck_mtx_t* mutex) { mutex->unlock(); }
boolean_t lck_mtx_try_lock(lck_mtx_t* mutex) { return mutex->tryLock() ? kTRUE : kFALSE; }

void lck_mtx_assert(lck_mtx_t* mutex, unsigned type)
{
    const bool owned = mutex && mutex->ownedByCurrentThread();
    if (type == LCK_MTX_ASSERT_OWNED && !owned)
        IOLog("lck_mtx_assert: mutex %p not owned by the current thread\n", static_cast<void*>(mutex));
    else if (type == LCK_MTX_ASSERT_NOTOWNED && owned)
        IOLog("lck_mtx_assert: mutex %p owned by the current thread\n", static_cast<void*>(mutex));
}

lck_spin_t* lck_spin_alloc_init(lck_grp_t*, lck_attr_t*) { return new lck_spin_t; }
void lck_spin_free(lck_spin_t* lock, lck_grp_t*) { delete lock; }
void lck_spin_lock(lck_spin_t* lock) { lock->lock(); }
void lck_spin_unlock(lck_spin_t* lock) { lock->unlock(); }

IOLock* IOLockAlloc() { return new lck_mtx_t; }
void IOLockFree(IOLock* lock) { delete lock; }
void IOLockLock(IOLock* lock) { lock->lock(); }
void IOLockUnlock(IOLock* lock) { lock->unlock(); }
bool IOLockTryLock(IOLock* lock) { return lock->tryLock(); }
lck_mtx_t* IOLockGetMachLock(IOLock* lock) { return lock; }

IOSimpleLock* IOSimpleLockAlloc() { return new lck_spin_t; }
void IOSimpleLockFree(IOSimpleLock* lock) { delete lock; }
void IOSimpleLockInit(IOSimpleLock* lock) { lock->unlock(); }
void IOSimpleLockLock(IOSimpleLock* lock) { lock->lock(); }
void IOSimpleLockUnlock(IOSimpleLock* lock) { lock->unlock(); }
bool IOSimpleLockTryLock(IOSimpleLock* lock) { return lock->tryLock(); }
IOInterruptState IOSimpleLockLockDisableInterrupt(IOSimpleLock* lock)
{
    lock->lock();
    return 0;
}
void IOSimpleLockUnlockEnableInterrupt(IOSimpleLock* lock, IOInterruptState) { lock->unlock(); }

} // namespace KPI
