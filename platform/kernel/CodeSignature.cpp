#include "kernel/CodeSignature.h"

namespace KPI {

const cs_blob* ubc_cs_blob_get(vnode_t vp, cpu_type_t, off_t offset)
{
    if (!vnode_is_live(vp) || offset < 0)
        return nullptr;
    return vp->codeSignature(uint64_t(offset));
}

uint32_t csblob_get_flags(const cs_blob* blob) { return blob ? blob->flags() : 0; }
const void* csblob_get_addr(const cs_blob* blob) { return blob ? blob->address() : nullptr; }
size_t csblob_get_size(const cs_blob* blob) { return blob ? blob->size() : 0; }

namespace {
void putBE32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}
} // namespace

std::vector<uint8_t> makeCodeDirectory(const std::string& identifier, const std::string& team)
{
    std::vector<uint8_t> b(88, 0);
    putBE32(b, 0, CSMAGIC_CODEDIRECTORY);
    putBE32(b, 8, 0x20200);
    putBE32(b, 20, 88);
    b.insert(b.end(), identifier.begin(), identifier.end());
    b.push_back(0);
    putBE32(b, 48, uint32_t(b.size()));
    b.insert(b.end(), team.begin(), team.end());
    b.push_back(0);
    while (b.size() % 8)
        b.push_back(0);
    putBE32(b, 4, uint32_t(b.size()));
    return b;
}

} // namespace KPI
