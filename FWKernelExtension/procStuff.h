#pragma once
// Process and executable tables. Every process that uses a socket gets a process record (keyed by pid) that
// names its executable record (keyed, case-insensitively, by the executable key: the path, an attributed key
// "own path NUL responsible key", or "iOSSimulator." and the application-relative path). Executable records
// are shared by all processes running the key and hold the per-executable rule tables of the rule-table code.
//
// One lock, the process-table lock (FWKProcessTableLock, FWKExecutable.h), guards both tables, every record field, the reference counts and the
// four rule-table pointers of each executable. Functions marked "locked" expect the caller to hold it.
// Executions are learnt through a vnode-scope listener; dead processes are swept every 20 seconds.

#include "FWKExecutable.h"
#include "FWKernelInterface.h"

#include "kernel/Locks.h"
#include "kernel/Process.h"
#include "kernel/Vnode.h"

#include <cstdint>

struct FWKProcess {
    FWKExecutable* executable;
    FWKExecutable* plainExecutable; // the own path's record when `executable` is an attributed key
    int32_t pid;
    uint32_t uid;
    int32_t parentPID;
    int32_t responsiblePID; // 0 when none
    uint32_t responsibleUID;
    uint8_t flags;          // kFWKProcessSeenByMonitor, kFWKProcessGone, ...
    uint16_t sweepCount;
    int32_t referenceCount;
    uint8_t executableDigest[kFWKExecutableDigestSize]; // SHA-256; zero unless taken at exec
    uint32_t verifiedType; // the client type whose digest matched, while kFWKProcessVerified is set
};

// --- life ----------------------------------------------------------------------------------------------------
// The executable table with the process-table lock (FWKExecutablesInit), the process table (512 at 75
// percent) and the vnode-scope listener. False (logged) when one cannot be made.
bool FWKProcStuffStart();
// Removes the listener, pauses 20 ms, destroys the process table and drains the executable table (releasing
// the rule tables each executable still holds).
void FWKProcStuffStop();

// --- process records (locked) -----------------------------------------------------------------------------
// The record of `pid`, created when missing (from the running process, see FWKProcessCreateRecovered); marks
// it gone when its process no longer exists. Null when there is no record and none can be made. No reference
// is added: retain it before dropping the lock.
FWKProcess* FWKProcessLookupOrCreateByPID(pid_t pid);
FWKProcess* FWKProcessLookupOrCreate(KPI::proc_t p);
FWKProcess* FWKProcessLookup(pid_t pid); // without creation
void FWKProcessRetain(FWKProcess* record);
void FWKProcessRelease(FWKProcess* record);
// A record for a process the listener did not see executing: its executable's path (its short name when the
// path cannot be had), classified and attributed as at exec; for a launcher the system installed, the
// program its arguments name (FWKRecoverProcessKey). Inserted into the table; null when impossible.
FWKProcess* FWKProcessCreateRecovered(KPI::proc_t p);

// --- classification (pure) ------------------------------------------------------------------------------
enum FWKPathKind { kFWKPathGeneral = 0, kFWKPathApplication = 1, kFWKPathXPCService = 2 };
FWKPathKind FWKClassifyExecutablePath(const char* path, int32_t length);

// --- events and methods -----------------------------------------------------------------------------------
// The exec of `path` (the file `vp`, may be null) by `p`: what the vnode-scope listener does with an execute
// request. The new record replaces the pid's old one, so it starts without the verified bit; the executable's
// digest is taken (outside the lock) when its name makes it one of the product's programs.
void FWKProcessDidExec(KPI::proc_t p, const char* path, KPI::vnode_t vp = nullptr);
void FWKProcessDidExit(pid_t pid);                                        // method 17
KPI::IOReturn FWKProcessExists(pid_t pid);                                // method 22
// Method 24 (copies to the caller). With `onlyUser`, a process of another user is refused
// (kIOReturnNotPermitted, nothing written): a standard user learns nothing of other users' programs.
KPI::IOReturn FWKGetProcessInfo(const FWKProcessInfoRequest* request, uint32_t requestSize, FWKTaskInfo* reply,
                                uint32_t replySize, bool fromMonitor, const uint32_t* onlyUser);
// Pids of up to `capacity` records waiting for attribution (flag kFWKProcessPendingXPC), in table order.
uint32_t FWKCollectPendingAttributions(int32_t* pids, uint32_t capacity);
void FWKSetResponsibleProcesses(const FWKResponsibleProcesses* list); // method 26
void FWKProcessSweep();                                               // every 20 seconds

// --- path recovery ----------------------------------------------------------------------------------------------
// The position of the task pointer in the process structure, found once from the calling process (where the
// kernel layer has a structure image; Linux gives the task directly).
void FWKDiscoverTaskPointerIndex();
// Reads `length` bytes of `pid`'s user memory: kIOReturnVMError unless all of them were read.
KPI::IOReturn FWKReadTaskMemory(KPI::user_addr_t address, void* buffer, uint32_t length, pid_t pid);
// The exec of `vp` by `p` calibrates the position of the executable's fields in the process structure.
void FWKCalibrateTextFieldIndex(KPI::proc_t p, KPI::vnode_t vp);
// What the strings an exec left at the top of the process's stack say it runs: the executable path, or for
// a launcher ("java", "LaunchCFMApp", ...) the program named by its arguments ("java." and the jar or main
// class for java). The process can write that memory itself: records take such a key only for a launcher
// the system installed (FWKProcessCreateRecovered). Where nothing can be read the key is the process's name.
// Answers the length; `fromArguments` tells whether the key was read from the strings (not a fall-back).
int32_t FWKRecoverProcessKey(KPI::proc_t p, char* key, int32_t capacity, bool* forcedApplication,
                             bool* fromArguments = nullptr);

// Wait channel of the threads that wait for the attribution of their process ("pending xpc").
void* FWKAttributionChannel();
