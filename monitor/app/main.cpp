// The network monitor: shows the computer's connections as they happen and feeds the agent's status item.

#include "FWALogFile.h"
#include "FWMConnectionSet.h"
#include "FWMConnectionsDocument.h"
#include "FWMDataModel.h"
#include "FWMDocumentController.h"
#include "FWMExecutable.h"
#include "FWMMonitorMain.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "foundation/Timer.h"

#include <QSet>
#include <cstdio>

namespace {

// For tests of the installed product only (FERROWALL_TEST_REPORT_CONNECTIONS set): the live window switched
// on, as a person does in the preferences, and each connection it lists, once, on standard output as
// "live window shows <process path> <peer>:<port>".
void reportLiveWindow(FWMDocumentController& documents)
{
    if (!FWUserDefaults::sharedInstance()->boolForKey(FWMonitorEnabled))
        FWUserDefaults::sharedInstance()->setBool(true, FWMonitorEnabled);
    const NS::Weak<FWMDocumentController> weak = std::static_pointer_cast<FWMDocumentController>(documents.self());
    NS::Timer::scheduledTimer(0.2, true, [weak, told = QSet<QString>()](NS::Timer&) mutable {
        const auto controller = weak.lock();
        const auto live = controller ? controller->liveViewDocument() : nullptr;
        if (!live || !live->windowIsVisible())
            return;
        for (const auto& c : live->dataModel()->logicalConnections()->connections()) {
            const auto s = std::static_pointer_cast<FWMSummaryConnection>(c);
            const auto group = s->processGroup();
            const auto exe = group ? group->executable() : nullptr;
            const QString line = QStringLiteral("live window shows %1 %2:%3")
                                     .arg(exe ? exe->path() : QString(), s->displayedPeerName())
                                     .arg(s->port());
            if (!told.contains(line))
                told.insert(line), std::printf("%s\n", qPrintable(line)), std::fflush(stdout);
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    FWMMonitorMainOptions options;
    options.redirectErrorOutput = [] { FWRedirectStandardErrorToLogFile(FWUserDomainMask); };
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).startsWith("x-ferrowall-monitor:"))
            options.urls.append(QString::fromUtf8(argv[i]));
    if (qEnvironmentVariableIsSet("FERROWALL_TEST_REPORT_CONNECTIONS"))
        options.didFinishLaunching = reportLiveWindow;
    return FWMMonitorMain(options);
}
