#pragma once
// Building and reading mbuf chains in tests and in the simulated socket layer.

#include "kernel/Mbuf.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace KPI {

class SimMbuf {
public:
    // A chain holding `bytes`, split into mbufs of at most `chunk` bytes (0: as much as an mbuf holds). With
    // `packetHeader` the first mbuf carries the packet header with the total length. An empty `bytes` gives
    // one empty mbuf. Null when an mbuf cannot be had.
    static mbuf_t chain(const std::vector<uint8_t>& bytes, bool packetHeader = true, size_t chunk = 0);
    static mbuf_t chain(std::string_view text, bool packetHeader = true, size_t chunk = 0);
    // The bytes of the chain along `next`.
    static std::vector<uint8_t> bytes(mbuf_t m);
    static size_t length(mbuf_t m); // sum of mbuf_len along `next`
    static size_t count(mbuf_t m);  // mbufs along `next`
};

} // namespace KPI
