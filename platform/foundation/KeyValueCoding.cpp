#include "foundation/KeyValueCoding.h"
#include "foundation/Exception.h"
#include "foundation/Null.h"
#include "foundation/Values.h"

#include <QHash>
#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace NS {

// --- Property tables ------------------------------------------------------------------------------------------

namespace {
struct ClassTable {
    std::map<QString, std::unique_ptr<PropertyDescriptor>> byKey; // stable addresses
    QStringList order;
};
struct PropertyRegistry {
    std::shared_mutex lock;
    QHash<const ClassInfo*, ClassTable*> tables;
};
PropertyRegistry& propertyRegistry()
{
    static auto* r = new PropertyRegistry; // lives as long as the class infos
    return *r;
}

QString pointerText(const void* p) { return QStringLiteral("0x%1").arg(quintptr(p), 0, 16); }

bool sameValue(const QVariant& a, const QVariant& b) { return isEqualValue(a, b); }

qsizetype indexOfValue(const QVariantList& list, const QVariant& value)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (sameValue(list[i], value))
            return i;
    return -1;
}

QString typeName(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QVariantMap)
        return QStringLiteral("NSDictionary");
    if (v.metaType().id() == QMetaType::QVariantList)
        return QStringLiteral("NSArray");
    if (v.metaType().id() == QMetaType::QString)
        return QStringLiteral("NSString");
    if (isNumber(v))
        return QStringLiteral("NSNumber");
    return QString::fromLatin1(v.typeName());
}

[[noreturn]] void raiseUndefinedKeyFor(const QString& className, const void* address, const QString& key,
                                       bool setting, const ObjectRef& target)
{
    QVariantMap info;
    if (target)
        info.insert(QStringLiteral("NSTargetObjectUserInfoKey"), wrap(target));
    info.insert(QStringLiteral("NSUnknownUserInfoKey"), key);
    throw Exception(UndefinedKeyException,
                    QStringLiteral("[<%1 %2> %3]: this class is not key value coding-compliant for the key %4.")
                        .arg(className, pointerText(address),
                             setting ? QStringLiteral("setValue:forUndefinedKey:")
                                     : QStringLiteral("valueForUndefinedKey:"),
                             key),
                    info);
}

std::pair<QString, QString> splitPath(const QString& path)
{
    const qsizetype dot = path.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return {path, QString()};
    return {path.left(dot), path.mid(dot + 1)};
}

QVariant nilToNull(const QVariant& v) { return v.isValid() ? v : null(); }

QVariant collectionOperator(const QVariantList& list, const QString& op, const QString& rest)
{
    if (op == QLatin1String("@count"))
        return QVariant::fromValue(qint64(list.size()));
    QVariantList values;
    for (const QVariant& e : list) {
        QVariant v = rest.isEmpty() ? e : valueForKeyPath(e, rest);
        if (!isNilOrNull(v))
            values.append(v);
    }
    if (op == QLatin1String("@sum") || op == QLatin1String("@avg")) {
        double sum = 0;
        for (const QVariant& v : values)
            sum += doubleValue(v);
        if (op == QLatin1String("@sum"))
            return sum;
        return values.isEmpty() ? QVariant() : QVariant(sum / double(values.size()));
    }
    if (op == QLatin1String("@min") || op == QLatin1String("@max")) {
        const bool wantMax = op == QLatin1String("@max");
        QVariant best;
        for (const QVariant& v : values) {
            if (!best.isValid()) {
                best = v;
                continue;
            }
            int order;
            if (isNumber(v) && isNumber(best))
                order = compareNumbers(v, best);
            else
                order = QVariant::compare(v, best) < 0 ? -1 : (QVariant::compare(v, best) > 0 ? 1 : 0);
            if ((wantMax && order > 0) || (!wantMax && order < 0))
                best = v;
        }
        return best;
    }
    raiseUndefinedKeyFor(QStringLiteral("NSArray"), &list, op, false, {});
}
} // namespace

bool KeyValueCoding::registerProperties(const ClassInfo& cls, std::vector<PropertyDescriptor> properties)
{
    PropertyRegistry& r = propertyRegistry();
    std::unique_lock guard(r.lock);
    ClassTable*& table = r.tables[&cls];
    if (!table)
        table = new ClassTable;
    for (PropertyDescriptor& d : properties) {
        if (!table->byKey.count(d.key))
            table->order.append(d.key);
        QString key = d.key;
        table->byKey[key] = std::make_unique<PropertyDescriptor>(std::move(d));
    }
    return true;
}

