#pragma once
// Whether a connection is shown: it can exclude loopback and local-network peers, connections older than a
// maximum age, connections without traffic in a focused range of proper time, and connections that do not
// match every search token. A set keeps an immutable copy and is its delegate: once an accepted
// connection has aged past the maximum, the predicate (on the one-second poll list) asks the set to filter
// anew.

#include "FWMRunLoopPerformer.h"

#include "foundation/Object.h"

#include <optional>
#include <vector>

class FWIPAddress;
class FWMConnection;
class FWMConnectionSet;
class FWMSearchStringAndScope;

class FWMPredicate : public NS::Object, public FWMPolling {
    NS_OBJECT(FWMPredicate, NS::Object)
public:
    FWMPredicate() = default;
    ~FWMPredicate() override;

    bool excludeLoopback() const { return m_excludeLoopback; }
    void setExcludeLoopback(bool exclude);
    bool excludeLocalnet() const { return m_excludeLocalnet; }
    void setExcludeLocalnet(bool exclude);
    double maxAge() const { return m_maxAge; }
    void setMaxAge(double seconds);
    struct Range {
        uint64_t location = 0;
        uint64_t length = 0;
    };
    Range focusTimeRange() const { return m_focus; }
    void setFocusTimeRange(Range range);
    void addSearchString(const QString& string, int32_t scope);
    void resetSearchStrings();
    const std::vector<NS::Ref<FWMSearchStringAndScope>>& searchStrings() const { return m_tokens; }
    void makeImmutable() { m_immutable = true; }
    bool isImmutable() const { return m_immutable; }

    // None for a predicate that excludes nothing; otherwise an immutable copy (without focus range,
    // reference date, oldest evaluated date, delegate or poll registration).
    NS::ObjectRef copy() const override;
    NS::ObjectRef mutableCopy() const override;

    bool evaluateWithObject(FWMConnection* connection);
    void poll(const NS::Date& date) override;

    const std::optional<NS::Date>& oldestObjectEvaluated() const { return m_oldest; }
    void setOldestObjectEvaluated(const std::optional<NS::Date>& date) { m_oldest = date; }
    FWMConnectionSet* delegate() const { return m_delegate; }
    void setDelegate(FWMConnectionSet* delegate) { m_delegate = delegate; }

    // Address classes: 1 loopback, 2 link-local, 3 private, 4 unique local, 5 local multicast or broadcast,
    // 6 multicast, 7 Internet.
    static int addressClass(const FWIPAddress& address);

private:
    void checkMutable() const;
    NS::Ref<FWMPredicate> makeCopy(bool immutable) const;
    bool matchesToken(const FWMSearchStringAndScope& token, FWMConnection* c) const;

    bool m_immutable = false;
    bool m_excludeLoopback = false;
    bool m_excludeLocalnet = false;
    double m_maxAge = 0;
    std::optional<NS::Date> m_referenceDate;
    bool m_referenceFetched = false;
    std::vector<NS::Ref<FWMSearchStringAndScope>> m_tokens;
    Range m_focus;
    std::optional<NS::Date> m_oldest;
    bool m_registered = false;
    FWMConnectionSet* m_delegate = nullptr;
};
