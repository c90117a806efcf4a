#pragma once
// User memory: copyin/copyout between the kernel and the calling thread's process (addresses the process
// passed in), and a memory descriptor over another process's memory (read or written through its task).

#include "kernel/KernelErrors.h"
#include "kernel/Process.h"
#include "kernel/Types.h"

namespace KPI {

// 0, or kEFAULT when any byte of the user range cannot be read (written); kEFAULT also without a process.
int copyin(user_addr_t userAddress, void* kernelAddress, size_t length);
int copyout(const void* kernelAddress, user_addr_t userAddress, size_t length);

enum IODirection : IOOptionBits {
    kIODirectionNone = 0,
    kIODirectionIn = 1,  // the device (here: the kernel) reads the memory
    kIODirectionOut = 2, // the kernel writes the memory
    kIODirectionInOut = 3,
};

// A range of a task's user memory. Reference counted (created with one reference, release() frees).
// prepare() answers kIOReturnVMError when some part of the range is not mapped; readBytes and writeBytes
// answer the bytes moved, fewer when they meet unmapped memory.
class IOMemoryDescriptor {
public:
    // Null for a null task or an empty range.
    static IOMemoryDescriptor* withAddressRange(user_addr_t address, uint64_t length, IOOptionBits options,
                                                task_t task);
    void retain() { ++m_references; }
    void release();

    IOReturn prepare(IODirection direction = kIODirectionNone);
    IOReturn complete(IODirection direction = kIODirectionNone);
    IOByteCount readBytes(IOByteCount offset, void* bytes, IOByteCount length);
    IOByteCount writeBytes(IOByteCount offset, const void* bytes, IOByteCount length);
    IOByteCount getLength() const { return m_length; }
    IODirection getDirection() const { return m_direction; }

private:
    IOMemoryDescriptor(user_addr_t address, uint64_t length, IODirection direction, proc_t owner);
    ~IOMemoryDescriptor();

    user_addr_t m_address;
    uint64_t m_length;
    IODirection m_direction;
    proc_t m_process; // referenced
    bool m_prepared = false;
    std::atomic<int> m_references{1};
};

} // namespace KPI
