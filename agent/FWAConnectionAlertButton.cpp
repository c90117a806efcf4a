#include "FWAConnectionAlertButton.h"

#include "appkit/Event.h"

NS_DEFINE_CLASS(FWAConnectionAlertButton, 0)

bool FWAConnectionAlertButton::performKeyEquivalent(const NS::Ref<NS::Event>& event)
{
    // Enter presses the button that Return presses.
    QString key = event ? event->charactersIgnoringModifiers() : QString();
    if (key == QStringLiteral("\x03") && keyEquivalent() == QStringLiteral("\r"))
        key = keyEquivalent();
    if (event && isEnabled() && !isHiddenOrHasHiddenAncestor() && !keyEquivalent().isEmpty() && key == keyEquivalent()) {
        performClick(nullptr);
        return true;
    }
    return NS::Button::performKeyEquivalent(event);
}
