#include "foundation/KeyValueObserving.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Null.h"
#include "foundation/Values.h"
#include "foundation/ObjectExtras.h"

#include <QSet>

#include <algorithm>
#include <optional>
#include <unordered_map>

// How observation works. An addObserver() call makes one Observance on the observed object. It owns a tree of
// KeyNodes: each node watches one key on one object (it is listed in that object's ObservationInfo under the
// key). A node whose key is followed by more of the path owns a child node on the key's current value and
// moves it when that value changes; a node also owns one child chain per key path that affects its key.
// will/did changes of a key reach the listening nodes, climb the tree, and the Observance turns them into
// change dictionaries. Removal, and the death of any object in the tree, unhook nodes; delivery works on
// copies of the listener lists and skips what was unhooked meanwhile.
//
// A key group (addKeyGroupObserver) is one listener on one object for several of its keys: it turns will/did
// changes of those keys, and of the keys that affect them, into the same change dictionaries an Observance
// makes, with the work shared through beginChange/priorChange/endChange.

namespace NS::detail {

namespace {
constexpr int MaxDependencyDepth = 32; // affecting key paths that loop back stop here

struct ChangeEvent {
    KeyValueChange kind = KeyValueChange::Setting;
    const IndexSet* indexes = nullptr;
    bool isSetMutation = false;
    KeyValueSetMutation mutation = KeyValueSetMutation::Set;
    const QVariantList* objects = nullptr;
};
const ChangeEvent SettingEvent{};

std::pair<QString, QString> splitPath(const QString& path)
{
    const qsizetype dot = path.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return {path, QString()};
    return {path.left(dot), path.mid(dot + 1)};
}

bool sameValue(const QVariant& a, const QVariant& b) { return isEqualValue(a, b); }

// Membership by equality (isEqualValue), found through hashValue, so that working out what a set mutation adds
// or removes looks each object up once instead of comparing it with every other object. It points into lists
// that outlive it and are not changed meanwhile.
class ValueIndex {
public:
    explicit ValueIndex(qsizetype expected = 0) { m_entries.reserve(size_t(expected)); }
    explicit ValueIndex(const QVariantList& values) : ValueIndex(values.size())
    {
        for (const QVariant& v : values)
            insert(v);
    }
    bool contains(const QVariant& v) const { return find(v, hashValue(v)); }
    // Adds v unless an equal value is there already; false when one was.
    bool insert(const QVariant& v)
    {
        const size_t hash = hashValue(v);
        if (find(v, hash))
            return false;
        m_entries.emplace(hash, &v);
        return true;
    }

private:
    bool find(const QVariant& v, size_t hash) const
    {
        auto [it, end] = m_entries.equal_range(hash);
        for (; it != end; ++it)
            if (sameValue(*it->second, v))
                return true;
        return false;
    }
    std::unordered_multimap<size_t, const QVariant*> m_entries;
};

QVariantList objectsAtIndexes(const QVariantList& list, const IndexSet& indexes)
{
    QVariantList out;
    for (quint64 i : indexes.indexes())
        if (i < quint64(list.size()))
            out.append(list[qsizetype(i)]);
    return out;
}

QVariant nilToNull(const QVariant& v) { return v.isValid() ? v : null(); }

} // namespace

// A reference to an object that may or may not live in a shared_ptr.
struct ObjectHandle {
    Object* raw = nullptr;
    Weak<Object> weak;
    bool tracked = false;

