#include "FWDSettings.h"

#include "FWDKernelRuleTables.h"
#include "FWNetworkSignature.h"
#include "FWNetworkTrigger.h"
#include "FWRemoteEndpoint.h"
#include "FWRuleDaemonExtensions.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "distributedobjects/Connection.h"

// The stored configuration is written by FWDConfiguration under the archived name "FWDSettings"; the live
// store is never archived and registers under a name of its own so that decoding finds the stored class.
NS_DEFINE_CLASS_NAMED(FWDSettings, "FWDSettingsStore", 0)

namespace {

NS::Ref<FWDSettings>& sharedSlot()
{
    static NS::Ref<FWDSettings> shared;
    return shared;
}

const FWRule* asRule(const FWModelObject* object)
{
    return object && object->isKindOfClass(FWRule::classInfo()) ? static_cast<const FWRule*>(object) : nullptr;
}

FWRuleRef asRuleRef(const NS::Ref<FWModelObject>& object)
{
    return asRule(object.get()) ? std::static_pointer_cast<FWRule>(object) : nullptr;
}

quint64 baseOf(const FWModelObject* object)
{
    const FWModelObjectIdentifierRef id = object->modelObjectID();
    return id ? id->baseIdentifier() : 0;
}

// "Exactly YES": a boolean or number of value 1.
bool settingIsYes(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() == 1.0;
    default:
        return false;
    }
}

// A changed name lies in a domain when it is the domain or ends with "." and the domain: "evilexample.com"
// is not in "example.com".
bool nameIsInDomain(const QString& name, const QString& domain)
{
    if (domain.isEmpty())
        return false;
    if (name.compare(domain, Qt::CaseInsensitive) == 0)
        return true;
    if (domain.startsWith(QLatin1Char('.')))
        return name.endsWith(domain, Qt::CaseInsensitive);
    return name.size() > domain.size() && name.endsWith(domain, Qt::CaseInsensitive) &&
           name.at(name.size() - domain.size() - 1) == QLatin1Char('.');
}

} // namespace

void FWDLogLine(const QString& message) { NS::Log("%s: %@", "3.7.1 (4722)", message); }

NS::Ref<FWDSettings> FWDSharedSettings() { return FWDSettings::shared(); }

FWModelObjectIdentifierRef FWDActiveProfileIdentifier() { return FWDSettings::shared()->activeProfileID(); }

NS::Ref<FWModelObject> FWDModelObjectForBaseIdentifier(quint64 baseIdentifier)
{
    return FWDSettings::shared()->modelObjectForBaseIdentifier(baseIdentifier);
}

// --- Life ------------------------------------------------------------------------------------------------------

FWDSettings::FWDSettings()
{
    if (hooks().globalFactoryDefaults)
        m_globalDefaults = hooks().globalFactoryDefaults();
}

FWDSettings::~FWDSettings()
{
    if (m_didChangeCoalesceTimer)
        m_didChangeCoalesceTimer->invalidate();
    if (m_uploadObserver)
        m_uploadLoop->removeObserver(m_uploadObserver);
}

FWDSettingsHooks& FWDSettings::hooks()
{
    static FWDSettingsHooks hooks;
    return hooks;
}

NS::Ref<FWDSettings> FWDSettings::shared()
{
    NS::Ref<FWDSettings>& slot = sharedSlot();
    if (!slot) {
        if (hooks().loadSharedSettings)
            slot = hooks().loadSharedSettings();
        if (!slot)
            slot = NS::make<FWDSettings>();
    }
    return slot;
}

void FWDSettings::setShared(const NS::Ref<FWDSettings>& settings) { sharedSlot() = settings; }

void FWDSettings::setDeletedObjectsLimit(qsizetype limit)
{
    m_deletedLimit = std::max<qsizetype>(0, limit);
    while (qsizetype(m_deletedOrder.size()) > m_deletedLimit) {
        m_deleted.remove(m_deletedOrder.front().key);
        m_deletedOrder.pop_front();
    }
}

// --- Reading ---------------------------------------------------------------------------------------------------

