// Process path recovery: the kernel-structure discovery and the reading of the exec strings (procStuff.h).

#include "FWKLog.h"
#include "FWKStateBlock.h"
#include "procStuff.h"

#include "kernel/Atomic.h"
#include "kernel/BootArgs.h"
#include "kernel/Malloc.h"
#include "kernel/UserMemory.h"

#include <cstring>

namespace {

volatile uint32_t g_taskPointerIndex = 0; // word index + 1; 0 until found
pid_t g_calibrationPID = 0;
KPI::vnode_t g_calibrationVnode = nullptr; // compared, never followed
int g_failedCalibrations = 0;

uint64_t word(const uint8_t* image, size_t index, bool is64)
{
    if (is64) {
        uint64_t v;
        std::memcpy(&v, image + index * 8, 8);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, image + index * 4, 4);
    return v;
}

} // namespace

void FWKDiscoverTaskPointerIndex()
{
    if (KPI::OSReadAtomic(&g_taskPointerIndex))
        return;
    KPI::proc_t self = KPI::current_proc();
    size_t length = 0;
    const uint8_t* image = KPI::proc_structure(self, &length);
    if (!image)
        return; // the kernel layer answers the task directly
    const uint64_t task = uint64_t(uintptr_t(KPI::current_task()));
    for (size_t i = 0; i < 128 && (i + 1) * 8 <= length; ++i)
        if (word(image, i, true) == task) {
            KPI::OSWriteAtomic(&g_taskPointerIndex, uint32_t(i + 1));
            return;
        }
    FWKLog("task pointer not found in the structure of pid %d\n", KPI::proc_pid(self));
}

KPI::IOReturn FWKReadTaskMemory(KPI::user_addr_t address, void* buffer, uint32_t length, pid_t pid)
{
    KPI::proc_t p = KPI::proc_find(pid);
    if (!p)
        return KPI::kIOReturnError;
    KPI::task_t task = KPI::proc_task(p);
    if (const uint32_t index = KPI::OSReadAtomic(&g_taskPointerIndex)) {
        size_t size = 0;
        const uint8_t* image = KPI::proc_structure(p, &size);
        if (image && size_t(index) * 8 <= size)
            task = reinterpret_cast<KPI::task_t>(uintptr_t(word(image, index - 1, true)));
    }
    if (!KPI::task_is_live(task)) {
        FWKLog("no task for pid %d\n", pid);
        KPI::proc_rele(p);
        return KPI::kIOReturnError;
    }
    KPI::task_reference(task);
    KPI::IOReturn result = KPI::kIOReturnVMError;
    KPI::IOMemoryDescriptor* memory = KPI::IOMemoryDescriptor::withAddressRange(address, length, KPI::kIODirectionIn, task);
    if (!memory) {
        FWKLog("no memory descriptor for pid %d (Darwin %d)\n", pid, KPI::version_major);
        result = KPI::kIOReturnNoMemory;
    } else {
        const KPI::IOReturn prepared = memory->prepare(KPI::kIODirectionIn);
        if (prepared != KPI::kIOReturnSuccess) {
            FWKLog("memory of pid %d not readable (0x%x)\n", pid, unsigned(prepared));
        } else {
            if (memory->readBytes(0, buffer, length) == length)
                result = KPI::kIOReturnSuccess;
            memory->complete(KPI::kIODirectionIn);
        }
        memory->release();
    }
    KPI::task_deallocate(task);
    KPI::proc_rele(p);
    return result;
}

