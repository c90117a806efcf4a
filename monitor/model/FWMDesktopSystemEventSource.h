#pragma once
// The system events of a Linux desktop for the monitor's history: session switches (the console moving to
// this user or away, from logind) and sleep and wake (logind's sleep announcements). Application launches
// have no system-wide announcement here and are not recorded. Where logind cannot be reached the history
// simply gets none of these events.

#include "FWMSystemEventsHistory.h"

#include <memory>

class FWLoginSessionFeed;
class FWLogindSleepWatch;

class FWMDesktopSystemEventSource : public FWMSystemEventSource {
public:
    FWMDesktopSystemEventSource();
    ~FWMDesktopSystemEventSource() override;
    void start(FWMSystemEventsHistory* history) override;
    void stop(FWMSystemEventsHistory* history) override;

private:
    std::unique_ptr<FWLoginSessionFeed> m_session;
    std::unique_ptr<FWLogindSleepWatch> m_sleep;
};
