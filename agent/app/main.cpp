// The per-user agent: opens its daemon session, keeps it alive, and dispatches the daemon's alert requests
// and pending connections to its presenter. Until the alert windows arrive the presenter shows nothing, so
// requests wait in the daemon as they do while an alert is on screen.

#include "FWAAppDelegate.h"
#include "FWALogFile.h"
#include "FWAUserNotificationCenter.h"

#include "FWKextClient.h"
#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

#include <QUrl>

namespace {

QString infoString(const QString& key)
{
    const auto bundle = NS::Bundle::mainBundle();
    const QVariant value = bundle ? bundle->objectForInfoDictionaryKey(key) : QVariant();
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Shows nothing; every request stays with the daemon.
class WindowlessPresenter : public FWAAlertPresenter {
public:
    WindowlessPresenter(NS::Ref<NS::Application> app, NS::Ref<FWAUserNotificationCenter> notifications)
        : m_app(std::move(app)), m_notifications(std::move(notifications))
    {
    }
    bool isConnectionAlertVisible() const override { return false; }
    bool hasDetachedPopoverWindows() const override { return false; }
    FWConnectionAttemptRef shownConnectionAttempt() const override { return nullptr; }
    void runForConnectionAttempt(const FWConnectionAttemptRef& attempt, const FWALifetimeChoices&, ReplyHandler) override
    {
        NS::Log("%s: %@", "3.7.1 (4722)", NS::format("no alert window to ask about %@", attempt->description()));
    }
    void connectionAttemptDidBecomeObsolete() override {}
    bool isNetworkAlertVisible() const override { return false; }
    void runForNetworkSignature(const NS::Ref<FWNetworkSignature>&) override {}
    void cancelNewNetworkAlert() override {}
    void deliverNotification(const FWAUserNotificationRequest& n) override
    {
        m_notifications->presentNotificationWithTitle(n.title, n.subtitle, n.informativeText, n.userInfo, n.delay);
    }
    bool hasVisibleNotifications() const override { return m_notifications->hasVisibleNotifications(); }
    void hideApplication() override { m_app->hide(nullptr); }
    void unhideApplicationWithoutActivation() override { m_app->unhideWithoutActivation(); }

private:
    NS::Ref<NS::Application> m_app;
    NS::Ref<FWAUserNotificationCenter> m_notifications;
};

} // namespace

int main(int, char**)
{
    // The kernel extension and the daemon know the agent by its client type.
    FWSetClientType(37004);
    FWRedirectStandardErrorToLogFile(FWUserDomainMask);
    NS::UserDefaults::setDefaultDomainName(QStringLiteral("io.quorv.FerrowallUIAgent"));
    auto app = NS::Application::sharedApplication();
    app->setActivationPolicy(NS::ApplicationActivationPolicy::Accessory);
    const auto bundle = NS::Bundle::mainBundle();
    NS::Log("%@ version %d started.", infoString(QStringLiteral("CFBundleName")),
            infoString(QStringLiteral("CFBundleVersion")).toInt());

    FWAAppDelegate::Environment e;
    e.terminate = [app] { app->terminate(nullptr); };
    e.openURL = [](const QString& url) { NS::Workspace::sharedWorkspace()->openURL(QUrl(url)); };
    e.downloadPageURL = infoString(QStringLiteral("FWADownloadPageURL"));
    e.supportPageURL = infoString(QStringLiteral("FWASupportPageURL"));
    e.preferredLocalization = QVPreferredLocalization();
    const auto notifications = NS::make<FWAUserNotificationCenter>(FWADesktopNotificationSink());
    e.presenter = std::make_shared<WindowlessPresenter>(app, notifications);
    e.alertEnvironment.softwareUpdateApplicationPath =
        NS::Paths::resolve(infoString(QStringLiteral("FWASoftwareUpdateApplicationPath")));
    e.makeStatusItemController = [] { return FWAStatusItemController::makeForAgent(); };
    auto delegate = NS::make<FWAAppDelegate>(e);
    delegate->applicationWillFinishLaunching();
    app->finishLaunching();
    delegate->applicationDidFinishLaunching();
    app->run();
    return 0;
}
