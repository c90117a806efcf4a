// A netfilter queue message with the first packet of a connection, as the system-wide driver decodes it before
// it looks for the packet's owner.

#include "kernel/linux/QueuedPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> message(data, data + size); // exact length, so reads past it are caught
    KPI::QueuedPacket packet;
    if (!KPI::decodeQueuedPacket(message.data(), message.size(), &packet)) {
        volatile bool passes = KPI::passesAsLinkControl(packet); // what the driver asks of what does not decode
        (void)passes;
        return 0;
    }
    ::sockaddr_storage local;
    ::sockaddr_storage remote;
    socklen_t localLength = 0;
    socklen_t remoteLength = 0;
    KPI::packetEnds(packet, &local, &localLength, &remote, &remoteLength);
    if (packet.payloadLength) {
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < packet.payloadLength; ++i)
            sum = uint8_t(sum + packet.payload[i]);
    }
    return 0;
}
