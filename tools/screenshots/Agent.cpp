// The agent's pictures: the shipped agent's start with its session of the daemon, then its windows as they
// come up for a person: the connection alert for the attempt the driver makes through kernelhost once this
// program says it waits for one (the daemon asks the agent, as for any program), its help popover (its help
// button clicked), the alert once the driver has ended that program, the new-network alert, the notice of a
// failed save, the tray icon at rest as the tray shows it on a dark and on a light panel (enlarged four
// times), and the tray menu as a click on the tray item opens it.
//
// The new-network alert reads the daemon's current network alert; kernelhost has no scripted network here,
// so the alert's session answers a fixture network for that one question and asks the real daemon the rest
// (its profiles and the active one).

#include "Screenshots.h"

#include "FWAAgentMain.h"
#include "FWAAppDelegate.h"
#include "FWAConnectionAlertWindowController.h"
#include "FWAStatusItemController.h"
#include "FWAStatusItemView.h"
#include "FWAWindowPresenter.h"

#include "FWANetworkTriggerAlertWindowController.h"
#include "FWDaemonProxy.h"
#include "FWNetworkSignature.h"
#include "NullDaemonSession.h"
#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/Menu.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/StatusItem.h"
#include "foundation/Clock.h"
#include "foundation/Timer.h"
#include "testsupport/WindowUser.h"

#include <QColor>
#include <QMenu>
#include <QPainter>
#include <memory>

