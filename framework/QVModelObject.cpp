#include "QVModelObject.h"

#include "QVAbstractMethod.h"
#include "QVModelObjectContext.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Null.h"
#include "foundation/Values.h"

NS_DEFINE_CLASS(QVModelObject, 0)
NS_DEFINE_CLASS(QVModelObjectChange, 0)


void QVModelObject::initWithModelObjectIdentifier(const QVariant& identifier) { (void)identifier; }

QVariant QVModelObject::modelObjectIdentifier() const
{
    QVRaiseAbstractMethodException(this, QStringLiteral("modelObjectIdentifier"));
}

QStringList QVModelObject::propertyKeys() const
{
    QVRaiseAbstractMethodException(objectClassInfo(), QStringLiteral("propertyKeys"));
}

NS::Ref<QVModelObject> QVModelObject::copyWithModelObjectIdentifier(const QVariant& identifier) const
{
    auto copy = std::dynamic_pointer_cast<QVModelObject>(NS::ClassRegistry::instantiate(className()));
    if (!copy)
        NS::raise(NS::InvalidArgumentException, "*** -[%@ copyWithZone:]: class cannot be instantiated by name",
                  className());
    copy->initWithModelObjectIdentifier(identifier);
    copy->setValuesForKeysWithDictionary(dictionaryWithValuesForKeys(propertyKeys()));
    return copy;
}

NS::ObjectRef QVModelObject::copy() const { return copyWithModelObjectIdentifier(modelObjectIdentifier()); }

NS::Ref<QVModelObject> QVModelObject::duplicate() const { return copyWithModelObjectIdentifier(QVariant()); }

bool QVModelObject::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    auto model = dynamic_cast<const QVModelObject*>(other);
    if (!model || !NS::isEqualValue(modelObjectIdentifier(), model->modelObjectIdentifier()))
        return false;
    for (const QString& key : propertyKeys())
        if (!NS::isEqualValue(valueForKey(key), model->valueForKey(key)))
            return false;
    return true;
}

size_t QVModelObject::hash() const { return NS::hashValue(modelObjectIdentifier()); }

bool QVModelObject::mergeValuesForKeysWithObject(const NS::Ref<QVModelObject>& other)
{
    if (!other || other.get() == this || !other->isKindOfClass(objectClassInfo()))
        return false;
    const QStringList keys = propertyKeys();
    const QVariantMap snapshot = dictionaryWithValuesForKeys(keys);
    bool changed = false;
    for (const QString& key : keys) {
        const QVariant current = valueForKey(key);
        if (!NS::isEqualValue(current, NS::nilForNull(snapshot.value(key))))
            continue; // an earlier setter changed it as a side effect
        const QVariant theirs = other->valueForKey(key);
        if (NS::isEqualValue(theirs, current))
            continue;
        setValueForKey(theirs, key);
        changed = true;
    }
    return changed;
}

QString QVModelObject::description() const
{
    QStringList items;
    for (const QString& key : propertyKeys())
        items << NS::format("%@=%@", key, valueForKey(key));
    return NS::format("<%@: %p> { %@ }", className(), static_cast<const void*>(this), items.join(QStringLiteral(", ")));
}

void QVModelObject::initWithPropertyListValues(const QVariantMap& values)
{
    initWithModelObjectIdentifier(QVariant());
    setValuesForKeysWithDictionary(values);
}

void QVModelObject::modelObjectContextDidRegisterUndo(QVModelObjectContext*, const QString&, const QVariantMap&) {}
void QVModelObject::modelObjectContextWillDeleteObject(QVModelObjectContext*, const NS::Ref<QVModelObject>&) {}
void QVModelObject::modelObjectContextDidReadObjectsFromStore(QVModelObjectContext*) {}
bool QVModelObject::modelObjectContextWillWriteObjectsToStore(QVModelObjectContext*) { return true; }

void QVModelObjectChange::setDeletedObjectIdentifiers(const QVariantList& identifiers)
{
    m_deletedIdentifiers.clear();
    for (const QVariant& identifier : identifiers) {
        bool present = false;
        for (const QVariant& known : m_deletedIdentifiers)
            present = present || NS::isEqualValue(known, identifier);
        if (!present)
            m_deletedIdentifiers.append(NS::copyValue(identifier));
    }
}

QList<NS::Ref<QVModelObject>> QVModelObjectChange::objectsDeletedFromModelObjectContext(
    const QVModelObjectContext& context) const
{
    QList<NS::Ref<QVModelObject>> out;
    for (const QVariant& identifier : m_deletedIdentifiers) {
        if (auto object = context.objectRegisteredForIdentifier(identifier))
            out.append(object);
        else
            NS::Log("Internal Inconsistency: Deleted object with identifier %@ not registered in model object context",
                    identifier);
    }
    return out;
}

QString QVModelObjectChange::description() const
{
    QVariantList inserted, updated;
    for (const auto& o : m_inserted)
        inserted.append(NS::wrap(o));
    for (const auto& o : m_updated)
        updated.append(NS::wrap(o));
    return NS::format("%@ insertedObjects=%@ updatedObjects=%@ deletedObjectIdentifiers=%@", NS::Object::description(),
                      inserted, updated, m_deletedIdentifiers);
}
