// Packet capture on the network path: one 512-byte packet written into the data queue of every matching
// capture client (header, payload, end entry), and read back by the client as the capture program does.
// With one and with two clients. Target, within one run: two clients cost at most 2.5 times one client per
// packet (each extra client adds its own queue writes and nothing else). The reader is one of the product's
// signed programs, verified by opening its own client type first.

#include "../FWKernelExtension/tests/SignedPrograms.h"

#include "FWKClientEvents.h"
#include "FWKPacketCapture.h"
#include "FWKStateBlock.h"
#include "IORegistryDescriptorC5.h"
#include "io_quorv_FWNKE.h"
#include "iokit/BufferMemoryDescriptor.h"
#include "iokit/Registry.h"
#include "iokit/user/IODataQueueClient.h"
#include "procStuff.h"

#include "kernel/BootArgs.h"
#include "kernel/ThreadContext.h"
#include "kernel/sim/SimMbuf.h"
#include "kernel/sim/SimNetwork.h"
#include "kernel/sim/SimProcessWorld.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace KPI;

namespace {

constexpr pid_t kReader = 100;
const std::string kReaderPath = "/Applications/Ferrowall Monitor.app/Contents/MacOS/Ferrowall Monitor";

// Opens a monitor client for the reader and closes it again: the reader's process is verified as the network
// monitor, one of the programs that may capture.
bool verifyReader(io_quorv_FWNKE* service, SimProcessWorld& world)
{
    ThreadContext::ProcessScope scope(kReader);
    IO::UserClient* c = nullptr;
    service->newUserClient(world.process(kReader)->taskObject(), nullptr, kFWKClientTypeMonitor, nullptr, &c);
    if (!c)
        return false;
    c->clientClose();
    c->release();
    return true;
}

void BM_CapturePacket(benchmark::State& state)
{
    const int clientCount = int(state.range(0));
    BootArgs::set("");
    BootArgs::setDarwinRelease("14.5.0");
    SimProcessWorld world;
    SimNetwork net;
    // The reader's signed executable and the root-owned settings naming its digest.
    const std::vector<uint8_t> program = uctest::programBytes(kReaderPath);
    SimExecutable* executable = world.addExecutable(kReaderPath, program);
    executable->setCodeSignature(0, CS_VALID, uctest::productCodeDirectory());
    const std::string settings = "MonitorDigest " + uctest::digestOf(program) + "\n";
    world.addExecutable(kFWKSettingsPath, std::vector<uint8_t>(settings.begin(), settings.end()))->setOwner(0, 0644);
    auto* service = new io_quorv_FWNKE;
    int32_t score = 0;
    if (!service->init() || !service->probe(nullptr, &score) || !service->start(nullptr)) {
        state.SkipWithError("the extension did not start");
        return;
    }
    // Executed once the extension runs, so that the executable's digest is taken.
    SimProcessSpec reader;
    reader.pid = kReader;
    reader.uid = 501;
    reader.csFlags = uctest::kSignedFlags;
    world.spawn(reader);
    world.exec(kReader, executable);

    const bool verified = verifyReader(service, world);
    std::vector<IO::UserClient*> clients;
    std::vector<IODataQueueMemory*> queues;
    std::vector<IO::BufferMemoryDescriptor*> memories;
    if (verified) {
        ThreadContext::ProcessScope scope(kReader);
        for (int i = 0; i < clientCount; ++i) {
            IO::UserClient* c = nullptr;
            service->newUserClient(world.process(kReader)->taskObject(), nullptr, kFWKClientTypePacketCapture, nullptr,
                                   &c);
            if (!c)
                break;
            FWSniffMatchPattern pattern{};
            pattern.protocol = kIPPROTO_UDP;
            IO::ExternalMethodArguments a;
            a.structureInput = &pattern;
            a.structureInputSize = sizeof pattern;
            c->externalMethod(kFWKCaptureMethodSetMatchPattern, &a);
            IO::BufferMemoryDescriptor* memory = nullptr;
            c->clientMemoryForType(0, nullptr, &memory);
            clients.push_back(c);
            memories.push_back(memory);
            queues.push_back(static_cast<IODataQueueMemory*>(memory->getBytesNoCopy()));
        }
    }
    if (!verified) {
        state.SkipWithError("the reader was not verified");
    } else if (int(clients.size()) != clientCount || FWKCaptureClientCount() != uint32_t(clientCount)) {
        state.SkipWithError("the capture clients did not open");
    } else {
        FWKSocketConnection* entry = FWKSocketConnectionCreate(kReader, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
        const sockaddr_in from = makeSockaddrIn("192.0.2.7", 53);
        mbuf_t packet = SimMbuf::chain(std::string(512, 'd'));
        std::vector<uint8_t> buffer(kFWKCaptureQueueEntrySize);
        uint64_t entries = 0;
        for (auto _ : state) {
            uint64_t id = 0, holders = 0;
            FWKCapturePacket(entry, nullptr, reinterpret_cast<const sockaddr*>(&from), packet, kReader,
                             kFWSniffModeIncoming, &id, &holders);
            for (IODataQueueMemory* q : queues) {
                uint32_t size = uint32_t(buffer.size());
                while (IODataQueueDequeue(q, buffer.data(), &size) == kIOReturnSuccess) {
                    ++entries;
                    size = uint32_t(buffer.size());
                }
            }
        }
        // A header, one entry per mbuf and the end entry for each client.
        const uint64_t perPacket = 2 + SimMbuf::count(packet);
        if (entries != uint64_t(state.iterations()) * perPacket * uint64_t(clientCount))
            state.SkipWithError("packets were lost");
        state.SetItemsProcessed(int64_t(state.iterations()));
        mbuf_freem(packet);
        FWKSocketConnectionRelease(entry);
    }
    for (IO::BufferMemoryDescriptor* m : memories)
        m->release();
    for (IO::UserClient* c : clients) {
        c->clientClose();
        c->release();
    }
    service->finalize(0);
    IO::Registry::tearDownService(service);
    service->release();
    io_quorv_FWNKE::moduleStop();
}
BENCHMARK(BM_CapturePacket)->Arg(1)->Arg(2);

} // namespace

BENCHMARK_MAIN();
