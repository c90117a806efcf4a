#include "foundation/Set.h"
#include "foundation/Exception.h"
#include "foundation/Values.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(Set, "NSSet", 0)

namespace {
const QString ObjectsKey = QStringLiteral("NS.objects");
}

Set::Set(const QVariantList& objects)
{
    for (const QVariant& object : objects)
        insert(object);
}

qsizetype Set::indexOf(const QVariant& value) const
{
    if (!value.isValid())
        return -1;
    const auto [first, last] = m_index.equal_range(hashValue(value));
    for (auto it = first; it != last; ++it)
        if (isEqualValue(m_objects.at(it->second), value))
            return it->second;
    return -1;
}

void Set::insert(const QVariant& value)
{
    if (!value.isValid())
        Exception::raise(InvalidArgumentException, QStringLiteral("a set cannot hold nil"));
    if (indexOf(value) >= 0)
        return;
    m_index.emplace(hashValue(value), m_objects.size());
    m_objects.append(value);
}

QVariant Set::member(const QVariant& value) const
{
    const qsizetype i = indexOf(value);
    return i < 0 ? QVariant() : m_objects.at(i);
}

Ref<Set> Set::setByAddingObject(const QVariant& value) const
{
    if (containsObject(value))
        return std::static_pointer_cast<Set>(std::const_pointer_cast<Object>(self()));
    auto result = make<Set>(*this);
    result->insert(value);
    return result;
}

bool Set::isEqualToSet(const Set* other) const
{
    if (!other || other->count() != count())
        return false;
    if (other == this)
        return true;
    for (const QVariant& object : other->m_objects)
        if (!containsObject(object))
            return false;
    return true;
}

bool Set::isEqual(const Object* other) const { return isEqualToSet(dynamic_cast<const Set*>(other)); }

ObjectRef Set::copy() const { return std::const_pointer_cast<Object>(self()); }

QString Set::description() const { return QLatin1Char('{') + describe(m_objects) + QLatin1Char('}'); }

void Set::encodeWithCoder(Coder& coder) const
{
    if (coder.allowsKeyedCoding()) {
        coder.encodeObject(m_objects, ObjectsKey);
        return;
    }
    coder.encodeUInt32(quint32(m_objects.size()));
    for (const QVariant& object : m_objects)
        coder.encodeObject(object);
}

bool Set::initWithCoder(Coder& coder)
{
    m_objects.clear();
    m_index.clear();
    if (coder.allowsKeyedCoding()) {
        const QVariant objects = coder.decodeObject(ObjectsKey);
        if (objects.isValid() && objects.metaType().id() != QMetaType::QVariantList)
            Exception::raise(InvalidUnarchiveOperationException,
                             QStringLiteral("set without a valid '%1' array").arg(ObjectsKey));
        for (const QVariant& object : objects.toList()) {
            if (!object.isValid())
                Exception::raise(InvalidUnarchiveOperationException, QStringLiteral("set holds nil"));
            insert(object);
        }
        return true;
    }
    // The count comes from the stream: elements are read one by one (a short stream raises at its end), never
    // reserved up front.
    const quint32 count = coder.decodeUInt32();
    for (quint32 i = 0; i < count; ++i) {
        const QVariant object = coder.decodeObject();
        if (!object.isValid())
            Exception::raise(InvalidUnarchiveOperationException, QStringLiteral("set holds nil"));
        insert(object);
    }
    return true;
}

} // namespace NS
