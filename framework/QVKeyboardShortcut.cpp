#include "QVKeyboardShortcut.h"

#include "QVKeyCodeTranslator.h"
#include "QVLocalizedString.h"
#include "appkit/Event.h"
#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Number.h"
#include "foundation/PropertyList.h"

#include <QKeySequence>

#include <mutex>

NS_DEFINE_CLASS(QVKeyboardShortcut, 0)

namespace {
// Keys that make a valid hot key without Command, Option or Control.
constexpr int kKeysUsableAlone[] = {10, 42, 50, 64, 71, 79, 80, 96, 97, 98, 99, 100,
                                    101, 103, 105, 106, 107, 109, 111, 113, 118, 120, 122};
// Key codes of F1...F19, in order.
constexpr int kFunctionKeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80};

struct KeyNames {
    std::mutex mutex;
    bool loaded = false;
    int version = 0;
    QVariantMap legacy;
    QVariantMap named;
    QStringList numPadKeys;
    QString numPadFormat;
    QVariantList systemHotKeys;
};
KeyNames& keyNames()
{
    static KeyNames* names = new KeyNames;
    return *names;
}

// Reads the key-name resource once; a failure is logged and tried again at the next use.
void loadKeyNames(KeyNames& names)
{
    if (names.loaded)
        return;
    auto bundle = NS::Bundle::mainBundle();
    const QString path = bundle ? bundle->pathForResource("KeyCodeTranslation", "plist") : QString();
    const QVariant plist = path.isEmpty() ? QVariant() : NS::PropertyList::readFile(path);
    if (plist.typeId() != QMetaType::QVariantMap) {
        NS::Log("Unable to read KeyCodeTranslation.plist in Resources!");
        return;
    }
    QVariantMap map = plist.toMap();
    names.version = NS::intValue(map.value("version"));
    if (names.version < 1) {
        map.remove("version");
        names.legacy = map;
    } else {
        names.named = map.value("namedKeys").toMap();
        for (const QVariant& v : map.value("numPadKeys").toList())
            names.numPadKeys << NS::stringValue(v);
        names.numPadFormat = map.value("numPadKeyStringFormat").toString();
    }
    names.loaded = true;
}

std::uint64_t carbonToFlags(int modifiers)
{
    if (modifiers < 0)
        return 0;
    std::uint64_t flags = 0;
    if (modifiers & QVKeyboardShortcut::ControlKey)
        flags |= NS::EventModifierFlagControl;
    if (modifiers & QVKeyboardShortcut::ShiftKey)
        flags |= NS::EventModifierFlagShift;
    if (modifiers & QVKeyboardShortcut::OptionKey)
        flags |= NS::EventModifierFlagOption;
    if (modifiers & QVKeyboardShortcut::CmdKey)
        flags |= NS::EventModifierFlagCommand;
    return flags;
}
} // namespace

NS::Ref<QVKeyboardShortcut> QVKeyboardShortcut::shortcutWithKeyCode(int keyCode, int modifiers)
{
    return NS::make<QVKeyboardShortcut>(keyCode, modifiers);
}

NS::Ref<QVKeyboardShortcut> QVKeyboardShortcut::clearShortcut() { return NS::make<QVKeyboardShortcut>(-1, -1); }

NS::Ref<QVKeyboardShortcut> QVKeyboardShortcut::shortcutWithEvent(const NS::Event& event)
{
    const std::uint64_t flags = event.modifierFlags();
    int modifiers = 0;
    if (flags & NS::EventModifierFlagControl)
        modifiers |= ControlKey;
    if (flags & NS::EventModifierFlagShift)
        modifiers |= ShiftKey;
    if (flags & NS::EventModifierFlagOption)
        modifiers |= OptionKey;
    if (flags & NS::EventModifierFlagCommand)
        modifiers |= CmdKey;
    return shortcutWithKeyCode(event.keyCode(), modifiers);
}

NS::Ref<QVKeyboardShortcut> QVKeyboardShortcut::shortcutWithStringRepresentation(const QString& text)
{
    if (text.isEmpty())
        return clearShortcut();
    const QStringList pieces = text.split(u'@');
    if (pieces.size() == 2)
        return shortcutWithKeyCode(NS::intValue(pieces.at(1)), NS::intValue(pieces.at(0)));
    const QStringList parts = text.split(u'-');
    int modifiers = 0;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString& name = parts.at(i);
        if (name == QLatin1String("Command"))
            modifiers |= CmdKey;
        else if (name == QLatin1String("Control"))
            modifiers |= ControlKey;
        else if (name == QLatin1String("Shift"))
            modifiers |= ShiftKey;
        else if (name == QLatin1String("Option"))
            modifiers |= OptionKey;
    }
    return shortcutWithKeyCode(NS::intValue(parts.last()), modifiers);
}

std::uint64_t QVKeyboardShortcut::modifierFlags() const { return carbonToFlags(m_modifiers); }

