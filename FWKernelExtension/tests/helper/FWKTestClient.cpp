// A client program of the extension's tests, copied and signed as one of the product's programs:
//     fwkext_test_client [OPTION...] TYPE STEP...
// protects itself as every verified program does (FWProtectVerifiedProgram.h), opens a user client of TYPE on
// the kernel host of $FERROWALL_ROOT and runs the steps in order, printing one line "<step> 0x<result>" each.
// The options undo part of the protection before the open, as a program without it would be:
//     --dumpable    makes itself dumpable again (other processes of its user may trace it)
//     --load PATH   loads the shared object PATH (a plug-in from wherever it lies)
//     --pause       prints "paused" and waits for a line on standard input (a test may attach meanwhile)
// The steps:
//     handshake   methods 20 (build "4722"), 9, 13 (the answer to the challenge) and 15
//     secret      method 19 (create) for the daemon, 18 (fetch) for the others
//     call:N      method N with well-formed arguments
//     wait        prints "waiting", then method 6
//     capture:PORT  opens a capture client, maps its queue and sets the pattern "UDP to or from port PORT"
//     until:TEXT  reads the capture queue, printing "packet <pid> <payload>" for each packet (bytes outside
//                 printable ASCII as '.'), until a payload holds TEXT or 30 s have passed ("until:TEXT 0x0", or
//                 0xe00002d6, the timeout)
// Exit status: 0 when the open succeeded, 2 when it did not (its line says why).

#include "FWKernelInterface.h"
#include "FWProtectVerifiedProgram.h"

#include "iokit/user/IODataQueueClient.h"
#include "iokit/user/IOKitLib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <openssl/evp.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

void report(const std::string& step, kern_return_t result)
{
    std::printf("%s 0x%x\n", step.c_str(), unsigned(result));
    std::fflush(stdout);
}

kern_return_t handshake(io_connect_t c, uint32_t type)
{
    char build[128] = {};
    size_t size = sizeof build;
    kern_return_t r = IOConnectCallStructMethod(c, kFWKMethodCopyBuildVersion, nullptr, 0, build, &size);
    if (r != KERN_SUCCESS)
        return r;
    if (std::strcmp(build, kFWKBuildVersion) != 0)
        return kIOReturnError;
    uint8_t challenge[16];
    size = sizeof challenge;
    if ((r = IOConnectCallStructMethod(c, kFWKMethodGetChallenge, nullptr, 0, challenge, &size)) != KERN_SUCCESS)
        return r;
    const uint8_t* constant =
        type == kFWKClientTypeMonitor ? kFWKDefaultMonitorChallengeConstant : kFWKDefaultChallengeConstant;
    uint8_t answer[16];
    unsigned length = 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    EVP_DigestUpdate(md, challenge, 16);
    EVP_DigestUpdate(md, constant, 16);
    EVP_DigestFinal_ex(md, answer, &length);
    EVP_MD_CTX_free(md);
    if ((r = IOConnectCallStructMethod(c, kFWKMethodAuthenticate, answer, 16, nullptr, nullptr)) != KERN_SUCCESS)
        return r;
    uint64_t seed = 0;
    uint32_t count = 1;
    return IOConnectCallScalarMethod(c, kFWKMethodFetchConnectionNameSeed, nullptr, 0, &seed, &count);
}

kern_return_t callWellFormed(io_connect_t c, uint32_t selector)
{
    std::vector<uint8_t> out(4096);
    uint64_t scalar = 0;
    uint32_t count = 1;
    size_t size = 0;
    const uint64_t one = 1;
    switch (selector) {
    case kFWKMethodCopyNextPendingRequest:
        size = sizeof(EPi13);
        return IOConnectCallStructMethod(c, selector, nullptr, 0, out.data(), &size);
    case kFWKMethodFetchSessionSecret:
    case kFWKMethodCreateSessionSecret:
        size = 16;
        return IOConnectCallStructMethod(c, selector, nullptr, 0, out.data(), &size);
    case kFWKMethodFetchConnectionNameSeed:
    case kFWKMethodIsFilterActive:
        return IOConnectCallScalarMethod(c, selector, nullptr, 0, &scalar, &count);
    case kFWKMethodSetFilterActive:
    case kFWKMethodProcessDidExit:
    case kFWKMethodSetMonitorInterest:
        return IOConnectCallScalarMethod(c, selector, &one, 1, nullptr, nullptr);
    default:
        return IOConnectCallScalarMethod(c, selector, nullptr, 0, nullptr, nullptr);
    }
}

struct Capture {
    io_connect_t connect = IO_OBJECT_NULL;
    IODataQueueMemory* queue = nullptr;
};

