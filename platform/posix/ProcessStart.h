#pragma once
// When a process started, as the kernel counts it: clock ticks since boot (field 22 of /proc/<pid>/stat).
// With the process id it names one process for good: a reused id comes with another start time. polkit
// names a subject by both, and a record of a process is checked against it.

#include <sys/types.h>

#include <ctime>

namespace Posix {

// The start time of process `pid` in clock ticks since boot; -1 when it cannot be read (no such process).
long long processStartTicks(pid_t pid);
// The same as a wall-clock second (the boot time plus the ticks); -1 when unknown.
time_t processStartSecond(pid_t pid);

// The peer process of a connected Unix socket and its start time, taken while the kernel still holds that
// very process: through its pidfd (SO_PEERPIDFD, or one opened for the credentials' pid), alive after the
// start time was read. Answers false (and leaves the outputs as they were) when the peer cannot be named
// that surely (gone, or its id already reused).
bool peerProcessStart(int socket, pid_t pid, long long* startTicks);

} // namespace Posix
