// Captures written as pcap files: the bytes of a scripted TCP exchange, the headers of UDP, ICMP and
// IPv6 records, the sequence numbers kept per socket, the 100 MiB bound of the buffer, the file's life, the
// list of running captures, and each file read back with libpcap.

#include "FWMTrafficDump.h"

#include "FWMExecutable.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"

#include "MonitorTestSupport.h"
#include "PcapReading.h"

#include "appkit/ScriptedResponder.h"
#include "foundation/Date.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "testsupport/SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

using namespace montest;

namespace {

constexpr int32_t kPID = 1234;
constexpr uint32_t kSocket = 0x00012345; // the local port shows as 0x2345
const char* kProgram = "/usr/bin/curl";
constexpr uint32_t kConnectOut = kFWSniffModeConnectEvent | kFWSniffModeOutgoing;
constexpr uint32_t kCloseOut = kFWSniffModeCloseEvent | kFWSniffModeOutgoing;

struct PacketFields {
    uint32_t mode = kFWSniffModeOutgoing;
    uint8_t family = 2;
    uint16_t protocol = 6;
    uint32_t socket = kSocket;
    std::vector<uint8_t> address{192, 0, 2, 7};
    uint16_t port = 443;
    int32_t pid = kPID;
    QByteArray payload{};
    std::vector<uint8_t> localAddress{}; // empty: the extension named no address of the socket's own
    uint16_t localPort = 0;
    uint32_t length = 0; // the data's length as the socket layer had it; 0: the payload's
};

NS::Ref<FWSniffedPacket> packet(const PacketFields& fields)
{
    auto p = NS::make<FWSniffedPacket>();
    FWSniffedPacketHeader& h = p->header();
    h.magic = kFWSniffedPacketMagic;
    h.socketIdent = fields.socket;
    h.addr[0] = fields.family == 2 ? 16 : 28;
    h.addr[1] = fields.family;
    h.addr[2] = uint8_t(fields.port >> 8);
    h.addr[3] = uint8_t(fields.port);
    std::copy(fields.address.begin(), fields.address.end(), h.addr + (fields.family == 2 ? 4 : 8));
    h.pid = fields.pid;
    h.protocol = fields.protocol;
    h.mode = fields.mode;
    if (!fields.localAddress.empty()) {
        h.localAddr[0] = h.addr[0];
        h.localAddr[1] = fields.family;
        h.localAddr[2] = uint8_t(fields.localPort >> 8);
        h.localAddr[3] = uint8_t(fields.localPort);
        std::copy(fields.localAddress.begin(), fields.localAddress.end(), h.localAddr + (fields.family == 2 ? 4 : 8));
    }
    h.length = fields.length ? fields.length : uint32_t(fields.payload.size());
    p->setHeaderComplete(true);
    if (!fields.payload.isEmpty())
        p->addBytes(fields.payload.constData(), uint32_t(fields.payload.size()));
    return p;
}

NS::Ref<FWSniffedPacket> tcpEvent(uint32_t mode) { return packet({.mode = mode}); }
NS::Ref<FWSniffedPacket> tcpData(bool out, const char* text)
{
    return packet({.mode = out ? uint32_t(kFWSniffModeOutgoing) : uint32_t(kFWSniffModeIncoming), .payload = text});
}

QByteArray hex(std::initializer_list<const char*> parts)
{
    QByteArray text;
    for (const char* p : parts)
        text += p;
    return QByteArray::fromHex(text);
}

class TrafficDump : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        // Half past a whole second of the virtual clock; two hours east of GMT.
        NS::Clock::useVirtualTime(800000000.25);
        oldTZ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
        setenv("TZ", "XYZ-2", 1);
        tzset();
        addProcess(kPID, QString::fromLatin1(kProgram));
        sequence.clear();
        FWMTrafficDump::setInitialSequenceNumberSource([this] {
            EXPECT_FALSE(sequence.empty()) << "an unexpected draw of an initial sequence number";
            if (sequence.empty())
                return 7u;
            const uint32_t v = sequence.front();
            sequence.pop_front();
            return v;
        });
        // No extension runs here: every capture client starts unless a test makes it fail.
        FWMTrafficDump::setCaptureStarterForTesting([](FWSniffController&) { return true; });
        FWMTrafficDump::setDataBytesProbeForTesting([](FWSniffController&) { return true; });
        FWMTrafficDump::setPacketsLostProbeForTesting([](FWSniffController&) { return uint64_t(0); });
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override
    {
        for (const auto& dump : FWMTrafficDump::activeTrafficDumps())
            dump->setDumpIsRunning(false);
        FWMTrafficDump::setInitialSequenceNumberSource(nullptr);
        FWMTrafficDump::setCaptureStarterForTesting(nullptr);
        FWMTrafficDump::setDataBytesProbeForTesting(nullptr);
        FWMTrafficDump::setPacketsLostProbeForTesting(nullptr);
        if (oldTZ)
            setenv("TZ", oldTZ->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        MonitorFixture::TearDown();
    }
    NS::Ref<FWMSummaryConnection> summaryOf(int32_t pid)
    {
        auto summary = NS::make<FWMSummaryConnection>();
        summary->setProcessGroup(FWMDataModel::liveDataModel()->processLookupPID(pid, true)->processGroup());
        return summary;
    }
    NS::Ref<FWMTrafficDump> dump()
    {
        if (!m_dump)
            m_dump = NS::make<FWMTrafficDump>(summaryOf(kPID));
        return m_dump;
    }
    QString path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }
    // Ends the capture's file (it is put in place when the capture lets it go).
    static void closeCapture(const NS::Ref<FWMTrafficDump>& d) { d->setLogFilePath(QString()); }
    QByteArray fileBytes(const QString& p) const
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::deque<uint32_t> sequence;
    QTemporaryDir folder;
    std::optional<std::string> oldTZ;
    NS::Ref<FWMTrafficDump> m_dump;
};

