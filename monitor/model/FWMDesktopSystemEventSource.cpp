#include "FWMDesktopSystemEventSource.h"

#include "FWLoginSessionFeed.h"
#include "FWLogindConsoleUserSource.h"

#include <unistd.h>

FWMDesktopSystemEventSource::FWMDesktopSystemEventSource() = default;

FWMDesktopSystemEventSource::~FWMDesktopSystemEventSource() { stop(nullptr); }

void FWMDesktopSystemEventSource::start(FWMSystemEventsHistory* history)
{
    stop(history);
    m_session = std::make_unique<FWLoginSessionFeed>(FWLogindConsoleUserSource::connectToSystemBus(),
                                                     quint32(::getuid()));
    m_session->start([history] { history->sessionDidBecomeActive(); },
                     [history] { history->sessionDidResignActive(); });
    m_sleep = std::make_unique<FWLogindSleepWatch>();
    m_sleep->start([history](bool sleeping) {
        if (sleeping)
            history->willSleep();
        else
            history->didWake();
    });
}

void FWMDesktopSystemEventSource::stop(FWMSystemEventsHistory*)
{
    if (m_session)
        m_session->stop();
    if (m_sleep)
        m_sleep->stop();
    m_session.reset();
    m_sleep.reset();
}
