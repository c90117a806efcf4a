#pragma once
// Joins the daemon's parts: the controller's start-up steps, the client sessions' messages and the hooks of
// the rule store, the pending connections, the users and agents, the profiles and networks, the DNS cache
// and the process watch all point at each other here, once, before the controller starts. The parts
// themselves know only their own hooks, so each can be tested alone.

class FWDDaemon;
class FWDPendingRequestProcessor;
class FWDProfileSwitching;

// Fills every hook; the objects it makes (pending-connection processor, profile switching, sniffers) live
// as long as the process.
void FWDWireDaemonParts(FWDDaemon& daemon);

// The parts the wiring made (nullptr before FWDWireDaemonParts).
FWDPendingRequestProcessor* FWDSharedPendingRequestProcessor();
FWDProfileSwitching* FWDSharedProfileSwitching();
