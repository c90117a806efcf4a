#pragma once
// The user clients of the service for the client types 37002 (daemon), 37003 (configuration app), 37004
// (agent) and 37009 (network monitor), and their table of 28 external methods.
//
// Every method makes its checks in a fixed order before it does anything, each answering its own code:
//   A  the extension shuts down (or the client terminates):        kIOReturnAborted (25, 26: kIOReturnNotReady)
//   U  the client has not answered its challenge:                   kIOReturnNotPermitted
//   T  the client's type is not the one the method is for:          kIOReturnNotPermitted
//   V  the calling process (the caller of this very call, not the opener) fails the peer check, its process
//      record lacks the verified bit, or it is not root for the daemon's type: kIOReturnNotPermitted, and
//      for methods 7, 8, 13 and 16 the client is no longer authenticated.
// No method answers success without having done its work, so a program that skipped the handshake sees
// the refusal.
//
// Handshake: method 9 gives a fresh random challenge (kept only when the caller passes V; otherwise the
// client keeps another random value, so no answer can match); method 13 takes MD5 over the challenge and the
// constant of the client's type (FWKSettings.h). The session secret (19 creates it once per load, 18 gives
// it out) and the connection-name seed (set from the random generator when the daemon authenticates) are
// random. Methods 6 and 25 block the calling thread only; a terminating client interrupts its own blocked
// calls, and the stop of a configuration or agent client wakes the waiters of its type.

#include "FWKernelInterface.h"

#include "iokit/UserClient.h"
#include "kernel/Locks.h"
#include "kernel/ThreadContext.h"

#include <cstdint>

namespace IO {
class NotificationPort;
}

class IORegistryDescriptorC1 : public IO::UserClient {
public:
    bool initWithTask(KPI::task_t owningTask, void* securityID, uint32_t type,
                      const IO::Properties* properties = nullptr) override;
    bool start(IO::Service* provider) override;
    void stop(IO::Service* provider) override;
    bool terminate(IO::IOOptionBits options = 0) override;
    IOReturn externalMethod(uint32_t selector, IO::ExternalMethodArguments* arguments,
                            const IO::ExternalMethodDispatch* dispatch = nullptr, IO::Object* target = nullptr,
                            void* reference = nullptr) override;
    IOReturn clientClose() override;
    IO::Service* getService() override;

    virtual IOReturn waitForEvent(uint64_t* result);
    virtual void getChallenge(uint8_t challenge[kFWKChallengeSize]);
    virtual IOReturn answerChallenge(const uint8_t answer[kFWKChallengeSize]);
    virtual IOReturn copySessionSecret(uint8_t secret[kFWKSessionSecretSize]);
    virtual IOReturn copySocketList(const void* request, uint32_t requestSize);
    virtual IOReturn uploadRuleTables(const void* upload, uint32_t uploadSize);
    virtual IOReturn replaceExecutableRuleTables(const void* replacement, uint32_t replacementSize);
    virtual IOReturn getProcessInfo(const FWKProcessInfoRequest* request, FWKTaskInfo* reply);
    virtual IOReturn setMonitorInterest(uint64_t on);
    virtual IOReturn processExists(uint64_t pid);
    virtual IOReturn waitForUnattributedProcesses(void* out, uint32_t* outSize);
    virtual IOReturn setResponsibleProcesses(const void* in, uint32_t inSize);
    virtual uint32_t clientPID();

    // The 29 dispatch entries (counts and sizes that the base checks before a method runs).
    static const IO::ExternalMethodDispatch* methodTable();

    uint32_t verifiedClientType() const { return m_clientType; }
    bool isAuthenticated() const { return __atomic_load_n(&m_authenticated, __ATOMIC_SEQ_CST) != 0; }
    bool isTerminating() const { return __atomic_load_n(&m_terminating, __ATOMIC_SEQ_CST) != 0; }

protected:
    ~IORegistryDescriptorC1() override = default;

    // Checks.
    bool shuttingDownOrTerminating() const;
    bool callerPasses(bool full, bool deauthenticate);
    void deauthenticate() { __atomic_store_n(&m_authenticated, 0u, __ATOMIC_SEQ_CST); }
    void setAuthenticated() { __atomic_store_n(&m_authenticated, 1u, __ATOMIC_SEQ_CST); }
    bool matchesChallenge(const uint8_t answer[kFWKChallengeSize]);

    // Blocking calls register their thread, so that terminate can interrupt them.
    bool enterWait();
    void leaveWait();
    void interruptWaiters();

    IO::Service* m_provider = nullptr;
    uint32_t m_clientType = 0;
    uint32_t m_clientPID = 0;
    volatile uint32_t m_terminating = 0;
    volatile uint32_t m_authenticated = 0;
    uint8_t m_challenge[kFWKChallengeSize] = {};
    uint32_t m_seenWakes = 0; // UI-attention wakes this client's waits have seen

private:
    friend struct FWKUserClientMethods;
    static constexpr int kMaximumWaiters = 16;
    KPI::lck_mtx_t m_waitersLock;
    KPI::thread_t m_waiters[kMaximumWaiters] = {};
};

// Configuration app (37003) and agent (37004).
class IORegistryDescriptorC2 : public IORegistryDescriptorC1 {
public:
    void stop(IO::Service* provider) override;
};

// Daemon (37002).
class IORegistryDescriptorC3 : public IORegistryDescriptorC1 {
public:
    bool initWithTask(KPI::task_t owningTask, void* securityID, uint32_t type,
                      const IO::Properties* properties = nullptr) override;
    IOReturn registerNotificationPort(IO::NotificationPort* port, uint32_t type, uint32_t refCon) override;
    void stop(IO::Service* provider) override;
    IOReturn answerChallenge(const uint8_t answer[kFWKChallengeSize]) override;
    IOReturn copySessionSecret(uint8_t secret[kFWKSessionSecretSize]) override;
    IOReturn uploadRuleTables(const void* upload, uint32_t uploadSize) override;
    IOReturn replaceExecutableRuleTables(const void* replacement, uint32_t replacementSize) override;
    IOReturn waitForUnattributedProcesses(void* out, uint32_t* outSize) override;
    IOReturn setResponsibleProcesses(const void* in, uint32_t inSize) override;
};

// Network monitor (37009).
class IORegistryDescriptorC4 : public IORegistryDescriptorC1 {
public:
    bool start(IO::Service* provider) override;
    bool terminate(IO::IOOptionBits options = 0) override;
    IOReturn waitForEvent(uint64_t* result) override;
    IOReturn answerChallenge(const uint8_t answer[kFWKChallengeSize]) override;
    IOReturn copySocketList(const void* request, uint32_t requestSize) override;
    IOReturn getProcessInfo(const FWKProcessInfoRequest* request, FWKTaskInfo* reply) override;
    IOReturn setMonitorInterest(uint64_t on) override;
    virtual void setInterested(bool interested);

    uint32_t monitorBit() const { return m_monitorBit; }

protected:
    void free() override;

private:
    uint32_t m_monitorBit = 0;
    uint8_t* m_socketListBuffer = nullptr;
    uint32_t m_socketListBufferSize = 0;
    uint32_t m_interested = 0;
    bool m_bitTaken = false;
};

// The largest socket-list buffer a monitor may ask for.
inline constexpr uint32_t kFWKSocketListMaximumSize = 8u << 20;

// Set-up and tear-down of what the user clients share (the kernel message sender, the daemon's port).
void FWKUserClientsStart();
void FWKUserClientsStop();
