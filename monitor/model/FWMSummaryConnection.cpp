#include "FWMSummaryConnection.h"

#include "FWMConnectionSet.h"
#include "FWMDNSAddress.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMPhysicalConnection.h"
#include "FWMProcessGroup.h"
#include "FWMRunLoopPerformer.h"

#include "foundation/Coder.h"
#include "foundation/Exception.h"

NS_DEFINE_CLASS(FWMSummaryConnection, 0)

namespace {
long gSummaryConnectionInstances = 0;

// Counts read from a snapshot are outside input: their sums stop at the ends of the range.
int32_t saturated(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

bool earlier(const std::optional<NS::Date>& a, const std::optional<NS::Date>& b)
{
    return a && (!b || *a < *b);
}
bool later(const std::optional<NS::Date>& a, const std::optional<NS::Date>& b)
{
    return a && (!b || *a > *b);
}
} // namespace

FWMSummaryConnection::FWMSummaryConnection() : FWMConnection(true), m_firstActivityDate(NS::Date::now())
{
    ++gSummaryConnectionInstances;
}

FWMSummaryConnection::~FWMSummaryConnection()
{
    for (const auto& detail : m_details)
        detail->fwmRemoveObserver(this);
    if (m_addressGroup)
        m_addressGroup->fwmRemoveObserver(this);
    if (m_trafficHistory)
        m_trafficHistory->setOwner(nullptr);
    --gSummaryConnectionInstances;
}

long FWMSummaryConnection::liveInstanceCount()
{
    return gSummaryConnectionInstances;
}

FWMDataModel* FWMSummaryConnection::dataModel() const
{
    if (m_processGroup)
        return m_processGroup->dataModel();
    for (const auto& detail : m_details)
        if (FWMDataModel* model = detail->dataModel())
            return model;
    return nullptr;
}

bool FWMSummaryConnection::isPlaceholder() const
{
    return m_addressGroup && m_addressGroup->isPlaceholder();
}

QString FWMSummaryConnection::displayedProcessName() const
{
    return m_processGroup ? m_processGroup->viaName() : QString();
}

QString FWMSummaryConnection::displayedPeerName() const
{
    if (m_peerName)
        return m_peerName->decoratedName();
    if (m_addressGroup && m_addressGroup->primaryDNSAddress() && m_addressGroup->primaryDNSAddress()->IPAddress())
        return m_addressGroup->primaryDNSAddress()->IPAddress()->displayString();
    return {};
}

void FWMSummaryConnection::setAddressGroup(const NS::Ref<FWMDNSGroup>& group)
{
    if (group == m_addressGroup)
        return;
    if (m_connectionSet)
        NS::Exception::raise(NS::InternalInconsistencyException,
                             QStringLiteral("SummaryConnection: setting address group while in set"));
    NS::Ref<FWMDNSGroup> old = m_addressGroup;
    if (old)
        old->fwmRemoveObserver(this);
    m_addressGroup = group;
    if (!m_peerName)
        updatePeerName();
    if (group)
        group->fwmAddObserver(this);
    FWMChangeRecord record;
    record.type = FWMChangeAddressGroup;
    record.object = old.get();
    sendRecord(record);
}

void FWMSummaryConnection::updatePeerName()
{
    if (m_addressGroup && m_addressGroup->primaryDNSName())
        setPeerName(m_addressGroup->primaryDNSName());
}

void FWMSummaryConnection::setPeerName(const NS::Ref<FWMDNSName>& name)
{
    if (name == m_peerName)
        return;
    NS::Ref<FWMDNSName> old = m_peerName;
    m_peerName = name;
    FWMChangeRecord record;
    record.type = FWMChangePeerName;
    record.object = old.get();
    sendRecord(record);
}

void FWMSummaryConnection::setRuleID(const NS::Ref<FWModelObjectIdentifier>& ruleID)
{
    if (!ruleID || ruleID == m_ruleID)
        return;
    m_ruleID = ruleID;
}

void FWMSummaryConnection::addTotalTraffic(const FWMDataAmounts& amounts)
{
    m_totalTraffic.bytes[0] = FWMSaturatingAdd(m_totalTraffic.bytes[0], amounts.bytes[0]);
    m_totalTraffic.bytes[1] = FWMSaturatingAdd(m_totalTraffic.bytes[1], amounts.bytes[1]);
    FWMChangeRecord record;
    record.type = FWMChangeTotalTraffic;
    record.amounts = &amounts;
    sendRecord(record);
}

void FWMSummaryConnection::addCurrentConnectCount(int32_t delta)
{
    m_currentConnectCount = saturated(int64_t(m_currentConnectCount) + delta);
    sendDelta(FWMChangeCurrentConnectCount, delta);
}

void FWMSummaryConnection::addTotalConnectCount(int32_t delta)
{
    m_totalConnectCount = saturated(int64_t(m_totalConnectCount) + delta);
    sendDelta(FWMChangeTotalConnectCount, delta);
}

void FWMSummaryConnection::addTotalBlockedCount(int32_t delta)
{
    m_totalBlockedCount = saturated(int64_t(m_totalBlockedCount) + delta);
    sendDelta(FWMChangeTotalBlockedCount, delta);
}

void FWMSummaryConnection::addBlockedConnectionsCount(int32_t delta)
{
    m_blockedConnectionsCount = saturated(int64_t(m_blockedConnectionsCount) + delta);
    sendDelta(FWMChangeBlockedConnectionsCount, delta);
}

void FWMSummaryConnection::makeTrafficHistory()
{
    if (m_trafficHistory)
        return;
    m_trafficHistory = NS::make<FWMTrafficHistory>();
    m_trafficHistory->setOwner(this);
    FWMChangeRecord record;
    record.type = FWMChangeTrafficHistoryObject;
    sendRecord(record);
}

void FWMSummaryConnection::addToTrafficHistory(const FWMDataAmounts& amounts)
{
    makeTrafficHistory();
    m_trafficHistory->addTraffic(amounts);
    const NS::Date now = NS::Date::now();
    m_lastDataRates.rate[0] = m_trafficHistory->floatingAverageForDirection(0, now);
    m_lastDataRates.rate[1] = m_trafficHistory->floatingAverageForDirection(1, now);
    FWMChangeRecord record;
    record.type = FWMChangeTrafficHistoryAmounts;
    record.amounts = &amounts;
    sendRecord(record);
}

void FWMSummaryConnection::addTrafficHistory(FWMTrafficHistory* history, bool subtract)
{
    if (!history || history->isEmpty())
        return;
    NS::ObjectRef keep = history->self();
    makeTrafficHistory();
    m_trafficHistory->addDataFrom(*history, subtract);
    FWMChangeRecord record;
    record.type = subtract ? FWMChangeTrafficHistorySubtracted : FWMChangeTrafficHistoryAdded;
    record.object = history;
    sendRecord(record);
}

void FWMSummaryConnection::trafficHistoryIsEmpty()
{
    if (!m_trafficHistory || !m_trafficHistory->isEmpty())
        return;
    NS::Ref<FWMTrafficHistory> old = std::move(m_trafficHistory);
    old->setOwner(nullptr);
    FWMChangeRecord record;
    record.type = FWMChangeTrafficHistoryObject;
    record.object = old.get();
    sendRecord(record);
}

void FWMSummaryConnection::sendDate(int32_t type, const std::optional<NS::Date>& date)
{
    FWMChangeRecord record;
    record.type = type;
    record.date = &date;
    sendRecord(record);
}

void FWMSummaryConnection::setFirstActivityDate(const std::optional<NS::Date>& date)
{
    if (date == m_firstActivityDate)
        return;
    m_lastActivityCached = false;
    m_firstActivityDate = date;
    sendDate(FWMChangeFirstActivityDate, m_firstActivityDate);
}

void FWMSummaryConnection::setLastConnectChangeDate(const std::optional<NS::Date>& date)
{
    if (date == m_lastConnectChangeDate)
        return;
    m_lastActivityCached = false;
    m_lastConnectChangeDate = date;
    sendDate(FWMChangeLastConnectChangeDate, m_lastConnectChangeDate);
}

void FWMSummaryConnection::setLastBlockedDate(const std::optional<NS::Date>& date)
{
    if (date == m_lastBlockedDate)
        return;
    m_lastActivityCached = false;
    m_lastBlockedDate = date;
    sendDate(FWMChangeLastBlockedDate, m_lastBlockedDate);
}

void FWMSummaryConnection::setLastPacketDates(const FWMConnectDates& dates)
{
    FWMConnectDates changed;
    bool any = false;
    for (int d = 0; d < 2; ++d) {
        if (dates.date[d] == m_lastPacketDates.date[d])
            continue;
        m_lastPacketDates.date[d] = dates.date[d];
        changed.date[d] = dates.date[d];
        any = true;
    }
    if (!any)
        return;
    m_lastActivityCached = false;
    FWMChangeRecord record;
    record.type = FWMChangeLastPacketDates;
    record.dates = &changed;
    sendRecord(record);
}

std::optional<NS::Date> FWMSummaryConnection::lastActivityDate() const
{
    if (!m_lastActivityCached) {
        std::optional<NS::Date> latest;
        auto take = [&](const std::optional<NS::Date>& d) {
            if (later(d, latest))
                latest = d;
        };
        take(m_firstActivityDate);
        take(m_lastBlockedDate);
        take(m_lastPacketDates.date[0]);
        take(m_lastPacketDates.date[1]);
        if (m_currentConnectCount > 0)
            take(m_lastConnectChangeDate);
        m_lastActivityCache = latest;
        m_lastActivityCached = true;
    }
    return m_lastActivityCache;
}

void FWMSummaryConnection::addDetail(const NS::Ref<FWMConnection>& detail)
{
    if (!detail || hasDetail(detail.get()))
        return;
    NS::ObjectRef keep = self();
    m_detailIndex.emplace(detail.get(), m_details.size());
    m_details.push_back(detail);
    detail->fwmAddObserver(this);
    const bool wasConnected = m_currentConnectCount != 0;
    addTotalTraffic(detail->totalTraffic());
    addCurrentConnectCount(detail->currentConnectCount());
    addTotalConnectCount(detail->totalConnectCount());
    addTotalBlockedCount(detail->totalBlockedCount());
    if (FWMTrafficHistory* history = detail->trafficHistory())
        addTrafficHistory(history, false);
    addBlockedConnectionsCount(detail->blockedConnectionsCount());
    if (earlier(detail->firstActivityDate(), m_firstActivityDate))
        setFirstActivityDate(detail->firstActivityDate());
    if (later(detail->lastBlockedDate(), m_lastBlockedDate))
        setLastBlockedDate(detail->lastBlockedDate());
    FWMConnectDates packets = m_lastPacketDates;
    const FWMConnectDates theirs = detail->lastPacketDates();
    for (int d = 0; d < 2; ++d)
        if (later(theirs.date[d], packets.date[d]))
            packets.date[d] = theirs.date[d];
    setLastPacketDates(packets);
    const bool isConnected = m_currentConnectCount != 0;
    if (wasConnected != isConnected)
        setLastConnectChangeDate(detail->lastConnectChangeDate());
    else if (isConnected == detail->isConnected() && later(detail->lastConnectChangeDate(), m_lastConnectChangeDate))
        setLastConnectChangeDate(detail->lastConnectChangeDate());
    FWMChangeRecord record;
    record.type = FWMChangeDetailAdded;
    record.object = detail.get();
    sendRecord(record);
}

void FWMSummaryConnection::removeDetail(FWMConnection* detail)
{
    auto it = m_detailIndex.find(detail);
    if (it == m_detailIndex.end())
        return;
    NS::ObjectRef keepSelf = self();
    NS::Ref<FWMConnection> keep = m_details[it->second];
    detail->fwmRemoveObserver(this);
    // Swap-remove: the last detail takes the place.
    const size_t place = it->second;
    m_detailIndex.erase(it);
    if (place + 1 != m_details.size()) {
        m_details[place] = std::move(m_details.back());
        m_detailIndex[m_details[place].get()] = place;
    }
    m_details.pop_back();

    FWMChangeRecord record;
    record.type = FWMChangeDetailRemoved;
    record.object = detail;
    sendRecord(record);
    const bool wasConnected = m_currentConnectCount != 0;
    addCurrentConnectCount(saturated(-int64_t(detail->currentConnectCount())));
    addBlockedConnectionsCount(saturated(-int64_t(detail->blockedConnectionsCount())));
    if (!detail->isSummary())
        return;
    const FWMDataAmounts traffic = detail->totalTraffic();
    addTotalTraffic(FWMDataAmounts{{FWMSaturatingNegate(traffic.bytes[0]), FWMSaturatingNegate(traffic.bytes[1])}});
    addTotalConnectCount(saturated(-int64_t(detail->totalConnectCount())));
    addTotalBlockedCount(saturated(-int64_t(detail->totalBlockedCount())));
    if (FWMTrafficHistory* history = detail->trafficHistory())
        addTrafficHistory(history, true);
    uint32_t bits = 0;
    if (detail->firstActivityDate() == m_firstActivityDate)
        bits |= RecomputeFirstActivity;
    if (m_lastBlockedDate && detail->lastBlockedDate() == m_lastBlockedDate)
        bits |= RecomputeLastBlocked;
    const FWMConnectDates theirs = detail->lastPacketDates();
    for (int d = 0; d < 2; ++d)
        if (theirs.date[d] && theirs.date[d] == m_lastPacketDates.date[d])
            bits |= RecomputePacketDates;
    const bool isConnected = m_currentConnectCount != 0;
    if (wasConnected != isConnected
        || (isConnected == detail->isConnected() && detail->lastConnectChangeDate() == m_lastConnectChangeDate))
        bits |= RecomputeConnectChange;
    if (bits)
        setNeedsRecompute(bits);
}

void FWMSummaryConnection::dropAllDetails()
{
    NS::ObjectRef keep = self();
    std::vector<NS::Ref<FWMConnection>> details;
    details.swap(m_details);
    m_detailIndex.clear();
    for (const auto& detail : details) {
        detail->fwmRemoveObserver(this);
        FWMChangeRecord record;
        record.type = FWMChangeDetailRemoved;
        record.object = detail.get();
        sendRecord(record);
    }
}

void FWMSummaryConnection::setNeedsRecompute(uint32_t bits)
{
    if (m_needsRecompute == 0) {
        NS::Weak<FWMSummaryConnection> weak = std::static_pointer_cast<FWMSummaryConnection>(self());
        FWMPerformAfterRunLoop(self(), "performExpensiveUpdates", nullptr, [weak] {
            if (auto me = weak.lock())
                me->performExpensiveUpdates();
        }, false);
    }
    m_needsRecompute |= bits;
}

void FWMSummaryConnection::performExpensiveUpdates()
{
    const uint32_t bits = m_needsRecompute;
    m_needsRecompute = 0;
    if (!bits)
        return;
    std::optional<NS::Date> first, blocked, change;
    FWMConnectDates packets;
    const bool connected = m_currentConnectCount != 0;
    for (const auto& detail : m_details) {
        if (earlier(detail->firstActivityDate(), first))
            first = detail->firstActivityDate();
        if (later(detail->lastBlockedDate(), blocked))
            blocked = detail->lastBlockedDate();
        const FWMConnectDates theirs = detail->lastPacketDates();
        for (int d = 0; d < 2; ++d)
            if (later(theirs.date[d], packets.date[d]))
                packets.date[d] = theirs.date[d];
        if (detail->isConnected() == connected && earlier(detail->lastConnectChangeDate(), change))
            change = detail->lastConnectChangeDate();
    }
    if (bits & RecomputeFirstActivity)
        setFirstActivityDate(first);
    if (bits & RecomputeLastBlocked)
        setLastBlockedDate(blocked);
    if (bits & RecomputePacketDates)
        setLastPacketDates(packets);
    if (bits & RecomputeConnectChange)
        setLastConnectChangeDate(change);
}

void FWMSummaryConnection::takeDiscriminatingValues(const FWMConnection& from, const QStringList& keys)
{
    for (const QString& key : keys) {
        if (key == QLatin1String("processGroup"))
            m_processGroup = from.processGroup();
        else if (key == QLatin1String("protocol"))
            m_protocol = from.protocol();
        else if (key == QLatin1String("port"))
            m_port = from.port();
        else if (key == QLatin1String("connectDirection"))
            m_connectDirection = from.connectDirection();
        else if (key == QLatin1String("addressGroup")) {
            FWMDNSGroup* group = from.addressGroup();
            setAddressGroup(group ? std::static_pointer_cast<FWMDNSGroup>(group->self()) : nullptr);
        }
    }
}

void FWMSummaryConnection::addressGroupMoved(FWMDNSGroup* targetGroup)
{
    NS::ObjectRef keep = self();
    NS::Ref<FWMDNSGroup> target = std::static_pointer_cast<FWMDNSGroup>(targetGroup->self());
    FWMConnectionSet* set = m_connectionSet;
    if (set)
        set->removeConnection(this);
    setAddressGroup(target);
    if (!set)
        return;
    NS::Ref<FWMConnection> existing = set->connectionMatchingPrototype(this);
    auto* other = dynamic_cast<FWMSummaryConnection*>(existing.get());
    if (!other) {
        set->addConnection(std::static_pointer_cast<FWMConnection>(keep));
        return;
    }
    // The matching summary takes the sockets and what this summary aggregated before: the physical details
    // bring only their current state, so the totals, counts and history move over with them.
    std::vector<NS::Ref<FWMConnection>> details;
    details.swap(m_details);
    m_detailIndex.clear();
    for (const auto& detail : details)
        detail->fwmRemoveObserver(this);
    int64_t currentFromDetails = 0;
    int64_t blockedFromDetails = 0;
    for (const auto& detail : details) {
        currentFromDetails += detail->currentConnectCount();
        blockedFromDetails += detail->blockedConnectionsCount();
        other->addDetail(detail);
    }
    other->addTotalTraffic(m_totalTraffic);
    other->addTotalConnectCount(m_totalConnectCount);
    other->addTotalBlockedCount(m_totalBlockedCount);
    other->addCurrentConnectCount(saturated(m_currentConnectCount - currentFromDetails));
    other->addBlockedConnectionsCount(saturated(m_blockedConnectionsCount - blockedFromDetails));
    if (m_trafficHistory)
        other->addTrafficHistory(m_trafficHistory.get(), false);
    if (earlier(m_firstActivityDate, other->firstActivityDate()))
        other->setFirstActivityDate(m_firstActivityDate);
    if (later(m_lastBlockedDate, other->lastBlockedDate()))
        other->setLastBlockedDate(m_lastBlockedDate);
    FWMConnectDates packets = other->lastPacketDates();
    for (int d = 0; d < 2; ++d)
        if (later(m_lastPacketDates.date[d], packets.date[d]))
            packets.date[d] = m_lastPacketDates.date[d];
    other->setLastPacketDates(packets);
}

void FWMSummaryConnection::fwmObservedObject(FWMModelObject* sender, const void* change)
{
    const auto* record = static_cast<const FWMChangeRecord*>(change);
    if (!record)
        return;
    if (m_addressGroup && sender == m_addressGroup.get()) {
        if (record->type == 0) {
            if (!m_peerName)
                updatePeerName();
        } else if (record->type == 1 && record->object) {
            addressGroupMoved(static_cast<FWMDNSGroup*>(record->object));
        }
        return;
    }
    auto* detail = dynamic_cast<FWMConnection*>(sender);
    if (detail && hasDetail(detail))
        applyDetailRecord(detail, *record);
}

void FWMSummaryConnection::applyDetailRecord(FWMConnection* sender, const FWMChangeRecord& record)
{
    const bool physical = !sender->isSummary();
    switch (record.type) {
    case FWMChangeRuleID:
        if (auto* id = dynamic_cast<FWModelObjectIdentifier*>(record.object))
            setRuleID(std::static_pointer_cast<FWModelObjectIdentifier>(id->self()));
        break;
    case FWMChangeTotalTraffic:
        addTotalTraffic(*record.amounts);
        if (physical && m_blockedConnectionsCount != 0)
            addBlockedConnectionsCount(saturated(-int64_t(m_blockedConnectionsCount)));
        break;
    case FWMChangeCurrentConnectCount:
        addCurrentConnectCount(record.delta);
        break;
    case FWMChangeTotalConnectCount:
        addTotalConnectCount(record.delta);
        if (physical && m_blockedConnectionsCount != 0)
            addBlockedConnectionsCount(saturated(-int64_t(m_blockedConnectionsCount)));
        break;
    case FWMChangeTotalBlockedCount:
        addTotalBlockedCount(record.delta);
        if (physical && m_blockedConnectionsCount != 1)
            addBlockedConnectionsCount(saturated(1 - int64_t(m_blockedConnectionsCount)));
        break;
    case FWMChangeBlockedConnectionsCount:
        addBlockedConnectionsCount(record.delta);
        break;
    case FWMChangeTrafficHistoryAmounts:
        addToTrafficHistory(*record.amounts);
        break;
    case FWMChangeTrafficHistoryAdded:
    case FWMChangeTrafficHistorySubtracted:
        addTrafficHistory(static_cast<FWMTrafficHistory*>(record.object), record.type == FWMChangeTrafficHistorySubtracted);
        break;
    case FWMChangeFirstActivityDate:
        if (record.date && earlier(*record.date, m_firstActivityDate))
            setFirstActivityDate(*record.date);
        break;
    case FWMChangeLastConnectChangeDate:
        if (record.date && later(*record.date, m_lastConnectChangeDate))
            setLastConnectChangeDate(*record.date);
        break;
    case FWMChangeLastBlockedDate:
        if (record.date && later(*record.date, m_lastBlockedDate))
            setLastBlockedDate(*record.date);
        break;
    case FWMChangeLastPacketDates: {
        FWMConnectDates result = m_lastPacketDates;
        for (int d = 0; d < 2; ++d)
            if (later(record.dates->date[d], result.date[d]))
                result.date[d] = record.dates->date[d];
        setLastPacketDates(result);
        break;
    }
    default:
        break;
    }
}

QString FWMSummaryConnection::description() const
{
    const char* arrow = m_connectDirection == 0 ? "->" : m_connectDirection == 1 ? "<-" : "<->";
    return QStringLiteral("FWMSummaryConnection %1: %2 %3 %4\n    port=%5, %6 details, member of %7")
        .arg(quintptr(this), 0, 16)
        .arg(m_processGroup ? m_processGroup->viaName() : QString())
        .arg(QLatin1String(arrow))
        .arg(displayedPeerName())
        .arg(m_port)
        .arg(m_details.size())
        .arg(m_connectionSet ? m_connectionSet->name() : QString());
}

void FWMSummaryConnection::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    FWMConnection::initWithPrototype(object, context);
    const auto& prototype = static_cast<const FWMSummaryConnection&>(object);
    m_addressGroup = context.duplicateOf(prototype.m_addressGroup);
    m_peerName = context.duplicateOf(prototype.m_peerName);
    m_trafficHistory = context.duplicateOf(prototype.m_trafficHistory);
    m_lastDataRates = prototype.m_lastDataRates;
    m_totalTraffic = prototype.m_totalTraffic;
    m_currentConnectCount = prototype.m_currentConnectCount;
    m_totalConnectCount = prototype.m_totalConnectCount;
    m_totalBlockedCount = prototype.m_totalBlockedCount;
    m_firstActivityDate = prototype.m_firstActivityDate;
    m_lastConnectChangeDate = prototype.m_lastConnectChangeDate;
    m_lastBlockedDate = prototype.m_lastBlockedDate;
    m_lastPacketDates = prototype.m_lastPacketDates;
    m_lastActivityCached = false;
}

