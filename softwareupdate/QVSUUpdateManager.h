#pragma once
// The software-update application's single entry point for checks. It makes one driver per check (at most
// one at a time), runs background checks when the schedule says they are due (a 300-second timer while
// automatic checks are on), records each check's outcome through the schedule (a failed background check
// sets the failure mark, so the retry interval applies), and posts QVSUUpdateManagerDidFinishNotification
// when it has nothing more to do. QVSUUpdateManagerWillShowWindowNotification goes out just before the
// update window or an alert appears.

#include "QVSUDriver.h"
#include "QVSUSchedule.h"

#include "foundation/Object.h"
#include "foundation/Timer.h"

#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

inline const QString QVSUUpdateManagerDidFinishNotification = QStringLiteral("QVSUUpdateManagerDidFinishNotification");
inline const QString QVSUUpdateManagerWillShowWindowNotification = QStringLiteral("QVSUUpdateManagerWillShowWindowNotification");

class QVSUUpdateManager : public NS::Object, private QVSUDriverDelegate {
    NS_OBJECT(QVSUUpdateManager, NS::Object)
public:
    // The process's manager (made on first use with a default environment); resetShared drops it (tests).
    static NS::Ref<QVSUUpdateManager> sharedInstance();
    static void setShared(const NS::Ref<QVSUUpdateManager>& manager);

    // Drivers get `environment`; the schedule is the shared one unless given.
    explicit QVSUUpdateManager(QVSUDriverEnvironment environment = {}, QVSUSchedule* schedule = nullptr);
    ~QVSUUpdateManager() override;

    void checkForUpdate(); // interactive
    void checkForUpdateInBackgroundIfNecessary();

    bool isCheckingForUpdate() const { return m_isCheckingForUpdate; }
    bool isCheckingForUpdateInteractively() const { return m_isCheckingForUpdateInteractively; }
    // Called whenever isCheckingForUpdateInteractively changes.
    void setCheckingInteractivelyChangedHandler(std::function<void()> handler) { m_checkingChanged = std::move(handler); }

    bool canSkipPreReleaseVersions() const { return m_canSkipPreReleaseVersions; }
    void setCanSkipPreReleaseVersions(bool value);
    QUrl feedURL() const { return m_feedURL; }
    void setFeedURL(const QUrl& url) { m_feedURL = url; }
    QUrl websiteURL() const { return m_websiteURL; }
    void setWebsiteURL(const QUrl& url) { m_websiteURL = url; }

    QVSUDriver* currentDriver() const { return m_driver.get(); }
    bool hasTimer() const { return m_timer != nullptr; }

    void postWillShowWindowNotification(const QVariantMap& userInfo);
    void postUpdateManagerDidFinishNotification();

private:
    QVSUDriver* driver(); // the current one, made when there is none
    void setDriver(std::unique_ptr<QVSUDriver> driver);
    void refetchDriverProperties();
    void reschedule();
    void driverDidTerminate(QVSUDriver* driver, int code) override;

    QVSUDriverEnvironment m_environment;
    QVSUSchedule* m_schedule;
    int m_scheduleObserver = 0;
    std::unique_ptr<QVSUDriver> m_driver;
    NS::Ref<NS::Timer> m_timer;
    bool m_isCheckingForUpdate = false;
    bool m_isCheckingForUpdateInteractively = false;
    bool m_canSkipPreReleaseVersions = true;
    QUrl m_feedURL;
    QUrl m_websiteURL;
    std::function<void()> m_checkingChanged;
};
