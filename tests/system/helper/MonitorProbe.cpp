// The network monitor program with a test driver around it, for the system tests: it runs exactly as the
// shipped monitor (FWMMonitorMain) and, once launched, reports on its standard output:
//     "live window <0|1>"                  once the program has opened its live document: whether its window
//                                          shows (the driver turns the shared preference MonitorEnabled on,
//                                          as a user does in the preferences, when it is off)
//     "cycle <n> <seen 0|1>"               after every update of the live model (each tick of the model's
//                                          one-second clock): whether it holds a connection
//                                          of a process whose path contains MATCH to port PORT
//     "seen <path> <peer>:<port>"          the first time it does
//     "traffic <up> <down> connected <0|1> connects <n> graph <up> <down>"
//                                          after every update that holds it: its total bytes sent and
//                                          received, whether the inspector shows it connected, its
//                                          successful connects, and what the traffic graph has of it (bytes
//                                          of the last 60 completed seconds in each direction)
//     "window list <connections view|other>" once the live window exists: what its connection list is
// and then (unless SNAPSHOT is "-") makes a snapshot of the live document, saves it through the save panel
// (answered by a script) to SNAPSHOT, opens that file as a document of its own and prints
//     "snapshot saved" and "snapshot equal" or "snapshot differs <duplicate> | <reopened>".
// With CAPTURE, it then captures the traffic of the program of that connection into the pcap file CAPTURE,
// as the connection list's capture command does once its file is chosen, and prints
//     "capture started"                    once the capture runs ("capture refused" when the network filter
//                                          takes none, "capture without data" when its packets would carry
//                                          only their data's length: then no file is written)
//     "capture bytes <received> <sent>"    at the first update after packets were written, and then ends the
//                                          capture ("capture closed": the file is complete)
// With "until-stop" after CAPTURE the capture runs on, "capture bytes ..." is printed at every update that
// changed them, and the capture ends once a file named CAPTURE.stop exists; then
//     "capture closed missing <packets cut short> <bytes missing> <packets dropped>"
//
// The driver shows loopback connections in the live window and in the status item's totals (the programs of
// the system tests talk over loopback), and switches the status item's traffic meter and rates on.
//
//     monitor_probe MATCH PORT SNAPSHOT [CAPTURE [until-stop]]

#include "MonitorDriverReports.h"

#include "FWMConnectionSet.h"
#include "FWMConnectionsDocument.h"
#include "FWMConnectionsView.h"
#include "FWMConnectionsWindowController.h"
#include "FWMDataModel.h"
#include "FWMDocumentController.h"
#include "FWMExecutable.h"
#include "FWMPredicate.h"
#include "FWMMonitorMain.h"
#include "FWMProcessGroup.h"
#include "FWMRunLoopPerformer.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficDump.h"
#include "FWMTrafficHistory.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "appkit/ScriptedResponder.h"
#include "foundation/Error.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <QFile>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// What a snapshot shows, one sorted line per connection.
QStringList describe(const FWMDataModel& model)
{
    QStringList lines;
    for (const auto& c : model.logicalConnections()->connections()) {
        auto s = std::static_pointer_cast<FWMSummaryConnection>(c);
        lines << QStringLiteral("%1 %2:%3 %4/%5 c%6")
                     .arg(pathOf(*s), s->displayedPeerName())
                     .arg(s->port())
                     .arg(s->totalTraffic().bytes[0])
                     .arg(s->totalTraffic().bytes[1])
                     .arg(s->totalConnectCount());
    }
    lines.sort();
    return lines;
}

struct Driver : FWMPolling {
    QString match;
    int port = 0;
    QString snapshotPath;
    QString capturePath;
    bool captureUntilStop = false;
    int64_t toldCaptured = -1;
    NS::Ref<FWMSummaryConnection> matched;
    NS::Ref<FWMTrafficDump> capture;
    int cycle = 0;
    bool seen = false;
    bool toldLive = false;
    bool toldWindowList = false;
    NS::Ref<FWMDocumentController> documents;

