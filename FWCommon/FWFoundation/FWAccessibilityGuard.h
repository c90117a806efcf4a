#pragma once
// The GUI-scripting gate: accessibility clients (the AT-SPI bridge) see the programs' windows only while the
// user allows GUI scripting (AllowGUIScripting). The flag is kept by one observer of the key on
// FWUserDefaults, made on first use with the initial option, so it is set at once and follows every change
// without a restart. The guard hands the windows' accessibility interfaces the flag as their gate; while it
// is off they are ignored elements without children, attributes or actions.

#include "foundation/Object.h"

// The current value of AllowGUIScripting, making its observer on first use. Main thread.
bool FWGUIScriptingAllowed();

// Puts FWGUIScriptingAllowed in front of the windows' accessibility (once per process; FWApplication does).
void FWInstallAccessibilityGuard();

namespace detail {

class FWAccessibilityUserDefaultsObserver final : public NS::Object {
    NS_OBJECT(FWAccessibilityUserDefaultsObserver, NS::Object)
public:
    FWAccessibilityUserDefaultsObserver() = default;
    // The one observer; made (and registered) on first use.
    static FWAccessibilityUserDefaultsObserver& shared();
    bool allowed() const { return m_allowed; }
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

private:
    bool m_allowed = false;
};

} // namespace detail
