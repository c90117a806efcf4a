#pragma once
// What the login manager tells a user's program about its login session: who holds the console, and when
// the console moves to this user or away from it (fast user switching): the agent tells the daemon, the
// network monitor records it among its system events. The session counts as active at the start; only
// changes the source reports move it. The login screen holds the console for nobody. Without a source (no
// system bus, no logind) nothing is ever reported and the session stays active.

#include "FWConsoleUserSource.h"

#include <functional>
#include <memory>
#include <optional>

class FWLoginSessionFeed {
public:
    FWLoginSessionFeed(std::shared_ptr<FWConsoleUserSource> source, quint32 userID);
    ~FWLoginSessionFeed();

    // The console user's id; nil when nobody holds the console or there is no source.
    std::optional<quint32> consoleUserID() const;
    // Follows the source; false when it cannot (then nothing is ever reported).
    bool start(std::function<void()> becameActive, std::function<void()> resignedActive);
    void stop();
    bool holdsConsole() const { return m_holdsConsole; }

private:
    void sourceChanged();

    std::shared_ptr<FWConsoleUserSource> m_source;
    quint32 m_userID;
    bool m_holdsConsole = true;
    std::function<void()> m_becameActive;
    std::function<void()> m_resignedActive;
};