    // Called after the live model's own update, on every tick of the model's clock.
    void poll(const NS::Date&) override
    {
        auto live = documents ? documents->liveViewDocument() : nullptr;
        if (live && !toldLive) {
            toldLive = true;
            showLoopback();
            say(QStringLiteral("live window %1").arg(live->windowIsVisible() ? 1 : 0));
        }
        auto model = FWMDataModel::liveDataModel();
        bool found = false;
        for (const auto& c : model->logicalConnections()->connections()) {
            auto s = std::static_pointer_cast<FWMSummaryConnection>(c);
            if (pathOf(*s).contains(match) && s->port() == port) {
                if (!seen && live)
                    say(QStringLiteral("seen %1 %2:%3").arg(pathOf(*s), s->displayedPeerName()).arg(s->port()));
                found = true;
                matched = s;
            }
        }
        say(QStringLiteral("cycle %1 %2").arg(++cycle).arg(found ? 1 : 0));
        if (found)
            reportTraffic(*matched);
        if (!toldWindowList && live)
            reportWindowList(*live);
        if (found && !seen && live) {
            seen = true;
            NS::Timer::scheduledTimer(0, false, [this](NS::Timer& timer) {
                timer.invalidate(); // the save runs the loop while it waits
                snapshot();
                startCapture();
            });
        }
        if (capture && capture->dumpIsRunning()) {
            const int64_t received = capture->dumpedTotalForDirection(0), sent = capture->dumpedTotalForDirection(1);
            if (captureUntilStop) {
                if (sent + received != toldCaptured) {
                    toldCaptured = sent + received;
                    say(QStringLiteral("capture bytes %1 %2").arg(received).arg(sent));
                }
                if (QFile::exists(capturePath + QStringLiteral(".stop"))) {
                    capture->setDumpIsRunning(false);
                    say(QStringLiteral("capture closed missing %1 %2 %3")
                            .arg(capture->packetsCutShort())
                            .arg(capture->bytesMissing())
                            .arg(capture->packetsDropped()));
                }
            } else if (sent + received > 0) {
                say(QStringLiteral("capture bytes %1 %2").arg(received).arg(sent));
                capture->setDumpIsRunning(false);
                say(QStringLiteral("capture closed"));
            }
        }
    }

    static void reportTraffic(const FWMSummaryConnection& s)
    {
        uint64_t graph[2] = {0, 0};
        if (const FWMTrafficHistory* history = s.trafficHistory())
            for (int direction = 0; direction < 2; ++direction)
                for (int age = 0; age < 60; ++age)
                    graph[direction] += history->valueAtAge(direction, age);
        const FWMDataAmounts total = s.totalTraffic();
        say(QStringLiteral("traffic %1 %2 connected %3 connects %4 graph %5 %6")
                .arg(total.bytes[1])
                .arg(total.bytes[0])
                .arg(s.isConnected() ? 1 : 0)
                .arg(s.totalConnectCount())
                .arg(graph[1])
                .arg(graph[0]));
    }

    void startCapture()
    {
        if (capturePath.isEmpty() || !matched)
            return;
        // As the capture command does: the capture runs first, its file is named once the network filter
        // took it (and its packets carry their data).
        capture = NS::make<FWMTrafficDump>(matched);
        capture->setDumpIsRunning(true);
        if (capture->captureRefused() || capture->captureWithoutData() || !capture->dumpIsRunning()) {
            say(capture->captureWithoutData() ? QStringLiteral("capture without data") : QStringLiteral("capture refused"));
            capture->setDumpIsRunning(false);
            capture.reset();
            return;
        }
        capture->setLogFilePath(capturePath);
        say(QStringLiteral("capture started"));
    }

    static void showLoopback()
    {
        auto model = FWMDataModel::liveDataModel();
        model->setParameter(true, QStringLiteral("ConnectionsViewShowLoopback"));
        auto filter = model->filter() ? std::static_pointer_cast<FWMPredicate>(model->filter()->mutableCopy()) : NS::make<FWMPredicate>();
        filter->setExcludeLoopback(false);
        model->setFilter(filter);
    }

    void reportWindowList(FWMConnectionsDocument& live)
    {
        auto controller = live.connectionsWindowController();
        if (!controller)
            return;
        toldWindowList = true;
        const bool view = bool(std::dynamic_pointer_cast<FWMConnectionsView>(controller->list().view()));
        say(QStringLiteral("window list %1").arg(view ? QStringLiteral("connections view") : QStringLiteral("other")));
    }

