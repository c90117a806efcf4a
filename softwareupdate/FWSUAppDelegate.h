#pragma once
// The software-update application's behaviour: it takes the commands of its URL scheme
// ("x-ferrowall-software-update:check-manually" runs an interactive check, "...:check-automatically" a
// background check when one is due; the command must follow the colon directly), starts a background check
// 3 seconds after launch when no command came, quits when the update manager has finished, brings itself to
// the front before a window or alert shows, and tells other programs about the check through distributed
// notifications (FWSoftwareUpdateLastCheckDateDidChangeNotification when the last-check date changed,
// FWSoftwareUpdateCheckingForUpdateDidChangeNotification with "checkingForUpdate" when the interactive
// checking state changed).

#include "QVSUUpdateManager.h"

#include "foundation/Timer.h"

#include <QUrl>
#include <QVariantMap>
#include <functional>

inline const QString FWSoftwareUpdateURLScheme = QStringLiteral("x-ferrowall-software-update:");
inline const QString FWSoftwareUpdateLastCheckDateDidChangeNotification =
    QStringLiteral("FWSoftwareUpdateLastCheckDateDidChangeNotification");
inline const QString FWSoftwareUpdateCheckingForUpdateDidChangeNotification =
    QStringLiteral("FWSoftwareUpdateCheckingForUpdateDidChangeNotification");

struct FWSUAppHooks {
    std::function<void()> terminate;
    std::function<void()> activate;              // activate ignoring other applications
    std::function<void()> becomeRegularApplication; // switch to the regular activation policy
    std::function<void(const QString& name, const QVariantMap& userInfo)> postDistributedNotification;
};

class FWSUAppDelegate {
public:
    FWSUAppDelegate(NS::Ref<QVSUUpdateManager> manager, FWSUAppHooks hooks, const QUrl& feedURL, const QUrl& websiteURL);
    ~FWSUAppDelegate();
    FWSUAppDelegate(const FWSUAppDelegate&) = delete;
    FWSUAppDelegate& operator=(const FWSUAppDelegate&) = delete;

    // The automatic check 3.0 s later, unless a command came. Opened by a person (no arguments at all: from
    // the desktop's menu or a shell; the agent, the configuration app and a relaunch always pass some), the
    // interactive check runs at once instead, so that the person sees its answer: a program that looked for
    // updates in the background and quit would show nothing at all.
    void applicationDidFinishLaunching(bool openedByAPerson = false);
    // A URL command; answers whether it was one of the two commands.
    bool handleURL(const QString& url);
    bool didPerformUpdateCheck() const { return m_didPerformUpdateCheck; }

private:
    void checkManually();
    void checkAutomatically();
    void defaultsDidChange();

    NS::Ref<QVSUUpdateManager> m_manager;
    FWSUAppHooks m_hooks;
    bool m_didPerformUpdateCheck = false;
    NS::Ref<NS::Timer> m_launchTimer;
    QVariant m_lastCheck;
};
