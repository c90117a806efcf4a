#pragma once
// The extension loaded on the simulator with the product's four client programs installed and executed:
// each is a signed executable named "Ferrowall ..." whose digest the settings file names, so it may open a
// user client of its type. Clients open and call through IOKitLib's functions over the in-process transport,
// each call acting for the program's simulated process.

#include "KextScenario.h"
#include "SignedPrograms.h"

#include "FWKSettings.h"
#include "FWKUserClient.h"

#include "iokit/DirectTransport.h"
#include "iokit/user/IOKitLib.h"
#include "iokit/user/Transport.h"
#include "kernel/Crypto.h"

#include <map>

namespace uctest {

using namespace kexttest;

constexpr pid_t kFWDaemonPID = 700;
constexpr pid_t kFWConfigurationPID = 701;
constexpr pid_t kFWAgentPID = 702;
constexpr pid_t kFWMonitorPID = 703;
inline const char* kFWDaemonPath = "/Library/PrivilegedHelperTools/Ferrowall Daemon";
inline const char* kFWConfigurationPath = "/Applications/Ferrowall.app/Contents/MacOS/Ferrowall Configuration";
inline const char* kFWAgentPath = "/Applications/Ferrowall.app/Contents/Resources/Ferrowall Agent";
inline const char* kFWMonitorPath = "/Applications/Ferrowall Monitor.app/Contents/MacOS/Ferrowall Monitor";
inline std::vector<uint8_t> answerFor(const uint8_t* challenge, uint32_t type)
{
    const uint8_t* constant =
        type == kFWKClientTypeMonitor ? kFWKDefaultMonitorChallengeConstant : kFWKDefaultChallengeConstant;
    KPI::MD5_CTX c;
    KPI::MD5Init(&c);
    KPI::MD5Update(&c, challenge, 16);
    KPI::MD5Update(&c, constant, 16);
    std::vector<uint8_t> d(16);
    KPI::MD5Final(d.data(), &c);
    return d;
}

// One opened user client, calling as its process.
struct Client {
    io_connect_t connect = IO_OBJECT_NULL;
    pid_t pid = 0;
    uint32_t type = 0;

    kern_return_t call(uint32_t selector, std::vector<uint64_t> in = {}, const void* inStruct = nullptr,
                       size_t inSize = 0, uint64_t* out = nullptr, uint32_t outCount = 0, void* outStruct = nullptr,
                       size_t* outSize = nullptr) const
    {
        KPI::ThreadContext::ProcessScope scope(pid);
        uint32_t count = outCount;
        return IOConnectCallMethod(connect, selector, in.empty() ? nullptr : in.data(), uint32_t(in.size()), inStruct,
                                   inSize, out, out ? &count : nullptr, outStruct, outSize);
    }
    kern_return_t scalarOut(uint32_t selector, uint64_t* value) const { return call(selector, {}, nullptr, 0, value, 1); }
    kern_return_t structOut(uint32_t selector, void* out, size_t size) const
    {
        size_t s = size;
        return call(selector, {}, nullptr, 0, nullptr, 0, out, &s);
    }
    kern_return_t structIn(uint32_t selector, const void* in, size_t size) const
    {
        return call(selector, {}, in, size);
    }
    kern_return_t handshake() const
    {
        uint8_t challenge[16];
        if (kern_return_t r = structOut(kFWKMethodGetChallenge, challenge, sizeof challenge))
            return r;
        const std::vector<uint8_t> answer = answerFor(challenge, type);
        return structIn(kFWKMethodAuthenticate, answer.data(), answer.size());
    }
    kern_return_t close()
    {
        KPI::ThreadContext::ProcessScope scope(pid);
        const kern_return_t r = IOServiceClose(connect);
        connect = IO_OBJECT_NULL;
        return r;
    }
};

class UserClientFixture : public KextFixture {
protected:
    struct Program {
        pid_t pid;
        const char* path;
        uint32_t type;
        uid_t uid;
        const char* settingsKey;
    };
    static constexpr Program kPrograms[] = {
        {kFWDaemonPID, "/Library/PrivilegedHelperTools/Ferrowall Daemon", kFWKClientTypeDaemon, 0, "DaemonDigest"},
        {kFWConfigurationPID, "/Applications/Ferrowall.app/Contents/MacOS/Ferrowall Configuration",
         kFWKClientTypeConfiguration, 501, "ConfigurationDigest"},
        {kFWAgentPID, "/Applications/Ferrowall.app/Contents/Resources/Ferrowall Agent", kFWKClientTypeAgent, 501,
         "AgentDigest"},
        {kFWMonitorPID, "/Applications/Ferrowall Monitor.app/Contents/MacOS/Ferrowall Monitor",
         kFWKClientTypeMonitor, 501, "MonitorDigest"},
    };

