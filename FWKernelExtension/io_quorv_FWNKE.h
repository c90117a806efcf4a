#pragma once
// The kernel extension's service. It owns the extension's global state, brings the other parts up and down
// in a fixed order, runs the 5-second housekeeping timer and refuses to be terminated. It installs nothing on
// kernels newer than Darwin 16 or when booted with "-x": init still succeeds, probe refuses the match.
//
// The life-cycle methods are those of an IO::Service, called one at a time by whoever loads the extension
// (the kernel host through the extension's start and stop entries, or a test). Once started it registers
// under its class name, io_quorv_FWNKE, which is how clients find it. newUserClient makes the user clients
// (FWKUserClient.h), verifying the calling process on the way (kIOReturnNotPermitted when it fails).

#include "iokit/Service.h"
#include "kernel/IOTimerEventSource.h"
#include "kernel/IOWorkLoop.h"
#include "kernel/Kauth.h"
#include "kernel/Locks.h"

#include <cstdint>

inline constexpr const char* kFWKServiceName = "io_quorv_FWNKE";

class io_quorv_FWNKE : public IO::Service {
public:
    using Properties = IO::Properties;

    io_quorv_FWNKE() { setName(kFWKServiceName); }

    bool init(const Properties* properties = nullptr) override;
    io_quorv_FWNKE* probe(IO::Service* provider, int32_t* score) override;
    bool start(IO::Service* provider) override;
    void stop(IO::Service* provider) override;
    bool terminate(IO::IOOptionBits options = 0) override; // always refused
    bool finalize(IO::IOOptionBits options) override;
    // Creates, verifies (initWithTask), attaches and starts the user client of `type`.
    IOReturn newUserClient(KPI::task_t owningTask, void* securityID, uint32_t type, const Properties* properties,
                           IO::UserClient** handler) override;

    bool isStarted() const { return m_started; }
    bool isRegistered() const { return m_registered; } // registerService was called
    bool isFinalized() const { return m_finalized; }   // the last finalize agreed
    KPI::IOTimerEventSource* housekeepingTimer() const { return m_housekeepingTimer; }

    // The extension's code leaves memory: the global flags of this load are forgotten, and what a disabled
    // instance left set up is torn down.
    static void moduleStop();
    // True while the extension is set up (not inert, not disabled).
    static bool isSetUp();
    static uint32_t housekeepingTicks();

protected:
    ~io_quorv_FWNKE() override = default;
    // The last release: tears the extension's state down, then the base frees the object.
    void free() override;

private:
    static void housekeeping(void* owner, KPI::IOTimerEventSource* sender);
    static void tearDown();

    bool m_started = false;
    KPI::IOWorkLoop* m_workLoop = nullptr;
    KPI::IOTimerEventSource* m_housekeepingTimer = nullptr;
    bool m_registered = false;
    bool m_finalized = false;
};
