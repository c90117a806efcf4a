// A stand-in for the daemon in bench_supervised_connect's system-wide figures, copied and signed as "Ferrowall
// Daemon": it opens the daemon's client of the extension, runs the handshake, switches filtering on, uploads
// rules that allow 127.0.0.1 PORT both ways (a loopback connection is decided on its way out and on its way
// in), prints "ready" and stays until its input closes.
//     bench_both_ways_daemon PORT

#include "FWKernelInterface.h"
#include "RuleBufferBuilder.h"

#include "iokit/user/IOKitLib.h"

#include <cstdio>
#include <cstdlib>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

namespace {

io_connect_t g_connect = IO_OBJECT_NULL;

kern_return_t handshake()
{
    char build[128] = {};
    size_t size = sizeof build;
    kern_return_t r = IOConnectCallStructMethod(g_connect, kFWKMethodCopyBuildVersion, nullptr, 0, build, &size);
    if (r != KERN_SUCCESS)
        return r;
    uint8_t challenge[16];
    size = sizeof challenge;
    if ((r = IOConnectCallStructMethod(g_connect, kFWKMethodGetChallenge, nullptr, 0, challenge, &size)) != KERN_SUCCESS)
        return r;
    uint8_t answer[16];
    unsigned length = 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    EVP_DigestUpdate(md, challenge, 16);
    EVP_DigestUpdate(md, kFWKDefaultChallengeConstant, 16);
    EVP_DigestFinal_ex(md, answer, &length);
    EVP_MD_CTX_free(md);
    return IOConnectCallStructMethod(g_connect, kFWKMethodAuthenticate, answer, 16, nullptr, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const uint16_t port = uint16_t(std::atoi(argv[1]));
    io_service_t service = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching("io_quorv_FWNKE"));
    kern_return_t r = service == IO_OBJECT_NULL ? kIOReturnNotFound
                                                : IOServiceOpen(service, mach_task_self(), kFWKClientTypeDaemon, &g_connect);
    IOObjectRelease(service);
    if (r == KERN_SUCCESS)
        r = handshake();
    uint64_t seed = 0;
    uint32_t count = 1;
    if (r == KERN_SUCCESS)
        r = IOConnectCallScalarMethod(g_connect, kFWKMethodFetchConnectionNameSeed, nullptr, 0, &seed, &count);
    const uint64_t on = 1;
    if (r == KERN_SUCCESS)
        r = IOConnectCallScalarMethod(g_connect, kFWKMethodSetFilterActive, &on, 1, nullptr, nullptr);
    FWKTest::RuleBufferBuilder builder;
    uint64_t identifier = 1000;
    for (uint8_t direction : {uint8_t(kFWKRuleIncoming), uint8_t(kFWKRuleOutgoing)}) {
        FWKTest::RuleBlock rule;
        rule.baseIdentifier = ++identifier;
        rule.firstPort = rule.lastPort = port;
        rule.action = kFWKRuleActionAllow;
        rule.flags = uint8_t(direction | kFWKRuleAnyUser);
        rule.ranges = {FWKTest::AddressRange("127.0.0.1")};
        builder.add(rule);
    }
    static std::vector<uint8_t> global; // stays mapped while the extension reads it
    global = builder.bytes();
    FWKRuleTableUpload record{};
    record.globalAddress = reinterpret_cast<uint64_t>(global.data());
    record.globalLength = uint32_t(global.size());
    if (r == KERN_SUCCESS)
        r = IOConnectCallStructMethod(g_connect, kFWKMethodUploadRuleTables, &record, sizeof record, nullptr, nullptr);
    if (r != KERN_SUCCESS) {
        std::printf("failed 0x%x\n", unsigned(r));
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    IOServiceClose(g_connect);
    return 0;
}
