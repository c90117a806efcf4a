#pragma once
// A hash index over property values: finds objects by the values of a fixed list of key properties without
// scanning. The index does not own its objects; an object must leave the index before its key values change
// and before it goes. Starts with 256 buckets and doubles when 2 x count + 2 exceeds the bucket count.
// Among objects with equal keys the one added last is found first. With no properties every object matches.

#include "QVIndexable.h"

#include <QStringList>
#include <QVariantList>
#include <cstdint>
#include <vector>

class QVCollectionIndex {
public:
    explicit QVCollectionIndex(const QStringList& properties);
    ~QVCollectionIndex();
    QVCollectionIndex(const QVCollectionIndex&) = delete;
    QVCollectionIndex& operator=(const QVCollectionIndex&) = delete;

    const QStringList& properties() const { return m_properties; }
    void addObject(QVIndexable* object);
    // Buckets enough for this many objects, so that filling the index does not rehash it on the way.
    void reserve(int32_t objects);
    // Removes the node of this very object from the bucket of its current hash. A miss is logged with a
    // check of the whole table; nothing is removed then. Answers whether it was removed.
    bool removeObject(QVIndexable* object);

    std::vector<QVIndexable*> allObjects() const;
    QVIndexable* objectWithPropertyValues(const QVariantList& values) const;
    std::vector<QVIndexable*> objectsWithPropertyValues(const QVariantList& values) const;
    QVIndexable* objectWithPropertiesFromPrototype(const QVIndexable* prototype) const;
    std::vector<QVIndexable*> objectsWithPropertiesFromPrototype(const QVIndexable* prototype) const;

    int32_t count() const { return m_count; }
    int32_t bucketCount() const { return m_mask + 1; }

private:
    struct Node {
        QVIndexable* object;
        Node* next;
    };
    static uint64_t combine(uint64_t h, size_t valueHash);
    uint64_t hashOfObject(const QVIndexable* object) const;
    uint64_t hashOfValues(const QVariantList& values) const;
    bool matches(const QVIndexable* object, const QVariantList& values) const;
    QVariantList valuesOf(const QVIndexable* object) const;
    void grow();

    QStringList m_properties;
    std::vector<Node*> m_buckets;
    int32_t m_mask = 255;
    int32_t m_count = 0;
};
