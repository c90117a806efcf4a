#pragma once
// The interface of the example kernel extension used by the tests of the user-client transport and of the
// kernel host: its bundle, service name, client types and external methods.

#include <cstdint>

namespace ExampleKext {

inline constexpr const char* kBundleIdentifier = "io.quorv.iokit.example";
inline constexpr const char* kBundleVersion = "2.5";
inline constexpr const char* kServiceName = "IOExampleService";

enum ClientType : uint32_t {
    kTypeNormal = 1,
    kTypeOldStyle = 2,  // methods found by index (getTargetAndMethodForIndex)
    kTypeRefused = 13,  // initWithTask refuses: the open fails with kIOReturnNotPermitted
};

enum Selector : uint32_t {
    kMethodAdd = 0,          // scalar in 2, scalar out 1: the sum
    kMethodEcho = 1,         // structure in 16, structure out 16: the bytes reversed
    kMethodWhoAmI = 2,       // scalar out 3: proc_selfpid, the caller's uid, the opener's pid
    kMethodWait = 3,         // scalar out 1: blocks until kMethodWake; its value (kIOReturnAborted at close)
    kMethodWake = 4,         // scalar in 1: wakes the waiters of kMethodWait with the value
    kMethodEchoRuns = 5,     // scalar out 1: how often kMethodEcho actually ran
    kMethodSendMessage = 6,  // scalar in 2 (id, value): a message on notification port type 0
    kMethodEnqueue = 7,      // structure in (any size): an entry of the data queue (kIOReturnNoSpace when full)
    kMethodClientCounts = 8, // scalar out 2: user clients opened, user clients closed
    kMethodRefuseUnload = 9, // scalar in 1: the stop entry refuses while non-zero
    kMethodSleepers = 10,    // scalar out 1: threads asleep in kMethodWait
    kMethodCount = 11,
};

// Old-style methods of kTypeOldStyle clients.
enum OldStyleIndex : uint32_t {
    kOldMethodAnswer = 0,  // scalar in 0, scalar out 1: 42
    kOldMethodReverse = 1, // structure in 8, structure out 8: the bytes reversed
    kOldMethodCount = 2,
};

inline constexpr uint32_t kPortMessages = 0;  // registerNotificationPort type of kMethodSendMessage
inline constexpr uint32_t kPortDataQueue = 1; // the data queue's notification port
inline constexpr uint32_t kMemoryDataQueue = 0;
inline constexpr uint32_t kQueueEntries = 40;
inline constexpr uint32_t kQueueEntrySize = 4096;

} // namespace ExampleKext
