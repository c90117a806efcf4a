// The address argument of a supervised program's connect, send or bind, as the kernel host reads it: any bytes,
// any length, for every socket kind. What is recognised must rebuild into an address that reads back the same
// (the host performs the rebuilt one), at a length the stack takes.

#include "kernel/linux/SupervisedAddress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the socket: its family, stream or datagram, and the call.
    const int domain = (data[0] & 1) ? AF_INET6 : AF_INET;
    const bool stream = data[0] & 2;
    const auto use = static_cast<KPI::AddressUse>((data[0] >> 2) % 3);
    const size_t length = size - 1;
    ::sockaddr_storage bytes{};
    std::memcpy(&bytes, data + 1, std::min(length, sizeof bytes)); // the host never reads more than this
    const KPI::CheckedAddress checked = KPI::checkSupervisedAddress(domain, stream, use, &bytes, length);
    ::sockaddr_storage rebuilt;
    const socklen_t rebuiltLength = KPI::rebuildSupervisedAddress(checked, &rebuilt);
    switch (checked.kind) {
    case KPI::CheckedAddress::Refused:
        if (rebuiltLength != 0 || checked.error == 0)
            std::abort();
        break;
    case KPI::CheckedAddress::Unspecified:
        if (rebuiltLength != sizeof(::sa_family_t) || rebuilt.ss_family != AF_UNSPEC)
            std::abort();
        break;
    case KPI::CheckedAddress::Inet: {
        if (rebuiltLength != sizeof(::sockaddr_in) && rebuiltLength != sizeof(::sockaddr_in6))
            std::abort();
        const KPI::CheckedAddress again = KPI::checkSupervisedAddress(domain, stream, use, &rebuilt, rebuiltLength);
        if (again.kind != KPI::CheckedAddress::Inet ||
            std::memcmp(&again.address, &checked.address, sizeof checked.address) != 0)
            std::abort();
        break;
    }
    }
    return 0;
}
