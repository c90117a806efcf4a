#pragma once
// The arguments of an external method and the two ways a user client describes its methods: dispatch
// entries (a function and the argument counts and sizes IOKit checks before calling it) and old-style
// entries found by index (getTargetAndMethodForIndex), whose kind says how the arguments are passed.

#include "iokit/IOReturn.h"

#include <cstdint>

namespace IO {

class Object;
class Service;

struct ExternalMethodArguments {
    uint32_t version = 2;
    uint32_t selector = 0;
    const uint64_t* scalarInput = nullptr;
    uint32_t scalarInputCount = 0;
    const void* structureInput = nullptr;
    uint32_t structureInputSize = 0;
    uint64_t* scalarOutput = nullptr;
    uint32_t scalarOutputCount = 0; // room on entry; the method may lower it to what it wrote
    void* structureOutput = nullptr;
    uint32_t structureOutputSize = 0; // room on entry; the method sets what it wrote
};

using ExternalMethodAction = IOReturn (*)(Object* target, void* reference, ExternalMethodArguments* arguments);

// A count or size that is not checked.
inline constexpr uint32_t kIOUCVariableStructureSize = 0xffffffffu;

struct ExternalMethodDispatch {
    ExternalMethodAction function;
    uint32_t checkScalarInputCount;
    uint32_t checkStructureInputSize;
    uint32_t checkScalarOutputCount;
    uint32_t checkStructureOutputSize;
};

// Old-style method kinds (flags & kIOUCTypeMask) and what count0 / count1 mean for each.
enum : uint32_t {
    kIOUCScalarIScalarO = 0, // count0 scalar inputs, count1 scalar outputs
    kIOUCScalarIStructO = 2, // count0 scalar inputs, count1 structure output bytes
    kIOUCStructIStructO = 3, // count0 structure input bytes, count1 structure output bytes
    kIOUCScalarIStructI = 4, // count0 scalar inputs, count1 structure input bytes
    kIOUCTypeMask = 0x0000000f,
};

// An old-style method. It is called with six pointer-sized arguments: the scalar inputs (as values), then
// for the kinds in order: pointers to the scalar outputs; the structure output and a pointer to its size
// (uint32_t); the structure input, the structure output, the input size (as a value) and a pointer to the
// output size (uint32_t); the structure input and its size (as a value). Unused arguments are null. Declare
// methods with exactly this signature and store them with a cast to Method.
using Method = IOReturn (Service::*)(void* p1, void* p2, void* p3, void* p4, void* p5, void* p6);

struct ExternalMethod {
    Service* object;
    Method func;
    uint32_t flags;
    uint64_t count0;
    uint64_t count1;
};

} // namespace IO
