#pragma once
// Code signatures of executables: the status flags a process runs with (proc_csflags, or the word in the
// process structure) and the signature blob of an executable vnode, whose memory holds a code directory or an
// embedded signature (big-endian, as the platform stores them).

#include "kernel/Vnode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KPI {

// Code-signing status flags (the platform's values).
enum : uint32_t {
    CS_VALID = 0x1,
    CS_ADHOC = 0x2,
    CS_GET_TASK_ALLOW = 0x4,
    CS_INSTALLER = 0x8,
    CS_HARD = 0x100,
    CS_KILL = 0x200,
    CS_CHECK_EXPIRATION = 0x400,
    CS_RESTRICT = 0x800,
    CS_ENFORCEMENT = 0x1000,
    CS_REQUIRE_LV = 0x2000,
    CS_ENTITLEMENTS_VALIDATED = 0x4000,
    CS_KILLED = 0x1000000,
    CS_DYLD_PLATFORM = 0x2000000,
    CS_PLATFORM_BINARY = 0x4000000,
    CS_PLATFORM_PATH = 0x8000000,
};

// Magic numbers of the blobs inside a signature (big-endian in memory).
enum : uint32_t {
    CSMAGIC_CODEDIRECTORY = 0xfade0c02,
    CSMAGIC_EMBEDDED_SIGNATURE = 0xfade0cc0,
};

using cpu_type_t = int;
inline constexpr cpu_type_t CPU_TYPE_ANY = -1;

// A signature blob: its flags (bit 0 valid, bit 1 ad hoc, as CS_VALID / CS_ADHOC) and its memory.
class cs_blob {
public:
    cs_blob(uint32_t flags, std::vector<uint8_t> bytes) : m_flags(flags), m_bytes(std::move(bytes)) {}
    uint32_t flags() const { return m_flags; }
    const uint8_t* address() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    uint32_t m_flags;
    std::vector<uint8_t> m_bytes;
};

// The signature of `vp` for the executable at `offset` (any processor type); null when it has none. The blob
// lives as long as the vnode.
const cs_blob* ubc_cs_blob_get(vnode_t vp, cpu_type_t cputype, off_t offset);
uint32_t csblob_get_flags(const cs_blob* blob);
const void* csblob_get_addr(const cs_blob* blob);
size_t csblob_get_size(const cs_blob* blob);

// A code directory (version 0x20200, big-endian as stored) naming a signing identifier and a team: what a
// backend hands out as the signature of a file it found signed, and what tests script.
std::vector<uint8_t> makeCodeDirectory(const std::string& identifier, const std::string& team);

} // namespace KPI
