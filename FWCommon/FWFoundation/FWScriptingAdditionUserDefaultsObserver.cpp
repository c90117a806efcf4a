#include "FWScriptingAdditionUserDefaultsObserver.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "appkit/Application.h"
#include "foundation/Bundle.h"
#include "foundation/KeyValueObserving.h"

namespace detail {
namespace {
// Lives for the process, like the defaults it observes (held from here, so it is no leak).
NS::Ref<FWScriptingAdditionUserDefaultsObserver>* g_holder = nullptr;
FWScriptingAdditionUserDefaultsObserver* g_observer = nullptr;
}

NS_DEFINE_CLASS_NAMED(FWScriptingAdditionUserDefaultsObserver, "_FWScriptingAdditionUserDefaultsObserver", 0)

FWScriptingAdditionUserDefaultsObserver::~FWScriptingAdditionUserDefaultsObserver() = default;

bool FWScriptingAdditionUserDefaultsObserver::exists() { return g_observer != nullptr; }

FWScriptingAdditionUserDefaultsObserver& FWScriptingAdditionUserDefaultsObserver::shared()
{
    if (!g_observer) {
        g_holder = new NS::Ref<FWScriptingAdditionUserDefaultsObserver>(NS::make<FWScriptingAdditionUserDefaultsObserver>());
        g_observer = g_holder->get();
        FWUserDefaults::sharedInstance()->addObserver(g_observer, FWAllowScriptingAdditions,
                                                      NS::KeyValueObservingOptionInitial | NS::KeyValueObservingOptionNew);
    }
    return *g_observer;
}

void FWScriptingAdditionUserDefaultsObserver::observeValueForKeyPath(const QString& keyPath, NS::Object*,
                                                                     const QVariantMap&, void*)
{
    if (keyPath != FWAllowScriptingAdditions)
        return;
    m_allowed = FWUserDefaults::sharedInstance()->boolForKey(FWAllowScriptingAdditions);
    if (!m_sawFirstChange) {
        m_sawFirstChange = true;
        return;
    }
    const auto bundle = NS::Bundle::mainBundle();
    if (bundle && bundle->bundleIdentifier() == FWConfigurationBundleIdentifier)
        return;
    NS::NSApp()->terminate(nullptr);
}

} // namespace detail
