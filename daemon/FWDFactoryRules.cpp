#include "FWDFactoryRules.h"

#include "FWDConfigurationArchive.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDUserDefaults.h"

#include "FWIPAddressSet.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"
#include "foundation/Log.h"
#include "foundation/Number.h"

#include <QFileInfo>
#include <QSet>
#include <mutex>

namespace {

FWDConfigurationEnvironment& factoryEnv() { return FWDConfigurationEnvironment::shared(); }

FWRuleRef builtInRule(const NS::Ref<FWIPAddressSet>& addresses, qint32 direction, quint32 protocol)
{
    FWRuleRef rule = FWRule::initWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithIPAddressSet(addresses), direction);
    rule->setProtocol(protocol);
    rule->setHidden(true);
    rule->setUserID(0u);
    rule->setApproved(true);
    rule->setProtected(true);
    rule->setFactoryID(1);
    rule->setAction(FWRuleFilterActionAllow);
    return rule;
}

struct FactoryState {
    std::mutex lock;
    bool loaded = false;
    NS::Ref<FWDConfiguration> settings;
    quint32 version = 0;
};
FactoryState& factoryState()
{
    static FactoryState state;
    return state;
}

FWRuleRef copyRule(const FWRuleRef& rule) { return std::static_pointer_cast<FWRule>(rule->copy()); }

} // namespace

NS::Ref<FWDConfiguration> FWDBuiltInSettings()
{
    auto settings = NS::make<FWDConfiguration>();
    for (qint32 direction : {FWRuleDirectionIncoming, FWRuleDirectionOutgoing})
        settings->addObjectWithNewIdentifier(builtInRule(FWIPAddressSet::loopbackAddresses(), direction, 0));
    for (qint32 direction : {FWRuleDirectionIncoming, FWRuleDirectionOutgoing})
        settings->addObjectWithNewIdentifier(builtInRule(FWIPAddressSet::zeroAddresses(), direction, 17));
    for (qint32 direction : {FWRuleDirectionIncoming, FWRuleDirectionOutgoing})
        settings->addObjectWithNewIdentifier(builtInRule(FWIPAddressSet::zeroAddresses(), direction, 6));
    settings->setConfigVersion(1);
    return settings;
}

NS::Ref<FWDConfiguration> FWDReadFactorySettings()
{
    const std::optional<QVariantMap> dictionary =
        FWDReadFactoryFile(factoryEnv().factoryResourcePath, factoryEnv().keys.factoryCipherKey, factoryEnv().keys.factoryDigestKey);
    if (!dictionary) {
        NS::Log(QStringLiteral("using the built-in rules in place of the factory rules"));
        return FWDBuiltInSettings();
    }
    const QVariant version = dictionary->value(QStringLiteral("factoryRuleSetVersion"));
    const QVariant ruleSet = dictionary->value(QStringLiteral("factoryRuleSet"));
    if (!NS::isNumber(version) || ruleSet.metaType().id() != QMetaType::QVariantList) {
        NS::Log(QStringLiteral("the factory rules have no version or no rule list; using the built-in rules"));
        return FWDBuiltInSettings();
    }
    auto settings = NS::make<FWDConfiguration>();
    settings->setConfigVersion(NS::intValue(version));
    for (const QVariant& value : ruleSet.toList()) {
        FWRuleRef rule = NS::unwrap<FWRule>(value);
        if (!rule || !FWDConfiguration::problemWithStoredRule(rule.get()).isEmpty()) {
            NS::Log(QStringLiteral("skipping an unusable entry of the factory rules"));
            continue;
        }
        rule->setApproved(true);
        settings->addObjectWithNewIdentifier(rule);
    }
    return settings;
}

void FWDLoadFactorySettings()
{
    FactoryState& s = factoryState();
    std::lock_guard guard(s.lock);
    s.loaded = true;
    if (!QFileInfo::exists(factoryEnv().factoryResourcePath)) {
        NS::Log(QStringLiteral("no factory rules at %@"), factoryEnv().factoryResourcePath);
        return;
    }
    s.settings = FWDReadFactorySettings();
    s.version = quint32(s.settings->configVersion());
}

namespace {
void ensureFactoryLoaded()
{
    bool loaded;
    {
        std::lock_guard guard(factoryState().lock);
        loaded = factoryState().loaded;
    }
    if (!loaded)
        FWDLoadFactorySettings();
}
} // namespace

