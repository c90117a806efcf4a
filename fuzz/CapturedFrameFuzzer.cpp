// Frames of the host's packet capture (kernelhost's supervised traffic): the first byte picks the link type,
// the rest is the frame. A decoded payload must lie inside the frame.

#include "FuzzSupport.h"

#include "kernel/linux/CapturedFrame.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const int kLinkTypes[] = {KPI::kLinkTypeLinuxCooked2, KPI::kLinkTypeLinuxCooked, KPI::kLinkTypeRawIPv4,
                                     KPI::kLinkTypeRawIPv6, 12};
    const int linkType = kLinkTypes[data[0] % (sizeof kLinkTypes / sizeof kLinkTypes[0])];
    KPI::CapturedFrame frame;
    if (KPI::decodeCapturedFrame(linkType, data + 1, size - 1, &frame)) {
        if (frame.payload < data + 1 || frame.payload + frame.payloadLength > data + size)
            abort();
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < frame.payloadLength; ++i)
            sum = uint8_t(sum + frame.payload[i]); // every byte of the payload is readable
    }
    return 0;
}
