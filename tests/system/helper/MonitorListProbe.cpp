// The network monitor program with a driver that works its connection list as a user does, for the system
// tests. It runs exactly as the shipped monitor (FWMMonitorMain), shows the traffic graph of its live window
// and, after every update of the live model (each tick of the model's one-second clock), reports on its
// standard output what the list shows of the connections of a process whose path contains MATCH:
//     "ready"                               the live window lists its connections in a connections view (the
//                                           driver has its view settings show loopback connections)
//     "lines <n>: <program> ..."            the lines of the list and the programs they stand for
//     "line <connected 0|1> <fading 0|1> (model <connected|closed>)[ fade <seconds>]"
//                                           the group line of that process has a layer: whether its peer shows
//                                           connected, whether that state is fading out, and the model's state;
//                                           while it fades, how long its fade runs in all
//     "meter <shown 0|1> <fading 0|1>"      then: whether the line shows a traffic meter, and whether it fades
//     "icon <command|other>"                and whether it shows its group's icon, the one of programs outside
//                                           application bundles
// The first time the line shows connected with its traffic counted, the driver selects it, copies it and
// proposes a rule from its context menu:
//     "graph follows <0|1>"                 the traffic graph shows the selected line's connections
//     "copied"                              after copy: (the clipboard holds the line's text)
//     "create rule <sent|no item>"          after choosing the menu's "Create Rule…"
//
//     monitor_list_probe MATCH

#include "MonitorDriverReports.h"

#include "FWMApplicationIcon.h"
#include "FWMConnectionLineLayer.h"
#include "FWMConnectionsDocument.h"
#include "FWMConnectionsView.h"
#include "FWMConnectionsViewController.h"
#include "FWMConnectionsViewList.h"
#include "FWMConnectionsWindowController.h"
#include "FWMDataModel.h"
#include "FWMDocumentController.h"
#include "FWMConnectionSet.h"
#include "FWMExecutable.h"
#include "FWMPredicate.h"
#include "FWMMonitorMain.h"
#include "FWMProcessGroup.h"
#include "FWMRunLoopPerformer.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficViewController.h"
#include "FWMViewSettingsMenuModel.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "appkit/Event.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Window.h"
#include "foundation/Timer.h"

#include <cstdio>
#include <memory>

namespace {

struct Driver : FWMPolling {
    QString match;
    NS::Ref<FWMDocumentController> documents;
    bool ready = false;
    bool worked = false;

    FWMConnectionsWindowController* windowController() const
    {
        auto live = documents ? documents->liveViewDocument() : nullptr;
        return live ? live->connectionsWindowController().get() : nullptr;
    }

