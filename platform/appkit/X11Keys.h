#pragma once
// Helpers of the AppKit layer's X11 code (private to it).

#include <cstdint>
#include <initializer_list>

struct _XDisplay; // Xlib's Display

namespace NS::detail {
// The X keysym of a platform virtual key code; 0 (NoSymbol) when the key has none.
unsigned long x11KeysymForKeyCode(std::uint16_t keyCode);

// A connection of its own to the X server Qt shows our windows on (else $DISPLAY's), receiving the raw
// XInput2 events `types` of every device on the root window, synced; null without a server or XInput 2.1.
// `opcode` gets XInput's extension opcode, which its events carry.
_XDisplay* openRawInputDisplay(std::initializer_list<int> types, int* opcode);
} // namespace NS::detail
