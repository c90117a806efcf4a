#pragma once
// The frames that travel between a user-client connection and the kernel host over Unix SOCK_SEQPACKET
// sockets (one frame per packet, little-endian, fixed layouts). Shared by the user side and the server.
//
// Sockets of one connection:
// - the lookup socket: a fresh connection to the host's socket that asks once whether a service is
//   registered (kLookup -> kReply) and is closed;
// - the main socket: a fresh connection that opens a user client (kOpen -> kReply). Afterwards it carries
//   the kernel's asynchronous messages (kMessage) to the client, and the client's kAttach frames, each with
//   one socket (SCM_RIGHTS) that becomes a call channel of the same user client. Its end is the death of
//   the connection for both sides;
// - call channels: one per calling thread of each process that uses the connection (a child process that
//   inherited the connection makes its own). Each carries one request and its reply at a time, so a
//   blocking method blocks only its own thread. Requests: kCall, kSetPort, kMapMemory (the reply carries
//   the memory's file descriptor), kClose.
// Every request carries the sender's credentials (SCM_CREDENTIALS, checked by the Linux kernel), so the
// kernel side learns the calling process per call, not the opener.

#include "iokit/user/IOReturn.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace IOKitWire {

inline constexpr uint32_t kMagic = 0x314b5746; // "FWK1"
inline constexpr uint32_t kMaxScalars = 16;
inline constexpr uint32_t kMaxStructureSize = 16384; // inline structure input or output of one call
inline constexpr uint32_t kMaxNameLength = 128;
inline constexpr uint32_t kMaxMessageBody = 4096;
inline constexpr size_t kMaxFrame = 64 * 1024; // receive buffer; a longer packet is refused

enum Kind : uint16_t {
    kLookup = 1,
    kOpen = 2,
    kAttach = 3,
    kCall = 4,
    kSetPort = 5,
    kMapMemory = 6,
    kClose = 7,
    kReply = 8,
    kMessage = 9,
};

struct Header {
    uint32_t magic;
    uint16_t kind;
    uint16_t reserved;
};

struct NameRequest { // kLookup and kOpen; the name follows
    Header header;
    uint32_t type; // kOpen: the client type
    uint32_t nameLength;
};

struct CallRequest { // scalars (u64) follow, then the structure input
    Header header;
    uint32_t selector;
    uint32_t scalarInputCount;
    uint32_t structureInputSize;
    uint32_t scalarOutputCount;   // room the caller has
    uint32_t structureOutputSize; // room the caller has
    uint32_t reserved;
    uint64_t reserved2;
};

struct SetPortRequest {
    Header header;
    uint32_t type;
    uint32_t reserved;
    uint64_t reference;
};

struct MapRequest {
    Header header;
    uint32_t type;
    uint32_t options;
};

struct Reply { // kCall: scalars follow, then the structure output
    Header header;
    int32_t result;
    uint32_t scalarOutputCount;
    uint32_t structureOutputSize;
    uint32_t reserved;
    uint64_t value; // kMapMemory: the size of the memory whose descriptor comes with the reply
};

struct Message { // the body follows
    Header header;
    uint32_t portType;
    int32_t messageID;
    uint32_t bodySize;
    uint32_t reserved;
};

static_assert(sizeof(Header) == 8 && sizeof(NameRequest) == 16 && sizeof(CallRequest) == 40);
static_assert(sizeof(SetPortRequest) == 24 && sizeof(MapRequest) == 16 && sizeof(Reply) == 32);
static_assert(sizeof(Message) == 24);

inline Header header(Kind kind) { return Header{kMagic, kind, 0}; }

struct Credentials {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

// Sends one packet with the caller's credentials and, when `fd` >= 0, one file descriptor. Retries on EINTR;
// false on any other failure (the peer is gone). Never raises SIGPIPE.
bool sendPacket(int socket, const void* data, size_t size, int fd = -1, bool dontWait = false);
// Receives one packet into `buffer`. Answers its size; 0 when the peer closed; -1 on error; -2 when the packet
// was longer than `capacity` (it is dropped). Credentials and a passed descriptor are stored when present
// (-1 / unset otherwise); extra descriptors are closed.
ssize_t receivePacket(int socket, void* buffer, size_t capacity, Credentials* credentials = nullptr,
                      int* fd = nullptr);

// "<root>/var/run/ferrowall", root = $FERROWALL_ROOT or "/".
std::string runDirectory();
std::string ioKitSocketPath();   // the user-client socket of the kernel host
std::string controlSocketPath(); // kextload / kextunload / kextstat

} // namespace IOKitWire
