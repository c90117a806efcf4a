#pragma once
// Files as the kernel functions see them: vnodes with a type, a path and readable contents, and the
// file-system context of a call. Vnodes come from the process backend (the executable of a process) and
// are reference counted: vnode_ref/vnode_get take a reference, vnode_rele/vnode_put give it back.

#include "kernel/KernelErrors.h"
#include "kernel/Process.h"

#include <atomic>
#include <string>

namespace KPI {

enum vtype { VNON, VREG, VDIR, VBLK, VCHR, VLNK, VSOCK, VFIFO, VBAD };

class cs_blob;

class vnode {
public:
    void retain() { m_references.fetch_add(1); }
    void release();

    virtual vtype type() const = 0;
    virtual std::string path() const = 0;
    // Reads up to `length` bytes at `offset`; 0 with the count read (short at the end of the file), or an
    // error number.
    virtual int read(uint64_t offset, void* buffer, size_t length, size_t* done) = 0;
    // The code signature that covers the file's executable at `offset`; null when it has none.
    virtual const cs_blob* codeSignature(uint64_t offset) const
    {
        (void)offset;
        return nullptr;
    }
    // The file's owner and permission bits (st_mode's low 12 bits); false when unknown.
    virtual bool owner(uid_t* uid, uint32_t* mode) const
    {
        (void)uid;
        (void)mode;
        return false;
    }

protected:
    vnode();
    virtual ~vnode();

private:
    std::atomic<int> m_references{1};
};

inline constexpr int MAXPATHLEN = 1024;

// Writes the terminated path into `buffer` (`*length` bytes of room) and sets *length to the bytes written,
// terminator included; kENOSPC when it does not fit, kEINVAL for bad arguments.
int vn_getpath(vnode_t vp, char* buffer, int* length);
vtype vnode_vtype(vnode_t vp);
int vnode_isreg(vnode_t vp);
int vnode_ref(vnode_t vp);
void vnode_rele(vnode_t vp);
// vnode_get and vnode_getwithref answer kEINVAL for a pointer that is not a live vnode (a value read from a
// process-structure image may be wrong); take one of them before using such a pointer.
bool vnode_is_live(vnode_t vp);
int vnode_get(vnode_t vp);
int vnode_getwithref(vnode_t vp);
int vnode_put(vnode_t vp);

struct vfs_context;
// The file at the absolute `path` (symbolic links are not followed in the last component), with a reference
// for vnode_put: the process backend's file system (the host's files under its root prefix on Linux, the
// files a simulation added). kENOENT when there is none, kEINVAL for a relative path.
int vnode_lookup(const char* path, int flags, vnode_t* vpp, vfs_context* context);
// The owner and permission bits of the file; kENOTSUP when the file system does not say.
int vnode_getowner(vnode_t vp, uid_t* uid, uint32_t* mode);

// The file-system context of a call: the acting process and its credential.
struct vfs_context {
    proc_t proc = nullptr; // with a reference held by the context
};
using vfs_context_t = vfs_context*;
vfs_context_t vfs_context_create(vfs_context_t context); // a copy of `context`, or of the calling thread's
int vfs_context_rele(vfs_context_t context);
proc_t vfs_context_proc(vfs_context_t context);
kauth_cred_t vfs_context_ucred(vfs_context_t context);

enum uio_rw { UIO_READ = 0, UIO_WRITE = 1 };
enum uio_seg { UIO_USERSPACE = 0, UIO_SYSSPACE = 2 };
enum : int { IO_NODELOCKED = 0x0008, IO_NOAUTH = 0x8000 };

// Reads `length` bytes at `offset` into the kernel buffer `base`; *residual gets the bytes not read (short
// at the end of the file). Only reads into kernel memory are supported (kENOTSUP otherwise).
int vn_rdwr(uio_rw direction, vnode_t vp, char* base, int length, off_t offset, uio_seg segment, int ioflags,
            kauth_cred_t credential, int* residual, proc_t p);

} // namespace KPI
