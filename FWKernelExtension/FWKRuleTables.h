#pragma once
// Rule tables: the kernel's interval tables that decide connections without asking the daemon.
//
// A table covers address space with disjoint ranges sorted by first address; each range lists the rules
// that cover it in ascending priority. There are global tables (IPv4 and IPv6) and per-executable tables
// (held by executable records, FWKExecutable.h), each active (read by look-ups) and staging (built by an
// upload). An upload parses the daemon's buffers (FWKernelInterface.h: FWKRuleTableUpload, rule blocks,
// address ranges) into the staging tables; the commit makes them active as a whole.
//
// An executable's table holds only the executable's own rules: a process of it is decided by its table and
// the global table together (FWKRuleTableLookupWithGlobal), as if the two were one list. So the global rules
// are held once, not once per executable, and a change of a global rule rebuilds the global tables alone.
//
// Active tables are immutable and reference counted: a look-up retains one, looks it up without a lock and
// releases it. Look-ups allocate nothing.
//
// Locks: the rule-table lock guards the active global table pointers; the process-table lock
// (FWKProcessTableLock) guards the executable records' table pointers and the global tables they are looked
// up with (which change with them in the same hold of that lock, so a decision never pairs an executable's
// table with a global table of another commit); no code holds both. Uploads and commits are serialised by
// the caller's rule-upload lock.

#include "FWKernelInterface.h"

#include "qvarray.h"
#include "qvzone.h"

#include "kernel/Locks.h"
#include "kernel/Socket.h"
#include "kernel/Types.h"

#include <cstdint>

struct FWKRuleIdentifier {
    uint64_t baseIdentifier;
    uint64_t version;
};

// One rule, shared by every range and every table built in the same upload (lives in their zone).
struct FWKRule {
    uint64_t baseIdentifier;
    uint64_t version;
    uint32_t priority;
    uint16_t firstPort;
    uint16_t lastPort; // the larger of the block's first and last port
    uint32_t userID;
    uint16_t protocol;
    uint8_t flags; // kFWKRuleIncoming ...
    uint8_t action;
};

// A 128-bit address as a number: the high half holds the address's first eight bytes.
struct FWKAddress128 {
    uint64_t low;
    uint64_t high;
};

struct FWKRuleRangeIPv4 {
    uint32_t first;
    uint32_t last;
    qvarray rules; // FWKRule*, ascending priority, no callbacks
    int64_t referenceCount;
};

struct FWKRuleRangeIPv6 {
    FWKAddress128 first;
    FWKAddress128 last;
    qvarray rules;
    int64_t referenceCount;
};

struct FWKRuleTable {
    qvzone* zone;        // ranges and rules come from here; the table holds a reference
    qvarray ranges;      // FWKRuleRangeIPv4* or FWKRuleRangeIPv6*, sorted by first address, disjoint
    qvarray newRanges;   // scratch of a build (the ranges being made), empty otherwise
    int32_t referenceCount;
    uint8_t family;      // kFWKFamilyIPv4 or kFWKFamilyIPv6: which range records `ranges` holds
    bool keepsFew;       // an executable's table: a few insertions into nothing are kept as they are
    // The look-up index, rebuilt with the ranges (null while there are none; heap memory, not the zone): the
    // ranges' first addresses as a static tree of 16-address nodes, and per range an entry with its last
    // address, a copy of its first rule and the numbers of its other rules in the index's own rule copies, so
    // that a look-up reads one node per level and then one entry, instead of a pointer and a range record at
    // every step of a bisection and a pointer per rule. It refers to nothing in the zone.
    void* lookupIndex;
    // Insertions recorded since the last build, in the order they were made (heap memory, not the zone).
    void* insertions;
    uint32_t insertionCount;
    uint32_t insertionCapacity;
    // An executable's table built from nothing with a few insertions (most have a rule or two) keeps just
    // them, in recording order, as all it holds: no ranges and no look-up index, which would take several
    // times their memory. A look-up reads them all and orders the ones covering the address as a build lists
    // a range's rules. Null otherwise (heap memory, exactly `fewCount` insertions).
    void* fewInsertions;
    uint32_t fewCount;
};

