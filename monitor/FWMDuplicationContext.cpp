#include "FWMDuplicationContext.h"

#include "foundation/Exception.h"

NS::ObjectRef FWMDuplicationContext::duplicateOfObject(const NS::Object* object)
{
    if (!object)
        return nullptr;
    if (auto it = m_duplicates.find(object); it != m_duplicates.end())
        return it->second;
    const NS::ClassInfo& cls = object->objectClassInfo();
    NS::ObjectRef duplicate = cls.factory ? cls.factory() : nullptr;
    auto* target = dynamic_cast<FWMDuplicating*>(duplicate.get());
    if (!target)
        NS::Exception::raise(NS::InvalidArgumentException,
                             QStringLiteral("objects of class %1 cannot be duplicated").arg(cls.name));
    // Registered first: a reference back to the object met while initialising finds this instance.
    m_duplicates.emplace(object, duplicate);
    target->initWithPrototype(*object, *this);
    return duplicate;
}

NS::ObjectRef FWMDuplicationContext::conditionalDuplicateOfObject(const NS::Object* object) const
{
    if (!object)
        return nullptr;
    auto it = m_duplicates.find(object);
    return it != m_duplicates.end() ? it->second : nullptr;
}

void FWMDuplicationContext::registerDuplicate(const NS::ObjectRef& duplicate, const NS::Object* object)
{
    if (object && duplicate)
        m_duplicates[object] = duplicate;
}