const PropertyDescriptor* KeyValueCoding::property(const ClassInfo& cls, const QString& key)
{
    PropertyRegistry& r = propertyRegistry();
    std::shared_lock guard(r.lock);
    for (const ClassInfo* c = &cls; c; c = c->superclass) {
        ClassTable* table = r.tables.value(c);
        if (!table)
            continue;
        auto it = table->byKey.find(key);
        if (it != table->byKey.end())
            return it->second.get();
    }
    return nullptr;
}

QStringList KeyValueCoding::keys(const ClassInfo& cls)
{
    std::vector<const ClassInfo*> chain;
    for (const ClassInfo* c = &cls; c; c = c->superclass)
        chain.insert(chain.begin(), c);
    PropertyRegistry& r = propertyRegistry();
    std::shared_lock guard(r.lock);
    QStringList out;
    for (const ClassInfo* c : chain)
        if (ClassTable* table = r.tables.value(c))
            for (const QString& k : table->order)
                if (!out.contains(k))
                    out.append(k);
    return out;
}

bool detail::isNilValue(const QVariant& v) { return isNilOrNull(v); }

void raiseUndefinedKey(const Object* object, const QString& key, bool setting)
{
    ObjectRef target = object ? std::const_pointer_cast<Object>(object->weak_from_this().lock()) : ObjectRef();
    raiseUndefinedKeyFor(object ? object->className() : QStringLiteral("NSObject"), object, key, setting, target);
}

// --- KVC on Object ----------------------------------------------------------------------------------------------

QVariant Object::valueForKey(const QString& key) const
{
    if (const PropertyDescriptor* p = KeyValueCoding::property(objectClassInfo(), key))
        return p->get(*this);
    return valueForUndefinedKey(key);
}

void Object::setValueForKey(const QVariant& value, const QString& key)
{
    const PropertyDescriptor* p = KeyValueCoding::property(objectClassInfo(), key);
    if (!p || !p->set) {
        setValueForUndefinedKey(value, key);
        return;
    }
    if (p->scalar && isNilOrNull(value)) {
        setNilValueForKey(key);
        return;
    }
    if (p->notifiedByKVC)
        changeValue(key, [&] { p->set(*this, value); });
    else
        p->set(*this, value);
}

QVariant Object::valueForKeyPath(const QString& keyPath) const
{
    auto [first, rest] = splitPath(keyPath);
    QVariant v = valueForKey(first);
    if (rest.isEmpty())
        return v;
    return NS::valueForKeyPath(v, rest);
}

void Object::setValueForKeyPath(const QVariant& value, const QString& keyPath)
{
    auto [first, rest] = splitPath(keyPath);
    if (rest.isEmpty()) {
        setValueForKey(value, first);
        return;
    }
    QVariant target = valueForKey(first);
    if (ObjectRef object = unwrapObject(target)) {
        object->setValueForKeyPath(value, rest);
    } else if (target.metaType().id() == QMetaType::QVariantMap) {
        // Dictionaries are values here: the changed copy is stored back under the first key.
        NS::setValueForKeyPath(target, value, rest);
        setValueForKey(target, first);
    } else if (target.isValid()) {
        NS::setValueForKeyPath(target, value, rest);
    }
}

QVariant Object::valueForUndefinedKey(const QString& key) const { raiseUndefinedKey(this, key, false); }

void Object::setValueForUndefinedKey(const QVariant&, const QString& key) { raiseUndefinedKey(this, key, true); }

void Object::setNilValueForKey(const QString& key)
{
    throw Exception(InvalidArgumentException,
                    QStringLiteral("[<%1 %2> setNilValueForKey]: could not set nil as the value for the key %3.")
                        .arg(className(), pointerText(this), key));
}

QVariantMap Object::dictionaryWithValuesForKeys(const QStringList& keys) const
{
    QVariantMap out;
    for (const QString& key : keys)
        out.insert(key, nilToNull(valueForKey(key)));
    return out;
}

void Object::setValuesForKeysWithDictionary(const QVariantMap& values)
{
    for (auto it = values.begin(); it != values.end(); ++it)
        setValueForKey(NS::nilForNull(it.value()), it.key());
}

Ref<MutableArrayProxy> Object::mutableArrayValueForKey(const QString& key)
{
    return make<MutableArrayProxy>(self(), key);
}

Ref<MutableArrayProxy> Object::mutableArrayValueForKeyPath(const QString& keyPath)
{
    const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return mutableArrayValueForKey(keyPath);
    ObjectRef owner = unwrapObject(valueForKeyPath(keyPath.left(dot)));
    if (!owner)
        return {};
    return owner->mutableArrayValueForKey(keyPath.mid(dot + 1));
}

