#include "kernel/sim/SimMbuf.h"

namespace KPI {

mbuf_t SimMbuf::chain(const std::vector<uint8_t>& bytes, bool packetHeader, size_t chunk)
{
    if (chunk == 0 || chunk > kMbufDataRoom)
        chunk = kMbufDataRoom;
    mbuf_t head = nullptr;
    mbuf_t tail = nullptr;
    size_t off = 0;
    do {
        mbuf_t m = nullptr;
        errno_t err = (!head && packetHeader) ? mbuf_gethdr(MBUF_WAITOK, MBUF_TYPE_DATA, &m)
                                              : mbuf_get(MBUF_WAITOK, MBUF_TYPE_DATA, &m);
        if (err) {
            mbuf_freem(head);
            return nullptr;
        }
        size_t n = bytes.size() - off;
        if (n > chunk)
            n = chunk;
        mbuf_setlen(m, n);
        if (n)
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(off),
                      bytes.begin() + static_cast<std::ptrdiff_t>(off + n), static_cast<uint8_t*>(mbuf_data(m)));
        off += n;
        if (tail)
            mbuf_setnext(tail, m);
        else
            head = m;
        tail = m;
    } while (off < bytes.size());
    if (packetHeader)
        mbuf_pkthdr_setlen(head, bytes.size());
    return head;
}

mbuf_t SimMbuf::chain(std::string_view text, bool packetHeader, size_t chunk)
{
    return chain(std::vector<uint8_t>(text.begin(), text.end()), packetHeader, chunk);
}

std::vector<uint8_t> SimMbuf::bytes(mbuf_t m)
{
    std::vector<uint8_t> out;
    for (; m; m = mbuf_next(m)) {
        auto* p = static_cast<const uint8_t*>(mbuf_data(m));
        out.insert(out.end(), p, p + mbuf_len(m));
    }
    return out;
}

size_t SimMbuf::length(mbuf_t m)
{
    size_t n = 0;
    for (; m; m = mbuf_next(m))
        n += mbuf_len(m);
    return n;
}

size_t SimMbuf::count(mbuf_t m)
{
    size_t n = 0;
    for (; m; m = mbuf_next(m))
        ++n;
    return n;
}

} // namespace KPI
