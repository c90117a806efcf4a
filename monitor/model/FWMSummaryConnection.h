#pragma once
// Every connection above the physical level: a logical connection, a peer summary, an application summary
// and the totals. A summary owns and observes its details and keeps its counters, traffic, history and
// dates equal to the aggregate of what its details reported while they were its details; a physical
// detail's totals stay when it goes (a logical connection keeps what its closed sockets did). Each change
// of its own is sent on as a change record, so its parent aggregates it in turn. Dates that can only be
// found by a scan of the details are recomputed at the end of the run-loop pass (performExpensiveUpdates).

#include "FWMConnection.h"
#include "FWMSortOrder.h"
#include "FWMTrafficHistory.h"

#include <QStringList>
#include <unordered_map>
#include <vector>

class FWMSummaryConnection : public FWMConnection, public FWMTrafficHistoryOwner, public FWMConnectionSorting {
    NS_OBJECT(FWMSummaryConnection, FWMConnection)
public:
    FWMSummaryConnection();
    ~FWMSummaryConnection() override;

    enum RecomputeBits : uint32_t { RecomputeFirstActivity = 1, RecomputeLastBlocked = 2, RecomputePacketDates = 4,
                                    RecomputeConnectChange = 8 };

    FWMDataModel* dataModel() const override;
    FWMDNSGroup* addressGroup() const override { return m_addressGroup.get(); }
    const NS::Ref<FWMDNSGroup>& addressGroupRef() const { return m_addressGroup; }
    // Raises NSInternalInconsistencyException "SummaryConnection: setting address group while in set".
    void setAddressGroup(const NS::Ref<FWMDNSGroup>& group);
    const NS::Ref<FWMDNSName>& peerName() const override { return m_peerName; }
    void setPeerName(const NS::Ref<FWMDNSName>& name) override;
    void setRuleID(const NS::Ref<FWModelObjectIdentifier>& ruleID) override; // stores, sends nothing

    int32_t currentConnectCount() const override { return m_currentConnectCount; }
    int32_t totalConnectCount() const override { return m_totalConnectCount; }
    int32_t totalBlockedCount() const override { return m_totalBlockedCount; }
    int32_t blockedConnectionsCount() const override { return m_blockedConnectionsCount; }
    FWMDataRates lastDataRates() const override { return m_lastDataRates; }
    FWMDataAmounts totalTraffic() const override { return m_totalTraffic; }
    FWMConnectDates lastPacketDates() const override { return m_lastPacketDates; }
    FWMTrafficHistory* trafficHistory() const override { return m_trafficHistory.get(); }
    std::optional<NS::Date> firstActivityDate() const override { return m_firstActivityDate; }
    std::optional<NS::Date> lastConnectChangeDate() const override { return m_lastConnectChangeDate; }
    std::optional<NS::Date> lastBlockedDate() const override { return m_lastBlockedDate; }
    std::optional<NS::Date> lastActivityDate() const override;
    int64_t totalTrafficSummary() const override { return m_totalTraffic.bytes[0] + m_totalTraffic.bytes[1]; }
    bool shouldDisplayAsBlocked() const { return m_blockedConnectionsCount != 0; }
    bool isPlaceholder() const override;
    QString displayedProcessName() const override;
    QString displayedPeerName() const override;
    uint32_t needsRecompute() const { return m_needsRecompute; }

    void addTotalTraffic(const FWMDataAmounts& amounts);
    void addCurrentConnectCount(int32_t delta);
    void addTotalConnectCount(int32_t delta);
    void addTotalBlockedCount(int32_t delta);
    void addBlockedConnectionsCount(int32_t delta);
    void addToTrafficHistory(const FWMDataAmounts& amounts);
    void addTrafficHistory(FWMTrafficHistory* history, bool subtract);
    void setFirstActivityDate(const std::optional<NS::Date>& date);
    void setLastConnectChangeDate(const std::optional<NS::Date>& date);
    void setLastBlockedDate(const std::optional<NS::Date>& date);
    void setLastPacketDates(const FWMConnectDates& dates);
    void setCurrentConnectCountWithoutNotice(int32_t count) { m_currentConnectCount = count; }

    void addDetail(const NS::Ref<FWMConnection>& detail);
    void removeDetail(FWMConnection* detail);
    void dropAllDetails() override;
    bool hasDetail(const FWMConnection* detail) const { return m_detailIndex.count(const_cast<FWMConnection*>(detail)) != 0; }
    const std::vector<NS::Ref<FWMConnection>>& details() const { return m_details; }
    void performExpensiveUpdates() override;
    void setNeedsRecompute(uint32_t bits);

    // Takes the values of `keys` (discriminating properties) from another connection.
    void takeDiscriminatingValues(const FWMConnection& from, const QStringList& keys);

    void fwmObservedObject(FWMModelObject* object, const void* change) override;
    void trafficHistoryIsEmpty() override;
    NS::ObjectRef trafficHistoryOwnerObject() override { return self(); }

    static long liveInstanceCount();
    QString description() const override;
    // The base fields; duplicates of the address group, peer name and history; counters and totals copied,
    // dates shared. No details, no blocked connections, no history owner, no observation of the group.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    void sendDate(int32_t type, const std::optional<NS::Date>& date);
    void makeTrafficHistory();
    void updatePeerName();
    void addressGroupMoved(FWMDNSGroup* target);
    void applyDetailRecord(FWMConnection* sender, const FWMChangeRecord& record);

    NS::Ref<FWMDNSGroup> m_addressGroup;
    NS::Ref<FWMDNSName> m_peerName;
    FWMDataRates m_lastDataRates;
    FWMDataAmounts m_totalTraffic;
    int32_t m_currentConnectCount = 0;
    int32_t m_totalConnectCount = 0;
    int32_t m_totalBlockedCount = 0;
    int32_t m_blockedConnectionsCount = 0;
    NS::Ref<FWMTrafficHistory> m_trafficHistory;
    std::optional<NS::Date> m_firstActivityDate;
    mutable std::optional<NS::Date> m_lastActivityCache;
    mutable bool m_lastActivityCached = false;
    std::optional<NS::Date> m_lastConnectChangeDate;
    std::optional<NS::Date> m_lastBlockedDate;
    FWMConnectDates m_lastPacketDates;
    uint32_t m_needsRecompute = 0;
    std::vector<NS::Ref<FWMConnection>> m_details;
    std::unordered_map<FWMConnection*, size_t> m_detailIndex;
};
