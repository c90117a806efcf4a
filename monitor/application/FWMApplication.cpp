#include "FWMApplication.h"

#include "appkit/Event.h"
#include "foundation/NotificationCenter.h"

NS_DEFINE_CLASS(FWMApplication, 0)

FWMApplication::FWMApplication()
{
    // Released keys are not reported to an inactive application: its flags count as none.
    NS::NotificationCenter::defaultCenter().addObserver(this, NS::ApplicationDidResignActiveNotification, this,
                                                        [this](const NS::Notification&) { setModifierFlags(0); });
}

FWMApplication::~FWMApplication()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

void FWMApplication::sendEvent(const NS::Ref<NS::Event>& event)
{
    if (event && event->type() == NS::EventType::FlagsChanged)
        setModifierFlags(event->modifierFlags());
    FWApplication::sendEvent(event);
}

void FWMApplication::setModifierFlags(uint64_t flags)
{
    if (flags == m_modifierFlags)
        return;
    const QVariantMap change{{QStringLiteral("oldValue"), QVariant::fromValue<qulonglong>(m_modifierFlags)},
                             {QStringLiteral("newValue"), QVariant::fromValue<qulonglong>(flags)}};
    m_modifierFlags = flags;
    NS::NotificationCenter::defaultCenter().post(FWMModifierFlagsChangedNotification, this, change);
}