    explicit ObjectHandle(Object* o = nullptr) : raw(o)
    {
        if (o) {
            weak = o->weak_from_this();
            tracked = !weak.expired();
        }
    }
    // The object, kept alive for the caller when it is shared; nullptr when it has gone.
    Object* get(ObjectRef& keep) const
    {
        if (!tracked)
            return raw;
        keep = weak.lock();
        return keep.get();
    }
};

// What a change will report, taken at its will: the old values, and for set mutations what they add.
struct Pending {
    KeyValueChange kind = KeyValueChange::Setting;
    IndexSet indexes;
    bool hasIndexes = false;
    QVariant oldValue;
    QVariant newValue; // set mutations know what they add before the change
};

namespace {
template <class Current> Pending beginChange(const ChangeEvent& event, unsigned options, Current&& currentValue)
{
    Pending p;
    p.kind = event.kind;
    if (event.isSetMutation) {
        const QVariantList current = currentValue().toList();
        QVariantList added, removed;
        const QVariantList& objects = *event.objects;
        // Objects are reported in the order given (added: each once, in the order of the mutation's
        // objects; removed: in the current value's order).
        auto collectAdded = [&] {
            const ValueIndex present(current);
            ValueIndex seen(objects.size());
            for (const QVariant& o : objects)
                if (!present.contains(o) && seen.insert(o))
                    added.append(o);
        };
        auto collectRemoved = [&](bool ifListed) {
            const ValueIndex listed(objects);
            for (const QVariant& o : current)
                if (listed.contains(o) == ifListed)
                    removed.append(o);
        };
        switch (event.mutation) {
        case KeyValueSetMutation::Union:
            collectAdded();
            p.kind = KeyValueChange::Insertion;
            break;
        case KeyValueSetMutation::Minus:
            collectRemoved(true);
            p.kind = KeyValueChange::Removal;
            break;
        case KeyValueSetMutation::Intersect:
            collectRemoved(false);
            p.kind = KeyValueChange::Removal;
            break;
        case KeyValueSetMutation::Set:
            collectRemoved(false);
            collectAdded();
            p.kind = KeyValueChange::Replacement;
            break;
        }
        if (p.kind != KeyValueChange::Removal)
            p.newValue = added;
        if (p.kind != KeyValueChange::Insertion)
            p.oldValue = removed;
    } else if (event.kind != KeyValueChange::Setting && event.indexes) {
        p.indexes = *event.indexes;
        p.hasIndexes = true;
        if ((options & KeyValueObservingOptionOld) && event.kind != KeyValueChange::Insertion)
            p.oldValue = objectsAtIndexes(currentValue().toList(), p.indexes);
    } else {
        p.kind = KeyValueChange::Setting;
        if (options & KeyValueObservingOptionOld)
            p.oldValue = nilToNull(currentValue());
    }
    return p;
}

// The notification sent before the change (Prior option).
QVariantMap priorChange(const Pending& p, unsigned options)
{
    QVariantMap change;
    change.insert(KeyValueChangeKindKey, int(p.kind));
    change.insert(KeyValueChangeNotificationIsPriorKey, true);
    if (p.hasIndexes)
        change.insert(KeyValueChangeIndexesKey, QVariant::fromValue(p.indexes));
    if ((options & KeyValueObservingOptionOld) && p.oldValue.isValid())
        change.insert(KeyValueChangeOldKey, p.oldValue);
    return change;
}

// The change dictionary at the did, from what its will took (nullptr: a did without its will, reported with
// what can be known now).
template <class Current>
QVariantMap endChange(const Pending* taken, const ChangeEvent& event, unsigned options, Current&& currentValue)
{
    Pending p;
    if (taken) {
        p = *taken;
    } else {
        p.kind = event.isSetMutation ? KeyValueChange::Setting : event.kind;
        if (event.indexes && p.kind != KeyValueChange::Setting) {
            p.indexes = *event.indexes;
            p.hasIndexes = true;
        }
    }
    QVariantMap change;
    change.insert(KeyValueChangeKindKey, int(p.kind));
    if (p.hasIndexes)
        change.insert(KeyValueChangeIndexesKey, QVariant::fromValue(p.indexes));
    if ((options & KeyValueObservingOptionOld) && p.oldValue.isValid())
        change.insert(KeyValueChangeOldKey, p.oldValue);
    if (options & KeyValueObservingOptionNew) {
        if (p.kind == KeyValueChange::Setting)
            change.insert(KeyValueChangeNewKey, nilToNull(currentValue()));
        else if (p.newValue.isValid())
            change.insert(KeyValueChangeNewKey, p.newValue);
        else if (p.hasIndexes && p.kind != KeyValueChange::Removal)
            change.insert(KeyValueChangeNewKey, objectsAtIndexes(currentValue().toList(), p.indexes));
    }
    return change;
}
} // namespace

struct NodeParent {
    virtual ~NodeParent() = default;
    virtual void childWill(const ChangeEvent& event) = 0;
    virtual void childDid(const ChangeEvent& event) = 0;
};

// What an object's changes reach: a node of an observed key path, or a key group.
struct Listener {
    virtual ~Listener() = default;
    virtual bool listensTo(const QString& key) const = 0;
    virtual void will(Object* object, const QString& key, const ChangeEvent& event) = 0;
    virtual void did(Object* object, const QString& key, const ChangeEvent& event) = 0;
    virtual void objectGoing() = 0; // the object it listens on is being destroyed
};

struct ObservationInfo {
    std::vector<std::shared_ptr<Listener>> listeners;
    std::vector<std::shared_ptr<struct Observance>> observances;
    ~ObservationInfo();
};

struct KeyNode : NodeParent, Listener, std::enable_shared_from_this<KeyNode> {
    ObjectHandle object;
    QString key;
    QString rest; // the path after key, empty at the end of the path
    NodeParent* parent = nullptr;
    bool isDependency = false; // changes arrive at the parent as a setting of its key
    int depth = 0;
    std::atomic<bool> active{false};
    std::atomic<bool> objectGone{false};

