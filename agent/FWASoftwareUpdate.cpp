#include "FWASoftwareUpdate.h"

#include "FWALaunchers.h"
#include "QVLocalizedString.h"

#include "appkit/Alert.h"
#include "appkit/Button.h"
#include "appkit/Panel.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

NS_DEFINE_CLASS(FWASoftwareUpdate, 0)
NS_DEFINE_CLASS(QVSUReminder, 0)

namespace {

NS::Ref<NS::Timer> repeatingTimer(double interval, std::function<void()> block)
{
    auto timer = NS::Timer::timer(interval, true, [block = std::move(block)](NS::Timer&) { block(); });
    NS::RunLoop::current()->addTimer(timer, NS::DefaultRunLoopMode);
    return timer;
}

// Lays the alert out and puts it in front of the other windows, at the level of pop-up menus, without a modal
// session.
void orderFrontWithoutModalSession(NS::Alert& alert)
{
    const auto panel = alert.window();
    panel->center();
    panel->setLevel(NS::windowLevelForKey(11));
    panel->orderFront(nullptr);
}

} // namespace

FWASoftwareUpdate::FWASoftwareUpdate(NS::Ref<NS::UserDefaults> defaults)
    : m_defaults(defaults ? std::move(defaults) : NS::UserDefaults::standardUserDefaults())
{
    m_timer = repeatingTimer(CheckInterval, [this] { _timerDidFire(); });
}

FWASoftwareUpdate::~FWASoftwareUpdate()
{
    if (m_timer)
        m_timer->invalidate();
}

bool FWASoftwareUpdate::_checkForUpdatesAutomatically() const
{
    return m_defaults->persistentDomainForName(FWSoftwareUpdateDefaultsDomain)
        .value(FWSoftwareUpdateCheckAutomaticallyKey)
        .toBool();
}

void FWASoftwareUpdate::_timerDidFire()
{
    if (!_checkForUpdatesAutomatically())
        return;
    const QString path = FWAInstalledSoftwareUpdatePath();
    if (!FWALauncher::shared().fileExists(path)) {
        NS::Log("%s: %@", "3.7.1 (4722)", NS::format("Software Update application not found at %@", path));
        return;
    }
    FWALauncher::shared().launchApplication(path, {FWSoftwareUpdateURLScheme + QStringLiteral("check-automatically")},
                                            false);
}

NS::Ref<NS::Alert> FWASoftwareUpdate::checkForUpdate()
{
    const QString path = FWAInstalledSoftwareUpdatePath();
    if (FWALauncher::shared().fileExists(path)) {
        FWALauncher::shared().launchApplication(path, {FWSoftwareUpdateURLScheme + QStringLiteral("check-manually")},
                                                true);
        return nullptr;
    }
    // One such alert at a time, kept until its OK closes it.
    static NS::Ref<NS::Alert> shown;
    if (shown)
        shown->window()->orderOut(nullptr);
    shown = NS::make<NS::Alert>();
    shown->setMessageText(NS::format("Software Update application not found at %@", path));
    const auto ok = shown->addButtonWithTitle(QStringLiteral("OK"));
    shown->window();
    ok->setTarget(nullptr);
    ok->setAction(QString());
    ok->addUserChangeHandler([](NS::Control&) {
        if (shown)
            std::exchange(shown, nullptr)->window()->orderOut(nullptr);
    });
    orderFrontWithoutModalSession(*shown);
    return shown;
}

QVSUReminder::QVSUReminder(Delegate delegate, const QString& defaultsDomain, NS::Ref<NS::UserDefaults> defaults,
                           AlertPresenter presenter)
    : m_defaultsDomain(defaultsDomain), m_delegate(std::move(delegate)),
      m_defaults(defaults ? std::move(defaults) : NS::UserDefaults::standardUserDefaults()),
      m_presenter(std::move(presenter))
{
    if (!m_presenter) {
        m_presenter = [this](const QString& message, const QString& informative, const QStringList& buttons,
                             std::function<void(int)> done) { showAlert(message, informative, buttons, std::move(done)); };
    }
    m_pollTimer = repeatingTimer(PollInterval, [this] { _poll(); });
}

QVSUReminder::~QVSUReminder()
{
    if (m_pollTimer)
        m_pollTimer->invalidate();
    if (m_alert) {
        for (const auto& button : m_alert->buttons())
            button->setTarget(nullptr);
        m_alert->window()->orderOut(nullptr);
    }
}