// A connect, five bytes out, three bytes in and a close, written in one batch: every byte of the file.
// Initial sequence numbers: the first draw is 0 and drawn again, the high bit of the next is cut.
TEST_F(TrafficDump, AScriptedTCPExchangeIsWrittenByteForByte)
{
    sequence = {0, 0x80001000, 0x2000}; // remote side 0x1000, local side 0x2000
    dump()->setLogFilePath(path("exchange.pcap"));
    dump()->handlePackets({tcpEvent(kConnectOut), tcpData(true, "hello"), tcpData(false, "abc"),
                           tcpEvent(kCloseOut)});
    // Record header (seconds, microseconds, lengths; native order) | Ethernet | IPv4 (pid 1234 = 0.0.4.210,
    // peer 192.0.2.7, id 0x2345, checksum) | TCP (local port 0x2345, 443, seq, ack, flags, window).
    const QByteArray expected = hex({
        // global header: magic, 2.4, +7200 s from GMT, accuracy 0, snapshot length 1 MiB, Ethernet
        "d4c3b2a102000400201c0000000000000000100001000000",
        // SYN
        "80d0fe6990d0030036000000360000000000000000000000000000000800",
        "4500002823454000400650b2000004d2c0000207234501bb00002000000000005002ffff00000000",
        // SYN+ACK
        "80d0fe6990d0030036000000360000000000000000000000000000000800",
        "4500002823454000400650b2c0000207000004d201bb234500001000000020015012ffff00000000",
        // ACK
        "80d0fe6990d0030036000000360000000000000000000000000000000800",
        "4500002823454000400650b2000004d2c0000207234501bb00002001000010015010ffff00000000",
        // "hello" out
        "80d0fe6990d003003b0000003b0000000000000000000000000000000800",
        "4500002d23454000400650ad000004d2c0000207234501bb00002001000010015010ffff0000000068656c6c6f",
        // the peer's ACK of it
        "80d0fe6990d0030036000000360000000000000000000000000000000800",
        "4500002823454000400650b2c0000207000004d201bb234500001001000020065010ffff00000000",
        // "abc" in
        "80d0fe6990d0030039000000390000000000000000000000000000000800",
        "4500002b23454000400650afc0000207000004d201bb234500001001000020065010ffff00000000616263",
        // the local ACK of it
        "80d0fe6990d0030036000000360000000000000000000000000000000800",
        "4500002823454000400650b2000004d2c0000207234501bb00002006000010045010ffff00000000",
        // FIN+ACK from the local side
        "80d0fe6990d0030036000000360000000000000000000000000000000800",
        "4500002823454000400650b2000004d2c0000207234501bb00002006000010045011ffff00000000",
        // FIN+ACK from the peer
        "80d0fe6990d0030036000000360000000000000000000000000000000800",
        "4500002823454000400650b2c0000207000004d201bb234500001004000020075011ffff00000000",
        // the last ACK
        "80d0fe6990d0030036000000360000000000000000000000000000000800",
        "4500002823454000400650b2000004d2c0000207234501bb00002007000010055010ffff00000000",
    });
    closeCapture(dump());
    EXPECT_EQ(fileBytes(path("exchange.pcap")).toHex(), expected.toHex());
    EXPECT_TRUE(dump()->buffer().isEmpty());
    EXPECT_EQ(dump()->dumpedTotalForDirection(0), 3);
    EXPECT_EQ(dump()->dumpedTotalForDirection(1), 5);

    const PcapFile read = readWithLibpcap(path("exchange.pcap"));
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.linkType, DLT_EN10MB);
    EXPECT_EQ(read.major, 2);
    EXPECT_EQ(read.minor, 4);
    ASSERT_EQ(read.records.size(), 10u);
    for (const PcapRecord& r : read.records) {
        EXPECT_EQ(r.seconds, 1778307200); // 800000000 s after 2001 in Unix time
        EXPECT_EQ(r.microseconds, 250000);
        EXPECT_EQ(r.capturedLength, r.wireLength);
        EXPECT_EQ(be16(r.bytes, 12), 0x0800);
    }
    EXPECT_EQ(read.records[3].bytes.right(5), "hello");
    EXPECT_EQ(read.records[5].bytes.right(3), "abc");
}

