#include "FWMPredicate.h"

#include "FWMConnection.h"
#include "FWMConnectionSet.h"
#include "FWMDataModel.h"
#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMProcessGroup.h"
#include "FWMSearchStringAndScope.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficHistory.h"

#include "FWIPAddress.h"

#include "foundation/Exception.h"

NS_DEFINE_CLASS(FWMPredicate, 0)

FWMPredicate::~FWMPredicate()
{
    if (m_registered)
        FWMUnregisterForPolling(this);
}

void FWMPredicate::checkMutable() const
{
    if (m_immutable)
        NS::Exception::raise(NS::GenericException, QStringLiteral("FWMPredicate is immutable"));
}

void FWMPredicate::setExcludeLoopback(bool exclude)
{
    checkMutable();
    m_excludeLoopback = exclude;
}

void FWMPredicate::setExcludeLocalnet(bool exclude)
{
    checkMutable();
    m_excludeLocalnet = exclude;
}

void FWMPredicate::setMaxAge(double seconds)
{
    checkMutable();
    m_maxAge = seconds;
}

void FWMPredicate::setFocusTimeRange(Range range)
{
    checkMutable();
    m_focus = range;
}

void FWMPredicate::addSearchString(const QString& string, int32_t scope)
{
    checkMutable();
    if (string.isEmpty())
        return;
    m_tokens.push_back(NS::make<FWMSearchStringAndScope>(string, scope));
}

void FWMPredicate::resetSearchStrings()
{
    checkMutable();
    m_tokens.clear();
}

NS::Ref<FWMPredicate> FWMPredicate::makeCopy(bool immutable) const
{
    auto p = NS::make<FWMPredicate>();
    p->m_excludeLoopback = m_excludeLoopback;
    p->m_excludeLocalnet = m_excludeLocalnet;
    p->m_maxAge = m_maxAge;
    p->m_tokens = m_tokens;
    p->m_immutable = immutable;
    return p;
}

NS::ObjectRef FWMPredicate::copy() const
{
    if (!m_excludeLoopback && !m_excludeLocalnet && m_maxAge == 0 && m_tokens.empty())
        return nullptr;
    return makeCopy(true);
}

NS::ObjectRef FWMPredicate::mutableCopy() const
{
    return makeCopy(false);
}

int FWMPredicate::addressClass(const FWIPAddress& address)
{
    uint8_t bytes[16] = {};
    address.getIPAddress(bytes);
    if (!address.isIPv6Address()) {
        const uint32_t a = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
        static const struct {
            uint32_t network, mask;
            int cls;
        } rows[] = {
            {0x7F000000, 0xFF000000, 1}, {0x0A000000, 0xFF000000, 3}, {0xAC100000, 0xFFF00000, 3},
            {0xC0A80000, 0xFFFF0000, 3}, {0xA9FE0000, 0xFFFF0000, 2}, {0xE0000000, 0xFF000000, 5},
            {0xEF000000, 0xFF000000, 5}, {0xE0000000, 0xF0000000, 6}, {0xFFFFFFFF, 0xFFFFFFFF, 5},
            {0x00000000, 0xFFFFFFFF, 1},
        };
        for (const auto& row : rows)
            if ((a & row.mask) == row.network)
                return row.cls;
        return 7;
    }
    static const uint8_t zero[16] = {};
    static const uint8_t fe80one[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(bytes, zero, 16) == 0 || std::memcmp(bytes, fe80one, 16) == 0)
        return 1;
    if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80)
        return 2;
    if ((bytes[0] & 0xfe) == 0xfc)
        return 4;
    if (bytes[0] == 0xff) {
        const int scope = bytes[1] & 0x0f;
        return (scope == 1 || scope == 2 || scope == 4 || scope == 5 || scope == 8) ? 5 : 6;
    }
    if (std::memcmp(bytes, one, 16) == 0)
        return 1;
    return 7;
}

namespace {

bool containsIgnoringCase(const QString& haystack, const QString& needle)
{
    return haystack.contains(needle, Qt::CaseInsensitive);
}

QString processNameOf(FWMConnection* c)
{
    return c->processGroup() ? c->processGroup()->viaName() : QString();
}

QString peerNameOf(FWMConnection* c)
{
    if (auto* s = dynamic_cast<FWMSummaryConnection*>(c))
        return s->displayedPeerName();
    FWMDNSGroup* group = c->addressGroup();
    if (group && group->primaryDNSName())
        return group->primaryDNSName()->decoratedName();
    if (group && group->primaryDNSAddress() && group->primaryDNSAddress()->IPAddress())
        return group->primaryDNSAddress()->IPAddress()->displayString();
    return {};
}

bool hostTest(const QString& string, FWMConnection* c)
{
    if (string.isEmpty())
        return true;
    FWMDNSGroup* group = c->addressGroup();
    if (!group)
        return false;
    for (const auto& name : group->allDNSNames())
        if ((name->lookupTypeMask() & 0x1) && containsIgnoringCase(name->stringValue(), string))
            return true;
    return group->primaryDNSName() && containsIgnoringCase(group->primaryDNSName()->stringValue(), string);
}

} // namespace