FWDSettings::ObjectList FWDSettings::objectsOfClass(const NS::ClassInfo& cls, std::optional<quint32> userID) const
{
    ObjectList result;
    for (const ObjectRef& object : m_modelObjects) {
        if (!object->isKindOfClass(cls))
            continue;
        const std::optional<quint32> owner = object->userID();
        if (userID && owner && *owner != *userID)
            continue;
        result.append(object);
    }
    return result;
}

FWDSettings::ObjectList FWDSettings::copiesOfObjectsOfClass(const NS::ClassInfo* cls) const
{
    ObjectList result;
    for (const ObjectRef& object : m_modelObjects)
        if (!cls || object->isKindOfClass(*cls))
            result.append(std::static_pointer_cast<FWModelObject>(object->copy()));
    return result;
}

FWDSettings::ObjectList FWDSettings::modelObjectsOfClassNamed(const QString& className, quint32 options,
                                                             quint32 userID) const
{
    const NS::ClassInfo* cls = className.isEmpty() ? nullptr : NS::ClassRegistry::classNamed(className);
    ObjectList result;
    for (const ObjectRef& object : m_modelObjects) {
        if (cls && !object->isKindOfClass(*cls))
            continue;
        if (!(options & AllUsers)) {
            const std::optional<quint32> owner = object->userID();
            if (owner && *owner != userID && *owner != 0)
                continue;
        }
        if (!(options & IncludeDeleted) && FWDIsDeleted(object.get()))
            continue;
        if (!(options & IncludeHidden) && FWDIsHidden(object.get()))
            continue;
        result.append(object);
    }
    return result;
}

FWDSettings::ObjectList FWDSettings::modelObjectsForIdentifiers(const IdentifierSet& identifiers) const
{
    ObjectList result;
    for (const FWModelObjectIdentifierRef& identifier : identifiers) {
        if (!identifier)
            continue;
        const ObjectRef stored = m_modelObjects.value(identifier->baseIdentifier());
        if (stored && stored->modelObjectID() && stored->modelObjectID()->isEqual(identifier.get())) {
            result.append(stored);
            continue;
        }
        const auto deleted = m_deleted.constFind(DeletedKey(identifier->baseIdentifier(), identifier->version()));
        if (deleted != m_deleted.constEnd())
            result.append((*deleted)->rule);
    }
    return result;
}

FWDSettings::ObjectRef FWDSettings::modelObjectForBaseIdentifier(quint64 baseIdentifier) const
{
    return m_modelObjects.value(baseIdentifier);
}

QList<FWRuleRef> FWDSettings::storedRules() const
{
    QList<FWRuleRef> rules;
    rules.reserve(m_modelObjects.size());
    for (const ObjectRef& object : m_modelObjects)
        if (FWRuleRef rule = asRuleRef(object))
            rules.append(std::move(rule));
    return rules;
}

FWRuleRef FWDSettings::ruleEquivalentTo(const FWRule* rule, qint32 flagMask, bool ignoringOwner, bool loose) const
{
    for (const ObjectRef& object : m_modelObjects)
        if (const FWRule* candidate = asRule(object.get());
            candidate && FWDIsEquivalentRule(rule, candidate, flagMask, ignoringOwner, loose))
            return std::static_pointer_cast<FWRule>(object);
    return nullptr;
}

FWRuleRef FWDSettings::ruleEquivalentTo(const FWRule* rule) const
{
    return ruleEquivalentTo(rule, FWDEquivalenceDefaultFlagMask, false, false);
}

FWRuleRef FWDSettings::ruleOfAnyOwnerEquivalentTo(const FWRule* rule) const
{
    return ruleEquivalentTo(rule, FWDEquivalenceDefaultFlagMask, true, false);
}

QList<FWRuleRef> FWDSettings::rulesEquivalentTo(const FWRule* rule) const
{
    QList<FWRuleRef> result;
    for (const ObjectRef& object : m_modelObjects)
        if (const FWRule* candidate = asRule(object.get()); candidate && FWDIsEquivalentRule(rule, candidate))
            result.append(std::static_pointer_cast<FWRule>(object));
    return result;
}