// --- table operations --------------------------------------------------------------------------------------
FWKRuleTable* FWKRuleTableCreate(qvzone* zone, uint8_t family); // null when memory is missing
// The same for an executable's rules: built from nothing with at most a few insertions, it keeps just them.
FWKRuleTable* FWKRuleTableCreateForExecutable(qvzone* zone, uint8_t family);
FWKRuleTable* FWKRuleTableClone(const FWKRuleTable* table);     // shares the zone and the rules
// Records that the table is to cover [first, last] with the rule. Insertions take effect at the next
// FWKRuleTableBuild, which applies all recorded ones at once; look-ups and clones see the table as last
// built. False when the range is inverted or memory ran out (the insertion is then not recorded).
bool FWKRuleTableInsertIPv4(FWKRuleTable* table, uint32_t first, uint32_t last, FWKRule* rule);
bool FWKRuleTableInsertIPv6(FWKRuleTable* table, FWKAddress128 first, FWKAddress128 last, FWKRule* rule);
// Applies the recorded insertions, in O((ranges + insertions) log insertions): the result is the table that
// inserting each range on its own, in recording order, would give. An existing range that straddles an
// inserted bound splits in two, both keeping its rules (the lower part keeps the record); every range inside
// an inserted range gets its rule by priority (a rule of equal priority goes where the bisection of its list
// finds its place); addresses no range covered become new ranges holding the rule. Ranges stay disjoint and
// sorted. False when memory ran out (the table stays consistent but may miss rules). Only tables that no
// look-up can see yet (staging tables) may be built.
bool FWKRuleTableBuild(FWKRuleTable* table);
// 1 when a rule matched (outputs written), else 0 (outputs untouched). `remote` is a socket address of the
// table's family (another family matches nothing); `direction` an FWKDirection; any output may be null.
int FWKRuleTableLookup(const FWKRuleTable* table, uint32_t userID, const KPI::sockaddr* remote, uint16_t protocol,
                       uint32_t direction, uint8_t* action, uint32_t* priority, FWKRuleIdentifier* ruleIdentifier);
// An executable's rules: its own table and the global table as one list (either may be null): the matching
// rule with the smaller priority number decides, the executable's own on equal numbers.
int FWKRuleTableLookupWithGlobal(const FWKRuleTable* own, const FWKRuleTable* global, uint32_t userID,
                                 const KPI::sockaddr* remote, uint16_t protocol, uint32_t direction, uint8_t* action,
                                 uint32_t* priority, FWKRuleIdentifier* ruleIdentifier);
FWKRuleTable* FWKRuleTableRetain(FWKRuleTable* table);
void FWKRuleTableRelease(FWKRuleTable* table); // null is ignored

FWKRule* FWKRuleCreate(qvzone* zone, const FWKRuleBlockHeader* header);
int FWKRuleComparePriority(const FWKRule* a, const FWKRule* b);

// The user id rules are matched with: system accounts (below 500 except 201, and 0xFFFFFFFE/0xFFFFFFFF) map to 0.
uint32_t FWKRuleUserID(uint32_t uid);

// --- global tables, upload and commit ----------------------------------------------------------------------
// Creates the rule-table lock and the four empty global tables. A second call while set up logs and does
// nothing. False (logged) when something could not be created.
bool FWKRuleTablesInit();
void FWKRuleTablesFree();

// Parses the global, then the per-executable buffer (copied in from the calling process) into the staging
// tables. kIOReturnBadArgument for a null record, else success; problems are logged.
KPI::IOReturn FWKUploadRuleTables(const FWKRuleTableUpload* upload);
// Makes the staging tables active (global and per executable), calls the commit hook, releases the old
// tables and prepares empty staging tables.
void FWKCommitRuleTables();
// Method 12's work: under `ruleUploadLock` (may be null in tests) upload, then commit (also after a parse that
// stopped early); answers the upload's result.
KPI::IOReturn FWKUploadAndCommitRuleTables(const FWKRuleTableUpload* upload, KPI::IOLock* ruleUploadLock);
// Method 28's work, under `ruleUploadLock`: replaces the tables of the listed executables (at most 4096;
// each built from its blocks exactly as a whole upload builds it) and, with kFWKReplaceGlobalTables, the
// global tables (from the global buffer, as a whole upload builds them), and runs the commit hook once. All
// or nothing: a malformed list or block (kIOReturnBadArgument), missing memory (kIOReturnNoMemory) or tables
// not set up (kIOReturnNotReady) leave every table as it was. The new tables take their rules and ranges
// from a zone of their own, so the memory of replaced tables goes with them.
KPI::IOReturn FWKReplaceExecutableRuleTables(const FWKRuleTableReplacement* replacement, KPI::IOLock* ruleUploadLock);

// Called by every commit once the new tables are active and before the old ones are released: the service
// bumps `ruleTableGeneration` there and wakes the waiting pending requests so they look the new tables up.
using FWKRuleTablesCommitHook = void (*)(void* context);
void FWKRuleTablesSetCommitHook(FWKRuleTablesCommitHook hook, void* context);

// Chunk payload of the zone the next upload builds in (sized from the previous upload's total); for
// diagnostics and tests.
uint32_t FWKRuleTablesStagingChunkPayload();

// The active global table of the family, retained (release it after the look-up); null for other families or
// when not set up.
FWKRuleTable* FWKCopyActiveGlobalRuleTable(uint8_t family);
// The global table of the family that the executables' active tables are looked up with, retained; the
// caller holds the process-table lock. Null for other families or when not set up.
FWKRuleTable* FWKCopyGlobalRuleTableForExecutables(uint8_t family);
