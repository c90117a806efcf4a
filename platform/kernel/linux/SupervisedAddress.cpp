#include "kernel/linux/SupervisedAddress.h"

#include "kernel/linux/SupervisedSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>

namespace KPI {

namespace {

CheckedAddress refused(int error)
{
    CheckedAddress r;
    r.kind = CheckedAddress::Refused;
    r.error = error;
    return r;
}

// The bytes read as an IPv4 address, whatever family they name (the stack reads them so for AF_UNSPEC sends).
CheckedAddress inet4(const void* bytes)
{
    ::sockaddr_in in{};
    std::memcpy(&in, bytes, sizeof in);
    in.sin_family = AF_INET;
    CheckedAddress r;
    r.kind = CheckedAddress::Inet;
    toKernelAddress(reinterpret_cast<const ::sockaddr*>(&in), sizeof in, &r.address);
    return r;
}

// The bytes read as an IPv6 address of `length` bytes (at least the short form); no scope id unless present.
CheckedAddress inet6(const void* bytes, size_t length)
{
    ::sockaddr_in6 in{};
    std::memcpy(&in, bytes, std::min(length, sizeof in));
    CheckedAddress r;
    r.kind = CheckedAddress::Inet;
    toKernelAddress(reinterpret_cast<const ::sockaddr*>(&in), sizeof in, &r.address);
    return r;
}

CheckedAddress unspecified()
{
    CheckedAddress r;
    r.kind = CheckedAddress::Unspecified;
    return r;
}

CheckedAddress connectAddress(int domain, bool stream, int family, const void* bytes, size_t length)
{
    if (family == AF_UNSPEC)
        return unspecified();
    if (domain == AF_INET) {
        if (length < sizeof(::sockaddr_in))
            return refused(EINVAL);
        return family == AF_INET ? inet4(bytes) : refused(EAFNOSUPPORT);
    }
    // An IPv6 datagram socket also associates with an IPv4 peer (unless it is IPv6-only, which the performed
    // call then answers itself).
    if (!stream && family == AF_INET)
        return length < sizeof(::sockaddr_in) ? refused(EINVAL) : inet4(bytes);
    if (length < kShortIPv6Length)
        return refused(EINVAL);
    return family == AF_INET6 ? inet6(bytes, length) : refused(EAFNOSUPPORT);
}

CheckedAddress sendAddress(int domain, int family, const void* bytes, size_t length)
{
    if (domain == AF_INET) {
        if (length < sizeof(::sockaddr_in))
            return refused(EINVAL);
        // AF_UNSPEC is read as IPv4.
        return family == AF_INET || family == AF_UNSPEC ? inet4(bytes) : refused(EAFNOSUPPORT);
    }
    switch (family) {
    case AF_INET6:
        return length < kShortIPv6Length ? refused(EINVAL) : inet6(bytes, length);
    case AF_INET:
        return length < sizeof(::sockaddr_in) ? refused(EINVAL) : inet4(bytes);
    case AF_UNSPEC:
        return unspecified(); // sent as if without an address
    default:
        return refused(EINVAL);
    }
}

CheckedAddress bindAddress(int domain, int family, const void* bytes, size_t length)
{
    if (domain == AF_INET) {
        if (length < sizeof(::sockaddr_in))
            return refused(EINVAL);
        if (family == AF_INET)
            return inet4(bytes);
        ::sockaddr_in in{};
        std::memcpy(&in, bytes, sizeof in);
        // AF_UNSPEC binds only to the any-address, as IPv4.
        return family == AF_UNSPEC && in.sin_addr.s_addr == htonl(INADDR_ANY) ? inet4(bytes) : refused(EAFNOSUPPORT);
    }
    if (length < kShortIPv6Length)
        return refused(EINVAL);
    return family == AF_INET6 ? inet6(bytes, length) : refused(EAFNOSUPPORT);
}

} // namespace

CheckedAddress checkSupervisedAddress(int domain, bool stream, AddressUse use, const void* bytes, size_t length)
{
    if (domain != AF_INET && domain != AF_INET6)
        return refused(EAFNOSUPPORT);
    if (!bytes || length < sizeof(::sa_family_t) || length > sizeof(::sockaddr_storage))
        return refused(EINVAL);
    ::sa_family_t family;
    std::memcpy(&family, bytes, sizeof family);
    switch (use) {
    case AddressUse::Connect: return connectAddress(domain, stream, family, bytes, length);
    case AddressUse::Send: return stream ? refused(EOPNOTSUPP) : sendAddress(domain, family, bytes, length);
    case AddressUse::Bind: return bindAddress(domain, family, bytes, length);
    }
    return refused(EINVAL);
}

socklen_t rebuildSupervisedAddress(const CheckedAddress& checked, ::sockaddr_storage* out)
{
    std::memset(out, 0, sizeof *out);
    switch (checked.kind) {
    case CheckedAddress::Refused: return 0;
    case CheckedAddress::Unspecified: out->ss_family = AF_UNSPEC; return sizeof(::sa_family_t);
    case CheckedAddress::Inet: return fromKernelAddress(reinterpret_cast<const sockaddr*>(&checked.address), out);
    }
    return 0;
}

} // namespace KPI