namespace {

using namespace screenshots;

std::shared_ptr<FWAWindowPresenter> presenter;

// The daemon's session with a fixture network waiting for its alert.
class FixtureNetworkSession : public NS::Object, public NullDaemonSession {
    NS_OBJECT(FixtureNetworkSession, NS::Object)
public:
    NS::Ref<FWNetworkSignature> currentNetworkAlertSignature() override
    {
        return FWNetworkSignature::initWithRouterMAC(QStringLiteral("00:1b:63:0a:00:01"), nullptr, nullptr, QString(),
                                                     QStringLiteral("wlan0"), QStringLiteral("quorv-office"), QString(),
                                                     QStringLiteral("Wi-Fi"));
    }
    QVariantList modelObjectsOfClassNamed(QString name, quint32 user) override
    {
        const auto daemon = FWDaemonProxy();
        return daemon ? daemon->modelObjectsOfClassNamed(name, user) : QVariantList();
    }
    NS::Ref<FWProfile> activeProfile() override
    {
        const auto daemon = FWDaemonProxy();
        return daemon ? daemon->activeProfile() : nullptr;
    }
};
NS_DEFINE_CLASS(FixtureNetworkSession, 0)

void connectionAlert()
{
    // The driver starts a connection once it reads this line; the daemon asks this agent about it.
    std::printf("screenshots: agent: waiting for a connection attempt\n");
    std::fflush(stdout);
    if (!runUntil([] { return presenter->isConnectionAlertVisible(); }, 60)) {
        failed(QStringLiteral("no connection alert came up for the driver's attempt"));
        return;
    }
    const auto alert = presenter->connectionAlert();
    settle(0.5); // its fade-in
    save(*alert->panel(), QStringLiteral("connection-alert"), QStringLiteral("full"));

    // The help popover, as a click on the alert's help button opens it.
    const auto help = alert->helpButton();
    fwtest::WindowUser person(alert->panel());
    if (const auto popover = windowOpenedBy([&] { person.click(NS::Ref<NS::View>(help)); },
                                            QStringLiteral("the help popover (the alert's help button)"))) {
        save(*popover, QStringLiteral("help-popover"), QStringLiteral("opt-in"));
        fwtest::WindowUser(popover).press(Qt::Key_Escape);
        settle(0.3);
    }

    // The program ends while the alert asks about it: the driver ends it once it reads this line.
    std::printf("screenshots: agent: waiting for the program to end\n");
    std::fflush(stdout);
    if (!runUntil([&] { return alert->processTerminatedImageView() && !alert->processTerminatedImageView()->isHidden(); }, 30)) {
        failed(QStringLiteral("the alert did not show that its program ended"));
        return;
    }
    settle(0.5);
    save(*alert->panel(), QStringLiteral("connection-alert"), QStringLiteral("ended"));
}

void networkAlert()
{
    FWANetworkTriggerAlertWindowController::Environment environment;
    const auto session = NS::make<FixtureNetworkSession>();
    environment.session = [session] { return std::static_pointer_cast<FWDaemonProtocol>(session); };
    const auto alert = NS::make<FWANetworkTriggerAlertWindowController>(environment);
    alert->runForNetworkSignature(session->currentNetworkAlertSignature());
    if (!alert->isVisible() || !alert->window()) {
        failed(QStringLiteral("the new-network alert did not open"));
        return;
    }
    settle(0.5);
    save(*alert->window(), QStringLiteral("network-trigger-alert"), QStringLiteral("full"));
    alert->cancelNewNetworkAlert();
    settle(0.3);
}

void trayIcon(const NS::Ref<FWAAppDelegate>& delegate)
{
    const auto controller = delegate->_statusItemController();
    const auto item = controller ? controller->statusItem() : nullptr;
    if (!item) {
        failed(QStringLiteral("the agent shows no tray item"));
        return;
    }
    const QImage picture = item->trayImage(1);
    for (const auto& [name, colour] : {std::pair{"dark-panel", QColor(0x1f, 0x1f, 0x1f)}, std::pair{"light-panel", QColor(0xee, 0xee, 0xee)}}) {
        QImage panel(picture.width() + 8, picture.height() + 4, QImage::Format_RGB32);
        panel.fill(colour);
        QPainter(&panel).drawImage(4, 2, picture);
        saveImage(panel.scaled(panel.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation), QStringLiteral("tray-icon"),
                  QString::fromLatin1(name));
    }
}

// The notice of a configuration that could not be saved (the daemon's general alert 7), as the agent shows it.
void saveFailedNotice()
{
    presenter->showNotice(QVLocalizedString(QStringLiteral("_configurationNotSavedAlertMessageText")),
                          QVLocalizedString(QStringLiteral("_configurationNotSavedAlertInformativeText")),
                          QVLocalizedString(QStringLiteral("_configurationNotSavedAlertFirstButtonTitle")));
    const auto window = presenter->noticeWindow();
    if (!window) {
        failed(QStringLiteral("the notice of a failed save did not open"));
        return;
    }
    settle(0.3);
    save(*window, QStringLiteral("save-failed-notice"), QStringLiteral("full"));
    fwtest::WindowUser(window).click(fwtest::Role::Button, QVLocalizedString(QStringLiteral("_configurationNotSavedAlertFirstButtonTitle")));
    settle(0.3);
}

void trayMenu(const NS::Ref<FWAAppDelegate>& delegate)
{
    const auto controller = delegate->_statusItemController();
    if (!controller || !controller->statusItemView()) {
        failed(QStringLiteral("the agent shows no tray item"));
        return;
    }
    // The click on the tray item pops the menu up; it is drawn as the menu shows it, then left unchosen.
    NS::ScriptedResponder responder;
    NS::ScriptedResponder::Answer answer = NS::ScriptedResponder::Answer::noMenuItem();
    bool shown = false;
    answer.before = [&](const NS::ScriptedResponder::Request& request) {
        if (const auto menu = std::dynamic_pointer_cast<NS::Menu>(request.object)) {
            std::unique_ptr<QMenu> popup(menu->makeQMenu(nullptr));
            popup->ensurePolished();
            popup->adjustSize();
            shown = saveMenu(*popup, QStringLiteral("tray-menu"), QStringLiteral("connected"));
        }
    };
    responder.enqueue(answer);
    controller->statusItemViewClicked(controller->statusItemView().get());
    if (!shown)
        failed(QStringLiteral("the tray menu did not open"));
}

} // namespace

int main(int argc, char** argv)
{
    if (!screenshots::begin(argc, argv, QStringLiteral("agent")))
        return 2;
    FWAAgentMainOptions options;
    options.logToFile = false;
    options.makePresenter = [](const NS::Ref<NS::Application>& app, const NS::Ref<FWAUserNotificationCenter>& notifications) {
        presenter = std::make_shared<FWAWindowPresenter>(app, notifications);
        return presenter;
    };
    options.didFinishLaunching = [](bool connected) {
        if (!connected)
            failed(QStringLiteral("the agent has no session of the daemon"));
    };
    options.didLaunchDelegate = [](const NS::Ref<FWAAppDelegate>& delegate) {
        NS::Timer::scheduledTimer(0.5, false, [delegate](NS::Timer&) {
            connectionAlert();
            networkAlert();
            saveFailedNotice();
            trayIcon(delegate);
            trayMenu(delegate);
            finish();
        });
    };
    return FWAAgentMain(options);
}
