#pragma once
// The reference-counted base of the IOKit kernel objects. An object starts with one reference; the release
// that drops the last one calls free(), whose base implementation deletes the object. Subclasses that
// override free() release their own resources and then call the base free().

#include <atomic>

namespace IO {

class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void retain() const { m_references.fetch_add(1, std::memory_order_relaxed); }
    void release() const;
    int getRetainCount() const { return m_references.load(); }

protected:
    virtual ~Object() = default;
    virtual void free();

private:
    mutable std::atomic<int> m_references{1};
};

} // namespace IO
