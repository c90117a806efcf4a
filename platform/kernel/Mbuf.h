#pragma once
// Packet buffers of the kernel interfaces: chains of mbufs linked by `next`, packets linked by `nextpkt`, a
// packet header (flag MBUF_PKTHDR, packet length, tags) on the first mbuf of a packet, and tags found by a
// registered identifier and a type. Ownership follows the platform: whoever holds a chain frees it once with
// mbuf_freem, or hands it on (to the socket layer by injection, to a filter that answers EJUSTRETURN).
//
// Every allocation and free is counted (mbufStats) so tests can assert that each mbuf was freed exactly once;
// freeing an mbuf twice is detected, logged and counted instead of corrupting memory. Freed mbufs are kept
// in a pool and reused, so allocation on a warm path does not reach the heap, and tag lookup never allocates.

#include "kernel/KernelErrors.h"

#include <cstddef>
#include <cstdint>

namespace KPI {

struct mbuf; // opaque
using mbuf_t = mbuf*;
using mbuf_tag_id_t = uint32_t;
using mbuf_tag_type_t = uint16_t;

enum mbuf_how_t : int {
    MBUF_WAITOK = 0,   // may block for memory
    MBUF_DONTWAIT = 1, // fails at once when memory is short
};

enum mbuf_type_t : int {
    MBUF_TYPE_FREE = 0,
    MBUF_TYPE_DATA = 1,
    MBUF_TYPE_HEADER = 2,
    MBUF_TYPE_SONAME = 3,
    MBUF_TYPE_CONTROL = 14,
};

enum mbuf_flags_t : uint32_t {
    MBUF_EXT = 0x0001,
    MBUF_PKTHDR = 0x0002,
    MBUF_EOR = 0x0004,
};

// Data room of an mbuf made by mbuf_get/mbuf_gethdr; longer data continues in further mbufs.
inline constexpr size_t kMbufDataRoom = 256;

// --- allocation and freeing --------------------------------------------------------------------------------
errno_t mbuf_get(mbuf_how_t how, mbuf_type_t type, mbuf_t* out);    // one mbuf, length 0, no packet header
errno_t mbuf_gethdr(mbuf_how_t how, mbuf_type_t type, mbuf_t* out); // one packet-header mbuf, lengths 0
mbuf_t mbuf_free(mbuf_t m);                                         // frees one mbuf, answers its next
void mbuf_freem(mbuf_t m);                                          // frees the chain along `next`
void mbuf_freem_list(mbuf_t m);                                     // frees every packet along `nextpkt`

// --- chain walk and fields ---------------------------------------------------------------------------------
mbuf_t mbuf_next(const mbuf_t m);
errno_t mbuf_setnext(mbuf_t m, mbuf_t next);
mbuf_t mbuf_nextpkt(const mbuf_t m);
void mbuf_setnextpkt(mbuf_t m, mbuf_t nextpkt);
void* mbuf_data(mbuf_t m);
size_t mbuf_len(const mbuf_t m);
void mbuf_setlen(mbuf_t m, size_t len); // clamped to the mbuf's room
size_t mbuf_maxlen(const mbuf_t m);     // room from the data pointer to the end of the buffer
mbuf_type_t mbuf_type(const mbuf_t m);
mbuf_flags_t mbuf_flags(const mbuf_t m);
size_t mbuf_pkthdr_len(const mbuf_t m); // 0 without packet header
void mbuf_pkthdr_setlen(mbuf_t m, size_t len);

// Copies `len` bytes from offset `off` of the chain into `out`; EINVAL when the chain is shorter.
errno_t mbuf_copydata(const mbuf_t m, size_t off, size_t len, void* out);
// Writes `len` bytes at offset `off` of the chain, growing the last mbuf and appending mbufs as needed (the
// packet length of a header mbuf grows with it). ENOMEM when an mbuf cannot be had.
errno_t mbuf_copyback(mbuf_t m, size_t off, size_t len, const void* data, mbuf_how_t how);

// --- tags ----------------------------------------------------------------------------------------------------
// The identifier for a tag name; the same name always answers the same identifier. EINVAL for a null name.
errno_t mbuf_tag_id_find(const char* name, mbuf_tag_id_t* id);
// A zeroed tag of `length` bytes on a packet-header mbuf; EINVAL without packet header or with length 0,
// EEXIST when the mbuf already carries a tag of this identifier and type, ENOMEM when memory is short.
errno_t mbuf_tag_allocate(mbuf_t m, mbuf_tag_id_t id, mbuf_tag_type_t type, size_t length, mbuf_how_t how,
                          void** data);
// The tag's length and data; ENOENT when absent (or without packet header), EINVAL for bad arguments.
errno_t mbuf_tag_find(mbuf_t m, mbuf_tag_id_t id, mbuf_tag_type_t type, size_t* length, void** data);
void mbuf_tag_free(mbuf_t m, mbuf_tag_id_t id, mbuf_tag_type_t type);

// --- accounting (not a platform interface) -------------------------------------------------------------------
struct MbufStats {
    uint64_t allocated = 0;   // mbufs handed out since start
    uint64_t freed = 0;       // mbufs returned
    uint64_t doubleFrees = 0; // frees of an mbuf that was already free (ignored)
    uint64_t live() const { return allocated - freed; }
};
MbufStats mbufStats();

// Failure injection for tests: the next `count` calls of the operation fail with `error`.
enum class MbufFault { Allocate, TagAllocate };
void mbufInjectFault(MbufFault op, errno_t error, int count = 1);

} // namespace KPI