    void SetUp() override
    {
        loadOnSetUp = false;
        KextFixture::SetUp();
        std::string settings = "# test settings\n";
        for (const Program& p : kPrograms) {
            const std::vector<uint8_t> bytes = programBytes(p.path);
            settings += std::string(p.settingsKey) + " " + digestOf(bytes) + "\n";
            KPI::SimExecutable* exe = world->addExecutable(p.path, bytes);
            exe->setCodeSignature(0, KPI::CS_VALID, productCodeDirectory());
            executables[p.pid] = exe;
        }
        settingsFile = world->addExecutable(kFWKSettingsPath, std::vector<uint8_t>(settings.begin(), settings.end()));
        settingsFile->setOwner(0, 0644);
        if (loadClients) {
            load();
            for (const Program& p : kPrograms)
                start(p.pid, p.path, p.uid);
        }
        IOKitUser::setTransport(std::make_shared<IO::DirectTransport>());
    }

    void TearDown() override
    {
        for (Client& c : opened)
            if (c.connect != IO_OBJECT_NULL)
                c.close();
        IOKitUser::setTransport(nullptr);
        KextFixture::TearDown();
    }

    // Starts `pid` and executes `path` in it (after the extension was loaded, so its digest is taken).
    KPI::SimProcess* start(pid_t pid, const std::string& path, uid_t uid, uint32_t flags = kSignedFlags)
    {
        KPI::SimProcessSpec spec;
        spec.pid = pid;
        spec.uid = uid;
        spec.csFlags = flags;
        KPI::SimProcess* p = world->spawn(spec);
        KPI::SimExecutable* exe = nullptr;
        for (const Program& program : kPrograms)
            if (path == program.path)
                exe = executables[program.pid];
        if (!exe)
            exe = world->addExecutable(path, programBytes(path));
        world->exec(pid, exe);
        return p;
    }

    kern_return_t open(pid_t pid, uint32_t type, Client* client)
    {
        KPI::ThreadContext::ProcessScope scope(pid);
        io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching(kFWKServiceName));
        if (s == IO_OBJECT_NULL)
            return kIOReturnNotFound;
        client->pid = pid;
        client->type = type;
        const kern_return_t r = IOServiceOpen(s, mach_task_self(), type, &client->connect);
        IOObjectRelease(s);
        if (r == kIOReturnSuccess)
            opened.push_back(*client);
        return r;
    }

    // Opens a client of `type` for `pid` and closes it again: the process keeps the verified bit until it
    // executes anew.
    void verifyByOpening(pid_t pid, uint32_t type)
    {
        Client c;
        ASSERT_EQ(open(pid, type, &c), kIOReturnSuccess) << pid;
        c.close();
        opened.pop_back();
        ASSERT_TRUE(processFlags(pid) & kFWKProcessVerified) << pid;
    }

    Client openAuthenticated(pid_t pid, uint32_t type)
    {
        Client c;
        EXPECT_EQ(open(pid, type, &c), kIOReturnSuccess) << type;
        EXPECT_EQ(c.handshake(), kIOReturnSuccess) << type;
        return c;
    }

    uint8_t processFlags(pid_t pid)
    {
        KPI::IOLockLock(FWKProcessTableLock());
        FWKProcess* record = FWKProcessLookup(pid);
        const uint8_t flags = record ? record->flags : 0;
        KPI::IOLockUnlock(FWKProcessTableLock());
        return flags;
    }
    void clearVerified(pid_t pid)
    {
        KPI::IOLockLock(FWKProcessTableLock());
        if (FWKProcess* record = FWKProcessLookup(pid))
            record->flags &= uint8_t(~kFWKProcessVerified);
        KPI::IOLockUnlock(FWKProcessTableLock());
    }

    bool loadClients = true;
    std::map<pid_t, KPI::SimExecutable*> executables;
    KPI::SimExecutable* settingsFile = nullptr;
    std::vector<Client> opened;
};

} // namespace uctest
