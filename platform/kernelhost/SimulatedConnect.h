#pragma once
// Simulated outgoing connects inside the kernel host: a TCP socket of the simulated network, made and
// connected on a thread acting for a running process, so the loaded extensions' socket filters decide it as
// they would a connect of that process (holding it while undecided). The outcome goes to the kernel log.

#include <string>

namespace KPI {
class SimNetwork;
}

namespace KernelHost {

// `argument` is "PID ADDRESS PORT". Answers 0 and "connect N" once the connect has started, or an error number
// and a message for an argument that does not parse or a process that does not exist.
int simulateConnect(KPI::SimNetwork& network, const std::string& argument, std::string* message);

} // namespace KernelHost
