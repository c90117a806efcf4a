#include "QVModelObjectContext.h"

#include "QVFilteredEnumerator.h"
#include "foundation/Format.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Null.h"
#include "foundation/RunLoop.h"
#include "foundation/Values.h"

NS_DEFINE_CLASS(QVModelObjectContext, 0)
NS_PROPERTIES(QVModelObjectContext,
              NS::unorderedToMany("registeredObjects", &QVModelObjectContext::registeredObjects)
                  .add(&QVModelObjectContext::addRegisteredObjects)
                  .removeSome(&QVModelObjectContext::removeRegisteredObjects)
                  .intersect(&QVModelObjectContext::intersectRegisteredObjects),
              NS::attribute("hasChanges", &QVModelObjectContext::hasChanges))

namespace {
const QString kRegisteredObjectsKey = QStringLiteral("registeredObjects");
const QString kHasChangesKey = QStringLiteral("hasChanges");
// Observation contexts: the context's own registered objects, undoable properties, properties excluded
// from undo.
char kRegisteredObjectsContext;
char kPropertyContext;
char kExcludedPropertyContext;


QVariantList wrapAll(const QVModelObjectContext::Objects& objects)
{
    QVariantList out;
    out.reserve(objects.size());
    for (const auto& o : objects)
        out.append(NS::wrap(o));
    return out;
}

QVModelObjectContext::Objects modelObjects(const QVariant& list)
{
    QVModelObjectContext::Objects out;
    for (const QVariant& v : list.toList())
        if (auto o = NS::unwrap<QVModelObject>(v))
            out.append(o);
    return out;
}

QVModelObjectContext::Objects tableValues(const QVModelObjectContext::Table& table)
{
    QVModelObjectContext::Objects out;
    out.reserve(qsizetype(table.size()));
    for (const auto& [id, object] : table)
        out.append(object);
    return out;
}

QStringList differingKeys(const QVModelObject& object, const QVModelObject& snapshot)
{
    QStringList keys;
    for (const QString& key : object.propertyKeys())
        if (!NS::isEqualValue(object.valueForKey(key), snapshot.valueForKey(key)))
            keys.append(key);
    return keys;
}

// Restores a flag when leaving a scope, also by an exception of a store or a hook.
struct FlagScope {
    bool& flag;
    bool previous;
    FlagScope(bool& f, bool value) : flag(f), previous(f) { flag = value; }
    ~FlagScope() { flag = previous; }
};
} // namespace

size_t QVModelObjectContext::IdentifierHash::operator()(const QVariant& identifier) const
{
    return NS::hashValue(identifier);
}

bool QVModelObjectContext::IdentifierEqual::operator()(const QVariant& a, const QVariant& b) const
{
    return NS::isEqualValue(a, b);
}

void QVModelObjectContext::ChangeTables::clear()
{
    inserts.clear();
    deletes.clear();
    updates.clear();
}

// --- life cycle ----------------------------------------------------------------------------------------------

NS::Ref<QVModelObjectContext> QVModelObjectContext::contextWithObjectStore(QVModelObjectStore* store)
{
    auto context = NS::make<QVModelObjectContext>();
    context->initWithObjectStore(store);
    return context;
}

void QVModelObjectContext::initWithObjectStore(QVModelObjectStore* store)
{
    m_store = store;
    addObserver(this, kRegisteredObjectsKey, NS::KeyValueObservingOptionOld | NS::KeyValueObservingOptionNew,
                &kRegisteredObjectsContext);
    m_observingSelf = true;
    rollback();
    m_undoManager = NS::make<NS::UndoManager>();
    m_unsaved.clear();
    m_unprocessed.clear();
    m_ready = true;
}

QVModelObjectContext::~QVModelObjectContext()
{
    NS::RunLoop::current()->cancelPerformSelectorsWithTarget(this);
    stopObservingAll();
    if (m_observingSelf) {
        try {
            removeObserver(this, kRegisteredObjectsKey, &kRegisteredObjectsContext);
        } catch (...) {
        }
    }
}

void QVModelObjectContext::setAutosaveChanges(bool autosave)
{
    m_autosave = autosave;
    if (autosave)
        scheduleProcessing();
}

// --- registered objects ------------------------------------------------------------------------------------

QVariantList QVModelObjectContext::registeredObjects() const { return wrapAll(tableValues(m_registered)); }

