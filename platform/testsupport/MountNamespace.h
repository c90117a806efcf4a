#pragma once
// Tests of a program that must cope with the file systems it finds: a process (a child about to exec the
// program) in a mount namespace of its own, where what the test takes away is gone for it alone.

#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace fwtest {

// Leaves the calling process in a mount namespace of its own without any cgroup v2 mount (as under
// `ip netns exec`, which mounts a fresh /sys); false when that cannot be made (it needs CAP_SYS_ADMIN).
inline bool unmountCgroupHierarchy()
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    std::ifstream mounts("/proc/self/mountinfo");
    std::vector<std::string> points;
    for (std::string line; std::getline(mounts, line);) {
        // "<id> <parent> <dev> <root> <mount point> <options> [optional...] - <type> <source> <options>"
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        points.push_back(point);
    }
    for (const std::string& point : points) {
        if (umount2(point.c_str(), MNT_DETACH) != 0)
            return false;
    }
    return true;
}

} // namespace fwtest
