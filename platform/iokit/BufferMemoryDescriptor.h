#pragma once
// Kernel memory that a user client can map into its process (clientMemoryForType): an anonymous shared
// memory file (memfd), mapped in the kernel side and handed to the client as a file descriptor.

#include "iokit/Object.h"

#include <cstddef>

namespace IO {

class BufferMemoryDescriptor : public Object {
public:
    // Zero-filled memory of `capacity` bytes with one reference; null when it cannot be created.
    static BufferMemoryDescriptor* withCapacity(size_t capacity);

    void* getBytesNoCopy() const { return m_bytes; }
    size_t getLength() const { return m_length; }
    int fileDescriptor() const { return m_fd; } // owned by the descriptor; dup it to hand it out

protected:
    void free() override;

private:
    BufferMemoryDescriptor() = default;
    int m_fd = -1;
    void* m_bytes = nullptr;
    size_t m_length = 0;
};

} // namespace IO
