#pragma once
// Atomic operations on flag words and counters, with the platform's names and results: the arithmetic and
// bit operations answer the value the word had before; compare-and-swap answers whether it stored. All are
// sequentially consistent and never allocate or block.

#include "kernel/Types.h"

namespace KPI {

inline Boolean OSCompareAndSwap(UInt32 oldValue, UInt32 newValue, volatile UInt32* address)
{
    return __atomic_compare_exchange_n(address, &oldValue, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
inline Boolean OSCompareAndSwap64(UInt64 oldValue, UInt64 newValue, volatile UInt64* address)
{
    return __atomic_compare_exchange_n(address, &oldValue, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
inline Boolean OSCompareAndSwapPtr(void* oldValue, void* newValue, void* volatile* address)
{
    return __atomic_compare_exchange_n(address, &oldValue, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

inline SInt32 OSAddAtomic(SInt32 amount, volatile SInt32* address)
{
    return __atomic_fetch_add(address, amount, __ATOMIC_SEQ_CST);
}
inline SInt32 OSIncrementAtomic(volatile SInt32* address) { return OSAddAtomic(1, address); }
inline SInt32 OSDecrementAtomic(volatile SInt32* address) { return OSAddAtomic(-1, address); }
// The platform's counters are often unsigned words; these overloads keep call sites free of casts.
inline UInt32 OSIncrementAtomic(volatile UInt32* address) { return __atomic_fetch_add(address, 1u, __ATOMIC_SEQ_CST); }
inline UInt32 OSDecrementAtomic(volatile UInt32* address) { return __atomic_fetch_sub(address, 1u, __ATOMIC_SEQ_CST); }

inline SInt16 OSAddAtomic16(SInt32 amount, volatile SInt16* address)
{
    return __atomic_fetch_add(address, static_cast<SInt16>(amount), __ATOMIC_SEQ_CST);
}
inline SInt16 OSIncrementAtomic16(volatile SInt16* address) { return OSAddAtomic16(1, address); }
inline SInt16 OSDecrementAtomic16(volatile SInt16* address) { return OSAddAtomic16(-1, address); }
inline UInt16 OSIncrementAtomic16(volatile UInt16* address)
{
    return __atomic_fetch_add(address, static_cast<UInt16>(1), __ATOMIC_SEQ_CST);
}
inline UInt16 OSDecrementAtomic16(volatile UInt16* address)
{
    return __atomic_fetch_sub(address, static_cast<UInt16>(1), __ATOMIC_SEQ_CST);
}

inline SInt64 OSAddAtomic64(SInt64 amount, volatile SInt64* address)
{
    return __atomic_fetch_add(address, amount, __ATOMIC_SEQ_CST);
}
inline SInt64 OSIncrementAtomic64(volatile SInt64* address) { return OSAddAtomic64(1, address); }
inline SInt64 OSDecrementAtomic64(volatile SInt64* address) { return OSAddAtomic64(-1, address); }
inline UInt64 OSIncrementAtomic64(volatile UInt64* address) { return __atomic_fetch_add(address, 1ull, __ATOMIC_SEQ_CST); }

inline UInt32 OSBitOrAtomic(UInt32 mask, volatile UInt32* address)
{
    return __atomic_fetch_or(address, mask, __ATOMIC_SEQ_CST);
}
inline UInt32 OSBitAndAtomic(UInt32 mask, volatile UInt32* address)
{
    return __atomic_fetch_and(address, mask, __ATOMIC_SEQ_CST);
}
inline UInt32 OSBitXorAtomic(UInt32 mask, volatile UInt32* address)
{
    return __atomic_fetch_xor(address, mask, __ATOMIC_SEQ_CST);
}
inline UInt16 OSBitOrAtomic16(UInt32 mask, volatile UInt16* address)
{
    return __atomic_fetch_or(address, static_cast<UInt16>(mask), __ATOMIC_SEQ_CST);
}
inline UInt16 OSBitAndAtomic16(UInt32 mask, volatile UInt16* address)
{
    return __atomic_fetch_and(address, static_cast<UInt16>(mask), __ATOMIC_SEQ_CST);
}
inline UInt8 OSBitOrAtomic8(UInt32 mask, volatile UInt8* address)
{
    return __atomic_fetch_or(address, static_cast<UInt8>(mask), __ATOMIC_SEQ_CST);
}
inline UInt8 OSBitAndAtomic8(UInt32 mask, volatile UInt8* address)
{
    return __atomic_fetch_and(address, static_cast<UInt8>(mask), __ATOMIC_SEQ_CST);
}

// Plain reads and writes of shared words that the kernel code reads without locks.
template <class T> inline T OSReadAtomic(const volatile T* address) { return __atomic_load_n(address, __ATOMIC_SEQ_CST); }
template <class T> inline void OSWriteAtomic(volatile T* address, T value) { __atomic_store_n(address, value, __ATOMIC_SEQ_CST); }

} // namespace KPI