    std::mutex childMutex;
    std::shared_ptr<KeyNode> restChild;
    std::vector<std::shared_ptr<KeyNode>> dependencies;

    KeyNode(Object* o, QString k, QString r, NodeParent* p, bool dependency, int d)
        : object(o), key(std::move(k)), rest(std::move(r)), parent(p), isDependency(dependency), depth(d)
    {
    }

    bool passesKind() const { return rest.isEmpty() && !isDependency; }

    void attach()
    {
        ObjectRef keep;
        Object* o = object.get(keep);
        if (!o)
            return;
        active = true;
        {
            ObjectExtras& extras = o->extras();
            std::lock_guard guard(extras.mutex);
            if (!extras.observation)
                extras.observation = std::make_shared<ObservationInfo>();
            extras.observation->listeners.push_back(shared_from_this());
            extras.observed.store(true, std::memory_order_release);
        }
        if (depth < MaxDependencyDepth) {
            std::vector<std::shared_ptr<KeyNode>> deps;
            for (const QString& path : o->keyPathsForValuesAffectingValueForKey(key)) {
                auto [first, more] = splitPath(path);
                if (first.isEmpty())
                    continue;
                auto dep = std::make_shared<KeyNode>(o, first, more, this, true, depth + 1);
                deps.push_back(dep);
                dep->attach();
            }
            std::lock_guard guard(childMutex);
            dependencies = std::move(deps);
        }
        rebuildRest(o);
    }

    // Moves the child chain of the rest of the path to the key's current value.
    void rebuildRest(Object* o)
    {
        if (rest.isEmpty() || rest.startsWith(QLatin1Char('@')))
            return;
        ObjectRef target;
        if (o && active)
            target = unwrapObject(o->valueForKey(key));
        std::shared_ptr<KeyNode> old;
        {
            std::lock_guard guard(childMutex);
            if (restChild && restChild->object.raw == target.get() && !restChild->objectGone)
                return;
            old = std::move(restChild);
        }
        if (old)
            old->detach();
        if (!target)
            return;
        auto [first, more] = splitPath(rest);
        auto child = std::make_shared<KeyNode>(target.get(), first, more, this, false, depth);
        {
            std::lock_guard guard(childMutex);
            restChild = child;
        }
        child->attach();
    }

    void detach()
    {
        if (!active.exchange(false))
            return;
        if (!objectGone) {
            ObjectRef keep;
            if (Object* o = object.get(keep); o && o->hasExtras()) {
                std::shared_ptr<Listener> self; // released after the lock
                ObjectExtras& extras = o->extras();
                std::lock_guard guard(extras.mutex);
                if (auto& info = extras.observation) {
                    auto& list = info->listeners;
                    auto it = std::find(list.begin(), list.end(), shared_from_this());
                    if (it != list.end()) {
                        self = std::move(*it);
                        list.erase(it);
                    }
                    extras.observed.store(!list.empty() || !info->observances.empty(), std::memory_order_release);
                }
            }
        }
        std::shared_ptr<KeyNode> child;
        std::vector<std::shared_ptr<KeyNode>> deps;
        {
            std::lock_guard guard(childMutex);
            child = std::move(restChild);
            deps.swap(dependencies);
        }
        if (child)
            child->detach();
        for (auto& d : deps)
            d->detach();
    }