// A data packet of a connection whose capture began after its handshake starts from 0 on both sides; a
// close sets both counters back, so the next connect of the socket draws new initial numbers.
TEST_F(TrafficDump, SequenceNumbersStartAtZeroMidStreamAndAreDrawnAgainAfterAClose)
{
    dump()->handlePackets({tcpData(true, "12345")});
    QByteArray b = dump()->buffer();
    ASSERT_EQ(b.size(), 2 * 70 + 5);
    EXPECT_EQ(be32(b, 16 + 14 + 20 + 4), 0u); // seq of the data
    EXPECT_EQ(be32(b, 16 + 14 + 20 + 8), 0u); // ack of the data: the peer's counter
    EXPECT_EQ(be32(b, 75 + 16 + 14 + 20 + 4), 0u);
    EXPECT_EQ(be32(b, 75 + 16 + 14 + 20 + 8), 5u); // the peer acknowledges the five bytes

    sequence = {0x11, 0x22};
    dump()->handlePackets({tcpEvent(kCloseOut), tcpEvent(kConnectOut)});
    b = dump()->buffer().mid(2 * 70 + 5);
    ASSERT_EQ(b.size(), 6 * 70);
    EXPECT_EQ(be32(b, 3 * 70 + 50 + 4), 0x22u); // the new SYN: the local side's new number
    EXPECT_EQ(be32(b, 4 * 70 + 50 + 4), 0x11u); // the SYN+ACK: the peer's new number
    EXPECT_EQ(be32(b, 4 * 70 + 50 + 8), 0x23u);
    EXPECT_TRUE(sequence.empty());

    // The counters live in the socket's physical connection of the live model.
    auto connection = std::static_pointer_cast<FWMPhysicalConnection>(
        FWMDataModel::physicalConnections()->connections().at(0));
    EXPECT_EQ(connection->socketID(), int32_t(kSocket));
    EXPECT_EQ(connection->tcpConnectionStatus().sequenceNumbers[1], 0x23u);
    EXPECT_EQ(connection->tcpConnectionStatus().sequenceNumbers[0], 0x12u);
}

// The counters go with the socket's connection: once the model has let an idle connection go, the socket
// starts again from a new one.
TEST_F(TrafficDump, CountersGoWithTheConnectionTheModelLetGo)
{
    dump()->handlePackets({tcpData(true, "12345")});
    ASSERT_EQ(FWMDataModel::physicalConnections()->count(), 1u);
    dump()->handlePackets({tcpData(true, "678")});
    EXPECT_EQ(be32(dump()->buffer(), 145 + 50 + 4), 5u); // the same connection: on from 5
    advance(3.0); // a connection without traffic or state is let go on the second tick
    ASSERT_EQ(FWMDataModel::physicalConnections()->count(), 0u);
    dump()->handlePackets({tcpData(true, "9")});
    EXPECT_EQ(be32(dump()->buffer(), 145 + 143 + 50 + 4), 0u);
    EXPECT_EQ(FWMDataModel::physicalConnections()->count(), 1u);
}

// UDP and other protocols: one record per datagram, no handshake; connect and close of non-TCP sockets
// write nothing. Lengths, EtherType and the local end made from the process and socket.
TEST_F(TrafficDump, DatagramRecordsCarryTheirHeadersOverIPv4AndIPv6)
{
    const std::vector<uint8_t> v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53};
    struct Case {
        const char* name;
        PacketFields fields;
        int capturedLength;
        uint16_t etherType;
    } cases[] = {
        {"udp4 out", {.mode = kFWSniffModeOutgoing, .protocol = 17, .port = 53, .payload = QByteArray(100, 'x')}, 142, 0x0800},
        {"udp6 in", {.mode = kFWSniffModeIncoming, .family = 30, .protocol = 17, .address = v6, .port = 53,
                     .payload = QByteArray(100, 'y')}, 162, 0x86DD},
        {"other4", {.protocol = 50, .payload = QByteArray(10, 'z')}, 14 + 20 + 10, 0x0800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = NS::make<FWMTrafficDump>(summaryOf(kPID));
        d->handlePackets({packet(c.fields)});
        const QByteArray r = d->buffer();
        ASSERT_EQ(r.size(), 16 + c.capturedLength);
        uint32_t captured, wire;
        std::memcpy(&captured, r.constData() + 8, 4);
        std::memcpy(&wire, r.constData() + 12, 4);
        EXPECT_EQ(captured, uint32_t(c.capturedLength));
        EXPECT_EQ(wire, uint32_t(c.capturedLength));
        EXPECT_EQ(be16(r, 28), c.etherType);
        const bool out = c.fields.mode & kFWSniffModeOutgoing;
        if (c.etherType == 0x0800) {
            EXPECT_EQ(uint8_t(r[30 + 9]), c.fields.protocol);
            // pid 1234 shows as 0.0.4.210
            EXPECT_EQ(r.mid(30 + (out ? 12 : 16), 4).toHex(), "000004d2");
            EXPECT_EQ(r.mid(30 + (out ? 16 : 12), 4).toHex(), "c0000207");
        } else {
            EXPECT_EQ(uint8_t(r[30 + 6]), c.fields.protocol);
            EXPECT_EQ(be16(r, 30 + 4), 8 + 100);
            EXPECT_EQ(r.mid(30 + (out ? 8 : 24), 16).toHex(), "000000000000000000000000000004d2");
            EXPECT_EQ(r.mid(30 + (out ? 24 : 8), 16), QByteArray(reinterpret_cast<const char*>(v6.data()), 16));
        }
        if (c.fields.protocol == 17) {
            const int udp = 30 + (c.etherType == 0x0800 ? 20 : 40);
            EXPECT_EQ(be16(r, udp), out ? 0x2345 : 53);
            EXPECT_EQ(be16(r, udp + 2), out ? 53 : 0x2345);
            EXPECT_EQ(be16(r, udp + 4), 108);
            EXPECT_EQ(be16(r, udp + 6), 0);
        }
    }
    auto d = NS::make<FWMTrafficDump>(summaryOf(kPID));
    d->handlePackets({packet({.mode = kConnectOut, .protocol = 17}),
                      packet({.mode = kCloseOut, .protocol = 17})});
    EXPECT_TRUE(d->buffer().isEmpty());
}