    void poll(const NS::Date&) override
    {
        FWMConnectionsWindowController* controller = windowController();
        if (!controller)
            return;
        auto* list = dynamic_cast<FWMConnectionsViewList*>(&controller->list());
        if (!list)
            return;
        if (!ready) {
            ready = true;
            if (!controller->trafficViewController())
                controller->toggleTrafficViewVisible(nullptr);
            // Loopback connections are listed as the view settings do it (no menu item offers this).
            if (auto model = controller->dataModel()) {
                auto settings = FWMViewSettingsMenuModel::obtain(*list, *model);
                settings.showLoopback = true;
                settings.apply(*list, *model, {});
            }
            say(QStringLiteral("ready"));
        }
        FWMConnectionsView& view = *list->connectionsView();
        QStringList listed;
        for (int32_t i = 0; i < view.lineCount(); ++i)
            if (FWMConnectionLine* line = view.lineAtIndex(i); line && line->modelObject())
                listed << pathOf(*line->modelObject()).section(u'/', -1);
        auto model = FWMDataModel::liveDataModel();
        say(QStringLiteral("lines %1: %2 (model %3 connections, list model %4, loopback %5)")
                .arg(view.lineCount())
                .arg(listed.join(u' '))
                .arg(model->logicalConnections()->connections().size())
                .arg(list->controller()->dataModel() ? 1 : 0)
                .arg(model->filter() && model->filter()->excludeLoopback() ? QStringLiteral("hidden") : QStringLiteral("shown")));
        for (int32_t i = 0; i < view.lineCount(); ++i) {
            FWMConnectionLine* line = view.lineAtIndex(i);
            if (!line || !line->modelObject() || !pathOf(*line->modelObject()).contains(match))
                continue;
            FWMConnectionLineLayer* layer = line->connectionLineLayer();
            if (!layer)
                continue;
            CA::Layer* connected = layer->connectedPeerLayer();
            const auto fade = connected ? connected->animationForKey(QStringLiteral("connectedPeerLayer")) : nullptr;
            const bool fading = fade != nullptr;
            say(QStringLiteral("line %1 %2 (model %3)%4")
                    .arg(connected && !fading ? 1 : 0)
                    .arg(fading ? 1 : 0)
                    .arg(line->modelObject()->isConnected() ? QStringLiteral("connected") : QStringLiteral("closed"))
                    .arg(fading ? QStringLiteral(" fade %1").arg(fade->duration(), 0, 'f', 1) : QString()));
            bool meter = false, meterFading = false;
            for (int d = 0; d < 2; ++d)
                if (CA::Layer* traffic = layer->trafficLayer(d)) {
                    meter = true;
                    meterFading = meterFading || traffic->animationForKey(QStringLiteral("trafficLayer"));
                }
            say(QStringLiteral("meter %1 %2").arg(meter ? 1 : 0).arg(meterFading ? 1 : 0));
            const FWMProcessGroup* group = line->modelObject()->processGroup().get();
            const bool commandIcon = group && layer->appIcon() && layer->appIcon() == group->icon16x16()
                                     && group->icon() == FWMUnixCommandIcon();
            say(QStringLiteral("icon %1").arg(commandIcon ? QStringLiteral("command") : QStringLiteral("other")));
            if (connected && !fading && line->modelObject()->totalTrafficSummary() > 0 && !worked) {
                worked = true;
                auto slot = std::static_pointer_cast<FWMConnectionLine>(line->self());
                // After this pass, so that the list is settled.
                NS::Timer::scheduledTimer(0, false, [this, slot](NS::Timer& timer) {
                    timer.invalidate();
                    work(slot);
                });
            }
            return;
        }
    }

    void work(const NS::Ref<FWMConnectionLine>& line)
    {
        FWMConnectionsWindowController* controller = windowController();
        auto* list = controller ? dynamic_cast<FWMConnectionsViewList*>(&controller->list()) : nullptr;
        if (!list)
            return;
        FWMConnectionsView& view = *list->connectionsView();
        view.performSelectionWithLine(line.get(), 0);
        auto graph = controller->trafficViewController();
        const bool follows = graph && graph->selection() && graph->selection() == list->controller()->selection()
                             && graph->selection() == line->modelObject();
        say(QStringLiteral("graph follows %1").arg(follows ? 1 : 0));
        view.copy();
        say(QStringLiteral("copied"));
        // A right click on the line, as the window delivers it.
        FWUserDefaults::sharedInstance()->setBool(true, FWAllowRuleAndProfileEditing);
        const NS::Point inView{40, view.bounds().height() - 20 * line->lineIndex() - 10 - view.scrollOffset()};
        const NS::Point inWindow = view.convertPointToView(inView, nullptr);
        NS::Ref<NS::Window> window;
        if (view.window())
            window = std::static_pointer_cast<NS::Window>(view.window()->self());
        auto click = NS::Event::mouseEventWithType(NS::EventType::RightMouseDown, inWindow, 0, 0, window);
        auto menu = view.menuForEvent(click);
        long index = -1;
        if (menu)
            for (long i = 0; i < menu->numberOfItems(); ++i)
                if (menu->itemAtIndex(i)->action() == QLatin1String("_createRule:"))
                    index = i;
        if (index < 0) {
            say(QStringLiteral("create rule no item"));
            return;
        }
        menu->performActionForItemAtIndex(index);
        say(QStringLiteral("create rule sent"));
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: monitor_list_probe MATCH\n");
        return 2;
    }
    auto driver = std::make_shared<Driver>();
    driver->match = QString::fromUtf8(argv[1]);
    FWMMonitorMainOptions options;
    options.didFinishLaunching = [driver](FWMDocumentController& documents) {
        driver->documents = std::static_pointer_cast<FWMDocumentController>(documents.self());
        auto defaults = FWUserDefaults::sharedInstance();
        if (!defaults->boolForKey(FWMonitorEnabled))
            defaults->setBool(true, FWMonitorEnabled);
        FWMDataModel::liveDataModel(); // the model updates before the driver looks
        FWMRegisterForPolling(driver.get());
    };
    options.willEnd = [driver] {
        FWMUnregisterForPolling(driver.get());
        driver->documents.reset();
    };
    return FWMMonitorMain(options);
}
