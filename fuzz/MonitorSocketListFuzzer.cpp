// The kernel extension's socket list as the network monitor reads it (the buffer comes from another
// process): walked by the reader, every delivered entry checked against what the reader promises and then
// applied to a live model, whose levels must agree afterwards.

#include "FuzzSupport.h"

#include "FWMConnectionSet.h"
#include "FWMDataModel.h"
#include "FWMLiveDataSource.h"
#include "FWMPhysicalConnection.h"
#include "FWMSocketListReader.h"

#include "foundation/Clock.h"

#include <cstdlib>

namespace {

NS::Ref<FWMLiveDataSource> gSource;

struct Check : FWMSocketListSink {
    size_t delivered = 0;
    void socketListEntry(const FWMConnectionID& id, const FWMConnectionUpdate& update) override
    {
        if ((id.family != 2 && id.family != 30) || !id.address || id.port < 0 || id.port > 0xFFFF)
            abort();
        if (update.blocked && update.hasTraffic)
            abort();
        if (update.hasTraffic && (update.trafficKind < 1 || update.trafficKind > 3))
            abort();
        ++delivered;
        gSource->connection(id, update, NS::Date::now());
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    NS::Clock::useVirtualTime(800000000.0);
    gSource = NS::make<FWMLiveDataSource>();
    gSource->setSocketListCopier(nullptr);
    gSource->setProcessInfoProvider([](int32_t pid, FWMProcessInfo* info) {
        info->uid = uint32_t(pid % 3 == 0 ? 0 : 500 + pid % 7);
        info->path = QStringLiteral("/usr/bin/tool%1").arg(pid % 5);
        return pid % 11 != 0;
    });
    FWMDataModel::setSharedPreferenceSource([](const QString&) { return QVariant(); });
    FWMDataModel::setMonitorUserID(501);
    gSource->setIsEnabled(true);
    FWMDataSource::setSharedInstance(gSource);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FWMDataModel::liveDataModel()->setFilter(nullptr);
    Check check;
    const FWMSocketListReadResult result = FWMReadSocketList(data, size, check);
    if (result.delivered != check.delivered)
        abort();
    // Twice the same list: the running totals add nothing the second time.
    auto model = FWMDataModel::liveDataModel();
    const auto totalOf = [&] { return model->totalSummaryConnections()->connections()[0]->totalTraffic(); };
    FWMReadSocketList(data, size, check);
    for (int i = 0; i < 3; ++i) {
        NS::Clock::advance(1.0); // the model's clock ticks (histories, reaping) as time passes
    }
    // Every level sums what is below it.
    int64_t logical[2] = {0, 0};
    for (const auto& c : model->logicalConnections()->connections()) {
        logical[0] = FWMSaturatingAdd(logical[0], c->totalTraffic().bytes[0]);
        logical[1] = FWMSaturatingAdd(logical[1], c->totalTraffic().bytes[1]);
    }
    const FWMDataAmounts total = totalOf();
    if (total.bytes[0] != logical[0] || total.bytes[1] != logical[1])
        abort();
    FWMDataModel::flushLiveDataModel();
    return 0;
}