Ref<MutableSetProxy> Object::mutableSetValueForKey(const QString& key) { return make<MutableSetProxy>(self(), key); }

Ref<MutableSetProxy> Object::mutableSetValueForKeyPath(const QString& keyPath)
{
    const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return mutableSetValueForKey(keyPath);
    ObjectRef owner = unwrapObject(valueForKeyPath(keyPath.left(dot)));
    if (!owner)
        return {};
    return owner->mutableSetValueForKey(keyPath.mid(dot + 1));
}

// --- KVC on values ----------------------------------------------------------------------------------------------

QVariant valueForKey(const QVariant& target, const QString& key)
{
    if (!target.isValid())
        return {};
    if (ObjectRef object = unwrapObject(target))
        return object->valueForKey(key);
    const int type = target.metaType().id();
    if (type == QMetaType::QVariantMap) {
        if (key.startsWith(QLatin1Char('@'))) {
            if (key == QLatin1String("@count"))
                return QVariant::fromValue(qint64(target.toMap().size()));
            raiseUndefinedKeyFor(QStringLiteral("NSDictionary"), target.constData(), key.mid(1), false, {});
        }
        return target.toMap().value(key);
    }
    if (type == QMetaType::QVariantList) {
        const QVariantList list = target.toList();
        if (key == QLatin1String("@count"))
            return QVariant::fromValue(qint64(list.size()));
        QVariantList out;
        out.reserve(list.size());
        for (const QVariant& e : list)
            out.append(nilToNull(valueForKey(e, key)));
        return out;
    }
    raiseUndefinedKeyFor(typeName(target), target.constData(), key, false, {});
}

QVariant valueForKeyPath(const QVariant& target, const QString& keyPath)
{
    if (!target.isValid())
        return {};
    if (target.metaType().id() == QMetaType::QVariantList && keyPath.startsWith(QLatin1Char('@'))) {
        auto [op, rest] = splitPath(keyPath);
        return collectionOperator(target.toList(), op, rest);
    }
    if (ObjectRef object = unwrapObject(target))
        return object->valueForKeyPath(keyPath);
    auto [first, rest] = splitPath(keyPath);
    QVariant v = valueForKey(target, first);
    if (rest.isEmpty())
        return v;
    if (target.metaType().id() == QMetaType::QVariantList) {
        // Each element's value continues the path on its own, so that operators apply per element.
        QVariantList out;
        for (const QVariant& e : v.toList())
            out.append(nilToNull(valueForKeyPath(NS::nilForNull(e), rest)));
        return out;
    }
    return valueForKeyPath(v, rest);
}

void setValueForKey(QVariant& target, const QVariant& value, const QString& key)
{
    if (!target.isValid())
        return;
    if (ObjectRef object = unwrapObject(target)) {
        object->setValueForKey(value, key);
        return;
    }
    const int type = target.metaType().id();
    if (type == QMetaType::QVariantMap) {
        QVariantMap map = target.toMap();
        if (value.isValid())
            map.insert(key, value);
        else
            map.remove(key);
        target = map;
        return;
    }
    if (type == QMetaType::QVariantList) {
        QVariantList list = target.toList();
        for (QVariant& e : list)
            setValueForKey(e, value, key);
        target = list;
        return;
    }
    raiseUndefinedKeyFor(typeName(target), target.constData(), key, true, {});
}

void setValueForKeyPath(QVariant& target, const QVariant& value, const QString& keyPath)
{
    if (!target.isValid())
        return;
    if (ObjectRef object = unwrapObject(target)) {
        object->setValueForKeyPath(value, keyPath);
        return;
    }
    auto [first, rest] = splitPath(keyPath);
    if (rest.isEmpty()) {
        setValueForKey(target, value, first);
        return;
    }
    const int type = target.metaType().id();
    if (type == QMetaType::QVariantList) {
        QVariantList list = target.toList();
        for (QVariant& e : list)
            setValueForKeyPath(e, value, keyPath);
        target = list;
        return;
    }
    QVariant inner = valueForKey(target, first);
    if (!inner.isValid())
        return;
    setValueForKeyPath(inner, value, rest);
    if (type == QMetaType::QVariantMap) {
        QVariantMap map = target.toMap();
        map.insert(first, inner);
        target = map;
    }
}

// --- Array proxy ------------------------------------------------------------------------------------------------

NS_DEFINE_CLASS(MutableArrayProxy, 0)

MutableArrayProxy::MutableArrayProxy(ObjectRef owner, QString key) : m_owner(std::move(owner)), m_key(std::move(key))
{
}

