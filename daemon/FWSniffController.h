#pragma once
// The user side of the kernel's packet capture: opens a capture client (type 37010) of the kernel
// extension's service, maps its shared data queue, watches the queue's notification port on a run loop,
// sends the match pattern, assembles the queue's entries into packets (an 88-byte header entry, payload
// entries, an empty entry that ends the packet), hands each batch to its delegate and, when the pattern asks
// the kernel to hold matching data, acknowledges the batch so that held data is released early.
//
// Reading: an entry that is not a whole header with the magic is consumed and the next entry is tried as a
// header, so the reader finds its step again after junk. A repeating 10-second timer drains the queue even
// when a notification was lost. Everything runs on the thread of the run loop that sniffing was started on;
// acknowledgements run on the global dispatch queue and only call the kernel.

#include "FWKernelInterface.h"
#include "FWSniffedPacket.h"

#include "foundation/Object.h"

#include <QList>
#include <QStringList>
#include <atomic>
#include <cstdint>

namespace NS {
class FileDescriptorSource;
class Timer;
} // namespace NS
struct IODataQueueMemory;

using FWSniffedPacketList = QList<NS::Ref<FWSniffedPacket>>;

// The delegate protocol: an object that receives the batches.
class FWSniffControllerDelegate {
public:
    virtual ~FWSniffControllerDelegate() = default;
    virtual void handlePackets(const FWSniffedPacketList& packets) = 0;
};

class FWSniffController : public NS::Object {
    NS_OBJECT(FWSniffController, NS::Object)
public:
    static constexpr uint32_t kClientType = kFWKClientTypePacketCapture;
    static constexpr double kSafetyBeltInterval = 10.0;

    FWSniffController();
    ~FWSniffController() override;
    static NS::Ref<FWSniffController> initWithSocketIdent(uint32_t socketIdent);
    static NS::Ref<FWSniffController> initWithPID(int32_t pid);
    // `port` in host byte order; family 2, 30 or 0 for both.
    static NS::Ref<FWSniffController> initWithPort(uint16_t port, uint16_t protocol, uint8_t family);
    static NS::Ref<FWSniffController> initWithMatchPattern(const FWSniffMatchPattern* pattern);

    void setMatchPattern(const FWSniffMatchPattern* pattern);
    void setHoldDelay(uint32_t milliseconds);
    uint32_t holdDelay() const { return m_matchPattern.msd; }
    uint32_t patternSocketIdent() const { return m_matchPattern.socketIdent; }
    int32_t patternPID() const { return m_matchPattern.pid; }
    uint16_t patternPort() const { return m_matchPattern.port; }
    uint16_t patternProtocol() const { return m_matchPattern.protocol; }
    uint8_t patternFamily() const { return m_matchPattern.family; }
    NS::Ref<FWSniffedPacket> currentPacket() const { return m_currentPacket; }

    // Only an object that implements FWSniffControllerDelegate is taken (held weakly); any other is refused
    // with a log line and the previous delegate stays. Nil clears it.
    void setDelegate(const NS::ObjectRef& delegate);
    NS::ObjectRef delegate() const { return m_delegate.lock(); }

    bool connect();
    bool loaded() const;
    void disconnect();
    void removePortObj();
    bool isConnected() const { return queueIdent.load() != 0; }

    // False when the capture client could not be opened or the extension refused the match pattern.
    bool startSniffingInRunLoopModes(const QStringList& modes);
    void startSniffing();
    bool sendMatchPattern();
    // Whether the packets the extension hands this client carry their data's bytes (false: only connect and
    // close events and the data's length reach the filter, because the host may not capture packets; also
    // false when the extension cannot be asked). The daemon's own sniffers do not ask.
    bool dataBytesSeen() const;
    // The packets of this client's sockets that were lost since it opened: not put whole into its queue (the
    // queue was full) or dropped by the host's packet capture; 0 when it cannot be asked.
    uint64_t packetsLost() const;

    // Drains the queue and delivers the batch (the notification port's handler and the safety belt).
    void handleMachMessage();
    void acknowledgePackets(const FWSniffedPacketList& packets);
    void invalidate();

private:
    void setRunLoopModes(const QStringList& modes);
    void receivePortMessages();

    std::atomic<uint32_t> queueIdent{0}; // the connection
    uint32_t retryCount = 0;             // the queue's notification port
    std::shared_ptr<NS::FileDescriptorSource> portObj;
    NS::Weak<NS::Object> m_delegate;
    FWSniffControllerDelegate* m_delegateInterface = nullptr;
    IODataQueueMemory* queueMappedMemory = nullptr;
    FWSniffMatchPattern m_matchPattern{};
    NS::Ref<NS::Timer> safetyBeltTimer;
    NS::Ref<FWSniffedPacket> m_currentPacket;
    QStringList m_runLoopModes;
    bool m_invalidated = false;
};