    bool listensTo(const QString& k) const override { return active && key == k; }
    void objectGoing() override { objectGone = true; }

    // A change of this node's key on its object.
    void will(Object*, const QString&, const ChangeEvent& event) override
    {
        if (active)
            parent->childWill(passesKind() ? event : SettingEvent);
    }
    void did(Object*, const QString&, const ChangeEvent& event) override
    {
        if (!active)
            return;
        ObjectRef keep;
        rebuildRest(object.get(keep));
        if (active)
            parent->childDid(passesKind() ? event : SettingEvent);
    }

    void childWill(const ChangeEvent& event) override
    {
        if (active)
            parent->childWill(isDependency ? SettingEvent : event);
    }
    void childDid(const ChangeEvent& event) override
    {
        if (!active)
            return;
        ObjectRef keep;
        rebuildRest(object.get(keep)); // an affecting key may have changed what the key answers
        if (active)
            parent->childDid(isDependency ? SettingEvent : event);
    }
};

struct Observance : NodeParent, std::enable_shared_from_this<Observance> {
    ObjectHandle observed;
    ObjectHandle observer;
    QString keyPath;
    unsigned options = 0;
    void* context = nullptr;
    std::shared_ptr<KeyNode> root;
    std::atomic<bool> active{true};

    std::mutex pendingMutex;
    std::vector<Pending> pending;

    Observance(Object* target, Object* obs, QString path, unsigned opts, void* ctx)
        : observed(target), observer(obs), keyPath(std::move(path)), options(opts), context(ctx)
    {
    }

    QVariant currentValue() const
    {
        ObjectRef keep;
        Object* o = observed.get(keep);
        return o ? o->valueForKeyPath(keyPath) : QVariant();
    }

    void deliver(const QVariantMap& change)
    {
        if (!active)
            return;
        ObjectRef keepObserver, keepObserved;
        Object* target = observer.get(keepObserver);
        Object* object = observed.get(keepObserved);
        if (!target || !object)
            return;
        auto self = shared_from_this(); // stays valid if the observer removes itself
        target->observeValueForKeyPath(keyPath, object, change, context);
    }

    void childWill(const ChangeEvent& event) override
    {
        if (!active)
            return;
        Pending p = beginChange(event, options, [this] { return currentValue(); });
        if (options & KeyValueObservingOptionPrior) {
            const QVariantMap change = priorChange(p, options);
            {
                std::lock_guard guard(pendingMutex);
                pending.push_back(std::move(p));
            }
            deliver(change);
            return;
        }
        std::lock_guard guard(pendingMutex);
        pending.push_back(std::move(p));
    }

    void childDid(const ChangeEvent& event) override
    {
        if (!active)
            return;
        std::optional<Pending> p;
        {
            std::lock_guard guard(pendingMutex);
            if (!pending.empty()) {
                p = std::move(pending.back());
                pending.pop_back();
            }
        }
        deliver(endChange(p ? &*p : nullptr, event, options, [this] { return currentValue(); }));
    }

    void stop()
    {
        active = false;
        if (root)
            root->detach();
    }
};

// One observer's group of keys on one object: listed in that object's ObservationInfo only.
struct KeyGroupObservance : Listener {
    ObjectHandle observer;
    std::shared_ptr<const KeyGroup> group;
    unsigned options = 0;
    std::atomic<bool> active{true};
    std::mutex pendingMutex;
    std::vector<std::pair<int, Pending>> pending; // (the key's index in the group, what its will took)

    KeyGroupObservance(Object* obs, std::shared_ptr<const KeyGroup> g, unsigned opts)
        : observer(obs), group(std::move(g)), options(opts)
    {
    }

