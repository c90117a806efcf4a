#pragma once
// The X keysym of a platform virtual key code (private to the AppKit layer's X11 code); 0 (NoSymbol) when the
// key has none.

#include <cstdint>

namespace NS::detail {
unsigned long x11KeysymForKeyCode(std::uint16_t keyCode);
} // namespace NS::detail
