#pragma once
// Shared ground of the kernel support library: the OSMalloc tag every container allocates from, and the
// handling of broken internal invariants.
//
// The tag belongs to the kernel extension (it creates and frees it); the library only borrows it. Until a
// tag is set, allocations fail (answer null) like an exhausted tag would.
//
// A broken invariant stops the platform's kernel. Here it stops a debug build (abort, so the fault is caught
// where it happens) and is logged in every other build, where the kernel host must keep running: the caller
// then refuses the operation that found the fault.

#include "kernel/Malloc.h"

#include <cstdint>

void qvkernSetMallocTag(KPI::OSMallocTag tag);
KPI::OSMallocTag qvkernMallocTag();

void* qvkernAlloc(uint32_t size); // null when the tag is missing or exhausted
void qvkernFree(void* address, uint32_t size);

// Logs "<file>:<line> internal error: <text>" to the kernel log; aborts in debug builds.
void qvkernInternalError(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

#define QVKERN_INTERNAL_ERROR(...) qvkernInternalError(__FILE__, __LINE__, __VA_ARGS__)