FWRuleRef FWDSettings::ruleEquivalentTo(const FWRule* rule, quint8 origin, qint64* similarRuleCount) const
{
    // Visited in the dictionary's order, one at a time, so the answer is deterministic.
    qint64 count = 0;
    FWRuleRef result;
    for (const ObjectRef& object : m_modelObjects) {
        const FWRule* candidate = asRule(object.get());
        if (!candidate || quint8(candidate->origin()) != origin || !FWDHasSameProcess(candidate, rule))
            continue;
        if (FWDIsEquivalentRule(rule, candidate)) {
            ++count;
            result = std::static_pointer_cast<FWRule>(object);
            break;
        }
        if (candidate->userID() == rule->userID())
            ++count;
    }
    if (similarRuleCount)
        *similarRuleCount = count;
    return result;
}

// --- Changing --------------------------------------------------------------------------------------------------

void FWDSettings::refuseInvalidObjects(const ObjectList& objects) const
{
    for (const ObjectRef& object : objects) {
        const QString problem = FWDInvalidFieldsOfModelObject(object.get());
        if (!problem.isEmpty()) {
            FWDLogLine(NS::format("Refused a model object: %@", problem));
            NS::Exception::raise(NS::InvalidArgumentException, NS::format("invalid model object: %@", problem));
        }
    }
}

void FWDSettings::storeObject(const ObjectRef& object)
{
    m_modelObjects.insert(baseOf(object.get()), object);
    if (hooks().objectStored)
        hooks().objectStored(object);
}

FWDSettings::ObjectList FWDSettings::insertModelObjects(const ObjectList& objects, const FWDClientContact* contact)
{
    refuseInvalidObjects(objects);
    if (const QString full = hooks().saveRefusal ? hooks().saveRefusal(objects) : QString(); !full.isEmpty()) {
        FWDLogLine(NS::format("Refused to insert %ld objects: the configuration cannot be saved any larger: %@",
                              qint64(objects.size()), full));
        NS::Exception::raise(NS::InvalidArgumentException,
                             NS::format("The configuration is full: it cannot be saved with more rules (%@). Delete "
                                        "rules that are no longer needed, then try again.",
                                        full));
    }
    for (const ObjectRef& object : objects) {
        if (const FWModelObjectIdentifierRef identifier = object->modelObjectID()) {
            dropDeletedRule(identifier.get());
            if (m_modelObjects.contains(identifier->baseIdentifier()))
                FWDLogLine(NS::format("Inserted object replaces the stored object with base identifier %llu",
                                      identifier->baseIdentifier()));
            storeObject(object);
            logInsertionOfObject(object);
        } else {
            insertNewObject(object);
        }
        noteChangeOfObject(object);
        if (object->isKindOfClass(FWNetworkTrigger::classInfo()) && hooks().currentNetworkSignature) {
            const FWNetworkSignatureRef current = hooks().currentNetworkSignature();
            const FWNetworkSignatureRef signature = static_cast<FWNetworkTrigger*>(object.get())->networkSignature();
            if (current && signature && signature->isEqual(current.get()) && hooks().setLastFiredNetworkTrigger)
                hooks().setLastFiredNetworkTrigger(object->modelObjectID());
        }
    }
    noteRulesChanged(objects);
    disableSilentModeRulesIfSilentModeEnabled();
    updateKernelTablesForChangedRules(contact);
    saveIfNeeded();
    return objects;
}

FWDSettings::ObjectList FWDSettings::updateModelObjects(const ObjectList& objects, const FWDClientContact* contact)
{
    refuseInvalidObjects(objects);
    bool ruleChanged = false;
    for (const ObjectRef& object : objects) {
        const FWModelObjectIdentifierRef identifier = object->modelObjectID();
        if (!identifier)
            NS::raise(NS::InvalidArgumentException, "model object ID == nil: %@", object);
        const ObjectRef stored = m_modelObjects.value(identifier->baseIdentifier());
        if (!stored)
            NS::raise(NS::InvalidArgumentException, "model object with matching base identifier doesn't exist: %@",
                      object);
        if (object->isEqual(stored.get()))
            continue;
        if (asRule(object.get()))
            ruleChanged = true;
        if (identifier->version() == 0)
            object->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(
                identifier->baseIdentifier(), stored->modelObjectID()->version() + 1));
        noteChangeOfObject(stored);
        removeObject(stored);
        noteChangeOfObject(object);
        storeObject(object);
        logUpdateOfObject(object);
        noteRulesChanged({object});
    }
    if (ruleChanged) {
        disableSilentModeRulesIfSilentModeEnabled();
        updateKernelTablesForChangedRules(contact);
    } else {
        postChangesExceptContact(contact);
    }
    saveIfNeeded();
    return objects;
}

