// Round trip of an external method with two scalars in and one out, as every kernel call of the programs
// makes it: in-process (the direct transport) and through the socket server with credentials per call.

#include "iokit/DirectTransport.h"
#include "iokit/Registry.h"
#include "iokit/UserClient.h"
#include "iokit/UserClientServer.h"
#include "iokit/user/IOKitLib.h"
#include "iokit/user/SocketTransport.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

constexpr const char* kName = "IOBenchService";

class BenchClient : public IO::UserClient {
public:
    IOReturn clientClose() override
    {
        terminate();
        return kIOReturnSuccess;
    }
    IOReturn externalMethod(uint32_t selector, IO::ExternalMethodArguments* a, const IO::ExternalMethodDispatch*,
                            IO::Object*, void*) override
    {
        static const IO::ExternalMethodDispatch add = {
            [](IO::Object*, void*, IO::ExternalMethodArguments* args) -> IOReturn {
                args->scalarOutput[0] = args->scalarInput[0] + args->scalarInput[1];
                return kIOReturnSuccess;
            },
            2, 0, 1, 0};
        return IO::UserClient::externalMethod(selector, a, selector == 0 ? &add : nullptr, this, nullptr);
    }
};

class BenchService : public IO::Service {
public:
    BenchService() { setName(kName); }
    bool start(IO::Service* provider) override
    {
        registerService();
        return IO::Service::start(provider);
    }
    IOReturn newUserClient(KPI::task_t task, void* id, uint32_t type, const IO::Properties* p,
                           IO::UserClient** handler) override
    {
        auto* c = new BenchClient;
        if (!c->initWithTask(task, id, type, p) || !c->attach(this) || !c->start(this)) {
            c->release();
            return kIOReturnError;
        }
        *handler = c;
        return kIOReturnSuccess;
    }
};

void roundTrip(benchmark::State& state)
{
    io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceNameMatching(kName));
    io_connect_t c = IO_OBJECT_NULL;
    if (IOServiceOpen(s, mach_task_self(), 1, &c) != kIOReturnSuccess) {
        state.SkipWithError("open failed");
        return;
    }
    IOObjectRelease(s);
    const uint64_t in[2] = {40, 2};
    uint64_t out = 0;
    for (auto _ : state) {
        uint32_t count = 1;
        benchmark::DoNotOptimize(IOConnectCallScalarMethod(c, 0, in, 2, &out, &count));
    }
    IOServiceClose(c);
}

void BM_ScalarCallInProcess(benchmark::State& state)
{
    auto* service = new BenchService;
    IO::Registry::startService(service);
    IOKitUser::setTransport(std::make_shared<IO::DirectTransport>());
    roundTrip(state);
    IOKitUser::setTransport(nullptr);
    IO::Registry::tearDownService(service);
    service->release();
}
BENCHMARK(BM_ScalarCallInProcess);

void BM_ScalarCallOverSocket(benchmark::State& state)
{
    auto* service = new BenchService;
    IO::Registry::startService(service);
    const std::string path = "/tmp/fw-iokit-bench-" + std::to_string(getpid()) + ".sock";
    {
        IO::UserClientServer server(path);
        if (!server.start()) {
            state.SkipWithError("server failed");
        } else {
            IOKitUser::setTransport(std::make_shared<IOKitUser::SocketTransport>(path));
            roundTrip(state);
            IOKitUser::setTransport(nullptr);
        }
    }
    IO::Registry::tearDownService(service);
    service->release();
}
BENCHMARK(BM_ScalarCallOverSocket);

} // namespace

BENCHMARK_MAIN();
