#pragma once
// What joining a network trigger's network does: activate a profile (profile, YES), deactivate the active
// profile (nil, YES) or nothing (nil, NO). A stored trigger may also yield (profile, NO); it is named like
// (profile, YES). An immutable value: a trigger changes behaviour by receiving a new one.

#include "FWCProfile.h"

class FWCProfileSwitchingBehavior : public NS::Object {
    NS_OBJECT(FWCProfileSwitchingBehavior, NS::Object)
public:
    FWCProfileSwitchingBehavior() = default; // (nil, NO)
    FWCProfileSwitchingBehavior(NS::Ref<FWCProfile> profile, bool updatesProfile)
        : m_profile(std::move(profile)), m_updatesProfile(updatesProfile)
    {
    }
    static NS::Ref<FWCProfileSwitchingBehavior> profileSwitchBehaviorWithProfile(const NS::Ref<FWCProfile>& profile,
                                                                                 bool updatesProfile);

    NS::Ref<FWCProfile> profile() const { return m_profile; }
    bool updatesProfile() const { return m_updatesProfile; }
    // With a profile: "Activate “<name>”"; else "Deactivate Active Profile" or "Do Nothing" (table "Profile").
    // Read each time, so it follows a change of the profile's name.
    QString name() const;

    // Of this class, the same or equal profiles (model-object equality) and the same flag.
    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;
    NS::ObjectRef copy() const override; // the same profile object
    QString description() const override;

private:
    NS::Ref<FWCProfile> m_profile;
    bool m_updatesProfile = false;
};

// "Activate “<name>”" (table "Profile").
QString FWCProfileNameAsLocalizedActionTitle(const FWCProfile& profile);