void FWDSettings::deleteModelObjects(const IdentifierSet& identifiers, const FWDClientContact* contact)
{
    for (const FWModelObjectIdentifierRef& identifier : identifiers)
        if (identifier)
            if (const ObjectRef stored = m_modelObjects.value(identifier->baseIdentifier())) {
                deleteObject(stored);
                noteRulesChanged({stored});
            }
    updateKernelTablesForChangedRules(contact);
    saveIfNeeded();
}

void FWDSettings::addRule(const FWRuleRef& rule, qint32 processID, qint32 viaProcessID, const FWDClientContact*)
{
    refuseInvalidObjects({rule});
    if (const FWRuleRef existing = ruleEquivalentTo(rule.get(), FWDEquivalenceAlertFlagMask, false, true)) {
        deleteObject(existing);
        noteRulesChanged({existing});
    }
    insertNewObject(rule);
    noteRulesChanged({rule});
    if (rule->lifetime() == FWRuleLifetimeUntilQuit && hooks().watchRule)
        hooks().watchRule(rule, processID, viaProcessID);
    noteChangeOfObject(rule);
    updateKernelTablesForChangedRules(nullptr);
    saveIfNeeded();
}

void FWDSettings::insertNewObject(const ObjectRef& object)
{
    addObjectWithNewIdentifier(object);
    logInsertionOfObject(object);
}

void FWDSettings::addObjectWithNewIdentifier(const ObjectRef& object)
{
    for (;;) {
        const FWModelObjectIdentifierRef identifier = FWModelObjectIdentifier::uniqueModelObjectIdentifier();
        if (identifier && !m_modelObjects.contains(identifier->baseIdentifier())) {
            object->setModelObjectID(identifier);
            break;
        }
        if (!m_loggedIdentifierCollision) {
            m_loggedIdentifierCollision = true;
            FWDLogLine(QStringLiteral("A new model object identifier collided with a stored one; drawing again"));
        }
    }
    storeObject(object);
}

void FWDSettings::deleteObject(const ObjectRef& object)
{
    noteChangeOfObject(object);
    removeObject(object);
    logDeletionOfObject(object);
}

void FWDSettings::removeObject(const ObjectRef& object)
{
    if (const FWRuleRef rule = asRuleRef(object)) {
        rule->setDeleted(true);
        addDeletedRule(rule);
    }
    m_modelObjects.remove(baseOf(object.get()));
}

void FWDSettings::addDeletedRule(const FWRuleRef& rule)
{
    const FWModelObjectIdentifierRef identifier = rule->modelObjectID();
    if (!identifier || m_deletedLimit == 0)
        return;
    const DeletedKey key(identifier->baseIdentifier(), identifier->version());
    if (const auto found = m_deleted.find(key); found != m_deleted.end()) {
        m_deletedOrder.erase(*found);
        m_deleted.erase(found);
    }
    m_deletedOrder.push_back({key, rule});
    m_deleted.insert(key, std::prev(m_deletedOrder.end()));
    while (qsizetype(m_deletedOrder.size()) > m_deletedLimit) {
        m_deleted.remove(m_deletedOrder.front().key);
        m_deletedOrder.pop_front();
    }
}

void FWDSettings::dropDeletedRule(const FWModelObjectIdentifier* identifier)
{
    const auto found = m_deleted.find(DeletedKey(identifier->baseIdentifier(), identifier->version()));
    if (found == m_deleted.end())
        return;
    m_deletedOrder.erase(*found);
    m_deleted.erase(found);
}

