#include "FWUserSessionStatus.h"

#include "FWDaemonProxy.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <unistd.h>

NS_DEFINE_CLASS(FWUserSessionStatus, 0)

FWUserSessionStatus::FWUserSessionStatus(Environment environment) : m_environment(std::move(environment))
{
    if (!m_environment.session)
        m_environment.session = [] { return FWDaemonProxy(); };
    if (!m_environment.userID)
        m_environment.userID = quint32(getuid());
}

FWUserSessionStatus::~FWUserSessionStatus() { stopConsoleUserObservation(); }

NS::Ref<FWDaemonProtocol> FWUserSessionStatus::session() const { return m_environment.session(); }

void FWUserSessionStatus::stopConsoleUserObservation()
{
    if (m_consoleUserObservationTimer)
        m_consoleUserObservationTimer->invalidate();
    m_consoleUserObservationTimer = nullptr;
}

void FWUserSessionStatus::_appFinishedLaunching()
{
    m_launched = true;
    if (m_isActive)
        if (const auto daemon = session())
            daemon->userSessionDidBecomeActive();
}

void FWUserSessionStatus::daemonDidReturn()
{
    if (!m_launched)
        return;
    if (const auto daemon = session()) {
        if (m_isActive)
            daemon->userSessionDidBecomeActive();
        else
            daemon->userSessionDidResignActive();
    }
}

void FWUserSessionStatus::_sessionDidResignActiveNotification()
{
    if (!m_isActive)
        return;
    m_isActive = false;
    stopConsoleUserObservation();
    m_consoleUserObservationCounter = 0;
    m_consoleUserObservationTimer = NS::Timer::timer(ConsoleUserCheckInterval, true, [this](NS::Timer&) {
        _checkConsoleUser();
    });
    NS::RunLoop::current()->addTimer(m_consoleUserObservationTimer, NS::DefaultRunLoopMode);
    if (const auto daemon = session())
        daemon->userSessionDidResignActive();
}

void FWUserSessionStatus::_sessionDidBecomeActiveNotification()
{
    // Heard only once the application has finished launching; until then the session counts as active.
    if (!m_launched)
        return;
    m_isActive = true;
    stopConsoleUserObservation();
    if (const auto daemon = session())
        daemon->userSessionDidBecomeActive();
}

void FWUserSessionStatus::_checkConsoleUser()
{
    if (m_isActive)
        return;
    const std::optional<quint32> console =
        m_environment.consoleUserID ? m_environment.consoleUserID() : std::optional<quint32>();
    if (!console || *console != *m_environment.userID)
        return;
    if (++m_consoleUserObservationCounter < ConsoleUserChecksBeforeGivingUp)
        return;
    stopConsoleUserObservation();
    NS::Log("%s: %@", "3.7.1 (4722)",
            NS::format("<NOTICE> UserID:%d terminated due to missing NSWorkspaceSessionDidBecomeActiveNotification",
                       qint32(*m_environment.userID)));
    if (m_environment.terminate)
        m_environment.terminate();
}
