#pragma once
// The processes a group of workflows starts: each with its output in a log file and the environment it is
// given, ended with the test process even when that crashes (a parent-death signal), and everything below the
// test process (also what a bus or a program started by itself) ended when the group ends.

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace fwshipped {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts `argv` (argv[0] a path) with standard output and errors appended to `logPath` and the process's
// environment changed by `environment` (an empty value removes the variable); `extraFd`, when not -1, is the
// child's descriptor 3. Answers the process id (-1 when it could not be started).
pid_t launch(const std::vector<std::string>& argv, const std::string& logPath, const Environment& environment = {},
             int extraFd = -1);

// Whether the process ended (it is then reaped).
bool hasEnded(pid_t pid);
// Waits at most `seconds` for the process to end by itself; answers its exit status (128 + signal), -1 when
// it still runs.
int waitForEnd(pid_t pid, double seconds);
// Asks it to end (SIGTERM), waits at most `seconds`, then kills it; answers the exit status.
int endProcess(pid_t pid, double seconds = 5);

// Makes the test process the reaper of every process its children leave behind, so that `endDescendants`
// finds them. Once, before anything is started.
void adoptOrphans();
// Ends every process below the test process: asked first, killed after a bound.
void endDescendants();
// The processes (of anyone) whose executable is `path`.
std::vector<pid_t> processesRunning(const std::string& path);

// Asks `done` every 20 ms until it answers true or `seconds` passed; answers its last answer.
bool pollUntil(const std::function<bool()>& done, double seconds);

// Every line of a file, "" when it cannot be read.
std::string fileText(const std::string& path);

} // namespace fwshipped
