#pragma once
// The rule store: one object that holds every model object (rules, profiles, network triggers) of every user
// under its base identifier, the active profile, the configuration version and the preference dictionaries.
// Every change takes the same road: the dictionary changes, the change is logged for the clients, the store
// is marked for saving unless the object is transient, the kernel rule tables are brought up to date (only the
// tables a client's change touches, where the kernel can replace them alone; FWDKernelRuleTableMirror) and
// the clients hear of it through the relayed "FWModelObjectsDidChangeNotification" (coalesced to one post
// per 0.15 s where asked). Everything runs on the daemon's main thread and run loop.
//
// Objects whose fields lie outside their ranges are refused with an NSInvalidArgumentException before
// anything of the call is stored. Rules deleted or replaced while the daemon runs stay answerable by their
// old identifiers (with the deleted flag) in a log of bounded size, oldest out first.
//
// The rest of the daemon meets the store through FWDSettingsHooks (relay to clients, saving, the kernel
// upload, process watching, network triggers); an unset hook does nothing.

#include "FWSharedNotificationNames.h"
#include "FWDistributedObject.h"
#include "FWModelObject.h"
#include "FWRule.h"

#include "foundation/Timer.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QVariantMap>
#include <functional>
#include <list>
#include <memory>
#include <optional>

class FWDClientContact; // a client's session; only its identity is used here
namespace NS {
class RunLoop;
}
class FWNetworkSignature;
class FWDKernelRuleTableMirror;


struct FWDSettingsHooks {
    // Relays a notification to the clients: every user's sessions (toAllUsers) but `except` (may be null).
    std::function<void(const QString& name, const QVariantMap& userInfo, bool toAllUsers,
                       const FWDClientContact* except)>
        relayNotification;
    // Schedules the coalesced background save of the shared store.
    std::function<void()> scheduleSave;
    // Why the store could not be saved with these new objects (its file would be beyond what a start
    // loads); empty when it could. A client's insertion is refused with this reason before anything is
    // stored, so no client is told a rule is kept that the next start would not have.
    std::function<QString(const QList<NS::Ref<FWModelObject>>& objects)> saveRefusal;
    // An object entered the store (whatever the way), so that the size of the next save counts it.
    std::function<void(const NS::Ref<FWModelObject>& object)> objectStored;
    // Hands both table buffers to the kernel; raises NS::Exception when the kernel refuses them.
    std::function<void(const QByteArray& global, const QByteArray& perExecutable)> uploadRuleTables;
    // Replaces the tables of the listed executables and, when a global buffer is given, the global tables, in
    // one commit (FWKextReplaceRuleTables); raises when the kernel refuses, and the kernel's tables are then
    // as they were. Set: a change of a few rules sends only the tables it touches (a change of many
    // executables' rules still uploads both buffers); unset: every upload sends both buffers, numbered from
    // scratch.
    std::function<void(const std::optional<QByteArray>& global, const QByteArray& keys, const QByteArray& perExecutable)>
        replaceRuleTables;
    // An until-quit rule of an alert's answer ends with these processes.
    std::function<void(const FWRuleRef& rule, qint32 processID, qint32 viaProcessID)> watchRule;
    // A temporary rule ends (the daemon alerts the owner of a setup-assistant rule).
    std::function<void(const FWRuleRef& rule)> reportEndingRule;
    // The current network's signature, and the trigger last fired for it.
    std::function<NS::Ref<FWNetworkSignature>()> currentNetworkSignature;
    std::function<void(const FWModelObjectIdentifierRef& triggerID)> setLastFiredNetworkTrigger;
    // The global factory preferences a new store starts with.
    std::function<QVariantMap()> globalFactoryDefaults;
    // The shared store's first load (the main configuration file with its fall-backs); unset: an empty store.
    std::function<NS::Ref<class FWDSettings>()> loadSharedSettings;
    // Changes within one pass of the run loop share one rebuild and upload of the kernel tables, made at the
    // end of the pass (before the loop waits, at the start of the next pass, or when a run of the loop ends)
    // and before any answer to the kernel (uploadPendingKernelTables). Off: every change uploads at once.
    bool coalesceUploads = false;
};

class FWDSettings : public FWDistributedObject {
    NS_OBJECT(FWDSettings, FWDistributedObject)
public:
    using ObjectRef = NS::Ref<FWModelObject>;
    using ObjectList = QList<ObjectRef>;
    using IdentifierSet = QList<FWModelObjectIdentifierRef>; // distinct identifiers, in the caller's order

