#include "foundation/Object.h"
#include "foundation/Coder.h"
#include "foundation/Exception.h"
#include "foundation/ObjectExtras.h"

#include <QHash>
#include <QReadWriteLock>
#include <algorithm>
#include <mutex>

namespace NS {

// --- Class registry -----------------------------------------------------------------------------------------

namespace {
struct Registry {
    QReadWriteLock lock;
    QHash<QString, ClassInfo*> classes;
};

Registry& registry()
{
    static Registry* r = new Registry; // never destroyed: class infos outlive every static object
    return *r;
}
} // namespace

bool ClassInfo::isSubclassOf(const ClassInfo& other) const
{
    for (const ClassInfo* c = this; c; c = c->superclass)
        if (c == &other)
            return true;
    return false;
}

const ClassInfo* ClassRegistry::registerClass(const QString& name, const ClassInfo* superclass, int version,
                                              std::function<ObjectRef()> factory)
{
    Registry& r = registry();
    QWriteLocker locker(&r.lock);
    if (ClassInfo* existing = r.classes.value(name))
        return existing;
    auto* info = new ClassInfo{name, superclass, version, std::move(factory)};
    r.classes.insert(name, info);
    return info;
}

const ClassInfo* ClassRegistry::classNamed(const QString& name)
{
    Registry& r = registry();
    QReadLocker locker(&r.lock);
    return r.classes.value(name);
}

ObjectRef ClassRegistry::instantiate(const QString& name)
{
    const ClassInfo* info = classNamed(name);
    if (!info || !info->factory)
        return {};
    return info->factory();
}

QStringList ClassRegistry::classNames()
{
    Registry& r = registry();
    QReadLocker locker(&r.lock);
    return r.classes.keys();
}

int ClassRegistry::versionForClassName(const QString& name)
{
    const ClassInfo* info = classNamed(name);
    return info ? info->version : -1;
}

// --- Object -------------------------------------------------------------------------------------------------

const ClassInfo& Object::classInfo()
{
    static const ClassInfo* info = ClassRegistry::registerClass(QStringLiteral("NSObject"), nullptr, 0,
                                                                detail::factoryFor<Object>());
    return *info;
}
[[maybe_unused]] static const ClassInfo& Object_nsRegistration = Object::classInfo();

Object::Object() = default;
Object::Object(const Object&) : std::enable_shared_from_this<Object>() {}
Object& Object::operator=(const Object&) { return *this; }

Object::~Object()
{
    delete m_extras.load(std::memory_order_acquire);
}

const ClassInfo& Object::objectClassInfo() const { return classInfo(); }

QString Object::description() const
{
    return QStringLiteral("<%1: 0x%2>").arg(className()).arg(quintptr(this), 0, 16);
}

bool Object::isEqual(const Object* other) const { return other == this; }

size_t Object::hash() const { return std::hash<const void*>()(this); }

ObjectRef Object::copy() const
{
    Exception::raise(InvalidArgumentException,
                     QStringLiteral("-[%1 copyWithZone:]: unrecognized selector sent to instance").arg(className()));
}

ObjectRef Object::mutableCopy() const
{
    Exception::raise(InvalidArgumentException,
                     QStringLiteral("-[%1 mutableCopyWithZone:]: unrecognized selector sent to instance")
                         .arg(className()));
}

void Object::encodeWithCoder(Coder&) const
{
    Exception::raise(InvalidArgumentException,
                     QStringLiteral("-[%1 encodeWithCoder:]: unrecognized selector sent to instance").arg(className()));
}

bool Object::initWithCoder(Coder&) { return true; }

ObjectRef Object::awakeAfterUsingCoder(Coder&) { return std::const_pointer_cast<Object>(shared_from_this()); }

ObjectRef Object::replacementObjectForCoder(Coder&) { return shared_from_this(); }

detail::ObjectExtras& Object::extras() const
{
    detail::ObjectExtras* e = m_extras.load(std::memory_order_acquire);
    if (e)
        return *e;
    auto* fresh = new detail::ObjectExtras;
    if (m_extras.compare_exchange_strong(e, fresh, std::memory_order_acq_rel))
        return *fresh;
    delete fresh; // another thread won
    return *e;
}

// --- Values -------------------------------------------------------------------------------------------------

QVariant wrap(const ObjectRef& object)
{
    if (!object)
        return {};
    return QVariant::fromValue(object);
}

bool holdsObject(const QVariant& value) { return value.metaType() == QMetaType::fromType<ObjectRef>(); }

ObjectRef unwrapObject(const QVariant& value)
{
    if (!holdsObject(value))
        return {};
    return value.value<ObjectRef>();
}

// --- Associated objects -------------------------------------------------------------------------------------

void setAssociatedObject(const Object* owner, const void* key, const QVariant& value, AssociationPolicy policy)
{
    if (!owner)
        return;
    detail::Association entry;
    entry.key = key;
    if (value.isValid()) {
        ObjectRef object = unwrapObject(value);
        switch (policy) {
        case AssociationPolicy::Assign:
            if (object) {
                entry.weak = true;
                entry.weakObject = object;
            } else {
                entry.value = value;
            }
            break;
        case AssociationPolicy::Copy:
        case AssociationPolicy::CopyNonatomic:
            entry.value = object ? wrap(object->copy()) : value;
            break;
        case AssociationPolicy::Retain:
        case AssociationPolicy::RetainNonatomic:
            entry.value = value;
            break;
        }
    }

    QVariant released; // the old value is released outside the lock: its destructor may touch this object
    {
        detail::ObjectExtras& extras = owner->extras();
        std::lock_guard guard(extras.mutex);
        auto& list = extras.associations;
        auto it = std::find_if(list.begin(), list.end(), [key](const auto& a) { return a.key == key; });
        if (it != list.end()) {
            released = std::move(it->value);
            if (value.isValid())
                *it = std::move(entry);
            else
                list.erase(it);
        } else if (value.isValid()) {
            list.push_back(std::move(entry));
        }
    }
}

QVariant associatedObject(const Object* owner, const void* key)
{
    if (!owner || !owner->hasExtras())
        return {};
    detail::ObjectExtras& extras = owner->extras();
    std::lock_guard guard(extras.mutex);
    for (const auto& a : extras.associations) {
        if (a.key != key)
            continue;
        if (a.weak)
            return wrap(a.weakObject.lock());
        return a.value;
    }
    return {};
}

void removeAssociatedObjects(const Object* owner)
{
    if (!owner || !owner->hasExtras())
        return;
    std::vector<detail::Association> released;
    {
        detail::ObjectExtras& extras = owner->extras();
        std::lock_guard guard(extras.mutex);
        released.swap(extras.associations);
    }
}

} // namespace NS
