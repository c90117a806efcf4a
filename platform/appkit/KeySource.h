#pragma once
// Where key events came from, as the X server tells it (private to the AppKit layer). Under Qt's xcb
// platform a native event filter looks at each core key press and release before Qt handles it: X's "sent"
// flag marks an event another client made with XSendEvent, and the XInput2 raw event of the same key (which
// a connection of our own receives for the whole screen) names the slave device it came from; XTEST presses
// come from an "XTEST" slave device. The window's key handler looks its event up by key code, server time
// and direction. The X server does not say which client sent or faked an event, so the process stays
// unknown (0). On other platforms nothing is recorded and the lookup answers nullopt.

#include <QString>
#include <cstdint>
#include <optional>

namespace NS::detail {

struct KeySource {
    bool sentByClient = false;
    bool synthesized = false; // sent by a client, or from an XTEST device
    QString deviceName;
    std::int64_t processID = 0;
};

// Starts the tracking once, when Qt runs on xcb and the server has XInput 2.2; answers whether it runs.
bool startKeySourceTracking();
std::optional<KeySource> keySourceFor(bool press, std::uint32_t keycode, std::uint64_t serverTime);

} // namespace NS::detail
