#pragma once
// Where keys and pointer buttons came from, as the X server tells it (private to the AppKit layer). Under
// Qt's xcb platform a native event filter looks at each key and button press and release before Qt handles
// it. X's "sent" flag marks a core event another client made with XSendEvent. An XInput2 device event (the
// form Qt takes the pointer in) names its slave device itself; for a core event the XInput2 raw event of
// the same key code or button, time and direction (which a connection of our own receives for the whole
// screen) names it. XTEST presses come from an "XTEST" slave device. The server repeats a held key without
// raw events: a repeat takes the source of the press it repeats. An event for which no device can be named
// (no raw event, not held) is not known to come from a person's device and counts as synthesized. The
// window's handlers (and the application's first look at every input event, QtApplication.h) look an event
// up by key code or button, server time and direction. The X server does not say which client sent or
// faked an event, so the process stays unknown (0). On other platforms nothing is recorded and the lookup
// answers nullopt, which the callers take as "not known to be typed" as well.

#include <QString>
#include <Qt>
#include <cstdint>
#include <optional>

namespace NS::detail {

struct InputSource {
    bool sentByClient = false;
    bool synthesized = false; // sent by a client, from an XTEST device, or from no device that can be named
    QString deviceName;
    std::int64_t processID = 0;
};

// A keyboard or a pointer of the program's own making (window tests drive them): while a scope lives, the
// keys (buttons) the window system delivers come from the device `deviceName`, as if the server had named
// it. Only input delivered synchronously inside the scope is meant; nothing else of the program makes one.
class KeyboardDeviceScope {
public:
    explicit KeyboardDeviceScope(const QString& deviceName);
    ~KeyboardDeviceScope();
    KeyboardDeviceScope(const KeyboardDeviceScope&) = delete;
    KeyboardDeviceScope& operator=(const KeyboardDeviceScope&) = delete;

private:
    std::optional<QString> m_previous;
};

class PointerDeviceScope {
public:
    explicit PointerDeviceScope(const QString& deviceName);
    ~PointerDeviceScope();
    PointerDeviceScope(const PointerDeviceScope&) = delete;
    PointerDeviceScope& operator=(const PointerDeviceScope&) = delete;

private:
    std::optional<QString> m_previous;
};

// Starts the tracking once, when Qt runs on xcb and the server has XInput 2.2; answers whether it runs.
bool startInputSourceTracking();
std::optional<InputSource> keySourceFor(bool press, std::uint32_t keycode, std::uint64_t serverTime);
std::optional<InputSource> buttonSourceFor(bool press, Qt::MouseButton button, std::uint64_t serverTime);

} // namespace NS::detail
