// The network monitor: shows the computer's connections as they happen and feeds the agent's status item.

#include "FWALogFile.h"
#include "FWMConnectionSet.h"
#include "FWMConnectionsDocument.h"
#include "FWMDataModel.h"
#include "FWMDocumentController.h"
#include "FWMExecutable.h"
#include "FWMMonitorMain.h"
#include "FWMProcessGroup.h"
#include "FWMRunLoopPerformer.h"
#include "FWMSummaryConnection.h"

#include "FWProtectVerifiedProgram.h"

#include "foundation/UserDefaults.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include <QSet>
#include <cstdio>

namespace {

// For tests of the installed product only (FERROWALL_TEST_REPORT_CONNECTIONS set): the live window switched
// on, as a person does in the preferences; after each update of the live model that the shown window follows,
// "live window updated", and each connection the window lists, once, as
// "live window shows <process path> <peer>:<port>", on standard output.
struct LiveWindowReport : FWMPolling {
    NS::Weak<FWMDocumentController> documents;
    QSet<QString> told;

    void poll(const NS::Date&) override
    {
        const auto controller = documents.lock();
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
                told.insert(line), say(line);
        }
        say(QStringLiteral("live window updated"));
    }
    static void say(const QString& line) { std::printf("%s\n", qPrintable(line)), std::fflush(stdout); }
};

} // namespace

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]); // before anything else, as every verified program
    NS::UserDefaults::lockArgumentDomain(); // its preferences come from what it stores, never its command line
    FWMMonitorMainOptions options;
    options.redirectErrorOutput = [] { FWRedirectStandardErrorToLogFile(FWUserDomainMask); };
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).startsWith("x-ferrowall-monitor:"))
            options.urls.append(QString::fromUtf8(argv[i]));
    LiveWindowReport report;
    if (qEnvironmentVariableIsSet("FERROWALL_TEST_REPORT_CONNECTIONS")) {
        options.didFinishLaunching = [&report](FWMDocumentController& documents) {
            report.documents = std::static_pointer_cast<FWMDocumentController>(documents.self());
            if (!FWUserDefaults::sharedInstance()->boolForKey(FWMonitorEnabled))
                FWUserDefaults::sharedInstance()->setBool(true, FWMonitorEnabled);
            FWMDataModel::liveDataModel(); // registered first, so that the model has updated when the report looks
            FWMRegisterForPolling(&report);
        };
        options.willEnd = [&report] { FWMUnregisterForPolling(&report); };
    }
    return FWMMonitorMain(options);
}
