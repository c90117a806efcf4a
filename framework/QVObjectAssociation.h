#pragma once
// Objects attached to any object (or class) under static keys: the address of a static variable serves as
// the key. Retained and copied values are released with their owner; a weakly associated object is not
// retained (reading it after it has gone answers nil).

#include "foundation/Object.h"

namespace QVObjectAssociation {

void setAssociatedObject(const NS::Object* owner, const void* key, const QVariant& value);
void setAssociatedObjectNonAtomically(const NS::Object* owner, const void* key, const QVariant& value);
void setAssociatedCopyOfObject(const NS::Object* owner, const void* key, const QVariant& value);
void setAssociatedCopyOfObjectNonAtomically(const NS::Object* owner, const void* key, const QVariant& value);
void setWeaklyAssociatedObject(const NS::Object* owner, const void* key, const QVariant& value);
QVariant associatedObjectForStaticKey(const NS::Object* owner, const void* key);
void removeAssociatedObjectForStaticKey(const NS::Object* owner, const void* key);
void removeAllAssociatedObjects(const NS::Object* owner);

// The owner that stands for a class in the class-method forms (lives as long as the process).
const NS::Object* classOwner(const NS::ClassInfo& cls);

} // namespace QVObjectAssociation