void FWDSettings::logInsertionOfObject(const ObjectRef& object) { m_insertedObjects.append(object); }

void FWDSettings::logUpdateOfObject(const ObjectRef& object)
{
    const quint64 base = baseOf(object.get());
    if (!m_updatedObjects.contains(base))
        m_updatedOrder.append(base);
    m_updatedObjects.insert(base, object);
}

void FWDSettings::logDeletionOfObject(const ObjectRef& object)
{
    const FWModelObjectIdentifierRef identifier = object->modelObjectID();
    if (!identifier)
        return;
    for (const FWModelObjectIdentifierRef& logged : m_deleteObjectIDs)
        if (logged->isEqual(identifier.get()))
            return;
    m_deleteObjectIDs.append(identifier);
}

void FWDSettings::noteChangeOfObject(const ObjectRef& object)
{
    if (!FWDIsTransient(object.get()))
        m_saveNeeded = true;
}

void FWDSettings::saveIfNeeded()
{
    if (!m_saveNeeded)
        return;
    m_saveNeeded = false;
    if (hooks().scheduleSave)
        hooks().scheduleSave();
}

// --- Kernel tables and posting ---------------------------------------------------------------------------------

void FWDSettings::updateKernelTables() { updateKernelTablesRefreshingAddresses(true, true, nullptr); }

void FWDSettings::updateKernelTablesRefreshingAddresses(bool refresh, const FWDClientContact* contact)
{
    updateKernelTablesRefreshingAddresses(refresh, true, contact);
}

void FWDSettings::updateKernelTablesRefreshingAddresses(bool refresh, bool postChanges,
                                                        const FWDClientContact* contact)
{
    m_fullUploadNeeded = true; // what changed is not known here
    updateKernelTablesInternal(refresh, postChanges, contact);
}

void FWDSettings::noteRulesChanged(const ObjectList& objects)
{
    for (const ObjectRef& object : objects)
        if (object)
            m_changedRules.insert(baseOf(object.get()));
}

void FWDSettings::updateKernelTablesForChangedRules(const FWDClientContact* contact)
{
    updateKernelTablesInternal(true, true, contact);
}

void FWDSettings::updateKernelTablesInternal(bool refresh, bool postChanges, const FWDClientContact* contact)
{
    if (refresh) {
        if (hooks().coalesceUploads)
            m_refreshPending = true; // done with the upload, from the rules as they are then
        else
            refreshEndpointAddresses();
    }
    uploadKernelTables();
    if (postChanges) {
        if (hooks().relayNotification)
            hooks().relayNotification(FWDaemonTransactionDidFinishNotification, {}, true, nullptr);
        postChangesExceptContact(contact);
    }
}

void FWDSettings::updateKernelTablesAndSaveIfNeeded()
{
    updateKernelTables();
    saveIfNeeded();
}

void FWDSettings::refreshEndpointAddresses()
{
    if (canUploadChangesOnly()) {
        // Only host-name and domain endpoints follow the DNS cache: those held in the kernel's tables and
        // those that changed since they were uploaded.
        QSet<quint64> bases = m_changedRules;
        for (const FWRuleRef& rule : m_kernelTables->dnsDerivedRules())
            bases.insert(baseOf(rule.get()));
        QList<quint64> ordered = bases.values();
        std::sort(ordered.begin(), ordered.end()); // the store's order
        for (quint64 base : ordered) {
            const FWRuleRef rule = asRuleRef(m_modelObjects.value(base));
            if (rule && FWDEffectiveAction(rule.get()) != 0 && FWDRefreshEndpointAddresses(rule))
                m_changedRules.insert(base);
        }
        return;
    }
    for (const FWRuleRef& rule : storedRules())
        if (FWDEffectiveAction(rule.get()) != 0)
            FWDRefreshEndpointAddresses(rule);
}

