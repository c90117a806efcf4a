#include "QVCollectionIndex.h"

#include "foundation/Log.h"
#include "foundation/Null.h"
#include "foundation/Values.h"

namespace {
QVariant orNull(const QVariant& v)
{
    return v.isValid() ? v : NS::null();
}
} // namespace

QVCollectionIndex::QVCollectionIndex(const QStringList& properties)
    : m_properties(properties), m_buckets(256, nullptr)
{
}

QVCollectionIndex::~QVCollectionIndex()
{
    for (Node* head : m_buckets) {
        while (head) {
            Node* next = head->next;
            delete head;
            head = next;
        }
    }
}

uint64_t QVCollectionIndex::combine(uint64_t h, size_t valueHash)
{
    const uint64_t next = uint64_t(valueHash) + 2 * h;
    return int64_t(h) < 0 ? (next ^ 0xC156C54Fu) : next;
}

// The combined hash is mixed before it picks a bucket: identities (addresses) and small numbers have their
// information in a few bits, which the low bits of a plain combination would lose.
static uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

uint64_t QVCollectionIndex::hashOfObject(const QVIndexable* object) const
{
    uint64_t h = 0;
    for (const QString& p : m_properties)
        h = combine(h, NS::hashValue(orNull(object->indexValueForKey(p))));
    return mix(h);
}

uint64_t QVCollectionIndex::hashOfValues(const QVariantList& values) const
{
    uint64_t h = 0;
    for (int i = 0; i < m_properties.size(); ++i)
        h = combine(h, NS::hashValue(orNull(i < values.size() ? values[i] : QVariant())));
    return mix(h);
}

QVariantList QVCollectionIndex::valuesOf(const QVIndexable* object) const
{
    QVariantList values;
    values.reserve(m_properties.size());
    for (const QString& p : m_properties)
        values.append(object->indexValueForKey(p));
    return values;
}

bool QVCollectionIndex::matches(const QVIndexable* object, const QVariantList& values) const
{
    for (int i = 0; i < m_properties.size(); ++i) {
        const QVariant mine = orNull(object->indexValueForKey(m_properties[i]));
        const QVariant wanted = orNull(i < values.size() ? values[i] : QVariant());
        if (!NS::isEqualValue(mine, wanted))
            return false;
    }
    return true;
}

void QVCollectionIndex::grow()
{
    const int32_t mask = m_mask * 2 + 1;
    std::vector<Node*> buckets;
    try {
        buckets.assign(size_t(mask) + 1, nullptr);
    } catch (const std::bad_alloc&) {
        return; // the old table stays
    }
    for (Node* head : m_buckets) {
        while (head) {
            Node* next = head->next;
            const size_t b = hashOfObject(head->object) & uint64_t(mask);
            head->next = buckets[b];
            buckets[b] = head;
            head = next;
        }
    }
    m_buckets.swap(buckets);
    m_mask = mask;
}

void QVCollectionIndex::reserve(int32_t objects)
{
    while (2 * int64_t(objects) + 2 > int64_t(m_mask) + 1) {
        const int32_t before = m_mask;
        grow();
        if (m_mask == before)
            return; // no memory for more buckets: the index grows as it fills instead
    }
}

void QVCollectionIndex::addObject(QVIndexable* object)
{
    if (!object)
        return;
    if (2 * m_count + 2 > m_mask + 1)
        grow();
    const size_t b = hashOfObject(object) & uint64_t(m_mask);
    m_buckets[b] = new Node{object, m_buckets[b]};
    ++m_count;
}

bool QVCollectionIndex::removeObject(QVIndexable* object)
{
    const size_t b = hashOfObject(object) & uint64_t(m_mask);
    for (Node** link = &m_buckets[b]; *link; link = &(*link)->next) {
        if ((*link)->object == object) {
            Node* gone = *link;
            *link = gone->next;
            delete gone;
            --m_count;
            return true;
        }
    }
    NS::Log("QVCollectionIndex: failed to remove object: %p", static_cast<const void*>(object));
    int32_t found = 0;
    for (size_t i = 0; i < m_buckets.size(); ++i) {
        for (Node* n = m_buckets[i]; n; n = n->next) {
            ++found;
            if ((hashOfObject(n->object) & uint64_t(m_mask)) != i)
                NS::Log("object hash broken at index=%d for %p", int(i), static_cast<const void*>(n->object));
        }
    }
    if (found != m_count)
        NS::Log("object count incorrect: %d should be %d", found, m_count);
    return false;
}

std::vector<QVIndexable*> QVCollectionIndex::allObjects() const
{
    std::vector<QVIndexable*> all;
    all.reserve(size_t(m_count));
    for (Node* head : m_buckets)
        for (Node* n = head; n; n = n->next)
            all.push_back(n->object);
    return all;
}

QVIndexable* QVCollectionIndex::objectWithPropertyValues(const QVariantList& values) const
{
    for (Node* n = m_buckets[hashOfValues(values) & uint64_t(m_mask)]; n; n = n->next)
        if (matches(n->object, values))
            return n->object;
    return nullptr;
}

std::vector<QVIndexable*> QVCollectionIndex::objectsWithPropertyValues(const QVariantList& values) const
{
    std::vector<QVIndexable*> found;
    for (Node* n = m_buckets[hashOfValues(values) & uint64_t(m_mask)]; n; n = n->next)
        if (matches(n->object, values))
            found.push_back(n->object);
    return found;
}

QVIndexable* QVCollectionIndex::objectWithPropertiesFromPrototype(const QVIndexable* prototype) const
{
    return objectWithPropertyValues(valuesOf(prototype));
}

std::vector<QVIndexable*> QVCollectionIndex::objectsWithPropertiesFromPrototype(const QVIndexable* prototype) const
{
    return objectsWithPropertyValues(valuesOf(prototype));
}
