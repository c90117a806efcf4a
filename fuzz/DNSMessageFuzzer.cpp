// DNS messages from captured traffic (anyone on the network can send them): read as the daemon's sniffer
// reads them, and what parses entered into a name cache, whose indexes must agree afterwards. The same bytes
// also go through the sniffer as a UDP answer to a query with their own identifier and questions, and as a
// TCP stream cut into two blocks.

#include "FuzzSupport.h"

#include "FWDDNSCache.h"
#include "FWDDNSMessage.h"
#include "FWDDNSSniffer.h"

#include "foundation/Clock.h"

#include <QSet>
#include <cstring>
#include <vector>

namespace {

NS::Ref<FWSniffedPacket> packet(bool outgoing, const uint8_t* data, size_t size, uint16_t protocol)
{
    auto p = NS::make<FWSniffedPacket>();
    FWSniffedPacketHeader& h = p->header();
    h.magic = kFWSniffedPacketMagic;
    h.id = 1;
    h.socketIdent = 3;
    h.protocol = protocol;
    h.mode = outgoing ? kFWSniffModeOutgoing : kFWSniffModeIncoming;
    h.addr[0] = 16;
    h.addr[1] = kFWKFamilyIPv4;
    h.addr[3] = 53;
    h.addr[4] = 192, h.addr[6] = 2, h.addr[7] = 53;
    p->setHeaderComplete(true);
    p->addBytes(data, uint32_t(size));
    return p;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    NS::Clock::useVirtualTime(800000000.0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto cache = NS::make<FWDDNSCache>();
    FWDDNSMessage message;
    if (FWDParseDNSMessage(data, size, &message)) {
        for (const auto& [name, address] : message.addresses)
            cache->addName(name, address);
        for (const auto& [alias, name] : message.aliases)
            cache->addAlias(alias, name);
        for (const auto& [name, address] : message.addresses) {
            // An address lists each of its names once.
            const QStringList names = cache->namesForAddress(address.get());
            if (QSet<QString>(names.cbegin(), names.cend()).size() != names.size())
                abort();
        }
        for (const auto& [alias, name] : message.aliases) {
            cache->removeName(name);
            (void)cache->addressesForDomain(alias);
        }
        cache->removeExpiredNames();
    }

    // Through the sniffer: the bytes as a query (QR cleared) and then as its answer (QR set).
    if (size >= kFWDDNSHeaderSize) {
        auto sniffer = NS::make<FWDDNSSniffer>(53, 17, 0, cache);
        std::vector<uint8_t> query(data, data + size), answer(data, data + size);
        query[2] &= 0x7F;
        answer[2] |= 0x80;
        sniffer->handlePackets({packet(true, query.data(), query.size(), 17)});
        sniffer->handlePackets({packet(false, answer.data(), answer.size(), 17)});

        auto tcp = NS::make<FWDDNSSniffer>(53, 6, 0, cache);
        const size_t cut = data[0] % (size + 1);
        tcp->handlePackets({packet(false, data, cut, 6), packet(false, data + cut, size - cut, 6)});
    }
    return 0;
}
