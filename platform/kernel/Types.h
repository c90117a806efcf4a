#pragma once
// Scalar types of the kernel interfaces, with the platform's names, and the IOKit return codes that the
// memory-descriptor and work-loop interfaces answer. Opaque platform types are C++ classes declared in the
// headers of their own area (proc, vnode, lck_mtx_t, ...).

#include <cstdint>
#include <sys/types.h>

#include "kernel/IOReturn.h"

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
using ::kern_return_t; // one definition, with the return codes (kernel/IOReturn.h)

inline constexpr boolean_t kTRUE = 1;
inline constexpr boolean_t kFALSE = 0;

// IOKit return codes, with the platform's values (one definition, shared with the user side).
using ::IOReturn;
using ::kIOReturnSuccess;
using ::kIOReturnError;
using ::kIOReturnNoMemory;
using ::kIOReturnNoResources;
using ::kIOReturnIPCError;
using ::kIOReturnNoDevice;
using ::kIOReturnNotPrivileged;
using ::kIOReturnBadArgument;
using ::kIOReturnExclusiveAccess;
using ::kIOReturnUnsupported;
using ::kIOReturnVMError;
using ::kIOReturnInternalError;
using ::kIOReturnIOError;
using ::kIOReturnNotOpen;
using ::kIOReturnBusy;
using ::kIOReturnTimeout;
using ::kIOReturnOffline;
using ::kIOReturnNotReady;
using ::kIOReturnNotAttached;
using ::kIOReturnNoSpace;
using ::kIOReturnMessageTooLarge;
using ::kIOReturnNotPermitted;
using ::kIOReturnUnderrun;
using ::kIOReturnOverrun;
using ::kIOReturnAborted;
using ::kIOReturnNotResponding;
using ::kIOReturnIsoTooOld;
using ::kIOReturnNotFound;

} // namespace KPI
