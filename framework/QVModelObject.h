#pragma once
// The base of the objects a model-object context registers, observes, undoes and writes to a store.
//
// A model class names its persistent properties once (propertyKeys); copying, equality, merging,
// description, change tracking and undo all iterate that list. Every key must be readable and writable by
// key-value coding and notify observers with old and new values (declare them with NS_PROPERTIES and set
// them through setAndNotify). Two model objects are equal only when their identifiers and all their
// property values are equal; the hash depends on the identifier alone.
//
// A concrete class stores its identifier and, when initWithModelObjectIdentifier() is given nil, makes a
// temporary one. Objects are made by class name (the class registry), then initWithModelObjectIdentifier().

#include "QVModelObjectIdentifier.h"
#include "QVPropertyListRepresentation.h"
#include "foundation/Object.h"

#include <QStringList>
#include <QVariantMap>

class QVModelObjectContext;

class QVModelObject : public NS::Object, public QVPropertyListRepresentable {
    NS_OBJECT(QVModelObject, NS::Object)
public:
    QVModelObject() = default;

    // The designated set-up after construction. The base ignores the identifier.
    virtual void initWithModelObjectIdentifier(const QVariant& identifier);

    // Abstract: the identifier (never nil for an object registered in a context).
    virtual QVariant modelObjectIdentifier() const;
    // Abstract (a class method in spirit: it answers the same for every instance of a class).
    virtual QStringList propertyKeys() const;
    // Keys whose changes are tracked and saved but never undoable; default none.
    virtual QStringList propertyKeysExcludedFromUndo() const { return {}; }

    // --- copying -------------------------------------------------------------------------------------------
    // A new object of the receiver's class with the given identifier and the receiver's values (shared).
    NS::Ref<QVModelObject> copyWithModelObjectIdentifier(const QVariant& identifier) const;
    NS::ObjectRef copy() const override; // the same identifier: an equal copy
    NS::Ref<QVModelObject> duplicate() const; // nil identifier: the class assigns a new one

    // --- equality and merging ------------------------------------------------------------------------------
    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;
    // Copies the other object's values that really differ; true when anything was set.
    bool mergeValuesForKeysWithObject(const NS::Ref<QVModelObject>& other);

    QString description() const override; // "<Class: 0x...> { key=value, ... }"

    // --- property-list representation ----------------------------------------------------------------------
    std::optional<QStringList> propertyListRepresentationKeys() const override { return propertyKeys(); }
    void initWithPropertyListValues(const QVariantMap& values) override;

    // --- hooks the context calls -----------------------------------------------------------------------------
    virtual void modelObjectContextDidRegisterUndo(QVModelObjectContext* context, const QString& keyPath,
                                                   const QVariantMap& change);
    virtual void modelObjectContextWillDeleteObject(QVModelObjectContext* context, const NS::Ref<QVModelObject>& object);
    virtual void modelObjectContextDidReadObjectsFromStore(QVModelObjectContext* context);
    // Whether the object is ready to be written now; default true.
    virtual bool modelObjectContextWillWriteObjectsToStore(QVModelObjectContext* context);
};

// The change record with which a store describes changes made outside the context.
class QVModelObjectChange : public NS::Object {
    NS_OBJECT(QVModelObjectChange, NS::Object)
public:
    QList<NS::Ref<QVModelObject>> insertedObjects() const { return m_inserted; }
    void setInsertedObjects(const QList<NS::Ref<QVModelObject>>& objects) { m_inserted = objects; }
    QList<NS::Ref<QVModelObject>> updatedObjects() const { return m_updated; }
    void setUpdatedObjects(const QList<NS::Ref<QVModelObject>>& objects) { m_updated = objects; }
    QVariantList deletedObjectIdentifiers() const { return m_deletedIdentifiers; }
    void setDeletedObjectIdentifiers(const QVariantList& identifiers);

    // The registered objects of the deleted identifiers; unknown identifiers are logged and skipped.
    QList<NS::Ref<QVModelObject>> objectsDeletedFromModelObjectContext(const QVModelObjectContext& context) const;
    QString description() const override;

private:
    QList<NS::Ref<QVModelObject>> m_inserted;
    QList<NS::Ref<QVModelObject>> m_updated;
    QVariantList m_deletedIdentifiers;
};
