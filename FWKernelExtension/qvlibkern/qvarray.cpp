#include "qvarray.h"

#include "qvkern.h"

#include "kernel/Atomic.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxCapacity = UINT32_MAX / sizeof(void*);

void** allocateStorage(uint32_t capacity)
{
    return static_cast<void**>(qvkernAlloc(capacity * static_cast<uint32_t>(sizeof(void*))));
}

constexpr int32_t kBorrowedStorage = -2; // embedded, on storage that is not its own

void freeStorage(qvarray* array)
{
    if (array->referenceCount == kBorrowedStorage)
        array->referenceCount = -1; // whatever storage it gets next is its own
    else
        qvkernFree(array->elements, array->capacity * static_cast<uint32_t>(sizeof(void*)));
    array->elements = nullptr;
}

void releaseElements(qvarray* array)
{
    if (array->release)
        for (uint32_t i = 0; i < array->count; ++i)
            array->release(array->elements[i]);
    array->count = 0;
}

// Makes room for one element at `index` (index <= count), doubling the storage when the array is full.
bool openGap(qvarray* array, uint32_t index)
{
    if (array->count < array->capacity) {
        std::memmove(array->elements + index + 1, array->elements + index,
                     (array->count - index) * sizeof(void*));
        return true;
    }
    if (array->capacity == 0 || array->capacity > kMaxCapacity / 2)
        return false;
    uint32_t capacity = array->capacity * 2;
    void** storage = allocateStorage(capacity);
    if (!storage)
        return false;
    std::memcpy(storage, array->elements, index * sizeof(void*));
    std::memcpy(storage + index + 1, array->elements + index, (array->count - index) * sizeof(void*));
    freeStorage(array);
    array->elements = storage;
    array->capacity = capacity;
    return true;
}

bool store(qvarray* array, void* element, uint32_t index)
{
    if (!openGap(array, index))
        return false;
    if (array->retain)
        array->retain(element);
    array->elements[index] = element;
    ++array->count;
    return true;
}

bool initEmpty(qvarray* array, qvarrayRetainCallback retain, qvarrayReleaseCallback release, uint32_t capacity)
{
    if (capacity == 0)
        capacity = 1;
    if (capacity > kMaxCapacity)
        capacity = kMaxCapacity;
    array->referenceCount = -1;
    array->count = 0;
    array->retain = retain;
    array->release = release;
    array->elements = allocateStorage(capacity);
    array->capacity = array->elements ? capacity : 0;
    return array->elements != nullptr;
}

qvarray* allocateArray()
{
    return static_cast<qvarray*>(qvkernAlloc(sizeof(qvarray)));
}

qvarray* onHeap(qvarray* array, bool initialised)
{
    if (!initialised) {
        qvkernFree(array, sizeof(qvarray));
        return nullptr;
    }
    array->referenceCount = 1;
    return array;
}

} // namespace

bool qvarrayInit(qvarray* array, const qvarrayCallbacks* callbacks, uint32_t capacity)
{
    return initEmpty(array, callbacks ? callbacks->retain : nullptr, callbacks ? callbacks->release : nullptr,
                     capacity);
}

bool qvarrayInitCopy(qvarray* array, const qvarray* source)
{
    if (!initEmpty(array, source->retain, source->release, source->capacity))
        return false;
    for (uint32_t i = 0; i < source->count && i < array->capacity; ++i) {
        if (array->retain)
            array->retain(source->elements[i]);
        array->elements[i] = source->elements[i];
        ++array->count;
    }
    return true;
}

bool qvarrayInitMapped(qvarray* array, const qvarray* source, qvarrayCopyFunction copy, void* context)
{
    if (!initEmpty(array, source->retain, source->release, source->capacity))
        return false;
    for (uint32_t i = 0; i < source->count && i < array->capacity; ++i) {
        array->elements[i] = copy(source->elements[i], context);
        ++array->count;
    }
    return true;
}

void qvarrayInitWithStorage(qvarray* array, const qvarrayCallbacks* callbacks, void** storage, uint32_t capacity)
{
    array->referenceCount = kBorrowedStorage;
    array->count = 0;
    array->retain = callbacks ? callbacks->retain : nullptr;
    array->release = callbacks ? callbacks->release : nullptr;
    array->elements = storage;
    array->capacity = storage ? capacity : 0;
}

void qvarrayDestroy(qvarray* array)
{
    if (array->referenceCount != -1 && array->referenceCount != kBorrowedStorage) {
        QVKERN_INTERNAL_ERROR("qvarrayDestroy of an array with reference count %d", array->referenceCount);
        return;
    }
    if (array->capacity == 0) {
        QVKERN_INTERNAL_ERROR("qvarrayDestroy of an array without storage");
        return;
    }
    releaseElements(array);
    freeStorage(array);
    array->capacity = 0;
    array->referenceCount = 0;
}

qvarray* qvarrayCreate(const qvarrayCallbacks* callbacks, uint32_t capacity)
{
    qvarray* array = allocateArray();
    return array ? onHeap(array, qvarrayInit(array, callbacks, capacity)) : nullptr;
}

qvarray* qvarrayCreateCopy(const qvarray* source)
{
    qvarray* array = allocateArray();
    return array ? onHeap(array, qvarrayInitCopy(array, source)) : nullptr;
}

qvarray* qvarrayCreateMapped(const qvarray* source, qvarrayCopyFunction copy, void* context)
{
    qvarray* array = allocateArray();
    return array ? onHeap(array, qvarrayInitMapped(array, source, copy, context)) : nullptr;
}

qvarray* qvarrayRetain(qvarray* array)
{
    int32_t before = KPI::OSIncrementAtomic(&array->referenceCount);
    if (before <= 0) {
        KPI::OSDecrementAtomic(&array->referenceCount);
        QVKERN_INTERNAL_ERROR("qvarrayRetain of an array with reference count %d", before);
    }
    return array;
}

void qvarrayRelease(qvarray* array)
{
    if (!array)
        return;
    int32_t before = KPI::OSDecrementAtomic(&array->referenceCount);
    if (before <= 0) {
        KPI::OSIncrementAtomic(&array->referenceCount);
        QVKERN_INTERNAL_ERROR("qvarrayRelease of an array with reference count %d", before);
        return;
    }
    if (before != 1)
        return;
    releaseElements(array);
    freeStorage(array);
    array->capacity = 0;
    qvkernFree(array, sizeof(qvarray));
}

bool qvarrayInsertAt(qvarray* array, void* element, uint32_t index)
{
    if (index >= array->count) {
        QVKERN_INTERNAL_ERROR("qvarrayInsertAt index %u at or beyond count %u", index, array->count);
        return false;
    }
    return store(array, element, index);
}

uint32_t qvarrayInsertSorted(qvarray* array, void* element, qvarrayComparison comparison)
{
    uint32_t lo = 0;
    uint32_t hi = array->count;
    uint32_t position = UINT32_MAX;
    while (lo != hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int r = comparison(element, array->elements[mid]);
        if (r < 0) {
            hi = mid;
        } else if (r > 0) {
            lo = mid + 1;
        } else {
            position = mid;
            break;
        }
    }
    if (position == UINT32_MAX)
        position = hi;
    bool stored = position < array->count ? qvarrayInsertAt(array, element, position)
                                          : store(array, element, array->count);
    return stored ? position : UINT32_MAX;
}

bool qvarrayAppend(qvarray* array, void* element)
{
    return store(array, element, array->count);
}

void qvarrayRemoveAll(qvarray* array)
{
    releaseElements(array);
}
