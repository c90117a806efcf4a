#include "kernel/UserMemory.h"

namespace KPI {

namespace {

// Copies `length` bytes between the current process and the kernel with `transfer(process, &done)`; EFAULT
// unless all of them were copied.
template <class Transfer> int copyWithCurrentProcess(const void* kernelAddress, size_t length, Transfer transfer)
{
    if (length == 0)
        return 0;
    proc_t p = current_proc();
    if (!p || !kernelAddress)
        return kEFAULT;
    size_t done = 0;
    return transfer(p, &done) == 0 && done == length ? 0 : kEFAULT;
}

} // namespace

int copyin(user_addr_t userAddress, void* kernelAddress, size_t length)
{
    return copyWithCurrentProcess(kernelAddress, length, [&](proc_t p, size_t* done) {
        return p->readMemory(userAddress, kernelAddress, length, done);
    });
}

int copyout(const void* kernelAddress, user_addr_t userAddress, size_t length)
{
    return copyWithCurrentProcess(kernelAddress, length, [&](proc_t p, size_t* done) {
        return p->writeMemory(userAddress, kernelAddress, length, done);
    });
}

IOMemoryDescriptor::IOMemoryDescriptor(user_addr_t address, uint64_t length, IODirection direction, proc_t owner)
    : m_address(address), m_length(length), m_direction(direction), m_process(owner)
{
    m_process->retain();
}

IOMemoryDescriptor::~IOMemoryDescriptor() { m_process->release(); }

IOMemoryDescriptor* IOMemoryDescriptor::withAddressRange(user_addr_t address, uint64_t length,
                                                         IOOptionBits options, task_t task)
{
    proc_t owner = get_bsdtask_info(task);
    if (!owner || length == 0 || address + length < address)
        return nullptr;
    return new IOMemoryDescriptor(address, length, IODirection(options & kIODirectionInOut), owner);
}

void IOMemoryDescriptor::release()
{
    if (m_references.fetch_sub(1) == 1)
        delete this;
}

IOReturn IOMemoryDescriptor::prepare(IODirection)
{
    if (m_process->exiting())
        return kIOReturnVMError;
    // Probe every page of the range: memory that is not mapped cannot be wired.
    constexpr uint64_t kPage = 4096;
    uint8_t probe;
    size_t done = 0;
    for (uint64_t offset = 0; offset < m_length; offset = (offset / kPage + 1) * kPage) {
        if (m_process->readMemory(m_address + offset, &probe, 1, &done) != 0 || done != 1)
            return kIOReturnVMError;
    }
    if (m_process->readMemory(m_address + m_length - 1, &probe, 1, &done) != 0 || done != 1)
        return kIOReturnVMError;
    m_prepared = true;
    return kIOReturnSuccess;
}

IOReturn IOMemoryDescriptor::complete(IODirection)
{
    m_prepared = false;
    return kIOReturnSuccess;
}

IOByteCount IOMemoryDescriptor::readBytes(IOByteCount offset, void* bytes, IOByteCount length)
{
    if (!bytes || offset >= m_length)
        return 0;
    if (length > m_length - offset)
        length = m_length - offset;
    size_t done = 0;
    m_process->readMemory(m_address + offset, bytes, size_t(length), &done);
    return done;
}

IOByteCount IOMemoryDescriptor::writeBytes(IOByteCount offset, const void* bytes, IOByteCount length)
{
    if (!bytes || offset >= m_length)
        return 0;
    if (length > m_length - offset)
        length = m_length - offset;
    size_t done = 0;
    m_process->writeMemory(m_address + offset, bytes, size_t(length), &done);
    return done;
}

} // namespace KPI
