#pragma once
// qvarray: a growable array of pointers with optional retain and release callbacks, kept sorted by a
// comparison where its owner wants it. Storage comes from the library's OSMalloc tag (qvkern.h); nothing here
// locks: the owner serialises access. Only the reference counts of heap arrays change atomically.
//
// An array is either embedded in another structure (qvarrayInit..., reference count -1, ended with
// qvarrayDestroy) or on the heap (qvarrayCreate..., reference count 1, ended by its last qvarrayRelease). An
// embedded array may start on storage that is not its own (a zone's; reference count -2): that storage is
// never freed, and an array that outgrows it moves to storage of its own.

#include <cstdint>

using qvarrayRetainCallback = void (*)(void* element);
using qvarrayReleaseCallback = void (*)(void* element);
using qvarrayComparison = int (*)(const void* newElement, const void* existing); // <0, 0, >0
using qvarrayCopyFunction = void* (*)(void* element, void* context);

struct qvarrayCallbacks {
    qvarrayRetainCallback retain;   // may be null
    qvarrayReleaseCallback release; // may be null
};

struct qvarray {
    int32_t referenceCount; // -1 embedded, >0 heap, 0 destroyed
    uint32_t count;
    uint32_t capacity;
    qvarrayRetainCallback retain;
    qvarrayReleaseCallback release;
    void** elements;
};

// Embedded arrays. Capacity 0 gives capacity 1. False when the storage could not be allocated (the array is
// then empty with capacity 0 and must not be used).
bool qvarrayInit(qvarray* array, const qvarrayCallbacks* callbacks, uint32_t capacity);
bool qvarrayInitCopy(qvarray* array, const qvarray* source);
// Empty, on `storage` of room for `capacity` elements (at least 1), which stays the caller's.
void qvarrayInitWithStorage(qvarray* array, const qvarrayCallbacks* callbacks, void** storage, uint32_t capacity);
bool qvarrayInitMapped(qvarray* array, const qvarray* source, qvarrayCopyFunction copy, void* context);
void qvarrayDestroy(qvarray* array);

// Heap arrays; null when memory is missing.
qvarray* qvarrayCreate(const qvarrayCallbacks* callbacks, uint32_t capacity);
qvarray* qvarrayCreateCopy(const qvarray* source);
qvarray* qvarrayCreateMapped(const qvarray* source, qvarrayCopyFunction copy, void* context);
qvarray* qvarrayRetain(qvarray* array);
void qvarrayRelease(qvarray* array);

// Inserts before `index`, which must be below count (an internal error otherwise: nothing is inserted and
// false is answered). False also when growing failed.
bool qvarrayInsertAt(qvarray* array, void* element, uint32_t index);
// Inserts at the position found by bisection (an equal element goes before the one the bisection met) and
// answers it; UINT32_MAX when growing failed (the element is then not stored).
uint32_t qvarrayInsertSorted(qvarray* array, void* element, qvarrayComparison comparison);
// Adds at the end (for lists without order); false when growing failed.
bool qvarrayAppend(qvarray* array, void* element);
void qvarrayRemoveAll(qvarray* array);

inline uint32_t qvarrayCount(const qvarray* array) { return array->count; }
inline void* qvarrayAt(const qvarray* array, uint32_t index) { return array->elements[index]; }
