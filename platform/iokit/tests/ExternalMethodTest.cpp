// Argument checks of the external-method dispatch (before any method runs), old-style methods by index, and
// the platform's return-code values.

#include "iokit/UserClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

int g_runs = 0;

IOReturn countRun(IO::Object*, void*, IO::ExternalMethodArguments* a)
{
    ++g_runs;
    for (uint32_t i = 0; i < a->scalarOutputCount; ++i)
        a->scalarOutput[i] = 7;
    return kIOReturnSuccess;
}

class TableClient : public IO::UserClient {
public:
    IO::ExternalMethodDispatch entry{&countRun, 1, 8, 2, 16};
    IOReturn externalMethod(uint32_t selector, IO::ExternalMethodArguments* a, const IO::ExternalMethodDispatch*,
                            IO::Object*, void*) override
    {
        return IO::UserClient::externalMethod(selector, a, selector == 0 ? &entry : nullptr, this, nullptr);
    }
};

struct Call {
    const char* name;
    uint32_t scalarIn, structIn, scalarOut, structOut;
    IOReturn expected;
};

IOReturn run(IO::UserClient* client, uint32_t selector, const Call& c)
{
    std::vector<uint64_t> in(c.scalarIn + 1), out(c.scalarOut + 1);
    std::vector<uint8_t> sin(c.structIn + 1), sout(c.structOut + 1);
    IO::ExternalMethodArguments a;
    a.selector = selector;
    a.scalarInput = in.data();
    a.scalarInputCount = c.scalarIn;
    a.structureInput = c.structIn ? sin.data() : nullptr;
    a.structureInputSize = c.structIn;
    a.scalarOutput = out.data();
    a.scalarOutputCount = c.scalarOut;
    a.structureOutput = c.structOut ? sout.data() : nullptr;
    a.structureOutputSize = c.structOut;
    return client->externalMethod(selector, &a);
}

TEST(ExternalMethodDispatch, ChecksCountsAndSizesBeforeTheMethodRuns)
{
    auto* client = new TableClient;
    const Call cases[] = {
        {"exact", 1, 8, 2, 16, kIOReturnSuccess},
        {"scalar input count", 2, 8, 2, 16, kIOReturnBadArgument},
        {"no scalar input", 0, 8, 2, 16, kIOReturnBadArgument},
        {"structure input size", 1, 7, 2, 16, kIOReturnBadArgument},
        {"scalar output count", 1, 8, 1, 16, kIOReturnBadArgument},
        {"structure output size", 1, 8, 2, 17, kIOReturnBadArgument},
    };
    for (const Call& c : cases) {
        g_runs = 0;
        EXPECT_EQ(run(client, 0, c), c.expected) << c.name;
        EXPECT_EQ(g_runs, c.expected == kIOReturnSuccess ? 1 : 0) << c.name;
    }
    client->entry.checkStructureInputSize = IO::kIOUCVariableStructureSize;
    g_runs = 0;
    EXPECT_EQ(run(client, 0, {"variable", 1, 3000, 2, 16, 0}), kIOReturnSuccess);
    EXPECT_EQ(g_runs, 1);
    // No dispatch entry and no old-style method: refused.
    EXPECT_EQ(run(client, 28, {"unknown", 0, 0, 0, 0, 0}), kIOReturnUnsupported);
    client->release();
}

class OldStyleClient : public IO::UserClient {
public:
    IOReturn scalars(void* a, void* b, void* out, void*, void*, void*)
    {
        *static_cast<uint64_t*>(out) = reinterpret_cast<uintptr_t>(a) * 10 + reinterpret_cast<uintptr_t>(b);
        return kIOReturnSuccess;
    }
    IOReturn structs(void* in, void* out, void* inSize, void* outSize, void*, void*)
    {
        lastInSize = reinterpret_cast<uintptr_t>(inSize);
        std::memcpy(out, in, 4);
        *static_cast<uint32_t*>(outSize) = 4;
        return kIOReturnSuccess;
    }
    IOReturn scalarStruct(void* a, void* in, void* inSize, void*, void*, void*)
    {
        lastInSize = reinterpret_cast<uintptr_t>(inSize);
        lastScalar = reinterpret_cast<uintptr_t>(a);
        lastByte = *static_cast<uint8_t*>(in);
        return kIOReturnSuccess;
    }

