#pragma once
// What the daemon adds to the shared model classes: the state tests the store and the kernel tables read
// (deleted, hidden, lifetime, transient), the rule equivalence that finds an existing rule for a new one, the
// action a rule has in force (silent mode, profiles, disabled and informational rules), the built-in rules,
// and the check that refuses objects whose fields lie outside their ranges before they are stored.
//
// Equivalence compares scalar fields first and strings and endpoints last, and stops at the first
// difference; custom name, help texts, origin, logging, dates, expiry, factory id and identifier never count.

#include "FWModelObject.h"
#include "FWRule.h"

#include <QString>
#include <QVariantMap>

// The flag bits that equivalence ignores by default: protected, approved and disabled.
inline constexpr qint32 FWDEquivalenceDefaultFlagMask = 11;
// The same without the protected bit: an alert's answer replaces a rule only when both agree on it.
inline constexpr qint32 FWDEquivalenceAlertFlagMask = 10;

// Object state as the daemon sees it: only rules carry deleted, hidden and lifetime; other objects answer
// NO, NO and permanent.
bool FWDIsDeleted(const FWModelObject* object);
bool FWDIsHidden(const FWModelObject* object);
FWRuleLifetime FWDLifetime(const FWModelObject* object);
// Never written to a configuration file: a rule until quit, logout or restart, of origin 10 or 11, or
// protected without factory id; a hidden profile.
bool FWDIsTransient(const FWModelObject* object);

// Template `a` against candidate `b`: flags may differ only inside `flagMask`; owners must agree unless
// ignored; then direction, port range, protocol, action (action none passes either way when loose), monitor,
// lifetime (not when loose), profile, process / via / module and endpoint.
bool FWDIsEquivalentRule(const FWRule* a, const FWRule* b, qint32 flagMask, bool ignoringOwner,
                         bool looseActionAndLifetime);
bool FWDIsEquivalentRule(const FWRule* a, const FWRule* b); // mask 11, owner compared, strict
// Process path, via path and module name each equal (a null string equals only a null string).
bool FWDHasSameProcess(const FWRule* a, const FWRule* b);

// No profile, or the active profile of the shared store (identity decides: identifiers are uniqued).
bool FWDIsInActiveProfile(const FWRule* rule);
// The action the kernel is to apply: 0 for informational, disabled and inactive-profile rules; the rule's
// action, or for a silent-mode rule without action (suggestion type 3) the silent-mode action while silent
// mode is on and not suspended.
quint8 FWDEffectiveAction(const FWRule* rule);
// The silent-mode action is read from the shared store's global preferences once and cached; a change of
// "SilentModeEnabled" or "SilentModeAction" (the keys of `changedKeys`) clears the cache.
void FWDRuleUserDefaultsDidChange(const QVariantMap& changedKeys);
// Set while the stall-all profile is active: silent-mode rules then have no action.
void FWDRuleSetSilentModeActionSuspended(bool suspended);
bool FWDRuleSilentModeActionSuspended();

// The built-in rules for a direction: hidden, system-owned, approved, protected, factory id 1, allow.
FWRuleRef FWDBuiltInLoopbackRule(qint32 direction);        // loopback addresses, any protocol
FWRuleRef FWDBuiltInUDPZeroAddressRule(qint32 direction);  // zero addresses, UDP
FWRuleRef FWDBuiltInTCPZeroAddressRule(qint32 direction);  // zero addresses, TCP

// The help text of an automatic rule: the generated block for the rule's direction, paths, first port,
// protocol and origin with the given date, peer and action, without notes.
QString FWDGeneratedHelpTextForAutomaticRule(const std::optional<NS::Date>& date, const FWRule& rule,
                                             const QString& peer, int action);

// After decoding: endpoints whose addresses are derived at every upload (types 0, 5, 6, 8 to 12) drop their
// stored set; an address-range endpoint without a set is logged.
void FWDCleanUpDecodedEndpoint(FWRemoteEndpoint* endpoint);

// Empty when the object may be stored; otherwise a sentence naming the field and its value. Rules are
// checked for direction, ports, protocol, lifetime, action, monitor, logging, origin and endpoint type.
QString FWDInvalidFieldsOfModelObject(const FWModelObject* object);
