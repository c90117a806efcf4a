#pragma once
// Locks of the kernel interfaces: sleepable mutexes (lck_mtx_t; IOLock is the same object, so an IOLock can
// be the mutex of msleep) and spin locks (lck_spin_t; IOSimpleLock is the same object). Lock groups and
// attributes exist so code reads like the platform's; they carry no behaviour here.
//
// Locking and unlocking never allocate. A mutex remembers its owner so lck_mtx_assert can check it and so a
// sleep can verify that its caller holds the mutex it hands over.

#include "kernel/Types.h"

#include <atomic>
#include <mutex>

namespace KPI {

struct lck_grp_attr_t {};
struct lck_attr_t {};
struct lck_grp_t {
    char name[64];
};

class lck_mtx_t {
public:
    void lock();
    void unlock();
    bool tryLock();
    bool ownedByCurrentThread() const;

private:
    std::mutex m_mutex;
    std::atomic<const void*> m_owner{nullptr};
};

class lck_spin_t {
public:
    void lock();
    void unlock() { m_flag.store(false, std::memory_order_release); }
    bool tryLock() { return !m_flag.exchange(true, std::memory_order_acquire); }

private:
    std::atomic<bool> m_flag{false};
};

using IOLock = lck_mtx_t;
using IOSimpleLock = lck_spin_t;
using IOInterruptState = int;

lck_grp_attr_t* lck_grp_attr_alloc_init();
void lck_grp_attr_free(lck_grp_attr_t* attr);
lck_grp_t* lck_grp_alloc_init(const char* name, lck_grp_attr_t* attr);
void lck_grp_free(lck_grp_t* group);
lck_attr_t* lck_attr_alloc_init();
void lck_attr_free(lck_attr_t* attr);

lck_mtx_t* lck_mtx_alloc_init(lck_grp_t* group, lck_attr_t* attr);
void lck_mtx_free(lck_mtx_t* mutex, lck_grp_t* group);
void lck_mtx_lock(lck_mtx_t* mutex);
void lck_mtx_unlock(lck_mtx_t* mutex);
boolean_t lck_mtx_try_lock(lck_mtx_t* mutex);
enum : unsigned { LCK_MTX_ASSERT_OWNED = 1, LCK_MTX_ASSERT_NOTOWNED = 2 };
// Logs to the kernel log when the assertion does not hold (the platform panics; we keep running).
void lck_mtx_assert(lck_mtx_t* mutex, unsigned type);

lck_spin_t* lck_spin_alloc_init(lck_grp_t* group, lck_attr_t* attr);
void lck_spin_free(lck_spin_t* lock, lck_grp_t* group);
void lck_spin_lock(lck_spin_t* lock);
void lck_spin_unlock(lck_spin_t* lock);

IOLock* IOLockAlloc();
void IOLockFree(IOLock* lock);
void IOLockLock(IOLock* lock);
void IOLockUnlock(IOLock* lock);
bool IOLockTryLock(IOLock* lock);
lck_mtx_t* IOLockGetMachLock(IOLock* lock);

IOSimpleLock* IOSimpleLockAlloc();
void IOSimpleLockFree(IOSimpleLock* lock);
void IOSimpleLockInit(IOSimpleLock* lock);
void IOSimpleLockLock(IOSimpleLock* lock);
void IOSimpleLockUnlock(IOSimpleLock* lock);
bool IOSimpleLockTryLock(IOSimpleLock* lock);
// The interrupt-disabling forms: there are no interrupts here, so they lock and answer a dummy state.
IOInterruptState IOSimpleLockLockDisableInterrupt(IOSimpleLock* lock);
void IOSimpleLockUnlockEnableInterrupt(IOSimpleLock* lock, IOInterruptState state);

} // namespace KPI