// Where the extension names the socket's own address and port, both ends show as they are, over IPv4 and
// IPv6, for TCP segments (the handshake too) and datagrams, in both directions.
TEST_F(TrafficDump, BothEndsShowTheirRealAddressesAndPorts)
{
    const std::vector<uint8_t> local4{10, 61, 7, 1}, local6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    const std::vector<uint8_t> peer6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53};
    struct Case {
        const char* name;
        PacketFields fields;
        const char* local;  // hex
        const char* remote; // hex
    } cases[] = {
        {"tcp4 out", {.payload = "GET", .localAddress = local4, .localPort = 41234}, "0a3d0701", "c0000207"},
        {"tcp4 in", {.mode = kFWSniffModeIncoming, .payload = "200", .localAddress = local4, .localPort = 41234},
         "0a3d0701", "c0000207"},
        {"udp6 out", {.family = 30, .protocol = 17, .address = peer6, .port = 53, .payload = "query",
                      .localAddress = local6, .localPort = 41234},
         "20010db8000000000000000000000001", "20010db8000000000000000000000053"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = NS::make<FWMTrafficDump>(summaryOf(kPID));
        d->handlePackets({packet(c.fields)});
        const QByteArray r = d->buffer();
        const bool v4 = c.fields.family == 2;
        const bool out = c.fields.mode & kFWSniffModeOutgoing;
        const int ip = 16 + 14, addressLength = v4 ? 4 : 16, sourceAt = ip + (v4 ? 12 : 8);
        const int transport = ip + (v4 ? 20 : 40);
        EXPECT_EQ(r.mid(sourceAt, addressLength).toHex(), out ? c.local : c.remote);
        EXPECT_EQ(r.mid(sourceAt + addressLength, addressLength).toHex(), out ? c.remote : c.local);
        EXPECT_EQ(be16(r, transport), out ? 41234 : c.fields.port);
        EXPECT_EQ(be16(r, transport + 2), out ? c.fields.port : 41234);
    }
    // The handshake of a connect the extension named: the same ends.
    sequence = {0x100, 0x200};
    auto d = NS::make<FWMTrafficDump>(summaryOf(kPID));
    d->handlePackets({packet({.mode = kConnectOut, .localAddress = local4, .localPort = 41234})});
    const QByteArray r = d->buffer();
    ASSERT_EQ(r.size(), 3 * 70);
    EXPECT_EQ(r.mid(30 + 12, 8).toHex(), "0a3d0701c0000207"); // the SYN from the socket
    EXPECT_EQ(be16(r, 50), 41234);
    EXPECT_EQ(r.mid(70 + 30 + 12, 8).toHex(), "c00002070a3d0701"); // the SYN+ACK to it
}

