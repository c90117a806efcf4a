#pragma once
// The application class of the configuration app, the agent and the monitor. It refuses keyboard events
// that were not typed on a keyboard while the user does not allow GUI scripting: a key-down or key-up that
// the window system delivered with a source other than an input device (on X11: sent by another client
// with XSendEvent, or faked through XTEST) is dropped, and FWApplicationDidIgnoreSimulatedKeyboardEventNotification
// is posted on the default center (object: the application; user info "event", and "sourcePID" and
// "sourceProcessPath" when the window system names the sender, which X11 does not). A key whose source the
// window system cannot tell counts as not typed. Keys typed into an open pop-up menu are judged the same way.
// Mouse events and events made inside the program are never dropped. Making the application installs the accessibility
// guard and the text views' menu filter; finishing launching makes the scripting-addition observer.

#include "appkit/Application.h"

inline const QString FWApplicationDidIgnoreSimulatedKeyboardEventNotification =
    QStringLiteral("FWApplicationDidIgnoreSimulatedKeyboardEventNotification");

class FWApplication : public NS::Application {
    NS_OBJECT(FWApplication, NS::Application)
public:
    FWApplication();
    void sendEvent(const NS::Ref<NS::Event>& event) override;
    // The keys of an open pop-up menu pass the same check.
    bool admitsMenuKeyEvent(const NS::Ref<NS::Event>& event) override;
    void finishLaunching() override;

private:
    // Drops a key that was not typed (reporting it) while GUI scripting is not allowed; answers whether it did.
    bool ignoresSimulatedKeyboardEvent(const NS::Ref<NS::Event>& event);
};

// The executable path of a process (at most 1024 bytes), empty when it cannot be read.
QString FWProcessExecutablePath(qint64 pid);
