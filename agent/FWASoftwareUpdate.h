#pragma once
// The agent's part of software updates: a background check every 300 s while automatic checks are on (the
// software-update app is started with its check-automatically command, without coming to the front), the
// interactive check of the status menu, and the one-time reminder to switch automatic checks on.
//
// Reminder: while automatic checks are off, one reminder is shown 7 days after the agent first noticed;
// once shown, or once checks were on, it is never shown again (the stored date becomes the distant future,
// and polling stops).
//
// Neither the reminder nor the missing-app alert of the interactive check runs in a modal session: each is an
// ordinary window in front of the others, so that a connection alert shown meanwhile can still be answered
// and still confirms itself automatically.

#include "appkit/Responder.h"
#include "foundation/Date.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"

#include <functional>

namespace NS {
class Alert;
}

inline const QString FWSoftwareUpdateDefaultsDomain = QStringLiteral("io.quorv.FerrowallSoftwareUpdate");
inline const QString FWSoftwareUpdateCheckAutomaticallyKey = QStringLiteral("SoftwareUpdateCheckAutomatically");
inline const QString FWSURemindSoftwareUpdateDateKey = QStringLiteral("FWSURemindSoftwareUpdateDate");

class FWASoftwareUpdate : public NS::Object {
    NS_OBJECT(FWASoftwareUpdate, NS::Object)
public:
    static constexpr double CheckInterval = 300.0;
    // Starts the timer; `defaults` holds the software-update app's domain (default: the standard defaults).
    explicit FWASoftwareUpdate(NS::Ref<NS::UserDefaults> defaults = nullptr);
    ~FWASoftwareUpdate() override;

    bool _checkForUpdatesAutomatically() const;
    void _timerDidFire();
    // The interactive check; a missing app is told in an alert (the alert is answered here for tests).
    static NS::Ref<NS::Alert> checkForUpdate();

private:
    NS::Ref<NS::UserDefaults> m_defaults;
    NS::Ref<NS::Timer> m_timer;
};

class QVSUReminder : public NS::Object, public NS::ActionTarget {
    NS_OBJECT(QVSUReminder, NS::Object)
public:
    struct Delegate {
        std::function<QString()> localizedApplicationName; // optional
        std::function<void()> openSoftwareUpdatePreferences;
    };
    // Shows the reminder without blocking: message, informative text, button titles, and the handler that
    // gets the index of the button pressed. Without one, the reminder is an alert window at the pop-up-menu
    // level, centred and in front, outside any modal session.
    using AlertPresenter = std::function<void(const QString& message, const QString& informative,
                                              const QStringList& buttons, std::function<void(int)> done)>;
    static constexpr double PollInterval = 300.0;
    static constexpr double ReminderDelay = 604800.0;

    QVSUReminder(Delegate delegate, const QString& defaultsDomain, NS::Ref<NS::UserDefaults> defaults = nullptr,
                 AlertPresenter presenter = nullptr);
    ~QVSUReminder() override;

    void _poll();
    void _alertButtonAction(int index);
    QVariant _defaultsObjectForKey(const QString& key) const;
    void _setDefaultsObject(const QVariant& value, const QString& key);
    bool isPolling() const { return m_pollTimer && m_pollTimer->isValid(); }
    // The reminder alert while it is shown (the default presentation only).
    NS::Ref<NS::Alert> alert() const { return m_alert; }

    NS::ActionHandler actionHandler(const QString& action) override;

private:
    QString m_defaultsDomain;
    Delegate m_delegate;
    NS::Ref<NS::UserDefaults> m_defaults;
    AlertPresenter m_presenter;
    NS::Ref<NS::Timer> m_pollTimer;
    NS::Ref<NS::Alert> m_alert;
    std::function<void(int)> m_alertDone;
    void showAlert(const QString& message, const QString& informative, const QStringList& buttons,
                   std::function<void(int)> done);
    void alertButtonPressed(const NS::ObjectRef& sender);
};
