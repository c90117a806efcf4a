#pragma once
// The user's choice of assistive access as the programs' tests make it: the shared preference
// AllowGUIScripting, with the guard in front of the windows as the programs' application class puts it there.
// The test's daemon session (FWSetDaemonProxyForTesting) is the fixture's; at the end the preference is off
// again, its pending write dropped, and the windows open to assistive software as without the guard.

#include "FWAccessibilityGuard.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "appkit/AccessibilityGate.h"
#include "foundation/Perform.h"

class AssistiveAccessPreference {
public:
    explicit AssistiveAccessPreference(bool allowed)
    {
        FWInstallAccessibilityGuard();
        set(allowed);
    }
    ~AssistiveAccessPreference()
    {
        set(false);
        NS::cancelPreviousPerformRequests(FWUserDefaults::sharedInstance().get());
        NS::setAccessibilityGate({});
    }
    AssistiveAccessPreference(const AssistiveAccessPreference&) = delete;
    AssistiveAccessPreference& operator=(const AssistiveAccessPreference&) = delete;

    // The person switches it (in the preferences window of the configuration app, or any other client).
    void set(bool allowed) { FWUserDefaults::sharedInstance()->setBool(allowed, FWAllowGUIScripting); }
};
