#pragma once
// qvstringtable: a hash table of string entries. An entry is one allocation of prefixSize + 4 + length + 1
// bytes: the owner's prefix (its record fields), an i32 length, the bytes and a terminating NUL. The table
// stores a pointer to the length field; the entry (its prefix) is that pointer minus prefixSize. Keys for
// look-ups are built on the caller's stack with a negative length and a pointer to bytes kept elsewhere.
//
// Exact tables compare bytes; case-insensitive ones compare ignoring ASCII case and hash with the
// case-folding lookup2. The owner counts references of its entries itself (the table neither retains nor
// releases). No locking inside.

#include "qvhashtable.h"

#include <cstdint>

struct qvstringtable {
    qvhashtable* table;
    uint32_t prefixSize; // a multiple of 8 keeps the prefix's fields and the length aligned
};

// 128 expected entries at 75 percent load. False when memory is missing.
bool qvstringtableCreate(qvstringtable* table, uint32_t prefixSize, bool exact);
void qvstringtableDestroy(qvstringtable* table); // entries are not freed: that is their owner's business

// A new entry (not in the table) with the bytes copied and NUL-terminated; the prefix is zeroed when asked.
// Null when memory is missing or the length is negative.
void* qvstringtableMakeEntry(const qvstringtable* table, const char* bytes, int32_t length, bool zeroPrefix);
void qvstringtableFreeEntry(const qvstringtable* table, void* entry);

void* qvstringtableFind(const qvstringtable* table, const char* bytes, int32_t length);
int qvstringtableInsert(qvstringtable* table, void* entry); // as qvhashtableInsert
int qvstringtableRemove(qvstringtable* table, void* entry);
void* qvstringtableNext(const qvstringtable* table, uint32_t* cursor);

// The length and bytes of an entry.
int32_t qvstringtableEntryLength(const qvstringtable* table, const void* entry);
const char* qvstringtableEntryBytes(const qvstringtable* table, const void* entry);
