#include "QVObjectAssociation.h"

#include <QHash>
#include <mutex>

namespace QVObjectAssociation {

void setAssociatedObject(const NS::Object* owner, const void* key, const QVariant& value)
{
    NS::setAssociatedObject(owner, key, value, NS::AssociationPolicy::Retain);
}
void setAssociatedObjectNonAtomically(const NS::Object* owner, const void* key, const QVariant& value)
{
    NS::setAssociatedObject(owner, key, value, NS::AssociationPolicy::RetainNonatomic);
}
void setAssociatedCopyOfObject(const NS::Object* owner, const void* key, const QVariant& value)
{
    NS::setAssociatedObject(owner, key, value, NS::AssociationPolicy::Copy);
}
void setAssociatedCopyOfObjectNonAtomically(const NS::Object* owner, const void* key, const QVariant& value)
{
    NS::setAssociatedObject(owner, key, value, NS::AssociationPolicy::CopyNonatomic);
}
void setWeaklyAssociatedObject(const NS::Object* owner, const void* key, const QVariant& value)
{
    NS::setAssociatedObject(owner, key, value, NS::AssociationPolicy::Assign);
}
QVariant associatedObjectForStaticKey(const NS::Object* owner, const void* key)
{
    return NS::associatedObject(owner, key);
}
void removeAssociatedObjectForStaticKey(const NS::Object* owner, const void* key)
{
    NS::setAssociatedObject(owner, key, QVariant(), NS::AssociationPolicy::Assign);
}
void removeAllAssociatedObjects(const NS::Object* owner) { NS::removeAssociatedObjects(owner); }

const NS::Object* classOwner(const NS::ClassInfo& cls)
{
    static std::mutex mutex;
    static auto* owners = new QHash<const NS::ClassInfo*, NS::ObjectRef>;
    std::lock_guard lock(mutex);
    NS::ObjectRef& owner = (*owners)[&cls];
    if (!owner)
        owner = NS::make<NS::Object>();
    return owner.get();
}

} // namespace QVObjectAssociation
