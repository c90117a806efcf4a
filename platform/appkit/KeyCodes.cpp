#include "appkit/KeyCodes.h"

#include <QHash>
#include <Qt>

namespace NS {

namespace {
struct TextKey {
    std::uint16_t code;
    char plain, shifted;
};
// The US layout: key code, unshifted and shifted characters.
constexpr TextKey kTextKeys[] = {
    {KeyCode::ANSI_A, 'a', 'A'}, {KeyCode::ANSI_B, 'b', 'B'}, {KeyCode::ANSI_C, 'c', 'C'}, {KeyCode::ANSI_D, 'd', 'D'},
    {KeyCode::ANSI_E, 'e', 'E'}, {KeyCode::ANSI_F, 'f', 'F'}, {KeyCode::ANSI_G, 'g', 'G'}, {KeyCode::ANSI_H, 'h', 'H'},
    {KeyCode::ANSI_I, 'i', 'I'}, {KeyCode::ANSI_J, 'j', 'J'}, {KeyCode::ANSI_K, 'k', 'K'}, {KeyCode::ANSI_L, 'l', 'L'},
    {KeyCode::ANSI_M, 'm', 'M'}, {KeyCode::ANSI_N, 'n', 'N'}, {KeyCode::ANSI_O, 'o', 'O'}, {KeyCode::ANSI_P, 'p', 'P'},
    {KeyCode::ANSI_Q, 'q', 'Q'}, {KeyCode::ANSI_R, 'r', 'R'}, {KeyCode::ANSI_S, 's', 'S'}, {KeyCode::ANSI_T, 't', 'T'},
    {KeyCode::ANSI_U, 'u', 'U'}, {KeyCode::ANSI_V, 'v', 'V'}, {KeyCode::ANSI_W, 'w', 'W'}, {KeyCode::ANSI_X, 'x', 'X'},
    {KeyCode::ANSI_Y, 'y', 'Y'}, {KeyCode::ANSI_Z, 'z', 'Z'}, {KeyCode::ANSI_1, '1', '!'}, {KeyCode::ANSI_2, '2', '@'},
    {KeyCode::ANSI_3, '3', '#'}, {KeyCode::ANSI_4, '4', '$'}, {KeyCode::ANSI_5, '5', '%'}, {KeyCode::ANSI_6, '6', '^'},
    {KeyCode::ANSI_7, '7', '&'}, {KeyCode::ANSI_8, '8', '*'}, {KeyCode::ANSI_9, '9', '('}, {KeyCode::ANSI_0, '0', ')'},
    {KeyCode::ANSI_Minus, '-', '_'}, {KeyCode::ANSI_Equal, '=', '+'}, {KeyCode::ANSI_LeftBracket, '[', '{'},
    {KeyCode::ANSI_RightBracket, ']', '}'}, {KeyCode::ANSI_Backslash, '\\', '|'}, {KeyCode::ANSI_Semicolon, ';', ':'},
    {KeyCode::ANSI_Quote, '\'', '"'}, {KeyCode::ANSI_Comma, ',', '<'}, {KeyCode::ANSI_Period, '.', '>'},
    {KeyCode::ANSI_Slash, '/', '?'}, {KeyCode::ANSI_Grave, '`', '~'}, {KeyCode::Space, ' ', ' '},
};

struct SpecialKey {
    int qt;
    std::uint16_t code;
    char16_t ch; // 0: no characters (modifier keys)
};
constexpr SpecialKey kSpecialKeys[] = {
    {Qt::Key_Return, KeyCode::Return, CarriageReturnCharacter}, {Qt::Key_Enter, KeyCode::ANSI_KeypadEnter, EnterCharacter},
    {Qt::Key_Tab, KeyCode::Tab, TabCharacter}, {Qt::Key_Backtab, KeyCode::Tab, BackTabCharacter},
    {Qt::Key_Backspace, KeyCode::Delete, DeleteCharacter}, {Qt::Key_Escape, KeyCode::Escape, EscapeCharacter},
    {Qt::Key_Delete, KeyCode::ForwardDelete, DeleteFunctionKey}, {Qt::Key_Home, KeyCode::Home, HomeFunctionKey},
    {Qt::Key_End, KeyCode::End, EndFunctionKey}, {Qt::Key_PageUp, KeyCode::PageUp, PageUpFunctionKey},
    {Qt::Key_PageDown, KeyCode::PageDown, PageDownFunctionKey}, {Qt::Key_Left, KeyCode::LeftArrow, LeftArrowFunctionKey},
    {Qt::Key_Right, KeyCode::RightArrow, RightArrowFunctionKey}, {Qt::Key_Up, KeyCode::UpArrow, UpArrowFunctionKey},
    {Qt::Key_Down, KeyCode::DownArrow, DownArrowFunctionKey}, {Qt::Key_Help, KeyCode::Help, HelpFunctionKey},
    {Qt::Key_Insert, KeyCode::Help, HelpFunctionKey}, {Qt::Key_Clear, KeyCode::ANSI_KeypadClear, ClearLineFunctionKey},
    {Qt::Key_F1, KeyCode::F1, 0xF704}, {Qt::Key_F2, KeyCode::F2, 0xF705}, {Qt::Key_F3, KeyCode::F3, 0xF706},
    {Qt::Key_F4, KeyCode::F4, 0xF707}, {Qt::Key_F5, KeyCode::F5, 0xF708}, {Qt::Key_F6, KeyCode::F6, 0xF709},
    {Qt::Key_F7, KeyCode::F7, 0xF70A}, {Qt::Key_F8, KeyCode::F8, 0xF70B}, {Qt::Key_F9, KeyCode::F9, 0xF70C},
    {Qt::Key_F10, KeyCode::F10, 0xF70D}, {Qt::Key_F11, KeyCode::F11, 0xF70E}, {Qt::Key_F12, KeyCode::F12, 0xF70F},
    {Qt::Key_F13, KeyCode::F13, 0xF710}, {Qt::Key_F14, KeyCode::F14, 0xF711}, {Qt::Key_F15, KeyCode::F15, 0xF712},
    {Qt::Key_F16, KeyCode::F16, 0xF713}, {Qt::Key_F17, KeyCode::F17, 0xF714}, {Qt::Key_F18, KeyCode::F18, 0xF715},
    {Qt::Key_F19, KeyCode::F19, 0xF716}, {Qt::Key_F20, KeyCode::F20, 0xF717},
    {Qt::Key_Shift, KeyCode::Shift, 0}, {Qt::Key_Control, KeyCode::Command, 0}, {Qt::Key_Meta, KeyCode::Control, 0},
    {Qt::Key_Alt, KeyCode::Option, 0}, {Qt::Key_AltGr, KeyCode::RightOption, 0}, {Qt::Key_CapsLock, KeyCode::CapsLock, 0},
    {Qt::Key_VolumeUp, KeyCode::VolumeUp, 0}, {Qt::Key_VolumeDown, KeyCode::VolumeDown, 0}, {Qt::Key_VolumeMute, KeyCode::Mute, 0},
};

constexpr std::pair<char, std::uint16_t> kKeypad[] = {
    {'0', KeyCode::ANSI_Keypad0}, {'1', KeyCode::ANSI_Keypad1}, {'2', KeyCode::ANSI_Keypad2}, {'3', KeyCode::ANSI_Keypad3},
    {'4', KeyCode::ANSI_Keypad4}, {'5', KeyCode::ANSI_Keypad5}, {'6', KeyCode::ANSI_Keypad6}, {'7', KeyCode::ANSI_Keypad7},
    {'8', KeyCode::ANSI_Keypad8}, {'9', KeyCode::ANSI_Keypad9}, {'.', KeyCode::ANSI_KeypadDecimal},
    {'*', KeyCode::ANSI_KeypadMultiply}, {'+', KeyCode::ANSI_KeypadPlus}, {'-', KeyCode::ANSI_KeypadMinus},
    {'/', KeyCode::ANSI_KeypadDivide}, {'=', KeyCode::ANSI_KeypadEquals},
};
} // namespace

QtKeyTranslation translateQtKey(int qtKey, bool keypad)
{
    for (const auto& s : kSpecialKeys)
        if (s.qt == qtKey)
            return {s.code, s.ch ? QString(QChar(s.ch)) : QString()};
    if (qtKey >= 0x20 && qtKey < 0x7F) {
        const char c = char(qtKey);
        if (keypad)
            for (const auto& [k, code] : kKeypad)
                if (k == c)
                    return {code, {}};
        const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        for (const auto& t : kTextKeys)
            if (t.plain == lower || t.shifted == c)
                return {t.code, {}};
    }
    return {};
}

int qtKeyForKeyCode(std::uint16_t keyCode)
{
    for (const auto& s : kSpecialKeys)
        if (s.code == keyCode && s.qt != Qt::Key_Backtab && s.qt != Qt::Key_Insert)
            return s.qt;
    for (const auto& t : kTextKeys)
        if (t.code == keyCode)
            return (t.plain >= 'a' && t.plain <= 'z') ? t.plain - 'a' + Qt::Key_A : t.plain;
    for (const auto& [k, code] : kKeypad)
        if (code == keyCode)
            return k;
    return 0;
}

int qtKeyForCharacter(char16_t c)
{
    if (c == BackspaceCharacter)
        return Qt::Key_Backspace;
    for (const auto& s : kSpecialKeys)
        if (s.ch == c && s.qt != Qt::Key_Backtab && s.qt != Qt::Key_Insert)
            return s.qt;
    if (c == ' ')
        return Qt::Key_Space;
    if (c > 0x20 && c < 0x7F)
        return (c >= 'a' && c <= 'z') ? c - 'a' + Qt::Key_A : c;
    return 0;
}

QString usLayoutCharacterForKeyCode(std::uint16_t keyCode, bool shift)
{
    for (const auto& t : kTextKeys)
        if (t.code == keyCode)
            return QString(QChar(shift ? t.shifted : t.plain));
    return {};
}

} // namespace NS
