#pragma once
// The factory rule set and what the store does with it: the rules every new configuration starts with
// (among them protected rules every login user keeps), bringing a stored configuration in line with a newer
// factory set, the six built-in rules used when the factory resource cannot be read, restoring a user's
// rules to the factory state, and the reset a client asks for.
//
// Factory rules are recognised by equivalence and factory identifier, never by identifier: every read of
// the resource gives them fresh identifiers. The factory settings are read once per daemon run.

#include "FWDConfiguration.h"

#include <QList>
#include <optional>

// Reset option bits.
enum FWDResetOptions : quint32 {
    FWDResetOwnRules = 1,
    FWDResetOtherUsersRules = 2,
    FWDResetProfiles = 4,
    FWDResetNetworkTriggers = 8,
};

// The built-in rules (loopback, UDP and TCP to the zero addresses, each incoming and outgoing: hidden, system,
// approved, protected, allow, factory identifier 1) with configVersion 1.
NS::Ref<FWDConfiguration> FWDBuiltInSettings();
// Settings made from the factory resource (rules approved, fresh identifiers), or the built-in settings.
NS::Ref<FWDConfiguration> FWDReadFactorySettings();

// Class-wide factory state: read once (loadFactorySettings) from the resource when it exists.
void FWDLoadFactorySettings();
NS::Ref<FWDConfiguration> FWDFactorySettings(); // nil when the resource was missing
quint32 FWDFactoryConfigVersion();              // 0 until read, or without resource
// Forgets the class-wide state (tests read another resource).
void FWDResetFactorySettingsForTesting();

// Whether a factory rule belongs into the store: no equivalent stored, and protected with factory id above
// 1 or a factory id above the store's configVersion.
bool FWDNewFactoryRule(const FWDConfigurationStore& store, const FWRule* rule);
// Brings the store in line with a newer factory set (see the source); true when it changed.
bool FWDMergeFactorySettings(FWDConfigurationStore& store, const FWDConfiguration& factory,
                             std::optional<quint32> userID);
// Copies of the protected factory rules for a login user (user scope, owner set) or, without user, of
// system or all-users scope. Empty for a user that is no login user.
QList<FWRuleRef> FWDProtectedFactoryRulesForUser(std::optional<quint32> userID);
// Adds copies of the listed rules that have a factory id above 1 and no equivalent; answers the copies added.
QList<FWRuleRef> FWDAddMissingFactoryRules(FWDConfigurationStore& store, const QList<FWRuleRef>& rules);
bool FWDEnsureProtectedFactoryRulesForUser(FWDConfigurationStore& store, quint32 userID);
bool FWDRestoreFactoryRulesForUser(FWDConfigurationStore& store, std::optional<quint32> userID,
                                   bool includeAllUsersRules);
// After a file was loaded: merge with a newer factory set (true when the main file must be written back) or
// add missing protected factory rules.
bool FWDBringInLineWithFactoryRules(FWDConfigurationStore& store, std::optional<quint32> userID);

// The reset of a client whose user is `userID`. Resets beyond the caller's own rules (other users' rules,
// profiles, triggers) need an administrator: refused (false, *error set) otherwise, changing nothing.
bool FWDResetWithOptions(FWDConfigurationStore& store, quint32 options, quint32 userID, bool callerIsAdministrator,
                         QString* error = nullptr);
