#include "FWMTrafficDump.h"

#include "FWMCaptureFile.h"
#include "FWMConnectionSet.h"
#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDataModel.h"
#include "FWMDataSource.h"
#include "FWMExecutable.h"
#include "FWMPhysicalConnection.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"

#include "FWIPAddress.h"
#include "QVLocalizedString.h"
#include "QVSmallPlatformExtensions.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/SavePanel.h"
#include "foundation/Date.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

#include <QFile>
#include <QLocale>
#include <QStringList>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

NS_DEFINE_CLASS(FWMTrafficDump, 0)

namespace {

std::vector<NS::Ref<FWMTrafficDump>>& activeList()
{
    static auto* list = new std::vector<NS::Ref<FWMTrafficDump>>(); // lives for the process
    return *list;
}

FWMTrafficDump::SequenceNumberSource& sequenceSource()
{
    static FWMTrafficDump::SequenceNumberSource source;
    return source;
}

uint32_t drawInitialSequenceNumber()
{
    for (;;) {
        const uint32_t raw = sequenceSource() ? sequenceSource()() : QRandomGenerator::system()->generate();
        if (const uint32_t value = raw & 0x7fffffffu)
            return value;
    }
}

enum : uint8_t { kTCPSyn = 0x02, kTCPSynAck = 0x12, kTCPAck = 0x10, kTCPFinAck = 0x11 };
enum : uint16_t { kEtherTypeIPv4 = 0x0800, kEtherTypeIPv6 = 0x86DD };
constexpr uint8_t kProtocolICMP = 1, kProtocolTCP = 6, kProtocolUDP = 17;
constexpr int kLocal = 1, kRemote = 0; // the sides, by the direction their packets go
// The most payload one synthesized TCP segment carries on the wire: its IPv4 or IPv6 length field must hold it.
constexpr size_t kLargestSegment = 65000;

void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
template <class T> void putNative(uint8_t* p, T v) { std::memcpy(p, &v, sizeof v); }

// The Internet checksum (RFC 791) of an even number of bytes.
uint16_t internetChecksum(const uint8_t* p, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(p[i]) << 8 | p[i + 1];
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// What every record of one packet shares: its time, both endpoints and the protocol.
struct Flow {
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    bool ipv4 = true;
    uint8_t protocol = 0;
    uint16_t identification = 0; // the socket identifier's low bits: the IPv4 identification
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    uint8_t remote[16] = {};
    uint8_t local[16] = {};
};

// Appends one record: the record header, the Ethernet header, the IP header of a packet sent by `from`,
// the transport header and the payload. `missing` bytes of the payload are not there: the packet's lengths
// count them, the record's captured length does not.
void appendRecord(QByteArray& buffer, const Flow& flow, int from, const uint8_t* transport, size_t transportLength,
                  const char* payload, size_t payloadLength, size_t missing = 0)
{
    uint8_t head[16 + 14 + 40];
    const size_t ipHeaderLength = flow.ipv4 ? 20 : 40;
    const size_t ipLength = ipHeaderLength + transportLength + payloadLength + missing;
    const size_t addressLength = flow.ipv4 ? 4 : 16;
    const uint8_t* source = from == kLocal ? flow.local : flow.remote;
    const uint8_t* destination = from == kLocal ? flow.remote : flow.local;

    putNative<uint32_t>(head, flow.seconds);
    putNative<uint32_t>(head + 4, flow.microseconds);
    putNative<uint32_t>(head + 8, uint32_t(14 + ipLength - missing));
    putNative<uint32_t>(head + 12, uint32_t(14 + ipLength));
    std::memset(head + 16, 0, 12); // both Ethernet addresses
    put16(head + 28, flow.ipv4 ? kEtherTypeIPv4 : kEtherTypeIPv6);
    uint8_t* ip = head + 30;
    if (flow.ipv4) {
        ip[0] = 0x45;
        ip[1] = 0;
        put16(ip + 2, uint16_t(ipLength));
        put16(ip + 4, flow.identification);
        put16(ip + 6, 0x4000);
        ip[8] = 64;
        ip[9] = flow.protocol;
        put16(ip + 10, 0);
        std::memcpy(ip + 12, source, 4);
        std::memcpy(ip + 16, destination, 4);
        put16(ip + 10, internetChecksum(ip, 20));
    } else {
        ip[0] = 0x60;
        ip[1] = ip[2] = ip[3] = 0;
        put16(ip + 4, uint16_t(transportLength + payloadLength + missing));
        ip[6] = flow.protocol;
        ip[7] = 64;
        std::memcpy(ip + 8, source, addressLength);
        std::memcpy(ip + 24, destination, addressLength);
    }
    buffer.append(reinterpret_cast<const char*>(head), qsizetype(30 + ipHeaderLength));
    if (transportLength)
        buffer.append(reinterpret_cast<const char*>(transport), qsizetype(transportLength));
    if (payloadLength)
        buffer.append(payload, qsizetype(payloadLength));
}

void appendTCP(QByteArray& buffer, const Flow& flow, FWMTCPConnectionStatus& status, int from, uint8_t flags,
               const char* payload, size_t payloadLength, size_t missing = 0)
{
    const int to = 1 - from;
    uint8_t tcp[20];
    put16(tcp, from == kLocal ? flow.localPort : flow.remotePort);
    put16(tcp + 2, from == kLocal ? flow.remotePort : flow.localPort);
    put32(tcp + 4, status.sequenceNumbers[from]);
    put32(tcp + 8, (flags & kTCPAck) ? status.sequenceNumbers[to] : 0);
    tcp[12] = 0x50;
    tcp[13] = flags;
    put16(tcp + 14, 0xFFFF);
    put16(tcp + 16, 0);
    put16(tcp + 18, 0);
    appendRecord(buffer, flow, from, tcp, sizeof tcp, payload, payloadLength, missing);
    uint32_t advance = uint32_t(payloadLength + missing);
    if (flags & (0x02 | 0x01)) // SYN or FIN
        ++advance;
    status.sequenceNumbers[from] += advance;
}

// The length of the IPv4 header an incoming ICMP payload starts with (the kernel hands ICMP over with the
// packet's own header), or 0 when it does not start with one.
size_t innerIPv4HeaderLength(const QByteArray& payload)
{
    if (payload.size() < 21)
        return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(payload.constData());
    if ((p[0] & 0xF0) != 0x40 || p[9] != kProtocolICMP || p[7] != 0 || (p[6] & 0x1F) != 0)
        return 0;
    const size_t headerLength = size_t(p[0] & 0x0F) * 4;
    if (headerLength < 20 || headerLength >= size_t(payload.size()))
        return 0;
    return headerLength;
}

// The default time zone's offset from GMT in seconds at `date`.
int32_t timeZoneOffset(const NS::Date& date)
{
    tzset();
    const time_t t = time_t(std::floor(date.timeIntervalSince1970()));
    struct tm local {};
    if (!localtime_r(&t, &local))
        return 0;
    return int32_t(local.tm_gmtoff);
}

// Copies a path into a zero-terminated field; false when it does not fit.
bool copyPath(char* field, size_t size, const QString& path)
{
    std::memset(field, 0, size);
    const QByteArray bytes = QFile::encodeName(path);
    if (size_t(bytes.size()) >= size)
        return false;
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
    return true;
}

FWMTrafficDump::CaptureStarter defaultCaptureStarter()
{
    // In every mode of the run loop, so that packets keep coming while panels and menus are open.
    return [](FWSniffController& controller) { return controller.startSniffingInRunLoopModes(QVRunLoopAllModes()); };
}

FWMTrafficDump::CaptureStarter& captureStarter()
{
    static FWMTrafficDump::CaptureStarter starter = defaultCaptureStarter();
    return starter;
}

FWMTrafficDump::DataBytesProbe defaultDataBytesProbe()
{
    return [](FWSniffController& controller) { return controller.dataBytesSeen(); };
}

FWMTrafficDump::DataBytesProbe& dataBytesProbe()
{
    static FWMTrafficDump::DataBytesProbe probe = defaultDataBytesProbe();
    return probe;
}

FWMTrafficDump::PacketsLostProbe defaultPacketsLostProbe()
{
    return [](FWSniffController& controller) { return controller.packetsLost(); };
}

FWMTrafficDump::PacketsLostProbe& packetsLostProbe()
{
    static FWMTrafficDump::PacketsLostProbe probe = defaultPacketsLostProbe();
    return probe;
}

// No capture can be made: the user hears why (`why`, a localized text) instead of being handed an empty file.
void reportCaptureRefused(const QString& processName, const QString& why)
{
    auto alert = NS::make<NS::Alert>();
    alert->setMessageText(NS::format(QVLocalizedString(QStringLiteral("The traffic of “%@” cannot be captured.")), processName));
    alert->setInformativeText(why);
    alert->addButtonWithTitle(QVLocalizedString(QStringLiteral("OK")));
    alert->runModal();
}

// An alert once the current batch is handled (outside the capture's own callbacks).
void alertLater(const QString& message, const QString& why)
{
    NS::DispatchQueue::main()->async([message, why] {
        auto alert = NS::make<NS::Alert>();
        alert->setMessageText(message);
        alert->setInformativeText(why);
        alert->addButtonWithTitle(QVLocalizedString(QStringLiteral("OK")));
        alert->runModal();
    });
}

// The capture's file could not be written: the user hears it, and the log keeps it. `written`: the file at
// the name holds what was written before.
void reportWriteFailure(const QString& why, bool written)
{
    NS::Log("traffic capture: %@; the capture stops", why);
    alertLater(QVLocalizedString(QStringLiteral("The captured traffic could not be saved.")),
               written ? NS::format(QVLocalizedString(QStringLiteral("%@ The file keeps the packets written before.")), why)
                       : why);
}

} // namespace

FWMTrafficDump::FWMTrafficDump() = default;
FWMTrafficDump::FWMTrafficDump(const NS::Ref<FWMSummaryConnection>& subject) : m_subject(subject) {}

FWMTrafficDump::~FWMTrafficDump()
{
    if (m_sniffController) {
        m_sniffController->invalidate();
        m_sniffController.reset();
    }
    closeFile();
    m_logFilePath.clear();
}

qint64 FWMTrafficDump::writtenLength() const
{
    return m_file ? m_file->size() : 0;
}

std::vector<NS::Ref<FWMTrafficDump>> FWMTrafficDump::activeTrafficDumps()
{
    return activeList();
}

NS::Ref<FWMTrafficDump> FWMTrafficDump::trafficDumpByProcessGroup(const FWMProcessGroup* group)
{
    for (const auto& dump : activeList())
        if (dump->m_subject && dump->m_subject->processGroup().get() == group)
            return dump;
    return nullptr;
}

void FWMTrafficDump::setCaptureStarterForTesting(CaptureStarter starter)
{
    captureStarter() = starter ? std::move(starter) : defaultCaptureStarter();
}

void FWMTrafficDump::setDataBytesProbeForTesting(DataBytesProbe probe)
{
    dataBytesProbe() = probe ? std::move(probe) : defaultDataBytesProbe();
}

void FWMTrafficDump::setPacketsLostProbeForTesting(PacketsLostProbe probe)
{
    packetsLostProbe() = probe ? std::move(probe) : defaultPacketsLostProbe();
}

void FWMTrafficDump::setInitialSequenceNumberSource(SequenceNumberSource source)
{
    sequenceSource() = std::move(source);
}

QString FWMTrafficDump::identifier() const
{
    return NS::format("%p", static_cast<const void*>(this));
}

int64_t FWMTrafficDump::dumpedTotalForDirection(int direction) const
{
    return direction == 0 || direction == 1 ? m_dumpedTotals[direction] : 0;
}

void FWMTrafficDump::_updateMatchPattern()
{
    FWSniffMatchPattern pattern{};
    const FWMProcessGroup* group = m_subject ? m_subject->processGroup().get() : nullptr;
    const QString path = group && group->executable() ? group->executable()->path() : QString();
    const QString parent = group && group->parentApplication() ? group->parentApplication()->path() : QString();
    const bool fits = copyPath(pattern.processPath, sizeof pattern.processPath, path)
                      && copyPath(pattern.parentApplicationPath, sizeof pattern.parentApplicationPath, parent);
    // An empty process path matches every process: a capture whose program cannot be named captures nothing.
    m_patternUsable = fits && !path.isEmpty();
    if (!m_patternUsable)
        NS::Log("traffic capture: the program's path cannot be matched (%@); nothing is captured", path);
    m_matchPattern = pattern;
    if (m_sniffController)
        m_sniffController->setMatchPattern(&m_matchPattern);
}

void FWMTrafficDump::setDumpIsRunning(bool running)
{
    if (running == dumpIsRunning())
        return;
    NS::Ref<FWMTrafficDump> keep = std::static_pointer_cast<FWMTrafficDump>(self());
    auto& list = activeList();
    if (running) {
        m_dumpedTotals[0] = m_dumpedTotals[1] = 0;
        m_packetsCutShort = m_bytesMissing = m_packetsDropped = 0;
        m_sniffController = NS::make<FWSniffController>();
        m_sniffController->setDelegate(keep);
        _updateMatchPattern();
        m_captureRefused = !m_patternUsable || !captureStarter()(*m_sniffController);
        if (m_captureRefused)
            NS::Log("traffic capture: the network filter takes no capture of %@", m_subject ? m_subject->displayedProcessName() : QString());
        // A capture whose packets would carry no data is no capture of the traffic either.
        m_captureWithoutData = !m_captureRefused && !dataBytesProbe()(*m_sniffController);
        if (m_captureWithoutData)
            NS::Log("traffic capture: the network filter sees the length of the data of %@ but not its bytes", m_subject ? m_subject->displayedProcessName() : QString());
        list.push_back(keep);
    } else {
        // Taken off first: a write that fails while the last packets are handled stops nothing twice.
        NS::Ref<FWSniffController> controller = std::move(m_sniffController);
        // The packets the extension had queued before the stop belong to the capture.
        controller->handleMachMessage();
        m_packetsDropped = packetsLostProbe()(*controller);
        controller->invalidate();
        const bool wrote = hasOpenFile();
        closeFile();
        std::erase(list, keep);
        if (wrote)
            reportMissingPackets();
    }
    NS::NotificationCenter::defaultCenter().post(FWMTrafficDumpActiveDumpsArrayChangedNotification, keep);
}

bool FWMTrafficDump::hasOpenFile() const { return m_file && m_file->isOpen(); }

bool FWMTrafficDump::closeFile()
{
    std::unique_ptr<FWMCaptureFile> file = std::move(m_file);
    if (!file || !file->isOpen())
        return true;
    if (file->close())
        return true;
    reportWriteFailure(file->errorString(), true);
    return false;
}

void FWMTrafficDump::setLogFilePath(const QString& path)
{
    m_logFilePath = path;
    closeFile();
    if (path.isNull())
        return;
    uint8_t header[kGlobalHeaderSize];
    putNative<uint32_t>(header, 0xa1b2c3d4);
    putNative<uint16_t>(header + 4, 2);
    putNative<uint16_t>(header + 6, 4);
    putNative<int32_t>(header + 8, timeZoneOffset(NS::Date::now()));
    putNative<uint32_t>(header + 12, 0);
    putNative<uint32_t>(header + 16, kSnapshotLength);
    putNative<uint32_t>(header + 20, 1);
    auto file = std::make_unique<FWMCaptureFile>(path);
    const bool opened = file->open(QByteArray(reinterpret_cast<const char*>(header), sizeof header));
    if (!opened && file->madeNewFile()) {
        // The file could be made but not written (a full disk): as any write that fails. An earlier file
        // of the name stays as it was.
        m_file = std::move(file);
        writeFailed();
        return;
    }
    if (!opened) {
        // Nothing to write to: what was gathered goes, later records wait in the bounded buffer.
        NS::Log("traffic capture: %@", file->errorString());
        discardBuffer();
        return;
    }
    m_file = std::move(file);
    if (!m_buffer.isEmpty())
        writeBuffer();
}

void FWMTrafficDump::writeFailed()
{
    const QString why = m_file ? m_file->errorString() : QString();
    const bool written = m_file && m_file->size() > 0;
    m_file.reset(); // what the file holds stays at its name
    discardBuffer();
    setDumpIsRunning(false);
    reportWriteFailure(why, written);
}

bool FWMTrafficDump::writeBuffer()
{
    if (!hasOpenFile())
        return false;
    if (!m_file->write(m_buffer) || !m_file->synchroniseIfDue()) {
        writeFailed();
        return false;
    }
    m_buffer.truncate(0); // keeps its room for the next batch
    return true;
}

void FWMTrafficDump::reportMissingPackets() const
{
    if (!m_packetsDropped && !m_packetsCutShort)
        return;
    const QString name = m_subject ? m_subject->displayedProcessName() : QString();
    NS::Log("traffic capture of %@ into %@: %llu packets lost by the packet capture, %llu packets written "
            "without %llu of their bytes",
            name, m_logFilePath, static_cast<unsigned long long>(m_packetsDropped),
            static_cast<unsigned long long>(m_packetsCutShort), static_cast<unsigned long long>(m_bytesMissing));
    QStringList why;
    // clang-format off
    if (m_packetsDropped)
        why << NS::format(QVLocalizedString(QStringLiteral("%@ packets are not in the file: they came faster than the packet capture could take them in.")),
                          QString::number(m_packetsDropped));
    if (m_packetsCutShort)
        why << NS::format(QVLocalizedString(QStringLiteral("%@ packets are in the file without %@ bytes of their data, which the packet capture did not see; packet analysers show them as cut short.")),
                          QString::number(m_packetsCutShort), QString::number(m_bytesMissing));
    alertLater(NS::format(QVLocalizedString(QStringLiteral("The capture of “%@” is incomplete.")), name), why.join(QLatin1Char(' ')));
    // clang-format on
}

void FWMTrafficDump::handlePackets(const FWSniffedPacketList& packets)
{
    NS::Ref<FWMTrafficDump> keep = std::static_pointer_cast<FWMTrafficDump>(self());
    for (const auto& packet : packets)
        if (packet)
            handlePacket(*packet);
    if (hasOpenFile() && !m_buffer.isEmpty())
        writeBuffer();
}

FWMTCPConnectionStatus* FWMTrafficDump::tcpStatusFor(const FWSniffedPacket& packet)
{
    const int32_t family = packet.family();
    const uint8_t* address = packet.ipAddress();
    FWMConnectionID id;
    id.family = family;
    id.protocol = packet.protocol();
    id.socketID = int32_t(packet.socketIdent());
    id.address = address;
    id.port = packet.port();
    const int32_t pid = packet.pid();

    SocketKey key{};
    key[0] = uint8_t(family);
    key[1] = uint8_t(id.protocol);
    std::memcpy(&key[2], &id.socketID, 4);
    std::memcpy(&key[6], &id.port, 4);
    std::memcpy(&key[10], &pid, 4);
    std::memcpy(&key[14], address, family == 2 ? 4 : 16);

    // Most packets belong to a socket seen a moment ago: its connection, while still in the live model's
    // set, is taken without a search of the model.
    NS::Ref<FWMConnectionSet> physical = FWMDataModel::physicalConnections();
    if (auto it = m_connections.find(key); it != m_connections.end()) {
        if (NS::Ref<FWMPhysicalConnection> known = it->second.lock(); known && known->connectionSet() == physical.get())
            return &known->tcpConnectionStatus();
        m_connections.erase(it);
    }

    NS::Ref<FWMProcessGroup> group;
    FWMDataSource* source = FWMDataSource::sharedInstanceIfAny();
    NS::Ref<FWMDataModel> model = FWMDataModel::liveDataModel();
    if (NS::Ref<FWMProcess> process = model->processLookupPID(pid, source != nullptr))
        group = process->processGroup();
    NS::Ref<FWIPAddress> ip = FWIPAddress::addressWithAddressFamily(family, address);
    if (group && ip && source) {
        NS::Ref<FWMPhysicalConnection> target;
        if (NS::Ref<FWMDNSAddress> peer = model->DNSCache()->lookupDNSAddressFromIPAddress(ip))
            target = std::static_pointer_cast<FWMPhysicalConnection>(physical->connectionWithValues(
                {QVariant::fromValue<qlonglong>(id.socketID), QVIndexable::identity(peer.get()),
                 QVariant::fromValue<qlonglong>(int16_t(id.protocol)), QVariant::fromValue<qlonglong>(id.port),
                 QVIndexable::identity(group.get())}));
        if (!target) {
            if (NS::Ref<FWMPhysicalConnection> prototype = source->newPhysicalConnectionWithID(id, group)) {
                target = std::static_pointer_cast<FWMPhysicalConnection>(
                    physical->connectionMatchingPrototype(prototype.get()));
                if (!target) {
                    prototype->setProcessGroup(group);
                    physical->addConnection(prototype);
                    prototype->didInitialize();
                    target = prototype;
                }
            }
        }
        if (target && target->connectionSet() == physical.get()) {
            m_connections[key] = target;
            return &target->tcpConnectionStatus();
        }
    }
    // A socket the model cannot file (its process is unknown): the capture keeps its counters itself.
    return &m_looseStatuses[key];
}

void FWMTrafficDump::handlePacket(const FWSniffedPacket& packet)
{
    Flow flow;
    const double now = NS::Date::now().timeIntervalSince1970();
    const double seconds = std::floor(now);
    flow.seconds = uint32_t(int64_t(seconds));
    flow.microseconds = uint32_t(std::min(999999.0, std::round((now - seconds) * 1e6)));
    flow.ipv4 = packet.family() == 2;
    flow.protocol = uint8_t(packet.protocol());
    flow.identification = uint16_t(packet.socketIdent());
    flow.remotePort = packet.port();
    const size_t addressLength = flow.ipv4 ? 4 : 16;
    std::memcpy(flow.remote, packet.ipAddress(), addressLength);
    if (packet.hasLocalAddress()) {
        std::memcpy(flow.local, packet.localIPAddress(), addressLength);
        flow.localPort = packet.localPort();
    } else {
        // A socket the extension could not name yet: its process stands for the host, the socket for the port.
        put32(flow.local + addressLength - 4, uint32_t(packet.pid()));
        flow.localPort = flow.identification;
    }

    const int d = packet.isOutPacket() ? kLocal : kRemote;
    const int other = 1 - d;
    const bool tcp = flow.protocol == kProtocolTCP;
    FWMTCPConnectionStatus* status = tcp ? tcpStatusFor(packet) : nullptr;

    switch (packet.type()) {
    case 1: // connect
        if (!tcp)
            return;
        for (uint32_t& counter : status->sequenceNumbers)
            if (counter == 0)
                counter = drawInitialSequenceNumber();
        appendTCP(m_buffer, flow, *status, d, kTCPSyn, nullptr, 0);
        appendTCP(m_buffer, flow, *status, other, kTCPSynAck, nullptr, 0);
        appendTCP(m_buffer, flow, *status, d, kTCPAck, nullptr, 0);
        return;
    case 2: // close
        if (!tcp)
            return;
        appendTCP(m_buffer, flow, *status, d, kTCPFinAck, nullptr, 0);
        appendTCP(m_buffer, flow, *status, other, kTCPFinAck, nullptr, 0);
        appendTCP(m_buffer, flow, *status, d, kTCPAck, nullptr, 0);
        status->sequenceNumbers[0] = status->sequenceNumbers[1] = 0;
        return;
    default:
        break;
    }

    const QByteArray& data = packet.data();
    // Bytes the packet carried that did not come with it: the host saw only their length, or the queue took
    // only the first of them.
    const size_t missing = packet.missingBytes();
    if (missing) {
        ++m_packetsCutShort;
        m_bytesMissing += missing;
    }
    m_dumpedTotals[d] = FWMSaturatingAdd(m_dumpedTotals[d], int64_t(data.size()) + int64_t(missing));
    if (m_buffer.size() > kBufferLimit)
        return;
    const char* payload = data.constData();
    size_t payloadLength = size_t(data.size());
    if (payloadLength > 65500)
        NS::Log("total data packet length = %ld exceeds TCP limit", long(payloadLength));
    if (flow.protocol == kProtocolICMP && d == kRemote && !missing) {
        const size_t inner = innerIPv4HeaderLength(data);
        payload += inner;
        payloadLength -= inner;
    }
    if (tcp) {
        // Missing bytes beyond what one segment can carry (a stretch the host's capture missed) take as many
        // segments, each as long as the IP header's length field allows.
        size_t left = missing;
        do {
            const size_t here = std::min(left, kLargestSegment - std::min(kLargestSegment, payloadLength));
            appendTCP(m_buffer, flow, *status, d, kTCPAck, payload, payloadLength, here);
            left -= here;
            payload += payloadLength;
            payloadLength = 0;
        } while (left > 0);
        appendTCP(m_buffer, flow, *status, other, kTCPAck, nullptr, 0);
    } else if (flow.protocol == kProtocolUDP) {
        uint8_t udp[8];
        put16(udp, d == kLocal ? flow.localPort : flow.remotePort);
        put16(udp + 2, d == kLocal ? flow.remotePort : flow.localPort);
        put16(udp + 4, uint16_t(8 + payloadLength + missing));
        put16(udp + 6, 0);
        appendRecord(m_buffer, flow, d, udp, sizeof udp, payload, payloadLength, missing);
    } else {
        appendRecord(m_buffer, flow, d, nullptr, 0, payload, payloadLength, missing);
    }
}

QString FWMTrafficDump::proposedFileName(const QString& processName, const NS::Date& date)
{
    const QDateTime local = date.toQDateTime().toLocalTime();
    QString day = QLocale::system().toString(local.date(), QLocale::ShortFormat);
    QString time = QLocale::system().toString(local.time(), QLocale::ShortFormat);
    day.replace(QLatin1Char(':'), QLatin1Char('.'));
    time.replace(QLatin1Char(':'), QLatin1Char('.'));
    const QString at = NS::format("%@ %@ %@", day, QVLocalizedString(QStringLiteral("_trafficDumpFileNameAtTime")), time);
    // A slash (in a short date such as "12/17/26", or in a process name) would name a folder in the save panel.
    return NS::format("%@ - %@", processName, at).replace(QLatin1Char('/'), QLatin1Char('-'));
}

NS::Ref<FWMTrafficDump> FWMTrafficDump::beginTrafficDumpOfSummary(const NS::Ref<FWMSummaryConnection>& summary)
{
    if (!summary)
        return nullptr;
    if (trafficDumpByProcessGroup(summary->processGroup().get())) {
        NS::NSApp()->beep();
        return nullptr;
    }
    auto dump = NS::make<FWMTrafficDump>(summary);
    dump->setDumpIsRunning(true); // packets are gathered while the user chooses the file
    const QString name = summary->displayedProcessName();
    if (dump->m_captureRefused || dump->m_captureWithoutData) {
        const bool refused = dump->m_captureRefused;
        dump->setDumpIsRunning(false);
        // clang-format off
        reportCaptureRefused(name, refused
            ? QVLocalizedString(QStringLiteral("The network filter takes no capture from the monitor: it is not loaded, the monitor may not capture, or the program cannot be named to the filter. Nothing was written."))
            : QVLocalizedString(QStringLiteral("The network filter sees this program's connections but not what its packets carry: kernelhost runs without the right to capture packets (CAP_NET_RAW). Start kernelhost with that right to capture traffic. Nothing was written.")));
        // clang-format on
        return nullptr;
    }
    auto panel = NS::SavePanel::savePanel();
    panel->setTitle(NS::format(QVLocalizedString(QStringLiteral("Capture Traffic of “%@”…")), name));
    panel->setAllowedFileTypes({QStringLiteral("pcap")});
    panel->setNameFieldStringValue(proposedFileName(name, NS::Date::now()));
    if (panel->runModal() == NS::ModalResponseCode::OK && panel->URL().isLocalFile()) {
        dump->setLogFilePath(panel->URL().toLocalFile());
    } else {
        dump->setDumpIsRunning(false);
        return nullptr;
    }
    return dump->dumpIsRunning() ? dump : nullptr;
}
