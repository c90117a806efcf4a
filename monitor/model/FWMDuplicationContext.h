#pragma once
// Duplicating the model's object graph for a snapshot in one walk. The context is the walk's identity map:
// every model class duplicates the objects it refers to through the context, so an object reachable along
// several paths is duplicated once, and a reference back to an object whose duplicate is still being made
// (a cycle) closes on that duplicate. A context serves one walk on the main thread; releasing it releases
// every duplicate that no other duplicate holds.
//
// Collections here are owned by the one object that holds them (a set's members, a group's addresses), so
// they are copied per owner element by element; only objects have identity in the map.

#include "foundation/Object.h"

#include <vector>

class FWMDuplicationContext;

// What every model class implements: initialise this fresh instance (made by the context with the class's
// default constructor) from a prototype of the same class, copying plain values and taking every model
// object it refers to from the context.
class FWMDuplicating {
public:
    virtual ~FWMDuplicating() = default;
    virtual void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) = 0;
};

class FWMDuplicationContext {
public:
    FWMDuplicationContext() = default;
    FWMDuplicationContext(const FWMDuplicationContext&) = delete;
    FWMDuplicationContext& operator=(const FWMDuplicationContext&) = delete;

    // Nil for nil; the registered duplicate when there is one; otherwise a new instance of the object's
    // class, registered before it is initialised from the object. A class that cannot be duplicated raises
    // NSInvalidArgumentException.
    NS::ObjectRef duplicateOfObject(const NS::Object* object);
    template <class T> NS::Ref<T> duplicateOf(const T* object)
    {
        return std::static_pointer_cast<T>(duplicateOfObject(object)); // moves: no count taken twice
    }
    template <class T> NS::Ref<T> duplicateOf(const NS::Ref<T>& object) { return duplicateOf(object.get()); }

    // The registered duplicate or nil; never makes one.
    NS::ObjectRef conditionalDuplicateOfObject(const NS::Object* object) const;
    // Records a duplicate the caller made itself.
    void registerDuplicate(const NS::ObjectRef& duplicate, const NS::Object* object);

    // The duplicates of the elements, in order.
    template <class T> std::vector<NS::Ref<T>> duplicateOfArray(const std::vector<NS::Ref<T>>& objects)
    {
        std::vector<NS::Ref<T>> result;
        result.reserve(objects.size());
        for (const auto& object : objects)
            if (NS::Ref<T> copy = duplicateOf(object))
                result.push_back(std::move(copy));
        return result;
    }

    size_t count() const { return m_count; }
    // Room for this many duplicates, so that a large walk does not rehash the map as it goes.
    void reserve(size_t objects);

private:
    // The identity map is one open-addressed table (linear probing, at most half full): a walk of a large
    // model registers hundreds of thousands of objects, and a table of slots costs one block and a probe
    // that mostly stays in one cache line, where a node per object costs an allocation and a pointer chase.
    // Keys are not retained: the sources belong to the model being duplicated, which outlives the walk.
    struct Slot {
        const NS::Object* key = nullptr;
        NS::ObjectRef duplicate;
    };
    static size_t slotOf(const NS::Object* key, size_t mask);
    const Slot* find(const NS::Object* key) const;
    void insert(const NS::Object* key, const NS::ObjectRef& duplicate);
    void rehash(size_t room);

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};
