#include "FWCRule.h"

#include "foundation/KeyValueCoding.h"

#include <unistd.h>

NS_DEFINE_CLASS(FWCRule, 0)
NS_PROPERTIES(FWCRule,
              NS::attribute("action", &FWCRule::action, &FWCRule::setAction),
              NS::attribute("approved", &FWCRule::isApproved, &FWCRule::setApproved),
              NS::attribute("creationDate", &FWCRule::creationDate, &FWCRule::setCreationDate),
              NS::attribute("customHelpText", &FWCRule::customHelpText, &FWCRule::setCustomHelpText),
              NS::attribute("customRuleName", &FWCRule::customRuleName, &FWCRule::setCustomRuleName),
              NS::attribute("deleted", &FWCRule::isDeleted, &FWCRule::setDeleted),
              NS::toOne("destination", &FWCRule::destination, &FWCRule::setDestination),
              NS::attribute("direction", &FWCRule::direction, &FWCRule::setDirection),
              NS::attribute("enabled", &FWCRule::isEnabled, &FWCRule::setEnabled),
              NS::attribute("expiryDate", &FWCRule::expiryDate, &FWCRule::setExpiryDate),
              NS::attribute("factoryIdentifier", &FWCRule::factoryIdentifier, &FWCRule::setFactoryIdentifier),
              NS::attribute("helpText", &FWCRule::helpText, &FWCRule::setHelpText),
              NS::attribute("hidden", &FWCRule::isHidden, &FWCRule::setHidden),
              NS::attribute("informational", &FWCRule::isInformational, &FWCRule::setInformational),
              NS::attribute("lifetime", &FWCRule::lifetime, &FWCRule::setLifetime),
              NS::attribute("modificationDate", &FWCRule::modificationDate, &FWCRule::setModificationDate),
              NS::attribute("moduleName", &FWCRule::moduleName, &FWCRule::setModuleName),
              NS::attribute("origin", &FWCRule::origin, &FWCRule::setOrigin),
              NS::attribute("portRange", &FWCRule::portRange, &FWCRule::setPortRange),
              NS::attribute("processOwnerScope", &FWCRule::processOwnerScope, &FWCRule::setProcessOwnerScope)
                  .affectedBy({"userID"}),
              NS::attribute("processPath", &FWCRule::processPath, &FWCRule::setProcessPath),
              NS::toOne("profile", &FWCRule::profile, &FWCRule::setProfile),
              NS::attribute("protected", &FWCRule::isProtected, &FWCRule::setProtected),
              NS::attribute("protocol", &FWCRule::protocol, &FWCRule::setProtocol),
              NS::attribute("semanticIdentifier", &FWCRule::semanticIdentifier, &FWCRule::setSemanticIdentifier),
              NS::attribute("viaProcessPath", &FWCRule::viaProcessPath, &FWCRule::setViaProcessPath),
              NS::attribute("suggestionType", &FWCRule::suggestionType).affectedBy({"origin"}),
              NS::toOne("coveredByRules", &FWCRule::coveredByRules, &FWCRule::setCoveredByRules),
              NS::toOne("coveringRules", &FWCRule::coveringRules, &FWCRule::setCoveringRules))

QStringList FWCRule::propertyKeys() const
{
    static const QStringList keys =
        FWCModelObject::propertyKeys() +
        QStringList{"action",          "approved",     "creationDate",     "customHelpText",
                    "customRuleName",  "deleted",      "destination",      "direction",
                    "enabled",         "expiryDate",   "factoryIdentifier", "helpText",
                    "hidden",          "informational", "lifetime",         "modificationDate",
                    "moduleName",      "origin",       "portRange",        "processOwnerScope",
                    "processPath",     "profile",      "protected",        "protocol",
                    "semanticIdentifier", "viaProcessPath"};
    return keys;
}

qint64 FWCRule::processOwnerScope() const
{
    const QVariant owner = userID();
    if (!owner.isValid())
        return FWCProcessOwnerScopeAnyone;
    return NS::unsignedLongLongValue(owner) == 0 ? FWCProcessOwnerScopeSystem : FWCProcessOwnerScopeMe;
}

void FWCRule::setProcessOwnerScope(qint64 scope)
{
    switch (scope) {
    case FWCProcessOwnerScopeSystem:
        setUserID(QVariant(quint32(0)));
        break;
    case FWCProcessOwnerScopeAnyone:
        setUserID(QVariant());
        break;
    default:
        setUserID(QVariant(quint32(::getuid())));
        break;
    }
}
