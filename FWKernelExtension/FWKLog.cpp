#include "FWKLog.h"

#include "FWKernelInterface.h"

#include "kernel/KernelLog.h"

#include <cstdarg>
#include <cstdio>

void FWKLog(const char* format, ...)
{
    char text[1024];
    int prefix = std::snprintf(text, sizeof text, "FW(%d) ", kFWKBuildNumber);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text + prefix, sizeof text - size_t(prefix), format, arguments);
    va_end(arguments);
    KPI::IOLog("%s", text);
}
