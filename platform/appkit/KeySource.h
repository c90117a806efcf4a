#pragma once
// Where key events came from, as the X server tells it (private to the AppKit layer). Under Qt's xcb
// platform a native event filter looks at each core key press and release before Qt handles it: X's "sent"
// flag marks an event another client made with XSendEvent, and the XInput2 raw event of the same key (which
// a connection of our own receives for the whole screen) names the slave device it came from; XTEST presses
// come from an "XTEST" slave device. The server repeats a held key without raw events: a repeat takes the
// source of the press it repeats. A key for which no device can be named (no raw event, not held) is not
// known to be typed and counts as synthesized. The window's key handler looks its event up by key code,
// server time and direction. The X server does not say which client sent or faked an event, so the process
// stays unknown (0). On other platforms nothing is recorded and the lookup answers nullopt, which the
// callers take as "not known to be typed" as well.

#include <QString>
#include <cstdint>
#include <optional>

namespace NS::detail {

struct KeySource {
    bool sentByClient = false;
    bool synthesized = false; // sent by a client, from an XTEST device, or from no device that can be named
    QString deviceName;
    std::int64_t processID = 0;
};

// A keyboard of the program's own making (window tests drive one): while a scope lives, the keys the window
// system delivers come from the device `deviceName`, as if the server had named it. Only input delivered
// synchronously inside the scope is meant; nothing else of the program makes one.
class KeyboardDeviceScope {
public:
    explicit KeyboardDeviceScope(const QString& deviceName);
    ~KeyboardDeviceScope();
    KeyboardDeviceScope(const KeyboardDeviceScope&) = delete;
    KeyboardDeviceScope& operator=(const KeyboardDeviceScope&) = delete;

private:
    std::optional<QString> m_previous;
};

// Starts the tracking once, when Qt runs on xcb and the server has XInput 2.2; answers whether it runs.
bool startKeySourceTracking();
std::optional<KeySource> keySourceFor(bool press, std::uint32_t keycode, std::uint64_t serverTime);

} // namespace NS::detail
