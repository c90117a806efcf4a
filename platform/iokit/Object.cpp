#include "iokit/Object.h"

namespace IO {

void Object::release() const
{
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        const_cast<Object*>(this)->free();
}

void Object::free() { delete this; }

} // namespace IO