    void snapshot()
    {
        if (snapshotPath == QStringLiteral("-"))
            return;
        auto live = documents->liveViewDocument();
        if (!live) {
            say(QStringLiteral("snapshot without a live document"));
            return;
        }
        say(QStringLiteral("making a snapshot"));
        documents->makeSnapshot(nullptr);
        auto snapshot = std::dynamic_pointer_cast<FWMConnectionsDocument>(documents->documents().back());
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::choosePaths({snapshotPath}));
        say(QStringLiteral("saving the snapshot"));
        snapshot->saveDocument(nullptr);
        // The save panel is a sheet on the snapshot's window; its answer comes in the next pass.
        for (int pass = 0; pass < 100 && snapshot->isDocumentEdited(); ++pass)
            NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.05));
        if (!QFile::exists(snapshotPath)) {
            say(QStringLiteral("snapshot not saved"));
            return;
        }
        say(QStringLiteral("snapshot saved"));
        const QString copy = snapshotPath + QStringLiteral(".reopened.nms");
        QFile::remove(copy);
        QFile::copy(snapshotPath, copy);
        NS::Ref<NS::Document> opened;
        NS::Ref<NS::Error> error;
        documents->openDocumentWithContentsOfURL(QUrl::fromLocalFile(copy), false,
                                                 [&](NS::Ref<NS::Document> d, bool, NS::Ref<NS::Error> e) { opened = d, error = e; });
        auto reopened = std::dynamic_pointer_cast<FWMConnectionsDocument>(opened);
        if (!reopened) {
            say(QStringLiteral("snapshot not opened %1").arg(error ? error->localizedDescription() : QString()));
            return;
        }
        const QStringList a = describe(*snapshot->dataModel()), b = describe(*reopened->dataModel());
        const bool dated = reopened->snapshotDate() && snapshot->snapshotDate()
                           && reopened->snapshotDate()->timeIntervalSinceReferenceDate()
                                  == snapshot->snapshotDate()->timeIntervalSinceReferenceDate();
        if (a == b && dated && !a.isEmpty())
            say(QStringLiteral("snapshot equal %1").arg(a.size()));
        else
            say(QStringLiteral("snapshot differs %1 | %2").arg(a.join(u';'), b.join(u';')));
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6 || (argc == 6 && std::string(argv[5]) != "until-stop")) {
        std::fprintf(stderr, "usage: monitor_probe MATCH PORT SNAPSHOT [CAPTURE [until-stop]]\n");
        return 2;
    }
    auto driver = std::make_shared<Driver>();
    driver->match = QString::fromUtf8(argv[1]);
    driver->port = QByteArray(argv[2]).toInt();
    driver->snapshotPath = QString::fromUtf8(argv[3]);
    if (argc >= 5)
        driver->capturePath = QString::fromUtf8(argv[4]);
    driver->captureUntilStop = argc == 6;
    FWMMonitorMainOptions options;
    options.didFinishLaunching = [driver](FWMDocumentController& documents) {
        driver->documents = std::static_pointer_cast<FWMDocumentController>(documents.self());
        auto defaults = FWUserDefaults::sharedInstance();
        say(QStringLiteral("monitor enabled %1").arg(defaults->boolForKey(FWMonitorEnabled) ? 1 : 0));
        if (!defaults->boolForKey(FWMonitorEnabled))
            defaults->setBool(true, FWMonitorEnabled);
        for (const QString& key : {FWShowStatusItem, FWShowNetworkActivityInMenubar, FWShowNumericalDataRatesInStatusItem})
            if (!defaults->boolForKey(key))
                defaults->setBool(true, key);
        FWMDataModel::liveDataModel(); // the model registers for the clock first, so it updates before the driver looks
        FWMRegisterForPolling(driver.get());
    };
    options.willEnd = [driver] {
        FWMUnregisterForPolling(driver.get());
        if (driver->capture)
            driver->capture->setDumpIsRunning(false);
        driver->documents.reset();
    };
    return FWMMonitorMain(options);
}