void FWKCalibrateTextFieldIndex(KPI::proc_t p, KPI::vnode_t vp)
{
    FWKStateBlock* state = gFWKState;
    if (!state || !p || state->procTextFieldIndex != 0)
        return;
    if (g_failedCalibrations > 5) {
        FWKLog("executable position in the process structure unknown\n");
        return;
    }
    if (g_calibrationPID > 0) {
        KPI::proc_t earlier = KPI::proc_find(g_calibrationPID);
        if (!earlier) {
            FWKLog("notice: calibration process %d is gone\n", g_calibrationPID);
            g_failedCalibrations = 0;
        } else {
            size_t length = 0;
            const uint8_t* image = KPI::proc_structure(earlier, &length);
            size_t found = 0;
            for (size_t i = 0; image && i < 128 && (i + 1) * 8 <= length; ++i)
                if (word(image, i, true) == uint64_t(uintptr_t(g_calibrationVnode))) {
                    found = i + 1;
                    break;
                }
            KPI::proc_rele(earlier);
            if (found >= 3) { // the vnode at word i >= 2: the stack top is the word before it
                state->procTextFieldIndex = found - 2;
                return;
            }
            if (!found)
                FWKLog("executable not found in the structure of pid %d\n", g_calibrationPID);
            ++g_failedCalibrations;
        }
    }
    g_calibrationPID = KPI::proc_pid(p);
    g_calibrationVnode = vp;
}

namespace {

inline bool printable(uint8_t c) { return c > 31; }

// The strings after `at` in the window, NUL separated: the next one (or null when it leaves the window).
const char* nextString(const uint8_t* window, size_t size, const char* at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(at);
    const uint8_t* end = window + size;
    while (p < end && *p)
        ++p;
    if (p >= end - 1)
        return nullptr;
    return reinterpret_cast<const char*>(p + 1);
}

// The executable path in one window of the stack; null when none.
const char* findExecutablePath(const uint8_t* window, size_t size, KPI::user_addr_t base, bool is64)
{
    const size_t wordSize = is64 ? 8 : 4;
    static const char kPrefix[] = "executable_path=";
    const size_t prefixLength = sizeof kPrefix - 1;
    for (size_t offset = (size / wordSize) * wordSize; offset >= 2 * wordSize; offset -= wordSize) {
        const size_t at = offset - wordSize; // candidate word
        const uint64_t value = is64 ? word(window + at, 0, true) : word(window + at, 0, false);
        const uint64_t previous = is64 ? word(window + at - wordSize, 0, true) : word(window + at - wordSize, 0, false);
        const KPI::user_addr_t self = base + at;
        if (value == self || previous != 0 || value <= self || value >= base + size)
            continue;
        const size_t target = size_t(value - base);
        if (KPI::version_major >= 15) {
            if (target + 32 > size)
                continue;
            const bool near = value - self < 24;
            const size_t prefixAt = near ? target : (target >= 16 ? target - 16 : target);
            for (size_t candidate : {target, prefixAt, near ? target + 16 : target}) {
                if (candidate + prefixLength < size
                    && std::memcmp(window + candidate, kPrefix, prefixLength) == 0)
                    return reinterpret_cast<const char*>(window + candidate + prefixLength);
            }
        } else {
            if (value - self > (is64 ? 40u : 20u) || (value % wordSize) != 0 || target < wordSize)
                continue;
            if ((is64 ? word(window + target - wordSize, 0, true) : word(window + target - wordSize, 0, false)) != 0)
                continue;
            if (printable(window[target]))
                return reinterpret_cast<const char*>(window + target);
        }
    }
    return nullptr;
}

int32_t copyKey(char* key, int32_t capacity, const char* prefix, const char* text, const uint8_t* end)
{
    int32_t n = 0;
    for (const char* s = prefix; *s && n < capacity; ++s)
        key[n++] = *s;
    const int32_t limit = 1025 - int32_t(std::strlen(prefix));
    int32_t taken = 0;
    for (const char* s = text; s && reinterpret_cast<const uint8_t*>(s) < end && *s && n < capacity && taken < limit; ++s, ++taken)
        key[n++] = *s;
    return taken == 0 ? 0 : n;
}

} // namespace