NS::Ref<QVEnumerator> QVModelObjectContext::enumeratorOfRegisteredObjects() const
{
    auto objects = std::make_shared<Objects>(tableValues(m_registered));
    auto index = std::make_shared<qsizetype>(0);
    return NS::make<QVBlockEnumerator>([objects, index]() -> QVariant {
        if (*index >= objects->size())
            return {};
        return NS::wrap(objects->at((*index)++));
    });
}

NS::Ref<QVModelObject> QVModelObjectContext::memberOfRegisteredObjects(const NS::Ref<QVModelObject>& object) const
{
    return object ? objectRegisteredForIdentifier(object->modelObjectIdentifier()) : nullptr;
}

NS::Ref<QVModelObject> QVModelObjectContext::objectRegisteredForIdentifier(const QVariant& identifier) const
{
    if (!identifier.isValid())
        return nullptr;
    auto it = m_registered.find(identifier);
    return it == m_registered.end() ? nullptr : it->second;
}

NS::Ref<QVEnumerator> QVModelObjectContext::enumeratorOfRegisteredObjectsOfClass(
    const NS::ClassInfo* cls, std::function<bool(const NS::Ref<QVModelObject>&)> predicate) const
{
    QVFilteredEnumerator::Predicate filter;
    if (predicate)
        filter = [predicate](const QVariant& v) { return predicate(NS::unwrap<QVModelObject>(v)); };
    return NS::make<QVFilteredEnumerator>(enumeratorOfRegisteredObjects(), cls, std::move(filter));
}

void QVModelObjectContext::addRegisteredObjects(const Objects& objects)
{
    Objects toAdd;
    Table adding;
    for (const auto& object : objects) {
        if (!object)
            continue;
        const QVariant identifier = object->modelObjectIdentifier();
        if (!identifier.isValid() || m_registered.count(identifier) || adding.count(identifier)) {
            NS::Log("Internal error: -[QVModelObjectContext addRegisteredObjects:] invoked with duplicate identifier %@",
                    identifier);
            continue;
        }
        adding.emplace(identifier, object);
        toAdd.append(object);
    }
    if (toAdd.isEmpty())
        return;
    changeUnordered(kRegisteredObjectsKey, NS::KeyValueSetMutation::Union, wrapAll(toAdd), [&] {
        for (const auto& [identifier, object] : adding)
            m_registered.emplace(identifier, object);
    });
}

void QVModelObjectContext::removeRegisteredObjects(const Objects& objects)
{
    Objects toRemove, refused;
    Table removing;
    for (const auto& object : objects) {
        if (!object)
            continue;
        const QVariant identifier = object->modelObjectIdentifier();
        auto registered = objectRegisteredForIdentifier(identifier);
        if (!registered) {
            refused.append(object);
            continue;
        }
        if (removing.emplace(identifier, registered).second)
            toRemove.append(registered);
    }
    if (!toRemove.isEmpty()) {
        changeUnordered(kRegisteredObjectsKey, NS::KeyValueSetMutation::Minus, wrapAll(toRemove), [&] {
            for (const auto& entry : removing)
                m_registered.erase(entry.first);
        });
    }
    if (!refused.isEmpty())
        NS::NotificationCenter::defaultCenter().post(QVModelObjectContextRefusedToDeleteUnregisteredObjectsNotification,
                                                     self(), {{QStringLiteral("unregisteredObjects"), wrapAll(refused)}});
}

void QVModelObjectContext::intersectRegisteredObjects(const Objects& objects)
{
    Table keep;
    for (const auto& object : objects)
        if (object)
            keep.emplace(object->modelObjectIdentifier(), object);
    Objects toRemove;
    for (const auto& [identifier, object] : m_registered)
        if (!keep.count(identifier))
            toRemove.append(object);
    if (toRemove.isEmpty())
        return;
    changeUnordered(kRegisteredObjectsKey, NS::KeyValueSetMutation::Minus, wrapAll(toRemove), [&] {
        for (const auto& object : toRemove)
            m_registered.erase(object->modelObjectIdentifier());
    });
}

// --- editing -------------------------------------------------------------------------------------------------

void QVModelObjectContext::insertObjects(const Objects& objects)
{
    if (!objects.isEmpty())
        addRegisteredObjects(objects);
}

void QVModelObjectContext::insertExistingObjects(const Objects& objects)
{
    FlagScope refreshing(m_refreshing, true);
    insertObjects(objects);
}

void QVModelObjectContext::deleteObjects(const Objects& objects)
{
    if (objects.isEmpty())
        return;
    const Objects registered = tableValues(m_registered);
    for (const auto& listener : registered)
        for (const auto& object : objects)
            listener->modelObjectContextWillDeleteObject(this, object);
    removeRegisteredObjects(objects);
}

