#pragma once
// Key-event helpers: the first character of an event, the modifier flags that matter for key equivalents,
// and the test for a cancellation key (Escape, Command-period, Control-c).

#include <cstdint>

namespace NS {
class Event;
}

namespace QVEventExtensions {

char16_t characterCode(const NS::Event& event);                    // 0 when there are no characters
char16_t characterCodeIgnoringModifiers(const NS::Event& event);
std::uint64_t keyEquivalentModifierFlags(const NS::Event& event);  // masked with 0x1e0000
std::uint64_t currentKeyEquivalentModifierFlags();                 // the modifier keys held now, masked
bool isCancellationEvent(const NS::Event& event);

} // namespace QVEventExtensions
