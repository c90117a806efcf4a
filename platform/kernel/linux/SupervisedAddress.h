#pragma once
// The address argument of a supervised program's connect, send or bind, read as the Linux stack reads it for a
// socket of the given family and kind: every length and family the stack accepts is recognised (a 24-byte IPv6
// address without a scope id, an IPv4 datagram sent to AF_UNSPEC, an IPv4 address given to an IPv6 datagram
// socket), and what it would refuse answers the errno it would answer. The kernel host decides the call on the
// result and performs it with an address rebuilt from it (rebuild()), never with the program's bytes: what was
// checked is what is performed.

#include "kernel/Socket.h"

#include <sys/socket.h>

namespace KPI {

enum class AddressUse {
    Connect,  // connect, and the connect of a TCP fast-open send
    Send,     // the destination of a datagram send
    Bind,
};

struct CheckedAddress {
    enum Kind {
        Refused,     // the stack would answer `error`
        Unspecified, // connect: dissolve the association; send: no destination (the connected peer)
        Inet,        // `address` holds an IPv4 or IPv6 address in the kernel records' form
    };
    Kind kind = Refused;
    int error = 0; // a Linux errno, for Refused
    sockaddr_storage address{};
};

// The shortest IPv6 address the stack takes: RFC 2133's layout, without the scope id.
inline constexpr size_t kShortIPv6Length = 24;

// `domain` is the socket's Linux domain (AF_INET / AF_INET6), `stream` true for TCP and MPTCP, false for UDP and
// UDP-Lite. `bytes` / `length` are the program's address as read from its memory (length as the program gave it).
CheckedAddress checkSupervisedAddress(int domain, bool stream, AddressUse use, const void* bytes, size_t length);

// The Linux address to perform the call with: the Inet address rebuilt in Linux's layout (full length), or for
// Unspecified a bare AF_UNSPEC address. Answers the length to pass; 0 for Refused.
socklen_t rebuildSupervisedAddress(const CheckedAddress& checked, ::sockaddr_storage* out);

} // namespace KPI