void QVModelObjectContext::deleteAllObjects()
{
    if (!m_registered.empty())
        intersectRegisteredObjects({});
}

// --- observation ---------------------------------------------------------------------------------------------

std::shared_ptr<const NS::KeyGroup> QVModelObjectContext::keyGroupFor(const QVModelObject& object)
{
    const QStringList keys = object.propertyKeys();
    const QStringList excluded = object.propertyKeysExcludedFromUndo();
    auto sameKeys = [&](const NS::KeyGroup& group) {
        if (group.keys().size() != keys.size())
            return false;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const NS::KeyGroup::Key& k = group.keys()[i];
            if (k.key != keys[i] || (k.context == &kExcludedPropertyContext) != excluded.contains(keys[i]))
                return false;
        }
        return true;
    };
    std::shared_ptr<const NS::KeyGroup>& cached = m_keyGroups[&object.objectClassInfo()];
    if (cached && sameKeys(*cached))
        return cached;
    QList<NS::KeyGroup::Key> entries;
    for (const QString& key : keys)
        entries.append({key, excluded.contains(key) ? &kExcludedPropertyContext : &kPropertyContext});
    auto group = NS::KeyGroup::make(object, entries);
    if (!cached)
        cached = group; // an object whose keys differ from its class's first one keeps a group of its own
    return group;
}

void QVModelObjectContext::startObserving(const NS::Ref<QVModelObject>& object)
{
    if (!object || m_observed.count(object.get()))
        return;
    auto keys = keyGroupFor(*object);
    m_observed.emplace(object.get(), Observed{object, keys});
    NS::addKeyGroupObserver(*object, this, keys, NS::KeyValueObservingOptionOld | NS::KeyValueObservingOptionNew);
}

void QVModelObjectContext::stopObserving(QVModelObject* object)
{
    auto it = m_observed.find(object);
    if (it == m_observed.end())
        return;
    const Observed kept = it->second;
    m_observed.erase(it);
    try {
        NS::removeKeyGroupObserver(*kept.object, this, *kept.keys);
    } catch (const NS::Exception&) {
    }
}

void QVModelObjectContext::stopObservingAll()
{
    while (!m_observed.empty())
        stopObserving(const_cast<QVModelObject*>(m_observed.begin()->first));
}

void QVModelObjectContext::observeValueForKeyPath(const QString& keyPath, NS::Object* object,
                                                  const QVariantMap& change, void* context)
{
    if (context != &kRegisteredObjectsContext && context != &kPropertyContext && context != &kExcludedPropertyContext)
        return NS::Object::observeValueForKeyPath(keyPath, object, change, context);
    if (m_saving)
        return;
    const QVariant oldValue = NS::nilForNull(change.value(NS::KeyValueChangeOldKey));
    const QVariant newValue = NS::nilForNull(change.value(NS::KeyValueChangeNewKey));
    if (NS::isEqualValue(oldValue, newValue))
        return;
    const NS::KeyValueChange kind = NS::changeKind(change);
    const bool ownObjects = object == this && context == &kRegisteredObjectsContext;

    if (!m_ready) {
        // Reading the store for the first time: observe what joins, record nothing.
        if (ownObjects) {
            for (const auto& joined : modelObjects(newValue))
                startObserving(joined);
            for (const auto& left : modelObjects(oldValue))
                stopObserving(left.get());
        }
        return;
    }

    const bool undoing = m_undoManager && (m_undoManager->isUndoing() || m_undoManager->isRedoing());
    bool registeredUndo = false;
    if (context != &kExcludedPropertyContext && !m_refreshing && m_undoManager &&
        m_undoManager->isUndoRegistrationEnabled()) {
        const QVariantMap recorded = change;
        if (ownObjects) {
            m_undoManager->registerUndoWithTarget(this, [recorded, keyPath](QVModelObjectContext* self) {
                self->undoChange(recorded, self, keyPath);
            });
        } else if (auto model = dynamic_cast<QVModelObject*>(object)) {
            // The changed object is the action's target, so that its actions go when it leaves for good.
            QVModelObjectContext* self = this;
            m_undoManager->registerUndoWithTarget(model, [recorded, keyPath, self](QVModelObject* target) {
                self->undoChange(recorded, target, keyPath);
            });
        }
        registeredUndo = true;
    }

    const bool announce = !m_refreshing && !m_autosave;
    if (announce)
        willChangeValueForKey(kHasChangesKey);

    if (ownObjects && kind != NS::KeyValueChange::Setting) {
        for (const auto& joined : modelObjects(newValue)) {
            startObserving(joined);
            recordInsert(m_unprocessed, joined);
            if (!m_refreshing)
                recordInsert(m_unsaved, joined);
        }
        for (const auto& left : modelObjects(oldValue)) {
            stopObserving(left.get());
            recordDelete(m_unprocessed, left);
            if (!m_refreshing)
                recordDelete(m_unsaved, left);
        }
    } else if (!ownObjects && kind == NS::KeyValueChange::Setting) {
        auto model = std::dynamic_pointer_cast<QVModelObject>(object->self());
        if (model) {
            recordUpdate(m_unprocessed, model, keyPath, oldValue);
            if (!m_refreshing)
                recordUpdate(m_unsaved, model, keyPath, oldValue);
            if (registeredUndo && !undoing)
                model->modelObjectContextDidRegisterUndo(this, keyPath, change);
        }
    }
    if (undoing)
        m_changesDueToUndo = true;
    scheduleProcessing();
    if (announce)
        didChangeValueForKey(kHasChangesKey);
}

