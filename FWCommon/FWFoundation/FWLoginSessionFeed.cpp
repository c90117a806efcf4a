#include "FWLoginSessionFeed.h"

FWLoginSessionFeed::FWLoginSessionFeed(std::shared_ptr<FWConsoleUserSource> source, quint32 userID)
    : m_source(std::move(source)), m_userID(userID)
{
}

FWLoginSessionFeed::~FWLoginSessionFeed() { stop(); }

std::optional<quint32> FWLoginSessionFeed::consoleUserID() const
{
    if (!m_source)
        return std::nullopt;
    const std::optional<FWConsoleUser> user = m_source->consoleUser();
    if (!user || user->name == FWLoginWindowUserName)
        return std::nullopt;
    return user->uid;
}

bool FWLoginSessionFeed::start(std::function<void()> becameActive, std::function<void()> resignedActive)
{
    if (!m_source)
        return false;
    m_becameActive = std::move(becameActive);
    m_resignedActive = std::move(resignedActive);
    return m_source->start([this] { sourceChanged(); });
}

void FWLoginSessionFeed::stop()
{
    if (m_source && (m_becameActive || m_resignedActive))
        m_source->stop();
    m_becameActive = nullptr;
    m_resignedActive = nullptr;
}

void FWLoginSessionFeed::sourceChanged()
{
    const std::optional<quint32> console = consoleUserID();
    const bool holds = console && *console == m_userID;
    if (holds == m_holdsConsole)
        return;
    m_holdsConsole = holds;
    if (holds && m_becameActive)
        m_becameActive();
    else if (!holds && m_resignedActive)
        m_resignedActive();
}
