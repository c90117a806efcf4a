#include "FWDDNSSniffer.h"

#include "FWDSettings.h"

#include "foundation/Clock.h"
#include "foundation/Format.h"

#include <QSet>
#include <cmath>

NS_DEFINE_CLASS(FWDDNSSniffer, 0)

namespace {

constexpr uint16_t kProtocolTCP = 6;

QByteArray serverKey(const FWSniffedPacket& packet)
{
    const bool v4 = packet.family() == kFWKFamilyIPv4;
    QByteArray key(1, char(packet.family()));
    key.append(reinterpret_cast<const char*>(packet.ipAddress()), v4 ? 4 : 16);
    return key;
}

bool isMulticast(const FWSniffedPacket& packet)
{
    const uint8_t* a = packet.ipAddress();
    if (packet.family() == kFWKFamilyIPv4)
        return (a[0] & 0xF0) == 0xE0;
    return packet.family() == kFWKFamilyIPv6 && a[0] == 0xFF;
}

} // namespace

FWDDNSSniffer::FWDDNSSniffer(uint16_t port, uint16_t transport, uint16_t addressFamily, NS::Ref<FWDDNSCache> cache)
    : m_port(port), m_transport(transport), m_addressFamily(addressFamily),
      m_cache(cache ? std::move(cache) : FWDDNSCache::defaultCache()), m_lastPurgeDate(NS::Clock::now())
{
}

FWDDNSSniffer::~FWDDNSSniffer()
{
    if (m_sniffController)
        m_sniffController->invalidate();
}

NS::Ref<FWDDNSSniffer> FWDDNSSniffer::initWithPort(uint16_t port, uint16_t transport, uint16_t addressFamily,
                                                   NS::Ref<FWDDNSCache> cache)
{
    auto sniffer = NS::make<FWDDNSSniffer>(port, transport, addressFamily, std::move(cache));
    sniffer->start();
    return sniffer;
}

QList<NS::Ref<FWDDNSSniffer>> FWDDNSSniffer::startDefaultSniffers()
{
    return {initWithPort(53, 17, 0), initWithPort(53, 6, 0), initWithPort(5353, 17, 0), initWithPort(5353, 6, 0)};
}

void FWDDNSSniffer::start()
{
    m_sniffController = FWSniffController::initWithPort(m_port, m_transport, uint8_t(m_addressFamily));
    m_sniffController->setHoldDelay(kHoldDelay);
    m_sniffController->setDelegate(self());
    m_sniffController->startSniffing();
}

qsizetype FWDDNSSniffer::pendingQueryCount() const
{
    qsizetype n = 0;
    for (const auto& list : m_pendingQueryDates)
        n += list.size();
    return n;
}

void FWDDNSSniffer::handlePackets(const FWSniffedPacketList& packets)
{
    for (const auto& packet : packets)
        if (packet && packet->hasValidHeader())
            handlePacket(*packet);
    m_cache->sendUpdateNotification();
    purgeQueries();
}

void FWDDNSSniffer::handlePacket(const FWSniffedPacket& packet)
{
    if (packet.protocol() == kProtocolTCP || m_transport == kProtocolTCP) {
        handleStream(packet);
        return;
    }
    if (packet.type() != 0)
        return;
    handleMessage(packet, reinterpret_cast<const uint8_t*>(packet.data().constData()), size_t(packet.data().size()));
}

void FWDDNSSniffer::handleStream(const FWSniffedPacket& packet)
{
    const quint64 key = quint64(packet.socketIdent()) << 1 | (packet.isOutPacket() ? 0 : 1);
    if (packet.type() != 0) {
        // A connection begins or ends: no stream data of it carries over.
        m_streams.remove(quint64(packet.socketIdent()) << 1);
        m_streams.remove(quint64(packet.socketIdent()) << 1 | 1);
        return;
    }
    if (packet.data().isEmpty())
        return;
    if (!m_streams.contains(key) && m_streams.size() >= kMaximumStreams) {
        FWDLogLine(QStringLiteral("FWDDNSSniffer: too many TCP streams at once; their buffers were dropped"));
        m_streams.clear();
    }
    QByteArray& stream = m_streams[key];
    stream.append(packet.data());
    qsizetype used = 0;
    while (stream.size() - used >= 2) {
        const auto* p = reinterpret_cast<const uint8_t*>(stream.constData() + used);
        const qsizetype length = p[0] << 8 | p[1];
        if (stream.size() - used - 2 < length)
            break;
        handleMessage(packet, p + 2, size_t(length));
        used += 2 + length;
    }
    stream.remove(0, used);
    if (stream.isEmpty())
        m_streams.remove(key);
}