    IO::ExternalMethod methods[3] = {
        {nullptr, static_cast<IO::Method>(&OldStyleClient::scalars), IO::kIOUCScalarIScalarO, 2, 1},
        {nullptr, static_cast<IO::Method>(&OldStyleClient::structs), IO::kIOUCStructIStructO, 4, 4},
        {nullptr, static_cast<IO::Method>(&OldStyleClient::scalarStruct), IO::kIOUCScalarIStructI, 1,
         IO::kIOUCVariableStructureSize},
    };
    IO::ExternalMethod* getTargetAndMethodForIndex(IO::Service** target, uint32_t index) override
    {
        *target = this;
        return index < 3 ? &methods[index] : nullptr;
    }
    uint64_t lastInSize = 0, lastScalar = 0;
    uint8_t lastByte = 0;
};

TEST(ExternalMethodDispatch, OldStyleMethodsGetTheirArgumentsByKind)
{
    auto* client = new OldStyleClient;
    uint64_t in[2] = {4, 2}, out[1] = {0};
    IO::ExternalMethodArguments a;
    a.scalarInput = in;
    a.scalarInputCount = 2;
    a.scalarOutput = out;
    a.scalarOutputCount = 1;
    EXPECT_EQ(client->externalMethod(0, &a), kIOReturnSuccess);
    EXPECT_EQ(out[0], 42u);
    a.scalarInputCount = 1;
    EXPECT_EQ(client->externalMethod(0, &a), kIOReturnBadArgument);

    uint8_t sin[4] = {9, 8, 7, 6}, sout[4] = {};
    IO::ExternalMethodArguments s;
    s.structureInput = sin;
    s.structureInputSize = 4;
    s.structureOutput = sout;
    s.structureOutputSize = 4;
    EXPECT_EQ(client->externalMethod(1, &s), kIOReturnSuccess);
    EXPECT_EQ(client->lastInSize, 4u);
    EXPECT_EQ(sout[3], 6);
    s.structureInputSize = 3;
    EXPECT_EQ(client->externalMethod(1, &s), kIOReturnBadArgument);

    uint64_t one = 5;
    IO::ExternalMethodArguments m;
    m.scalarInput = &one;
    m.scalarInputCount = 1;
    m.structureInput = sin;
    m.structureInputSize = 3;
    EXPECT_EQ(client->externalMethod(2, &m), kIOReturnSuccess);
    EXPECT_EQ(client->lastScalar, 5u);
    EXPECT_EQ(client->lastInSize, 3u);
    EXPECT_EQ(client->lastByte, 9);

    EXPECT_EQ(client->externalMethod(3, &m), kIOReturnUnsupported);
    client->release();
}

TEST(ReturnCodes, HaveThePlatformValues)
{
    const struct {
        IOReturn code;
        uint32_t value;
    } table[] = {
        {kIOReturnSuccess, 0},
        {kIOReturnError, 0xe00002bc},
        {kIOReturnNoMemory, 0xe00002bd},
        {kIOReturnBadArgument, 0xe00002c2},
        {kIOReturnUnsupported, 0xe00002c7},
        {kIOReturnVMError, 0xe00002c8},
        {kIOReturnInternalError, 0xe00002c9},
        {kIOReturnOffline, 0xe00002d7},
        {kIOReturnNotReady, 0xe00002d8},
        {kIOReturnNoSpace, 0xe00002db},
        {kIOReturnNotPermitted, 0xe00002e2},
        {kIOReturnUnderrun, 0xe00002e7},
        {kIOReturnAborted, 0xe00002eb},
        {kIOReturnNotResponding, 0xe00002ed},
        {kIOReturnIsoTooOld, 0xe00002ee},
        {kIOReturnNotFound, 0xe00002f0},
        {MACH_SEND_INVALID_DEST, 0x10000003},
    };
    for (const auto& e : table)
        EXPECT_EQ(static_cast<uint32_t>(e.code), e.value);
}

} // namespace
