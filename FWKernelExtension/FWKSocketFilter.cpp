#include "FWKSocketFilter.h"

#include "FWKClientEvents.h"
#include "FWKLog.h"
#include "FWKPacketCapture.h"
#include "FWKPendingQueue.h"

#include "kernel/Atomic.h"
#include "kernel/Process.h"
#include "kernel/Time.h"
#include "kernel/Wait.h"

#include <cstring>

using namespace KPI;

namespace {

sflt_filter g_slots[kFWKFilterSlots];
uint32_t g_filterCount = 0;
volatile uint32_t g_base = kFWKFilterHandleBase;
mbuf_tag_id_t g_tagID = 0;
char g_name[] = "io_quorv_fw";

constexpr mbuf_tag_type_t kTagType = 1;
constexpr uint16_t kStateFlags = kFWKSocketClosing | kFWKSocketCantReceive | kFWKSocketCantSend | kFWKSocketDetaching
    | kFWKSocketDetached;

// Wait messages of the decisions; the owner-less marker differs from all of them.
constexpr const char* kWaitDataIn = "io_quorv_in";
constexpr const char* kWaitDataOut = "io_quorv_out";
constexpr const char* kWaitConnectIn = "io_quorv_cin";
constexpr const char* kWaitConnectOut = "io_quorv_cout";
constexpr const char* kWaitAccept = "io_quorv_acc";

// A socket address large enough for both families.
union FilterAddress {
    sockaddr sa;
    sockaddr_in in;
    sockaddr_in6 in6;
    sockaddr_storage storage;
};

uint16_t hostPort(uint16_t networkOrder)
{
    return __builtin_bswap16(networkOrder);
}

void copyAddress(FilterAddress* out, const sockaddr* in)
{
    std::memset(out, 0, sizeof *out);
    if (!in)
        return;
    size_t length = in->sa_len;
    if (in->sa_family == kAF_INET6)
        length = sizeof(sockaddr_in6);
    else if (in->sa_family == kAF_INET)
        length = sizeof(sockaddr_in);
    if (length > sizeof(sockaddr_storage))
        length = sizeof(sockaddr_storage);
    std::memcpy(out, in, length);
}

// The port of a local name: family 2 or 30 its port; family 0 gives 0; other families are logged.
uint16_t portOfName(const sockaddr* name)
{
    if (name->sa_family == kAF_INET)
        return reinterpret_cast<const sockaddr_in*>(name)->sin_port;
    if (name->sa_family == kAF_INET6)
        return reinterpret_cast<const sockaddr_in6*>(name)->sin6_port;
    if (name->sa_family != kAF_UNSPEC)
        FWKLog("unsupported sa_family:%d len:%d\n", name->sa_family, name->sa_len);
    return 0;
}

void setPort(FilterAddress* address, uint16_t networkOrder)
{
    if (address->sa.sa_family == kAF_INET6)
        address->in6.sin6_port = networkOrder;
    else
        address->in.sin_port = networkOrder;
}

void readLocalPort(FWKSocketConnection* record, socket_t so)
{
    if (record->localPort != 0 || (record->protocol != kIPPROTO_TCP && record->protocol != kIPPROTO_UDP))
        return;
    FilterAddress name;
    std::memset(&name, 0, sizeof name);
    if (sock_getsockname(so, &name.sa, sizeof name) == 0)
        record->localPort = portOfName(&name.sa);
}

bool hasStoredRemote(const FWKSocketConnection* record)
{
    return record->remoteAddress[0] != 0 && record->remoteAddress[1] != 0;
}

const sockaddr* storedRemote(const FWKSocketConnection* record)
{
    return reinterpret_cast<const sockaddr*>(record->remoteAddress);
}

uint64_t packetLength(mbuf_t data)
{
    if (mbuf_flags(data) & MBUF_PKTHDR)
        return mbuf_pkthdr_len(data);
    uint64_t length = 0;
    for (mbuf_t m = data; m; m = mbuf_next(m))
        length += mbuf_len(m);
    return length;
}

void freeData(mbuf_t* data, mbuf_t* control)
{
    if (data && *data) {
        mbuf_freem(*data);
        *data = nullptr;
    }
    if (control && *control) {
        mbuf_freem(*control);
        *control = nullptr;
    }
}

// Common entry of the callbacks: false with *result set when the callback ends here; otherwise the record is
// retained for the callback.
bool enter(void* cookie, bool dataOrConnection, errno_t* result)
{
    auto* record = static_cast<FWKSocketConnection*>(cookie);
    if (!record) {
        *result = dataOrConnection ? kEJUSTRETURN : 0;
        return false;
    }
    const bool detaching = FWKSocketFlags(record) & (kFWKSocketDetaching | kFWKSocketDetached);
    if (detaching || FWKIsShuttingDown()) {
        *result = !dataOrConnection ? 0 : (detaching && !FWKIsFilterActive()) ? 0 : kEJUSTRETURN;
        return false;
    }
    FWKSocketConnectionRetain(record);
    return true;
}

void updateOwner(FWKSocketConnection* record)
{
    const pid_t pid = proc_selfpid();
    if (pid == 0)
        return;
    const uint16_t flags = FWKSocketFlags(record);
    if (flags & kFWKSocketOwnerCleared) {
        FWKSocketSetOwner(record, 0, 0);
        return;
    }
    kauth_cred_t credential = kauth_cred_get();
    const uint32_t uid = credential ? uint32_t(kauth_cred_getuid(credential)) : kFWKUnknownUID;
    const uint32_t owner = OSReadAtomic(&record->ownerPID);
    if (owner == uint32_t(pid) && OSReadAtomic(&record->ownerUID) == uid)
        return; // the usual case: the owner uses its socket again
    // A fixed owner is the first process that uses the socket; its user follows it (a set-user-id exec).
    if (!(flags & kFWKSocketOwnerFixed) || owner == 0 || owner == uint32_t(pid))
        FWKSocketSetOwner(record, uint32_t(pid), uid);
}

bool usable(const FWKSocketConnection* record, socket_t so, bool incoming)
{
    return so && sock_haspcb(so)
        && !(FWKSocketFlags(record) & (incoming ? kFWKSocketCantReceive : kFWKSocketClosing));
}

errno_t unusableResult()
{
    return FWKIsFilterActive() ? kEBADF : 0;
}

// The owner's process with a reference, or null (no owner, or it no longer exists).
proc_t ownerProcess(const FWKSocketConnection* record)
{
    const uint32_t owner = OSReadAtomic(&record->ownerPID);
    return owner ? proc_find(pid_t(owner)) : nullptr;
}

// The process a socket's traffic is decided for, with a reference: its owner's, or for a socket without
// owner (a kernel socket, or one whose owner was cleared) the kernel's own, pid 0, which has a process record
// like any other; null only when the owner has ended, which the decision refuses.
proc_t decidingProcess(const FWKSocketConnection* record)
{
    return proc_find(pid_t(OSReadAtomic(&record->ownerPID)));
}

void fillSlot(sflt_filter* slot, sflt_handle handle, int protocol)
{
    std::memset(slot, 0, sizeof *slot);
    slot->sf_handle = handle;
    slot->sf_flags = SFLT_GLOBAL | SFLT_EXTENDED;
    slot->sf_name = g_name;
    slot->sf_unregistered = FWKFilterCallbacks::unregistered;
    slot->sf_attach = FWKFilterCallbacks::attach;
    slot->sf_detach = FWKFilterCallbacks::detach;
    if (protocol == kIPPROTO_TCP || protocol == kIPPROTO_UDP)
        slot->sf_notify = FWKFilterCallbacks::notify;
    slot->sf_getpeername = FWKFilterCallbacks::getpeername;
    slot->sf_getsockname = FWKFilterCallbacks::getsockname;
    slot->sf_data_in = FWKFilterCallbacks::dataIn;
    slot->sf_data_out = FWKFilterCallbacks::dataOut;
    slot->sf_connect_in = FWKFilterCallbacks::connectIn;
    slot->sf_connect_out = FWKFilterCallbacks::connectOut;
    slot->sf_bind = FWKFilterCallbacks::bind;
    slot->sf_setoption = FWKFilterCallbacks::setoption;
    slot->sf_getoption = FWKFilterCallbacks::getoption;
    slot->sf_listen = FWKFilterCallbacks::listen;
    slot->sf_ioctl = FWKFilterCallbacks::ioctl;
    slot->sf_ext.sf_ext_len = sizeof(sflt_filter::sflt_filter_ext);
    slot->sf_ext.sf_ext_accept = FWKFilterCallbacks::accept;
}

sflt_handle slotHandle(uint32_t index)
{
    return __atomic_load_n(&g_slots[index].sf_handle, __ATOMIC_SEQ_CST);
}

void clearSlot(uint32_t index)
{
    __atomic_store_n(&g_slots[index].sf_handle, 0u, __ATOMIC_SEQ_CST);
}

} // namespace