bool QVKeyboardShortcut::isValidHotKeyShortcut() const
{
    if (!isValidShortcut())
        return false;
    if (m_modifiers & (CmdKey | OptionKey | ControlKey))
        return true;
    for (int key : kKeysUsableAlone)
        if (key == m_keyCode)
            return true;
    return false;
}

void QVKeyboardShortcut::setSystemSymbolicHotKeys(const QVariantList& hotKeys)
{
    std::lock_guard lock(keyNames().mutex);
    keyNames().systemHotKeys = hotKeys;
}

bool QVKeyboardShortcut::isConflictingWithSystemShortcut() const
{
    QVariantList hotKeys;
    {
        std::lock_guard lock(keyNames().mutex);
        hotKeys = keyNames().systemHotKeys;
    }
    for (const QVariant& entry : hotKeys) {
        const QVariantMap hotKey = entry.toMap();
        if (NS::boolValue(hotKey.value("kHISymbolicHotKeyEnabled")) &&
            NS::intValue(hotKey.value("kHISymbolicHotKeyCode")) == m_keyCode &&
            NS::intValue(hotKey.value("kHISymbolicHotKeyModifiers")) == m_modifiers)
            return true;
    }
    return false;
}

bool QVKeyboardShortcut::isEqualToShortcut(const QVKeyboardShortcut& other) const
{
    return m_keyCode == other.m_keyCode && m_modifiers == other.m_modifiers;
}

bool QVKeyboardShortcut::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    auto shortcut = dynamic_cast<const QVKeyboardShortcut*>(other);
    return shortcut && shortcut->isKindOfClass(objectClassInfo()) && isEqualToShortcut(*shortcut);
}

NS::ObjectRef QVKeyboardShortcut::copy() const { return std::const_pointer_cast<NS::Object>(self()); }

QString QVKeyboardShortcut::stringRepresentation() const
{
    if (isClearShortcut())
        return QStringLiteral("");
    return NS::format("%d@%d", m_modifiers, m_keyCode);
}

void QVKeyboardShortcut::resetKeyNameResource()
{
    KeyNames& names = keyNames();
    std::lock_guard lock(names.mutex);
    names.loaded = false;
    names.version = 0;
    names.legacy.clear();
    names.named.clear();
    names.numPadKeys.clear();
    names.numPadFormat.clear();
}

QString QVKeyboardShortcut::keyNameForKeyCode(int keyCode)
{
    KeyNames& names = keyNames();
    std::unique_lock lock(names.mutex);
    loadKeyNames(names);
    const QString code = QString::number(keyCode);
    QString name;
    if (names.version < 1) {
        const QVariant entry = names.legacy.value(code);
        name = entry.isValid() ? NS::stringValue(entry) : NS::format("%X", keyCode);
    } else if (names.named.contains(code)) {
        const QString key = NS::stringValue(names.named.value(code));
        lock.unlock();
        name = QVLocalizedString(key, QStringLiteral("KeyCodeTranslation"), NS::Bundle::mainBundle());
    } else {
        const bool numPad = names.numPadKeys.contains(code);
        const QString format = names.numPadFormat;
        lock.unlock();
        name = QVKeyCodeTranslator::currentTranslator()->translationForKeyCode(keyCode);
        const QString upper = name.toUpper();
        if (upper.size() == name.size())
            name = upper;
        if (numPad && !format.isEmpty())
            name = NS::format(format, name);
    }
    if (name.isEmpty())
        name = NS::format("<%d>", keyCode);
    return name;
}

QString QVKeyboardShortcut::displayName() const
{
    if (!isValidShortcut())
        return QString();
    // Written as the desktop writes key combinations ("Ctrl+Alt+Space"), with the keys that stand for the
    // modifiers here: Control for the command key, Super (Qt's Meta) for the control key.
    Qt::KeyboardModifiers modifiers;
    if (m_modifiers & CmdKey)
        modifiers |= Qt::ControlModifier;
    if (m_modifiers & OptionKey)
        modifiers |= Qt::AltModifier;
    if (m_modifiers & ShiftKey)
        modifiers |= Qt::ShiftModifier;
    if (m_modifiers & ControlKey)
        modifiers |= Qt::MetaModifier;
    QString prefix = QKeySequence(QKeyCombination(modifiers, Qt::Key_A)).toString(QKeySequence::NativeText);
    prefix.chop(1); // the "A" that stood for the key
    return prefix + keyNameForKeyCode(m_keyCode);
}

QString QVKeyboardShortcut::keyEquivalent() const
{
    for (int i = 0; i < int(std::size(kFunctionKeys)); ++i)
        if (kFunctionKeys[i] == m_keyCode)
            return NS::format("%C", QChar(char16_t(NS::F1FunctionKey + i)));
    return QVKeyCodeTranslator::currentTranslator()->rawTranslationForKeyCode(m_keyCode, 0);
}

QString QVKeyboardShortcut::description() const { return NS::format("<%@: %@>", className(), displayName()); }