NS::Ref<FWDConfiguration> FWDFactorySettings()
{
    ensureFactoryLoaded();
    std::lock_guard guard(factoryState().lock);
    return factoryState().settings;
}

quint32 FWDFactoryConfigVersion()
{
    ensureFactoryLoaded();
    std::lock_guard guard(factoryState().lock);
    return factoryState().version;
}

void FWDResetFactorySettingsForTesting()
{
    std::lock_guard guard(factoryState().lock);
    factoryState().loaded = false;
    factoryState().settings.reset();
    factoryState().version = 0;
}

bool FWDNewFactoryRule(const FWDConfigurationStore& store, const FWRule* rule)
{
    if (store.ruleEquivalentTo(rule))
        return false;
    if (rule->isProtected() && rule->factoryID() > 1)
        return true;
    return qint64(store.configVersion()) < qint64(rule->factoryID());
}

bool FWDMergeFactorySettings(FWDConfigurationStore& store, const FWDConfiguration& factory,
                             std::optional<quint32> userID)
{
    bool changed = false;
    const QList<FWRuleRef> factoryRules = factory.storedRules();
    QList<FWRuleRef> collected;
    QSet<quint32> users;
    for (const FWRuleRef& rule : store.storedRules()) {
        bool sameScopeMatch = false;
        for (const FWRuleRef& f : factoryRules) {
            if (!FWDIsEquivalentRule(rule.get(), f.get(), 11, true, false))
                continue;
            if (f->userScope() == rule->userScope()) {
                rule->setFactoryHelpText(f->factoryHelpText());
                changed = true;
                sameScopeMatch = true;
            }
            break;
        }
        if (rule->isProtected() && rule->origin() == FWRuleOriginFactory && !sameScopeMatch) {
            collected.append(rule);
            changed = true;
        }
        if (!userID && rule->userScope() == 0)
            users.insert(*rule->userID());
    }
    for (const FWRuleRef& rule : collected)
        store.removeStoredObject(rule);
    if (userID) {
        users = {*userID};
    } else {
        for (const FWRuleRef& f : factoryRules) {
            if (f->userScope() == 0)
                continue;
            FWRuleRef copy = copyRule(f);
            if (FWDNewFactoryRule(store, copy.get())) {
                store.addObjectWithNewIdentifier(copy);
                changed = true;
            }
        }
    }
    for (quint32 user : users) {
        if (user == 0)
            continue;
        for (const FWRuleRef& f : factoryRules) {
            if (f->userScope() != 0)
                continue;
            FWRuleRef copy = copyRule(f);
            copy->setUserID(user);
            if (FWDNewFactoryRule(store, copy.get())) {
                store.addObjectWithNewIdentifier(copy);
                changed = true;
            }
        }
    }
    return changed;
}

QList<FWRuleRef> FWDProtectedFactoryRulesForUser(std::optional<quint32> userID)
{
    QList<FWRuleRef> rules;
    if (userID && !FWDIsLoginUser(*userID))
        return rules;
    NS::Ref<FWDConfiguration> factory = FWDFactorySettings();
    if (!factory)
        return rules;
    for (const FWRuleRef& rule : factory->storedRules()) {
        if (!rule->isProtected())
            continue;
        if (userID && rule->userScope() == 0) {
            FWRuleRef copy = copyRule(rule);
            copy->setUserID(userID);
            rules.append(copy);
        } else if (!userID && rule->userScope() != 0) {
            rules.append(copyRule(rule));
        }
    }
    return rules;
}

QList<FWRuleRef> FWDAddMissingFactoryRules(FWDConfigurationStore& store, const QList<FWRuleRef>& rules)
{
    QList<FWRuleRef> added;
    for (const FWRuleRef& rule : rules) {
        if (rule->factoryID() <= 1 || store.ruleEquivalentTo(rule.get()))
            continue;
        FWRuleRef copy = copyRule(rule);
        store.addObjectWithNewIdentifier(copy);
        added.append(copy);
    }
    return added;
}