// --- set-up --------------------------------------------------------------------------------------------------------
errno_t FWKSocketFilterInit()
{
    // A new load starts with empty slots at the first handle base.
    for (uint32_t i = 0; i < kFWKFilterSlots; ++i)
        clearSlot(i);
    g_filterCount = 0;
    OSWriteAtomic(&g_base, kFWKFilterHandleBase);
    if (!FWKSocketListInit())
        return kENOMEM;
    errno_t error = mbuf_tag_id_find(kFWKBundleIdentifier, &g_tagID);
    if (error) {
        FWKLog("cannot find the mbuf tag identifier (%d)\n", error);
        return error;
    }
    return 0;
}

void FWKSocketFilterFree()
{
    if (!FWKIsShuttingDown())
        FWKLog("socket filter freed while not shutting down\n");
    FWKSocketListFree();
}

// Nothing to start: what the callbacks need (the socket list, the mbuf tag) was set up at init, before any
// filter can be called, and the service registers the filters itself right before this call.
void FWKSocketFilterStart() {}

// Nothing to stop: the filters are unregistered by finalize, which runs before stop and waits until none is
// in use; the socket list stays until free, since its records may still be referenced by sockets the stack
// is tearing down (their detach callbacks drop them).
void FWKSocketFilterStop() {}