    static constexpr double ChangePostDelay = 0.15;
    static constexpr qsizetype DefaultDeletedObjectsLimit = 10000;

    enum QueryOption : quint32 { IncludeDeleted = 1, IncludeHidden = 2, AllUsers = 4 };

    // Empty dictionaries and logs, configVersion 0, no active profile, the global factory defaults.
    FWDSettings();
    ~FWDSettings() override;

    static FWDSettingsHooks& hooks();
    // The shared store, loaded on the first call; replaced as a whole by a restore.
    static NS::Ref<FWDSettings> shared();
    static void setShared(const NS::Ref<FWDSettings>& settings);

    // --- State ---------------------------------------------------------------------------------------------
    qint32 configVersion() const { return m_configVersion; }
    void setConfigVersion(qint32 version) { m_configVersion = version; }
    QVariantMap& globalDefaults() { return m_globalDefaults; }
    QMap<quint32, QVariantMap>& multiUserDefaults() { return m_multiUserDefaults; }
    FWModelObjectIdentifierRef activeProfileID() const { return m_activeProfileID; }
    // The live dictionary (ordered by base identifier); not to be kept across changes.
    const QMap<quint64, ObjectRef>& modelObjects() const { return m_modelObjects; }
    bool saveNeeded() const { return m_saveNeeded; }
    // The bound of the deleted-objects log (from the daemon's settings file); the oldest entries go first.
    qsizetype deletedObjectsLimit() const { return m_deletedLimit; }
    void setDeletedObjectsLimit(qsizetype limit);
    qsizetype deletedObjectsCount() const { return qsizetype(m_deletedOrder.size()); }

    // --- Reading -------------------------------------------------------------------------------------------
    ObjectList objectsOfClass(const NS::ClassInfo& cls, std::optional<quint32> userID = std::nullopt) const;
    ObjectList copiesOfObjectsOfClass(const NS::ClassInfo* cls) const; // every object for null
    // Options: QueryOption bits. Unknown or empty class names filter nothing. Owner filter unless AllUsers:
    // all-users objects, the user's own and the system's.
    ObjectList modelObjectsOfClassNamed(const QString& className, quint32 options, quint32 userID) const;
    // Per identifier: the stored object equal to it, else the deleted rule logged under it; others skipped.
    ObjectList modelObjectsForIdentifiers(const IdentifierSet& identifiers) const;
    ObjectRef modelObjectForBaseIdentifier(quint64 baseIdentifier) const;

    FWRuleRef ruleEquivalentTo(const FWRule* rule, qint32 flagMask, bool ignoringOwner, bool loose) const;
    FWRuleRef ruleEquivalentTo(const FWRule* rule) const;
    FWRuleRef ruleOfAnyOwnerEquivalentTo(const FWRule* rule) const;
    QList<FWRuleRef> rulesEquivalentTo(const FWRule* rule) const;
    // Among the rules of that origin for the same process: the equivalent one (stops there), counting it
    // and every rule of the same owner.
    FWRuleRef ruleEquivalentTo(const FWRule* rule, quint8 origin, qint64* similarRuleCount) const;

    // --- Changing (main thread) ----------------------------------------------------------------------------
    ObjectList insertModelObjects(const ObjectList& objects, const FWDClientContact* contact);
    // Raises NSInvalidArgumentException for an object without identifier or without stored counterpart.
    ObjectList updateModelObjects(const ObjectList& objects, const FWDClientContact* contact);
    void deleteModelObjects(const IdentifierSet& identifiers, const FWDClientContact* contact);
    void addRule(const FWRuleRef& rule, qint32 processID, qint32 viaProcessID, const FWDClientContact* contact);

    void insertNewObject(const ObjectRef& object);
    void addObjectWithNewIdentifier(const ObjectRef& object);
    void deleteObject(const ObjectRef& object);
    void removeObject(const ObjectRef& object); // no save mark, no log
    // Stores the object under its own identifier, without log or save mark (loading a configuration).
    void addStoredObject(const ObjectRef& object) { storeObject(object); }

    void logInsertionOfObject(const ObjectRef& object);
    void logUpdateOfObject(const ObjectRef& object);
    void logDeletionOfObject(const ObjectRef& object);
    void noteChangeOfObject(const ObjectRef& object);
    void saveIfNeeded();

