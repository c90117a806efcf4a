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
        if (FWDRuleIsEquivalent(rule, stored.get(), mask, ignoringOwner, looseActionAndLifetime))
            return stored;
    return {};
}

bool FWDSameOwner(std::optional<quint32> a, std::optional<quint32> b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool FWDRuleIsEquivalent(const FWRule* a, const FWRule* b, qint32 mask, bool ignoringOwner,
                         bool looseActionAndLifetime)
{
    if (!a || !b)
        return false;
    if ((a->flags() ^ b->flags()) & ~mask)
        return false;
    if (!ignoringOwner && !FWDSameOwner(a->userID(), b->userID()))
        return false;
    if (a->direction() != b->direction())
        return false;
    if (a->portRange().location != b->portRange().location || a->portRange().length != b->portRange().length)
        return false;
    if (a->protocol() != b->protocol())
        return false;
    if (a->action() != b->action()
        && !(looseActionAndLifetime && (a->action() == FWRuleFilterActionNone || b->action() == FWRuleFilterActionNone)))
        return false;
    if (a->monitor() != b->monitor())
        return false;
    if (!looseActionAndLifetime && a->lifetime() != b->lifetime())
        return false;
    const FWModelObjectIdentifierRef pa = a->profileModelObjectID(), pb = b->profileModelObjectID();
    if (pa != pb && !(pa && pb && pa->isEqual(pb.get())))
        return false;
    if (!FWCoding::sameString(a->processPath(), b->processPath())
        || !FWCoding::sameString(a->viaProcessPath(), b->viaProcessPath())
        || !FWCoding::sameString(a->moduleName(), b->moduleName()))
        return false;
    const FWRemoteEndpointRef ea = a->remoteEndpoint(), eb = b->remoteEndpoint();
    return ea == eb || (ea && eb && ea->isEqual(eb.get()));
}

FWRuleLifetime FWDLifetimeOfObject(const FWModelObject* object)
{
    const auto* rule = dynamic_cast<const FWRule*>(object);
    return rule ? rule->lifetime() : FWRuleLifetimePermanent;
}

bool FWDObjectIsTransient(const FWModelObject* object)
{
    if (const auto* rule = dynamic_cast<const FWRule*>(object)) {
        switch (rule->lifetime()) {
        case FWRuleLifetimeUntilQuit:
        case FWRuleLifetimeUntilLogout:
        case FWRuleLifetimeUntilRestart:
            return true;
        default:
            break;
        }
        if (rule->origin() == FWRuleOriginAutomaticIncoming || rule->origin() == 11)
            return true;
        return rule->isProtected() && rule->factoryID() == 0;
    }
    if (const auto* profile = dynamic_cast<const FWProfile*>(object))
        return profile->isHidden();
    return false;
}
