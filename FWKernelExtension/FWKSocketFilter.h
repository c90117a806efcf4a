#pragma once
// The socket filter: one global filter for every IPv4 and IPv6 (type, protocol) combination the socket layer
// offers. Its callbacks keep the socket records up to date, decide connections and data (FWKDecideConnection)
// and pass or refuse them with the platform's codes: 0 pass; kEJUSTRETURN taken or refused silently;
// kERESTART incoming data dropped; kEHOSTDOWN outgoing data or connect refused; kEBADF a socket that can no
// longer carry data while filtering is on; an interruption code of a wait passed through.

#include "FWKSocketConnection.h"

#include "kernel/KernelErrors.h"
#include "kernel/SocketFilter.h"

#include <cstdint>

inline constexpr uint32_t kFWKFilterSlots = 1024;
inline constexpr KPI::sflt_handle kFWKFilterHandleBase = 0x27E3D7;
inline constexpr uint32_t kFWKFilterHandleStep = 2048;
inline constexpr const char* kFWKFilterName = "io_quorv_fw";
inline constexpr uint64_t kFWKStartupGraceSeconds = 60;

// Sets up the socket list and finds the mbuf tag identifier; the first failure is logged and returned.
KPI::errno_t FWKSocketFilterInit();
void FWKSocketFilterFree();
KPI::errno_t FWKRegisterSocketFilters();
KPI::errno_t FWKUnregisterSocketFilters(); // the last failure, 0 when none
bool FWKSocketFiltersInUse();               // some slot still holds a handle
uint32_t FWKSocketFilterCount();            // filters registered by the last registration
KPI::sflt_handle FWKSocketFilterHandleBase();
// Called by the service at start and at stop; they have nothing to do (see their definitions).
void FWKSocketFilterStart();
void FWKSocketFilterStop();

// The extension still counts as starting: under 60 s since load, no daemon asking, no tables committed.
bool FWKIsStartingUp();
// 127.0.0.1, 0.0.0.0, ::1, :: and fe80::1 are exempt from the start-up refusal.
bool FWKIsLocalAddress(const KPI::sockaddr* address);

KPI::mbuf_tag_id_t FWKMbufTagID();
// Tags data the extension puts back into the stream (socket identifier, direction 1 in / 2 out); the data
// pointer may change when a packet header had to be put in front of the chain.
KPI::errno_t FWKTagData(KPI::mbuf_t* data, uint32_t socketIdentifier, uint32_t direction);
bool FWKDataIsOwnTagged(KPI::mbuf_t data, uint32_t socketIdentifier, uint32_t direction);

// The callbacks (registered in every slot).
namespace FWKFilterCallbacks {
void unregistered(KPI::sflt_handle handle);
KPI::errno_t attach(void** cookie, KPI::socket_t so);
void detach(void* cookie, KPI::socket_t so);
void notify(void* cookie, KPI::socket_t so, KPI::sflt_event_t event, void* param);
KPI::errno_t getpeername(void* cookie, KPI::socket_t so, KPI::sockaddr** sa);
KPI::errno_t getsockname(void* cookie, KPI::socket_t so, KPI::sockaddr** sa);
KPI::errno_t dataIn(void* cookie, KPI::socket_t so, const KPI::sockaddr* from, KPI::mbuf_t* data,
                    KPI::mbuf_t* control, KPI::sflt_data_flag_t flags);
KPI::errno_t dataOut(void* cookie, KPI::socket_t so, const KPI::sockaddr* to, KPI::mbuf_t* data,
                     KPI::mbuf_t* control, KPI::sflt_data_flag_t flags);
KPI::errno_t connectIn(void* cookie, KPI::socket_t so, const KPI::sockaddr* from);
KPI::errno_t connectOut(void* cookie, KPI::socket_t so, const KPI::sockaddr* to);
KPI::errno_t bind(void* cookie, KPI::socket_t so, const KPI::sockaddr* to);
KPI::errno_t setoption(void* cookie, KPI::socket_t so, KPI::sockopt_t opt);
KPI::errno_t getoption(void* cookie, KPI::socket_t so, KPI::sockopt_t opt);
KPI::errno_t listen(void* cookie, KPI::socket_t so);
KPI::errno_t ioctl(void* cookie, KPI::socket_t so, unsigned long request, const char* argp);
KPI::errno_t accept(void* cookie, KPI::socket_t listener, KPI::socket_t so, const KPI::sockaddr* local,
                    const KPI::sockaddr* remote);
} // namespace FWKFilterCallbacks
