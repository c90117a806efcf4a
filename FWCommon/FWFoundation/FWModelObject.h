#pragma once
// The root of the stored, identifiable objects (rules, profiles, triggers). It holds the object's identifier
// and the owner interface; two model objects are equal when their identifiers are equal.

#include "FWDistributedObject.h"
#include "FWModelObjectIdentifier.h"

#include <mutex>
#include <optional>

class FWModelObject : public FWDistributedObject {
    NS_OBJECT(FWModelObject, FWDistributedObject)
public:
    FWModelObject() = default; // no identifier
    explicit FWModelObject(FWModelObjectIdentifierRef modelObjectID);
    static NS::Ref<FWModelObject> initWithModelObjectID(FWModelObjectIdentifierRef modelObjectID);

    FWModelObjectIdentifierRef modelObjectID() const;
    void setModelObjectID(const FWModelObjectIdentifierRef& modelObjectID); // stores a copy

    // The owner's user id; nil means all users. This class has no owner: it answers nil, accepts nil and
    // raises "Abstract implementation called" for any other value.
    virtual std::optional<quint32> userID() const;
    virtual void setUserID(std::optional<quint32> userID);
    // 2 all users (no owner), 1 the system (owner 0), 0 one user.
    qint32 userScope() const;

    bool isEqual(const NS::Object* other) const override;
    bool isEqualToModelObject(const FWModelObject* other) const;
    size_t hash() const override;
    // A new instance of the receiver's class with a copy of the identifier; subclasses copy their own fields
    // after calling this.
    NS::ObjectRef copy() const override;
    QString description() const override;

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

protected:
    // Guards the atomic object properties of this object and its subclasses.
    mutable std::mutex m_propertyLock;

private:
    FWModelObjectIdentifierRef m_modelObjectID;
};
