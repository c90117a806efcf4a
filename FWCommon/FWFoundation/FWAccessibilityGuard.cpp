#include "FWAccessibilityGuard.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "appkit/AccessibilityGate.h"
#include "foundation/KeyValueObserving.h"

namespace detail {

NS_DEFINE_CLASS_NAMED(FWAccessibilityUserDefaultsObserver, "_FWAccessibilityUserDefaultsObserver", 0)

FWAccessibilityUserDefaultsObserver& FWAccessibilityUserDefaultsObserver::shared()
{
    // Lives for the process, like the defaults it observes (held from here, so it is no leak).
    static auto* holder = [] {
        auto* o = new NS::Ref<FWAccessibilityUserDefaultsObserver>(NS::make<FWAccessibilityUserDefaultsObserver>());
        FWUserDefaults::sharedInstance()->addObserver(o->get(), FWAllowGUIScripting,
                                                      NS::KeyValueObservingOptionInitial | NS::KeyValueObservingOptionNew);
        return o;
    }();
    return **holder;
}

void FWAccessibilityUserDefaultsObserver::observeValueForKeyPath(const QString& keyPath, NS::Object*,
                                                                 const QVariantMap&, void*)
{
    if (keyPath == FWAllowGUIScripting)
        m_allowed = FWUserDefaults::sharedInstance()->boolForKey(FWAllowGUIScripting);
}

} // namespace detail

bool FWGUIScriptingAllowed() { return detail::FWAccessibilityUserDefaultsObserver::shared().allowed(); }

void FWInstallAccessibilityGuard() { NS::setAccessibilityGate(FWGUIScriptingAllowed); }
