#pragma once
// Who is logged in at the console, from a source behind one interface: on Linux the login manager (logind
// over the system bus: the active graphical session of seat0, FWLogindConsoleUserSource), in tests a scripted
// source. While the login screen holds the seat (a greeter session), the console user is "loginwindow" with
// the greeter's ids: nobody is logged in. The daemon follows it to know whose alerts can be shown; the agent
// to know whether its own session is the one at the console.

#include <QString>
#include <functional>
#include <optional>

inline const QString FWLoginWindowUserName = QStringLiteral("loginwindow");

struct FWConsoleUser {
    quint32 uid = 0;
    quint32 gid = 0;
    QString name;
    bool operator==(const FWConsoleUser&) const = default;
};

class FWConsoleUserSource {
public:
    virtual ~FWConsoleUserSource();
    // Starts reporting: `changed` runs on the main thread whenever the console user may have changed.
    // False when the source cannot watch.
    virtual bool start(std::function<void()> changed) = 0;
    virtual void stop() {}
    // The console user now; nullopt when nobody holds the console.
    virtual std::optional<FWConsoleUser> consoleUser() = 0;
};

// A source for tests: reports what the test sets, at once.
class FWScriptedConsoleUserSource : public FWConsoleUserSource {
public:
    bool start(std::function<void()> changed) override;
    void stop() override { m_changed = nullptr; }
    std::optional<FWConsoleUser> consoleUser() override { return m_user; }
    void setConsoleUser(std::optional<FWConsoleUser> user);
    bool failsToStart = false;

private:
    std::optional<FWConsoleUser> m_user;
    std::function<void()> m_changed;
};
