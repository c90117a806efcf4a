#pragma once
// The packet-capture user client (type 37010). A verified program opens it, maps its data queue (memory type
// 0: 40 entries of at most 4096 bytes), sets the queue's notification port, and registers by sending its
// match pattern (method 1). From then on every packet, connect and close event that matches reaches the queue
// as an 88-byte FWSniffedPacketHeader entry (both ends' addresses, the data's length), one entry per non-empty
// mbuf of the payload and an empty entry that ends the packet. Method 2 acknowledges packets up to an id,
// which releases the data this client held.
//
// Methods are old-style entries found by index: 0 `kFWKCaptureMethodLoaded` (no arguments), 1
// `kFWKCaptureMethodSetMatchPattern` (FWSniffMatchPattern in, 2068 bytes), 2 `kFWKCaptureMethodAcknowledge`
// (FWKCaptureAcknowledgement in, 16 bytes), 3 `kFWKCaptureMethodDataBytesSeen` (one scalar out: whether the
// packets carry their data's bytes or only its length, as the host lets the filter see them), 4
// `kFWKCaptureMethodPacketsLost` (one scalar out: the packets the queue could not take whole); other indices
// are refused. The network monitor's client (the process was verified as the monitor) gets a larger queue
// than the daemon's name-server sniffers (FWKPacketCapture.h).
//
// Opening, the notification port and the match pattern need a caller that passes the full peer check and
// whose process record carries the verified bit from an earlier open of the daemon's (as root) or the
// network monitor's client type by the same process: the programs that capture. A pattern must name a
// socket, process, protocol or port (an empty one is refused), and a standard user's client matches only
// sockets whose owner runs as that user; an administrator's (root, or a member of an administrators' group)
// matches every user's. The pattern's fields are guarded by the write lock, which also keeps each packet
// whole.

#include "FWKPacketCapture.h"

#include "iokit/UserClient.h"
#include "kernel/Locks.h"
#include "kernel/Process.h"

#include <cstdint>

namespace IO {
class DataQueue;
class BufferMemoryDescriptor;
class NotificationPort;
} // namespace IO

class IORegistryDescriptorC5 : public IO::UserClient {
public:
    IORegistryDescriptorC5() { setName("IORegistryDescriptorC5"); }

    bool initWithTask(KPI::task_t owningTask, void* securityID, uint32_t type,
                      const IO::Properties* properties = nullptr) override;
    bool start(IO::Service* provider) override;
    void stop(IO::Service* provider) override;
    bool terminate(IO::IOOptionBits options = 0) override;
    IOReturn clientClose() override;
    IO::Service* getService() override;
    IOReturn registerNotificationPort(IO::NotificationPort* port, uint32_t type, uint32_t refCon) override;
    IOReturn clientMemoryForType(uint32_t type, IO::IOOptionBits* options, IO::BufferMemoryDescriptor** memory) override;
    IO::ExternalMethod* getTargetAndMethodForIndex(IO::Service** targetP, uint32_t index) override;

    // Whether the socket (and its remote address) meets every condition of the pattern.
    virtual bool matchesSocket(FWKSocketConnection* entry, const KPI::sockaddr* address);
    virtual uint32_t holdTime(); // milliseconds; 0 holds nothing
    virtual bool enqueueEntry(const void* bytes, uint32_t length);
    // Header, payload entries (until the first that does not fit) and the empty end entry. A packet that does
    // not fit whole counts as lost (packetsLost).
    virtual void writePacket(const FWSniffedPacketHeader& header, KPI::mbuf_t data);

    // The old-style methods (six pointer-sized arguments, see iokit/ExternalMethod.h).
    IOReturn loaded(void*, void*, void*, void*, void*, void*);
    IOReturn setMatchPattern(void* input, void* output, void* inputSize, void* outputSize, void*, void*);
    IOReturn acknowledge(void* input, void* output, void* inputSize, void* outputSize, void*, void*);
    IOReturn dataBytesSeen(void* seen, void*, void*, void*, void*, void*);
    IOReturn packetsLost(void* lost, void*, void*, void*, void*, void*);

    pid_t clientPID() const { return m_clientPID; }
    bool isRegistered() const;
    uint64_t holderBit() const { return m_holderBit; }

protected:
    ~IORegistryDescriptorC5() override = default;
    void free() override;

private:
    friend uint32_t FWKCapturePacket(FWKSocketConnection*, KPI::socket_t, const KPI::sockaddr*, KPI::mbuf_t, pid_t,
                                     uint32_t, uint64_t*, uint64_t*);
    friend void FWKCaptureFree();
    friend bool FWKCaptureWantsSocket(FWKSocketConnection*, const KPI::sockaddr*);
    friend void FWKCaptureNoteMissedPackets(FWKSocketConnection*, uint64_t);
    // The registered clients (at most kFWKCaptureMaximumClients), each retained for the caller to release, so
    // that packets go to them without the capture lock held; *packetID, where asked for, numbered under it.
    static uint32_t retainedClients(IORegistryDescriptorC5** clients, uint64_t* packetID = nullptr);
    bool registerClient();
    void unregisterClient();

    IO::Service* m_provider = nullptr;
    IO::ExternalMethod m_methods[5] = {};
    uint32_t m_queueEntries = kFWKCaptureQueueEntries; // the monitor's client gets the larger queue
    uint64_t m_lostPackets = 0;                        // packets not taken whole (atomic)
    uint32_t m_clientType = 0;
    KPI::task_t m_owningTask = nullptr;
    pid_t m_clientPID = 0;
    volatile uint32_t m_holdTime = 0;
    IO::DataQueue* m_dataQueue = nullptr;
    IO::BufferMemoryDescriptor* m_queueMemory = nullptr;
    KPI::IOLock* m_writeLock = nullptr;
    uint32_t m_matchSocketIdent = 0;
    uint16_t m_matchProtocol = 0;
    uint16_t m_matchPort = 0; // network order
    uint8_t m_matchFamily = 0;
    int32_t m_matchPID = 0;
    char* m_matchPath = nullptr;
    uint32_t m_matchPathLength = 0;
    uint32_t m_userUID = kFWKUnknownUID; // the user who set the pattern
    bool m_seesEveryUser = false;        // an administrator set it
    IORegistryDescriptorC5* m_next = nullptr;
    IORegistryDescriptorC5** m_previousNext = nullptr;
    bool m_registered = false;
    uint64_t m_holderBit = 0; // capture spin lock
};

// The capture client for the service's newUserClient (type 37010); not yet initialised.
IO::UserClient* FWKCreateCaptureClient();
