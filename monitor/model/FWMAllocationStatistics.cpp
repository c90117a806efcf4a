#include "FWMAllocationStatistics.h"

#include "FWMConnectionSet.h"
#include "FWMDNSAddress.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMDataModel.h"
#include "FWMExecutable.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficHistory.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

void FWMPrintAllocationStatistics()
{
    NS::Log(QStringLiteral("#### object allocation statistics: ####"));
    const struct {
        const char* format;
        long count;
    } lines[] = {
        {"            FWMDataModel: %8ld", FWMInstanceCounter<FWMDataModel>::liveInstances()},
        {"        FWMConnectionSet: %8ld", FWMInstanceCounter<FWMConnectionSet>::liveInstances()},
        {"    FWMSummaryConnection: %8ld", FWMSummaryConnection::liveInstanceCount()},
        {"       FWMTrafficHistory: %8ld", FWMTrafficHistory::instanceCount()},
        {"             FWMDNSGroup: %8ld", FWMInstanceCounter<FWMDNSGroup>::liveInstances()},
        {"              FWMDNSName: %8ld", FWMInstanceCounter<FWMDNSName>::liveInstances()},
        {"           FWMDNSAddress: %8ld", FWMInstanceCounter<FWMDNSAddress>::liveInstances()},
        {"         FWMProcessGroup: %8ld", FWMInstanceCounter<FWMProcessGroup>::liveInstances()},
        {"           FWMExecutable: %8ld", FWMInstanceCounter<FWMExecutable>::liveInstances()},
        {"              FWMProcess: %8ld", FWMInstanceCounter<FWMProcess>::liveInstances()},
    };
    for (const auto& line : lines)
        NS::Log(QString::fromLatin1(line.format), line.count);
    NS::NotificationCenter::defaultCenter().post(FWMPrintAllocationStatisticsNotification, nullptr);
    NS::Log(QStringLiteral("#### end statistics ####"));
}