// --- change tables -------------------------------------------------------------------------------------------

void QVModelObjectContext::recordInsert(ChangeTables& tables, const NS::Ref<QVModelObject>& object)
{
    const QVariant identifier = object->modelObjectIdentifier();
    if (tables.deletes.erase(identifier))
        return;
    tables.inserts[identifier] = object;
}

void QVModelObjectContext::recordDelete(ChangeTables& tables, const NS::Ref<QVModelObject>& object)
{
    const QVariant identifier = object->modelObjectIdentifier();
    if (tables.inserts.erase(identifier))
        return;
    tables.deletes[identifier] = object;
}

void QVModelObjectContext::recordUpdate(ChangeTables& tables, const NS::Ref<QVModelObject>& object,
                                        const QString& keyPath, const QVariant& oldValue)
{
    const QVariant identifier = object->modelObjectIdentifier();
    if (tables.inserts.count(identifier))
        return; // a new object is written whole
    auto it = tables.updates.find(identifier);
    if (it == tables.updates.end()) {
        auto snapshot = std::dynamic_pointer_cast<QVModelObject>(object->copy());
        if (!snapshot)
            return;
        snapshot->setValueForKeyPath(oldValue, keyPath);
        tables.updates.emplace(identifier, snapshot);
    } else if (object->isEqual(it->second.get())) {
        tables.updates.erase(it); // back where it started
    }
}

// --- undo ----------------------------------------------------------------------------------------------------

void QVModelObjectContext::undoChange(const QVariantMap& change, NS::Object* object, const QString& keyPath)
{
    if (!object)
        return;
    const NS::KeyValueChange kind = NS::changeKind(change);
    const QVariant oldValue = NS::nilForNull(change.value(NS::KeyValueChangeOldKey));
    const QVariant newValue = NS::nilForNull(change.value(NS::KeyValueChangeNewKey));
    if (kind == NS::KeyValueChange::Setting) {
        object->setValueForKeyPath(oldValue, keyPath);
        return;
    }
    if (change.contains(NS::KeyValueChangeIndexesKey)) {
        const NS::IndexSet indexes = NS::changeIndexes(change);
        auto array = object->mutableArrayValueForKeyPath(keyPath);
        switch (kind) {
        case NS::KeyValueChange::Replacement:
            array->replaceObjectsAtIndexes(indexes, oldValue.toList());
            break;
        case NS::KeyValueChange::Removal:
            array->insertObjects(oldValue.toList(), indexes);
            break;
        case NS::KeyValueChange::Insertion:
            array->removeObjectsAtIndexes(indexes);
            break;
        default:
            break;
        }
        return;
    }
    auto set = object->mutableSetValueForKeyPath(keyPath);
    switch (kind) {
    case NS::KeyValueChange::Replacement:
        set->removeObjects(newValue.toList());
        set->addObjects(oldValue.toList());
        break;
    case NS::KeyValueChange::Removal:
        set->addObjects(oldValue.toList());
        break;
    case NS::KeyValueChange::Insertion:
        set->removeObjects(newValue.toList());
        break;
    default:
        break;
    }
}

// --- processing ----------------------------------------------------------------------------------------------

