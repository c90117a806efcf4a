#pragma once
// Executable records and the executable table: one record per executable key (the path a process runs, or an
// attributed key "own path NUL responsible key"), shared by every process that runs it and by the
// per-executable rule tables that name it. Keys are compared ignoring ASCII case.
//
// One lock, the process-table lock, guards the executable table, the process table built beside it, every
// record field and every reference count. All functions below except Init/Free/Lock expect the caller to
// hold it.
//
// A record's references come from process records (one each) and from its rule tables (one for all four
// together). A record released to zero must hold no rule table; it leaves the table and is freed.

#include "kernel/Locks.h"

#include <cstdint>

struct FWKRuleTable;

struct FWKExecutable {
    FWKRuleTable* activeIPv4;
    FWKRuleTable* activeIPv6;
    FWKRuleTable* stagingIPv4;
    FWKRuleTable* stagingIPv6;
    int32_t referenceCount;
    uint8_t flags; // kFWKExecutable... (FWKernelInterface.h)
    uint8_t reserved[3];
    // The key follows as a string-table entry: i32 length, the bytes, a NUL.
};
static_assert(sizeof(FWKExecutable) % 8 == 0);

// Creates the process-table lock and the executable table; false (logged) when either is missing. A second
// call while set up does nothing and answers true.
bool FWKExecutablesInit();
// Takes every record out of the table, releasing the rule tables it holds (and the reference they held),
// destroys the table and frees the lock. Process records must have been released before.
void FWKExecutablesFree();
KPI::IOLock* FWKProcessTableLock(); // null when not set up

// With one more reference; created (reference count 1, flags 0, no tables) when missing. Null when not set
// up, when the key is empty or longer than kFWKExecutableKeyMaximum, or when memory is missing.
FWKExecutable* FWKExecutableGetOrCreate(const char* key, uint32_t length);
FWKExecutable* FWKExecutableFind(const char* key, uint32_t length); // without a reference; null when absent
FWKExecutable* FWKExecutableRetain(FWKExecutable* executable);
void FWKExecutableRelease(FWKExecutable* executable);

const char* FWKExecutableKey(const FWKExecutable* executable); // NUL-terminated (may hold an inner NUL)
uint32_t FWKExecutableKeyLength(const FWKExecutable* executable);
// Iteration over the table (start with *cursor = 0); records released meanwhile may or may not be visited.
FWKExecutable* FWKExecutableNext(uint32_t* cursor);
uint32_t FWKExecutableCount();

// The active rule table of the family (2 or 30), retained (FWKRuleTableRelease after the look-up, outside the
// lock); null when the executable has none for that family.
FWKRuleTable* FWKExecutableCopyActiveRuleTable(FWKExecutable* executable, uint8_t family);
bool FWKExecutableHasActiveRuleTable(const FWKExecutable* executable);
