#include "kernel/linux/SupervisedMessage.h"

#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

namespace KPI {

bool supervisedControlAllowed(const uint8_t* bytes, size_t length)
{
    size_t at = 0;
    while (at < length) {
        if (length - at < sizeof(cmsghdr))
            return false; // a part of a header
        cmsghdr header;
        std::memcpy(&header, bytes + at, sizeof header);
        if (header.cmsg_len < sizeof(cmsghdr) || header.cmsg_len > length - at)
            return false;
        const bool ok = (header.cmsg_level == IPPROTO_IP &&
                         (header.cmsg_type == IP_PKTINFO || header.cmsg_type == IP_TOS || header.cmsg_type == IP_TTL)) ||
                        (header.cmsg_level == IPPROTO_IPV6 &&
                         (header.cmsg_type == IPV6_PKTINFO || header.cmsg_type == IPV6_HOPLIMIT ||
                          header.cmsg_type == IPV6_TCLASS || header.cmsg_type == IPV6_DONTFRAG)) ||
                        (header.cmsg_level == SOL_UDP && header.cmsg_type == UDP_SEGMENT);
        if (!ok)
            return false;
        const size_t step = CMSG_ALIGN(header.cmsg_len);
        if (step > length - at)
            return at + header.cmsg_len == length; // the last one may go without its padding
        at += step;
    }
    return true;
}

} // namespace KPI
