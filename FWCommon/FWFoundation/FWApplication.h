#pragma once
// The application class of the configuration app, the agent and the monitor. While the user does not allow
// GUI scripting it refuses input that did not come from a person's own devices: a key-down or key-up, and
// a pointer button's press, release or drag, that the window system delivered with a source other than an
// input device (on X11: sent by another client with XSendEvent, or faked through XTEST; see
// appkit/InputSource.h) is dropped, on its way to any window, open menu or widget. A dropped key posts
// FWApplicationDidIgnoreSimulatedKeyboardEventNotification on the default center (object: the application;
// user info "event", and "sourcePID" and "sourceProcessPath" when the window system names the sender, which
// X11 does not). An event whose source the window system cannot tell counts as not from a device. Events
// made inside the program, pointer moves, scrolling and modifier changes are never dropped. Making the
// application installs the accessibility guard and the text views' menu filter; finishing launching makes
// the scripting-addition observer.

#include "appkit/Application.h"

inline const QString FWApplicationDidIgnoreSimulatedKeyboardEventNotification =
    QStringLiteral("FWApplicationDidIgnoreSimulatedKeyboardEventNotification");

class FWApplication : public NS::Application {
    NS_OBJECT(FWApplication, NS::Application)
public:
    FWApplication();
    void sendEvent(const NS::Ref<NS::Event>& event) override;
    // Every key and button the window system delivers passes the same check first.
    bool admitsWindowSystemEvent(const NS::Ref<NS::Event>& event) override;
    void finishLaunching() override;

private:
    // Drops a key or button that was not from a device (reporting a key) while GUI scripting is not
    // allowed; answers whether it did.
    bool ignoresSimulatedInput(const NS::Ref<NS::Event>& event);
};

// The executable path of a process (at most 1024 bytes), empty when it cannot be read.
QString FWProcessExecutablePath(qint64 pid);
