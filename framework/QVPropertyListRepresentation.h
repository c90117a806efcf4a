#pragma once
// An object graph as a property list (dictionaries, arrays, strings, numbers, dates and data) and back, by
// key-value coding rather than archiving. An object lists the keys it wants written; its representation is
//     { "QVPropertyListValueClassName": <class name>, "properties": <representation of the keys' values> }
// and reading makes the class by name and sets the values back by key. Other forms:
//     strings, numbers, dates, data      themselves
//     arrays, dictionaries               element- / value-wise
//     the null object                    { "QVPropertyListValueClassName": "NSNull" }
//     sets (NS::Set)                     { "QVPropertyListValueClassName": "NSSet", "objects": [...] }
//     ranges (NS::Range)                 { "QVPropertyListValueClassName": "NSValue", "location", "length" }

#include "foundation/Object.h"

#include <QStringList>
#include <QVariant>
#include <optional>

inline const QString QVPropertyListValueClassNameKey = QStringLiteral("QVPropertyListValueClassName");

// What a class implements to take part; an object that does not implement it lists no keys and has no
// representation.
class QVPropertyListRepresentable {
public:
    virtual ~QVPropertyListRepresentable() = default;
    // The class written for reading back; default: the object's own class.
    virtual const NS::ClassInfo& classForPropertyListArchiver() const;
    // The keys written; nullopt (the default): no representation.
    virtual std::optional<QStringList> propertyListRepresentationKeys() const { return std::nullopt; }
    // Sets the values read back; default: every key by key-value coding (null sets nil).
    virtual void initWithPropertyListValues(const QVariantMap& values);
};

namespace QVPropertyListRepresentation {

// The representation of any value. Raises NSInternalInconsistencyException for a value type that has none
// (anything but ranges among plain values); nil for an object without keys.
QVariant propertyListRepresentation(const QVariant& value);
// For an object: nil for nullopt keys; the class name, plus "properties" when keys are listed.
QVariant propertyListRepresentationForKeys(const NS::Object& object, const std::optional<QStringList>& keys);
std::optional<QStringList> propertyListRepresentationKeys(const NS::Object& object);

// Reads a representation back. A class name that names no class gives nil; keys the class does not have
// raise NSUnknownKeyException.
QVariant objectFromPropertyListRepresentation(const QVariant& representation);

// The class that reads representations written under `cls` (default: the class itself).
void setClassForPropertyListUnarchiver(const NS::ClassInfo& cls, const NS::ClassInfo& reader);
const NS::ClassInfo& classForPropertyListUnarchiver(const NS::ClassInfo& cls);

} // namespace QVPropertyListRepresentation
