#pragma once
// Socket filters: the description a filter registers (handle, flags, name, callbacks, extension with accept),
// the notify events and sflt_register / sflt_unregister. The registry behind them is SocketFilterRegistry.
//
// Return conventions of the callbacks (see SocketFilterRegistry for what the socket layer does with them):
// 0 passes; kEJUSTRETURN means the filter took the data (it owns and frees or re-injects it) or refuses the
// operation silently; any other value refuses: the layer frees the data and the caller sees the value
// (kEHOSTDOWN for a refused send or connect, an interruption code from a wait, ...); incoming data answered
// with kERESTART is dropped.

#include "kernel/KernelErrors.h"
#include "kernel/Mbuf.h"
#include "kernel/Socket.h"

#include <cstddef>
#include <cstdint>

namespace KPI {

using sflt_handle = uint32_t;

enum : uint32_t {
    SFLT_GLOBAL = 0x01,   // attach to every new socket of the registered domain, type and protocol
    SFLT_PROG = 0x02,     // attached by programs on request (not offered here)
    SFLT_EXTENDED = 0x04, // sf_ext is valid
    SFLT_EXTENDED_REGISTRY = 0x08,
};

// Events of the notify callback, with the platform's values.
enum sflt_event_t : uint32_t {
    sock_evt_connecting = 1,
    sock_evt_connected = 2,
    sock_evt_disconnecting = 3,
    sock_evt_disconnected = 4,
    sock_evt_flush_read = 5,
    sock_evt_flush_write = 6,
    sock_evt_cantrecvmore = 7,
    sock_evt_cantsendmore = 8,
    sock_evt_closing = 9,
    sock_evt_bound = 10,
    // Not one of the platform's: a driver that hands the filters copies of a socket's data bytes only when
    // asked (the kernel host's, which otherwise passes only the data's length) asks with it whether a filter
    // needs them. `param` points to a sflt_data_wanted; a filter that needs the bytes sets `wanted`.
    sock_evt_data_wanted = 0x10000,
    // Not one of the platform's either: such a driver's copying lost packets while it copied this socket's
    // bytes (its capture buffer overflowed; which sockets the packets were of is not known). `param` points
    // to a uint64_t with the number of packets lost.
    sock_evt_data_missed = 0x10001,
};

struct sflt_data_wanted {
    const sockaddr* peer; // the socket's peer (kernel records' form), or null when it has none
    bool wanted;
};

using sf_unregistered_func = void (*)(sflt_handle handle);
using sf_attach_func = errno_t (*)(void** cookie, socket_t so);
using sf_detach_func = void (*)(void* cookie, socket_t so);
using sf_notify_func = void (*)(void* cookie, socket_t so, sflt_event_t event, void* param);
using sf_getpeername_func = errno_t (*)(void* cookie, socket_t so, sockaddr** sa);
using sf_getsockname_func = errno_t (*)(void* cookie, socket_t so, sockaddr** sa);
using sf_data_in_func = errno_t (*)(void* cookie, socket_t so, const sockaddr* from, mbuf_t* data,
                                    mbuf_t* control, sflt_data_flag_t flags);
using sf_data_out_func = errno_t (*)(void* cookie, socket_t so, const sockaddr* to, mbuf_t* data,
                                     mbuf_t* control, sflt_data_flag_t flags);
using sf_connect_in_func = errno_t (*)(void* cookie, socket_t so, const sockaddr* from);
using sf_connect_out_func = errno_t (*)(void* cookie, socket_t so, const sockaddr* to);
using sf_bind_func = errno_t (*)(void* cookie, socket_t so, const sockaddr* to);
using sf_setoption_func = errno_t (*)(void* cookie, socket_t so, sockopt_t opt);
using sf_getoption_func = errno_t (*)(void* cookie, socket_t so, sockopt_t opt);
using sf_listen_func = errno_t (*)(void* cookie, socket_t so);
using sf_ioctl_func = errno_t (*)(void* cookie, socket_t so, unsigned long request, const char* argp);
using sf_accept_func = errno_t (*)(void* cookie, socket_t so_listen, socket_t so, const sockaddr* local,
                                   const sockaddr* remote);

struct sflt_filter {
    sflt_handle sf_handle;
    int sf_flags;
    char* sf_name;

    sf_unregistered_func sf_unregistered;
    sf_attach_func sf_attach;
    sf_detach_func sf_detach;

    sf_notify_func sf_notify;
    sf_getpeername_func sf_getpeername;
    sf_getsockname_func sf_getsockname;
    sf_data_in_func sf_data_in;
    sf_data_out_func sf_data_out;
    sf_connect_in_func sf_connect_in;
    sf_connect_out_func sf_connect_out;
    sf_bind_func sf_bind;
    sf_setoption_func sf_setoption;
    sf_getoption_func sf_getoption;
    sf_listen_func sf_listen;
    sf_ioctl_func sf_ioctl;

    // Present with SFLT_EXTENDED; sf_ext_len is the size of this part the filter filled (56 with accept).
    struct sflt_filter_ext {
        unsigned int sf_ext_len;
        sf_accept_func sf_ext_accept;
        void* sf_ext_rsvd[5];
    } sf_ext;
};
static_assert(sizeof(sflt_filter::sflt_filter_ext) == 56);

// Registers `filter` (the description is copied) for one domain/type/protocol combination. 0; ENOENT when
// the socket layer offers no such combination; EEXIST when the handle is registered already (also while its
// unregistration is still under way); EINVAL for a description without handle, name, attach or detach.
errno_t sflt_register(const sflt_filter* filter, int domain, int type, int protocol);
// Starts removing the filter: it attaches to no new socket and gets no new callbacks at once; later, on
// another thread and after the callbacks in progress have returned, it is detached from every socket
// (detach callbacks) and sf_unregistered(handle) is called, after which the handle is free again.
// ENOENT for a handle that is not registered (or already being unregistered).
errno_t sflt_unregister(sflt_handle handle);

} // namespace KPI