// A packet of which the host saw only the length (a packet its capture missed), or of which the queue took
// only the first bytes, is written with the bytes there are and its whole length on the wire: the record's
// captured length is shorter, the IP and UDP lengths and the TCP sequence numbers count the missing bytes.
// The packets the extension's queue dropped are asked for when the capture stops; the user is told how many
// are missing and why, and the log keeps it.
TEST_F(TrafficDump, WhatTheCaptureMissedIsShownAndTold)
{
    uint64_t dropped = 3;
    FWMTrafficDump::setPacketsLostProbeForTesting([&](FWSniffController&) { return dropped; });
    NS::Ref<FWMTrafficDump> d = dump();
    d->setDumpIsRunning(true);
    d->setLogFilePath(path("missing.pcap"));
    d->handlePackets({tcpData(false, "abc"), packet({.mode = kFWSniffModeIncoming, .length = 1000}),
                      packet({.mode = kFWSniffModeIncoming, .payload = "xy", .length = 10}), tcpData(false, "z"),
                      packet({.protocol = 17, .port = 53, .payload = "que", .length = 5})});
    EXPECT_EQ(d->packetsCutShort(), 3u);
    EXPECT_EQ(d->bytesMissing(), 1000u + 8 + 2);
    EXPECT_EQ(d->dumpedTotalForDirection(0), 3 + 1000 + 10 + 1);
    NS::ScriptedResponder script;
    d->setDumpIsRunning(false);
    EXPECT_EQ(d->packetsDropped(), 3u);

    const PcapFile read = readWithLibpcap(path("missing.pcap"));
    ASSERT_TRUE(read.opened) << read.error;
    ASSERT_EQ(read.records.size(), 9u); // four segments, each with the local acknowledgement, and the datagram
    const PcapRecord& none = read.records[2];
    EXPECT_EQ(none.capturedLength, 14u + 40);
    EXPECT_EQ(none.wireLength, 14u + 40 + 1000);
    EXPECT_EQ(be16(none.bytes, 14 + 2), 40 + 1000); // the IP total length
    EXPECT_EQ(be32(none.bytes, 14 + 20 + 4), 3u);    // after "abc"
    const PcapRecord& part = read.records[4];
    EXPECT_EQ(part.capturedLength, 14u + 40 + 2);
    EXPECT_EQ(part.wireLength, 14u + 40 + 10);
    EXPECT_EQ(part.bytes.right(2), "xy");
    EXPECT_EQ(be32(part.bytes, 14 + 20 + 4), 1003u);
    EXPECT_EQ(be32(read.records[6].bytes, 14 + 20 + 4), 1013u); // "z" follows the whole of them
    EXPECT_EQ(be32(read.records[7].bytes, 14 + 20 + 8), 1014u); // and is acknowledged
    const PcapRecord& datagram = read.records[8];
    EXPECT_EQ(datagram.capturedLength, 14u + 28 + 3);
    EXPECT_EQ(datagram.wireLength, 14u + 28 + 5);
    EXPECT_EQ(be16(datagram.bytes, 14 + 20 + 4), 8 + 5);

    NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::Alert);
    EXPECT_TRUE(script.requests()[0].messageText.contains(QLatin1String("incomplete")));
    const QString why = script.requests()[0].informativeText;
    EXPECT_TRUE(why.contains(QLatin1String("3 packets are not in the file"))) << qPrintable(why);
    EXPECT_TRUE(why.contains(QLatin1String("3 packets are in the file without 1010 bytes"))) << qPrintable(why);

    // A stretch longer than one segment can carry takes as many segments as the IP length field allows.
    auto stretch = NS::make<FWMTrafficDump>(summaryOf(kPID));
    stretch->handlePackets({packet({.mode = kFWSniffModeIncoming, .length = 150000})});
    const QByteArray b = stretch->buffer();
    ASSERT_EQ(b.size(), 4 * 70); // three segments without their bytes and the acknowledgement
    uint32_t wire[3];
    for (int i = 0; i < 3; ++i)
        std::memcpy(&wire[i], b.constData() + i * 70 + 12, 4);
    EXPECT_EQ(wire[0], 54u + 65000);
    EXPECT_EQ(wire[1], 54u + 65000);
    EXPECT_EQ(wire[2], 54u + 20000);
    EXPECT_EQ(be32(b, 2 * 70 + 16 + 14 + 20 + 4) - be32(b, 16 + 14 + 20 + 4), 130000u);

    // A whole capture tells nothing.
    dropped = 0;
    auto whole = NS::make<FWMTrafficDump>(summaryOf(kPID));
    whole->setDumpIsRunning(true);
    whole->setLogFilePath(path("whole.pcap"));
    whole->handlePackets({tcpData(true, "all")});
    whole->setDumpIsRunning(false);
    NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    EXPECT_EQ(script.requests().size(), 1u);
    FWMTrafficDump::setPacketsLostProbeForTesting(nullptr);
}

