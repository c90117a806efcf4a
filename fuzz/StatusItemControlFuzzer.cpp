// The arguments the network monitor sends the agent's status item, decoded from the sequential coder as the
// Distributed Objects link decodes them (property-list values and null only), then checked and read by the
// status item's decoders. The input's root is an array of up to two arguments.

#include "FuzzSupport.h"

#include "FWStatusItemControlling.h"

#include "foundation/Null.h"
#include "foundation/Unarchiver.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString error;
    const QVariant root = NS::Unarchiver::unarchivedObjectOfClasses(
        {&NS::Null::classInfo()}, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
    if (!error.isEmpty())
        return 0;
    const QVariantList arguments = root.toList();
    const QVariant first = arguments.value(0), second = arguments.value(1);
    (void)FWStatusItemDecodeTrafficRates(first, second);
    (void)FWStatusItemDecodeNumericalRates(first);
    (void)FWStatusItemDecodeBlockedDate(first);
    if (const auto captures = FWStatusItemDecodeTrafficDumpInfo(first)) {
        for (const QVariant& capture : *captures) {
            const FWStatusItemTrafficDump dump = FWStatusItemReadTrafficDump(capture.toMap());
            (void)(dump.totals[0] + 0 * dump.processName.size());
        }
    }
    return 0;
}
