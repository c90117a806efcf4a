#pragma once
// The base of the configuration app's model objects (rules, profiles, network triggers): a model object of
// the model-object framework with an owner. `userID` is the owner's user id (nil: all users); this class
// answers nil and ignores writes, subclasses store it. `global` is derived from it: YES without an owner;
// writing YES clears the owner, writing NO makes the current user the owner.
//
// The owner is a number in a QVariant (quint32), nil an invalid QVariant, so that key-value coding, copying
// and comparing treat it like every other property value.

#include "QVModelObject.h"

class FWCModelObject : public QVModelObject {
    NS_OBJECT(FWCModelObject, QVModelObject)
public:
    FWCModelObject() = default;

    QStringList propertyKeys() const override; // "userID"; subclasses append theirs

    virtual QVariant userID() const { return {}; }
    virtual void setUserID(const QVariant& userID) { (void)userID; }
    bool isGlobal() const { return !userID().isValid(); }
    void setGlobal(bool global);

    // A user id from a value: nil for nil (or NS::null()), else the number's low 32 bits.
    static QVariant normalizedUserID(const QVariant& value);
};
