// The network monitor's pictures: the shipped monitor's start with its kernel connection and daemon
// session, the monitor switched on (the shared preference a person sets in the configuration app), then its
// live window as the tray item and the hot key show it, then what its tool bar's buttons open (the live
// window has no menu bar: it draws its own frame): the inspector and the connections menu; the traffic
// graph's action menu; a snapshot made and one reopened from its file; a capture running; a search that
// finds nothing.

#include "Screenshots.h"

#include "FWMConnectionsDocument.h"
#include "FWMDocumentController.h"
#include "FWMMonitorMain.h"
#include "FWMTrafficView.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "FWMConnectionsViewController.h"
#include "FWMConnectionsViewList.h"
#include "FWMConnectionsWindowController.h"
#include "FWMSummaryConnectionController.h"
#include "FWMTrafficDump.h"

#include "appkit/Application.h"
#include "appkit/Control.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Timer.h"
#include "testsupport/WindowUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>


namespace {

using namespace screenshots;

// The shown button of the window that sends `action` (the tool bar's buttons are told apart by what they
// do: they show only an image).
NS::Ref<NS::View> buttonFor(const fwtest::WindowUser& person, const QString& action)
{
    for (const auto& view : person.findAll(fwtest::Role::Button))
        if (const auto control = std::dynamic_pointer_cast<NS::Control>(view); control && control->action() == action)
            return view;
    return nullptr;
}

// The traffic graph inside a window, if it shows one.
NS::Ref<FWMTrafficView> trafficGraphIn(const NS::Ref<NS::View>& view)
{
    if (!view)
        return nullptr;
    if (auto graph = std::dynamic_pointer_cast<FWMTrafficView>(view))
        return graph;
    for (const auto& sub : view->subviews())
        if (auto graph = trafficGraphIn(sub))
            return graph;
    return nullptr;
}

void liveWindow(FWMDocumentController& documents)
{
    // Switching the monitor on opened its live window (else the tray item and the hot key show it).
    NS::Ref<NS::Window> live;
    for (const auto& window : NS::Application::sharedApplication()->windows())
        if (window && window->isVisible() && dynamic_cast<FWMConnectionsWindowController*>(window->windowController()))
            live = window;
    if (!live)
        live = windowOpenedBy([&] { documents.showLiveViewDocument(); }, QStringLiteral("the live window"));
    if (!live)
        return;
    settle(3.0); // live data: the machine's connections come in
    const QString name = QStringLiteral("main");
    save(*live, name, QStringLiteral("live"));

    fwtest::WindowUser person(live);

    // The connections menu of the tool bar: a pop-up, drawn while it is open.
    if (const auto menuButton = buttonFor(person, QStringLiteral("_showConnectionsViewMenu:"))) {
        saveMenuOpenedBy([&] { person.click(menuButton); }, name + QStringLiteral("-connections-menu"), QStringLiteral("live"));
    } else {
        failed(QStringLiteral("the live window shows no menu button"));
    }

    // The search field's menu of token words, from its magnifier.
    if (const auto field = person.find(fwtest::Role::SearchField)) {
        const NS::Point magnifier = field->convertPointToView(NS::makePoint(8, field->bounds().height() / 2), nullptr);
        saveMenuOpenedBy([&] { person.clickAt(magnifier); }, name + QStringLiteral("-search-menu"), QStringLiteral("live"));
    }

    // The traffic graph's action menu, from its button.
    if (const auto graph = trafficGraphIn(live->contentView()))
        saveMenuOpenedBy([&] { person.click(graph->menuButton()); }, name + QStringLiteral("-graph-menu"), QStringLiteral("live"));
    else
        failed(QStringLiteral("the live window shows no traffic graph"));

    // A snapshot of the live view, as the File menu's Make Snapshot makes it.
    if (const auto snapshot = windowOpenedBy([&] { documents.makeSnapshot(nullptr); }, QStringLiteral("a snapshot window"))) {
        settle(1.0);
        save(*snapshot, QStringLiteral("snapshot"), QStringLiteral("made"));
        // The same snapshot saved to a file and opened from it, as File > Open Snapshot… opens one: the title
        // is the file's name, with the file's icon beside it. The script stands for the person at the panel.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Monday Morning.nms"));
        if (auto made = std::dynamic_pointer_cast<FWMConnectionsDocument>(documents.documents().back())) {
            NS::ScriptedResponder script;
            script.enqueue(NS::ScriptedResponder::Answer::choosePaths({path}));
            made->saveDocumentAs(nullptr);
            runUntil([&] { return QFile::exists(path); }, 5);
        }
        // The saved snapshot's window now stands for that file: a copy elsewhere opens a window of its own.
        const QString copy = folder.filePath(QStringLiteral("Archive/Monday Morning.nms"));
        QDir(folder.path()).mkdir(QStringLiteral("Archive"));
        if (!QFile::exists(path) || !QFile::copy(path, copy)) {
            failed(QStringLiteral("the snapshot was not saved to a file"));
        } else if (const auto opened = windowOpenedBy(
                       [&] { documents.openDocumentWithContentsOfURL(QUrl::fromLocalFile(copy), true, nullptr); },
                       QStringLiteral("a snapshot window opened from its file"))) {
            settle(1.0);
            save(*opened, QStringLiteral("snapshot"), QStringLiteral("opened"));
        }
        live->makeKeyAndOrderFront(nullptr);
    }

    // The inspector, as the tool bar's info button opens it.
    const auto info = buttonFor(person, QStringLiteral("toggleInspector:"));
    if (!info)
        failed(QStringLiteral("the live window shows no info button"));
    else if (const auto inspector = windowOpenedBy([&] { person.click(info); }, QStringLiteral("the inspector (the info button)")))
        save(*inspector, QStringLiteral("inspector"), QStringLiteral("live"));

    // The live list's lines once connections are in, one application's under a running capture (its mark on
    // the icon; the capture goes through the network filter's capture client).
    auto* controller = dynamic_cast<FWMConnectionsWindowController*>(live->windowController());
    auto* list = controller ? dynamic_cast<FWMConnectionsViewList*>(&controller->list()) : nullptr;
    if (!list || !runUntil([&] { return !list->controller()->summaryControllers().empty(); }, 20)) {
        failed(QStringLiteral("the live window shows no lines"));
        return;
    }
    auto capture = NS::make<FWMTrafficDump>(list->controller()->summaryControllers().front()->modelObject());
    capture->setDumpIsRunning(true);
    live->makeKeyAndOrderFront(nullptr);
    settle(1.0);
    save(*live, name, QStringLiteral("lines-capture"));
    capture->setDumpIsRunning(false);

    // A search that finds nothing: the empty list says so, and what the view settings hide besides (the
    // local network's connections, hidden until the connections menu shows them).
    if (const auto field = person.find(fwtest::Role::SearchField)) {
        person.click(field);
        person.type(QStringLiteral("no-such-host.example"));
        person.press(Qt::Key_Return);
        settle(2.0);
        save(*live, name, QStringLiteral("search-nothing-found"));
        person.press(QKeySequence::SelectAll);
        person.press(Qt::Key_Backspace);
        person.press(Qt::Key_Return);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!screenshots::begin(argc, argv, QStringLiteral("monitor")))
        return 2;
    FWMMonitorMainOptions options;
    options.didFinishLaunching = [](FWMDocumentController& documents) {
        // The monitor switched on, as a person does in the configuration app, before the monitor's first check
        // (else the alert that it is off waits for a person).
        FWUserDefaults::sharedInstance()->setValueForKey(true, FWMonitorEnabled);
        NS::Timer::scheduledTimer(0.5, false, [&documents](NS::Timer&) {
            liveWindow(documents);
            finish();
        });
    };
    return FWMMonitorMain(options);
}
