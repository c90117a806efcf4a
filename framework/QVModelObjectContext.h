#pragma once
// The model objects of one document between a store and the user interface.
//
// The context registers objects by identifier and observes every persistent property of every registered
// object. Each observed change becomes an undo action (one undo group per run-loop pass, by the undo
// manager's grouping) and two records of change: one for the next change notification, one for the next
// save. Changes cancel (insert then delete, delete then insert, an update back to its first values), and
// all changes of one pass of the run loop are posted as one QVModelObjectContextObjectsDidChangeNotification
// at the start of the next pass in the default mode. save() writes the unsaved changes to a store that
// answers the write operations; refresh and rollback re-read the store.
//
// Notification user info (object: the context), object keys present only when not empty:
//   "insertedObjects" / "deletedObjects"   QVariantList of the objects (a set)
//   "updatedObjects"                       QVMapTable: changed object -> snapshot (its values before)
//   "updatedKeys"                          QVMapTable: changed object -> QStringList of differing keys
//   "includesChangesDueToUndoOperation"    bool, always present
//
// Make a context with contextWithObjectStore(); the store is not retained and must outlive the context.
// Main thread only.

#include "QVEnumerator.h"
#include "QVMapTable.h"
#include "QVModelObject.h"
#include "QVModelObjectStore.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/UndoManager.h"

#include <QHash>
#include <functional>
#include <optional>
#include <unordered_map>

inline const QString QVModelObjectContextObjectsDidChangeNotification =
    QStringLiteral("QVModelObjectContextObjectsDidChangeNotification");
inline const QString QVModelObjectContextRefusedToDeleteUnregisteredObjectsNotification =
    QStringLiteral("QVModelObjectContextRefusedToDeleteUnregisteredObjectsNotification");

class QVModelObjectContext : public NS::Object {
    NS_OBJECT(QVModelObjectContext, NS::Object)
public:
    using Objects = QList<NS::Ref<QVModelObject>>;

    QVModelObjectContext() = default; // use contextWithObjectStore()
    ~QVModelObjectContext() override;
    // Remembers the store, starts observing, and reads the store once: its contents are registered but are
    // not changes (nothing is recorded, undoable or posted for them).
    static NS::Ref<QVModelObjectContext> contextWithObjectStore(QVModelObjectStore* store);

    NS::Ref<NS::UndoManager> undoManager() const { return m_undoManager; }
    bool autosaveChanges() const { return m_autosave; }
    // Turning autosave on also schedules a processing pass (which saves when it posts anything).
    void setAutosaveChanges(bool autosave);
    bool isRefreshingRegisteredObjects() const { return m_refreshing; }

    // --- registered objects (the observable unordered to-many property "registeredObjects") ----------------
    QVariantList registeredObjects() const;
    qsizetype countOfRegisteredObjects() const { return qsizetype(m_registered.size()); }
    NS::Ref<QVEnumerator> enumeratorOfRegisteredObjects() const;
    // The registered object with that object's identifier.
    NS::Ref<QVModelObject> memberOfRegisteredObjects(const NS::Ref<QVModelObject>& object) const;
    // Registers each object; an identifier already registered is logged and that object skipped.
    void addRegisteredObjects(const Objects& objects);
    // Unregisters the registered objects with the objects' identifiers; the unknown ones are reported by
    // QVModelObjectContextRefusedToDeleteUnregisteredObjectsNotification ("unregisteredObjects").
    void removeRegisteredObjects(const Objects& objects);
    // Unregisters every object whose identifier is not among the objects' (an empty list: all of them).
    void intersectRegisteredObjects(const Objects& objects);
    NS::Ref<QVModelObject> objectRegisteredForIdentifier(const QVariant& identifier) const;
    // Registered objects of the class (or a subclass; nullptr: any) that satisfy the predicate (empty: any).
    NS::Ref<QVEnumerator> enumeratorOfRegisteredObjectsOfClass(
        const NS::ClassInfo* cls, std::function<bool(const NS::Ref<QVModelObject>&)> predicate = {}) const;

