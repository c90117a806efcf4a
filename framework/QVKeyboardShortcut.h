#pragma once
// A keyboard shortcut as a value: a virtual key code and Carbon modifier bits. Its string form "%d@%d"
// (modifiers "@" key code; "256@49" is Command-Space, "" the clear shortcut) is what preferences store; its
// display form shows the modifier symbols and the key's name for the current keyboard layout.

#include "foundation/Object.h"

#include <QString>
#include <QVariantList>
#include <cstdint>

namespace NS {
class Event;
}

class QVKeyboardShortcut : public NS::Object {
    NS_OBJECT(QVKeyboardShortcut, NS::Object)
public:
    // Carbon modifier bits.
    enum CarbonModifiers : int { CmdKey = 0x100, ShiftKey = 0x200, OptionKey = 0x800, ControlKey = 0x1000 };
    // Event modifier flags that matter for key equivalents: Shift, Control, Option, Command.
    static constexpr std::uint64_t KeyEquivalentModifierMask = 0x1e0000;

    QVKeyboardShortcut() = default;
    QVKeyboardShortcut(int keyCode, int modifiers) : m_keyCode(keyCode), m_modifiers(modifiers) {}
    static NS::Ref<QVKeyboardShortcut> shortcutWithKeyCode(int keyCode, int modifiers);
    static NS::Ref<QVKeyboardShortcut> clearShortcut(); // key code -1, modifiers -1
    // The event's key code and its Shift, Control, Option and Command flags as Carbon bits.
    static NS::Ref<QVKeyboardShortcut> shortcutWithEvent(const NS::Event& event);
    // "256@49"; "Command-Shift-12" (modifier names then the key code); "" or null: the clear shortcut.
    static NS::Ref<QVKeyboardShortcut> shortcutWithStringRepresentation(const QString& text);

    int keyCode() const { return m_keyCode; }
    int modifiers() const { return m_modifiers; }
    bool isClearShortcut() const { return m_keyCode == -1 && m_modifiers == -1; }
    bool isValidShortcut() const { return m_keyCode >= 0 && m_modifiers >= 0; }
    // The Carbon bits as event modifier flags; 0 for negative modifiers.
    std::uint64_t modifierFlags() const;
    std::uint64_t keyEquivalentModifierMask() const { return modifierFlags(); }
    // Valid, with Command, Option or Control, or one of the 23 keys usable alone (function keys and others).
    bool isValidHotKeyShortcut() const;
    // True when an enabled system hot key has this key code and these modifiers.
    bool isConflictingWithSystemShortcut() const;
    bool isEqualToShortcut(const QVKeyboardShortcut& other) const;

    QString stringRepresentation() const; // "%d@%d"; "" for the clear shortcut
    QString displayName() const;          // null for an invalid shortcut
    // The menu key equivalent: the function-key character for F1...F19, else the key's unmodified
    // translation in the current layout (null when it types nothing).
    QString keyEquivalent() const;

    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override { return size_t(m_keyCode) * 31u + size_t(m_modifiers); }
    NS::ObjectRef copy() const override; // the same object
    QString description() const override; // "<QVKeyboardShortcut: ⌘A>"

    // The display name of a key code alone (the key-name resource, else the current layout's character).
    static QString keyNameForKeyCode(int keyCode);
    // The system's symbolic hot keys (dictionaries with "kHISymbolicHotKeyEnabled", "kHISymbolicHotKeyCode"
    // and "kHISymbolicHotKeyModifiers"); this system has none unless a settings source sets them.
    static void setSystemSymbolicHotKeys(const QVariantList& hotKeys);
    // Forgets the key-name resource, so that the next use reads it again (after a change of bundle).
    static void resetKeyNameResource();

private:
    int m_keyCode = -1;
    int m_modifiers = -1;
};
