#pragma once
// The app's rights, asked of an administrator through polkit (FWAuthorizationRights.h), and what the person is
// told when nobody could be asked: without an authentication agent in the session (or with polkit missing or
// unreachable) polkit's dialog never shows, so the app says why nothing happened in an alert, a sheet on
// `window` when there is one. A refusal or a dismissed dialog adds nothing: the person saw polkit's dialog.

#include "foundation/Object.h"

#include <QString>

namespace NS {
class Window;
}

// Obtains the right with the prompt (none when empty); answers whether it was granted.
bool FWCAcquireRight(const QString& rightName, const QString& prompt, const NS::Ref<NS::Window>& window);
