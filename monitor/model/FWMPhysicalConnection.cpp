#include "FWMPhysicalConnection.h"

#include "FWMConnectionSet.h"
#include "FWMDNSAddress.h"
#include "FWMDNSGroup.h"
#include "FWMProcessGroup.h"
#include "FWMAllocationStatistics.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

#include <unordered_map>

NS_DEFINE_CLASS(FWMPhysicalConnection, 0)

namespace {

using ConnectionTable = std::unordered_map<FWMPhysicalConnection*, NS::Ref<FWMPhysicalConnection>>;
ConnectionTable& nullSet()
{
    static ConnectionTable set;
    return set;
}
ConnectionTable& inactiveSet()
{
    static ConnectionTable set;
    return set;
}
long gInstances = 0;

// The class's place on the one-second poll list.
class Reaper : public FWMPolling {
public:
    void poll(const NS::Date& date) override { FWMPhysicalConnection::poll(date); }
};
Reaper gReaper;

// The class's lines of the allocation statistics, observed from the class's first use on.
void observeAllocationStatistics()
{
    static const NS::NotificationCenter::Token token = NS::NotificationCenter::defaultCenter().addObserver(
        FWMPrintAllocationStatisticsNotification, nullptr, [](const NS::Notification&) {
            NS::Log(QStringLiteral("   FWMPhysicalConnection: %8ld (%ld null, %ld inactive)"),
                    FWMPhysicalConnection::liveInstanceCount(), long(FWMPhysicalConnection::nullCount()),
                    long(FWMPhysicalConnection::inactiveCount()));
        });
}

} // namespace

FWMPhysicalConnection::FWMPhysicalConnection()
{
    observeAllocationStatistics();
    ++gInstances;
}

FWMPhysicalConnection::FWMPhysicalConnection(int32_t socketID, const NS::Ref<FWMDNSAddress>& peer, int16_t protocol,
                                             int32_t port)
    : m_socketID(socketID)
{
    observeAllocationStatistics();
    ++gInstances;
    setPeer(peer);
    m_protocol = protocol;
    m_port = port;
}

FWMPhysicalConnection::~FWMPhysicalConnection()
{
    --gInstances;
}

void FWMPhysicalConnection::didInitialize()
{
    FWMRegisterForPolling(&gReaper);
    checkNullValues();
}

void FWMPhysicalConnection::setPeer(const NS::Ref<FWMDNSAddress>& peer)
{
    m_peer = peer;
    if (peer && peer->DNSGroup() != m_DNSGroup.get()) {
        m_DNSGroup = peer->DNSGroupRef();
        peer->releaseCreationHold(); // the group now has a holder
    }
}

FWMDataModel* FWMPhysicalConnection::dataModel() const
{
    return m_processGroup ? m_processGroup->dataModel() : nullptr;
}

const NS::Ref<FWMDNSName>& FWMPhysicalConnection::peerName() const
{
    static const NS::Ref<FWMDNSName> none;
    return m_DNSGroup ? m_DNSGroup->primaryDNSName() : none;
}

bool FWMPhysicalConnection::isNull() const
{
    return !m_isConnected && m_reference.bytes[0] <= 0 && m_reference.bytes[1] <= 0;
}

void FWMPhysicalConnection::checkNullValues()
{
    if (isNull()) {
        nullSet().emplace(this, std::static_pointer_cast<FWMPhysicalConnection>(self()));
    } else {
        nullSet().erase(this);
        inactiveSet().erase(this);
    }
}

void FWMPhysicalConnection::setIsConnected(bool connected, const NS::Date& date)
{
    if (connected == m_isConnected)
        return;
    NS::ObjectRef keep = self();
    m_isConnected = connected;
    sendDelta(FWMChangeCurrentConnectCount, connected ? 1 : -1);
    if (connected)
        sendDelta(FWMChangeTotalConnectCount, 1);
    const std::optional<NS::Date> d = date;
    FWMChangeRecord record;
    record.type = FWMChangeLastConnectChangeDate;
    record.date = &d;
    sendRecord(record);
    checkNullValues();
}

void FWMPhysicalConnection::setTraffic(const FWMDataAmounts* totals, const NS::Date& date)
{
    NS::ObjectRef keep = self();
    if (totals) {
        FWMDataAmounts delta;
        for (int d = 0; d < 2; ++d) {
            const int64_t growth = totals->bytes[d] - m_reference.bytes[d];
            delta.bytes[d] = growth > 0 ? growth : 0;
            m_reference.bytes[d] = totals->bytes[d];
        }
        addTraffic(delta, date);
    } else {
        m_reference = FWMDataAmounts{};
    }
    checkNullValues();
}

void FWMPhysicalConnection::addTraffic(const FWMDataAmounts& amounts, const NS::Date& date)
{
    if (amounts.bytes[0] == 0 && amounts.bytes[1] == 0)
        return;
    FWMChangeRecord record;
    record.type = FWMChangeTotalTraffic;
    record.amounts = &amounts;
    sendRecord(record);
    FWMChangeRecord history;
    history.type = FWMChangeTrafficHistoryAmounts;
    history.amounts = &amounts;
    sendRecord(history);
    FWMConnectDates dates;
    for (int d = 0; d < 2; ++d)
        if (amounts.bytes[d] != 0)
            dates.date[d] = date;
    FWMChangeRecord packets;
    packets.type = FWMChangeLastPacketDates;
    packets.dates = &dates;
    sendRecord(packets);
}

void FWMPhysicalConnection::didBlockConnection(const NS::Date& date)
{
    const std::optional<NS::Date> d = date;
    FWMChangeRecord record;
    record.type = FWMChangeLastBlockedDate;
    record.date = &d;
    sendRecord(record);
    sendDelta(FWMChangeTotalBlockedCount, 1);
}

QVariant FWMPhysicalConnection::indexValueForKey(const QString& key) const
{
    if (key == QLatin1String("socketID"))
        return QVariant::fromValue<qlonglong>(m_socketID);
    if (key == QLatin1String("peer"))
        return QVIndexable::identity(m_peer.get());
    return FWMConnection::indexValueForKey(key);
}

void FWMPhysicalConnection::poll(const NS::Date&)
{
    ConnectionTable reap;
    reap.swap(inactiveSet());
    inactiveSet().swap(nullSet());
    for (auto& [connection, ref] : reap)
        if (FWMConnectionSet* set = connection->connectionSet())
            set->removeConnection(connection);
}

long FWMPhysicalConnection::liveInstanceCount()
{
    return gInstances;
}

size_t FWMPhysicalConnection::nullCount()
{
    return nullSet().size();
}

size_t FWMPhysicalConnection::inactiveCount()
{
    return inactiveSet().size();
}

void FWMPhysicalConnection::resetClassState()
{
    ConnectionTable a, b;
    a.swap(nullSet());
    b.swap(inactiveSet());
}
