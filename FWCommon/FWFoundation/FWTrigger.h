#pragma once
// A trigger switches the active profile when something happens. This class holds what every trigger has:
// whether firing switches the profile, to which profile, and when it last fired. A trigger has no owner.

#include "FWModelObject.h"

#include "foundation/Date.h"

#include <optional>

class FWTrigger : public FWModelObject {
    NS_OBJECT(FWTrigger, FWModelObject)
public:
    FWTrigger() = default;

    bool updatesProfile() const { return m_updatesProfile; }
    void setUpdatesProfile(bool updatesProfile);
    FWModelObjectIdentifierRef profileID() const;
    void setProfileID(const FWModelObjectIdentifierRef& profileID);
    std::optional<NS::Date> lastTriggered() const;
    void setLastTriggered(const std::optional<NS::Date>& lastTriggered);

    // updatesProfile, the identifiers and lastTriggered must agree; profileID does not count.
    bool isEqual(const NS::Object* other) const override;
    NS::ObjectRef copy() const override;

    // Keyed: bool "updatesProfile", object "profileID", date object "lastTriggered". Sequential: the flag as
    // one signed byte, the profile identifier, the date. Decoding errors reach the caller.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    bool m_updatesProfile = false;
    FWModelObjectIdentifierRef m_profileID;
    std::optional<NS::Date> m_lastTriggered;
};

using FWTriggerRef = NS::Ref<FWTrigger>;