int32_t FWKRecoverProcessKey(KPI::proc_t p, char* key, int32_t capacity, bool* forcedApplication)
{
    if (forcedApplication)
        *forcedApplication = false;
    if (!p || !key || capacity <= 0)
        return 0;
    const pid_t pid = KPI::proc_pid(p);
    if (pid == 0) {
        static const char kKernel[] = "/mach_kernel";
        const int32_t n = int32_t(sizeof kKernel - 1) < capacity ? int32_t(sizeof kKernel - 1) : capacity;
        std::memcpy(key, kKernel, size_t(n));
        return n;
    }
    char name[33] = {};
    p->name(name, sizeof name);
    const bool is64 = KPI::proc_is64bit(p);
    KPI::user_addr_t stackTop = is64 ? 0x7fff5fc00000ull : 0xc0000000ull;
    FWKStateBlock* state = gFWKState;
    size_t imageLength = 0;
    const uint8_t* image = KPI::proc_structure(p, &imageLength);
    if (state && state->procTextFieldIndex && image && (state->procTextFieldIndex + 1) * 8 <= imageLength)
        stackTop = word(image, size_t(state->procTextFieldIndex), true);
    const bool java = std::strcmp(name, "java") == 0;
    const uint32_t block = java ? 256u << 10 : 4096u;
    const uint32_t bufferSize = 2 * block;
    auto* buffer = static_cast<uint8_t*>(KPI::OSMalloc(bufferSize, FWKMallocTag()));
    int32_t length = 0;
    if (!buffer) {
        FWKLog("no memory to recover the executable of %s (%d)\n", name, pid);
    } else {
        const uint32_t maximumReads = 4 * ((256u << 10) / block);
        for (uint32_t read = 0; read <= maximumReads && stackTop >= (read + 1) * uint64_t(block); ++read) {
            const uint32_t span = read == 0 ? block : 2 * block;
            const KPI::user_addr_t base = stackTop - uint64_t(read + 1) * block;
            if (FWKReadTaskMemory(base, buffer, span, pid) != KPI::kIOReturnSuccess) {
                FWKLog("stack of %s (%d) unreadable\n", name, pid);
                break;
            }
            const char* path = findExecutablePath(buffer, span, base, is64);
            if (!path)
                continue;
            const uint8_t* end = buffer + span;
            const char* chosen = path;
            const char* prefix = "";
            if (std::strcmp(name, "LaunchCFMApp") == 0) {
                chosen = nextString(buffer, span, nextString(buffer, span, path) ? nextString(buffer, span, path) : path);
                if (forcedApplication)
                    *forcedApplication = true;
            } else if (java) {
                prefix = "java.";
                const char* s = nextString(buffer, span, path);
                s = s ? nextString(buffer, span, s) : nullptr; // after the launcher's own name
                chosen = nullptr;
                while (s) {
                    if (std::strcmp(s, "-cp") == 0 || std::strcmp(s, "-classpath") == 0) {
                        s = nextString(buffer, span, s);
                        s = s ? nextString(buffer, span, s) : nullptr;
                    } else if (std::strcmp(s, "-jar") == 0) {
                        chosen = nextString(buffer, span, s);
                        break;
                    } else if (s[0] == '-') {
                        s = nextString(buffer, span, s);
                    } else {
                        chosen = s;
                        break;
                    }
                }
            } else if (std::strcmp(name, "DashboardClient") == 0) {
                if (forcedApplication)
                    *forcedApplication = true;
            } else if (std::strcmp(name, "JavaApplicationS") == 0) {
                chosen = nextString(buffer, span, path);
            } else if (std::strcmp(name, "launchproxy") == 0) {
                const char* next = nextString(buffer, span, path);
                chosen = next ? nextString(buffer, span, next) : nullptr;
            }
            length = copyKey(key, capacity, prefix, chosen, end);
            if (length == 0) {
                length = copyKey(key, capacity, prefix, name[0] ? name : nullptr, reinterpret_cast<const uint8_t*>(name + 16));
                if (length > int32_t(std::strlen(prefix)) + 15)
                    length = int32_t(std::strlen(prefix)) + 15;
                FWKLog("%s (%d): no program in its arguments, keyed by its name\n", name, pid);
            }
            break;
        }
        KPI::OSFree(buffer, bufferSize, FWKMallocTag());
    }
    if (length == 0) {
        FWKLog("executable of %s (%d) not found on its stack\n", name, pid);
        const int32_t n = int32_t(std::strlen(name)) < capacity ? int32_t(std::strlen(name)) : capacity;
        std::memcpy(key, name, size_t(n));
        length = n;
    }
    return length;
}
