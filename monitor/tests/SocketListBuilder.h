#pragma once
// Socket lists in the kernel extension's layout, built by hand for the reader's tests.

#include <QByteArray>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

namespace montest {

struct ListEntry {
    uint64_t received = 0, sent = 0, ruleBase = 0, ruleVersion = 0;
    uint8_t family = 2;
    uint8_t length = 16;
    uint16_t port = 443; // host order; stored in network order
    uint8_t address[16] = {17, 1, 2, 3};
    uint32_t pid = 501;
    uint8_t flags = 0x01, state = 6, direction = 2;
};

class SocketListBuilder {
public:
    SocketListBuilder& group(uint32_t socketID, uint16_t protocol, uint16_t localPort, std::vector<ListEntry> entries,
                             std::optional<uint32_t> claimedCount = std::nullopt)
    {
        uint8_t h[20] = {};
        const uint32_t count = claimedCount ? *claimedCount : uint32_t(entries.size());
        std::memcpy(h + 4, &socketID, 4);
        std::memcpy(h + 8, &count, 4);
        std::memcpy(h + 12, &protocol, 2);
        h[14] = uint8_t(localPort >> 8);
        h[15] = uint8_t(localPort);
        bytes.append(reinterpret_cast<const char*>(h), 20);
        for (const ListEntry& e : entries) {
            uint8_t b[68] = {};
            std::memcpy(b, &e.received, 8);
            std::memcpy(b + 8, &e.sent, 8);
            std::memcpy(b + 16, &e.ruleBase, 8);
            std::memcpy(b + 24, &e.ruleVersion, 8);
            b[32] = e.length;
            b[33] = e.family;
            b[34] = uint8_t(e.port >> 8);
            b[35] = uint8_t(e.port);
            if (e.family == 30)
                std::memcpy(b + 40, e.address, 16);
            else
                std::memcpy(b + 36, e.address, 4);
            std::memcpy(b + 60, &e.pid, 4);
            b[64] = e.flags;
            b[65] = e.state;
            b[66] = e.direction;
            bytes.append(reinterpret_cast<const char*>(b), 68);
        }
        return *this;
    }
    QByteArray end(int padding = 24)
    {
        QByteArray out = bytes;
        out.append(QByteArray(20 + padding, '\0'));
        return out;
    }
    QByteArray bytes;
};

inline ListEntry v6Entry(std::initializer_list<uint8_t> address16)
{
    ListEntry e;
    e.family = 30;
    e.length = 28;
    std::memset(e.address, 0, 16);
    size_t i = 0;
    for (uint8_t b : address16)
        e.address[i++] = b;
    return e;
}

} // namespace montest
