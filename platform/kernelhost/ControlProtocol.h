#pragma once
// The control socket of the kernel host (kextload, kextunload, kextstat, simulated connects): SOCK_SEQPACKET, one request and
// one reply per connection. Request: a ControlRequest, then its text argument (a bundle path or a bundle
// identifier). Reply: a ControlReply (status 0 = done, else an error number), then text: a message, or for
// kStat one line per loaded extension: tag, references, address, size, identifier, version, separated by
// tabs. Loading and unloading are allowed only to root and the kernel host's own user, and only they see
// the load addresses (0 for everyone else). A connection whose request does not come within 5 seconds is
// dropped; one user has at most a few connections at once, with room kept for root.

#include <cstdint>
#include <string>

namespace KernelHost {

inline constexpr uint32_t kControlMagic = 0x314c5443; // "CTL1"
inline constexpr size_t kMaxControlArgument = 4096;

enum ControlOperation : uint32_t {
    kControlLoad = 1,
    kControlUnloadPath = 2,
    kControlUnloadIdentifier = 3,
    kControlStat = 4,
    // Root (or the host's own user) only: a simulated outgoing TCP connect made for a running process, with the
    // argument "PID ADDRESS PORT" (an IPv4 or IPv6 literal). The reply comes at once ("connect N"); the outcome
    // is logged when the connect ends: "kernelhost: simulated connect N: <error number>" (0 when it passed).
    // Tests use it to hold a connection in a host of its own.
    kControlSimulateConnect = 5,
};

struct ControlRequest {
    uint32_t magic;
    uint32_t operation;
    uint32_t argumentLength;
    uint32_t reserved;
};

struct ControlReply {
    uint32_t magic;
    int32_t status;
    uint32_t textLength;
    uint32_t reserved;
};

struct LoadedKext {
    uint32_t tag = 0;
    uint32_t references = 0;
    uintptr_t address = 0;
    size_t size = 0;
    std::string identifier;
    std::string version;
    std::string path;
};

// kextstat's header line and the line of one extension (no newline), in the platform's layout:
// "Index Refs Address Size Wired Name (Version)".
std::string kextstatHeader();
std::string kextstatLine(const LoadedKext& kext);

// Client side: sends one request and waits for the reply. False when the host cannot be reached (message in
// *text).
bool controlRequest(ControlOperation operation, const std::string& argument, int* status, std::string* text);

} // namespace KernelHost
