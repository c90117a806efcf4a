#include "QVHotKeyFormatter.h"

#include "QVKeyboardShortcut.h"

#include "foundation/KeyValueCoding.h"

NS_DEFINE_CLASS(QVHotKeyFormatter, 0)

QString QVHotKeyFormatter::stringForObjectValue(const QVariant& value) const
{
    if (NS::detail::isNilValue(value))
        return {};
    const auto object = NS::unwrapObject(value);
    const QString text = object ? object->description() : value.toString();
    if (text.isEmpty())
        return {};
    const auto shortcut = QVKeyboardShortcut::shortcutWithStringRepresentation(text);
    if (!shortcut || shortcut->isClearShortcut() || !shortcut->isValidShortcut())
        return {};
    return shortcut->displayName();
}

bool QVHotKeyFormatter::getObjectValue(QVariant*, const QString&, QString*) const { return false; }