void FWDSettings::uploadKernelTables()
{
    if (!hooks().coalesceUploads) {
        uploadKernelTablesNow();
        return;
    }
    // Rebuilding costs time linear in the rules: a burst of changes (a client's stream of inserts, many
    // requests read in one pass) pays it once. The loop's next wait, next pass or the end of a (nested) run
    // comes before any kernel decision the daemon makes, and the daemon's answers to the kernel upload first.
    m_uploadPending = true;
    if (m_uploadObserver)
        return;
    std::weak_ptr<FWDSettings> weak = std::static_pointer_cast<FWDSettings>(self());
    m_uploadLoop = NS::RunLoop::current();
    m_uploadObserver = m_uploadLoop->addObserver(
        NS::RunLoopActivity::BeforeTimers | NS::RunLoopActivity::BeforeWaiting | NS::RunLoopActivity::Exit,
        {NS::RunLoopCommonModes, NS::ConnectionReplyMode},
        [weak](NS::RunLoopActivity) {
            const NS::Ref<FWDSettings> store = weak.lock();
            if (!store)
                return;
            store->m_uploadObserver = 0; // a non-repeating observer: gone after this call
            try {
                store->uploadPendingKernelTables();
            } catch (const std::exception& e) {
                FWDLogLine(NS::format("Uploading the kernel rule tables failed: %@",
                                      QString::fromLocal8Bit(e.what())));
            }
        },
        false);
}

void FWDSettings::uploadPendingKernelTables()
{
    if (m_uploadObserver) {
        m_uploadLoop->removeObserver(m_uploadObserver);
        m_uploadObserver = 0;
    }
    if (!m_uploadPending)
        return;
    m_uploadPending = false;
    // A store replaced in the meantime (a restore) no longer speaks for the kernel's tables.
    if (sharedSlot() && sharedSlot().get() != this)
        return;
    if (std::exchange(m_refreshPending, false)) {
        refreshEndpointAddresses();
        if (!m_updatedOrder.isEmpty()) // addresses that changed reach the clients too
            postChangesExceptContact(nullptr);
    }
    uploadKernelTablesNow();
}

void FWDSettings::uploadKernelTablesNow()
{
    if (!hooks().replaceRuleTables) {
        m_changedRules.clear();
        const FWDKernelRuleTableBuffers buffers = FWDBuildKernelRuleTables(storedRules());
        if (hooks().uploadRuleTables)
            hooks().uploadRuleTables(buffers.global, buffers.perExecutable);
        return;
    }
    if (canUploadChangesOnly())
        uploadChangedKernelTables();
    else
        uploadKernelTablesFromMirror(true);
}

bool FWDSettings::canUploadChangesOnly() const
{
    return hooks().replaceRuleTables && !m_fullUploadNeeded && m_kernelTables && m_kernelTables->isValid();
}

namespace {
// Beyond this many executables a whole upload is as cheap as replacing them one by one.
constexpr qsizetype kMaximumReplacedExecutables = 256;
} // namespace

void FWDSettings::uploadChangedKernelTables()
{
    FWDKernelRuleTableMirror& tables = *m_kernelTables;
    QList<quint64> changed = m_changedRules.values();
    std::sort(changed.begin(), changed.end());
    m_changedRules.clear();
    bool kept = true;
    for (quint64 base : changed) {
        if (!(kept = tables.removeRule(base)))
            break;
        const FWRuleRef rule = asRuleRef(m_modelObjects.value(base));
        if (rule && FWDEffectiveAction(rule.get()) != 0 && !(kept = tables.insertRule(rule)))
            break;
    }
    if (!kept) { // the order did not stay consistent locally: number everything again
        uploadKernelTablesFromMirror(true);
        return;
    }
    if (tables.touchedExecutableCount() > kMaximumReplacedExecutables) {
        uploadKernelTablesFromMirror(false);
        return;
    }
    if (tables.touchedExecutableCount() == 0 && !tables.globalTouched())
        return;
    QByteArray keys;
    QByteArray blocks;
    tables.encodeTouchedExecutables(&keys, &blocks);
    std::optional<QByteArray> global;
    if (tables.globalTouched())
        global = tables.encodeGlobal();
    try {
        hooks().replaceRuleTables(global, keys, blocks);
        tables.clearTouched();
    } catch (const std::exception& e) {
        // The kernel kept its tables as they were; send them all.
        FWDLogLine(NS::format("Replacing the kernel rule tables of %lld executables%@ failed (%@); uploading all "
                              "tables",
                              qint64(tables.touchedExecutableCount()),
                              global ? QStringLiteral(" and the global tables") : QString(),
                              QString::fromLocal8Bit(e.what())));
        uploadKernelTablesFromMirror(true);
    }
}

