#include "QVPropertyListRepresentation.h"

#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Null.h"
#include "foundation/Number.h"
#include "foundation/Range.h"
#include "foundation/Set.h"
#include "foundation/Values.h"

#include <QHash>
#include <mutex>

const NS::ClassInfo& QVPropertyListRepresentable::classForPropertyListArchiver() const
{
    if (auto object = dynamic_cast<const NS::Object*>(this))
        return object->objectClassInfo();
    return NS::Object::classInfo();
}

void QVPropertyListRepresentable::initWithPropertyListValues(const QVariantMap& values)
{
    if (auto object = dynamic_cast<NS::Object*>(this))
        object->setValuesForKeysWithDictionary(values);
}

namespace QVPropertyListRepresentation {

namespace {
struct ReaderTable {
    std::mutex mutex;
    QHash<const NS::ClassInfo*, const NS::ClassInfo*> readers;
};
ReaderTable& readerTable()
{
    static ReaderTable* t = new ReaderTable;
    return *t;
}

bool isPlainValue(const QVariant& v)
{
    return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray || NS::isNumber(v) ||
           v.metaType() == QMetaType::fromType<NS::Date>();
}

QVariantMap classDictionary(const QString& name)
{
    return QVariantMap{{QVPropertyListValueClassNameKey, name}};
}
} // namespace

void setClassForPropertyListUnarchiver(const NS::ClassInfo& cls, const NS::ClassInfo& reader)
{
    std::lock_guard lock(readerTable().mutex);
    readerTable().readers.insert(&cls, &reader);
}

const NS::ClassInfo& classForPropertyListUnarchiver(const NS::ClassInfo& cls)
{
    std::lock_guard lock(readerTable().mutex);
    const NS::ClassInfo* reader = readerTable().readers.value(&cls);
    return reader ? *reader : cls;
}

std::optional<QStringList> propertyListRepresentationKeys(const NS::Object& object)
{
    if (auto representable = dynamic_cast<const QVPropertyListRepresentable*>(&object))
        return representable->propertyListRepresentationKeys();
    return std::nullopt;
}

QVariant propertyListRepresentationForKeys(const NS::Object& object, const std::optional<QStringList>& keys)
{
    if (!keys)
        return {};
    auto representable = dynamic_cast<const QVPropertyListRepresentable*>(&object);
    const NS::ClassInfo& cls = representable ? representable->classForPropertyListArchiver() : object.objectClassInfo();
    QVariantMap out = classDictionary(cls.name);
    if (!keys->isEmpty())
        out.insert(QStringLiteral("properties"), propertyListRepresentation(object.dictionaryWithValuesForKeys(*keys)));
    return out;
}

QVariant propertyListRepresentation(const QVariant& value)
{
    if (!value.isValid() || isPlainValue(value))
        return value;
    switch (value.typeId()) {
    case QMetaType::QStringList:
        return QVariant(value.toStringList());
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& element : value.toList())
            out.append(propertyListRepresentation(element));
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            out.insert(it.key(), propertyListRepresentation(it.value()));
        return out;
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<NS::Range>()) {
        const NS::Range r = value.value<NS::Range>();
        QVariantMap out = classDictionary(QStringLiteral("NSValue"));
        out.insert(QStringLiteral("location"), r.location);
        out.insert(QStringLiteral("length"), r.length);
        return out;
    }
    if (NS::holdsObject(value)) {
        const NS::ObjectRef object = NS::unwrapObject(value);
        if (!object)
            return {};
        if (NS::isNull(value))
            return classDictionary(QStringLiteral("NSNull"));
        if (auto set = std::dynamic_pointer_cast<NS::Set>(object)) {
            QVariantMap out = classDictionary(QStringLiteral("NSSet"));
            out.insert(QStringLiteral("objects"), propertyListRepresentation(set->allObjects()));
            return out;
        }
        return propertyListRepresentationForKeys(*object, propertyListRepresentationKeys(*object));
    }
    NS::raise(NS::InternalInconsistencyException,
              "-[NSValue(QVPropertyListRepresentation) propertyListRepresentation]: no representation for values of "
              "type \"%s\"",
              value.typeName() ? value.typeName() : "?");
}

QVariant objectFromPropertyListRepresentation(const QVariant& representation)
{
    const QVariant& r = representation;
    if (!r.isValid() || isPlainValue(r))
        return r;
    if (r.typeId() == QMetaType::QStringList)
        return r;
    if (r.typeId() == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant& element : r.toList()) {
            const QVariant read = objectFromPropertyListRepresentation(element);
            out.append(read.isValid() ? read : NS::null());
        }
        return out;
    }
    if (r.typeId() != QMetaType::QVariantMap)
        return r;
    const QVariantMap map = r.toMap();
    if (!map.contains(QVPropertyListValueClassNameKey)) {
        QVariantMap out;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            out.insert(it.key(), objectFromPropertyListRepresentation(it.value()));
        return out;
    }
    const QString name = NS::stringValue(map.value(QVPropertyListValueClassNameKey));
    if (name == QLatin1String("NSNull"))
        return NS::null();
    if (name == QLatin1String("NSSet"))
        return NS::wrap(NS::make<NS::Set>(objectFromPropertyListRepresentation(map.value("objects")).toList()));
    if (name == QLatin1String("NSValue")) {
        if (!map.contains("location") || !map.contains("length"))
            return {};
        return QVariant::fromValue(NS::makeRange(NS::unsignedLongLongValue(map.value("location")),
                                                 NS::unsignedLongLongValue(map.value("length"))));
    }
    const NS::ClassInfo* cls = NS::ClassRegistry::classNamed(name);
    if (!cls)
        return {};
    const NS::ClassInfo& reader = classForPropertyListUnarchiver(*cls);
    NS::ObjectRef object = NS::ClassRegistry::instantiate(reader.name);
    if (!object)
        return {};
    const QVariantMap values = objectFromPropertyListRepresentation(map.value("properties")).toMap();
    if (auto representable = dynamic_cast<QVPropertyListRepresentable*>(object.get()))
        representable->initWithPropertyListValues(values);
    else
        object->setValuesForKeysWithDictionary(values);
    return NS::wrap(object);
}

} // namespace QVPropertyListRepresentation
