#include "iokit/UserClient.h"

namespace IO {

namespace {

bool countMatches(uint32_t check, uint32_t actual) { return check == kIOUCVariableStructureSize || check == actual; }

void* value(uint64_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

IOReturn callOldStyle(const ExternalMethod& m, Service* target, ExternalMethodArguments* a)
{
    void* p[6] = {};
    switch (m.flags & kIOUCTypeMask) {
    case kIOUCScalarIScalarO: {
        if (m.count0 + m.count1 > 6 || a->scalarInputCount != m.count0 || a->scalarOutputCount < m.count1)
            return kIOReturnBadArgument;
        size_t i = 0;
        for (; i < m.count0; ++i)
            p[i] = value(a->scalarInput[i]);
        for (size_t o = 0; o < m.count1; ++o)
            p[i + o] = &a->scalarOutput[o];
        a->scalarOutputCount = static_cast<uint32_t>(m.count1);
        break;
    }
    case kIOUCScalarIStructO: {
        if (m.count0 > 4 || a->scalarInputCount != m.count0 ||
            (m.count1 != kIOUCVariableStructureSize && a->structureOutputSize != m.count1))
            return kIOReturnBadArgument;
        size_t i = 0;
        for (; i < m.count0; ++i)
            p[i] = value(a->scalarInput[i]);
        p[i] = a->structureOutput;
        p[i + 1] = &a->structureOutputSize;
        break;
    }
    case kIOUCStructIStructO:
        if ((m.count0 != kIOUCVariableStructureSize && a->structureInputSize != m.count0) ||
            (m.count1 != kIOUCVariableStructureSize && a->structureOutputSize != m.count1))
            return kIOReturnBadArgument;
        p[0] = const_cast<void*>(a->structureInput);
        p[1] = a->structureOutput;
        p[2] = value(a->structureInputSize);
        p[3] = &a->structureOutputSize;
        break;
    case kIOUCScalarIStructI: {
        if (m.count0 > 4 || a->scalarInputCount != m.count0 ||
            (m.count1 != kIOUCVariableStructureSize && a->structureInputSize != m.count1))
            return kIOReturnBadArgument;
        size_t i = 0;
        for (; i < m.count0; ++i)
            p[i] = value(a->scalarInput[i]);
        p[i] = const_cast<void*>(a->structureInput);
        p[i + 1] = value(a->structureInputSize);
        break;
    }
    default:
        return kIOReturnBadArgument;
    }
    return (target->*m.func)(p[0], p[1], p[2], p[3], p[4], p[5]);
}

} // namespace

bool UserClient::initWithTask(KPI::task_t owningTask, void*, uint32_t type, const Properties* properties)
{
    if (!init(properties))
        return false;
    m_owningTask = owningTask;
    m_type = type;
    return true;
}

IOReturn UserClient::externalMethod(uint32_t selector, ExternalMethodArguments* arguments,
                                    const ExternalMethodDispatch* dispatch, Object* target, void* reference)
{
    if (!arguments)
        return kIOReturnBadArgument;
    if (dispatch) {
        if (!dispatch->function)
            return kIOReturnUnsupported;
        if (!countMatches(dispatch->checkScalarInputCount, arguments->scalarInputCount) ||
            !countMatches(dispatch->checkStructureInputSize, arguments->structureInputSize) ||
            !countMatches(dispatch->checkScalarOutputCount, arguments->scalarOutputCount) ||
            !countMatches(dispatch->checkStructureOutputSize, arguments->structureOutputSize))
            return kIOReturnBadArgument;
        return dispatch->function(target ? target : this, reference, arguments);
    }
    Service* methodTarget = nullptr;
    ExternalMethod* method = getTargetAndMethodForIndex(&methodTarget, selector);
    if (!method || !method->func)
        return kIOReturnUnsupported;
    if (!methodTarget)
        methodTarget = method->object ? method->object : this;
    return callOldStyle(*method, methodTarget, arguments);
}

ExternalMethod* UserClient::getTargetAndMethodForIndex(Service** targetP, uint32_t)
{
    if (targetP)
        *targetP = nullptr;
    return nullptr;
}

IOReturn UserClient::clientClose() { return kIOReturnUnsupported; }

IOReturn UserClient::clientDied() { return clientClose(); }

IOReturn UserClient::registerNotificationPort(NotificationPort*, uint32_t, uint32_t) { return kIOReturnUnsupported; }

IOReturn UserClient::clientMemoryForType(uint32_t, IOOptionBits*, BufferMemoryDescriptor** memory)
{
    if (memory)
        *memory = nullptr;
    return kIOReturnUnsupported;
}

Service* UserClient::getService() { return getProvider(); }

} // namespace IO
