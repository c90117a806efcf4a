#pragma once
// The orders of the connection list (last activity, total traffic, process name, peer name) with their
// tolerances, the insertion index of a line whose key changed, the order of a peer's host names, and the
// port/protocol/traffic tuple of the inspector's port statistics.
//
// Orders 0 and 1 put the most recent or the largest first and treat differences below 2 seconds or 1 % as
// equal, so that lines do not swap places over trifles; names compare ignoring case with digit runs as
// numbers. An option other than 0..3 raises NSInternalInconsistencyException.

#include "foundation/Date.h"
#include "foundation/Object.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// What a list line answers to be sorted.
class FWMConnectionSorting {
public:
    virtual ~FWMConnectionSorting() = default;
    virtual std::optional<NS::Date> lastActivityDate() const = 0; // nil: never active (the distant past)
    virtual int64_t totalTrafficSummary() const = 0;
    virtual QString displayedProcessName() const = 0;
    virtual QString displayedPeerName() const = 0;
    virtual bool isPlaceholder() const = 0;
};

enum FWMConnectionsViewSortOption : int {
    FWMSortByLastActivity = 0,
    FWMSortByTotalTraffic = 1,
    FWMSortByProcessName = 2,
    FWMSortByPeerName = 3,
};

// -1 (a before b), 0 or 1.
int FWMCompareConnections(const FWMConnectionSorting& a, const FWMConnectionSorting& b, int option);

// The index at which `object` belongs in the sorted `array`. With `currentIndex` given, the object is looked
// up (by identity) and, when its neighbours still frame it, its own index is answered; when it is not in
// the array, -1 is stored there and answered. Otherwise a bisection places it before equal keys.
qsizetype FWMInsertionIndexForConnection(const std::vector<const FWMConnectionSorting*>& array,
                                         const FWMConnectionSorting& object, int option,
                                         qsizetype* currentIndex = nullptr);

// Host names ordered from their last label backwards, ignoring case, digit runs as numbers.
int FWMCompareDomainNames(const QString& a, const QString& b);

// The name of a well-known port, empty for others.
QString FWMWellKnownPortName(int32_t port);

class FWMPortAndProtocol : public NS::Object {
    NS_OBJECT(FWMPortAndProtocol, NS::Object)
public:
    FWMPortAndProtocol() = default;
    FWMPortAndProtocol(int32_t port, uint16_t protocol, int64_t totalTraffic, bool isBlocked)
        : m_port(port), m_protocol(protocol), m_shouldDisplayAsBlocked(isBlocked), m_totalTraffic(totalTraffic)
    {
    }

    int32_t port() const { return m_port; }
    void setPort(int32_t port) { m_port = port; }
    uint16_t protocol() const { return m_protocol; }
    void setProtocol(uint16_t protocol) { m_protocol = protocol; }
    int64_t totalTraffic() const { return m_totalTraffic; }
    void setTotalTraffic(int64_t bytes) { m_totalTraffic = bytes; }
    bool shouldDisplayAsBlocked() const { return m_shouldDisplayAsBlocked; }
    void setShouldDisplayAsBlocked(bool blocked) { m_shouldDisplayAsBlocked = blocked; }

    bool isEqual(const NS::Object* other) const override; // same port and protocol
    size_t hash() const override { return size_t(2 * m_protocol + m_port); }
    // By protocol, then by port, ascending.
    int compare(const FWMPortAndProtocol& other) const;
    QString protoString() const;
    QString portString() const; // empty for protocols other than TCP and UDP
    QString stringValue() const;

private:
    int32_t m_port = 0;
    uint16_t m_protocol = 0;
    bool m_shouldDisplayAsBlocked = false;
    int64_t m_totalTraffic = 0;
};
