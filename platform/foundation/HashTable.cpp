#include "foundation/HashTable.h"
#include "foundation/Exception.h"

#include <functional>

namespace NS {

NS_DEFINE_CLASS_NAMED(HashTable, "NSHashTable", 0)

HashTable::HashTable(unsigned options)
    : m_options(options), m_weak((options & 0xffu) != StrongMemory),
      m_identity((options & 0xff00u) == ObjectPointerPersonality)
{
}

size_t HashTable::hashOf(const Object* object) const
{
    return m_identity ? std::hash<const Object*>()(object) : object->hash();
}

bool HashTable::matches(const Entry& entry, const ObjectRef& live, const Object* object) const
{
    if (!live)
        return false;
    return m_identity ? entry.pointer == object : (entry.pointer == object || live->isEqual(object));
}

HashTable::Entries::iterator HashTable::find(const Object* object)
{
    const auto [first, last] = m_index.equal_range(hashOf(object));
    for (auto it = first; it != last; ++it)
        if (matches(*it->second, it->second->live(), object))
            return it->second;
    return m_entries.end();
}

void HashTable::erase(Entries::iterator entry)
{
    const auto [first, last] = m_index.equal_range(entry->hash);
    for (auto it = first; it != last; ++it)
        if (it->second == entry) {
            m_index.erase(it);
            break;
        }
    m_entries.erase(entry);
}

// Entries of members that have gone are dropped once they may make up half of the table, so that a table
// whose members come and go does not grow without bound and the cost stays linear overall.
void HashTable::purgeIfWorthwhile()
{
    if (!m_weak || m_entries.size() < 2 * m_sizeAfterPurge + 16)
        return;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        auto next = std::next(it);
        if (it->weak.expired())
            erase(it);
        it = next;
    }
    m_sizeAfterPurge = m_entries.size();
}

void HashTable::addObject(const ObjectRef& object)
{
    if (!object || find(object.get()) != m_entries.end())
        return;
    ++m_mutations;
    purgeIfWorthwhile();
    Entry entry{m_weak ? ObjectRef() : object, m_weak ? Weak<Object>(object) : Weak<Object>(), object.get(),
                hashOf(object.get())};
    m_entries.push_back(std::move(entry));
    m_index.emplace(m_entries.back().hash, std::prev(m_entries.end()));
}

void HashTable::removeObject(const Object* object)
{
    if (!object)
        return;
    const auto entry = find(object);
    if (entry == m_entries.end())
        return;
    ++m_mutations;
    erase(entry);
    if (m_entries.size() < m_sizeAfterPurge)
        m_sizeAfterPurge = m_entries.size();
}

void HashTable::removeAllObjects()
{
    ++m_mutations;
    // Members are released after the table is consistent again (a member's destructor may use the table).
    Entries released;
    released.swap(m_entries);
    m_index.clear();
    m_sizeAfterPurge = 0;
}

ObjectRef HashTable::member(const Object* object) const
{
    if (!object)
        return {};
    const auto [first, last] = m_index.equal_range(hashOf(object));
    for (auto it = first; it != last; ++it) {
        ObjectRef live = it->second->live();
        if (matches(*it->second, live, object))
            return live;
    }
    return {};
}

qsizetype HashTable::count() const
{
    if (!m_weak)
        return qsizetype(m_entries.size());
    qsizetype n = 0;
    for (const Entry& entry : m_entries)
        n += entry.weak.expired() ? 0 : 1;
    return n;
}

QList<ObjectRef> HashTable::allObjects() const
{
    QList<ObjectRef> out;
    out.reserve(qsizetype(m_entries.size()));
    for (const Entry& entry : m_entries)
        if (ObjectRef live = entry.live())
            out.append(std::move(live));
    return out;
}

ObjectRef HashTable::anyObject() const
{
    for (const Entry& entry : m_entries)
        if (ObjectRef live = entry.live())
            return live;
    return {};
}

QString HashTable::description() const
{
    QString out = QStringLiteral("NSHashTable {\n");
    qsizetype i = 0;
    for (const ObjectRef& object : allObjects())
        out += QStringLiteral("[%1] %2\n").arg(i++).arg(object->description());
    return out + QLatin1Char('}');
}

HashTable::const_iterator::const_iterator(const HashTable* table, Entries::const_iterator it)
    : m_table(table), m_it(it), m_mutations(table->m_mutations)
{
    settle();
}

void HashTable::const_iterator::settle()
{
    m_current.reset();
    for (; m_it != m_table->m_entries.cend(); ++m_it)
        if ((m_current = m_it->live()))
            return;
}

HashTable::const_iterator& HashTable::const_iterator::operator++()
{
    // Checked before the position is touched: a change may have removed the entry it stands on.
    if (m_mutations != m_table->m_mutations)
        Exception::raise(GenericException,
                         QStringLiteral("*** Collection <NSHashTable: %1> was mutated while being enumerated.")
                             .arg(quintptr(m_table), 0, 16));
    ++m_it;
    settle();
    return *this;
}

} // namespace NS
