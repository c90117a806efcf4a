#pragma once
// Decoding of rtnetlink messages (the kernel's answers to link, address, route and neighbour dumps, and its
// change announcements). The bytes come from a socket and are treated as untrusted: every message length,
// header length and attribute length is checked against what is left of the buffer before it is read, and
// addresses must have the size of their family. A malformed message ends the decoding of the buffer with an
// error; what was decoded before it is kept.

#include "FWDNetworkSource.h"

#include <cstddef>

struct FWDNetlinkBatch {
    QList<FWDNetworkLink> links;
    QList<FWDNetworkAddress> addresses;
    QList<FWDNetworkRoute> routes;
    QList<FWDNetworkNeighbour> neighbours;
    unsigned changes = 0;  // FWDNetworkChange bits of every new or deleted object seen
    bool done = false;     // an end-of-dump message was seen
    int errorCode = 0;     // a netlink error message's (positive) error number, 0 for none or an acknowledgement
};

// Appends what the buffer holds to `batch`. False with a reason when a message is malformed (decoding stops
// there). Objects of families other than IPv4 and IPv6 are skipped; deletions only mark changes.
bool FWDDecodeNetlinkMessages(const void* data, std::size_t length, FWDNetlinkBatch* batch, QString* error = nullptr);
