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

} // namespace KPI