void FWDSettings::uploadKernelTablesFromMirror(bool rebuild)
{
    if (!m_kernelTables)
        m_kernelTables = std::make_unique<FWDKernelRuleTableMirror>();
    m_changedRules.clear();
    m_fullUploadNeeded = true; // until this upload went through
    if (rebuild || !m_kernelTables->isValid())
        m_kernelTables->rebuild(storedRules());
    m_kernelTables->clearTouched();
    const FWDKernelRuleTableBuffers buffers = m_kernelTables->encodeAll();
    try {
        if (hooks().uploadRuleTables)
            hooks().uploadRuleTables(buffers.global, buffers.perExecutable);
    } catch (...) {
        m_kernelTables->invalidate();
        throw;
    }
    m_fullUploadNeeded = false;
}

void FWDSettings::takeChangesInto(QVariantMap* changes)
{
    if (changes) {
        if (!m_insertedObjects.isEmpty()) {
            QVariantList inserted;
            for (const ObjectRef& object : m_insertedObjects)
                inserted.append(NS::wrap(object));
            changes->insert(QStringLiteral("inserted"), inserted);
        }
        if (!m_updatedOrder.isEmpty()) {
            QVariantList updated;
            for (quint64 base : m_updatedOrder)
                updated.append(NS::wrap(m_updatedObjects.value(base)));
            changes->insert(QStringLiteral("updated"), updated);
        }
        if (!m_deleteObjectIDs.isEmpty()) {
            QVariantList deleted;
            for (const FWModelObjectIdentifierRef& identifier : m_deleteObjectIDs)
                deleted.append(NS::wrap(identifier));
            changes->insert(QStringLiteral("deleted"), deleted);
        }
    }
    m_insertedObjects.clear();
    m_updatedOrder.clear();
    m_updatedObjects.clear();
    m_deleteObjectIDs.clear();
}

void FWDSettings::postChangesExceptContact(const FWDClientContact* contact)
{
    QVariantMap changes;
    takeChangesInto(&changes);
    if (!changes.isEmpty() && hooks().relayNotification)
        hooks().relayNotification(FWModelObjectsDidChangeNotification, changes, true, contact);
}

void FWDSettings::postChangesSoon()
{
    if (m_didChangeCoalesceTimer)
        return;
    NS::Weak<FWDSettings> weak = std::static_pointer_cast<FWDSettings>(shared_from_this());
    m_didChangeCoalesceTimer = NS::Timer::scheduledTimer(ChangePostDelay, false, [weak](NS::Timer&) {
        if (const NS::Ref<FWDSettings> self = weak.lock()) {
            self->m_didChangeCoalesceTimer.reset();
            self->postChangesExceptContact(nullptr);
        }
    });
}

// --- Profiles, expiry, users, silent mode, DNS -----------------------------------------------------------------

void FWDSettings::setActiveProfileModelObjectIdentifier(const FWModelObjectIdentifierRef& identifier)
{
    m_activeProfileID = identifier ? FWModelObjectIdentifier::uniquedIdentifier(identifier) : nullptr;
}

void FWDSettings::expireDueRules()
{
    const NS::Date now = NS::Date::now();
    QList<quint64> due;
    for (const FWRuleRef& rule : storedRules()) {
        if (rule->lifetime() != FWRuleLifetimeUntilExpiryDate)
            continue;
        const std::optional<NS::Date> expiry = rule->expiryDate();
        if (expiry && *expiry <= now)
            due.append(baseOf(rule.get()));
    }
    if (!due.isEmpty())
        expireRulesWithBaseIdentifiers(due);
}