mbuf_tag_id_t FWKMbufTagID()
{
    return g_tagID;
}

sflt_handle FWKSocketFilterHandleBase()
{
    return OSReadAtomic(&g_base);
}

uint32_t FWKSocketFilterCount()
{
    return g_filterCount;
}

errno_t FWKRegisterSocketFilters()
{
    if (OSReadAtomic(&g_base) > 0xFFFFF7FEu)
        return kEIO;
    static const int kDomains[] = {kAF_INET, kAF_INET6};
restart:
    for (int domain : kDomains) {
        for (int protocol = 0; protocol <= 255; ++protocol) {
            for (int type = 1; type <= 5; ++type) {
                if (g_filterCount >= kFWKFilterSlots) {
                    FWKLog("all %u socket filters are in use\n", kFWKFilterSlots);
                    return kENOBUFS;
                }
                sflt_filter* slot = &g_slots[g_filterCount];
                fillSlot(slot, OSReadAtomic(&g_base) + g_filterCount, protocol);
                errno_t error = sflt_register(slot, domain, type, protocol);
                if (error == 0) {
                    ++g_filterCount;
                } else if (error == kENOENT) {
                    clearSlot(g_filterCount);
                } else if (error == kEEXIST) {
                    clearSlot(g_filterCount);
                    errno_t failure = FWKUnregisterSocketFilters();
                    if (failure) {
                        FWKLog("cannot unregister the socket filters after a handle clash (%d)\n", failure);
                        return failure;
                    }
                    while (FWKSocketFiltersInUse())
                        IOSleep(200);
                    g_filterCount = 0;
                    OSWriteAtomic(&g_base, OSReadAtomic(&g_base) + kFWKFilterHandleStep);
                    if (OSReadAtomic(&g_base) >= 0xFFFFF7FFu)
                        return 0;
                    goto restart;
                } else {
                    clearSlot(g_filterCount);
                    FWKLog("socket filter registration for %d/%d/%d failed (%d)\n", domain, type, protocol, error);
                    return error;
                }
            }
        }
    }
    return 0;
}

errno_t FWKUnregisterSocketFilters()
{
    errno_t last = 0;
    for (uint32_t i = 0; i < kFWKFilterSlots; ++i) {
        sflt_handle handle = slotHandle(i);
        if (!handle)
            continue;
        errno_t error = sflt_unregister(handle);
        if (error) {
            FWKLog("cannot unregister socket filter %u (%d)\n", handle, error);
            last = error;
        }
    }
    return last;
}

bool FWKSocketFiltersInUse()
{
    for (uint32_t i = 0; i < kFWKFilterSlots; ++i)
        if (slotHandle(i))
            return true;
    return false;
}

// --- start-up grace period and local addresses -------------------------------------------------------------------
bool FWKIsStartingUp()
{
    FWKStateBlock* state = gFWKState;
    if (!state || OSReadAtomic(&state->askingActive) || OSReadAtomic(&state->ruleTableGeneration))
        return false;
    uint64_t grace = 0;
    clock_interval_to_absolutetime_interval(uint32_t(kFWKStartupGraceSeconds), kSecondScale, &grace);
    return mach_absolute_time() - FWKLoadTime() < grace;
}

bool FWKIsLocalAddress(const sockaddr* address)
{
    if (!address)
        return false;
    if (address->sa_family == kAF_INET) {
        const auto* a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
        return (a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1) || (a[0] | a[1] | a[2] | a[3]) == 0;
    }
    if (address->sa_family == kAF_INET6) {
        const auto* a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
        bool zeroTo14 = true;
        for (int i = 0; i < 15; ++i)
            zeroTo14 = zeroTo14 && a[i] == 0;
        if (zeroTo14 && (a[15] == 0 || a[15] == 1))
            return true;
        // fe80::1; bytes 2 and 3 may carry the interface index the kernel embeds.
        bool linkLocalOne = a[0] == 0xfe && a[1] == 0x80 && a[15] == 1;
        for (int i = 4; i < 15 && linkLocalOne; ++i)
            linkLocalOne = a[i] == 0;
        return linkLocalOne;
    }
    return false;
}

// --- tags ----------------------------------------------------------------------------------------------------------
bool FWKDataIsOwnTagged(mbuf_t data, uint32_t socketIdentifier, uint32_t direction)
{
    size_t length = 0;
    void* bytes = nullptr;
    if (!data || mbuf_tag_find(data, g_tagID, kTagType, &length, &bytes) != 0 || length != 8)
        return false;
    uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value == (uint64_t(direction) << 32 | socketIdentifier);
}

