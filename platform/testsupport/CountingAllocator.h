#pragma once
// Counting replacements of every form of the global allocation functions, for tests of paths that must not
// allocate. Include it in exactly one source file of a test executable (fw_tests compiles a test source that
// includes it as a program of its own).
// Every form of operator new allocates through one function and every form of operator delete frees with
// free(), so memory from any form goes back to the allocator it came from (a sanitizer's replacement of forms
// left out would not pair with ours).

#include <cstddef>
#include <cstdlib>
#include <new>

namespace fwtest {
// Allocations made by the calling thread since it started. Volatile because a compiler may assume that an
// allocation made by a new-expression touches no memory the caller can see (clang does), and would otherwise
// keep a count read before the allocation as the count after it.
inline thread_local volatile long t_allocations = 0;

namespace detail {

inline void* allocate(std::size_t size, std::size_t alignment = 0) noexcept
{
    t_allocations = t_allocations + 1;
    size = size ? size : 1;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
inline void* allocateOrThrow(std::size_t size, std::size_t alignment = 0)
{
    if (void* p = allocate(size, alignment))
        return p;
    throw std::bad_alloc();
}
} // namespace detail
} // namespace fwtest

void* operator new(std::size_t size) { return fwtest::detail::allocateOrThrow(size); }
void* operator new[](std::size_t size) { return fwtest::detail::allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return fwtest::detail::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return fwtest::detail::allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return fwtest::detail::allocateOrThrow(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return fwtest::detail::allocateOrThrow(size, std::size_t(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return fwtest::detail::allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return fwtest::detail::allocate(size, std::size_t(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
