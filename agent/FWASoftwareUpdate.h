#pragma once
// The agent's part of software updates: a background check every 300 s while automatic checks are on (the
// software-update app is started with its check-automatically command, without coming to the front), the
// interactive check of the status menu, and the one-time reminder to switch automatic checks on.
//
// Reminder: while automatic checks are off, one reminder is shown 7 days after the agent first noticed;
// once shown, or once checks were on, it is never shown again (the stored date becomes the distant future,
// and polling stops).

#include "foundation/Date.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"

#include <functional>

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
    // The interactive check; a missing app is told in an alert.
    static void checkForUpdate();

private:
    NS::Ref<NS::UserDefaults> m_defaults;
    NS::Ref<NS::Timer> m_timer;
};

class QVSUReminder : public NS::Object {
    NS_OBJECT(QVSUReminder, NS::Object)
public:
    struct Delegate {
        std::function<QString()> localizedApplicationName; // optional
        std::function<void()> openSoftwareUpdatePreferences;
    };
    // Shows the reminder without blocking: message, informative text, button titles, and the handler that
    // gets the index of the button pressed.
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

private:
    QString m_defaultsDomain;
    Delegate m_delegate;
    NS::Ref<NS::UserDefaults> m_defaults;
    AlertPresenter m_presenter;
    NS::Ref<NS::Timer> m_pollTimer;
};
