#include "QVSUSchedule.h"

#include "QVSULog.h"

#include "foundation/Values.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

std::function<long()>& randomSource()
{
    static std::function<long()> source = [] { return ::random(); };
    return source;
}

std::unique_ptr<QVSUSchedule>& sharedSchedule()
{
    static std::unique_ptr<QVSUSchedule> shared;
    return shared;
}

const QStringList& watchedKeys()
{
    static const QStringList keys = {QVSU::LastCheckKey, QVSU::LastCheckFailedKey, QVSU::CheckIntervalKey,
                                     QVSU::CheckAutomaticallyKey};
    return keys;
}

double secondsForKey(const NS::UserDefaults& defaults, const QString& key)
{
    QVariant v = defaults.objectForKey(key);
    bool ok = false;
    double d = v.toDouble(&ok);
    return ok ? d : 0.0;
}

} // namespace

QVSUSchedule& QVSUSchedule::schedule()
{
    auto& shared = sharedSchedule();
    if (!shared)
        shared = std::make_unique<QVSUSchedule>(NS::UserDefaults::standardUserDefaults());
    return *shared;
}

void QVSUSchedule::resetShared() { sharedSchedule().reset(); }

void QVSUSchedule::setRandomSource(std::function<long()> source)
{
    randomSource() = source ? std::move(source) : std::function<long()>([] { return ::random(); });
}

QVSUSchedule::QVSUSchedule(NS::Ref<NS::UserDefaults> defaults) : m_defaults(std::move(defaults))
{
    m_defaults->registerDefaults({{QVSU::CheckIntervalKey, 86400}, {QVSU::CheckAutomaticallyKey, true}});
    m_watched = watchedValues();
    updateNextCheckDate();
    NS::NotificationCenter::defaultCenter().addObserver(this, NS::UserDefaultsDidChangeNotification, m_defaults.get(),
                                                        [this](const NS::Notification&) { defaultsDidChange(); });
}

QVSUSchedule::~QVSUSchedule() { NS::NotificationCenter::defaultCenter().removeObserver(this); }

QVariantList QVSUSchedule::watchedValues() const
{
    QVariantList values;
    for (const QString& key : watchedKeys())
        values.append(m_defaults->objectForKey(key));
    return values;
}

void QVSUSchedule::defaultsDidChange()
{
    QVariantList now = watchedValues();
    if (NS::isEqualValue(now, m_watched))
        return;
    m_watched = now;
    updateNextCheckDate();
}

std::optional<NS::Date> QVSUSchedule::computeNextCheckDate() const
{
    if (!m_defaults->boolForKey(QVSU::CheckAutomaticallyKey))
        return std::nullopt;
    QVariant lastValue = m_defaults->objectForKey(QVSU::LastCheckKey);
    NS::Date last = lastValue.userType() == qMetaTypeId<NS::Date>() ? lastValue.value<NS::Date>() : NS::Date::distantPast();
    double interval = m_defaults->boolForKey(QVSU::LastCheckFailedKey)
                          ? std::max(secondsForKey(*m_defaults, QVSU::CheckRetryIntervalKey), 3600.0)
                          : std::max(secondsForKey(*m_defaults, QVSU::CheckIntervalKey), 43200.0);
    long jitter = (randomSource()() & 0x3ff) - 512;
    return last.dateByAddingTimeInterval(interval + double(jitter));
}

void QVSUSchedule::updateNextCheckDate()
{
    std::optional<NS::Date> next = computeNextCheckDate();
    if (next == m_nextCheckDate)
        return;
    m_nextCheckDate = next;
    auto observers = m_observers;
    for (auto& [handle, observer] : observers)
        observer();
}

void QVSUSchedule::noteUpdateCheckDidStart()
{
    m_defaults->setObject(QVariant::fromValue(NS::Date::now()), QVSU::LastCheckKey);
    m_defaults->removeObject(QVSU::LastCheckFailedKey);
}

void QVSUSchedule::noteUpdateCheckFailed() { m_defaults->setBool(true, QVSU::LastCheckFailedKey); }

int QVSUSchedule::addNextCheckDateObserver(std::function<void()> observer)
{
    int handle = m_nextHandle++;
    m_observers.emplace_back(handle, std::move(observer));
    return handle;
}

void QVSUSchedule::removeNextCheckDateObserver(int handle)
{
    std::erase_if(m_observers, [handle](const auto& entry) { return entry.first == handle; });
}
