#pragma once
// Return codes of the IOKit interfaces, with the platform's numeric values (system 0x38, common subsystem),
// and the message-layer codes that a dead or full connection answers. Shared by the user side and the
// kernel side (the kernel interfaces re-export them in namespace KPI), so both compare the same numbers.
// Plain constants only: programs include this without linking any kernel code.

#include <cstdint>

using kern_return_t = int;
using IOReturn = kern_return_t;
using mach_msg_return_t = kern_return_t;

inline constexpr kern_return_t KERN_SUCCESS = 0;

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xe00002bc);
inline constexpr IOReturn kIOReturnNoMemory = static_cast<IOReturn>(0xe00002bd);
inline constexpr IOReturn kIOReturnNoResources = static_cast<IOReturn>(0xe00002be);
inline constexpr IOReturn kIOReturnIPCError = static_cast<IOReturn>(0xe00002bf);
inline constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xe00002c0);
inline constexpr IOReturn kIOReturnNotPrivileged = static_cast<IOReturn>(0xe00002c1);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xe00002c2);
inline constexpr IOReturn kIOReturnExclusiveAccess = static_cast<IOReturn>(0xe00002c5);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xe00002c7);
inline constexpr IOReturn kIOReturnVMError = static_cast<IOReturn>(0xe00002c8);
inline constexpr IOReturn kIOReturnInternalError = static_cast<IOReturn>(0xe00002c9);
inline constexpr IOReturn kIOReturnIOError = static_cast<IOReturn>(0xe00002ca);
inline constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xe00002cd);
inline constexpr IOReturn kIOReturnBusy = static_cast<IOReturn>(0xe00002d5);
inline constexpr IOReturn kIOReturnTimeout = static_cast<IOReturn>(0xe00002d6);
inline constexpr IOReturn kIOReturnOffline = static_cast<IOReturn>(0xe00002d7);
inline constexpr IOReturn kIOReturnNotReady = static_cast<IOReturn>(0xe00002d8);
inline constexpr IOReturn kIOReturnNotAttached = static_cast<IOReturn>(0xe00002d9);
inline constexpr IOReturn kIOReturnNoSpace = static_cast<IOReturn>(0xe00002db);
inline constexpr IOReturn kIOReturnMessageTooLarge = static_cast<IOReturn>(0xe00002e1);
inline constexpr IOReturn kIOReturnNotPermitted = static_cast<IOReturn>(0xe00002e2);
inline constexpr IOReturn kIOReturnUnderrun = static_cast<IOReturn>(0xe00002e7);
inline constexpr IOReturn kIOReturnOverrun = static_cast<IOReturn>(0xe00002e8);
inline constexpr IOReturn kIOReturnAborted = static_cast<IOReturn>(0xe00002eb);
inline constexpr IOReturn kIOReturnNotResponding = static_cast<IOReturn>(0xe00002ed);
inline constexpr IOReturn kIOReturnIsoTooOld = static_cast<IOReturn>(0xe00002ee);
inline constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xe00002f0);

// Message-layer results. A call on a connection whose other side is gone answers MACH_SEND_INVALID_DEST, as
// a send to a dead port does on the platform; receives on a port whose connection died answer
// MACH_RCV_PORT_DIED.
inline constexpr mach_msg_return_t MACH_MSG_SUCCESS = 0;
inline constexpr mach_msg_return_t MACH_SEND_INVALID_DEST = 0x10000003;
inline constexpr mach_msg_return_t MACH_SEND_TIMED_OUT = 0x10000004;
inline constexpr mach_msg_return_t MACH_RCV_INVALID_NAME = 0x10004002;
inline constexpr mach_msg_return_t MACH_RCV_TIMED_OUT = 0x10004003;
inline constexpr mach_msg_return_t MACH_RCV_TOO_LARGE = 0x10004004;
inline constexpr mach_msg_return_t MACH_RCV_PORT_DIED = 0x10004009;

// What a code means, in words a log reader can act on ("" for a code not listed here).
constexpr const char* IOReturnDescription(kern_return_t code)
{
    switch (code) {
    case kIOReturnSuccess: return "success";
    case kIOReturnError: return "general error";
    case kIOReturnNoMemory: return "out of memory";
    case kIOReturnNoResources: return "out of resources";
    case kIOReturnIPCError: return "message error";
    case kIOReturnNoDevice: return "no such service";
    case kIOReturnNotPrivileged: return "not privileged";
    case kIOReturnBadArgument: return "bad argument";
    case kIOReturnExclusiveAccess: return "already open by another client";
    case kIOReturnUnsupported: return "not supported";
    case kIOReturnVMError: return "memory could not be read";
    case kIOReturnInternalError: return "internal error";
    case kIOReturnIOError: return "input/output error";
    case kIOReturnNotOpen: return "not open";
    case kIOReturnBusy: return "busy";
    case kIOReturnTimeout: return "timed out";
    case kIOReturnOffline: return "offline";
    case kIOReturnNotReady: return "not ready";
    case kIOReturnNotAttached: return "not attached";
    case kIOReturnNoSpace: return "no space";
    case kIOReturnMessageTooLarge: return "message too large";
    case kIOReturnNotPermitted: return "not permitted";
    case kIOReturnUnderrun: return "underrun";
    case kIOReturnOverrun: return "overrun";
    case kIOReturnAborted: return "aborted";
    case kIOReturnNotResponding: return "not responding";
    case kIOReturnIsoTooOld: return "too old";
    case kIOReturnNotFound: return "not found";
    case MACH_SEND_INVALID_DEST: return "the other side of the connection is gone";
    case MACH_SEND_TIMED_OUT: return "sending timed out";
    case MACH_RCV_INVALID_NAME: return "no such port";
    case MACH_RCV_TIMED_OUT: return "receiving timed out";
    case MACH_RCV_TOO_LARGE: return "message too large to receive";
    case MACH_RCV_PORT_DIED: return "the connection died";
    default: return "";
    }
}
