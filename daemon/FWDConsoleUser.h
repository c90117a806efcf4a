#pragma once
// Who is logged in at the console, and the watch that tells the daemon when that changes.
//
// The console user comes from a source behind one interface: on Linux the login manager (logind over the
// system bus: the active graphical session of seat0), in tests a scripted source. While the login screen
// holds the seat (a greeter session), the console user is "loginwindow" with the greeter's ids: nobody is
// logged in. Where no source can be reached (no system bus, no logind) the daemon logs it and carries on
// without a watch: nobody ever counts as logged in at the console.
//
// The watch calls FWDConsoleUserCallback with its context object whenever the source reports a change; it
// posts FWDConsoleUserDidChangeNotification (userInfo "uid", "gid", "name") or, with nobody at the console,
// FWDConsoleUserDidLogOutNotification, synchronously on the default notification centre with the context as
// object. Main thread only.

#include "foundation/Object.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

inline const QString FWDConsoleUserDidChangeNotification = QStringLiteral("FWDConsoleUserDidChangeNotification");
inline const QString FWDConsoleUserDidLogOutNotification = QStringLiteral("FWDConsoleUserDidLogOutNotification");
inline const QString FWDLoginWindowUserName = QStringLiteral("loginwindow");

struct FWDConsoleUser {
    quint32 uid = 0;
    quint32 gid = 0;
    QString name;
    bool operator==(const FWDConsoleUser&) const = default;
};

class FWDConsoleUserSource {
public:
    virtual ~FWDConsoleUserSource();
    // Starts reporting: `changed` runs on the main thread whenever the console user may have changed.
    // False when the source cannot watch.
    virtual bool start(std::function<void()> changed) = 0;
    virtual void stop() {}
    // The console user now; nullopt when nobody holds the console.
    virtual std::optional<FWDConsoleUser> consoleUser() = 0;
};

// A source for tests: reports what the test sets, at once.
class FWDScriptedConsoleUserSource : public FWDConsoleUserSource {
public:
    bool start(std::function<void()> changed) override;
    void stop() override { m_changed = nullptr; }
    std::optional<FWDConsoleUser> consoleUser() override { return m_user; }
    void setConsoleUser(std::optional<FWDConsoleUser> user);
    bool failsToStart = false;

private:
    std::optional<FWDConsoleUser> m_user;
    std::function<void()> m_changed;
};

// The source in use. Until one is set: logind where the system bus offers it (made on first use), else none.
std::shared_ptr<FWDConsoleUserSource> FWDConsoleUserSourceInUse();
void FWDSetConsoleUserSource(std::shared_ptr<FWDConsoleUserSource> source);

// Starts the watch with `context` (the daemon). Answers NO with a logged step code: -1 no context, -2 the
// source did not start. No source at all: logged, and YES (the daemon carries on).
bool FWDStartConsoleUserWatch(const NS::ObjectRef& context);
void FWDStopConsoleUserWatch();
void FWDConsoleUserCallback(const NS::Object* context);
// The console user's name with its ids; a null string when nobody is logged in.
QString FWDCopyConsoleUser(quint32* uid, quint32* gid);
