#pragma once
// Reads the kernel extension's socket list: a run of 20-byte group headers (u32 owner pid, u32 socket
// identifier (0 ends the list), u32 entry count, u16 protocol, u16 local port in network order, u8 socket
// type), each followed directly by its 68-byte entries (u64 received, u64 sent, u64 rule base identifier,
// u64 rule version, a 28-byte peer socket address, u32 pid, u8 event flags, u8 connection state, u8
// direction). Multi-byte fields are in host order unless said otherwise.
//
// Every size is checked: a header that would not fit ends the walk, a group whose entries would pass the
// end of the buffer is refused with a log line (and ends the walk, since the next header cannot be found),
// and an entry whose peer address is not a whole IPv4 or IPv6 socket address is refused with a log line;
// the other entries are delivered. An entry with the closed flag (0x08) reads as not connected, whatever
// state it carries (the kernel keeps the state the socket had before it closed). Each delivered entry becomes an FWMConnectionID and an
// FWMConnectionUpdate, filled in place without allocation.

#include "FWMDataSourceRecords.h"

#include <cstddef>
#include <cstdint>

struct FWMSocketListReadResult {
    size_t groups = 0;    // groups walked
    size_t delivered = 0; // entries handed on
    size_t skipped = 0;   // entries that carry nothing
    size_t refused = 0;   // entries or groups refused as malformed
};

class FWMSocketListSink {
public:
    virtual ~FWMSocketListSink() = default;
    virtual void socketListEntry(const FWMConnectionID& id, const FWMConnectionUpdate& update) = 0;
};

FWMSocketListReadResult FWMReadSocketList(const uint8_t* data, size_t size, FWMSocketListSink& sink);

constexpr size_t kFWMSocketListGroupSize = 20;
constexpr size_t kFWMSocketListEntrySize = 68;
