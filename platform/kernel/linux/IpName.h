#pragma once
// The name of one end of an IP socket in the kernel records' layout (a sockaddr_in or sockaddr_in6), kept in
// the room of the larger. The drivers make a record for every new socket they meet; a record that holds a
// whole sockaddr_storage per name costs more to make than all the work done in it (its memory was last
// written on another CPU, and each cache line is fetched again).

#include "kernel/Socket.h"

#include <cstdint>
#include <cstring>

namespace KPI {

class IpName {
public:
    // An IP name held in a sockaddr_storage: its first bytes are all there is of it.
    void set(const sockaddr_storage& name) { std::memcpy(m_bytes, &name, sizeof m_bytes); }
    // A name of `sa_len` bytes; false (nothing kept) for one that is not of an IP socket's size.
    bool set(const sockaddr* name)
    {
        if (!name || name->sa_len < 2 || name->sa_len > sizeof m_bytes)
            return false;
        std::memset(m_bytes, 0, sizeof m_bytes);
        std::memcpy(m_bytes, name, name->sa_len);
        return true;
    }
    void get(sockaddr_storage* out) const
    {
        *out = {};
        std::memcpy(out, m_bytes, sizeof m_bytes);
    }

private:
    alignas(4) uint8_t m_bytes[sizeof(sockaddr_in6)] = {};
};

} // namespace KPI