// An incoming ICMP payload that starts with its own IPv4 header loses it; anything else stays whole.
TEST_F(TrafficDump, IncomingICMPLosesOnlyAWellFormedInnerIPv4Header)
{
    QByteArray reply = QByteArray::fromHex("450000540000000040010000c0000207000004d2"); // 20-byte header, ICMP
    reply += QByteArray::fromHex("0000aaaa00010001") + QByteArray(8, 'p');                // echo reply
    auto with = [&](int at, char value) {
        QByteArray b = reply;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        uint32_t mode;
        QByteArray payload;
        int kept;
    } cases[] = {
        {"echo reply in", kFWSniffModeIncoming, reply, 16},
        {"header with options", kFWSniffModeIncoming, with(0, 0x46) + QByteArray(4, 0), 16},
        {"outgoing stays", kFWSniffModeOutgoing, reply, 36},
        {"not ICMP inside", kFWSniffModeIncoming, with(9, 17), 36},
        {"a fragment", kFWSniffModeIncoming, with(7, 1), 36},
        {"more fragments offset", kFWSniffModeIncoming, with(6, 0x01), 36},
        {"don't-fragment bit is fine", kFWSniffModeIncoming, with(6, 0x40), 16},
        {"not version 4", kFWSniffModeIncoming, with(0, 0x65), 36},
        {"header length below 20", kFWSniffModeIncoming, with(0, 0x44), 36},
        {"header as long as the payload", kFWSniffModeIncoming, with(0, 0x49), 36},
        {"20 bytes are too short", kFWSniffModeIncoming, reply.left(20), 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = NS::make<FWMTrafficDump>(summaryOf(kPID));
        d->handlePackets({packet({.mode = c.mode, .protocol = 1, .payload = c.payload})});
        ASSERT_EQ(d->buffer().size(), 16 + 14 + 20 + c.kept);
        EXPECT_EQ(d->buffer().right(c.kept), c.payload.right(c.kept));
        EXPECT_EQ(d->dumpedTotalForDirection(c.mode & kFWSniffModeOutgoing ? 1 : 0), c.payload.size());
    }
}

// Without a file the buffer takes data until it holds more than 100 MiB less one byte; later data is
// dropped but counted, connect and close records still go in. A file set later gets all that was kept.
TEST_F(TrafficDump, TheBufferStopsTakingDataBeyondItsBound)
{
    const qsizetype record = 16 + 14 + 20 + 8; // a UDP record without payload
    auto udp = [](qsizetype size) {
        return packet({.protocol = 17, .port = 53, .payload = QByteArray(size, 'u')});
    };
    dump()->handlePackets({udp(FWMTrafficDump::kBufferLimit - record)});
    ASSERT_EQ(dump()->buffer().size(), FWMTrafficDump::kBufferLimit); // not more than the bound: one more
    dump()->handlePackets({udp(1)});
    const qsizetype full = FWMTrafficDump::kBufferLimit + record + 1;
    ASSERT_EQ(dump()->buffer().size(), full);
    dump()->handlePackets({udp(1000), tcpData(true, "dropped")});
    EXPECT_EQ(dump()->buffer().size(), full);
    EXPECT_EQ(dump()->dumpedTotalForDirection(1), FWMTrafficDump::kBufferLimit - record + 1 + 1000 + 7);
    sequence = {1, 2};
    dump()->handlePackets({tcpEvent(kConnectOut), tcpEvent(kCloseOut)});
    EXPECT_EQ(dump()->buffer().size(), full + 6 * 70);

    dump()->setLogFilePath(path("late.pcap"));
    EXPECT_TRUE(dump()->buffer().isEmpty());
    closeCapture(dump());
    EXPECT_EQ(QFileInfo(path("late.pcap")).size(), FWMTrafficDump::kGlobalHeaderSize + full + 6 * 70);
}

// Records gathered before the file was chosen follow its header, and every batch is at the file's name as
// soon as it is handled (packet analysers read it while the capture runs). What stood at the name is
// replaced as a whole: a hard link elsewhere keeps the old contents, a symbolic link is replaced, not
// followed. A file that cannot be made takes nothing and the records gathered so far are gone.
TEST_F(TrafficDump, TheFileIsAtItsNameFromTheStartAndReplacesWhatStoodThere)
{
    QFile old(path("old.pcap"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(5000, 'o'));
    old.close();
    ASSERT_EQ(::link(QFile::encodeName(path("old.pcap")).constData(), QFile::encodeName(path("other.pcap")).constData()), 0);

    dump()->handlePackets({packet({.protocol = 17, .payload = "early"})});
    dump()->setLogFilePath(path("old.pcap"));
    dump()->handlePackets({packet({.protocol = 17, .payload = "late"})});
    PcapFile read = readWithLibpcap(path("old.pcap"));
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[0].bytes.right(5), "early");
    EXPECT_EQ(read.records[1].bytes.right(4), "late");
    EXPECT_EQ(fileBytes(path("other.pcap")), QByteArray(5000, 'o'));
    closeCapture(dump());
    EXPECT_EQ(QFileInfo(path("old.pcap")).size(), 24 + 2 * (16 + 42) + 9);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"old.pcap", "other.pcap"}));

    QFile target(path("target.bin"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("kept");
    target.close();
    ASSERT_TRUE(QFile::link(path("target.bin"), path("link.pcap")));
    auto linked = NS::make<FWMTrafficDump>(summaryOf(kPID));
    linked->setLogFilePath(path("link.pcap"));
    EXPECT_TRUE(linked->hasOpenFile());
    EXPECT_FALSE(QFileInfo(path("link.pcap")).isSymLink());
    EXPECT_EQ(fileBytes(path("target.bin")), "kept");
    closeCapture(linked);

    auto lost = NS::make<FWMTrafficDump>(summaryOf(kPID));
    lost->handlePackets({packet({.protocol = 17, .payload = "gone"})});
    lost->setLogFilePath(path("no/such/folder.pcap"));
    EXPECT_FALSE(lost->hasOpenFile());
    EXPECT_TRUE(lost->buffer().isEmpty());
    lost->handlePackets({packet({.protocol = 17, .payload = "kept"})});
    EXPECT_EQ(lost->buffer().right(4), "kept");
    EXPECT_FALSE(QFile::exists(path("no/such/folder.pcap")));
}

// A monitor killed in the middle of a capture leaves the records written so far at the file's name. The
// capture runs in a child process (a new run of this test, as gtest makes it) that is killed after a batch.
TEST_F(TrafficDump, AKilledCaptureLeavesItsRecordsAtItsName)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it takes the parent's file name from the environment.
    const QByteArray given = qgetenv("FW_TEST_KILLED_CAPTURE");
    const QString file = given.isEmpty() ? path("killed.pcap") : QString::fromLocal8Bit(given);
    qputenv("FW_TEST_KILLED_CAPTURE", QFile::encodeName(file));
    EXPECT_EXIT(
        {
            dump()->setDumpIsRunning(true);
            dump()->setLogFilePath(file);
            dump()->handlePackets({packet({.protocol = 17, .payload = "first"}), packet({.protocol = 17, .payload = "second"})});
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    qunsetenv("FW_TEST_KILLED_CAPTURE");
    const PcapFile read = readWithLibpcap(file);
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[0].bytes.right(5), "first");
    EXPECT_EQ(read.records[1].bytes.right(6), "second");
}

// A running capture is listed and announced; stopping it closes the file (the path stays), takes it off
// the list and announces that too. A device at the chosen path is never replaced.
TEST_F(TrafficDump, RunningCapturesAreListedAndAFailedWriteStopsOne)
{
    std::vector<const NS::Object*> posted;
    auto token = NS::NotificationCenter::defaultCenter().addObserver(
        FWMTrafficDumpActiveDumpsArrayChangedNotification, nullptr,
        [&](const NS::Notification& n) { posted.push_back(n.object().get()); });
    NS::Ref<FWMTrafficDump> d = dump();
    d->setDumpIsRunning(true);
    d->setDumpIsRunning(true); // no effect
    EXPECT_TRUE(d->dumpIsRunning());
    ASSERT_EQ(FWMTrafficDump::activeTrafficDumps().size(), 1u);
    EXPECT_EQ(FWMTrafficDump::trafficDumpByProcessGroup(d->subject()->processGroup().get()), d);
    EXPECT_EQ(posted, std::vector<const NS::Object*>{d.get()});
    EXPECT_EQ(QByteArray(d->matchPattern().processPath), kProgram);
    EXPECT_EQ(QByteArray(d->matchPattern().parentApplicationPath), "");
    EXPECT_EQ(d->matchPattern().pid, 0);
    EXPECT_EQ(d->matchPattern().msd, 0u); // never held by the kernel

    d->setLogFilePath(path("run.pcap"));
    d->setDumpIsRunning(false);
    EXPECT_FALSE(d->hasOpenFile());
    EXPECT_EQ(d->logFilePath(), path("run.pcap"));
    EXPECT_TRUE(FWMTrafficDump::activeTrafficDumps().empty());
    EXPECT_EQ(posted.size(), 2u);

    EXPECT_EQ(fileBytes(path("run.pcap")).size(), FWMTrafficDump::kGlobalHeaderSize);

    d->setDumpIsRunning(true);
    EXPECT_EQ(d->dumpedTotalForDirection(0), 0);
    d->setLogFilePath(QStringLiteral("/dev/full"));
    EXPECT_FALSE(d->hasOpenFile());
    struct stat device {};
    ASSERT_EQ(::stat("/dev/full", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode));
    d->setDumpIsRunning(false);
    NS::NotificationCenter::defaultCenter().removeObserver(token);
}

// A capture on a full disk: the file cannot be made, the capture stops, the earlier file of that name stays
// whole, no temporary file is left, and the user is told why.
TEST_F(TrafficDump, AFullDiskStopsTheCaptureAndKeepsTheEarlierFile)
{
    fwtest::SmallFileSystem disk(path("disk"), 64);
    if (!disk.permitted())
        GTEST_SKIP() << disk.whyNot();
    ASSERT_TRUE(disk.mounted());
    const QString file = disk.path() + QStringLiteral("/earlier.pcap");
    {
        QFile earlier(file);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write(QByteArray(3000, 'e'));
    }
    disk.fill();
    NS::ScriptedResponder script;
    NS::Ref<FWMTrafficDump> d = dump();
    d->setDumpIsRunning(true);
    d->handlePackets({packet({.protocol = 17, .payload = QByteArray(6000, 'p')})});
    d->setLogFilePath(file);
    EXPECT_FALSE(d->dumpIsRunning());
    EXPECT_FALSE(d->hasOpenFile());
    EXPECT_TRUE(FWMTrafficDump::activeTrafficDumps().empty());
    EXPECT_EQ(fileBytes(file), QByteArray(3000, 'e'));
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{".filler", "earlier.pcap"}));
    NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::Alert);
    EXPECT_TRUE(script.requests()[0].informativeText.contains(QLatin1String("No space left")))
        << script.requests()[0].informativeText.toStdString();
}