bool FWMPredicate::matchesToken(const FWMSearchStringAndScope& token, FWMConnection* c) const
{
    const QString& s = token.stringValue();
    FWMDNSGroup* group = c->addressGroup();
    switch (token.scope()) {
    case 0:
        return s.isEmpty() || containsIgnoringCase(processNameOf(c), s) || hostTest(s, c)
            || (token.isValidIPFragment() && group && !group->primaryDNSName() && containsIgnoringCase(peerNameOf(c), s));
    case 1:
        return s.isEmpty() || containsIgnoringCase(processNameOf(c), s);
    case 2:
        return hostTest(s, c);
    case 3:
        if (!token.isValidIPFragment())
            return false;
        if (s.isEmpty())
            return true;
        if (group)
            for (const auto& address : group->allDNSAddresses())
                if (address->IPAddress() && containsIgnoringCase(address->IPAddress()->displayString(), s))
                    return true;
        return false;
    case 4:
        return token.intValue() == 0 || c->protocol() == token.intValue();
    case 5:
        return token.intValue() == 0 || c->port() == token.intValue();
    case 6:
        switch (token.intValue()) {
        case 1: return c->isConnected();
        case 2: return !c->isConnected();
        case 3: return c->blockedConnectionsCount() != 0;
        case 4: return c->blockedConnectionsCount() == 0;
        case 5: return c->connectDirection() == 1;
        case 6: return c->connectDirection() == 0;
        default: return false;
        }
    default:
        return false;
    }
}

bool FWMPredicate::evaluateWithObject(FWMConnection* c)
{
    if (!c)
        return false;
    if (m_excludeLoopback || m_excludeLocalnet) {
        bool loopback = true;
        bool local = true;
        FWMDNSGroup* group = c->addressGroup();
        if (group && group->isPlaceholder()) {
            const QString& type = group->placeholderType();
            loopback = type == FWMPlaceholderAnonymousLocalhost || type == FWMPlaceholderSummaryLocalhost;
            local = loopback || type == FWMPlaceholderAnonymousLocalnet || type == FWMPlaceholderSummaryLocalnet;
        } else if (group) {
            for (const auto& address : group->allDNSAddresses()) {
                if (!address->IPAddress())
                    continue;
                const int cls = addressClass(*address->IPAddress());
                loopback = loopback && cls == 1;
                local = local && cls >= 1 && cls <= 5;
            }
        }
        if (m_excludeLoopback && loopback)
            return false;
        if (m_excludeLocalnet && local && !loopback)
            return false;
    }
    for (const auto& token : m_tokens)
        if (!matchesToken(*token, c))
            return false;
    bool changedOldest = false;
    if (m_maxAge != 0 && m_focus.length == 0) {
        if (!m_referenceFetched) {
            m_referenceFetched = true;
            if (FWMDataModel* model = c->dataModel())
                m_referenceDate = model->snapshotDate();
        }
        const std::optional<NS::Date> last = c->lastActivityDate();
        const NS::Date reference = m_referenceDate ? *m_referenceDate : NS::Date::now();
        const double age = last ? reference.timeIntervalSinceDate(*last) : 0;
        if (age > m_maxAge)
            return false;
        if (last && (!m_oldest || *last < *m_oldest)) {
            m_oldest = last;
            changedOldest = true;
        }
    }
    if (m_focus.length != 0) {
        FWMTrafficHistory* history = c->trafficHistory();
        FWMDataModel* model = c->dataModel();
        if (!history || !model)
            return false;
        const int64_t location = int64_t(model->properTime()) - int64_t(m_focus.location);
        if (location < 0 || !history->hasDataInProperAgeRange(uint64_t(location), m_focus.length))
            return false;
    }
    if (changedOldest && !m_registered) {
        FWMRegisterForPolling(this);
        m_registered = true;
    }
    return true;
}

void FWMPredicate::poll(const NS::Date& date)
{
    if (m_delegate && m_oldest && m_maxAge != 0 && date.timeIntervalSinceDate(*m_oldest) >= m_maxAge)
        m_delegate->predicateNeedsRecompute(this);
}
