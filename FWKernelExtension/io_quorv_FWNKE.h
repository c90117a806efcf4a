#pragma once
// The kernel extension's service. It owns the extension's global state, brings the other parts up and down
// in a fixed order, runs the 5-second housekeeping timer and refuses to be terminated. It installs nothing on
// kernels newer than Darwin 16 or when booted with "-x": init still succeeds, probe refuses the match.
//
// The life-cycle methods are those of an IOService, called one at a time by whoever loads the extension.
// The user clients that newUserClient makes are built elsewhere; this class offers the rest.

#include "kernel/IOTimerEventSource.h"
#include "kernel/IOWorkLoop.h"
#include "kernel/Kauth.h"
#include "kernel/Locks.h"

#include <cstdint>
#include <map>
#include <string>

class io_quorv_FWNKE {
public:
    using Properties = std::map<std::string, std::string>;

    io_quorv_FWNKE() = default;
    virtual ~io_quorv_FWNKE() = default;
    io_quorv_FWNKE(const io_quorv_FWNKE&) = delete;
    io_quorv_FWNKE& operator=(const io_quorv_FWNKE&) = delete;

    virtual bool init(const Properties* properties = nullptr);
    virtual io_quorv_FWNKE* probe(void* provider, int32_t* score);
    virtual bool start(void* provider);
    virtual void stop(void* provider);
    virtual bool terminate(uint32_t options = 0); // always refused
    virtual bool finalize(uint32_t options);
    virtual void free();

    bool isStarted() const { return m_started; }
    bool isRegistered() const { return m_registered; } // registerService was called
    KPI::IOTimerEventSource* housekeepingTimer() const { return m_housekeepingTimer; }

    // The extension's code leaves memory: the global flags of this load are forgotten, and what a disabled
    // instance left set up is torn down.
    static void moduleStop();
    // True while the extension is set up (not inert, not disabled).
    static bool isSetUp();
    static uint32_t housekeepingTicks();

private:
    static void housekeeping(void* owner, KPI::IOTimerEventSource* sender);
    static void tearDown();

    bool m_started = false;
    KPI::IOWorkLoop* m_workLoop = nullptr;
    KPI::IOTimerEventSource* m_housekeepingTimer = nullptr;
    bool m_registered = false;
};