bool FWDEnsureProtectedFactoryRulesForUser(FWDConfigurationStore& store, quint32 userID)
{
    qsizetype count = 0;
    for (const FWRuleRef& rule : store.storedRules())
        if (rule->isProtected() && rule->origin() == FWRuleOriginFactory && FWDSameOwner(rule->userID(), userID))
            ++count;
    const QList<FWRuleRef> wanted = FWDProtectedFactoryRulesForUser(userID);
    if (wanted.size() == count)
        return false;
    const QList<FWRuleRef> added = FWDAddMissingFactoryRules(store, wanted);
    if (added.isEmpty())
        return false;
    NS::Log(QStringLiteral("added %d protected factory rules for uid %d"), int(added.size()), int(userID));
    return true;
}

bool FWDBringInLineWithFactoryRules(FWDConfigurationStore& store, std::optional<quint32> userID)
{
    const quint32 factoryVersion = FWDFactoryConfigVersion();
    if (qint64(store.configVersion()) < qint64(factoryVersion)) {
        NS::Ref<FWDConfiguration> factory = FWDFactorySettings();
        if (factory && FWDMergeFactorySettings(store, *factory, userID)) {
            store.setConfigVersion(qint32(factoryVersion));
            return true;
        }
        return false;
    }
    FWDAddMissingFactoryRules(store, FWDProtectedFactoryRulesForUser(userID));
    return false;
}

bool FWDRestoreFactoryRulesForUser(FWDConfigurationStore& store, std::optional<quint32> userID,
                                   bool includeAllUsersRules)
{
    if (!userID || *userID == 0 || *userID >= 4294967294u)
        return false;
    NS::Ref<FWDConfiguration> factory;
    if (QFileInfo::exists(factoryEnv().factoryResourcePath))
        factory = FWDLoadSettingsFromFile(factoryEnv().factoryResourcePath, std::nullopt, true, false, nullptr);
    if (!factory)
        factory = FWDBuiltInSettings();
    store.removeObjectsOfUserID(userID, false, false);
    for (const NS::Ref<FWModelObject>& object : factory->storedObjects()) {
        auto copy = std::static_pointer_cast<FWModelObject>(object->copy());
        switch (copy->userScope()) {
        case 2:
            if (!includeAllUsersRules)
                continue;
            break;
        case 1:
            if (auto rule = std::dynamic_pointer_cast<FWRule>(copy); rule && store.ruleEquivalentTo(rule.get()))
                continue;
            break;
        default:
            copy->setUserID(userID);
            break;
        }
        store.addObjectWithNewIdentifier(copy);
    }
    return true;
}

bool FWDResetWithOptions(FWDConfigurationStore& store, quint32 options, quint32 userID, bool callerIsAdministrator,
                         QString* error)
{
    if ((options & (FWDResetOtherUsersRules | FWDResetProfiles | FWDResetNetworkTriggers)) && !callerIsAdministrator) {
        if (error)
            *error = QStringLiteral("Only an administrator may reset other users' rules, profiles or network triggers.");
        NS::Log(QStringLiteral("uid %d may not reset with options %d"), int(userID), int(options));
        return false;
    }
    const bool own = options & FWDResetOwnRules, others = options & FWDResetOtherUsersRules;
    if (own && others && (options & FWDResetProfiles)) {
        for (const NS::Ref<FWModelObject>& object : store.storedObjects()) {
            if (auto rule = std::dynamic_pointer_cast<FWRule>(object)) {
                rule->setProfileModelObjectID(nullptr);
            } else if (auto trigger = std::dynamic_pointer_cast<FWNetworkTrigger>(object)) {
                trigger->setUpdatesProfile(false);
                trigger->setProfileID(nullptr);
            } else if (std::dynamic_pointer_cast<FWProfile>(object)) {
                store.removeStoredObject(object);
            }
        }
    }
    if (options & FWDResetNetworkTriggers)
        for (const NS::Ref<FWModelObject>& object : store.storedObjects())
            if (std::dynamic_pointer_cast<FWNetworkTrigger>(object))
                store.removeStoredObject(object);
    if (own) {
        for (const FWRuleRef& rule : store.storedRules())
            if (others || FWDSameOwner(rule->userID(), userID))
                store.removeStoredObject(rule);
        FWDRestoreFactoryRulesForUser(store, userID, true);
    } else if (others) {
        for (const FWRuleRef& rule : store.storedRules())
            if (!FWDSameOwner(rule->userID(), userID))
                store.removeStoredObject(rule);
    }
    store.updateKernelTables();
    store.scheduleSave();
    return true;
}
