#include "FWMSystemEventsHistory.h"

#include "FWMDataModel.h"
#include "FWMDesktopSystemEventSource.h"
#include "FWProfile.h"
#include "FWSharedNotificationNames.h"
#include "QVNotificationCenter.h"

#include "foundation/Coder.h"
#include "foundation/Log.h"

NS_DEFINE_CLASS(FWMSystemEventsHistory, 0)

namespace {
std::function<std::unique_ptr<FWMSystemEventSource>()> gSourceFactory;
}

NS::Ref<FWMSystemEventsHistory> FWMSystemEventsHistory::create(FWMDataModel* model)
{
    auto history = NS::make<FWMSystemEventsHistory>();
    history->m_model = model;
    if (model)
        model->fwmAddObserver(history.get());
    return history;
}

FWMSystemEventsHistory::~FWMSystemEventsHistory()
{
    invalidate();
}

void FWMSystemEventsHistory::invalidate()
{
    if (m_didRegister) {
        try {
            QVNotificationCenter::defaultCenter()->removeObserver(this, FWActiveProfileDidChangeNotification);
        } catch (const std::exception&) {
            NS::NotificationCenter::defaultCenter().removeObserver(this); // the local registration goes anyway
        }
    }
    if (m_source) {
        m_source->stop(this);
        m_source.reset();
    }
    if (m_model)
        m_model->fwmRemoveObserver(this);
    m_model = nullptr;
}

void FWMSystemEventsHistory::setEventSourceFactory(std::function<std::unique_ptr<FWMSystemEventSource>()> factory)
{
    gSourceFactory = std::move(factory);
}

void FWMSystemEventsHistory::record(int32_t type, double duration, const QString& name)
{
    const int32_t t = m_model ? m_model->properTime() : 0;
    m_events.push_back(NS::make<FWMSystemEvent>(type, t, duration, name));
}

void FWMSystemEventsHistory::applicationDidLaunch(const QString& bundleIdentifier, const QString& name)
{
    if (!bundleIdentifier.isEmpty())
        record(FWMSystemEvent::ApplicationLaunched, 0, name);
}

void FWMSystemEventsHistory::applicationDidTerminate(const QString& bundleIdentifier, const QString& name)
{
    if (!bundleIdentifier.isEmpty())
        record(FWMSystemEvent::ApplicationTerminated, 0, name);
}

void FWMSystemEventsHistory::didWake()
{
    if (!m_acceptSleepEvent)
        return;
    m_acceptSleepEvent = false;
    const double gap = m_lastSample ? NS::Date::now().timeIntervalSinceDate(*m_lastSample) : 0;
    record(FWMSystemEvent::Sleep, gap, {});
}

void FWMSystemEventsHistory::activeProfileDidChange(const QString& profileName)
{
    record(FWMSystemEvent::ProfileSwitched, 0, profileName);
}

void FWMSystemEventsHistory::fwmObservedObject(FWMModelObject* object, const void* change)
{
    if (!m_model || object != m_model || !change)
        return;
    const NS::Date& date = *static_cast<const NS::Date*>(change);
    if (m_lastSample && date.timeIntervalSinceDate(*m_lastSample) > 3.0 && m_acceptSleepEvent) {
        m_acceptSleepEvent = false;
        record(FWMSystemEvent::Sleep, date.timeIntervalSinceDate(*m_lastSample), {});
    }
    m_lastSample = date;
    const int32_t t = m_model->properTime();
    if (t % 60 == 0) {
        size_t drop = 0;
        while (drop < m_events.size() && m_events[drop]->properTime() < t - 3600)
            ++drop;
        m_events.erase(m_events.begin(), m_events.begin() + long(drop));
    }
    if (!m_didRegister) {
        m_didRegister = true;
        m_source = gSourceFactory ? gSourceFactory() : std::make_unique<FWMDesktopSystemEventSource>();
        if (m_source)
            m_source->start(this);
        // Profile switches come from the daemon, relayed to every session of the user. Without a daemon the
        // clock goes on.
        try {
            QVNotificationCenter::defaultCenter()->addObserver(
                this,
                [this](const NS::Notification& notification) {
                    const auto profile = NS::unwrap<FWProfile>(notification.userInfo().value(FWActiveProfileKey));
                    activeProfileDidChange(profile ? profile->name() : QString());
                },
                FWActiveProfileDidChangeNotification);
        } catch (const std::exception& e) {
            NS::Log(QStringLiteral("Profile switches are not relayed yet: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

void FWMSystemEventsHistory::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    FWMModelObject::initWithPrototype(object, context);
    const auto& prototype = static_cast<const FWMSystemEventsHistory&>(object);
    m_model = context.duplicateOf(prototype.m_model).get();
    m_lastSample = prototype.m_lastSample;
    m_events = context.duplicateOfArray(prototype.m_events);
}

void FWMSystemEventsHistory::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeObject(m_model ? NS::wrap(m_model->self()) : QVariant(), QStringLiteral("dataModel"));
    coder.encodeObject(m_lastSample ? QVariant::fromValue(*m_lastSample) : QVariant(), QStringLiteral("lastSample"));
    QVariantList events;
    for (const auto& e : m_events)
        events.append(NS::wrap(e));
    coder.encodeObject(events, QStringLiteral("allEvents"));
}

bool FWMSystemEventsHistory::initWithCoder(NS::Coder& coder)
{
    const QVariant sample = coder.decodeObject(QStringLiteral("lastSample"));
    if (sample.canConvert<NS::Date>() && sample.value<NS::Date>().isValid())
        m_lastSample = sample.value<NS::Date>();
    for (const QVariant& v : coder.decodeObject(QStringLiteral("allEvents")).toList())
        if (auto e = NS::unwrap<FWMSystemEvent>(v))
            m_events.push_back(e);
    return true;
}