void QVSUReminder::showAlert(const QString& message, const QString& informative, const QStringList& buttons,
                             std::function<void(int)> done)
{
    m_alert = NS::make<NS::Alert>();
    m_alert->setMessageText(message);
    m_alert->setInformativeText(informative);
    for (const QString& title : buttons)
        m_alert->addButtonWithTitle(title);
    m_alert->window();
    // The buttons answer the reminder, not the alert, whose own answer would end a modal session.
    for (const auto& button : m_alert->buttons()) {
        button->setTarget(weak_from_this().lock());
        button->setAction(QStringLiteral("reminderButtonPressed:"));
    }
    m_alertDone = std::move(done);
    orderFrontWithoutModalSession(*m_alert);
}

void QVSUReminder::alertButtonPressed(const NS::ObjectRef& sender)
{
    const auto button = std::dynamic_pointer_cast<NS::Button>(sender);
    if (!button || !m_alert)
        return;
    const int index = int(button->tag() - 1000);
    // Any button closes and releases the alert; the handler may release this object.
    const auto alert = std::exchange(m_alert, nullptr);
    const auto done = std::exchange(m_alertDone, nullptr);
    for (const auto& b : alert->buttons())
        b->setTarget(nullptr);
    alert->window()->orderOut(nullptr);
    if (done)
        done(index);
}

NS::ActionHandler QVSUReminder::actionHandler(const QString& action)
{
    if (action == u"reminderButtonPressed:")
        return NS::bindAction(this, &QVSUReminder::alertButtonPressed);
    return NS::ActionTarget::actionHandler(action);
}

QVariant QVSUReminder::_defaultsObjectForKey(const QString& key) const
{
    if (m_defaultsDomain.isEmpty())
        return m_defaults->objectForKey(key);
    return m_defaults->persistentDomainForName(m_defaultsDomain).value(key);
}

void QVSUReminder::_setDefaultsObject(const QVariant& value, const QString& key)
{
    if (m_defaultsDomain.isEmpty()) {
        m_defaults->setObject(value, key);
        return;
    }
    QVariantMap domain = m_defaults->persistentDomainForName(m_defaultsDomain);
    domain.insert(key, value);
    m_defaults->setPersistentDomain(domain, m_defaultsDomain);
}

void QVSUReminder::_poll()
{
    const NS::Date distantFuture = NS::Date::distantFuture();
    const QVariant automatic = _defaultsObjectForKey(FWSoftwareUpdateCheckAutomaticallyKey);
    const QVariant stored = _defaultsObjectForKey(FWSURemindSoftwareUpdateDateKey);
    const bool storedIsDate = stored.canConvert<NS::Date>() && stored.metaType() == QMetaType::fromType<NS::Date>();
    NS::Date date = storedIsDate ? stored.value<NS::Date>() : NS::Date();
    const NS::Date now(NS::Clock::now());

    if (automatic.typeId() == QMetaType::Bool && automatic.toBool()) {
        if (!storedIsDate || date != distantFuture)
            _setDefaultsObject(QVariant::fromValue(distantFuture), FWSURemindSoftwareUpdateDateKey);
        date = distantFuture;
    } else if (!storedIsDate) {
        _setDefaultsObject(QVariant::fromValue(now.dateByAddingTimeInterval(ReminderDelay)), FWSURemindSoftwareUpdateDateKey);
        return;
    } else if (date.timeIntervalSinceReferenceDate() <= now.timeIntervalSinceReferenceDate()) {
        QString name = m_delegate.localizedApplicationName ? m_delegate.localizedApplicationName() : QString();
        if (name.isEmpty() && NS::Bundle::mainBundle())
            name = NS::Bundle::mainBundle()->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
        const QString table = QStringLiteral("QVSUReminder");
        // Stored first: the reminder is never shown twice, whatever the user does with it.
        _setDefaultsObject(QVariant::fromValue(distantFuture), FWSURemindSoftwareUpdateDateKey);
        date = distantFuture;
        const std::weak_ptr<QVSUReminder> weakSelf = std::static_pointer_cast<QVSUReminder>(shared_from_this());
        m_presenter(QVLocalizedString(QStringLiteral("_softwareUpdateReminderMessage"), table),
                    NS::format(QVLocalizedString(QStringLiteral("_softwareUpdateReminderInfoFormat %@"), table), name),
                    {QVLocalizedString(QStringLiteral("Open Preferences"), table),
                     QVLocalizedString(QStringLiteral("Cancel"), table)},
                    [weakSelf](int index) {
                        if (const auto self = weakSelf.lock())
                            self->_alertButtonAction(index);
                    });
    }
    if (date == distantFuture && m_pollTimer)
        m_pollTimer->invalidate();
}

void QVSUReminder::_alertButtonAction(int index)
{
    if (index == 0 && m_delegate.openSoftwareUpdatePreferences)
        m_delegate.openSoftwareUpdatePreferences();
}
