#pragma once
// The monitor's application class: the product's application (keyboard events that were not typed are
// refused, see FWApplication) that also keeps the keyboard modifier flags last seen. A flags-changed event
// whose flags differ from those, and resigning the active state while some are held, post
// FWMModifierFlagsChangedNotification (object: the application; user info "oldValue" and "newValue" as
// numbers) before the event goes on; the traffic graph listens.

#include "FWApplication.h"

#include <cstdint>

inline const QString FWMModifierFlagsChangedNotification = QStringLiteral("FWMModifierFlagsChangedNotification");

class FWMApplication : public FWApplication {
    NS_OBJECT(FWMApplication, FWApplication)
public:
    FWMApplication();
    ~FWMApplication() override;

    void sendEvent(const NS::Ref<NS::Event>& event) override;
    uint64_t modifierFlags() const { return m_modifierFlags; }
    // Takes new flags: posts the change when they differ from the flags last seen.
    void setModifierFlags(uint64_t flags);

private:
    uint64_t m_modifierFlags = 0;
};