// The capture command: a second capture of the same application only beeps; cancelling the save panel
// stops the capture and writes no file; choosing a file keeps the capture running into it.
TEST_F(TrafficDump, TheCaptureCommandAsksForAFileAndBeepsForASecondCapture)
{
    NS::ScriptedResponder script;
    auto summary = summaryOf(kPID);
    script.enqueue(NS::ScriptedResponder::Answer::cancel());
    EXPECT_FALSE(FWMTrafficDump::beginTrafficDumpOfSummary(summary));
    EXPECT_TRUE(FWMTrafficDump::activeTrafficDumps().empty());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({path("chosen.pcap")}));
    auto running = FWMTrafficDump::beginTrafficDumpOfSummary(summary);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->logFilePath(), path("chosen.pcap"));
    EXPECT_TRUE(running->hasOpenFile());
    ASSERT_EQ(script.requests().size(), 2u);
    EXPECT_EQ(script.requests()[1].kind, NS::ScriptedResponder::Kind::SavePanel);

    const int beeps = NS::NSApp()->beepCount();
    EXPECT_FALSE(FWMTrafficDump::beginTrafficDumpOfSummary(summaryOf(kPID)));
    EXPECT_EQ(NS::NSApp()->beepCount(), beeps + 1);
    EXPECT_EQ(script.requests().size(), 2u); // no panel
    EXPECT_EQ(FWMTrafficDump::activeTrafficDumps().size(), 1u);
}

