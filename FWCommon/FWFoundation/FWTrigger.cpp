#include "FWTrigger.h"

#include "FWCodingSupport.h"
#include "foundation/KeyValueCoding.h"

NS_DEFINE_CLASS(FWTrigger, 0)
NS_PROPERTIES(FWTrigger,
              NS::attribute("updatesProfile", &FWTrigger::updatesProfile, &FWTrigger::setUpdatesProfile),
              NS::toOne("profileID", &FWTrigger::profileID, &FWTrigger::setProfileID),
              FWCoding::dateProperty<FWTrigger>("lastTriggered", &FWTrigger::lastTriggered, &FWTrigger::setLastTriggered))

void FWTrigger::setUpdatesProfile(bool updatesProfile)
{
    setAndNotify(QStringLiteral("updatesProfile"), m_updatesProfile, updatesProfile);
}

FWModelObjectIdentifierRef FWTrigger::profileID() const
{
    std::lock_guard guard(m_propertyLock);
    return m_profileID;
}

void FWTrigger::setProfileID(const FWModelObjectIdentifierRef& profileID)
{
    changeValue(QStringLiteral("profileID"), [&] {
        std::lock_guard guard(m_propertyLock);
        m_profileID = profileID;
    });
}

std::optional<NS::Date> FWTrigger::lastTriggered() const
{
    std::lock_guard guard(m_propertyLock);
    return m_lastTriggered;
}

void FWTrigger::setLastTriggered(const std::optional<NS::Date>& lastTriggered)
{
    changeValue(QStringLiteral("lastTriggered"), [&] {
        std::lock_guard guard(m_propertyLock);
        m_lastTriggered = lastTriggered;
    });
}

bool FWTrigger::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    const auto* o = static_cast<const FWTrigger*>(other);
    return o->updatesProfile() == updatesProfile() && NS::isEqual(o->modelObjectID(), modelObjectID()) &&
           o->lastTriggered() == lastTriggered();
}

NS::ObjectRef FWTrigger::copy() const
{
    auto copied = std::static_pointer_cast<FWTrigger>(FWModelObject::copy());
    copied->m_updatesProfile = m_updatesProfile;
    FWModelObjectIdentifierRef profile = profileID();
    copied->m_profileID = profile ? std::static_pointer_cast<FWModelObjectIdentifier>(profile->copy()) : nullptr;
    copied->m_lastTriggered = lastTriggered();
    return copied;
}

void FWTrigger::encodeWithCoder(NS::Coder& coder) const
{
    FWModelObject::encodeWithCoder(coder);
    if (coder.allowsKeyedCoding()) {
        coder.encodeBool(updatesProfile(), QStringLiteral("updatesProfile"));
        coder.encodeObject(NS::wrap(profileID()), QStringLiteral("profileID"));
        coder.encodeObject(FWCoding::fromDate(lastTriggered()), QStringLiteral("lastTriggered"));
    } else {
        coder.encodeChar(updatesProfile() ? 1 : 0);
        coder.encodeObject(NS::wrap(profileID()));
        coder.encodeObject(FWCoding::fromDate(lastTriggered()));
    }
}

bool FWTrigger::initWithCoder(NS::Coder& coder)
{
    if (!FWModelObject::initWithCoder(coder))
        return false;
    if (coder.allowsKeyedCoding()) {
        m_updatesProfile = coder.decodeBool(QStringLiteral("updatesProfile"));
        m_profileID = FWCoding::toObject<FWModelObjectIdentifier>(coder.decodeObject(QStringLiteral("profileID")), "profileID");
        m_lastTriggered = FWCoding::toDate(coder.decodeObject(QStringLiteral("lastTriggered")), "lastTriggered");
    } else {
        m_updatesProfile = coder.decodeChar() != 0;
        m_profileID = FWCoding::toObject<FWModelObjectIdentifier>(coder.decodeObject(), "profileID");
        m_lastTriggered = FWCoding::toDate(coder.decodeObject(), "lastTriggered");
    }
    return true;
}
