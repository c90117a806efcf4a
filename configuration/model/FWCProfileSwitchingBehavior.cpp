#include "FWCProfileSwitchingBehavior.h"

#include "QVLocalizedString.h"

#include "foundation/Format.h"
#include "foundation/KeyValueCoding.h"

NS_DEFINE_CLASS(FWCProfileSwitchingBehavior, 0)
NS_PROPERTIES(FWCProfileSwitchingBehavior, NS::attribute("name", &FWCProfileSwitchingBehavior::name),
              NS::attribute("updatesProfile", &FWCProfileSwitchingBehavior::updatesProfile))

namespace {
const QString ProfileTable = QStringLiteral("Profile");
}

QString FWCProfileNameAsLocalizedActionTitle(const FWCProfile& profile)
{
    return NS::format(QVLocalizedStringFromTable(QStringLiteral("Activate “%@”"), ProfileTable), profile.name());
}

NS::Ref<FWCProfileSwitchingBehavior>
FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(const NS::Ref<FWCProfile>& profile, bool updatesProfile)
{
    return NS::make<FWCProfileSwitchingBehavior>(profile, updatesProfile);
}

QString FWCProfileSwitchingBehavior::name() const
{
    if (m_profile)
        return FWCProfileNameAsLocalizedActionTitle(*m_profile);
    return QVLocalizedStringFromTable(m_updatesProfile ? QStringLiteral("Deactivate Active Profile")
                                                       : QStringLiteral("Do Nothing"),
                                      ProfileTable);
}

bool FWCProfileSwitchingBehavior::isEqual(const NS::Object* other) const
{
    auto behavior = dynamic_cast<const FWCProfileSwitchingBehavior*>(other);
    if (!behavior)
        return false;
    if (behavior == this)
        return true;
    const bool sameProfile = m_profile == behavior->m_profile ||
                             (m_profile && behavior->m_profile && m_profile->isEqual(behavior->m_profile.get()));
    return sameProfile && m_updatesProfile == behavior->m_updatesProfile;
}

size_t FWCProfileSwitchingBehavior::hash() const { return (m_profile ? m_profile->hash() : 0) * 2 + (m_updatesProfile ? 1 : 0); }

NS::ObjectRef FWCProfileSwitchingBehavior::copy() const
{
    return NS::make<FWCProfileSwitchingBehavior>(m_profile, m_updatesProfile);
}

QString FWCProfileSwitchingBehavior::description() const
{
    return NS::format(QStringLiteral("%@ {updatesProfile=%i, profile=%@}"), NS::Object::description(),
                      int(m_updatesProfile), m_profile ? m_profile->description() : QStringLiteral("(null)"));
}
