// What the strings at the top of a process's stack say it runs: the process writes that memory itself. The
// input is the selector byte (which launcher name the process has, and the kernel release that decides how
// the strings are found) and the bytes that end at the stack top.

#include "FuzzSupport.h"

#include "FWKStateBlock.h"
#include "procStuff.h"

#include "kernel/BootArgs.h"
#include "kernel/sim/SimProcess.h"
#include "kernel/sim/SimProcessWorld.h"

#include <cstring>
#include <vector>

namespace {

constexpr pid_t kPID = 700;
constexpr KPI::user_addr_t kStackTop = 0x7fff5fc00000ull;
// Bounded so that an input stays fast; the extension reads at most about 1 MiB below the top.
constexpr size_t kMaximumStack = 64 * 1024;
const char* const kNames[] = {"java", "LaunchCFMApp", "DashboardClient", "JavaApplicationS", "launchproxy", "tool"};

KPI::SimProcessWorld* g_world;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    g_world = new KPI::SimProcessWorld;
    FWKMallocTagCreate();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const size_t length = size - 1 < kMaximumStack ? size - 1 : kMaximumStack;
    KPI::BootArgs::setDarwinRelease(selector & 0x80 ? "15.6.0" : "14.5.0");
    KPI::SimProcessSpec spec;
    spec.pid = kPID;
    spec.name = kNames[(selector & 0x7f) % (sizeof kNames / sizeof kNames[0])];
    spec.is64 = !(selector & 0x40);
    KPI::SimProcess* p = g_world->spawn(spec);
    if (length)
        p->mapMemory((spec.is64 ? kStackTop : 0xc0000000ull) - length, std::vector<uint8_t>(data + 1, data + 1 + length));
    char key[2100];
    bool forcedApplication = false;
    bool fromArguments = false;
    const int32_t keyLength = FWKRecoverProcessKey(p, key, int32_t(sizeof key), &forcedApplication, &fromArguments);
    if (keyLength < 0 || keyLength > int32_t(sizeof key))
        abort();
    return 0;
}
