#pragma once
// Key codes to the characters the current keyboard layout types, and back. A layout is a function from a
// key code and a layout modifier state (Command 1, Shift 2, Option 8, Control 16) to the characters typed.
// The current layout is the US layout unless the platform (or a test) selects another; selecting one posts
// the input-source notification, and every translator drops its cache then.

#include "foundation/Object.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>

using QVKeyboardLayout = std::function<QString(std::uint16_t keyCode, unsigned modifierState)>;

// The distributed notification posted when the selected keyboard input source changes.
inline const QString QVSelectedKeyboardInputSourceChangedNotification =
    QStringLiteral("com.apple.Carbon.TISNotifySelectedKeyboardInputSourceChanged");

class QVKeyCodeTranslator : public NS::Object {
    NS_OBJECT(QVKeyCodeTranslator, NS::Object)
public:
    QVKeyCodeTranslator();
    ~QVKeyCodeTranslator() override;

    // The shared translator of the current input source.
    static NS::Ref<QVKeyCodeTranslator> currentTranslator();

    // The characters the key types with the event modifier flags; null when it types nothing. The base
    // answers null.
    virtual QString rawTranslationForKeyCode(int keyCode, std::uint64_t modifierFlags) const;
    static QString rawTranslationForKeyCode(int keyCode, std::uint64_t modifierFlags, const QVKeyboardLayout& layout);
    // The unmodified translation, or "(#%d)" when it is empty or starts with a control character.
    QString translationForKeyCode(int keyCode) const;
    // The lowest key code 0...127 whose translation with the flags is `character`; -1 when none. Cached.
    int keyCodeForCharacter(const QString& character, std::uint64_t modifierFlags);
    void selectedKeyboardInputSourceDidChange();

    // The layouts: the US layout, and the current one (selecting posts the change notification).
    static QVKeyboardLayout usKeyboardLayout();
    static QVKeyboardLayout currentKeyboardLayout();
    static void setCurrentKeyboardLayout(QVKeyboardLayout layout); // empty: the US layout

private:
    QHash<QString, int> m_keyCodeCache; // -1 stands for "no key types this"
    bool m_observing = false;
};

// The translator of the current input source.
class QVTISKeyCodeTranslator : public QVKeyCodeTranslator {
    NS_OBJECT(QVTISKeyCodeTranslator, QVKeyCodeTranslator)
public:
    static NS::Ref<QVKeyCodeTranslator> currentTranslator();
    QString rawTranslationForKeyCode(int keyCode, std::uint64_t modifierFlags) const override;
};
