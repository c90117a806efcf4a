#pragma once
// Whether the window system composites windows, so that a translucent window shows what lies behind it
// (and a soft shadow drawn by the window itself looks like one). On X11 a compositing manager owns the
// selection "_NET_WM_CM_S<screen>" of the default screen; Wayland always composites; offscreen and other
// platforms do not. Asked afresh on every call (a compositing manager can start or stop at any time).

#include <optional>

namespace NS {

bool windowSystemComposites();

// Tests answer for the window system (nullopt: ask it again).
void setWindowSystemCompositesForTesting(std::optional<bool> composites);

} // namespace NS
