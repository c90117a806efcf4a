#pragma once
// A capture of one application's traffic into a pcap file. The kernel extension copies the packets of the
// application's sockets into a capture client's queue; the capture client hands them over in batches, and
// each one becomes one or more pcap records with a synthesized Ethernet, IPv4 or IPv6 and TCP or UDP header
// (and for TCP the handshake, the peer's acknowledgements and the closing exchange, with running sequence
// numbers kept in the socket's physical connection). Both ends show with the addresses and ports the
// extension names for them, the socket's own and its peer's, as the packets carried them; a packet whose
// socket had no name of its own yet shows its local end as a host made from the process ID and a port made
// from the socket identifier.
//
// The file: a 24-byte global header (native byte order, microsecond time stamps, snapshot length 1 MiB,
// Ethernet), then one record per synthesized packet, each stamped with the monitor's clock when the batch
// was handled. Records gathered before a file is chosen wait in the buffer and follow the header once the
// file is set. While no file takes them the buffer grows only up to 100 MiB; data beyond that is dropped
// (its bytes still count in the totals), connect and close records are always kept.
//
// What the capture misses is said, never hidden: a packet of which the host saw only the length, or of which
// the queue took only the first bytes, is written with the bytes there are and its whole length on the wire
// (the record's captured length is shorter: analysers show the missing part), and the packets the
// extension's queue dropped when it was full are counted. When such a capture stops, the user is told how
// many packets are missing and why (an alert, and the log).
//
// The capture is written in place (FWMCaptureFile): from the moment the file is chosen every batch is at its
// name, so a monitor that ends in the middle of a capture leaves what it had written. A write that fails
// stops the capture, keeps what the file holds, and tells the user why (an alert, and the log). Everything
// runs on the main thread; the list of active captures is the only lasting owner of a running capture.

#include "FWMConnectionRecords.h"
#include "FWSniffController.h"

#include "foundation/Object.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class FWMCaptureFile;
class FWMPhysicalConnection;
class FWMProcessGroup;
class FWMSummaryConnection;

inline const QString FWMTrafficDumpActiveDumpsArrayChangedNotification =
    QStringLiteral("FWMTrafficDumpActiveDumpsArrayChangedNotification");

class FWMTrafficDump : public NS::Object, public FWSniffControllerDelegate {
    NS_OBJECT(FWMTrafficDump, NS::Object)
public:
    // Data is dropped once the buffer holds more than this (one byte less than 100 MiB).
    static constexpr qsizetype kBufferLimit = 104857599;
    static constexpr uint32_t kSnapshotLength = 0x100000;
    static constexpr qsizetype kGlobalHeaderSize = 24;
    static constexpr qsizetype kRecordHeaderSize = 16;

    FWMTrafficDump();
    explicit FWMTrafficDump(const NS::Ref<FWMSummaryConnection>& subject);
    ~FWMTrafficDump() override;

    static std::vector<NS::Ref<FWMTrafficDump>> activeTrafficDumps();
    static NS::Ref<FWMTrafficDump> trafficDumpByProcessGroup(const FWMProcessGroup* group);

    // The connection list's "capture" command: beeps when the application is already captured; otherwise
    // starts a capture at once, asks for the file (application-modal save panel) and stops the capture when
    // the panel is cancelled. When the network filter takes no capture, or its packets would carry no data
    // (the host may not capture packets), an alert says so and no panel opens.
    // Answers the capture while it runs, or nil.
    static NS::Ref<FWMTrafficDump> beginTrafficDumpOfSummary(const NS::Ref<FWMSummaryConnection>& summary);
    // The proposed file name: "<process> - <short date> <at> <short time>", ":" written as ".".
    static QString proposedFileName(const QString& processName, const NS::Date& date);

    const NS::Ref<FWMSummaryConnection>& subject() const { return m_subject; }
    const NS::Ref<FWSniffController>& sniffController() const { return m_sniffController; }
    bool dumpIsRunning() const { return m_sniffController != nullptr; }
    void setDumpIsRunning(bool running);