    void updateKernelTables();
    void updateKernelTablesRefreshingAddresses(bool refresh, const FWDClientContact* contact);
    void updateKernelTablesRefreshingAddresses(bool refresh, bool postChanges, const FWDClientContact* contact);
    void updateKernelTablesAndSaveIfNeeded();
    // Builds both buffers from the stored rules and hands them to the upload hook; with coalesceUploads it
    // only marks the upload as due (see there).
    void uploadKernelTables();
    // Makes the upload that is due (the refresh of address sets first, when one was asked for) now; raises
    // what the upload hook raises. Called before the daemon tells the kernel to look its tables up again.
    void uploadPendingKernelTables();
    bool kernelUploadPending() const { return m_uploadPending; }

    // Moves the logs into `changes` ("inserted", "updated": objects; "deleted": identifiers), each only
    // when not empty; with null the logs are only emptied.
    void takeChangesInto(QVariantMap* changes);
    void postChangesExceptContact(const FWDClientContact* contact);
    void postChangesSoon();

    void setActiveProfileModelObjectIdentifier(const FWModelObjectIdentifierRef& identifier);
    void expireDueRules();
    void expireRulesWithBaseIdentifiers(const QList<quint64>& baseIdentifiers);
    void setExpiryDate(const NS::Date& date, const QList<quint64>& baseIdentifiers);
    void removeObjectsOfUserID(quint32 userID, bool keepUntilLoginObjects, bool preserveRulesWithProfile);
    void disableSilentModeRules();
    void disableSilentModeRulesIfSilentModeEnabled();
    void dnsNamesDidChange(const QSet<QString>& names);

private:
    using DeletedKey = QPair<quint64, quint64>;
    struct DeletedEntry {
        DeletedKey key;
        FWRuleRef rule;
    };

    void storeObject(const ObjectRef& object);
    void addDeletedRule(const FWRuleRef& rule);
    void dropDeletedRule(const FWModelObjectIdentifier* identifier);
    void refuseInvalidObjects(const ObjectList& objects) const;
    QList<FWRuleRef> storedRules() const;

    qint32 m_configVersion = 0;
    QMap<quint32, QVariantMap> m_multiUserDefaults;
    QVariantMap m_globalDefaults;
    QMap<quint64, ObjectRef> m_modelObjects;
    FWModelObjectIdentifierRef m_activeProfileID;

    std::list<DeletedEntry> m_deletedOrder; // oldest first
    QHash<DeletedKey, std::list<DeletedEntry>::iterator> m_deleted;
    qsizetype m_deletedLimit = DefaultDeletedObjectsLimit;

    QList<quint64> m_updatedOrder;
    QHash<quint64, ObjectRef> m_updatedObjects;
    ObjectList m_insertedObjects;
    IdentifierSet m_deleteObjectIDs;

    bool m_saveNeeded = false;
    bool m_loggedIdentifierCollision = false;
    NS::Ref<NS::Timer> m_didChangeCoalesceTimer;

    void uploadKernelTablesNow();
    void refreshEndpointAddresses();
    // The client paths: the rules with these base identifiers changed (or came or went), nothing else did.
    void noteRulesChanged(const ObjectList& objects);
    void updateKernelTablesForChangedRules(const FWDClientContact* contact);
    void updateKernelTablesInternal(bool refresh, bool postChanges, const FWDClientContact* contact);
    bool canUploadChangesOnly() const;
    void uploadChangedKernelTables();
    void uploadKernelTablesFromMirror(bool rebuild);
    std::unique_ptr<FWDKernelRuleTableMirror> m_kernelTables; // what the kernel holds, when it is known
    QSet<quint64> m_changedRules;      // since the last upload
    bool m_fullUploadNeeded = true;    // something else changed since the last upload (or it failed)
    bool m_uploadPending = false;
    bool m_refreshPending = false;
    NS::RunLoop* m_uploadLoop = nullptr;
    quint64 m_uploadObserver = 0; // the end-of-pass observer while an upload is due
};

// The shared store and its active profile, for the daemon's other parts.
NS::Ref<FWDSettings> FWDSharedSettings();
FWModelObjectIdentifierRef FWDActiveProfileIdentifier();
NS::Ref<FWModelObject> FWDModelObjectForBaseIdentifier(quint64 baseIdentifier);
// The daemon's log line: "%s: %@" with the version and build.
void FWDLogLine(const QString& message);
