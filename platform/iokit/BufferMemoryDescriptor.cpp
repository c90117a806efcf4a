#include "iokit/BufferMemoryDescriptor.h"

#include <sys/mman.h>
#include <unistd.h>

namespace IO {

BufferMemoryDescriptor* BufferMemoryDescriptor::withCapacity(size_t capacity)
{
    if (capacity == 0)
        return nullptr;
    const int fd = memfd_create("iokit-client-memory", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* bytes = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (bytes == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    auto* d = new BufferMemoryDescriptor;
    d->m_fd = fd;
    d->m_bytes = bytes;
    d->m_length = capacity;
    return d;
}

void BufferMemoryDescriptor::free()
{
    if (m_bytes)
        munmap(m_bytes, m_length);
    if (m_fd >= 0)
        ::close(m_fd);
    Object::free();
}

} // namespace IO