void FWDDNSSniffer::handleMessage(const FWSniffedPacket& packet, const uint8_t* bytes, size_t length)
{
    FWDDNSMessage message;
    if (!FWDReadDNSHeader(bytes, length, &message))
        return; // too short to be DNS
    if (packet.isOutPacket()) {
        if (message.isResponse)
            return;
        QString error;
        if (!FWDParseDNSMessage(bytes, length, &message, true, &error)) {
            FWDLogLine(NS::format("FWDDNSSniffer: dropped a query to port %u: %@", unsigned(packet.port()), error));
            return;
        }
        recordQuery(packet, message);
        return;
    }
    if (!message.isResponse || !m_pendingQueryDates.contains(message.identifier))
        return;
    QString error;
    if (!FWDParseDNSMessage(bytes, length, &message, false, &error)) {
        FWDLogLine(NS::format("FWDDNSSniffer: dropped an answer from %@ port %u: %@", packet.formatedAddress(),
                              unsigned(packet.port()), error));
        return;
    }
    const PendingQuery* query = matchingQuery(packet, message);
    if (!query)
        return;
    enter(message, message.questions.isEmpty() ? query->questions : message.questions);
}

void FWDDNSSniffer::recordQuery(const FWSniffedPacket& packet, const FWDDNSMessage& query)
{
    PendingQuery q;
    q.socketIdent = packet.socketIdent();
    q.server = serverKey(packet);
    q.serverPort = packet.port();
    q.multicast = isMulticast(packet);
    q.questions = query.questions;
    q.date = NS::Clock::now();
    QList<PendingQuery>& list = m_pendingQueryDates[query.identifier];
    // A repeated query (same socket and server) replaces the older one.
    list.removeIf([&](const PendingQuery& p) {
        return p.socketIdent == q.socketIdent && p.server == q.server && p.serverPort == q.serverPort;
    });
    if (pendingQueryCount() >= kMaximumPendingQueries) {
        // Keep the table bounded: the oldest query goes.
        auto oldestList = m_pendingQueryDates.end();
        qsizetype oldestIndex = -1;
        double oldest = INFINITY;
        for (auto it = m_pendingQueryDates.begin(); it != m_pendingQueryDates.end(); ++it)
            for (qsizetype i = 0; i < it->size(); ++i)
                if (it->at(i).date < oldest) {
                    oldest = it->at(i).date;
                    oldestList = it;
                    oldestIndex = i;
                }
        if (oldestIndex >= 0)
            oldestList->removeAt(oldestIndex);
    }
    m_pendingQueryDates[query.identifier].append(std::move(q));
}

const FWDDNSSniffer::PendingQuery* FWDDNSSniffer::matchingQuery(const FWSniffedPacket& packet,
                                                                 const FWDDNSMessage& response) const
{
    const auto it = m_pendingQueryDates.constFind(response.identifier);
    if (it == m_pendingQueryDates.cend())
        return nullptr;
    const QByteArray server = serverKey(packet);
    for (const PendingQuery& q : *it) {
        if (q.socketIdent != packet.socketIdent() || q.serverPort != packet.port())
            continue;
        if (q.multicast) {
            if (response.questions.isEmpty() || response.questions == q.questions)
                return &q;
        } else if (q.server == server && response.questions == q.questions) {
            return &q;
        }
    }
    return nullptr;
}

void FWDDNSSniffer::enter(const FWDDNSMessage& response, const QList<FWDDNSQuestion>& questions)
{
    QSet<QString> asked;
    for (const FWDDNSQuestion& q : questions)
        asked.insert(q.name);
    // Names that were not asked for first, the asked names last, so that they end up as the most recent
    // names of their addresses; within a pass addresses before aliases, each from the last record back.
    for (const bool askedPass : {false, true}) {
        for (qsizetype i = response.addresses.size() - 1; i >= 0; --i)
            if (asked.contains(response.addresses[i].first) == askedPass)
                m_cache->addName(response.addresses[i].first, response.addresses[i].second);
        for (qsizetype i = response.aliases.size() - 1; i >= 0; --i)
            if (asked.contains(response.aliases[i].first) == askedPass)
                m_cache->addAlias(response.aliases[i].first, response.aliases[i].second);
    }
}

void FWDDNSSniffer::purgeQueries()
{
    const double now = NS::Clock::now();
    if (std::fabs(now - m_lastPurgeDate) < kQueryLifetime)
        return;
    for (auto it = m_pendingQueryDates.begin(); it != m_pendingQueryDates.end();) {
        it->removeIf([now](const PendingQuery& q) { return std::fabs(now - q.date) > kQueryLifetime; });
        it = it->isEmpty() ? m_pendingQueryDates.erase(it) : std::next(it);
    }
    m_lastPurgeDate = now;
}