void QVModelObjectContext::scheduleProcessing()
{
    NS::RunLoop* loop = NS::RunLoop::current();
    loop->cancelPerformSelector(&QVModelObjectContext::processPendingChanges, this, QVariant());
    loop->performSelector(&QVModelObjectContext::processPendingChanges, this, QVariant(), 0, {NS::DefaultRunLoopMode});
}

NS::Ref<QVMapTable> QVModelObjectContext::updatedObjectsIn(const ChangeTables& tables) const
{
    auto map = QVMapTable::objectPointersToStrongObjectsMapTable();
    for (const auto& [identifier, snapshot] : tables.updates) {
        if (tables.deletes.count(identifier))
            continue;
        if (auto object = objectRegisteredForIdentifier(identifier))
            map->setObject(NS::wrap(snapshot), object);
    }
    return map;
}

NS::Ref<QVMapTable> QVModelObjectContext::updatedKeysIn(const ChangeTables& tables) const
{
    auto map = QVMapTable::objectPointersToStrongObjectsMapTable();
    for (const auto& [identifier, snapshot] : tables.updates) {
        if (tables.deletes.count(identifier))
            continue;
        auto object = objectRegisteredForIdentifier(identifier);
        if (!object)
            continue;
        const QStringList keys = differingKeys(*object, *snapshot);
        if (!keys.isEmpty())
            map->setObject(keys, object);
    }
    return map;
}

void QVModelObjectContext::processPendingChanges()
{
    NS::RunLoop::current()->cancelPerformSelector(&QVModelObjectContext::processPendingChanges, this, QVariant());
    if (!m_ready)
        return;
    QVariantMap info;
    if (!m_unprocessed.inserts.empty())
        info.insert(QStringLiteral("insertedObjects"), wrapAll(tableValues(m_unprocessed.inserts)));
    if (!m_unprocessed.deletes.empty())
        info.insert(QStringLiteral("deletedObjects"), wrapAll(tableValues(m_unprocessed.deletes)));
    if (!m_unprocessed.updates.empty()) {
        auto updated = updatedObjectsIn(m_unprocessed);
        if (updated->count() > 0)
            info.insert(QStringLiteral("updatedObjects"), NS::wrap(updated));
        auto keys = updatedKeysIn(m_unprocessed);
        if (keys->count() > 0)
            info.insert(QStringLiteral("updatedKeys"), NS::wrap(keys));
    }
    const bool post = !info.isEmpty();
    if (post)
        info.insert(QStringLiteral("includesChangesDueToUndoOperation"), m_changesDueToUndo);
    m_unprocessed.clear();
    m_changesDueToUndo = false;
    if (post) {
        NS::NotificationCenter::defaultCenter().post(QVModelObjectContextObjectsDidChangeNotification, self(), info);
        if (m_autosave)
            save();
    }
}

// --- unsaved state -------------------------------------------------------------------------------------------

bool QVModelObjectContext::hasChanges() const { return !m_unsaved.empty(); }

QVModelObjectContext::Objects QVModelObjectContext::insertedObjects() const { return tableValues(m_unsaved.inserts); }

QVModelObjectContext::Objects QVModelObjectContext::deletedObjects() const { return tableValues(m_unsaved.deletes); }

NS::Ref<QVMapTable> QVModelObjectContext::updatedObjects() const { return updatedObjectsIn(m_unsaved); }

NS::Ref<QVMapTable> QVModelObjectContext::updatedKeys() const { return updatedKeysIn(m_unsaved); }

void QVModelObjectContext::clearUnsavedChanges()
{
    willChangeValueForKey(kHasChangesKey);
    m_unsaved.clear();
    didChangeValueForKey(kHasChangesKey);
}

// --- the store -----------------------------------------------------------------------------------------------

void QVModelObjectContext::save()
{
    FlagScope saving(m_saving, true);
    if (m_undoManager)
        m_undoManager->disableUndoRegistration();
    struct Reenable {
        NS::UndoManager* manager;
        ~Reenable()
        {
            if (manager)
                manager->enableUndoRegistration();
        }
    } reenable{m_undoManager.get()};

    const unsigned operations = m_store ? m_store->implementedOperations() : 0;
    constexpr unsigned writeAll =
        QVModelObjectStore::InsertObjects | QVModelObjectStore::UpdateObjects | QVModelObjectStore::DeleteObjects;
    if (operations & QVModelObjectStore::SaveObjects) {
        m_store->saveObjects(tableValues(m_registered));
    } else if ((operations & writeAll) == writeAll) {
        const Objects inserted = insertedObjects();
        Objects notReady;
        for (const auto& object : inserted)
            if (!object->modelObjectContextWillWriteObjectsToStore(this))
                notReady.append(object);
        m_store->insertObjects(inserted);
        Objects toUpdate;
        for (const auto& key : updatedObjects()->keys())
            toUpdate.append(std::static_pointer_cast<QVModelObject>(key));
        toUpdate.append(notReady);
        for (const auto& object : toUpdate)
            object->modelObjectContextWillWriteObjectsToStore(this);
        m_store->updateObjects(toUpdate);
        m_store->deleteObjects(deletedObjects());
    }
    rekeySavedObjects();
    clearUnsavedChanges();
}

