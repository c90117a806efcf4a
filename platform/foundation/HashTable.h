#pragma once
// A hash table of objects: an unordered collection of distinct members, like a set, but with a choice of
// how members are held and compared (the platform's pointer-function options):
//   memory       StrongMemory: members are retained; WeakMemory (or ZeroingWeakMemory, the same here): members
//                are not retained, and a member that has been destroyed drops out of the table by itself;
//   personality  ObjectPersonality: members are compared by isEqual/hash; ObjectPointerPersonality: by identity.
// Counts, look-ups and enumeration see only live members. Members are visited in the order they were
// added; callers must not rely on any particular order. Nil is ignored by addObject.
//
// Enumeration: range-for over the table visits its live members; changing the table while it is being
// enumerated raises NSGenericException at the next step (the change itself is done). allObjects() is a
// snapshot that may be walked while the table changes.
//
// Not thread-safe: one thread (the main thread in all users) owns a table.

#include "foundation/Object.h"

#include <QList>
#include <QString>
#include <cstddef>
#include <iterator>
#include <list>
#include <unordered_map>

namespace NS {

class HashTable : public Object {
    NS_OBJECT(HashTable, Object)
    struct Entry {
        ObjectRef strong;      // strong memory
        Weak<Object> weak;     // weak memory
        const Object* pointer; // identity, also for a member that has gone
        size_t hash;           // taken when the member was added
        ObjectRef live() const { return strong ? strong : weak.lock(); }
    };
    using Entries = std::list<Entry>;

public:
    // The platform's option values.
    enum Options : unsigned {
        StrongMemory = 0,
        ZeroingWeakMemory = 1,
        WeakMemory = 5,
        ObjectPersonality = 0,
        ObjectPointerPersonality = 2u << 8,
    };

    explicit HashTable(unsigned options = StrongMemory | ObjectPersonality);
    static Ref<HashTable> hashTableWithOptions(unsigned options) { return make<HashTable>(options); }
    static Ref<HashTable> weakObjectsHashTable() { return make<HashTable>(WeakMemory | ObjectPersonality); }

    unsigned options() const { return m_options; }
    bool holdsWeakReferences() const { return m_weak; }
    bool comparesByIdentity() const { return m_identity; }

    // Adds object unless an equal member (by the table's personality) is present; that member stays.
    void addObject(const ObjectRef& object);
    void removeObject(const Object* object);
    void removeObject(const ObjectRef& object) { removeObject(object.get()); }
    void removeAllObjects();

    // The member equal to object (by the table's personality), nil when there is none.
    ObjectRef member(const Object* object) const;
    ObjectRef member(const ObjectRef& object) const { return member(object.get()); }
    bool containsObject(const Object* object) const { return member(object) != nullptr; }
    bool containsObject(const ObjectRef& object) const { return containsObject(object.get()); }
    qsizetype count() const; // live members
    QList<ObjectRef> allObjects() const;
    ObjectRef anyObject() const;

    // "NSHashTable {\n[0] <member>\n...}"
    QString description() const override;

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ObjectRef;
        using difference_type = std::ptrdiff_t;
        using pointer = const ObjectRef*;
        using reference = const ObjectRef&;
        const ObjectRef& operator*() const { return m_current; }
        const ObjectRef* operator->() const { return &m_current; }
        const_iterator& operator++();
        void operator++(int) { ++*this; }
        bool operator==(const const_iterator& other) const { return m_it == other.m_it; }

    private:
        friend class HashTable;
        const_iterator(const HashTable* table, Entries::const_iterator it);
        void settle(); // moves to the first live member at or after m_it
        const HashTable* m_table;
        Entries::const_iterator m_it;
        quint64 m_mutations;
        ObjectRef m_current; // keeps the visited member alive while the loop body runs
    };
    const_iterator begin() const { return const_iterator(this, m_entries.cbegin()); }
    const_iterator end() const { return const_iterator(this, m_entries.cend()); }

private:
    size_t hashOf(const Object* object) const;
    bool matches(const Entry& entry, const ObjectRef& live, const Object* object) const;
    Entries::iterator find(const Object* object);
    void erase(Entries::iterator it);
    void purgeIfWorthwhile();

    unsigned m_options;
    bool m_weak;
    bool m_identity;
    Entries m_entries; // in the order added; weak entries whose member has gone stay until purged
    std::unordered_multimap<size_t, Entries::iterator> m_index;
    size_t m_sizeAfterPurge = 0;
    quint64 m_mutations = 0;
};

} // namespace NS
