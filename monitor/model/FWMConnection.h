#pragma once
// The abstract base of every level of connection: the process group that made it, IP protocol, port,
// direction, the rule that decided it and the connection set that holds it (not owned). Every change is sent
// to the observers as an FWMChangeRecord:
//    0 old address group (summary)          1 old peer name (summary)        2 new rule identifier (physical)
//    3 / 4 detail added / removed (summary) 5 bytes added to total traffic   6 / 7 / 8 current connect, total
//    connect, total blocked count changed by a delta                         9 blocked-connections count delta
//   10 bytes for the traffic history        11 / 12 a whole history added / subtracted (summary)
//   13 history object created or dropped    14 first activity date           15 last connect change date
//   16 last blocked date                    17 last packet dates (absent entry: no news for that direction)
// Parents (summaries) observe their details and pass the changes up synchronously.

#include "FWMConnectionRecords.h"
#include "FWMModelObject.h"
#include "QVIndexable.h"

#include "FWModelObjectIdentifier.h"

#include <optional>

class FWMConnectionSet;
class FWMDataModel;
class FWMDNSGroup;
class FWMDNSName;
class FWMProcessGroup;
class FWMTrafficHistory;

class FWMConnection : public FWMModelObject, public QVIndexable {
    NS_OBJECT(FWMConnection, FWMModelObject)
public:
    FWMConnection() = default;

    int32_t port() const { return m_port; }
    void setPort(int32_t port) { m_port = port; }
    int16_t protocol() const { return m_protocol; }
    void setProtocol(int16_t protocol) { m_protocol = protocol; }
    int8_t connectDirection() const { return m_connectDirection; }
    void setConnectDirection(int8_t direction); // re-files the connection in its set
    const NS::Ref<FWModelObjectIdentifier>& ruleID() const { return m_ruleID; }
    virtual void setRuleID(const NS::Ref<FWModelObjectIdentifier>& ruleID);
    const NS::Ref<FWMProcessGroup>& processGroup() const { return m_processGroup; }
    void setProcessGroup(const NS::Ref<FWMProcessGroup>& group); // re-files the connection in its set
    FWMConnectionSet* connectionSet() const { return m_connectionSet; }
    void setConnectionSet(FWMConnectionSet* set) { m_connectionSet = set; }

    virtual FWMDataModel* dataModel() const;
    virtual FWMDNSGroup* addressGroup() const;
    virtual const NS::Ref<FWMDNSName>& peerName() const;
    virtual void setPeerName(const NS::Ref<FWMDNSName>& name);
    virtual int32_t currentConnectCount() const;
    bool isConnected() const { return currentConnectCount() != 0; }
    bool isSummary() const { return m_isSummary; }

    virtual FWMDataRates lastDataRates() const { return {}; }
    virtual FWMDataAmounts totalTraffic() const { return {}; }
    virtual FWMConnectDates lastPacketDates() const { return {}; }
    virtual int32_t totalConnectCount() const { return 0; }
    virtual int32_t totalBlockedCount() const { return 0; }
    virtual int32_t blockedConnectionsCount() const { return 0; }
    virtual FWMTrafficHistory* trafficHistory() const { return nullptr; }
    virtual std::optional<NS::Date> firstActivityDate() const { return std::nullopt; }
    virtual std::optional<NS::Date> lastConnectChangeDate() const { return std::nullopt; }
    virtual std::optional<NS::Date> lastBlockedDate() const { return std::nullopt; }
    virtual std::optional<NS::Date> lastActivityDate() const { return std::nullopt; }
    virtual void performExpensiveUpdates() {}
    virtual void dropAllDetails() {}

    // Discriminating values by key: "socketID", "peer", "protocol", "port", "processGroup", "addressGroup",
    // "connectDirection" (objects by identity).
    QVariant indexValueForKey(const QString& key) const override;
    QString description() const override;
    // Port, protocol, rule and direction; the duplicate of the process group. The set is not copied: the
    // duplicated set files the copy.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

protected:
    explicit FWMConnection(bool summary) : m_isSummary(summary) {}
    void sendRecord(FWMChangeRecord& record) { fwmNotifyObservers(&record); }
    void sendDelta(int32_t type, int32_t delta);
    [[noreturn]] void raiseAbstract(const char* method) const;
    template <class F> void refile(F&& change);

    int32_t m_port = -1;
    int16_t m_protocol = -1;
    int8_t m_connectDirection = 0;
    bool m_isSummary = false;
    NS::Ref<FWModelObjectIdentifier> m_ruleID;
    NS::Ref<FWMProcessGroup> m_processGroup;
    FWMConnectionSet* m_connectionSet = nullptr;
};
