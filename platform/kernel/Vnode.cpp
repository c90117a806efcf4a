#include "kernel/Vnode.h"

#include "kernel/ProcessBackend.h"

#include <cstring>
#include <mutex>
#include <set>

namespace KPI {

namespace {
// Live vnodes: vnode pointers read from a process-structure image are checked against them before use.
struct VnodeRegistry {
    std::mutex mutex;
    std::set<const vnode*> vnodes;
};
VnodeRegistry& vnodeRegistry()
{
    static auto* r = new VnodeRegistry;
    return *r;
}
} // namespace

vnode::vnode()
{
    auto& r = vnodeRegistry();
    std::lock_guard lock(r.mutex);
    r.vnodes.insert(this);
}

vnode::~vnode()
{
    auto& r = vnodeRegistry();
    std::lock_guard lock(r.mutex);
    r.vnodes.erase(this);
}

void vnode::release()
{
    if (m_references.fetch_sub(1) == 1)
        delete this;
}

bool vnode_is_live(vnode_t vp)
{
    if (!vp)
        return false;
    auto& r = vnodeRegistry();
    std::lock_guard lock(r.mutex);
    return r.vnodes.count(vp) != 0;
}

int vn_getpath(vnode_t vp, char* buffer, int* length)
{
    if (!vp || !buffer || !length || *length <= 0)
        return kEINVAL;
    const std::string path = vp->path();
    if (path.size() + 1 > size_t(*length))
        return kENOSPC;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    *length = int(path.size() + 1);
    return 0;
}

vtype vnode_vtype(vnode_t vp) { return vp ? vp->type() : VBAD; }
int vnode_isreg(vnode_t vp) { return vp && vp->type() == VREG ? 1 : 0; }

int vnode_ref(vnode_t vp)
{
    if (!vp)
        return kEINVAL;
    vp->retain();
    return 0;
}

void vnode_rele(vnode_t vp)
{
    if (vp)
        vp->release();
}

int vnode_get(vnode_t vp) { return vnode_is_live(vp) ? vnode_ref(vp) : kEINVAL; }
int vnode_getwithref(vnode_t vp) { return vnode_get(vp); }

int vnode_put(vnode_t vp)
{
    if (!vp)
        return kEINVAL;
    vp->release();
    return 0;
}

vfs_context_t vfs_context_create(vfs_context_t context)
{
    auto* copy = new vfs_context;
    copy->proc = context ? context->proc : current_proc();
    if (copy->proc)
        copy->proc->retain();
    return copy;
}

int vfs_context_rele(vfs_context_t context)
{
    if (!context)
        return kEINVAL;
    if (context->proc)
        context->proc->release();
    delete context;
    return 0;
}

proc_t vfs_context_proc(vfs_context_t context) { return context ? context->proc : nullptr; }
kauth_cred_t vfs_context_ucred(vfs_context_t context) { return context ? proc_ucred(context->proc) : nullptr; }

int vn_rdwr(uio_rw direction, vnode_t vp, char* base, int length, off_t offset, uio_seg segment, int,
            kauth_cred_t, int* residual, proc_t)
{
    if (!vp || !base || length < 0 || offset < 0)
        return kEINVAL;
    if (direction != UIO_READ || segment != UIO_SYSSPACE)
        return kENOTSUP;
    size_t done = 0;
    const int error = vp->read(uint64_t(offset), base, size_t(length), &done);
    if (residual)
        *residual = length - int(done);
    return error;
}

int vnode_lookup(const char* path, int, vnode_t* vpp, vfs_context*)
{
    if (!vpp)
        return kEINVAL;
    *vpp = nullptr;
    if (!path || path[0] != '/')
        return kEINVAL;
    ProcessBackend* backend = processBackend();
    vnode_t vp = backend ? backend->lookupFile(path) : nullptr;
    if (!vp)
        return kENOENT;
    *vpp = vp;
    return 0;
}

int vnode_getowner(vnode_t vp, uid_t* uid, uint32_t* mode)
{
    if (!vnode_is_live(vp) || !uid || !mode)
        return kEINVAL;
    return vp->owner(uid, mode) ? 0 : kENOTSUP;
}

} // namespace KPI