TEST_F(TrafficDump, TheProposedFileNameHasNoColons)
{
    const QString name = FWMTrafficDump::proposedFileName(QStringLiteral("curl"), NS::Date::now());
    EXPECT_TRUE(name.startsWith(QStringLiteral("curl - "))) << qPrintable(name);
    EXPECT_FALSE(name.contains(QLatin1Char(':'))) << qPrintable(name);
    // A slash, from a short date or a name, would make the save panel open a folder that is not there.
    const QString slashed = FWMTrafficDump::proposedFileName(QStringLiteral("AC/DC Player"), NS::Date::now());
    EXPECT_TRUE(slashed.startsWith(QStringLiteral("AC-DC Player - "))) << qPrintable(slashed);
    EXPECT_FALSE(slashed.contains(QLatin1Char('/'))) << qPrintable(slashed);
}

// Without a capture (the extension refuses the client or its pattern, or the program cannot be named to it)
// the user is told, no file is asked for and nothing keeps running.
TEST_F(TrafficDump, ACaptureTheNetworkFilterRefusesIsToldAndWritesNothing)
{
    const struct {
        const char* what;
        const char* program;
        bool starts;
    } cases[] = {
        {"the extension refuses", kProgram, false},
        {"a path the pattern cannot hold", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t pid = kPID;
        if (!c.program) {
            pid = kPID + 1;
            addProcess(pid, QStringLiteral("/opt/") + QString(1100, QLatin1Char('x')));
        }
        int started = 0;
        FWMTrafficDump::setCaptureStarterForTesting([&](FWSniffController&) {
            ++started;
            return c.starts;
        });
        NS::ScriptedResponder script;
        EXPECT_FALSE(FWMTrafficDump::beginTrafficDumpOfSummary(summaryOf(pid)));
        ASSERT_EQ(script.requests().size(), 1u) << "an alert, and no save panel";
        EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::Alert);
        EXPECT_TRUE(script.requests()[0].messageText.contains(QStringLiteral("cannot be captured"))) << qPrintable(script.requests()[0].messageText);
        EXPECT_TRUE(FWMTrafficDump::activeTrafficDumps().empty());
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
        EXPECT_EQ(started, c.program ? 1 : 0) << "a pattern that names nothing is never sent";
    }
}

// A host that may not capture packets hands the filter only the length of a program's data: the user is told
// why instead of getting a file of empty packets, and is asked for no file. A refused capture keeps its own
// reason, the data is only asked about once a capture client runs, and a capture whose packets carry their
// data asks for its file.
TEST_F(TrafficDump, ACaptureWhosePacketsCarryNoDataIsToldAndWritesNothing)
{
    const struct {
        const char* what;
        bool starts;
        bool bytesSeen;
        const char* toldWhy; // nullptr: the save panel opens
        int asked;           // how often the data was asked about
    } cases[] = {
        {"the host may not capture packets", true, false, "CAP_NET_RAW", 1},
        {"the extension refuses the client", false, false, "takes no capture", 0},
        {"packets carry their data", true, true, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FWMTrafficDump::setCaptureStarterForTesting([&](FWSniffController&) { return c.starts; });
        int asked = 0;
        FWMTrafficDump::setDataBytesProbeForTesting([&](FWSniffController&) {
            ++asked;
            return c.bytesSeen;
        });
        NS::ScriptedResponder script; // a save panel is cancelled
        const NS::Ref<FWMTrafficDump> dump = FWMTrafficDump::beginTrafficDumpOfSummary(summaryOf(kPID));
        EXPECT_EQ(asked, c.asked);
        ASSERT_EQ(script.requests().size(), 1u);
        if (c.toldWhy) {
            EXPECT_FALSE(dump);
            EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::Alert);
            EXPECT_TRUE(script.requests()[0].messageText.contains(QStringLiteral("cannot be captured")));
            EXPECT_TRUE(script.requests()[0].informativeText.contains(QLatin1String(c.toldWhy)))
                << qPrintable(script.requests()[0].informativeText);
        } else {
            EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::SavePanel);
        }
        EXPECT_TRUE(FWMTrafficDump::activeTrafficDumps().empty());
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
    }
}

} // namespace
