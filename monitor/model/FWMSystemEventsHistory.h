#pragma once
// The events of the last hour of proper time that explain gaps and changes in traffic, for the live model:
// sleep periods, session switches, application launches and terminations, profile switches. It watches the
// model's clock: a sleep that was announced is recorded by the wake-up or by the first tick after a gap of
// more than 3 seconds, whichever comes first; every 60 ticks events older than 3600 ticks are dropped. The
// system's notifications reach it through an FWMSystemEventSource (logind and D-Bus on a desktop, a scripted
// source in tests), which it starts at its first tick.

#include "FWMModelObject.h"
#include "FWMSystemEvent.h"

#include "foundation/Date.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FWMDataModel;
class FWMSystemEventsHistory;

class FWMSystemEventSource {
public:
    virtual ~FWMSystemEventSource() = default;
    virtual void start(FWMSystemEventsHistory* history) = 0;
    virtual void stop(FWMSystemEventsHistory* history) = 0;
};

class FWMSystemEventsHistory : public FWMModelObject {
    NS_OBJECT(FWMSystemEventsHistory, FWMModelObject)
public:
    FWMSystemEventsHistory() = default;
    ~FWMSystemEventsHistory() override;
    static NS::Ref<FWMSystemEventsHistory> create(FWMDataModel* model);

    const std::vector<NS::Ref<FWMSystemEvent>>& allEvents() const { return m_events; }
    FWMDataModel* dataModel() const { return m_model; }
    void invalidate();

    // What the system reports.
    void sessionDidResignActive() { record(FWMSystemEvent::SessionResigned, 0, {}); }
    void sessionDidBecomeActive() { record(FWMSystemEvent::SessionActivated, 0, {}); }
    // Applications without a bundle identifier are not recorded.
    void applicationDidLaunch(const QString& bundleIdentifier, const QString& localizedName);
    void applicationDidTerminate(const QString& bundleIdentifier, const QString& localizedName);
    void willSleep() { m_acceptSleepEvent = true; }
    void didWake();
    void activeProfileDidChange(const QString& profileName); // empty: no profile

    void fwmObservedObject(FWMModelObject* object, const void* change) override;
    // The duplicate model, the same last sample, duplicated events; the copy observes nothing.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;

    // The source started at the first tick of every history (process-wide; tests install a scripted one).
    // Without a factory the desktop's source (logind) is used.
    static void setEventSourceFactory(std::function<std::unique_ptr<FWMSystemEventSource>()> factory);

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    void record(int32_t type, double duration, const QString& name);

    FWMDataModel* m_model = nullptr;
    std::optional<NS::Date> m_lastSample;
    bool m_acceptSleepEvent = false;
    bool m_didRegister = false;
    std::unique_ptr<FWMSystemEventSource> m_source;
    std::vector<NS::Ref<FWMSystemEvent>> m_events;
};
