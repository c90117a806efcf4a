#pragma once
// Learns DNS names from this computer's own look-ups: one sniffer per server port and transport reads the
// captured DNS traffic (the kernel holds the answers up to 10 s until they were read, so a program's
// connection after its look-up finds the names in the cache) and enters the answers into the name cache.
//
// An answer is used only when it answers a query this computer sent: same identifier, same socket, same
// server port, the server address the query went to, and the same questions. A query sent to a multicast
// group (multicast DNS) is answered by any member, from its own address and usually without repeating the
// question, so for such a query the answer's source address is not compared and an answer without
// questions stands for the query's questions. Identifiers of queries expire 60 to 120 seconds after the
// query.
//
// TCP: each direction of a connection is a byte stream of messages with a two-byte length prefix, captured
// in blocks that need not align with messages. The sniffer reassembles each direction (at most one message
// of 65535 bytes is buffered per direction) and parses every complete message; a connection's buffers go
// with its close event. Data lost in a full capture queue throws the stream out of step: what follows then
// fails to parse and is dropped until the connection closes.
//
// Malformed messages are dropped whole with a log line; nothing of them reaches the cache. Main thread.

#include "FWDDNSCache.h"
#include "FWDDNSMessage.h"
#include "FWSniffController.h"

#include <QHash>
#include <QList>

class FWDDNSSniffer : public NS::Object, public FWSniffControllerDelegate {
    NS_OBJECT(FWDDNSSniffer, NS::Object)
public:
    static constexpr uint32_t kHoldDelay = 10000;       // milliseconds
    static constexpr double kQueryLifetime = 60.0;      // seconds
    static constexpr qsizetype kMaximumPendingQueries = 4096;
    static constexpr qsizetype kMaximumStreams = 256;

    // A sniffer for `port` and `transport` (IP protocol 17 or 6) in `addressFamily` (0: both) that starts its
    // capture client at once, feeding `cache` (the shared cache when nil).
    static NS::Ref<FWDDNSSniffer> initWithPort(uint16_t port, uint16_t transport, uint16_t addressFamily,
                                               NS::Ref<FWDDNSCache> cache = {});
    // The daemon's four: port 53 UDP, 53 TCP, 5353 UDP, 5353 TCP, each for both families.
    static QList<NS::Ref<FWDDNSSniffer>> startDefaultSniffers();

    FWDDNSSniffer(uint16_t port, uint16_t transport, uint16_t addressFamily, NS::Ref<FWDDNSCache> cache);
    ~FWDDNSSniffer() override;

    void handlePackets(const FWSniffedPacketList& packets) override;

    NS::Ref<FWSniffController> sniffController() const { return m_sniffController; }
    qsizetype pendingQueryCount() const;

private:
    struct PendingQuery {
        uint32_t socketIdent = 0;
        QByteArray server; // family byte and address bytes
        uint16_t serverPort = 0;
        bool multicast = false;
        QList<FWDDNSQuestion> questions;
        double date = 0;
    };

    void start();
    void handlePacket(const FWSniffedPacket& packet);
    void handleStream(const FWSniffedPacket& packet);
    void handleMessage(const FWSniffedPacket& packet, const uint8_t* bytes, size_t length);
    void recordQuery(const FWSniffedPacket& packet, const FWDDNSMessage& query);
    const PendingQuery* matchingQuery(const FWSniffedPacket& packet, const FWDDNSMessage& response) const;
    void enter(const FWDDNSMessage& response, const QList<FWDDNSQuestion>& questions);
    void purgeQueries();

    uint16_t m_port;
    uint16_t m_transport;
    uint16_t m_addressFamily;
    NS::Ref<FWDDNSCache> m_cache;
    NS::Ref<FWSniffController> m_sniffController;
    QHash<uint16_t, QList<PendingQuery>> m_pendingQueryDates;
    double m_lastPurgeDate;
    QHash<quint64, QByteArray> m_streams; // TCP: socket identifier and direction
};
