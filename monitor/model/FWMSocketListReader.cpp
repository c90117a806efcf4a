#include "FWMSocketListReader.h"

#include "foundation/Log.h"

#include <cstring>

namespace {

template <class T> T load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint16_t networkPort(const uint8_t* p)
{
    return uint16_t((uint16_t(p[0]) << 8) | p[1]);
}

} // namespace

FWMSocketListReadResult FWMReadSocketList(const uint8_t* data, size_t size, FWMSocketListSink& sink)
{
    FWMSocketListReadResult result;
    size_t offset = 0;
    // One record of each kind, reused for every entry.
    FWMConnectionID id;
    FWMConnectionUpdate update;
    uint8_t address[16];
    while (offset + kFWMSocketListGroupSize < size) {
        const uint8_t* header = data + offset;
        const uint32_t socketID = load<uint32_t>(header + 4);
        if (socketID == 0)
            break;
        const uint32_t count = load<uint32_t>(header + 8);
        const uint16_t protocol = load<uint16_t>(header + 12);
        const uint16_t localPort = networkPort(header + 14);
        const size_t entries = offset + kFWMSocketListGroupSize;
        if (uint64_t(count) * kFWMSocketListEntrySize > uint64_t(size - entries)) {
            NS::Log("socket list: socket %u claims %u entries, only %u fit; the rest of the list is dropped",
                    socketID, count, unsigned((size - entries) / kFWMSocketListEntrySize));
            ++result.refused;
            break;
        }
        ++result.groups;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = data + entries + size_t(i) * kFWMSocketListEntrySize;
            const uint8_t flags = e[64];
            const uint8_t state = e[65];
            const uint8_t direction = e[66];
            const int32_t pid = load<int32_t>(e + 60);
            if ((flags & 0x1F) == 0 || (pid == 0 && protocol == 6 && state == 0)) {
                ++result.skipped;
                continue;
            }
            const uint8_t* sa = e + 32;
            const uint8_t length = sa[0];
            const uint8_t family = sa[1];
            if (!((family == 2 && length >= 8 && length <= 28) || (family == 30 && length >= 24 && length <= 28))) {
                NS::Log("socket list: socket %u has a peer of family %d and length %d; entry refused", socketID,
                        int(family), int(length));
                ++result.refused;
                continue;
            }
            id.family = family;
            if (family == 30) {
                std::memcpy(address, sa + 8, 16);
                static const uint8_t zeros[12] = {};
                const bool low8Zero = std::memcmp(address, zeros, 8) == 0;
                const bool compatible = low8Zero && std::memcmp(address + 8, zeros, 4) == 0
                                        && !(address[12] == 0 && address[13] == 0 && address[14] == 0
                                             && (address[15] == 0 || address[15] == 1));
                const bool mapped = low8Zero && address[8] == 0 && address[9] == 0 && address[10] == 0xFF
                                    && address[11] == 0xFF;
                if (compatible || mapped) {
                    std::memmove(address, address + 12, 4);
                    id.family = 2;
                } else if (address[0] == 0xFE && address[1] == 0x80) {
                    address[2] = 0;
                    address[3] = 0;
                }
            } else {
                std::memcpy(address, sa + 4, 4);
            }
            id.protocol = protocol;
            id.socketID = int32_t(socketID);
            id.address = address;
            id.port = direction == 1 ? localPort : networkPort(sa + 2);

            update = FWMConnectionUpdate{};
            update.hasConnectedState = true;
            // A closed entry keeps the state its socket had before the close; closed is not connected.
            update.connected = state > 5 && !(flags & 0x08);
            update.hasDirection = direction == 1 || direction == 2;
            update.incoming = direction == 1;
            update.hasRuleID = true;
            update.ruleBaseIdentifier = load<uint64_t>(e + 16);
            update.ruleVersion = load<uint64_t>(e + 24);
            update.hasPID = true;
            update.pid = pid;
            if (flags & 0x02) {
                update.blocked = true;
            } else if (flags & 0x11) {
                update.hasTraffic = true;
                update.received = load<uint64_t>(e);
                update.sent = load<uint64_t>(e + 8);
                switch (flags & 0x11) {
                case 0x01: update.trafficKind = FWMTrafficRunningTotals; break;
                case 0x11: update.trafficKind = FWMTrafficFinalTotals; break;
                default: update.trafficKind = FWMTrafficCountersReset; break;
                }
            }
            sink.socketListEntry(id, update);
            ++result.delivered;
        }
        offset = entries + size_t(count) * kFWMSocketListEntrySize;
    }
    return result;
}
