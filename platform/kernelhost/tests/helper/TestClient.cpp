// A small client process for the kernel host's tests: opens user clients of the example extension over the
// socket transport and reports what it saw as "key=value" lines on standard output, one scenario per run.

#include "../examplekext/ExampleKextInterface.h"
#include "iokit/user/IODataQueueClient.h"
#include "iokit/user/IOKitLib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace ExampleKext;

namespace {

void report(const char* key, long long value)
{
    std::printf("%s=%lld\n", key, value);
    std::fflush(stdout);
}

io_connect_t open(uint32_t type, kern_return_t* result)
{
    mach_port_t master = MACH_PORT_NULL;
    IOMasterPort(MACH_PORT_NULL, &master);
    io_service_t service = IOServiceGetMatchingService(master, IOServiceNameMatching(kServiceName));
    if (!service) {
        *result = kIOReturnNotFound;
        return IO_OBJECT_NULL;
    }
    io_connect_t connect = IO_OBJECT_NULL;
    *result = IOServiceOpen(service, mach_task_self(), type, &connect);
    IOObjectRelease(service);
    return connect;
}

io_connect_t openOrDie(uint32_t type = kTypeNormal)
{
    kern_return_t r;
    io_connect_t c = open(type, &r);
    report("open", r);
    if (r != kIOReturnSuccess)
        std::exit(3);
    return c;
}

uint64_t scalar(io_connect_t c, uint32_t selector, kern_return_t* r, uint32_t count = 1, int index = 0)
{
    uint64_t out[3] = {};
    *r = IOConnectCallScalarMethod(c, selector, nullptr, 0, out, &count);
    return out[index];
}

void whoami(io_connect_t c, const char* prefix)
{
    uint64_t out[3] = {};
    uint32_t count = 3;
    const kern_return_t r = IOConnectCallScalarMethod(c, kMethodWhoAmI, nullptr, 0, out, &count);
    std::printf("%sresult=%d\n%spid=%llu\n%suid=%llu\n%sopener=%llu\n%sself=%d\n", prefix, r, prefix,
                (unsigned long long)out[0], prefix, (unsigned long long)out[1], prefix, (unsigned long long)out[2],
                prefix, getpid());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string scenario = argv[1];
    if (scenario == "refused") {
        kern_return_t r;
        open(kTypeRefused, &r);
        report("open", r);
        return 0;
    }
    if (scenario == "methods") {
        io_connect_t c = openOrDie();
        const uint64_t in[2] = {40, 2};
        uint64_t sum = 0;
        uint32_t count = 1;
        report("add", IOConnectCallScalarMethod(c, kMethodAdd, in, 2, &sum, &count));
        report("sum", (long long)sum);
        uint32_t wrongCount = 1;
        report("add_one_input", IOConnectCallScalarMethod(c, kMethodAdd, in, 1, &sum, &wrongCount));
        kern_return_t r;
        report("runs_before", (long long)scalar(c, kMethodEchoRuns, &r));
        uint8_t bytes[17], out[16] = {};
        for (int i = 0; i < 17; ++i)
            bytes[i] = uint8_t(i);
        size_t outSize = sizeof(out);
        report("echo", IOConnectCallStructMethod(c, kMethodEcho, bytes, 16, out, &outSize));
        report("echo_size", (long long)outSize);
        report("echo_first", out[0]);
        report("echo_last", out[15]);
        outSize = sizeof(out);
        report("echo_short", IOConnectCallStructMethod(c, kMethodEcho, bytes, 15, out, &outSize));
        outSize = sizeof(out);
        report("echo_long", IOConnectCallStructMethod(c, kMethodEcho, bytes, 17, out, &outSize));
        outSize = 8;
        report("echo_small_output", IOConnectCallStructMethod(c, kMethodEcho, bytes, 16, out, &outSize));
        report("runs_after", (long long)scalar(c, kMethodEchoRuns, &r));
        report("unknown", IOConnectCallScalarMethod(c, 99, nullptr, 0, nullptr, nullptr));
        report("close", IOServiceClose(c));
        report("after_close", IOConnectCallScalarMethod(c, kMethodAdd, in, 2, &sum, &count));
        return 0;
    }
    if (scenario == "oldstyle") {
        io_connect_t c = openOrDie(kTypeOldStyle);
        uint64_t answer = 0;
        uint32_t count = 1;
        report("answer", IOConnectCallScalarMethod(c, kOldMethodAnswer, nullptr, 0, &answer, &count));
        report("value", (long long)answer);
        const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint8_t out[8] = {};
        size_t outSize = 8;
        report("reverse", IOConnectCallStructMethod(c, kOldMethodReverse, in, 8, out, &outSize));
        report("reverse_first", out[0]);
        outSize = 8;
        report("reverse_short", IOConnectCallStructMethod(c, kOldMethodReverse, in, 7, out, &outSize));
        report("beyond", IOConnectCallScalarMethod(c, kOldMethodCount, nullptr, 0, nullptr, nullptr));
        IOServiceClose(c);
        return 0;
    }
    if (scenario == "wait") {
        io_connect_t c = openOrDie();
        uint64_t value = 0;
        uint32_t count = 1;
        const kern_return_t r = IOConnectCallScalarMethod(c, kMethodWait, nullptr, 0, &value, &count);
        report("wait", r);
        report("value", (long long)value);
        IOServiceClose(c);
        return 0;
    }
    if (scenario == "wake" && argc == 3) {
        io_connect_t c = openOrDie();
        const uint64_t v = std::strtoull(argv[2], nullptr, 10);
        report("wake", IOConnectCallScalarMethod(c, kMethodWake, &v, 1, nullptr, nullptr));
        IOServiceClose(c);
        return 0;
    }
    if (scenario == "notify" && argc == 4) {
        io_connect_t c = openOrDie();
        mach_port_t port = MACH_PORT_NULL;
        IOCreateReceivePort(0, &port);
        report("port", IOConnectSetNotificationPort(c, kPortMessages, port, 0));
        const uint64_t in[2] = {std::strtoull(argv[2], nullptr, 0), std::strtoull(argv[3], nullptr, 0)};
        report("send", IOConnectCallScalarMethod(c, kMethodSendMessage, in, 2, nullptr, nullptr));
        struct {
            mach_msg_header_t header;
            uint32_t value;
        } message{};
        uint32_t received = 0;
        report("receive", IOReceivePortReceive(port, &message, sizeof(message), &received, -1));
        report("size", received);
        report("id", message.header.msgh_id);
        report("value", message.value);
        IOServiceClose(c);
        mach_port_destroy(mach_task_self(), port);
        return 0;
    }
    if (scenario == "queue") {
        io_connect_t c = openOrDie();
        mach_port_t port = IODataQueueAllocateNotificationPort();
        report("port", IOConnectSetNotificationPort(c, kPortDataQueue, port, 0));
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        report("map", IOConnectMapMemory(c, kMemoryDataQueue, mach_task_self(), &address, &size, kIOMapAnywhere));
        report("map_size", (long long)size);
        auto* queue = reinterpret_cast<IODataQueueMemory*>(address);
        report("available_before", IODataQueueDataAvailable(queue));
        const char text[] = "packet";
        report("enqueue", IOConnectCallStructMethod(c, kMethodEnqueue, text, sizeof(text), nullptr, nullptr));
        report("wait", IODataQueueWaitForAvailableData(queue, port));
        char buffer[64] = {};
        uint32_t length = sizeof(buffer);
        report("dequeue", IODataQueueDequeue(queue, buffer, &length));
        report("length", length);
        report("matches", std::strcmp(buffer, text) == 0);
        report("available_after", IODataQueueDataAvailable(queue));
        report("unmap", IOConnectUnmapMemory(c, kMemoryDataQueue, mach_task_self(), address));
        IOServiceClose(c);
        // A fresh queue takes exactly its 40 entries of the largest size.
        c = openOrDie();
        int accepted = 0;
        std::string big(4096, 'x');
        while (IOConnectCallStructMethod(c, kMethodEnqueue, big.data(), big.size(), nullptr, nullptr) == kIOReturnSuccess &&
               accepted < 100)
            ++accepted;
        report("accepted_full_entries", accepted);
        IOServiceClose(c);
        return 0;
    }
    if (scenario == "whoami") {
        io_connect_t c = openOrDie();
        whoami(c, "");
        const pid_t child = fork();
        if (child == 0) {
            if (getuid() == 0 && setuid(65534) != 0)
                _exit(4);
            whoami(c, "child_");
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        report("child_status", WIFEXITED(status) ? WEXITSTATUS(status) : 100);
        IOServiceClose(c);
        return 0;
    }
    if (scenario == "hold") {
        io_connect_t c = openOrDie();
        (void)c;
        for (;;)
            pause();
    }
    if (scenario == "counts") {
        io_connect_t c = openOrDie();
        kern_return_t r;
        report("opened", (long long)scalar(c, kMethodClientCounts, &r, 2, 0));
        report("closed", (long long)scalar(c, kMethodClientCounts, &r, 2, 1));
        IOServiceClose(c);
        return 0;
    }
    if (scenario == "refuse-unload" && argc == 3) {
        io_connect_t c = openOrDie();
        const uint64_t v = std::strtoull(argv[2], nullptr, 10);
        report("refuse", IOConnectCallScalarMethod(c, kMethodRefuseUnload, &v, 1, nullptr, nullptr));
        IOServiceClose(c);
        return 0;
    }
    return 2;
}
