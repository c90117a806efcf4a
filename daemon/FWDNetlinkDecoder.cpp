#include "FWDNetlinkDecoder.h"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>

namespace {

constexpr std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

// The attributes that follow a fixed header; `visit` gets type (nesting bit cleared), payload and its length.
bool forEachAttribute(const unsigned char* data, std::size_t length,
                      const std::function<bool(unsigned type, const unsigned char* payload, std::size_t size)>& visit,
                      QString* error)
{
    std::size_t offset = 0;
    while (length - offset >= sizeof(rtattr)) {
        rtattr attribute;
        std::memcpy(&attribute, data + offset, sizeof attribute);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length - offset) {
            if (error)
                *error = QStringLiteral("attribute length %1 at offset %2 does not fit").arg(attribute.rta_len).arg(offset);
            return false;
        }
        if (!visit(attribute.rta_type & NLA_TYPE_MASK, data + offset + sizeof(rtattr), attribute.rta_len - sizeof(rtattr)))
            return false;
        offset += align4(attribute.rta_len);
        if (offset > length)
            break; // the last attribute's padding may be missing
    }
    return true;
}

QString stringAttribute(const unsigned char* payload, std::size_t size)
{
    std::size_t n = 0;
    while (n < size && payload[n])
        ++n;
    return QString::fromUtf8(reinterpret_cast<const char*>(payload), qsizetype(n));
}

bool u32Attribute(const unsigned char* payload, std::size_t size, quint32* value)
{
    if (size < sizeof(quint32))
        return false;
    std::memcpy(value, payload, sizeof(quint32));
    return true;
}

std::size_t addressSize(int family) { return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0; }

// An address attribute must be exactly as long as its family's addresses.
bool addressAttribute(int family, const unsigned char* payload, std::size_t size, QByteArray* out, QString* error,
                      const char* what)
{
    if (size != addressSize(family)) {
        if (error)
            *error = QStringLiteral("%1 of %2 bytes for family %3").arg(QLatin1String(what)).arg(size).arg(family);
        return false;
    }
    *out = QByteArray(reinterpret_cast<const char*>(payload), qsizetype(size));
    return true;
}

bool decodeLink(const unsigned char* body, std::size_t size, FWDNetlinkBatch* batch, QString* error)
{
    ifinfomsg header;
    std::memcpy(&header, body, sizeof header);
    FWDNetworkLink link;
    link.index = quint32(header.ifi_index);
    link.flags = header.ifi_flags;
    link.hardwareType = header.ifi_type;
    const std::size_t fixed = align4(sizeof(ifinfomsg));
    if (size < fixed)
        return true;
    const bool ok = forEachAttribute(
        body + fixed, size - fixed,
        [&](unsigned type, const unsigned char* payload, std::size_t n) {
            if (type == IFLA_IFNAME) {
                link.name = stringAttribute(payload, n);
            } else if (type == IFLA_ADDRESS) {
                if (n > 32) {
                    if (error)
                        *error = QStringLiteral("hardware address of %1 bytes").arg(n);
                    return false;
                }
                link.hardwareAddress = QByteArray(reinterpret_cast<const char*>(payload), qsizetype(n));
            } else if (type == IFLA_LINKINFO) {
                return forEachAttribute(
                    payload, n,
                    [&](unsigned infoType, const unsigned char* info, std::size_t infoSize) {
                        if (infoType == IFLA_INFO_KIND)
                            link.kind = stringAttribute(info, infoSize);
                        return true;
                    },
                    error);
            }
            return true;
        },
        error);
    if (ok)
        batch->links.append(link);
    return ok;
}

bool decodeAddress(const unsigned char* body, std::size_t size, FWDNetlinkBatch* batch, QString* error)
{
    ifaddrmsg header;
    std::memcpy(&header, body, sizeof header);
    if (header.ifa_family != AF_INET && header.ifa_family != AF_INET6)
        return true;
    if (header.ifa_prefixlen > addressSize(header.ifa_family) * 8) {
        if (error)
            *error = QStringLiteral("prefix length %1 for family %2").arg(header.ifa_prefixlen).arg(header.ifa_family);
        return false;
    }
    FWDNetworkAddress address;
    address.family = header.ifa_family;
    address.prefixLength = header.ifa_prefixlen;
    address.interfaceIndex = header.ifa_index;
    QByteArray local, remote;
    const std::size_t fixed = align4(sizeof(ifaddrmsg));
    if (size > fixed) {
        const bool ok = forEachAttribute(
            body + fixed, size - fixed,
            [&](unsigned type, const unsigned char* payload, std::size_t n) {
                if (type == IFA_LOCAL)
                    return addressAttribute(address.family, payload, n, &local, error, "local address");
                if (type == IFA_ADDRESS)
                    return addressAttribute(address.family, payload, n, &remote, error, "address");
                if (type == IFA_LABEL)
                    address.interfaceName = stringAttribute(payload, n);
                return true;
            },
            error);
        if (!ok)
            return false;
    }
    // IFA_LOCAL is the interface's own address where it differs from IFA_ADDRESS (the peer of a
    // point-to-point link); IPv6 and plain IPv4 addresses carry only IFA_ADDRESS.
    if (!local.isEmpty()) {
        address.address = local;
        if (!remote.isEmpty() && remote != local)
            address.peer = remote;
    } else {
        address.address = remote;
    }
    if (address.address.isEmpty())
        return true; // nothing to report
    batch->addresses.append(address);
    return true;
}

