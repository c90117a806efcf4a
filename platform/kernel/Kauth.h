#pragma once
// Authorisation listeners. A listener of the vnode scope is asked about file operations, among them the
// execution of a file (action KAUTH_VNODE_EXECUTE, on the executing thread with its process current); a
// listener of the process scope is asked whether one process may trace or signal another. Each listener
// answers allow, deny or defer; a deny of any listener denies.
//
// kauth_unlisten_scope does not wait for calls of the listener that are in progress (as on the platform): the
// caller keeps its callback's data alive until those calls have returned.

#include "kernel/Process.h"
#include "kernel/Vnode.h"

#include <cstddef>
#include <cstdint>

namespace KPI {

using kauth_action_t = int;
using kauth_scope_callback_t = int (*)(kauth_cred_t credential, void* idata, kauth_action_t action,
                                       uintptr_t arg0, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3);
struct kauth_listener;
using kauth_listener_t = kauth_listener*;

inline constexpr const char* KAUTH_SCOPE_VNODE = "com.apple.kauth.vnode";
inline constexpr const char* KAUTH_SCOPE_PROCESS = "com.apple.kauth.process";

enum : int { KAUTH_RESULT_ALLOW = 1, KAUTH_RESULT_DENY = 2, KAUTH_RESULT_DEFER = 3 };

// Vnode-scope actions (bits). Arguments of a vnode-scope call: arg0 the vfs_context_t of the caller, arg1 the
// vnode, arg2 its directory's vnode (may be null), arg3 an int* for an error number.
enum : kauth_action_t {
    KAUTH_VNODE_READ_DATA = 1 << 1,
    KAUTH_VNODE_WRITE_DATA = 1 << 2,
    KAUTH_VNODE_EXECUTE = 1 << 3,
    KAUTH_VNODE_DELETE = 1 << 4,
    KAUTH_VNODE_ACCESS = 1 << 31, // an access check only: nothing is being done yet
};
// Process-scope actions. Arguments: arg0 the target proc_t, arg1 the signal (for CANSIGNAL).
enum : kauth_action_t { KAUTH_PROCESS_CANSIGNAL = 1, KAUTH_PROCESS_CANTRACE = 2 };

// Null for an unknown scope or a null callback.
kauth_listener_t kauth_listen_scope(const char* identifier, kauth_scope_callback_t callback, void* idata);
void kauth_unlisten_scope(kauth_listener_t listener);

// Running the listeners (called by the process backends and the simulator).
class KauthDispatch {
public:
    // The vnode scope with `action` for process `p` on `vp`, on the calling thread with `p` as its current
    // process. Answers the combined result (KAUTH_RESULT_DEFER when nobody decided).
    static int authorizeVnode(kauth_action_t action, proc_t p, vnode_t vp);
    static int authorizeExec(proc_t p, vnode_t vp) { return authorizeVnode(KAUTH_VNODE_EXECUTE, p, vp); }
    // The process scope: `actor` wants to do `action` to `target`; answers the combined result.
    static int authorizeProcess(kauth_action_t action, proc_t actor, proc_t target, uintptr_t argument = 0);
    static size_t listenerCount(const char* scope);
    // Returns when every dispatch that had begun by the time of the call has returned from its listeners.
    // The host calls it after an extension stopped and before its code is unmapped, since a dispatch may
    // still be calling a listener the extension has just removed.
    static void waitForCallsInProgress();
};

} // namespace KPI