QVariantList MutableArrayProxy::array() const { return m_owner->valueForKey(m_key).toList(); }

qsizetype MutableArrayProxy::count() const { return array().size(); }

QVariant MutableArrayProxy::objectAtIndex(qsizetype index) const
{
    const QVariantList list = array();
    if (index < 0 || index >= list.size())
        throw Exception(RangeException, QStringLiteral("*** -[NSKeyValueArray objectAtIndex:]: index %1 beyond bounds [0 .. %2]")
                                            .arg(index)
                                            .arg(list.size() - 1));
    return list[index];
}

void MutableArrayProxy::checkIndexes(const IndexSet& indexes, qsizetype limit, const char* method) const
{
    if (!indexes.isEmpty() && indexes.lastIndex() >= limit)
        throw Exception(RangeException, QStringLiteral("*** -[NSKeyValueArray %1]: index %2 beyond bounds [0 .. %3]")
                                            .arg(QLatin1String(method))
                                            .arg(indexes.lastIndex())
                                            .arg(limit - 1));
}

void MutableArrayProxy::insertObjects(const QVariantList& objects, const IndexSet& indexes)
{
    if (qsizetype(indexes.count()) != objects.size())
        throw Exception(InvalidArgumentException,
                        QStringLiteral("*** -[NSKeyValueArray insertObjects:atIndexes:]: count of array (%1) differs "
                                       "from count of index set (%2)")
                            .arg(objects.size())
                            .arg(indexes.count()));
    if (indexes.isEmpty())
        return;
    QVariantList list = array();
    checkIndexes(indexes, list.size() + objects.size(), "insertObjects:atIndexes:");
    const PropertyDescriptor* p = KeyValueCoding::property(m_owner->objectClassInfo(), m_key);
    if (p && p->insertAt) {
        p->insertAt(*m_owner, objects, indexes);
        return;
    }
    qsizetype i = 0;
    for (quint64 at : indexes.indexes())
        list.insert(qsizetype(at), objects[i++]);
    if (p && p->notifiedByKVC && p->set)
        m_owner->changeOrdered(KeyValueChange::Insertion, indexes, m_key, [&] { p->set(*m_owner, list); });
    else
        m_owner->setValueForKey(list, m_key);
}

void MutableArrayProxy::insertObject(const QVariant& object, qsizetype index)
{
    insertObjects({object}, IndexSet(quint64(std::max<qsizetype>(index, 0))));
}

void MutableArrayProxy::addObject(const QVariant& object) { insertObject(object, count()); }

void MutableArrayProxy::removeObjectsAtIndexes(const IndexSet& indexes)
{
    if (indexes.isEmpty())
        return;
    QVariantList list = array();
    checkIndexes(indexes, list.size(), "removeObjectsAtIndexes:");
    const PropertyDescriptor* p = KeyValueCoding::property(m_owner->objectClassInfo(), m_key);
    if (p && p->removeAt) {
        p->removeAt(*m_owner, indexes);
        return;
    }
    const auto all = indexes.indexes();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        list.removeAt(qsizetype(*it));
    if (p && p->notifiedByKVC && p->set)
        m_owner->changeOrdered(KeyValueChange::Removal, indexes, m_key, [&] { p->set(*m_owner, list); });
    else
        m_owner->setValueForKey(list, m_key);
}

void MutableArrayProxy::removeObjectAtIndex(qsizetype index)
{
    if (index < 0)
        throw Exception(RangeException, QStringLiteral("*** -[NSKeyValueArray removeObjectAtIndex:]: index %1 beyond bounds").arg(index));
    removeObjectsAtIndexes(IndexSet(quint64(index)));
}

void MutableArrayProxy::replaceObjectsAtIndexes(const IndexSet& indexes, const QVariantList& objects)
{
    if (qsizetype(indexes.count()) != objects.size())
        throw Exception(InvalidArgumentException,
                        QStringLiteral("*** -[NSKeyValueArray replaceObjectsAtIndexes:withObjects:]: count of array (%1) "
                                       "differs from count of index set (%2)")
                            .arg(objects.size())
                            .arg(indexes.count()));
    if (indexes.isEmpty())
        return;
    QVariantList list = array();
    checkIndexes(indexes, list.size(), "replaceObjectsAtIndexes:withObjects:");
    const PropertyDescriptor* p = KeyValueCoding::property(m_owner->objectClassInfo(), m_key);
    if (p && p->replaceAt) {
        p->replaceAt(*m_owner, indexes, objects);
        return;
    }
    qsizetype i = 0;
    for (quint64 at : indexes.indexes())
        list[qsizetype(at)] = objects[i++];
    if (p && p->notifiedByKVC && p->set)
        m_owner->changeOrdered(KeyValueChange::Replacement, indexes, m_key, [&] { p->set(*m_owner, list); });
    else
        m_owner->setValueForKey(list, m_key);
}

