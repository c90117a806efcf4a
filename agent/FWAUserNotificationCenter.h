#pragma once
// The agent's one entry point for notifications that need no answer (rules made at login, during a system
// update or in permissive mode, a blocked incoming connection, a profile switch). A notification is handed
// to the desktop's notification service after its delivery delay; a click opens the matching view of the
// configuration app: the rules filter of "filter" when there is one, else the profile of "profileID" (with
// "networkID" while the Option key is held).
//
// While a notification is on screen the agent is shown; when the last one has gone the center posts
// DidRemoveAllNotifications (once), and the alert dispatch hides the agent again.

#include "foundation/Object.h"
#include "foundation/Timer.h"

#include <QSet>
#include <QVariantMap>
#include <functional>
#include <memory>

// Where notifications appear: the desktop's notification service, or a scripted sink in tests.
class FWANotificationSink {
public:
    struct Events {
        std::function<void(quint32 id)> activated; // clicked
        std::function<void(quint32 id)> closed;    // gone, for whatever reason
    };
    virtual ~FWANotificationSink() = default;
    // Shows the notification; answers its id (0: it could not be shown).
    virtual quint32 show(const QString& title, const QString& body, double seconds) = 0;
    virtual void setEvents(Events events) = 0;
};

// The configuration-app command for a click, or empty.
QString FWAUserNotificationCommandForUserInfo(const QVariantMap& userInfo, bool optionKeyHeld);

class FWAUserNotificationCenter : public NS::Object {
    NS_OBJECT(FWAUserNotificationCenter, NS::Object)
public:
    static constexpr double DisplaySeconds = 6.0;
    static inline const QString WillDeliverNotification = QStringLiteral("FWAUserNotificationCenterWillDeliverNotification");
    static inline const QString DidRemoveAllNotifications =
        QStringLiteral("FWAUserNotificationCenterDidRemoveAllNotifications");

    FWAUserNotificationCenter() = default;
    // `openConfigurationURL` defaults to FWOpenConfigurationURL; `optionKeyHeld` to "no".
    FWAUserNotificationCenter(std::shared_ptr<FWANotificationSink> sink,
                              std::function<void(const QString& command)> openConfigurationURL = nullptr,
                              std::function<bool()> optionKeyHeld = nullptr);
    ~FWAUserNotificationCenter() override;

    // A delay of 0 or less delivers at once.
    void presentNotificationWithTitle(const QString& title, const QString& subtitle, const QString& informativeText,
                                      const QVariantMap& userInfo, double deliveryDelay = 0);
    void performUserNotificationActionWithUserInfo(const QVariantMap& userInfo);
    bool hasVisibleNotifications() const { return !m_visible.isEmpty(); }

private:
    void deliver(const QString& title, const QString& body, const QVariantMap& userInfo);
    void closed(quint32 id);

    std::shared_ptr<FWANotificationSink> m_sink;
    std::function<void(const QString&)> m_open;
    std::function<bool()> m_optionKeyHeld;
    QHash<quint32, QVariantMap> m_visible;
    QList<NS::Ref<NS::Timer>> m_pending;
    bool m_toldNoSink = false;
};

// The desktop's notification service over the session bus (org.freedesktop.Notifications); nil when the
// bus or the service is missing. A center without a sink logs the first notification it cannot show.
std::shared_ptr<FWANotificationSink> FWADesktopNotificationSink();