    // --- editing -------------------------------------------------------------------------------------------
    void insertObjects(const Objects& objects);         // recorded: unsaved, unprocessed, undoable
    void insertExistingObjects(const Objects& objects); // already in the store: announced only
    // Every registered object hears modelObjectContextWillDeleteObject for each object, then they are
    // unregistered.
    void deleteObjects(const Objects& objects);
    void deleteAllObjects(); // unregisters everything, without deletion hooks

    // --- unsaved state ---------------------------------------------------------------------------------------
    bool hasChanges() const; // observable
    Objects insertedObjects() const;
    Objects deletedObjects() const;
    NS::Ref<QVMapTable> updatedObjects() const; // object -> snapshot, deleted objects left out
    NS::Ref<QVMapTable> updatedKeys() const;    // object -> differing keys, unchanged objects left out

    // --- processing and the store ------------------------------------------------------------------------
    void processPendingChanges();
    void save();
    // The store is going away: the context reads and writes nothing from now on, and pending processing is
    // dropped. A context can outlive its document (objects and observers keep it), the store often cannot.
    void detachObjectStore();
    // Re-reads the whole store and applies it (the argument is not used).
    void refreshRegisteredObjects(const NS::ObjectRef& change = nullptr);
    // Discards the changes and the undo history and re-reads the store. Posts the removal of the old objects
    // and the insertion of the re-read ones (two notifications); the undo history is empty afterwards and
    // nothing is left unsaved.
    void rollback();

    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

    struct IdentifierHash {
        size_t operator()(const QVariant& identifier) const;
    };
    struct IdentifierEqual {
        bool operator()(const QVariant& a, const QVariant& b) const;
    };
    using Table = std::unordered_map<QVariant, NS::Ref<QVModelObject>, IdentifierHash, IdentifierEqual>;

private:
    struct ChangeTables {
        Table inserts, deletes, updates; // updates: identifier -> snapshot
        bool empty() const { return inserts.empty() && deletes.empty() && updates.empty(); }
        void clear();
    };

    void initWithObjectStore(QVModelObjectStore* store);
    void startObserving(const NS::Ref<QVModelObject>& object);
    void stopObserving(QVModelObject* object);
    void stopObservingAll();
    static void recordInsert(ChangeTables& tables, const NS::Ref<QVModelObject>& object);
    static void recordDelete(ChangeTables& tables, const NS::Ref<QVModelObject>& object);
    static void recordUpdate(ChangeTables& tables, const NS::Ref<QVModelObject>& object, const QString& keyPath,
                             const QVariant& oldValue);
    void undoChange(const QVariantMap& change, NS::Object* object, const QString& keyPath);
    void scheduleProcessing();
    NS::Ref<QVMapTable> updatedObjectsIn(const ChangeTables& tables) const;
    NS::Ref<QVMapTable> updatedKeysIn(const ChangeTables& tables) const;
    void clearUnsavedChanges();
    void rekeySavedObjects();

    QVModelObjectStore* m_store = nullptr;
    NS::Ref<NS::UndoManager> m_undoManager;
    Table m_registered;
    std::shared_ptr<const NS::KeyGroup> keyGroupFor(const QVModelObject& object);

    // Each observed object's persistent keys are observed as one key group (one small record per object);
    // objects of a class share the class's group.
    struct Observed {
        NS::Ref<QVModelObject> object;
        std::shared_ptr<const NS::KeyGroup> keys;
    };
    std::unordered_map<const QVModelObject*, Observed> m_observed;
    std::unordered_map<const NS::ClassInfo*, std::shared_ptr<const NS::KeyGroup>> m_keyGroups;
    ChangeTables m_unsaved;
    ChangeTables m_unprocessed;
    bool m_ready = false; // the tables exist (after the first read of the store)
    bool m_autosave = false;
    bool m_saving = false;
    bool m_refreshing = false;
    bool m_changesDueToUndo = false;
    bool m_observingSelf = false;
};
