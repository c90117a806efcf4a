#include "qvkern.h"

#include "kernel/Atomic.h"
#include "kernel/KernelLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
KPI::OSMallocTag g_tag = nullptr;
}

void qvkernSetMallocTag(KPI::OSMallocTag tag)
{
    __atomic_store_n(&g_tag, tag, __ATOMIC_SEQ_CST);
}

KPI::OSMallocTag qvkernMallocTag()
{
    return __atomic_load_n(&g_tag, __ATOMIC_SEQ_CST);
}

void* qvkernAlloc(uint32_t size)
{
    KPI::OSMallocTag tag = qvkernMallocTag();
    return tag ? KPI::OSMalloc(size, tag) : nullptr;
}

void qvkernFree(void* address, uint32_t size)
{
    if (address)
        KPI::OSFree(address, size, qvkernMallocTag());
}

void qvkernInternalError(const char* file, int line, const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    const char* base = file;
    for (const char* p = file; *p; ++p)
        if (*p == '/')
            base = p + 1;
    KPI::IOLog("%s:%d internal error: %s\n", base, line, text);
#ifndef NDEBUG
    std::abort();
#endif
}