errno_t FWKTagData(mbuf_t* data, uint32_t socketIdentifier, uint32_t direction)
{
    if (!data || !*data) {
        FWKLog("tagging without data\n");
        return kEINVAL;
    }
    const uint64_t value = uint64_t(direction) << 32 | socketIdentifier;
    size_t length = 0;
    void* bytes = nullptr;
    if (mbuf_tag_find(*data, g_tagID, kTagType, &length, &bytes) == 0 && length == 8) {
        std::memcpy(bytes, &value, 8);
        return 0;
    }
    const mbuf_how_t how = direction == 1 ? MBUF_DONTWAIT : MBUF_WAITOK;
    errno_t error = mbuf_tag_allocate(*data, g_tagID, kTagType, 8, how, &bytes);
    if (error == kEINVAL && !(mbuf_flags(*data) & MBUF_PKTHDR)) {
        // Put an empty packet header in front of the chain and tag that.
        mbuf_t header = nullptr;
        error = mbuf_gethdr(how, MBUF_TYPE_DATA, &header);
        if (error) {
            FWKLog("cannot allocate a packet header for the tag (%d)\n", error);
            return error;
        }
        uint64_t total = 0;
        for (mbuf_t m = *data; m; m = mbuf_next(m))
            total += mbuf_len(m);
        mbuf_setlen(header, 0);
        mbuf_pkthdr_setlen(header, size_t(total));
        mbuf_setnextpkt(header, mbuf_nextpkt(*data));
        mbuf_setnextpkt(*data, nullptr);
        mbuf_setnext(header, *data);
        *data = header;
        error = mbuf_tag_allocate(*data, g_tagID, kTagType, 8, how, &bytes);
    } else if (error == kEINVAL) {
        return error; // a packet header that still refuses: left untagged
    }
    if (error) {
        FWKLog("cannot tag data (%d)\n", error);
        return error;
    }
    std::memcpy(bytes, &value, 8);
    return 0;
}

