#pragma once
// The scripting-addition flag: the current value of AllowScriptingAdditions, kept by one observer of the key
// on FWUserDefaults (initial option), made when the application finishes launching. The programs take no
// script commands on Linux (they have no Apple events; commands come only through their command URL and the
// daemon link), so the flag changes no dispatch here; what stays is that a change of the setting after
// start makes every program but the configuration app quit, so that the new setting applies to a fresh
// process (the agent is started again by its supervisor).

#include "foundation/Object.h"

#include <functional>

namespace detail {

class FWScriptingAdditionUserDefaultsObserver final : public NS::Object {
    NS_OBJECT(FWScriptingAdditionUserDefaultsObserver, NS::Object)
public:
    FWScriptingAdditionUserDefaultsObserver() = default;
    ~FWScriptingAdditionUserDefaultsObserver() override;
    // The one observer of the process, made (and registered) on first use.
    static FWScriptingAdditionUserDefaultsObserver& shared();
    static bool exists();
    bool allowed() const { return m_allowed; }
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

private:
    bool m_allowed = false;
    bool m_sawFirstChange = false;
};

} // namespace detail

// The bundle identifier of the program that keeps running when AllowScriptingAdditions changes.
inline const QString FWConfigurationBundleIdentifier = QStringLiteral("io.quorv.FerrowallConfiguration");
