#pragma once
// One socket of one process towards one peer address, as the kernel extension reports it. It turns the
// kernel's cumulative byte totals into deltas (a total below the last one counts as a counter that started
// again) and sends every change to its summaries. A connection that is not connected and has no reference
// totals is null; once a second the clock turns the null set into the inactive set and removes the previous
// inactive set's members from their set, so a null connection goes on the second tick after it became null
// unless it stopped being null in between.

#include "FWMConnection.h"
#include "FWMRunLoopPerformer.h"

class FWMDNSAddress;

class FWMPhysicalConnection : public FWMConnection {
    NS_OBJECT(FWMPhysicalConnection, FWMConnection)
public:
    FWMPhysicalConnection();
    FWMPhysicalConnection(int32_t socketID, const NS::Ref<FWMDNSAddress>& peer, int16_t protocol, int32_t port);
    ~FWMPhysicalConnection() override;
    // The null-value check of a new connection (needs the object to be shared already).
    void didInitialize();

    int32_t socketID() const { return m_socketID; }
    const NS::Ref<FWMDNSAddress>& peer() const { return m_peer; }
    void setPeer(const NS::Ref<FWMDNSAddress>& peer);
    const FWMDataAmounts& referenceAmounts() const { return m_reference; }
    FWMTCPConnectionStatus& tcpConnectionStatus() { return m_tcpStatus; }

    FWMDataModel* dataModel() const override;
    FWMDNSGroup* addressGroup() const override { return m_DNSGroup.get(); }
    const NS::Ref<FWMDNSName>& peerName() const override;
    void setPeerName(const NS::Ref<FWMDNSName>&) override {}
    int32_t currentConnectCount() const override { return m_isConnected ? 1 : 0; }

    void setIsConnected(bool connected, const NS::Date& date);
    // Cumulative totals, or none (nullptr) to forget the reference.
    void setTraffic(const FWMDataAmounts* totals, const NS::Date& date);
    void addTraffic(const FWMDataAmounts& amounts, const NS::Date& date);
    void didBlockConnection(const NS::Date& date);

    bool isNull() const;
    QVariant indexValueForKey(const QString& key) const override;

    // The class-wide clock tick (reaping) and the sizes of the two sets.
    static void poll(const NS::Date& date);
    static long liveInstanceCount();
    static size_t nullCount();
    static size_t inactiveCount();
    // Forgets both sets (a flushed model's connections).
    static void resetClassState();

private:
    void checkNullValues();

    int32_t m_socketID = 0;
    NS::Ref<FWMDNSAddress> m_peer;
    NS::Ref<FWMDNSGroup> m_DNSGroup;
    FWMDataAmounts m_reference;
    FWMTCPConnectionStatus m_tcpStatus;
    bool m_isConnected = false;
};