    const QString& logFilePath() const { return m_logFilePath; }
    void setLogFilePath(const QString& path);
    bool hasOpenFile() const;
    // The bytes written into the open file so far (header included); 0 without one.
    qint64 writtenLength() const;
    // What the capture is missing so far: packets written with fewer bytes than they carried and those
    // bytes, and (once the capture stopped) the packets lost whole: dropped by the extension's full queue or
    // by the host's packet capture.
    uint64_t packetsCutShort() const { return m_packetsCutShort; }
    uint64_t bytesMissing() const { return m_bytesMissing; }
    uint64_t packetsDropped() const { return m_packetsDropped; }

    int64_t dumpedTotalForDirection(int direction) const;
    const QByteArray& buffer() const { return m_buffer; }

    void handlePackets(const FWSniffedPacketList& packets) override;
    void handlePacket(const FWSniffedPacket& packet);
    void _updateMatchPattern();
    const FWSniffMatchPattern& matchPattern() const { return m_matchPattern; }

    // The capture's identifier for the status item: its address as "%p" prints it.
    QString identifier() const;

    // Where the initial sequence numbers of a handshake come from (the system's random generator by default;
    // tests install a script). Values are cut to 31 bits and drawn again while 0.
    using SequenceNumberSource = std::function<uint32_t()>;
    static void setInitialSequenceNumberSource(SequenceNumberSource source);
    // How a capture client is started: true when it runs with the capture's pattern (by default it opens the
    // extension's capture client and sends the pattern). Tests make captures fail here; nil restores it.
    using CaptureStarter = std::function<bool(FWSniffController& controller)>;
    static void setCaptureStarterForTesting(CaptureStarter starter);
    // The network filter took no capture (no capture client, a refused pattern, a program it cannot name).
    bool captureRefused() const { return m_captureRefused; }
    // Whether a started capture client's packets carry their data's bytes (by default the extension is asked).
    // Tests answer here; nil restores it.
    using DataBytesProbe = std::function<bool(FWSniffController& controller)>;
    static void setDataBytesProbeForTesting(DataBytesProbe probe);
    // The capture client runs, but the host hands the filter only the length of the program's data.
    bool captureWithoutData() const { return m_captureWithoutData; }
    // How many packets the extension's queue dropped (by default the extension is asked). Tests answer here;
    // nil restores it.
    using PacketsLostProbe = std::function<uint64_t(FWSniffController& controller)>;
    static void setPacketsLostProbeForTesting(PacketsLostProbe probe);

private:
    FWMTCPConnectionStatus* tcpStatusFor(const FWSniffedPacket& packet);
    bool writeBuffer();
    void writeFailed();
    bool closeFile(); // synchronises and closes the file; false (told to the user) when that fails
    void discardBuffer() { m_buffer.clear(); }
    void reportMissingPackets() const;

    NS::Ref<FWMSummaryConnection> m_subject;
    NS::Ref<FWSniffController> m_sniffController;
    QByteArray m_buffer;
    QString m_logFilePath;
    std::unique_ptr<FWMCaptureFile> m_file;
    int64_t m_dumpedTotals[2] = {0, 0};
    uint64_t m_packetsCutShort = 0;
    uint64_t m_bytesMissing = 0;
    uint64_t m_packetsDropped = 0;
    FWSniffMatchPattern m_matchPattern{};
    bool m_patternUsable = false;
    bool m_captureRefused = false;
    bool m_captureWithoutData = false;
    // Sequence counters of sockets the live model cannot hold (no process group known).
    // A socket: family, protocol, identifier, remote port, process ID, remote address.
    using SocketKey = std::array<uint8_t, 30>;
    std::map<SocketKey, FWMTCPConnectionStatus> m_looseStatuses;
    // The physical connections of sockets seen before.
    std::map<SocketKey, std::weak_ptr<FWMPhysicalConnection>> m_connections;
};
