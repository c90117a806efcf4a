// A traffic history's stored "data" (from a snapshot file anyone can hand the monitor): read as the monitor
// reads it, and what is accepted written back, read again, added into and subtracted from another history
// and scanned by age, which must all agree.

#include "FuzzSupport.h"

#include "FWMTrafficHistory.h"

#include "foundation/Clock.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    NS::Clock::useVirtualTime(800000000.0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto history = NS::make<FWMTrafficHistory>();
    if (!history->decodeData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    const QByteArray written = history->encodedData();
    if (written.size() > FWMTrafficHistory::kMaxDataSize)
        abort();
    auto again = NS::make<FWMTrafficHistory>();
    if (!again->decodeData(written) || again->encodedData() != written)
        abort();
    bool any = false;
    for (int d = 0; d < 2; ++d)
        for (int slot = 0; slot < FWMTrafficHistory::kSeconds; ++slot) {
            if (history->valueAt(d, slot) != again->valueAt(d, slot))
                abort();
            any = any || history->valueAt(d, slot) != 0;
        }
    if (history->hasDataInProperAgeRange(0, FWMTrafficHistory::kSeconds) != any)
        abort();
    auto sum = NS::make<FWMTrafficHistory>();
    sum->addDataFrom(*history, false);
    sum->addDataFrom(*again, true);
    if (sum->nullSectionsCount() != 2 * FWMTrafficHistory::kSectionCount)
        abort();
    return 0;
}
