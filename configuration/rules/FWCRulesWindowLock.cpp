// The rules window's editing lock: the right to open and close it, and the sound it makes.

#include "FWCRulesWindowController.h"

#include "FWCSounds.h"

bool FWCRulesWindowController::acquireEditingLockRight() { return FWCAcquireToggleRuleEditingEnabledRight(window()); }

void FWCRulesWindowController::playSound(const QString& name) { FWCPlaySound(name); }
