#include "QVCollectionExtensions.h"

#include "foundation/Format.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Values.h"

#include <unordered_map>

namespace QVCollectionExtensions {

void setValuesForKey(const QVariantList& array, const QVariantList& values, const QString& key)
{
    if (values.size() < array.size())
        NS::raise(NS::RangeException, "-[NSArray objectAtIndex:]: index %ld beyond bounds [0 .. %ld]",
                  qint64(values.size()), qint64(values.size()) - 1);
    for (qsizetype i = 0; i < array.size(); ++i) {
        QVariant target = array.at(i);
        const QVariant current = NS::valueForKey(target, key);
        const QVariant& wanted = values.at(i);
        if (!NS::isEqualValue(current, wanted))
            NS::setValueForKey(target, wanted, key);
    }
}

bool containsObjectForPredicate(const QVariantList& array, const std::function<bool(const QVariant&)>& predicate)
{
    for (const QVariant& element : array)
        if (predicate(element))
            return true;
    return false;
}

QVariantList arrayByMakingObjectsPerformSelector(const QVariantList& array,
                                                 const std::function<QVariant(const QVariant&)>& method)
{
    QVariantList out;
    out.reserve(array.size());
    for (const QVariant& element : array) {
        QVariant result = method(element);
        if (!result.isValid())
            NS::raise(NS::InvalidArgumentException, "*** -[NSArray arrayByMakingObjectsPerformSelector:]: nil result for object: %@",
                      element);
        out.append(result);
    }
    return out;
}

QVariantList arrayByMappingObjects(const QVariantList& array, const MappingBlock& block)
{
    return arrayByMappingObjectsWithOptions(array, 0, block);
}

QVariantList arrayByMappingObjectsWithOptions(const QVariantList& array, unsigned options, const MappingBlock& block)
{
    QVariantList out;
    const qsizetype n = array.size();
    bool stop = false;
    for (qsizetype step = 0; step < n && !stop; ++step) {
        const qsizetype i = (options & MappingReverse) ? n - 1 - step : step;
        QVariant result = block(array.at(i), i, &stop);
        if (!result.isValid()) {
            if (options & MappingSkipsNil)
                continue;
            NS::raise(NS::InvalidArgumentException, "Mapped object must not be nil for object: %@", array.at(i));
        }
        out.append(result);
    }
    return out;
}

QVariantList arrayWithObjectsPassingTest(const QVariantList& array,
                                         const std::function<bool(const QVariant&, qsizetype, bool*)>& test)
{
    QVariantList out;
    bool stop = false;
    for (qsizetype i = 0; i < array.size() && !stop; ++i)
        if (test(array.at(i), i, &stop))
            out.append(array.at(i));
    return out;
}

QVariantMap dictionaryByMakingObjectsPerformSelector(const QVariantMap& dictionary,
                                                     const std::function<QVariant(const QVariant&)>& method)
{
    QVariantMap out;
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it)
        out.insert(it.key(), method(it.value()));
    return out;
}

QVariantMap& mutableDictionaryForKey(QVariantMap& dictionary, const QString& key)
{
    QVariant& slot = dictionary[key];
    if (slot.typeId() != QMetaType::QVariantMap)
        slot = QVariantMap();
    return *static_cast<QVariantMap*>(slot.data());
}

QVariantList& mutableArrayForKey(QVariantMap& dictionary, const QString& key)
{
    QVariant& slot = dictionary[key];
    if (slot.typeId() != QMetaType::QVariantList)
        slot = QVariantList();
    return *static_cast<QVariantList*>(slot.data());
}

QVariantList setByAddingObjectsFromCollection(const QVariantList& set, const QVariantList& collection)
{
    QVariantList out;
    std::unordered_multimap<size_t, qsizetype> seen;
    auto add = [&](const QVariant& v) {
        const size_t h = NS::hashValue(v);
        auto [begin, end] = seen.equal_range(h);
        for (auto it = begin; it != end; ++it)
            if (NS::isEqualValue(out.at(it->second), v))
                return;
        seen.emplace(h, out.size());
        out.append(v);
    };
    for (const QVariant& v : set)
        add(v);
    for (const QVariant& v : collection)
        add(v);
    return out;
}

QVariantList setWithCollection(const QVariantList& collection) { return setByAddingObjectsFromCollection({}, collection); }

namespace {
// The elements as objects; raises before anything changes when one is no object.
std::vector<NS::ObjectRef> hashTableElements(const QVariantList& collection, const char* method)
{
    std::vector<NS::ObjectRef> objects;
    objects.reserve(size_t(collection.size()));
    for (const QVariant& element : collection) {
        if (!NS::holdsObject(element))
            NS::Exception::raise(NS::InvalidArgumentException,
                                 QStringLiteral("-[NSHashTable(QVExtensions) %1]: %2 is not an object")
                                     .arg(QLatin1String(method), NS::describe(element)));
        objects.push_back(NS::unwrapObject(element));
    }
    return objects;
}
} // namespace

void addObjectsFromCollection(NS::HashTable& table, const QVariantList& collection)
{
    for (const NS::ObjectRef& object : hashTableElements(collection, "addObjectsFromCollection:"))
        table.addObject(object);
}

void removeObjectsInCollection(NS::HashTable& table, const QVariantList& collection)
{
    for (const NS::ObjectRef& object : hashTableElements(collection, "removeObjectsInCollection:"))
        table.removeObject(object);
}

} // namespace QVCollectionExtensions