    bool listensTo(const QString& key) const override { return active && group->affectedBy(key); }
    void objectGoing() override { active = false; }

    void deliver(Object* object, int index, const QVariantMap& change)
    {
        if (!active)
            return;
        ObjectRef keep;
        if (Object* target = observer.get(keep)) {
            const KeyGroup::Key& k = group->keys()[index];
            target->observeValueForKeyPath(k.key, object, change, k.context);
        }
    }

    void will(Object* object, const QString& key, const ChangeEvent& event) override
    {
        const QList<int>* affected = group->affectedBy(key);
        for (int i = 0; affected && i < affected->size() && active; ++i) {
            const int index = affected->at(i);
            const QString& observedKey = group->keys()[index].key;
            // A key that affects the observed one arrives as a setting of it.
            Pending p = beginChange(observedKey == key ? event : SettingEvent, options,
                                    [&] { return object->valueForKey(observedKey); });
            const std::optional<QVariantMap> prior =
                options & KeyValueObservingOptionPrior ? std::optional(priorChange(p, options)) : std::nullopt;
            {
                std::lock_guard guard(pendingMutex);
                pending.emplace_back(index, std::move(p));
            }
            if (prior)
                deliver(object, index, *prior);
        }
    }

    void did(Object* object, const QString& key, const ChangeEvent& event) override
    {
        const QList<int>* affected = group->affectedBy(key);
        for (int i = 0; affected && i < affected->size() && active; ++i) {
            const int index = affected->at(i);
            const QString& observedKey = group->keys()[index].key;
            std::optional<Pending> p;
            {
                std::lock_guard guard(pendingMutex);
                auto it = std::find_if(pending.rbegin(), pending.rend(), [&](const auto& e) { return e.first == index; });
                if (it != pending.rend()) {
                    p = std::move(it->second);
                    pending.erase(std::next(it).base());
                }
            }
            deliver(object, index,
                    endChange(p ? &*p : nullptr, observedKey == key ? event : SettingEvent, options,
                              [&] { return object->valueForKey(observedKey); }));
        }
    }
};

ObservationInfo::~ObservationInfo()
{
    // The observed object is going away: its nodes must not touch it any more, but chains that reach other
    // objects are unhooked from them.
    for (auto& l : listeners)
        l->objectGoing();
    for (auto& o : observances)
        o->stop();
}

namespace {
void notify(Object* object, const QString& key, const ChangeEvent& event, bool before)
{
    if (!object->hasObservers())
        return;
    std::vector<std::shared_ptr<Listener>> targets;
    {
        ObjectExtras& extras = object->extras();
        std::lock_guard guard(extras.mutex);
        if (!extras.observation)
            return;
        for (const auto& l : extras.observation->listeners)
            if (l->listensTo(key))
                targets.push_back(l);
    }
    for (auto& l : targets) {
        if (before)
            l->will(object, key, event);
        else
            l->did(object, key, event);
    }
}
} // namespace

} // namespace NS::detail

