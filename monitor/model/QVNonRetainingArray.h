#pragma once
// A mutable array that never retains or releases its elements (plain pointers). Capacity doubles when an
// element is added at full capacity (a capacity of 0 grows to 1). Bad indexes raise
// NSInvalidArgumentException with the platform's texts; removeObjectIdenticalTo removes only the first
// identical element.

#include "foundation/Exception.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

template <class T> class QVNonRetainingArray {
public:
    explicit QVNonRetainingArray(uint64_t capacity = 64) { reserve(capacity); }
    ~QVNonRetainingArray() { std::free(m_objects); }
    QVNonRetainingArray(const QVNonRetainingArray&) = delete;
    QVNonRetainingArray& operator=(const QVNonRetainingArray&) = delete;

    uint64_t count() const { return m_count; }
    uint64_t capacity() const { return m_capacity; }
    T* objectAtIndex(uint64_t i) const
    {
        if (i >= m_count)
            raise("objectAtIndex:", i, m_count, ">=");
        return m_objects[i];
    }
    void insertObject(T* object, uint64_t i)
    {
        if (i > m_count)
            raise("insertObject:atIndex:", i, m_count, ">");
        if (m_count == m_capacity)
            reserve(m_capacity ? m_capacity * 2 : 1);
        std::memmove(m_objects + i + 1, m_objects + i, sizeof(T*) * (m_count - i));
        m_objects[i] = object;
        ++m_count;
    }
    void addObject(T* object) { insertObject(object, m_count); }
    void removeObjectAtIndex(uint64_t i)
    {
        if (i >= m_count)
            raise("removeObjectAtIndex:", i, m_count, ">=");
        std::memmove(m_objects + i, m_objects + i + 1, sizeof(T*) * (m_count - i - 1));
        --m_count;
    }
    void removeLastObject()
    {
        if (m_count == 0)
            NS::Exception::raise(NS::InvalidArgumentException,
                                 QStringLiteral("-[QVNonRetainingArray removeLastObject] count is 0"));
        --m_count;
    }
    void replaceObjectAtIndex(uint64_t i, T* object)
    {
        if (i >= m_count)
            raise("replaceObjectAtIndex:withObject:", i, m_count, ">=");
        m_objects[i] = object;
    }
    void removeObjectIdenticalTo(const T* object)
    {
        for (uint64_t i = 0; i < m_count; ++i)
            if (m_objects[i] == object) {
                removeObjectAtIndex(i);
                return;
            }
    }
    bool containsObjectIdenticalTo(const T* object) const
    {
        for (uint64_t i = 0; i < m_count; ++i)
            if (m_objects[i] == object)
                return true;
        return false;
    }
    template <class C> void addObjectsFromArray(const C& objects)
    {
        uint64_t capacity = m_capacity ? m_capacity : 1;
        while (capacity < m_count + objects.size())
            capacity *= 2;
        reserve(capacity);
        for (T* object : objects)
            m_objects[m_count++] = object;
    }
    T* const* begin() const { return m_objects; }
    T* const* end() const { return m_objects + m_count; }

private:
    void reserve(uint64_t capacity)
    {
        if (capacity <= m_capacity && m_objects)
            return;
        void* grown = std::realloc(m_objects, sizeof(T*) * (capacity ? capacity : 1));
        if (!grown)
            NS::Exception::raise(NS::MallocException,
                                 QStringLiteral("QVNonRetainingArray: error resizing to %1 slots").arg(capacity));
        m_objects = static_cast<T**>(grown);
        m_capacity = capacity;
    }
    [[noreturn]] static void raise(const char* method, uint64_t index, uint64_t count, const char* op)
    {
        NS::Exception::raise(NS::InvalidArgumentException,
                             QStringLiteral("-[QVNonRetainingArray %1] index out of bounds (%2 %3 %4)")
                                 .arg(QLatin1String(method)).arg(index).arg(QLatin1String(op)).arg(count));
    }

    T** m_objects = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_count = 0;
};
