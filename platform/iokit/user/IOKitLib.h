#pragma once
// The user side of IOKit: find a service by name, open a user client of a type, call its external methods
// by number with scalar and structure arguments, map its client memory, register notification ports, and
// receive the kernel's messages on receive ports (which wake a waiting thread, and whose file descriptor a
// run loop can watch). Objects are named by 32-bit handles, as the platform's ports are.
//
//     mach_port_t master;
//     IOMasterPort(MACH_PORT_NULL, &master);
//     io_service_t service = IOServiceGetMatchingService(master, IOServiceNameMatching("io_quorv_FWNKE"));
//     io_connect_t connect;
//     kern_return_t kr = IOServiceOpen(service, mach_task_self(), 37002, &connect); // the kernel's code
//     IOObjectRelease(service);
//     uint64_t out = 0; uint32_t outCount = 1;
//     kr = IOConnectCallScalarMethod(connect, 14, nullptr, 0, &out, &outCount);
//
// A connection whose kernel side went away answers MACH_SEND_INVALID_DEST to every call; its receive ports
// answer MACH_RCV_PORT_DIED once drained, and its death handler runs once.

#include "iokit/user/IOReturn.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

using mach_port_t = uint32_t;
using io_object_t = mach_port_t;
using io_service_t = io_object_t;
using io_connect_t = io_object_t;
using task_port_t = mach_port_t;
using mach_vm_address_t = uint64_t;
using mach_vm_size_t = uint64_t;
using IOOptionBits = uint32_t;

inline constexpr mach_port_t MACH_PORT_NULL = 0;
inline constexpr io_object_t IO_OBJECT_NULL = 0;
inline constexpr mach_port_t kIOMasterPortDefault = 0;
inline constexpr IOOptionBits kIOMapAnywhere = 0x00000001;

// A received message starts with this header (24 bytes); the kernel's payload follows it.
struct mach_msg_header_t {
    uint32_t msgh_bits;
    uint32_t msgh_size; // header and payload
    mach_port_t msgh_remote_port;
    mach_port_t msgh_local_port; // the receive port
    uint32_t msgh_voucher_port;
    int32_t msgh_id;
};
static_assert(sizeof(mach_msg_header_t) == 24);

// A matching description: services whose name equals `name`.
struct IOMatching {
    std::string name;
};

mach_port_t mach_task_self();
kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);
IOMatching IOServiceNameMatching(const char* name);
// The registered service matching; IO_OBJECT_NULL when there is none or the kernel cannot be reached.
io_service_t IOServiceGetMatchingService(mach_port_t masterPort, IOMatching matching);
kern_return_t IOObjectRelease(io_object_t object);

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type, io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);

kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt);
kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                        uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt);
kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector, const void* inputStruct,
                                        size_t inputStructCnt, void* outputStruct, size_t* outputStructCnt);

// Maps the client memory of `memoryType` (shared with the kernel side) into this process.
kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize, IOOptionBits options);
kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, task_port_t fromTask,
                                   mach_vm_address_t atAddress);

// The kernel side's messages for port `type` of the connection arrive on `port`.
kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference);

// Receive ports.
kern_return_t IOCreateReceivePort(uint32_t msgType, mach_port_t* recvPort);
kern_return_t mach_port_destroy(mach_port_t task, mach_port_t name);
// Gives up a send right. Only receive ports exist here, so this changes nothing (a receive port ends with
// mach_port_destroy); it answers KERN_SUCCESS for any name.
kern_return_t mach_port_deallocate(mach_port_t task, mach_port_t name);
// Readable (poll/epoll) while a message waits on the port or its connection died: a run-loop source.
int IOReceivePortGetFileDescriptor(mach_port_t port);
// Takes the oldest message (header and payload) into `buffer`. Waits up to `timeoutMilliseconds` (-1: no
// limit, 0: do not wait): MACH_RCV_TIMED_OUT. A message longer than `size` stays queued and answers
// MACH_RCV_TOO_LARGE with its size in *received. MACH_RCV_PORT_DIED when no message waits and a connection
// the port serves died; MACH_RCV_INVALID_NAME for an unknown port.
mach_msg_return_t IOReceivePortReceive(mach_port_t port, void* buffer, uint32_t size, uint32_t* received,
                                       int timeoutMilliseconds);

// Connection death.
bool IOConnectIsAlive(io_connect_t connect);
// `handler` runs once, on a transport thread, when the kernel side of the connection goes away (not after
// IOServiceClose). Replaces an earlier handler.
kern_return_t IOConnectSetDeathHandler(io_connect_t connect, std::function<void()> handler);