namespace NS {

using detail::ChangeEvent;

bool Object::hasObservers() const
{
    return hasExtras() && extras().observed.load(std::memory_order_acquire);
}

void Object::addObserver(Object* observer, const QString& keyPath, unsigned options, void* context)
{
    if (!observer || keyPath.isEmpty())
        return;
    auto observance = std::make_shared<detail::Observance>(this, observer, keyPath, options, context);
    auto [first, rest] = detail::splitPath(keyPath);
    observance->root = std::make_shared<detail::KeyNode>(this, first, rest, observance.get(), false, 0);
    try {
        observance->root->attach();
    } catch (...) {
        observance->stop();
        throw;
    }
    {
        detail::ObjectExtras& ex = extras();
        std::lock_guard guard(ex.mutex);
        if (!ex.observation)
            ex.observation = std::make_shared<detail::ObservationInfo>();
        ex.observation->observances.push_back(observance);
        ex.observed.store(true, std::memory_order_release);
    }
    if (options & KeyValueObservingOptionInitial) {
        QVariantMap change;
        change.insert(KeyValueChangeKindKey, int(KeyValueChange::Setting));
        if (options & KeyValueObservingOptionNew)
            change.insert(KeyValueChangeNewKey, detail::nilToNull(valueForKeyPath(keyPath)));
        observance->deliver(change);
    }
}

namespace {
void removeObservance(Object* self, Object* observer, const QString& keyPath, const void* const* context)
{
    std::shared_ptr<detail::Observance> found;
    if (self->hasExtras()) {
        detail::ObjectExtras& ex = self->extras();
        std::lock_guard guard(ex.mutex);
        if (auto& info = ex.observation) {
            auto& list = info->observances;
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                const auto& o = *it;
                if (o->observer.raw == observer && o->keyPath == keyPath && (!context || o->context == *context)) {
                    found = o;
                    list.erase(std::next(it).base());
                    break;
                }
            }
        }
    }
    if (!found) {
        throw Exception(RangeException,
                        QStringLiteral("Cannot remove an observer <%1 0x%2> for the key path \"%3\" from <%4 0x%5> "
                                       "because it is not registered as an observer.")
                            .arg(observer ? observer->className() : QStringLiteral("nil"))
                            .arg(quintptr(observer), 0, 16)
                            .arg(keyPath, self->className())
                            .arg(quintptr(self), 0, 16));
    }
    found->stop();
    detail::ObjectExtras& ex = self->extras();
    std::lock_guard guard(ex.mutex);
    if (auto& info = ex.observation)
        ex.observed.store(!info->listeners.empty() || !info->observances.empty(), std::memory_order_release);
}
} // namespace

void Object::removeObserver(Object* observer, const QString& keyPath) { removeObservance(this, observer, keyPath, nullptr); }

void Object::removeObserver(Object* observer, const QString& keyPath, void* context)
{
    const void* c = context;
    removeObservance(this, observer, keyPath, &c);
}

void Object::observeValueForKeyPath(const QString& keyPath, Object* object, const QVariantMap&, void*)
{
    throw Exception(InternalInconsistencyException,
                    QStringLiteral("<%1: 0x%2>: An -observeValueForKeyPath:ofObject:change:context: message was "
                                   "received but not handled.\nKey path: %3\nObserved object: %4")
                        .arg(className())
                        .arg(quintptr(this), 0, 16)
                        .arg(keyPath, object ? object->description() : QStringLiteral("(null)")));
}

bool Object::automaticallyNotifiesObserversForKey(const QString&) const { return true; }

QStringList Object::keyPathsForValuesAffectingValueForKey(const QString& key) const
{
    if (const PropertyDescriptor* p = KeyValueCoding::property(objectClassInfo(), key))
        return p->affectingKeyPaths;
    return {};
}

void Object::willChangeValueForKey(const QString& key) { detail::notify(this, key, detail::SettingEvent, true); }

void Object::didChangeValueForKey(const QString& key) { detail::notify(this, key, detail::SettingEvent, false); }

void Object::willChange(KeyValueChange kind, const IndexSet& indexes, const QString& key)
{
    ChangeEvent event;
    event.kind = kind;
    event.indexes = &indexes;
    detail::notify(this, key, event, true);
}

void Object::didChange(KeyValueChange kind, const IndexSet& indexes, const QString& key)
{
    ChangeEvent event;
    event.kind = kind;
    event.indexes = &indexes;
    detail::notify(this, key, event, false);
}

void Object::willChangeValueForKey(const QString& key, KeyValueSetMutation mutation, const QVariantList& objects)
{
    ChangeEvent event;
    event.isSetMutation = true;
    event.mutation = mutation;
    event.objects = &objects;
    detail::notify(this, key, event, true);
}

void Object::didChangeValueForKey(const QString& key, KeyValueSetMutation mutation, const QVariantList& objects)
{
    ChangeEvent event;
    event.isSetMutation = true;
    event.mutation = mutation;
    event.objects = &objects;
    detail::notify(this, key, event, false);
}

// --- Key groups ----------------------------------------------------------------------------------------------

