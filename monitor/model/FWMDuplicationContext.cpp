#include "FWMDuplicationContext.h"

#include "foundation/Exception.h"

size_t FWMDuplicationContext::slotOf(const NS::Object* key, size_t mask)
{
    // Objects are aligned, so the low bits of an address say nothing; mixing spreads the rest.
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key));
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return size_t(h) & mask;
}

const FWMDuplicationContext::Slot* FWMDuplicationContext::find(const NS::Object* key) const
{
    if (m_slots.empty())
        return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = slotOf(key, mask);; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.key == key)
            return &slot;
        if (!slot.key)
            return nullptr;
    }
}

void FWMDuplicationContext::rehash(size_t room)
{
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.resize(room);
    const size_t mask = room - 1;
    for (Slot& slot : old) {
        if (!slot.key)
            continue;
        size_t i = slotOf(slot.key, mask);
        while (m_slots[i].key)
            i = (i + 1) & mask;
        m_slots[i].key = slot.key;
        m_slots[i].duplicate = std::move(slot.duplicate);
    }
}

void FWMDuplicationContext::reserve(size_t objects)
{
    size_t room = 16;
    while (room < 2 * objects)
        room *= 2;
    if (room > m_slots.size())
        rehash(room);
}

void FWMDuplicationContext::insert(const NS::Object* key, const NS::ObjectRef& duplicate)
{
    if (2 * (m_count + 1) > m_slots.size())
        rehash(m_slots.empty() ? 16 : 2 * m_slots.size());
    const size_t mask = m_slots.size() - 1;
    size_t i = slotOf(key, mask);
    while (m_slots[i].key && m_slots[i].key != key)
        i = (i + 1) & mask;
    if (!m_slots[i].key) {
        m_slots[i].key = key;
        ++m_count;
    }
    m_slots[i].duplicate = duplicate;
}

NS::ObjectRef FWMDuplicationContext::duplicateOfObject(const NS::Object* object)
{
    if (!object)
        return nullptr;
    if (const Slot* slot = find(object))
        return slot->duplicate;
    const NS::ClassInfo& cls = object->objectClassInfo();
    NS::ObjectRef duplicate = cls.factory ? cls.factory() : nullptr;
    auto* target = dynamic_cast<FWMDuplicating*>(duplicate.get());
    if (!target)
        NS::Exception::raise(NS::InvalidArgumentException,
                             QStringLiteral("objects of class %1 cannot be duplicated").arg(cls.name));
    // Registered first: a reference back to the object met while initialising finds this instance.
    insert(object, duplicate);
    target->initWithPrototype(*object, *this);
    return duplicate;
}

NS::ObjectRef FWMDuplicationContext::conditionalDuplicateOfObject(const NS::Object* object) const
{
    if (!object)
        return nullptr;
    const Slot* slot = find(object);
    return slot ? slot->duplicate : nullptr;
}

void FWMDuplicationContext::registerDuplicate(const NS::ObjectRef& duplicate, const NS::Object* object)
{
    if (object && duplicate)
        insert(object, duplicate);
}
