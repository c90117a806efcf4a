#pragma once
// Virtual key codes in the platform's numbering (US layout positions), the function-key characters that
// key events carry for keys without a printable character, and the Qt key mapping.

#include <QString>
#include <cstdint>

namespace NS {

namespace KeyCode {
enum : std::uint16_t {
    ANSI_A = 0, ANSI_S = 1, ANSI_D = 2, ANSI_F = 3, ANSI_H = 4, ANSI_G = 5, ANSI_Z = 6, ANSI_X = 7, ANSI_C = 8,
    ANSI_V = 9, ISO_Section = 10, ANSI_B = 11, ANSI_Q = 12, ANSI_W = 13, ANSI_E = 14, ANSI_R = 15, ANSI_Y = 16,
    ANSI_T = 17, ANSI_1 = 18, ANSI_2 = 19, ANSI_3 = 20, ANSI_4 = 21, ANSI_6 = 22, ANSI_5 = 23, ANSI_Equal = 24,
    ANSI_9 = 25, ANSI_7 = 26, ANSI_Minus = 27, ANSI_8 = 28, ANSI_0 = 29, ANSI_RightBracket = 30, ANSI_O = 31,
    ANSI_U = 32, ANSI_LeftBracket = 33, ANSI_I = 34, ANSI_P = 35, Return = 36, ANSI_L = 37, ANSI_J = 38,
    ANSI_Quote = 39, ANSI_K = 40, ANSI_Semicolon = 41, ANSI_Backslash = 42, ANSI_Comma = 43, ANSI_Slash = 44,
    ANSI_N = 45, ANSI_M = 46, ANSI_Period = 47, Tab = 48, Space = 49, ANSI_Grave = 50, Delete = 51,
    Escape = 53, RightCommand = 54, Command = 55, Shift = 56, CapsLock = 57, Option = 58, Control = 59,
    RightShift = 60, RightOption = 61, RightControl = 62, Function = 63, F17 = 64, ANSI_KeypadDecimal = 65,
    ANSI_KeypadMultiply = 67, ANSI_KeypadPlus = 69, ANSI_KeypadClear = 71, VolumeUp = 72, VolumeDown = 73,
    Mute = 74, ANSI_KeypadDivide = 75, ANSI_KeypadEnter = 76, ANSI_KeypadMinus = 78, F18 = 79, F19 = 80,
    ANSI_KeypadEquals = 81, ANSI_Keypad0 = 82, ANSI_Keypad1 = 83, ANSI_Keypad2 = 84, ANSI_Keypad3 = 85,
    ANSI_Keypad4 = 86, ANSI_Keypad5 = 87, ANSI_Keypad6 = 88, ANSI_Keypad7 = 89, F20 = 90, ANSI_Keypad8 = 91,
    ANSI_Keypad9 = 92, F5 = 96, F6 = 97, F7 = 98, F3 = 99, F8 = 100, F9 = 101, F11 = 103, F13 = 105, F16 = 106,
    F14 = 107, F10 = 109, F12 = 111, F15 = 113, Help = 114, Home = 115, PageUp = 116, ForwardDelete = 117,
    F4 = 118, End = 119, F2 = 120, PageDown = 121, F1 = 122, LeftArrow = 123, RightArrow = 124, DownArrow = 125,
    UpArrow = 126,
    Unknown = 0xFFFF,
};
}

// Characters of keys that have no printable character.
enum : char16_t {
    EnterCharacter = 0x0003, BackspaceCharacter = 0x0008, TabCharacter = 0x0009, NewlineCharacter = 0x000A,
    FormFeedCharacter = 0x000C, CarriageReturnCharacter = 0x000D, BackTabCharacter = 0x0019,
    EscapeCharacter = 0x001B, DeleteCharacter = 0x007F,
    UpArrowFunctionKey = 0xF700, DownArrowFunctionKey = 0xF701, LeftArrowFunctionKey = 0xF702,
    RightArrowFunctionKey = 0xF703, F1FunctionKey = 0xF704, // F1...F35 are consecutive
    InsertFunctionKey = 0xF727, DeleteFunctionKey = 0xF728, HomeFunctionKey = 0xF729, BeginFunctionKey = 0xF72A,
    EndFunctionKey = 0xF72B, PageUpFunctionKey = 0xF72C, PageDownFunctionKey = 0xF72D,
    PrintScreenFunctionKey = 0xF72E, ScrollLockFunctionKey = 0xF72F, PauseFunctionKey = 0xF730,
    ClearLineFunctionKey = 0xF739, HelpFunctionKey = 0xF746,
};

struct QtKeyTranslation {
    std::uint16_t keyCode = KeyCode::Unknown;
    // What a key without text gives as characters (function keys, arrows, return...); empty for text keys.
    QString specialCharacters;
};

// Maps a Qt key (Qt::Key) to the platform's virtual key code and, for non-text keys, its characters.
// `keypad` marks keys from the numeric keypad. Text keys are mapped by their US-layout position.
QtKeyTranslation translateQtKey(int qtKey, bool keypad);
// The Qt key of a virtual key code (for synthesising Qt events and showing shortcuts); 0 when unknown.
int qtKeyForKeyCode(std::uint16_t keyCode);
// The Qt key that types a key equivalent's character (its letter key for a letter; Backspace for the
// backspace and delete characters); 0 when no key types it.
int qtKeyForCharacter(char16_t c);
// The unshifted US-layout character of a text key; empty for other keys.
QString usLayoutCharacterForKeyCode(std::uint16_t keyCode, bool shift);

} // namespace NS
