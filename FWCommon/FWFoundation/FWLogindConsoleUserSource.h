#pragma once
// The console user from logind (org.freedesktop.login1 on the system bus): the active session of seat0 when
// it is a graphical session (x11, wayland or mir). A greeter session is the login screen ("loginwindow");
// a text session or no active session means nobody is at the console. Changes are followed through seat0's
// property changes and the manager's session signals; a change is reported only when the console user
// actually differs from the last one reported. Calls are made on the main thread with a short time-out.

#include "FWConsoleUserSource.h"

#include <memory>

class FWLogindConsoleUserSource : public FWConsoleUserSource {
public:
    // Nil when there is no system bus or logind does not answer on it.
    static std::shared_ptr<FWLogindConsoleUserSource> connectToSystemBus();

    FWLogindConsoleUserSource();
    ~FWLogindConsoleUserSource() override;

    bool start(std::function<void()> changed) override;
    void stop() override;
    std::optional<FWConsoleUser> consoleUser() override;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

// The login manager's announcements of sleep: `sleeping` YES before the system sleeps, NO after it woke.
class FWLogindSleepWatch {
public:
    FWLogindSleepWatch();
    ~FWLogindSleepWatch();
    // False when there is no system bus or the signal cannot be followed.
    bool start(std::function<void(bool sleeping)> announced);
    void stop();

    struct Private;

private:
    std::unique_ptr<Private> d;
};