// --- callbacks -------------------------------------------------------------------------------------------------------
namespace FWKFilterCallbacks {

void unregistered(sflt_handle handle)
{
    const uint32_t index = handle - OSReadAtomic(&g_base);
    if (index >= kFWKFilterSlots) {
        FWKLog("unregistered callback for unknown handle %u\n", handle);
        return;
    }
    clearSlot(index);
}

errno_t attach(void** cookie, socket_t so)
{
    *cookie = nullptr;
    if (FWKIsShuttingDown()) {
        FWKLog("attach while shutting down\n");
        return kENXIO;
    }
    if (!so) {
        FWKLog("attach without socket\n");
        return kEINVAL;
    }
    int domain = 0, type = 0, protocol = 0;
    errno_t error = sock_gettype(so, &domain, &type, &protocol);
    if (error) {
        FWKLog("attach: socket type unknown (%d)\n", error);
        return error;
    }
    FWKSocketConnection* record = FWKSocketConnectionCreate(proc_selfpid(), domain, type, protocol);
    if (!record) {
        FWKLog("attach: no socket record\n");
        return -1;
    }
    record->state = gFWKState;
    FWKSocketListAdd(record);
    *cookie = record;
    return 0;
}

void detach(void* cookie, socket_t so)
{
    auto* record = static_cast<FWKSocketConnection*>(cookie);
    if (!record) {
        FWKLog("detach without socket record\n");
        return;
    }
    const uint16_t flags = FWKSocketFlags(record);
    if (flags & kFWKSocketDetached) {
        FWKLog("detach of a detached socket record %u\n", record->socketIdentifier);
        return;
    }
    if (!(flags & kFWKSocketInList))
        QVKERN_INTERNAL_ERROR("detach of socket record %u that is not in the socket list", record->socketIdentifier);
    FWKSocketSetFlags(record, kFWKSocketDetaching);
    if ((flags & kFWKSocketHoldsData) && so)
        FWKDropHeldData(record);
    FWKStateBlock* state = gFWKState;
    if (!state || OSReadAtomic(&state->interestedMonitorCount) == 0) {
        IOLockLock(FWKMonitorLock());
        FWKSocketListRemove(record);
        IOLockUnlock(FWKMonitorLock());
    }
    FWKSocketSetFlags(record, kFWKSocketDetached);
    FWKSocketConnectionRelease(record);
}

void notify(void* cookie, socket_t so, sflt_event_t event, void* param)
{
    errno_t result = 0;
    if (!enter(cookie, false, &result))
        return;
    auto* record = static_cast<FWKSocketConnection*>(cookie);
    const bool holds = FWKSocketFlags(record) & kFWKSocketHoldsData;
    switch (event) {
    case sock_evt_connected:
        if (record->protocol == kIPPROTO_TCP) {
            // The connect has just chosen the socket's address and port: its connect event shows them.
            FWKCaptureNoteLocalName(record, so, nullptr, true);
            FWKSocketConnected(record);
            FWKPostMonitorEvent();
        }
        break;
    case sock_evt_disconnected:
        if (record->protocol == kIPPROTO_TCP && record->tcpState != kFWKTCPStateNone) {
            FWKSocketDisconnected(record);
            FWKPostMonitorEvent();
        }
        break;
    case sock_evt_flush_write:
        if (so && param && *static_cast<const int*>(param) != 0 && holds)
            FWKReleaseHeldData(record, kFWKHeldOutgoing);
        break;
    case sock_evt_cantrecvmore:
        if (holds)
            FWKReleaseHeldData(record, kFWKHeldIncoming);
        FWKSocketSetFlags(record, kFWKSocketCantReceive);
        break;
    case sock_evt_cantsendmore:
        if (holds)
            FWKReleaseHeldData(record, kFWKHeldOutgoing);
        FWKSocketSetFlags(record, kFWKSocketCantSend);
        break;
    case sock_evt_closing:
        if (holds)
            FWKReleaseHeldData(record, kFWKHeldAll);
        FWKSocketSetFlags(record, kFWKSocketClosing);
        break;
    case sock_evt_bound:
        FWKSocketSetFlags(record, kFWKSocketBound);
        break;
    case sock_evt_data_wanted:
        // Capture clients get the bytes of the data they match: the driver is to copy them for this socket.
        if (auto* question = static_cast<sflt_data_wanted*>(param); question && FWKCaptureWantsSocket(record, question->peer))
            question->wanted = true;
        break;
    case sock_evt_data_missed:
        if (const auto* lost = static_cast<const uint64_t*>(param))
            FWKCaptureNoteMissedPackets(record, *lost);
        break;
    default:
        break;
    }
    FWKSocketConnectionRelease(record);
}

namespace {
errno_t ownerUpdateOnly(void* cookie)
{
    errno_t result = 0;
    if (!enter(cookie, false, &result))
        return result;
    auto* record = static_cast<FWKSocketConnection*>(cookie);
    updateOwner(record);
    FWKSocketConnectionRelease(record);
    return 0;
}
} // namespace

errno_t getpeername(void* cookie, socket_t, sockaddr**)
{
    return ownerUpdateOnly(cookie);
}

errno_t getsockname(void* cookie, socket_t, sockaddr**)
{
    return ownerUpdateOnly(cookie);
}

errno_t setoption(void* cookie, socket_t, sockopt_t)
{
    return ownerUpdateOnly(cookie);
}

errno_t getoption(void* cookie, socket_t, sockopt_t)
{
    return ownerUpdateOnly(cookie);
}

errno_t ioctl(void* cookie, socket_t, unsigned long, const char*)
{
    return ownerUpdateOnly(cookie);
}

errno_t listen(void* cookie, socket_t so)
{
    errno_t result = 0;
    if (!enter(cookie, false, &result))
        return result;
    auto* record = static_cast<FWKSocketConnection*>(cookie);
    updateOwner(record);
    if (usable(record, so, false))
        FWKSocketSetListening(record);
    else
        result = unusableResult();
    FWKSocketConnectionRelease(record);
    return result;
}

errno_t bind(void* cookie, socket_t so, const sockaddr* to)
{
    errno_t result = 0;
    if (!enter(cookie, false, &result))
        return result;
    auto* record = static_cast<FWKSocketConnection*>(cookie);
    if (!to) {
        FWKLog("bind without address\n");
    } else if (usable(record, so, false)) {
        updateOwner(record);
        record->localPort = portOfName(to);
        FWKSocketBindHook(record);
    } else {
        result = unusableResult();
    }
    FWKSocketConnectionRelease(record);
    return result;
}

namespace {
// The start both data callbacks share: the retained record to filter the data with, or null when the data
// passes (or is swallowed) untouched, with the callback's answer in `*result`. Empty data, data of a socket
// that cannot be used and data this filter tagged itself (tag 1 in, 2 out) pass.
FWKSocketConnection* enterData(void* cookie, socket_t so, bool incoming, mbuf_t* data, mbuf_t* control,
                               errno_t* result)
{
    if (!enter(cookie, true, result)) {
        if (*result == kEJUSTRETURN)
            freeData(data, control);
        return nullptr;
    }
    auto* record = static_cast<FWKSocketConnection*>(cookie);
    const bool isUsable = usable(record, so, incoming);
    if (!isUsable)
        *result = unusableResult();
    if (!data || !*data || !isUsable || (mbuf_len(*data) == 0 && !mbuf_next(*data))) {
        FWKSocketConnectionRelease(record);
        return nullptr;
    }
    if (FWKDataIsOwnTagged(*data, record->socketIdentifier, incoming ? 1 : 2)) {
        FWKSocketConnectionRelease(record);
        *result = 0;
        return nullptr;
    }
    return record;
}
} // namespace

errno_t dataIn(void* cookie, socket_t so, const sockaddr* from, mbuf_t* data, mbuf_t* control, sflt_data_flag_t flags)
{
    errno_t result = 0;
    FWKSocketConnection* record = enterData(cookie, so, true, data, control, &result);
    if (!record)
        return result;
    const bool tcp = record->protocol == kIPPROTO_TCP;
    const bool udp = record->protocol == kIPPROTO_UDP;
    FilterAddress sender;
    FWKRuleIdentifier ruleIdentifier{};
    if (from) {
        copyAddress(&sender, from);
    } else if (record->tcpState >= kFWKTCPStateConnectedOut) {
        copyAddress(&sender, storedRemote(record));
        ruleIdentifier = record->ruleIdentifier;
    } else if (tcp || (udp && !hasStoredRemote(record))) {
        std::memset(&sender, 0, sizeof sender);
        if (sock_getpeername(so, &sender.sa, sizeof sender) != 0) {
            FWKSocketConnectionRelease(record);
            return result;
        }
    } else if (hasStoredRemote(record)) {
        copyAddress(&sender, storedRemote(record));
    } else {
        FWKSocketConnectionRelease(record);
        return result;
    }
    readLocalPort(record, so);
    if (FWKIsStartingUp() && !FWKIsLocalAddress(&sender.sa)) {
        FWKSocketConnectionRelease(record);
        return kERESTART;
    }
    bool ownerless = false;
    const uint32_t owner = OSReadAtomic(&record->ownerPID);
    if (tcp && record->tcpState == kFWKTCPStateNone && !(FWKSocketFlags(record) & kStateFlags)) {
        if (owner) {
            record->tcpState = kFWKTCPStateConnectedIn;
            FWKSocketClearFlags(record, kFWKSocketUnownedInbound);
        } else {
            FWKSocketSetFlags(record, kFWKSocketUnownedInbound);
            ownerless = true;
        }
    }
    const uint64_t length = packetLength(*data);
    uint32_t mode = kFWKModeIncoming;
    proc_t process = decidingProcess(record);
    if (owner && !process) {
        // The owner ended: nothing to decide.
    } else if (!FWKIsFilterActive()) {
        FWKSocketRecordData(record, &sender.sa, length, 0, nullptr, kFWKModeIncoming, 0);
        if (owner)
            FWKPostMonitorEvent();
    } else if (FWKSocketIsReply(record, &sender.sa, length, 0, kFWKModeIncoming)) {
        if (owner)
            FWKPostMonitorEvent();
    } else {
        const uint8_t state = record->tcpState;
        bool decide;
        if (!tcp)
            decide = true;
        else if (state == kFWKTCPStateAcceptedUndecided || state > kFWKTCPStateOutRefused)
            decide = ownerless;
        else
            decide = ownerless || !(FWKSocketFlags(record) & kStateFlags);
        if (!decide) {
            if (state != kFWKTCPStateAcceptedUndecided) {
                FWKSocketRecordData(record, &sender.sa, length, 0, &record->ruleIdentifier, kFWKModeIncoming, 0);
                if (owner)
                    FWKPostMonitorEvent();
            }
        } else if (FWKSocketPeerIsAllowed(record, &sender.sa, length, 0, kFWKModeIncoming)) {
            if (owner)
                FWKPostMonitorEvent();
        } else {
            FilterAddress decided = sender;
            if (record->tcpState > kFWKTCPStateConnectedOut || ownerless || !tcp)
                setPort(&decided, record->localPort);
            uint32_t verdict = FWKDecideConnection(process, &decided.sa, ownerless ? kFWKUnownedInboundMarker : kWaitDataIn,
                                                   record, kFWKDirectionDataIn, &ruleIdentifier, nullptr);
            if (verdict != kFWKVerdictAllow) {
                mode |= kFWKModeRefused;
                result = kERESTART;
            }
            FWKSocketRecordData(record, &sender.sa, length, 0, &ruleIdentifier, mode, ownerless ? 0 : verdict);
            if (owner && !ownerless)
                FWKPostMonitorEvent();
        }
    }
    if (process)
        proc_rele(process);
    uint32_t holdMS = 0;
    uint64_t packetID = 0, holders = 0;
    if (FWKCaptureClientsExist())
        holdMS = FWKCapturePacket(record, so, &sender.sa, *data, pid_t(owner), mode, &packetID, &holders);
    if (result == 0 && usable(record, so, true)) {
        // Held data goes back tagged, so that it passes the filters unexamined.
        if (FWKTagData(data, record->socketIdentifier, 1) == 0 && holdMS
            && FWKHoldData(record, so, *data, control ? *control : nullptr, from, flags, true, uint64_t(holdMS) * 1000,
                           packetID, holders) == 0)
            result = kEJUSTRETURN;
    }
    FWKSocketConnectionRelease(record);
    return result;
}

namespace {
// Outgoing data for the capture clients (never held).
void capture(FWKSocketConnection* record, socket_t so, const sockaddr* address, mbuf_t data, uint32_t mode)
{
    if (!FWKCaptureClientsExist())
        return;
    uint64_t packetID = 0;
    FWKCapturePacket(record, so, address, data, pid_t(OSReadAtomic(&record->ownerPID)), mode, &packetID, nullptr);
}
} // namespace

errno_t dataOut(void* cookie, socket_t so, const sockaddr* to, mbuf_t* data, mbuf_t* control, sflt_data_flag_t)
{
    errno_t result = 0;
    FWKSocketConnection* record = enterData(cookie, so, false, data, control, &result);
    if (!record)
        return result;
    updateOwner(record);
    const bool tcp = record->protocol == kIPPROTO_TCP;
    const bool udp = record->protocol == kIPPROTO_UDP;
    const uint8_t state = record->tcpState;
    const uint64_t length = packetLength(*data);
    FilterAddress destination;
    std::memset(&destination, 0, sizeof destination);
    FWKRuleIdentifier ruleIdentifier{};
    bool decide = false;
    if (to) {
        copyAddress(&destination, to);
        decide = true;
    } else if (!tcp && state <= kFWKTCPStateOutRefused && state != kFWKTCPStateOutAllowed) {
        if (hasStoredRemote(record)) {
            copyAddress(&destination, storedRemote(record));
            decide = true;
        } else if (udp && sock_getpeername(so, &destination.sa, sizeof destination) == 0) {
            decide = true;
        }
    } else if (state == kFWKTCPStateOutAllowed || state == kFWKTCPStateConnectedOut) {
        copyAddress(&destination, storedRemote(record));
        ruleIdentifier = record->ruleIdentifier;
        decide = true;
    }
    if (!decide) {
        // Only accounted.
        FilterAddress peer;
        std::memset(&peer, 0, sizeof peer);
        if (state >= kFWKTCPStateConnectedOut)
            copyAddress(&peer, storedRemote(record));
        else if (tcp || udp)
            sock_getpeername(so, &peer.sa, sizeof peer);
        capture(record, so, &peer.sa, *data, kFWKModeOutgoing);
        FWKSocketRecordData(record, &peer.sa, length, 0, &record->ruleIdentifier, kFWKModeOutgoing, 0);
        FWKPostMonitorEvent();
    } else if (FWKIsFilterActive()) {
        if (FWKSocketPeerIsAllowed(record, &destination.sa, length, 0, kFWKModeOutgoing)) {
            // Counted by the cache: the monitor is told, as for incoming data, or it would show these bytes only
            // once something else happens.
            if (OSReadAtomic(&record->ownerPID))
                FWKPostMonitorEvent();
            capture(record, so, &destination.sa, *data, kFWKModeOutgoing);
        } else {
            proc_t process = decidingProcess(record);
            int error = 0;
            uint32_t verdict = FWKDecideConnection(process, &destination.sa, kWaitDataOut, record, kFWKDirectionDataOut,
                                                   &ruleIdentifier, &error);
            if (process)
                proc_rele(process);
            result = error ? error : verdict == kFWKVerdictAllow ? 0 : kEHOSTDOWN;
            if (error == kEJUSTRETURN) {
                freeData(data, control);
                FWKSocketConnectionRelease(record);
                return kEJUSTRETURN;
            }
            if (!error) {
                const uint32_t mode =
                    verdict == kFWKVerdictAllow ? kFWKModeOutgoing : kFWKModeOutgoing | kFWKModeRefused;
                FWKSocketRecordData(record, &destination.sa, length, 0, &ruleIdentifier, mode, verdict);
                FWKPostMonitorEvent();
                capture(record, so, &destination.sa, *data, mode);
            }
        }
    } else {
        if (FWKIsStartingUp() && OSReadAtomic(&record->ownerPID) && !FWKIsLocalAddress(&destination.sa)) {
            freeData(data, control);
            FWKSocketConnectionRelease(record);
            return kEJUSTRETURN;
        }
        FWKSocketRecordData(record, &destination.sa, length, 0, nullptr, kFWKModeOutgoing, 0);
        FWKPostMonitorEvent();
        capture(record, so, &destination.sa, *data, kFWKModeOutgoing);
    }
    if (usable(record, so, false))
        FWKTagData(data, record->socketIdentifier, 2);
    FWKSocketConnectionRelease(record);
    return result;
}

errno_t connectIn(void* cookie, socket_t so, const sockaddr* from)
{
    errno_t result = 0;
    if (!enter(cookie, true, &result))
        return result;
    auto* record = static_cast<FWKSocketConnection*>(cookie);
    if (!usable(record, so, false)) {
        FWKSocketConnectionRelease(record);
        return unusableResult();
    }
    if (!from) {
        FWKLog("connect-in without address\n");
        FWKSocketConnectionRelease(record);
        return 0;
    }
    readLocalPort(record, so);
    uint32_t verdict = kFWKVerdictAllow;
    FWKRuleIdentifier ruleIdentifier{};
    const bool listeningTCP = record->protocol == kIPPROTO_TCP && (FWKSocketFlags(record) & kFWKSocketListening);
    if (FWKIsFilterActive() && !listeningTCP) {
        if (proc_t process = ownerProcess(record)) {
            FilterAddress decided;
            copyAddress(&decided, from);
            setPort(&decided, record->localPort);
            verdict = FWKDecideConnection(process, &decided.sa, kWaitConnectIn, record, kFWKDirectionConnectIn,
                                          &ruleIdentifier, nullptr);
            proc_rele(process);
            if (verdict == kFWKVerdictRequeue) {
                FWKSocketConnectionRelease(record);
                return kEJUSTRETURN;
            }
        }
    }
    const bool isUsable = usable(record, so, false);
    if (isUsable) {
        FWKSocketRecordConnect(record, from, 0, &ruleIdentifier,
                               verdict == kFWKVerdictAllow ? kFWKTCPStateInAllowed : kFWKTCPStateInRefused);
        if (verdict != kFWKVerdictAllow)
            FWKPostMonitorEvent();
    }
    result = verdict == kFWKVerdictAllow ? (isUsable ? 0 : unusableResult()) : kEJUSTRETURN;
    FWKSocketConnectionRelease(record);
    return result;
}

errno_t connectOut(void* cookie, socket_t so, const sockaddr* to)
{
    errno_t result = 0;
    if (!enter(cookie, true, &result))
        return result;
    auto* record = static_cast<FWKSocketConnection*>(cookie);
    if (!usable(record, so, false)) {
        FWKSocketConnectionRelease(record);
        return FWKIsFilterActive() ? kEBADF : kEHOSTDOWN;
    }
    if (!to) {
        FWKLog("connect-out without address\n");
        FWKSocketConnectionRelease(record);
        return kEHOSTDOWN;
    }
    FWKSocketClearFlags(record, kFWKSocketOwnerFixed | kFWKSocketOwnerCleared);
    proc_t self = current_proc();
    if (record->socketType == kSOCK_DGRAM && FWKProcessNameIs(self, "pppd"))
        FWKSocketSetFlags(record, kFWKSocketOwnerFixed);
    updateOwner(record);
    const pid_t pid = proc_selfpid();
    if (record->protocol == kIPPROTO_TCP && (to->sa_family == kAF_INET || to->sa_family == kAF_INET6)
        && hostPort(portOfName(to)) == 548)
        FWKSocketSetFlags(record, kFWKSocketOwnerCleared);
    readLocalPort(record, so);
    uint32_t verdict = kFWKVerdictAllow;
    int error = 0;
    FWKRuleIdentifier ruleIdentifier{};
    if (FWKIsFilterActive() && record->protocol == kIPPROTO_TCP)
        verdict = FWKDecideConnection(self, to, kWaitConnectOut, record, kFWKDirectionConnectOut, &ruleIdentifier, &error);
    const bool refused = verdict != kFWKVerdictAllow || error;
    if (usable(record, so, false)) {
        FWKSocketRecordConnect(record, to, uint32_t(pid), &ruleIdentifier,
                               refused ? kFWKTCPStateOutRefused : kFWKTCPStateOutAllowed);
        if (refused)
            FWKPostMonitorEvent();
    } else {
        FWKLog("connect-out: socket %u no longer usable\n", record->socketIdentifier);
    }
    result = error ? error : verdict == kFWKVerdictAllow ? 0 : kEHOSTDOWN;
    FWKSocketConnectionRelease(record);
    return result;
}

errno_t accept(void* cookie, socket_t listener, socket_t so, const sockaddr* local, const sockaddr* remote)
{
    errno_t result = 0;
    if (!enter(cookie, true, &result))
        return result;
    auto* record = static_cast<FWKSocketConnection*>(cookie);
    if (local) {
        record->localPort = portOfName(local);
    } else {
        FilterAddress name;
        std::memset(&name, 0, sizeof name);
        if (sock_getsockname(listener, &name.sa, sizeof name) == 0)
            record->localPort = portOfName(&name.sa);
    }
    FilterAddress decided;
    copyAddress(&decided, remote);
    setPort(&decided, record->localPort);
    FWKSocketRecordConnect(record, remote, 0, nullptr, kFWKTCPStateAcceptedUndecided);
    updateOwner(record);
    proc_t process = nullptr;
    bool referenced = false;
    if (FWKSocketFlags(record) & (kFWKSocketOwnerCleared | kFWKSocketOwnerFixed)) {
        process = decidingProcess(record);
        referenced = process != nullptr;
    } else {
        process = current_proc();
    }
    uint32_t verdict = kFWKVerdictAllow;
    int error = 0;
    FWKRuleIdentifier ruleIdentifier{};
    if (FWKIsFilterActive())
        verdict = FWKDecideConnection(process, &decided.sa, kWaitAccept, record, kFWKDirectionConnectIn,
                                      &ruleIdentifier, &error);
    if (referenced)
        proc_rele(process);
    const bool refused = verdict != kFWKVerdictAllow || error;
    FWKSocketRecordConnect(record, remote, 0, &ruleIdentifier,
                           refused ? kFWKTCPStateInRefused : kFWKTCPStateAcceptedAllowed);
    FWKPostMonitorEvent();
    if (!refused) {
        FWKCaptureNoteLocalName(record, so, local, true);
        FWKCaptureEvent(record, kFWKCaptureConnectIn);
    }
    result = error ? error : verdict == kFWKVerdictAllow ? 0 : kEJUSTRETURN;
    FWKSocketConnectionRelease(record);
    return result;
}

} // namespace FWKFilterCallbacks
