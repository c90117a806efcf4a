#include "QVEventExtensions.h"

#include "QVKeyboardShortcut.h"
#include "appkit/Event.h"

namespace QVEventExtensions {

char16_t characterCode(const NS::Event& event)
{
    const QString characters = event.characters();
    return characters.isEmpty() ? 0 : characters.at(0).unicode();
}

char16_t characterCodeIgnoringModifiers(const NS::Event& event)
{
    const QString characters = event.charactersIgnoringModifiers();
    return characters.isEmpty() ? 0 : characters.at(0).unicode();
}

std::uint64_t keyEquivalentModifierFlags(const NS::Event& event)
{
    return event.modifierFlags() & QVKeyboardShortcut::KeyEquivalentModifierMask;
}

std::uint64_t currentKeyEquivalentModifierFlags()
{
    return NS::Event::modifierFlagsNow() & QVKeyboardShortcut::KeyEquivalentModifierMask;
}

bool isCancellationEvent(const NS::Event& event)
{
    if (event.type() != NS::EventType::KeyDown)
        return false;
    if (characterCode(event) == 27)
        return true;
    const std::uint64_t flags = keyEquivalentModifierFlags(event);
    const QString plain = event.charactersIgnoringModifiers();
    return (flags == NS::EventModifierFlagCommand && plain == QLatin1String(".")) ||
           (flags == NS::EventModifierFlagControl && plain == QLatin1String("c"));
}

} // namespace QVEventExtensions
