#pragma once
// The kernel side of the events that user clients wait for and of the switches they set: the UI-attention
// channel of the daemon and the agents, the posted monitor event bits, the filter switch, the daemon's
// identity and the kernel message to the daemon. The user clients call these from their external methods.

#include "FWKernelInterface.h"

#include "kernel/Types.h"

#include <cstdint>
#include <sys/types.h>

// Wakes the waiters of a client type: daemon and agent the UI-attention channel, monitor the monitor
// channel (all event bits posted); configuration nothing; other types are logged.
void FWKWakeClientWaiters(uint32_t clientType);
// Method 6 for the daemon and the agents: sleeps (interruptibly, no time limit) until the UI-attention
// channel is woken. kIOReturnAborted when shutting down (or `terminating`), else success with 1 in *result.
// With `seen` (the count of wakes the caller has seen, FWKUIAttentionWakes at its start), a wake that came
// since is not lost: the wait returns at once and the count is brought up to date.
KPI::IOReturn FWKWaitForUIAttention(const volatile uint32_t* terminating, uint64_t* result, uint32_t* seen = nullptr);
uint32_t FWKUIAttentionWakes();
void* FWKUIAttentionChannel();

// Sets every posted monitor event bit and, when a monitor declared interest, wakes the monitor waiters.
void FWKPostMonitorEvent();
uint32_t FWKPostedMonitorEvents();
// Method 6 for a monitor: sleeps (interruptibly) until `monitorBit` is posted, the monitor is terminating or
// the extension shuts down; an interruption ends the wait. A post between the check and the sleep is not lost.
void FWKWaitForMonitorEvent(uint32_t monitorBit, const volatile uint32_t* terminating);
void FWKClearPostedMonitorEvents(uint32_t bits);
void* FWKMonitorChannel();

// Method 16: 1 switches filtering and asking on; 0 switches both off and abandons every pending request.
void FWKSetFilterActive(uint32_t on);
// The daemon's user client started (publishes its pid, clears the notification port) and stopped (only the
// client whose pid is published clears it, and then asking and the port).
void FWKDaemonClientStarted(pid_t pid);
void FWKDaemonClientStopped(pid_t pid);

// The kernel message to the daemon's notification port. The user-client layer installs the sender; without
// a sender or a port nothing is sent.
using FWKKextMessageSender = void (*)(void* port, uint32_t identifier, uint32_t value);
void FWKSetKextMessageSender(FWKKextMessageSender sender);
void FWKSendKextMessage(uint32_t identifier, uint32_t value);