void FWMSummaryConnection::encodeWithCoder(NS::Coder& coder) const
{
    FWMConnection::encodeWithCoder(coder);
    auto date = [](const std::optional<NS::Date>& d) { return d ? QVariant::fromValue(*d) : QVariant(); };
    coder.encodeObject(NS::wrap(m_addressGroup), QStringLiteral("addressGroup"));
    coder.encodeObject(NS::wrap(m_peerName), QStringLiteral("peerName"));
    coder.encodeDouble(m_lastDataRates.rate[0], QStringLiteral("lastDataRates_rx"));
    coder.encodeDouble(m_lastDataRates.rate[1], QStringLiteral("lastDataRates_tx"));
    coder.encodeInt64(m_totalTraffic.bytes[0], QStringLiteral("totalTraffic_rx"));
    coder.encodeInt64(m_totalTraffic.bytes[1], QStringLiteral("totalTraffic_tx"));
    coder.encodeInt32(m_currentConnectCount, QStringLiteral("currentConnectCount"));
    coder.encodeInt32(m_totalConnectCount, QStringLiteral("totalConnectCount"));
    coder.encodeInt32(m_totalBlockedCount, QStringLiteral("totalBlockedCount"));
    coder.encodeObject(NS::wrap(m_trafficHistory), QStringLiteral("trafficHistory"));
    coder.encodeObject(date(m_firstActivityDate), QStringLiteral("firstActivityDate"));
    coder.encodeObject(date(m_lastConnectChangeDate), QStringLiteral("lastConnectChangeDate"));
    coder.encodeObject(date(m_lastBlockedDate), QStringLiteral("lastBlockedDate"));
    coder.encodeObject(date(m_lastPacketDates.date[0]), QStringLiteral("lastPacketDates_rx"));
    coder.encodeObject(date(m_lastPacketDates.date[1]), QStringLiteral("lastPacketDates_tx"));
}