std::shared_ptr<const KeyGroup> KeyGroup::make(const Object& sample, const QList<Key>& keys)
{
    auto group = std::make_shared<KeyGroup>();
    group->m_keys = keys;
    for (int i = 0; i < keys.size(); ++i) {
        // The key and every key that affects it, through affecting keys of affecting keys.
        QStringList closure{keys[i].key};
        QSet<QString> seen{keys[i].key};
        bool chained = keys[i].key.contains(QLatin1Char('.')) || keys[i].key.startsWith(QLatin1Char('@'));
        for (qsizetype j = 0; j < closure.size() && !chained; ++j) {
            for (const QString& path : sample.keyPathsForValuesAffectingValueForKey(closure[j])) {
                if (path.contains(QLatin1Char('.')) || path.startsWith(QLatin1Char('@'))) {
                    chained = true;
                    break;
                }
                if (!path.isEmpty() && !seen.contains(path)) {
                    seen.insert(path);
                    closure.append(path);
                }
            }
        }
        if (chained) {
            group->m_chained.append(i);
            continue;
        }
        for (const QString& key : closure)
            group->m_affected[key].append(i);
    }
    return group;
}

const QList<int>* KeyGroup::affectedBy(const QString& key) const
{
    auto it = m_affected.constFind(key);
    return it == m_affected.constEnd() ? nullptr : &*it;
}

void addKeyGroupObserver(Object& object, Object* observer, const std::shared_ptr<const KeyGroup>& group,
                         unsigned options)
{
    if (!observer || !group)
        return;
    auto observance = std::make_shared<detail::KeyGroupObservance>(observer, group, options);
    {
        detail::ObjectExtras& ex = object.extras();
        std::lock_guard guard(ex.mutex);
        if (!ex.observation)
            ex.observation = std::make_shared<detail::ObservationInfo>();
        ex.observation->listeners.push_back(observance);
        ex.observed.store(true, std::memory_order_release);
    }
    for (int index : group->chained())
        object.addObserver(observer, group->keys()[index].key, options & ~KeyValueObservingOptionInitial,
                           group->keys()[index].context);
    if (options & KeyValueObservingOptionInitial) { // in the order of the keys
        for (int index = 0; index < group->keys().size(); ++index) {
            QVariantMap change;
            change.insert(KeyValueChangeKindKey, int(KeyValueChange::Setting));
            if (options & KeyValueObservingOptionNew)
                change.insert(KeyValueChangeNewKey, detail::nilToNull(object.valueForKeyPath(group->keys()[index].key)));
            observance->deliver(&object, index, change);
        }
    }
}

void removeKeyGroupObserver(Object& object, Object* observer, const KeyGroup& group)
{
    std::shared_ptr<detail::Listener> found;
    if (object.hasExtras()) {
        detail::ObjectExtras& ex = object.extras();
        std::lock_guard guard(ex.mutex);
        if (auto& info = ex.observation) {
            auto& list = info->listeners;
            auto it = std::find_if(list.begin(), list.end(), [&](const std::shared_ptr<detail::Listener>& l) {
                auto g = dynamic_cast<const detail::KeyGroupObservance*>(l.get());
                return g && g->observer.raw == observer && g->group.get() == &group;
            });
            if (it != list.end()) {
                static_cast<detail::KeyGroupObservance&>(**it).active = false;
                found = std::move(*it);
                list.erase(it);
                ex.observed.store(!list.empty() || !info->observances.empty(), std::memory_order_release);
            }
        }
    }
    if (!found) {
        QStringList keys;
        for (const KeyGroup::Key& k : group.keys())
            keys.append(k.key);
        throw Exception(RangeException,
                        QStringLiteral("Cannot remove an observer <%1 0x%2> for the keys \"%3\" from <%4 0x%5> "
                                       "because it is not registered as an observer.")
                            .arg(observer ? observer->className() : QStringLiteral("nil"))
                            .arg(quintptr(observer), 0, 16)
                            .arg(keys.join(QLatin1Char(',')), object.className())
                            .arg(quintptr(&object), 0, 16));
    }
    for (int index : group.chained())
        object.removeObserver(observer, group.keys()[index].key, group.keys()[index].context);
}

} // namespace NS