void MutableArrayProxy::replaceObjectAtIndex(qsizetype index, const QVariant& object)
{
    if (index < 0)
        throw Exception(RangeException, QStringLiteral("*** -[NSKeyValueArray replaceObjectAtIndex:withObject:]: index %1 beyond bounds").arg(index));
    replaceObjectsAtIndexes(IndexSet(quint64(index)), {object});
}

void MutableArrayProxy::removeAllObjects()
{
    const qsizetype n = count();
    if (n > 0)
        removeObjectsAtIndexes(IndexSet(Range{0, quint64(n)}));
}

// --- Set proxy --------------------------------------------------------------------------------------------------

NS_DEFINE_CLASS(MutableSetProxy, 0)

MutableSetProxy::MutableSetProxy(ObjectRef owner, QString key) : m_owner(std::move(owner)), m_key(std::move(key)) {}

QVariantList MutableSetProxy::allObjects() const { return m_owner->valueForKey(m_key).toList(); }

qsizetype MutableSetProxy::count() const { return allObjects().size(); }

bool MutableSetProxy::containsObject(const QVariant& object) const { return indexOfValue(allObjects(), object) >= 0; }

QVariant MutableSetProxy::member(const QVariant& object) const
{
    const QVariantList all = allObjects();
    const qsizetype i = indexOfValue(all, object);
    return i < 0 ? QVariant() : all[i];
}

void MutableSetProxy::mutate(KeyValueSetMutation mutation, const QVariantList& objects)
{
    const QVariantList current = allObjects();
    QVariantList result;
    switch (mutation) {
    case KeyValueSetMutation::Union:
        result = current;
        for (const QVariant& o : objects)
            if (indexOfValue(result, o) < 0)
                result.append(o);
        break;
    case KeyValueSetMutation::Minus:
        for (const QVariant& o : current)
            if (indexOfValue(objects, o) < 0)
                result.append(o);
        break;
    case KeyValueSetMutation::Intersect:
        for (const QVariant& o : current)
            if (indexOfValue(objects, o) >= 0)
                result.append(o);
        break;
    case KeyValueSetMutation::Set:
        for (const QVariant& o : objects)
            if (indexOfValue(result, o) < 0)
                result.append(o);
        break;
    }
    const PropertyDescriptor* p = KeyValueCoding::property(m_owner->objectClassInfo(), m_key);
    if (p) {
        if (mutation == KeyValueSetMutation::Union && p->addObjects) {
            p->addObjects(*m_owner, objects);
            return;
        }
        if (mutation == KeyValueSetMutation::Minus && p->removeObjects) {
            p->removeObjects(*m_owner, objects);
            return;
        }
        if (mutation == KeyValueSetMutation::Intersect && p->intersectObjects) {
            p->intersectObjects(*m_owner, objects);
            return;
        }
        if (mutation == KeyValueSetMutation::Intersect && p->removeObjects) {
            QVariantList gone;
            for (const QVariant& o : current)
                if (indexOfValue(objects, o) < 0)
                    gone.append(o);
            if (!gone.isEmpty())
                p->removeObjects(*m_owner, gone);
            return;
        }
        if (p->notifiedByKVC && p->set) {
            m_owner->changeUnordered(m_key, mutation, objects, [&] { p->set(*m_owner, result); });
            return;
        }
    }
    m_owner->setValueForKey(result, m_key);
}

void MutableSetProxy::addObject(const QVariant& object) { mutate(KeyValueSetMutation::Union, {object}); }
void MutableSetProxy::addObjects(const QVariantList& objects) { mutate(KeyValueSetMutation::Union, objects); }
void MutableSetProxy::removeObject(const QVariant& object) { mutate(KeyValueSetMutation::Minus, {object}); }
void MutableSetProxy::removeObjects(const QVariantList& objects) { mutate(KeyValueSetMutation::Minus, objects); }
void MutableSetProxy::intersectObjects(const QVariantList& objects) { mutate(KeyValueSetMutation::Intersect, objects); }
void MutableSetProxy::setObjects(const QVariantList& objects) { mutate(KeyValueSetMutation::Set, objects); }
void MutableSetProxy::removeAllObjects() { mutate(KeyValueSetMutation::Intersect, {}); }

} // namespace NS
