#pragma once
// What the memory benchmarks read of a process: fields of /proc/<pid>/status (resident size, its peak), a new
// start of the peak, and this process's heap in use.

#include <malloc.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace fwbench {

// A field of the process's status ("VmRSS", "VmHWM") in bytes; pid 0 is this process. -1 when unreadable.
inline double statusBytes(pid_t pid, const std::string& field)
{
    std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::atof(line.c_str() + field.size() + 1) * 1024;
    return -1;
}

// The process's peak (VmHWM) starts again from its resident size now; pid 0 is this process.
inline bool resetPeak(pid_t pid)
{
    std::ofstream refs(pid ? "/proc/" + std::to_string(pid) + "/clear_refs" : std::string("/proc/self/clear_refs"));
    refs << "5\n";
    refs.flush();
    return bool(refs);
}

inline size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace fwbench
