#pragma once
// The live data source the monitor's benchmarks start from: virtual time, the monitor run by user 501, every
// process owned by that user and named /usr/bin/program<pid>, no socket-list reader (the benchmark feeds the
// source itself). The source is made the shared one and switched on.

#include "FWMDataModel.h"
#include "FWMDataSource.h"
#include "FWMLiveDataSource.h"

#include "foundation/Clock.h"

inline NS::Ref<FWMLiveDataSource> makeBenchmarkLiveSource()
{
    NS::Clock::useVirtualTime(800000000.0);
    FWMDataModel::setSharedPreferenceSource([](const QString&) { return QVariant(); });
    FWMDataModel::setMonitorUserID(501);
    auto source = NS::make<FWMLiveDataSource>();
    source->setSocketListCopier(nullptr);
    source->setProcessInfoProvider([](int32_t pid, FWMProcessInfo* info) {
        info->uid = 501;
        info->path = QStringLiteral("/usr/bin/program%1").arg(pid);
        info->executableType = 1;
        return true;
    });
    return source;
}
