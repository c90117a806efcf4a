#include "FWAUserNotificationCenter.h"

#include "FWALaunchers.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QObject>

NS_DEFINE_CLASS(FWAUserNotificationCenter, 0)

QString FWAUserNotificationCommandForUserInfo(const QVariantMap& userInfo, bool optionKeyHeld)
{
    const QVariant filter = userInfo.value(QStringLiteral("filter"));
    if (filter.isValid())
        return NS::format("show-rules?filter=%@", filter.toString());
    const QVariant profile = userInfo.value(QStringLiteral("profileID"));
    if (!profile.isValid())
        return QString();
    if (optionKeyHeld)
        return NS::format("show-profile?profileID=%@&networkID=%@", profile.toString(),
                          userInfo.value(QStringLiteral("networkID")).toString());
    return NS::format("show-profile?profileID=%@", profile.toString());
}

FWAUserNotificationCenter::FWAUserNotificationCenter(std::shared_ptr<FWANotificationSink> sink,
                                                     std::function<void(const QString&)> openConfigurationURL,
                                                     std::function<bool()> optionKeyHeld)
    : m_sink(std::move(sink)), m_open(std::move(openConfigurationURL)), m_optionKeyHeld(std::move(optionKeyHeld))
{
    if (!m_open)
        m_open = [](const QString& command) { FWOpenConfigurationURL(command); };
    if (m_sink) {
        FWANotificationSink::Events events;
        events.activated = [this](quint32 id) {
            const auto it = m_visible.constFind(id);
            if (it == m_visible.constEnd())
                return;
            const QVariantMap info = *it;
            performUserNotificationActionWithUserInfo(info);
            closed(id);
        };
        events.closed = [this](quint32 id) { closed(id); };
        m_sink->setEvents(std::move(events));
    }
}

FWAUserNotificationCenter::~FWAUserNotificationCenter()
{
    for (const auto& timer : m_pending)
        timer->invalidate();
    if (m_sink)
        m_sink->setEvents({});
}

void FWAUserNotificationCenter::presentNotificationWithTitle(const QString& title, const QString& subtitle,
                                                             const QString& informativeText, const QVariantMap& userInfo,
                                                             double deliveryDelay)
{
    QString body;
    if (!subtitle.isEmpty() && !informativeText.isEmpty())
        body = subtitle + QLatin1Char('\n') + informativeText;
    else
        body = subtitle.isEmpty() ? informativeText : subtitle;
    if (deliveryDelay <= 0) {
        deliver(title, body, userInfo);
        return;
    }
    auto timer = NS::Timer::timer(deliveryDelay, false, [this, title, body, userInfo](NS::Timer& fired) {
        m_pending.removeIf([&](const NS::Ref<NS::Timer>& t) { return t.get() == &fired; });
        deliver(title, body, userInfo);
    });
    m_pending.append(timer);
    NS::RunLoop::current()->addTimer(timer, NS::RunLoopCommonModes);
}

void FWAUserNotificationCenter::deliver(const QString& title, const QString& body, const QVariantMap& userInfo)
{
    if (!m_sink) {
        // Said once, so that the log tells why no notification appears without repeating it for each.
        if (!m_toldNoSink)
            NS::Log("%s: %@", "3.7.1 (4722)",
                    NS::format("Notifications are not shown (the first was \"%@\"): no desktop notification "
                               "service on the session bus",
                               title));
        m_toldNoSink = true;
        return;
    }
    NS::NotificationCenter::defaultCenter().post(WillDeliverNotification, this);
    const quint32 id = m_sink->show(title, body, DisplaySeconds);
    if (id != 0)
        m_visible.insert(id, userInfo);
    else if (m_visible.isEmpty())
        NS::NotificationCenter::defaultCenter().post(DidRemoveAllNotifications, this);
}

void FWAUserNotificationCenter::closed(quint32 id)
{
    if (!m_visible.remove(id))
        return;
    if (m_visible.isEmpty())
        NS::NotificationCenter::defaultCenter().post(DidRemoveAllNotifications, this);
}

void FWAUserNotificationCenter::performUserNotificationActionWithUserInfo(const QVariantMap& userInfo)
{
    const QString command = FWAUserNotificationCommandForUserInfo(userInfo, m_optionKeyHeld && m_optionKeyHeld());
    if (!command.isEmpty())
        m_open(command);
}

namespace {

class DesktopSink : public QObject, public FWANotificationSink {
    Q_OBJECT
public:
    explicit DesktopSink(QDBusConnection bus) : m_bus(std::move(bus))
    {
        const QString service = QStringLiteral("org.freedesktop.Notifications");
        const QString path = QStringLiteral("/org/freedesktop/Notifications");
        m_bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(quint32, QString)));
        m_bus.connect(service, path, service, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(quint32, quint32)));
    }
    quint32 show(const QString& title, const QString& body, double seconds) override
    {
        QDBusInterface notifications(QStringLiteral("org.freedesktop.Notifications"),
                                     QStringLiteral("/org/freedesktop/Notifications"),
                                     QStringLiteral("org.freedesktop.Notifications"), m_bus);
        // Summary and body are plain texts; servers that render markup get it escaped.
        const QDBusReply<quint32> reply = notifications.call(
            QStringLiteral("Notify"), QStringLiteral("Ferrowall Agent"), quint32(0), QString(), title, body.toHtmlEscaped(),
            QStringList{QStringLiteral("default"), QStringLiteral("Open")}, QVariantMap(), qint32(seconds * 1000));
        return reply.isValid() ? reply.value() : 0;
    }
    void setEvents(Events events) override { m_events = std::move(events); }

public slots:
    void actionInvoked(quint32 id, const QString&)
    {
        if (m_events.activated)
            m_events.activated(id);
    }
    void notificationClosed(quint32 id, quint32)
    {
        if (m_events.closed)
            m_events.closed(id);
    }

private:
    QDBusConnection m_bus;
    Events m_events;
};

} // namespace

std::shared_ptr<FWANotificationSink> FWADesktopNotificationSink()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    return std::make_shared<DesktopSink>(bus);
}

#include "FWAUserNotificationCenter.moc"
