#pragma once
// Whether a calling process is one of the product's own programs, in three layers:
//   1. the peer check (FWKVerifyPeer): the process runs validly signed code with the hard and kill options,
//      and, in full, its signing identifier begins with "io.quorv.Ferrowall" and its team is the product's;
//   2. the executable digest: when a program whose file name begins with "Ferrowall " is executed, its
//      executable is digested (SHA-256 over the salt and the file the process runs); when it opens a user
//      client the digest must equal the one installed for the client type, and only then its process record
//      gets the verified bit, which every exec clears;
//   3. root: the daemon's client type needs a caller running as root.
// Before any of it the caller's process must keep its code to itself: no other process of its user may be
// able to trace it (the process made itself non-dumpable), none may trace it now, and nothing it maps
// executable may come from a file or folder its user can change (FWKClientCodeIsProtected). Verification is
// about the code that runs, and a preloaded library or a debugger is code the file's digest does not cover.
// It also keeps the process ids of the open clients (the client process-id table) and refuses to let other
// processes trace them where the kernel asks (the process-authorization listener).
//
// The digests, the salt and the team come from the settings file (FWKSettings.h), read when the service
// starts; a file that is not owned by root or is writable by others is ignored (logged), so that only root
// can name the programs that may open a client.

#include "FWKSettings.h"
#include "procStuff.h"

#include "kernel/Kauth.h"
#include "kernel/Process.h"
#include "kernel/Vnode.h"

#include <cstdint>

// Loads the settings and creates the client process-id table; false (logged) when the table cannot be made.
bool FWKClientVerificationStart();
// Frees the table. The process-authorization listener must be gone (and its calls over) before.
void FWKClientVerificationStop();
// The settings in force (the defaults before start).
const FWKSettings* FWKClientSettings();

// The code-signing flags of `p`: the word at the discovered position of its process structure where the
// kernel layer has a structure image, else the kernel layer's own accessor. 0 when unknown.
uint32_t FWKReadCodeSignFlags(KPI::proc_t p);
bool FWKVerifyPeer(KPI::proc_t p, bool full);
// Whether nothing exposes the code `p` runs to other processes (KPI::proc_code_exposure); logs what does.
bool FWKClientCodeIsProtected(KPI::proc_t p);

// initWithTask's check for `type`; on success *verifiedType is `type` and the process record carries the
// verified bit.
bool FWKVerifyClient(uint32_t type, KPI::proc_t p, uint32_t* verifiedType);

// The digest of the executable `vp` that `p` executed from `path`, when its file name begins with the
// product's name (else, and on read errors, all zero; answers false then). Takes no lock.
bool FWKComputeExecutableDigest(KPI::proc_t p, KPI::vnode_t vp, const char* path,
                                uint8_t digest[kFWKExecutableDigestSize]);
// Stores a digest in a fresh record and clears its verified bit (process-table lock held).
void FWKRecordExecutableDigest(FWKProcess* record, const uint8_t digest[kFWKExecutableDigestSize]);

// The calling process is root: its credential and, for a call that came through a transport, the
// credentials that came with the call.
bool FWKCallerIsRoot();
// The user of the call: the credentials that came with it through a transport, else the calling thread's.
uid_t FWKCallerUID();
// The caller is an administrator: root, or its process's user (the user of the call) is a member of a group
// that administers the machine (KPI::kauth_cred_isadmin). Every other caller is a standard user, who is shown
// nothing of other users' traffic.
bool FWKCallerIsAdministrator();
// The per-call check of a user client: the calling process passes the peer check (`full` or flags only),
// its process record exists and is verified, and for the daemon's type it is root. For the capture client's
// type the process must have been verified as the daemon (and be root) or as the network monitor: the
// programs that capture.
bool FWKCallerIsVerified(uint32_t clientType, bool full);

// The client process-id table.
void FWKClientPIDAdd(pid_t pid);
void FWKClientPIDRemove(pid_t pid);
bool FWKClientPIDContains(pid_t pid);

// The process-authorization decision: another process may not trace an open client.
int FWKProcessAuthorization(KPI::kauth_cred_t actor, KPI::kauth_action_t action, uintptr_t target);