bool decodeRoute(const unsigned char* body, std::size_t size, FWDNetlinkBatch* batch, QString* error)
{
    rtmsg header;
    std::memcpy(&header, body, sizeof header);
    if (header.rtm_family != AF_INET && header.rtm_family != AF_INET6)
        return true;
    if (header.rtm_dst_len > addressSize(header.rtm_family) * 8) {
        if (error)
            *error = QStringLiteral("destination length %1 for family %2").arg(header.rtm_dst_len).arg(header.rtm_family);
        return false;
    }
    FWDNetworkRoute route;
    route.family = header.rtm_family;
    route.prefixLength = header.rtm_dst_len;
    route.table = header.rtm_table;
    route.type = header.rtm_type;
    const std::size_t fixed = align4(sizeof(rtmsg));
    if (size > fixed) {
        const bool ok = forEachAttribute(
            body + fixed, size - fixed,
            [&](unsigned type, const unsigned char* payload, std::size_t n) {
                switch (type) {
                case RTA_DST:
                    return addressAttribute(route.family, payload, n, &route.destination, error, "destination");
                case RTA_GATEWAY:
                    return addressAttribute(route.family, payload, n, &route.gateway, error, "gateway");
                case RTA_OIF:
                    return u32Attribute(payload, n, &route.outputInterface) || (error && (*error = "short interface index", false));
                case RTA_PRIORITY:
                    return u32Attribute(payload, n, &route.priority) || (error && (*error = "short priority", false));
                case RTA_TABLE:
                    return u32Attribute(payload, n, &route.table) || (error && (*error = "short table", false));
                default:
                    return true;
                }
            },
            error);
        if (!ok)
            return false;
    }
    batch->routes.append(route);
    return true;
}

bool decodeNeighbour(const unsigned char* body, std::size_t size, FWDNetlinkBatch* batch, QString* error)
{
    ndmsg header;
    std::memcpy(&header, body, sizeof header);
    if (header.ndm_family != AF_INET && header.ndm_family != AF_INET6)
        return true;
    FWDNetworkNeighbour neighbour;
    neighbour.family = header.ndm_family;
    neighbour.interfaceIndex = quint32(header.ndm_ifindex);
    neighbour.state = header.ndm_state;
    const std::size_t fixed = align4(sizeof(ndmsg));
    if (size > fixed) {
        const bool ok = forEachAttribute(
            body + fixed, size - fixed,
            [&](unsigned type, const unsigned char* payload, std::size_t n) {
                if (type == NDA_DST)
                    return addressAttribute(neighbour.family, payload, n, &neighbour.address, error, "neighbour");
                if (type == NDA_LLADDR) {
                    if (n > 32) {
                        if (error)
                            *error = QStringLiteral("link-layer address of %1 bytes").arg(n);
                        return false;
                    }
                    neighbour.hardwareAddress = QByteArray(reinterpret_cast<const char*>(payload), qsizetype(n));
                }
                return true;
            },
            error);
        if (!ok)
            return false;
    }
    if (!neighbour.address.isEmpty())
        batch->neighbours.append(neighbour);
    return true;
}

// The family byte at the start of the message body, for the change kind of an address message.
unsigned addressChange(const unsigned char* body)
{
    return body[0] == AF_INET6 ? FWDNetworkChangeIPv6Addresses : FWDNetworkChangeIPv4Addresses;
}

} // namespace

bool FWDDecodeNetlinkMessages(const void* data, std::size_t length, FWDNetlinkBatch* batch, QString* error)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t offset = 0;
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    while (length - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, bytes + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset)
            return fail(QStringLiteral("message length %1 at offset %2 does not fit").arg(header.nlmsg_len).arg(offset));
        const unsigned char* body = bytes + offset + NLMSG_HDRLEN;
        const std::size_t bodySize = header.nlmsg_len - std::min<std::size_t>(header.nlmsg_len, NLMSG_HDRLEN);
        auto needs = [&](std::size_t n) { return bodySize >= n; };
        bool ok = true;
        switch (header.nlmsg_type) {
        case NLMSG_NOOP:
            break;
        case NLMSG_DONE:
            batch->done = true;
            return true;
        case NLMSG_ERROR: {
            if (!needs(sizeof(int)))
                return fail(QStringLiteral("short error message"));
            int code;
            std::memcpy(&code, body, sizeof code);
            batch->errorCode = code < 0 ? -code : code;
            break;
        }
        case RTM_NEWLINK:
        case RTM_DELLINK:
            if (!needs(sizeof(ifinfomsg)))
                return fail(QStringLiteral("short link message"));
            batch->changes |= FWDNetworkChangeLinks;
            if (header.nlmsg_type == RTM_NEWLINK)
                ok = decodeLink(body, bodySize, batch, error);
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            if (!needs(sizeof(ifaddrmsg)))
                return fail(QStringLiteral("short address message"));
            batch->changes |= addressChange(body);
            if (header.nlmsg_type == RTM_NEWADDR)
                ok = decodeAddress(body, bodySize, batch, error);
            break;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            if (!needs(sizeof(rtmsg)))
                return fail(QStringLiteral("short route message"));
            batch->changes |= FWDNetworkChangeRoutes;
            if (header.nlmsg_type == RTM_NEWROUTE)
                ok = decodeRoute(body, bodySize, batch, error);
            break;
        case RTM_NEWNEIGH:
        case RTM_DELNEIGH:
            if (!needs(sizeof(ndmsg)))
                return fail(QStringLiteral("short neighbour message"));
            batch->changes |= FWDNetworkChangeNeighbours;
            if (header.nlmsg_type == RTM_NEWNEIGH)
                ok = decodeNeighbour(body, bodySize, batch, error);
            break;
        default:
            break; // other messages are not ours to read
        }
        if (!ok)
            return false;
        offset += NLMSG_ALIGN(header.nlmsg_len);
        if (offset > length)
            break;
    }
    if (offset < length && length - offset < sizeof(nlmsghdr) && length - offset > 0)
        return fail(QStringLiteral("%1 trailing bytes").arg(length - offset));
    return true;
}
