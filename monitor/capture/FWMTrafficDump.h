#pragma once
// A capture of one application's traffic into a pcap file. The kernel extension copies the packets of the
// application's sockets into a capture client's queue; the capture client hands them over in batches, and
// each one becomes one or more pcap records with a synthesized Ethernet, IPv4 or IPv6 and TCP or UDP header
// (and for TCP the handshake, the peer's acknowledgements and the closing exchange, with running sequence
// numbers kept in the socket's physical connection). The local end shows as a host made from the process ID
// and a port made from the socket identifier, so every process is its own host and every socket its own flow.
//
// The file: a 24-byte global header (native byte order, microsecond time stamps, snapshot length 1 MiB,
// Ethernet), then one record per synthesized packet, each stamped with the monitor's clock when the batch
// was handled. Records gathered before a file is chosen wait in the buffer and follow the header once the
// file is set. While no file takes them the buffer grows only up to 100 MiB; data beyond that is dropped
// (its bytes still count in the totals), connect and close records are always kept.
//
// The capture is written to a temporary file beside the chosen one and put in place, synchronised, when the
// capture stops (NS::DurableFile): an earlier file of that name stays whole until then. A write or a final
// step that fails stops the capture, leaves any earlier file as it was, and tells the user why (an alert,
// and the log). Everything runs on the main thread; the list of active captures is the only lasting owner
// of a running capture.

#include "FWMConnectionRecords.h"
#include "FWSniffController.h"

#include "foundation/DurableFile.h"
#include "foundation/Object.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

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

    FWMTrafficDump() = default;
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
    qint64 writtenLength() const { return m_file ? m_file->size() : 0; }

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

private:
    FWMTCPConnectionStatus* tcpStatusFor(const FWSniffedPacket& packet);
    bool writeBuffer();
    void writeFailed();
    bool closeFile(); // puts the file in place; false (told to the user) when that fails
    void discardBuffer() { m_buffer.clear(); }

    NS::Ref<FWMSummaryConnection> m_subject;
    NS::Ref<FWSniffController> m_sniffController;
    QByteArray m_buffer;
    QString m_logFilePath;
    std::unique_ptr<NS::DurableFile> m_file;
    int64_t m_dumpedTotals[2] = {0, 0};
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
