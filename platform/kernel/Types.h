#pragma once
// Scalar types of the kernel interfaces, with the platform's names, and the IOKit return codes that the
// memory-descriptor and work-loop interfaces answer. Opaque platform types are C++ classes declared in the
// headers of their own area (proc, vnode, lck_mtx_t, ...).

#include <cstdint>
#include <sys/types.h>

namespace KPI {

using UInt8 = uint8_t;
using SInt8 = int8_t;
using UInt16 = uint16_t;
using SInt16 = int16_t;
using UInt32 = uint32_t;
using SInt32 = int32_t;
using UInt64 = uint64_t;
using SInt64 = int64_t;
using Boolean = unsigned char;
using boolean_t = int;
using user_addr_t = uint64_t;
using user_size_t = uint64_t;
using vm_address_t = uintptr_t;
using IOByteCount = uint64_t;
using IOOptionBits = uint32_t;
using kern_return_t = int;

inline constexpr boolean_t kTRUE = 1;
inline constexpr boolean_t kFALSE = 0;

// IOKit return codes, with the platform's values.
using IOReturn = kern_return_t;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xe00002bc);
inline constexpr IOReturn kIOReturnNoMemory = static_cast<IOReturn>(0xe00002bd);
inline constexpr IOReturn kIOReturnNoResources = static_cast<IOReturn>(0xe00002be);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xe00002c2);
inline constexpr IOReturn kIOReturnInternalError = static_cast<IOReturn>(0xe00002c9);
inline constexpr IOReturn kIOReturnVMError = static_cast<IOReturn>(0xe00002ca);
inline constexpr IOReturn kIOReturnNotPermitted = static_cast<IOReturn>(0xe00002e2);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xe00002c7);
inline constexpr IOReturn kIOReturnNotReady = static_cast<IOReturn>(0xe00002d8);
inline constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xe00002f0);
inline constexpr IOReturn kIOReturnAborted = static_cast<IOReturn>(0xe00002eb);
inline constexpr IOReturn kIOReturnOffline = static_cast<IOReturn>(0xe00002d1);
inline constexpr IOReturn kIOReturnIsoTooOld = static_cast<IOReturn>(0xe00002ec);

} // namespace KPI