void QVModelObjectContext::detachObjectStore()
{
    NS::RunLoop::current()->cancelPerformSelector(&QVModelObjectContext::processPendingChanges, this, QVariant());
    m_store = nullptr;
}

void QVModelObjectContext::rekeySavedObjects()
{
    std::vector<std::pair<QVariant, NS::Ref<QVModelObject>>> moves;
    auto scan = [&](const Table& table) {
        for (const auto& entry : table) {
            const QVariant& identifier = entry.first;
            if (m_unsaved.deletes.count(identifier))
                continue;
            auto object = objectRegisteredForIdentifier(identifier);
            if (!object) {
                NS::Log("Internal error: saved object not found in registered objects");
                continue;
            }
            if (!NS::isEqualValue(object->modelObjectIdentifier(), identifier))
                moves.emplace_back(identifier, object);
        }
    };
    scan(m_unsaved.inserts);
    scan(m_unsaved.updates);
    for (const auto& [oldIdentifier, object] : moves)
        m_registered.erase(oldIdentifier);
    for (const auto& [oldIdentifier, object] : moves) {
        const QVariant newIdentifier = object->modelObjectIdentifier();
        m_registered[newIdentifier] = object;
        // Pending records of this pass follow the object to its new identifier.
        for (Table* table : {&m_unprocessed.inserts, &m_unprocessed.updates, &m_unprocessed.deletes}) {
            auto it = table->find(oldIdentifier);
            if (it != table->end()) {
                auto value = it->second;
                table->erase(it);
                (*table)[newIdentifier] = value;
            }
        }
    }
}

void QVModelObjectContext::refreshRegisteredObjects(const NS::ObjectRef&)
{
    FlagScope refreshing(m_refreshing, true);
    if (!m_unprocessed.empty())
        NS::Log("Internal error: -[QVModelObjectContext refreshRegisteredObjects:] invoked while there are unprocessed "
                "changes");
    else if (!m_unsaved.empty())
        clearUnsavedChanges();

    const Objects read = m_store ? m_store->readObjectsFromStore() : Objects();
    std::vector<std::pair<NS::Ref<QVModelObject>, NS::Ref<QVModelObject>>> pairs; // registered, read
    Objects added;
    Table seen;
    for (const auto& object : read) {
        if (!object)
            continue;
        const QVariant identifier = object->modelObjectIdentifier();
        seen.emplace(identifier, object);
        if (auto registered = objectRegisteredForIdentifier(identifier))
            pairs.emplace_back(registered, object);
        else
            added.append(object);
    }
    Objects gone;
    for (const auto& [identifier, object] : m_registered)
        if (!seen.count(identifier))
            gone.append(object);
    if (m_undoManager)
        for (const auto& object : gone)
            m_undoManager->removeAllActionsWithTarget(object.get());

    insertObjects(added);
    deleteObjects(gone);
    for (const auto& object : tableValues(m_registered))
        object->modelObjectContextDidReadObjectsFromStore(this);
    for (const auto& pair : pairs)
        pair.second->modelObjectContextDidReadObjectsFromStore(this);
    for (const auto& [registered, fromStore] : pairs)
        registered->mergeValuesForKeysWithObject(fromStore);
    processPendingChanges();
}

void QVModelObjectContext::rollback()
{
    if (m_undoManager) {
        m_undoManager->removeAllActions();
        m_undoManager->disableUndoRegistration();
    }
    {
        // The old objects leave without being recorded as unsaved deletes, and their removal is posted now,
        // never saved (autosave is held back meanwhile).
        FlagScope refreshing(m_refreshing, true);
        FlagScope noAutosave(m_autosave, false);
        deleteAllObjects();
        processPendingChanges();
    }
    if (!m_unsaved.empty())
        clearUnsavedChanges();
    refreshRegisteredObjects(nullptr);
    if (m_undoManager)
        m_undoManager->enableUndoRegistration();
}
