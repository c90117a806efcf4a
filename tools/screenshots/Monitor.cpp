// The network monitor's pictures: the shipped monitor's start with its kernel connection and daemon
// session, the monitor switched on (the shared preference a person sets in the configuration app), then its
// live window as the tray item and the hot key show it, then what its tool bar's buttons open (the live
// window has no menu bar: it draws its own frame): the inspector and the connections menu.

#include "Screenshots.h"

#include "FWMDocumentController.h"
#include "FWMMonitorMain.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "appkit/Application.h"
#include "appkit/Control.h"
#include "foundation/Timer.h"
#include "testsupport/WindowUser.h"

#include <set>

namespace {

using namespace screenshots;

std::vector<NS::Ref<NS::Window>> visibleWindows()
{
    std::vector<NS::Ref<NS::Window>> shown;
    for (const auto& window : NS::Application::sharedApplication()->windows())
        if (window && window->isVisible())
            shown.push_back(window);
    return shown;
}

// The shown button of the window that sends `action` (the tool bar's buttons are told apart by what they
// do: they show only an image).
NS::Ref<NS::View> buttonFor(const fwtest::WindowUser& person, const QString& action)
{
    for (const auto& view : person.findAll(fwtest::Role::Button))
        if (const auto control = std::dynamic_pointer_cast<NS::Control>(view); control && control->action() == action)
            return view;
    return nullptr;
}

void liveWindow(FWMDocumentController& documents)
{
    documents.showLiveViewDocument();
    if (!runUntil([] { return !visibleWindows().empty(); }, 10)) {
        failed(QStringLiteral("the live window did not open"));
        return;
    }
    settle(3.0); // live data: the machine's connections come in
    const auto live = visibleWindows().front();
    const QString name = QStringLiteral("main");
    save(*live, name, QStringLiteral("live"));

    fwtest::WindowUser person(live);

    // The connections menu of the tool bar: a pop-up, drawn while it is open.
    if (const auto menuButton = buttonFor(person, QStringLiteral("_showConnectionsViewMenu:"))) {
        saveMenuOpenedBy([&] { person.click(menuButton); }, name + QStringLiteral("-connections-menu"), QStringLiteral("live"));
    } else {
        failed(QStringLiteral("the live window shows no menu button"));
    }

    // The inspector, as the tool bar's info button opens it.
    std::set<NS::Window*> before;
    for (const auto& window : visibleWindows())
        before.insert(window.get());
    const auto info = buttonFor(person, QStringLiteral("toggleInspector:"));
    if (!info) {
        failed(QStringLiteral("the live window shows no info button"));
        return;
    }
    person.click(info);
    settle(1.0);
    bool inspector = false;
    for (const auto& window : visibleWindows())
        if (!before.count(window.get())) {
            save(*window, QStringLiteral("inspector"), QStringLiteral("live"));
            inspector = true;
        }
    if (!inspector)
        failed(QStringLiteral("the inspector did not open"));
}

} // namespace

int main(int argc, char** argv)
{
    if (!screenshots::begin(argc, argv, QStringLiteral("monitor")))
        return 2;
    FWMMonitorMainOptions options;
    options.didFinishLaunching = [](FWMDocumentController& documents) {
        FWUserDefaults::sharedInstance()->setValueForKey(true, FWMonitorEnabled);
        NS::Timer::scheduledTimer(0.5, false, [&documents](NS::Timer&) {
            liveWindow(documents);
            finish();
        });
    };
    return FWMMonitorMain(options);
}