kern_return_t openCapture(uint16_t port, Capture* capture)
{
    io_service_t service = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching("io_quorv_FWNKE"));
    kern_return_t r = service == IO_OBJECT_NULL
        ? kIOReturnNotFound
        : IOServiceOpen(service, mach_task_self(), kFWKClientTypePacketCapture, &capture->connect);
    IOObjectRelease(service);
    if (r != KERN_SUCCESS)
        return r;
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    if ((r = IOConnectMapMemory(capture->connect, 0, mach_task_self(), &address, &size, kIOMapAnywhere)) != KERN_SUCCESS)
        return r;
    capture->queue = reinterpret_cast<IODataQueueMemory*>(address);
    FWSniffMatchPattern pattern{};
    pattern.protocol = 17;
    pattern.port = port;
    return IOConnectCallStructMethod(capture->connect, kFWKCaptureMethodSetMatchPattern, &pattern, sizeof pattern,
                                     nullptr, nullptr);
}

// Packets as they come: a header entry, payload entries and an empty entry.
kern_return_t readUntil(const Capture& capture, const std::string& text)
{
    if (!capture.queue)
        return kIOReturnNotOpen;
    std::string payload;
    int32_t pid = 0;
    for (int pass = 0; pass < 3000; ++pass) {
        if (!IODataQueueDataAvailable(capture.queue)) {
            ::usleep(10000);
            continue;
        }
        std::vector<uint8_t> entry(8192);
        uint32_t length = uint32_t(entry.size());
        if (IODataQueueDequeue(capture.queue, entry.data(), &length) != kIOReturnSuccess)
            return kIOReturnError;
        if (length == sizeof(FWSniffedPacketHeader)) {
            FWSniffedPacketHeader header;
            std::memcpy(&header, entry.data(), sizeof header);
            if (header.magic == kFWSniffedPacketMagic) {
                pid = header.pid;
                payload.clear();
                continue;
            }
        }
        if (length > 0) {
            for (uint32_t i = 0; i < length; ++i)
                payload += (entry[i] >= 0x20 && entry[i] < 0x7f) ? char(entry[i]) : '.';
            continue;
        }
        std::printf("packet %d %s\n", pid, payload.c_str());
        std::fflush(stdout);
        if (payload.find(text) != std::string::npos)
            return KERN_SUCCESS;
    }
    return kIOReturnTimeout;
}

} // namespace

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    int first = 1;
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
        const std::string option = argv[first];
        bool done = false;
        if (option == "--dumpable") {
            done = ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0;
        } else if (option == "--load" && first + 1 < argc) {
            done = ::dlopen(argv[++first], RTLD_NOW) != nullptr;
        } else if (option == "--pause") {
            std::printf("paused\n");
            std::fflush(stdout);
            std::string line;
            done = bool(std::getline(std::cin, line));
        }
        if (!done) {
            std::fprintf(stderr, "fwkext_test_client: %s failed\n", option.c_str());
            return 64;
        }
    }
    if (argc - first < 1) {
        std::fprintf(stderr, "usage: fwkext_test_client [OPTION...] TYPE STEP...\n");
        return 64;
    }
    const uint32_t type = uint32_t(std::strtoul(argv[first], nullptr, 10));
    io_service_t service = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching("io_quorv_FWNKE"));
    io_connect_t c = IO_OBJECT_NULL;
    const kern_return_t opened =
        service == IO_OBJECT_NULL ? kIOReturnNotFound : IOServiceOpen(service, mach_task_self(), type, &c);
    IOObjectRelease(service);
    report("open", opened);
    if (opened != KERN_SUCCESS)
        return 2;
    Capture capture;
    for (int i = first + 1; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "handshake") {
            report(step, handshake(c, type));
        } else if (step == "secret") {
            report(step, callWellFormed(c, type == kFWKClientTypeDaemon ? kFWKMethodCreateSessionSecret
                                                                        : kFWKMethodFetchSessionSecret));
        } else if (step.rfind("call:", 0) == 0) {
            report(step, callWellFormed(c, uint32_t(std::strtoul(step.c_str() + 5, nullptr, 10))));
        } else if (step.rfind("capture:", 0) == 0) {
            report(step, openCapture(uint16_t(std::strtoul(step.c_str() + 8, nullptr, 10)), &capture));
        } else if (step.rfind("until:", 0) == 0) {
            report(step, readUntil(capture, step.substr(6)));
        } else if (step == "wait") {
            std::printf("waiting\n");
            std::fflush(stdout);
            uint64_t value = 0;
            uint32_t count = 1;
            report(step, IOConnectCallScalarMethod(c, kFWKMethodWaitForNotification, nullptr, 0, &value, &count));
        } else {
            report(step, kIOReturnBadArgument);
        }
    }
    if (capture.connect != IO_OBJECT_NULL)
        IOServiceClose(capture.connect);
    IOServiceClose(c);
    return 0;
}
