#include "FWConsoleUserSource.h"

FWConsoleUserSource::~FWConsoleUserSource() = default;

bool FWScriptedConsoleUserSource::start(std::function<void()> changed)
{
    if (failsToStart)
        return false;
    m_changed = std::move(changed);
    return true;
}

void FWScriptedConsoleUserSource::setConsoleUser(std::optional<FWConsoleUser> user)
{
    m_user = std::move(user);
    if (m_changed)
        m_changed();
}
