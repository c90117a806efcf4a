#include "FWDConfigurationStore.h"

#include "FWCodingSupport.h"
#include "FWProfile.h"

FWDConfigurationStore::~FWDConfigurationStore() = default;

void FWDConfigurationStore::removeObjectsOfUserID(std::optional<quint32> userID, bool keepUntilLoginObjects,
                                                  bool preserveRulesWithProfile)
{
    if (!userID)
        return; // only objects with an equal number are a user's
    for (const NS::Ref<FWModelObject>& object : storedObjects()) {
        const std::optional<quint32> owner = object->userID();
        if (!owner || *owner != *userID)
            continue;
        if (keepUntilLoginObjects && FWDLifetimeOfObject(object.get()) == FWRuleLifetimeUntilLogin)
            continue;
        if (preserveRulesWithProfile) {
            const auto* rule = dynamic_cast<const FWRule*>(object.get());
            if (rule && rule->profileModelObjectID())
                continue;
        }
        removeStoredObject(object);
    }
}

QList<FWRuleRef> FWDConfigurationStore::storedRules() const
{
    QList<FWRuleRef> rules;
    for (const NS::Ref<FWModelObject>& object : storedObjects())
        if (FWRuleRef rule = std::dynamic_pointer_cast<FWRule>(object))
            rules.append(rule);
    return rules;
}

FWRuleRef FWDConfigurationStore::ruleEquivalentTo(const FWRule* rule, qint32 mask, bool ignoringOwner,
                                                  bool looseActionAndLifetime) const
{
    if (!rule)
        return {};
    for (const FWRuleRef& stored : storedRules())
        if (FWDIsEquivalentRule(rule, stored.get(), mask, ignoringOwner, looseActionAndLifetime))
            return stored;
    return {};
}

bool FWDSameOwner(std::optional<quint32> a, std::optional<quint32> b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

FWRuleLifetime FWDLifetimeOfObject(const FWModelObject* object)
{
    const auto* rule = dynamic_cast<const FWRule*>(object);
    return rule ? rule->lifetime() : FWRuleLifetimePermanent;
}

