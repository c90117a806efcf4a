#pragma once
// Packet capture as the socket filter sees it. Capture clients (IORegistryDescriptorC5, type 37010) register
// with a match pattern; the filter hands every packet, connect and close event to FWKCapturePacket, which
// gives it one packet id (counting from 1 per load, shared by all clients) and writes it into the queue of
// every matching client. A client may ask for matching data to be held: the filter then passes incoming data
// to FWKHoldData, which keeps it until the clients that hold it have acknowledged the packet, or until its
// deadline, and then puts it back into the socket (re-injects it).
//
// Holds are per client: each registered client has a holder bit, a held item carries the bits of the
// clients that asked to hold it, an acknowledgement clears only the acknowledging client's bit, and the item
// is released when no bit is left (or at its deadline). One client cannot release another's hold.
//
// Locks: the capture spin lock guards the client list, the holder bits and the packet id counter and is held
// only while references are taken; each client's write lock keeps its packets whole in its queue; the queue
// lock guards the held items and the release timer; the acknowledgement lock serialises acknowledgements;
// re-injection runs outside the queue lock, under the injection lock, which detach passes through so that no
// socket is injected into once its filter has detached.

#include "FWKSocketConnection.h"

#include "kernel/Mbuf.h"
#include "kernel/Socket.h"

#include <cstdint>
#include <sys/types.h>

// Header modes of the events (kFWSniffMode... bits).
enum : uint32_t {
    kFWKCaptureConnectOut = kFWSniffModeConnectEvent | kFWSniffModeOutgoing, // 1025
    kFWKCaptureConnectIn = kFWSniffModeConnectEvent | kFWSniffModeIncoming,  // 1026
    kFWKCaptureCloseOut = kFWSniffModeCloseEvent | kFWSniffModeOutgoing,     // 2049
    kFWKCaptureCloseIn = kFWSniffModeCloseEvent | kFWSniffModeIncoming,      // 2050
};
// Registered capture clients at most (one holder bit each).
inline constexpr uint32_t kFWKCaptureMaximumClients = 64;
// Data queue of each client: 40 entries of at most 4096 bytes, which holds the name-server traffic the
// daemon reads. The network monitor captures whole programs: a download fills 40 entries in a millisecond,
// and the monitor reads its queue on its main thread between drawing, so its client gets 2048 entries (8 MiB,
// a tenth of a second of a gigabit link). A packet that still finds the queue full is counted as lost.
inline constexpr uint32_t kFWKCaptureQueueEntries = 40;
inline constexpr uint32_t kFWKProgramCaptureQueueEntries = 2048;
inline constexpr uint32_t kFWKCaptureQueueEntrySize = 4096;

// --- set-up (the service's init and free) --------------------------------------------------------------------
// The capture spin lock and the packet id counter. False when the lock cannot be made.
bool FWKCaptureInit();
// Logs the clients still registered and frees the lock.
void FWKCaptureFree();
// The held-data queue with its locks and release timer; false (logged) when one is missing.
bool FWKHeldDataInit();
// Drops every held item without re-injecting it and frees the queue.
void FWKHeldDataFree();

uint32_t FWKCaptureClientCount();
inline bool FWKCaptureClientsExist() { return FWKCaptureClientCount() != 0; }

// --- capture -----------------------------------------------------------------------------------------------
// Writes the packet (`data` may be null for an event) to every matching client, oldest registration first,
// with the socket's own name as the record keeps it (taken from `so` first while unknown; `so` may be null).
// Answers the largest hold time in milliseconds among the matching clients (0: none holds); *packetID gets
// the packet's id and *holders the bits of the clients that asked to hold it.
uint32_t FWKCapturePacket(FWKSocketConnection* entry, KPI::socket_t so, const KPI::sockaddr* address,
                          KPI::mbuf_t data, pid_t pid, uint32_t mode, uint64_t* packetID, uint64_t* holders);
// A connect or close event of the socket (its remote address and owner), when capture clients exist.
void FWKCaptureEvent(FWKSocketConnection* entry, uint32_t mode);
// Keeps the socket's own name in its record for the packets captures write: `known` when the caller has it
// (an accepted connection), else the socket's. With `always` it is read again even when one is kept (a
// connect has just chosen the address and port); otherwise only while none, or only a wildcard, is kept.
// Does nothing while no capture client exists.
void FWKCaptureNoteLocalName(FWKSocketConnection* entry, KPI::socket_t so, const KPI::sockaddr* known, bool always);
// Whether a capture client matches the socket with that peer (null: none), so that its data's bytes are
// wanted, not only its length.
bool FWKCaptureWantsSocket(FWKSocketConnection* entry, const KPI::sockaddr* address);
// The host lost `packets` packets while it copied the socket's data: every client that matches the socket
// counts them as lost.
void FWKCaptureNoteMissedPackets(FWKSocketConnection* entry, uint64_t packets);

// --- held data ---------------------------------------------------------------------------------------------
// Takes `data` and `control` (on success they belong to the held item) and holds them for
// `intervalMicroseconds`, or until every holder acknowledged `packetID`. Answers 0, or the error number for
// data it did not take (then the filter lets it pass): 45 for protocol 254, 38 without a socket, 12 without
// memory.
KPI::errno_t FWKHoldData(FWKSocketConnection* entry, KPI::socket_t socket, KPI::mbuf_t data, KPI::mbuf_t control,
                         const KPI::sockaddr* address, KPI::sflt_data_flag_t injectFlags, bool inbound,
                         uint64_t intervalMicroseconds, uint64_t packetID, uint64_t holders);

enum : uint32_t {
    kFWKHeldIncoming = 1,
    kFWKHeldOutgoing = 2,
    kFWKHeldAll = kFWKHeldIncoming | kFWKHeldOutgoing,
};
// Re-injects the socket's held data of those directions now (the socket is closing or flushing).
void FWKReleaseHeldData(FWKSocketConnection* entry, uint32_t directions);
// Frees the socket's held data (all held data for null) without re-injecting it; returns once no
// re-injection into the socket is in progress.
void FWKDropHeldData(FWKSocketConnection* entry);
// The holder's acknowledgement of every packet up to `packetID` (0: nothing).
void FWKAcknowledgeHeldData(uint64_t holder, uint64_t packetID);
uint32_t FWKHeldDataCount();