bool FWMSummaryConnection::initWithCoder(NS::Coder& coder)
{
    if (!FWMConnection::initWithCoder(coder))
        return false;
    auto date = [&](const char* key) -> std::optional<NS::Date> {
        const QVariant v = coder.decodeObject(QLatin1String(key));
        if (v.canConvert<NS::Date>() && v.value<NS::Date>().isValid())
            return v.value<NS::Date>();
        return std::nullopt;
    };
    m_addressGroup = coder.decodeObjectOfClass<FWMDNSGroup>(QStringLiteral("addressGroup"));
    m_peerName = coder.decodeObjectOfClass<FWMDNSName>(QStringLiteral("peerName")); // a plain string reads as none
    m_lastDataRates.rate[0] = float(coder.decodeDouble(QStringLiteral("lastDataRates_rx")));
    m_lastDataRates.rate[1] = float(coder.decodeDouble(QStringLiteral("lastDataRates_tx")));
    m_totalTraffic.bytes[0] = coder.decodeInt64(QStringLiteral("totalTraffic_rx"));
    m_totalTraffic.bytes[1] = coder.decodeInt64(QStringLiteral("totalTraffic_tx"));
    m_currentConnectCount = coder.decodeInt32(QStringLiteral("currentConnectCount"));
    m_totalConnectCount = coder.decodeInt32(QStringLiteral("totalConnectCount"));
    m_totalBlockedCount = coder.decodeInt32(QStringLiteral("totalBlockedCount"));
    m_trafficHistory = coder.decodeObjectOfClass<FWMTrafficHistory>(QStringLiteral("trafficHistory"));
    m_firstActivityDate = date("firstActivityDate");
    m_lastConnectChangeDate = date("lastConnectChangeDate");
    m_lastBlockedDate = date("lastBlockedDate");
    m_lastPacketDates.date[0] = date("lastPacketDates_rx");
    m_lastPacketDates.date[1] = date("lastPacketDates_tx");
    return true;
}
