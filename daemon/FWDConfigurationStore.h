#pragma once
// What the configuration files, the preferences, the import and the factory rules need of a rule store: the
// stored objects in index order (ascending base identifier), adding and removing without change log, the
// configuration version, the preference dictionaries, and the three side effects (change logs emptied, a
// coalesced save, a kernel-table upload). The daemon's live store implements it; FWDConfiguration (the
// plain content of a configuration file) implements it with no side effects.
//
// Also here: the rule equivalence and transience tests those algorithms use, so that every caller in this
// area asks the same question the same way.

#include "FWRuleDaemonExtensions.h"
#include "FWModelObject.h"
#include "FWRule.h"

#include <QList>
#include <QVariantMap>
#include <optional>

class FWDConfigurationStore {
public:
    virtual ~FWDConfigurationStore();

    // The stored objects, ascending by base identifier.
    virtual QList<NS::Ref<FWModelObject>> storedObjects() const = 0;
    virtual NS::Ref<FWModelObject> objectForBaseIdentifier(quint64 baseIdentifier) const = 0;
    // Draws fresh identifiers until the base identifier is free, then stores the object (no change log).
    virtual void addObjectWithNewIdentifier(const NS::Ref<FWModelObject>& object) = 0;
    // The same with an insertion log entry.
    virtual void insertNewObject(const NS::Ref<FWModelObject>& object) = 0;
    // Removes the entry of the object's base identifier (no log, no save mark).
    virtual void removeStoredObject(const NS::Ref<FWModelObject>& object) = 0;
    // Removes every object owned by the user (equal number), except until-login objects when
    // keepUntilLoginObjects and rules with a profile when preserveRulesWithProfile.
    virtual void removeObjectsOfUserID(std::optional<quint32> userID, bool keepUntilLoginObjects,
                                       bool preserveRulesWithProfile);

    virtual qint32 configVersion() const = 0;
    virtual void setConfigVersion(qint32 configVersion) = 0;

    // The user's preference dictionary, created with the user's factory defaults when missing.
    virtual QVariantMap& userDefaultsForUserID(quint32 userID) = 0;
    virtual QVariantMap& globalDefaults() = 0;
    // Makes the dictionary (nil: an empty one) the user's, then enters the user's missing factory defaults.
    virtual void replaceUserDefaults(quint32 userID, const QVariantMap& defaults) = 0;

    virtual void discardChanges() {}      // the change logs are emptied without a post
    virtual void scheduleSave() {}        // the coalesced save
    virtual void updateKernelTables() {}  // rebuild and upload the kernel tables

    // The rules among the stored objects, in index order.
    QList<FWRuleRef> storedRules() const;
    // The first stored rule equivalent to the template (FWDRuleIsEquivalent), or nil.
    FWRuleRef ruleEquivalentTo(const FWRule* rule, qint32 mask = 11, bool ignoringOwner = false,
                               bool looseActionAndLifetime = false) const;
};

// Rule equivalence (FWDIsEquivalentRule) and the objects never written to a file (FWDIsTransient) are the
// store's, in FWRuleDaemonExtensions.h.

// The lifetime of any model object (only rules have one; others are permanent).
FWRuleLifetime FWDLifetimeOfObject(const FWModelObject* object);

// The owner of a model object as the store compares it: same number, or both nil.
bool FWDSameOwner(std::optional<quint32> a, std::optional<quint32> b);