void FWDSettings::expireRulesWithBaseIdentifiers(const QList<quint64>& baseIdentifiers)
{
    bool ended = false;
    QList<FWRuleRef> duplicates;
    for (quint64 base : baseIdentifiers) {
        const FWRuleRef rule = asRuleRef(m_modelObjects.value(base));
        if (!rule || rule->lifetime() == FWRuleLifetimePermanent)
            continue;
        if (hooks().reportEndingRule)
            hooks().reportEndingRule(rule);
        rule->setLifetime(FWRuleLifetimePermanent);
        rule->setAction(FWRuleFilterActionNone);
        rule->setProfileModelObjectID(nullptr);
        if (rule->suggestionType() == 0)
            rule->setOrigin(FWRuleOrigin(11));
        for (const FWRuleRef& other : storedRules())
            if (other != rule && !duplicates.contains(other) && FWDIsEquivalentRule(rule.get(), other.get()))
                duplicates.append(other);
        noteChangeOfObject(rule);
        logUpdateOfObject(rule);
        ended = true;
    }
    for (const FWRuleRef& duplicate : duplicates)
        if (m_modelObjects.value(baseOf(duplicate.get())) == duplicate)
            deleteObject(duplicate);
    if (ended) {
        updateKernelTables();
        saveIfNeeded();
    }
}

void FWDSettings::setExpiryDate(const NS::Date& date, const QList<quint64>& baseIdentifiers)
{
    bool changed = false;
    for (quint64 base : baseIdentifiers) {
        const FWRuleRef rule = asRuleRef(m_modelObjects.value(base));
        if (!rule || rule->lifetime() == FWRuleLifetimePermanent)
            continue;
        rule->setLifetime(FWRuleLifetimeUntilExpiryDate);
        rule->setExpiryDate(date);
        logUpdateOfObject(rule);
        changed = true;
    }
    if (changed)
        updateKernelTables();
}

void FWDSettings::removeObjectsOfUserID(quint32 userID, bool keepUntilLoginObjects, bool preserveRulesWithProfile)
{
    for (auto it = m_modelObjects.begin(); it != m_modelObjects.end();) {
        const FWModelObject* object = it.value().get();
        const std::optional<quint32> owner = object->userID();
        bool remove = owner && *owner == userID;
        if (remove && keepUntilLoginObjects && FWDLifetime(object) == FWRuleLifetimeUntilLogin)
            remove = false;
        if (remove && preserveRulesWithProfile)
            if (const FWRule* rule = asRule(object); rule && rule->profileModelObjectID())
                remove = false;
        it = remove ? m_modelObjects.erase(it) : std::next(it);
    }
}

void FWDSettings::disableSilentModeRules()
{
    m_fullUploadNeeded = true;
    for (const FWRuleRef& rule : storedRules())
        if (rule->origin() == FWRuleOriginAutomaticSilentMode)
            rule->setDisabled(true);
}

void FWDSettings::disableSilentModeRulesIfSilentModeEnabled()
{
    if (settingIsYes(m_globalDefaults.value(QStringLiteral("SilentModeEnabled"))))
        disableSilentModeRules();
}

void FWDSettings::dnsNamesDidChange(const QSet<QString>& names)
{
    bool changed = false;
    for (const FWRuleRef& rule : storedRules()) {
        const FWRemoteEndpointRef endpoint = rule->remoteEndpoint();
        if (!endpoint || FWDEffectiveAction(rule.get()) == 0)
            continue;
        const std::optional<FWRemoteEndpoint::NameSet> ruleNames = endpoint->dnsNames();
        if (!ruleNames)
            continue;
        bool affected = false;
        if (endpoint->type() == FWRemoteEndpointTypeDomain) {
            for (const QString& name : names) {
                for (const QString& domain : *ruleNames)
                    if ((affected = nameIsInDomain(name, domain)))
                        break;
                if (affected)
                    break;
            }
        } else if (endpoint->type() == FWRemoteEndpointTypeHostname) {
            affected = ruleNames->intersects(names);
        }
        if (affected && FWDRefreshEndpointAddresses(rule)) {
            changed = true;
            noteRulesChanged({rule});
        }
    }
    if (changed)
        updateKernelTablesInternal(false, true, nullptr);
}
