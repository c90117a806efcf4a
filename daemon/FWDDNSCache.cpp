#include "FWDDNSCache.h"

#include "FWDKernelRuleTables.h"
#include "FWIPAddressRange.h"

#include "foundation/Clock.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <QVariant>
#include <algorithm>
#include <mutex>

NS_DEFINE_CLASS(FWDDNSCache, 0)

namespace {

// The name itself and 15 aliases.
constexpr int kMaximumLookups = 16;

const QSet<QString>& ignoredNames()
{
    static const QSet<QString> names{QStringLiteral("localhost"), QStringLiteral("broadcasthost"),
                                     QStringLiteral("localnet")};
    return names;
}

const FWIPAddressSet* ignoredAddresses()
{
    static const NS::Ref<FWMutableIPAddressSet> set = [] {
        auto s = FWMutableIPAddressSet::addressSet();
        s->addAddressesFromSet(FWIPAddressSet::loopbackAddresses().get());
        s->addAddressesFromSet(FWIPAddressSet::zeroAddresses().get());
        s->addAddressesFromSet(FWIPAddressSet::multicastAddresses().get());
        s->addAddress(FWIPAddress::addressFromDisplayString(QStringLiteral("255.255.255.255")));
        return s;
    }();
    return set.get();
}

std::mutex gDefaultMutex;
NS::Ref<FWDDNSCache> gDefaultCache;

} // namespace

FWDDNSCache::FWDDNSCache() = default;

FWDDNSCache::~FWDDNSCache()
{
    if (m_expiryTimer)
        m_expiryTimer->invalidate();
}

NS::Ref<FWDDNSCache> FWDDNSCache::create()
{
    auto cache = NS::make<FWDDNSCache>();
    cache->setExpiryInterval(kDefaultExpiryInterval);
    return cache;
}

NS::Ref<FWDDNSCache> FWDDNSCache::defaultCache()
{
    std::lock_guard lock(gDefaultMutex);
    if (!gDefaultCache)
        gDefaultCache = create();
    return gDefaultCache;
}

bool FWDDNSCache::isIgnoredName(const QString& name) { return name.isEmpty() || ignoredNames().contains(name); }

bool FWDDNSCache::isIgnoredAddress(const FWIPAddress* address)
{
    return !address || ignoredAddresses()->containsAddress(address);
}

QSet<QString> FWDDNSCache::namesOfNotification(const NS::Notification& notification)
{
    return notification.userInfo().value(FWDDNSCacheNamesKey).value<QSet<QString>>();
}

FWDDNSCache::AddressKey FWDDNSCache::keyOf(const FWIPAddress* address)
{
    uint8_t bytes[17] = {address->family()};
    address->getIPAddress(bytes + 1);
    return AddressKey(reinterpret_cast<const char*>(bytes), address->isIPv4Address() ? 5 : 17);
}

template <class F> void FWDDNSCache::forEachAddress(const FWIPAddressSet* set, F&& f)
{
    if (!set)
        return;
    for (const auto& range : set->addressRanges()) {
        NS::Ref<FWIPAddress> a = range->firstAddress();
        const NS::Ref<FWIPAddress>& last = range->lastAddress();
        while (a) {
            f(a.get());
            if (a->isEqualToAddress(last.get()))
                break;
            a = a->nextAddress();
        }
    }
}

FWMutableIPAddressSet* FWDDNSCache::resolve(const QString& name) const
{
    QString current = name;
    for (int lookups = 0; lookups < kMaximumLookups; ++lookups) {
        const auto it = m_entriesByName.constFind(current);
        if (it == m_entriesByName.cend())
            return nullptr;
        if (it->addresses)
            return it->addresses.get();
        current = it->canonicalName;
    }
    return nullptr;
}

QStringList FWDDNSCache::collectAliases(const QString& name) const
{
    // Breadth first from the name, each level in a stable order; cycles end at names already collected.
    QStringList collected;
    QSet<QString> seen{name};
    QStringList level{name};
    while (!level.isEmpty()) {
        QStringList next;
        for (const QString& n : level) {
            const auto it = m_aliasesByName.constFind(n);
            if (it == m_aliasesByName.cend())
                continue;
            QStringList aliases(it->cbegin(), it->cend());
            aliases.sort();
            for (const QString& a : aliases)
                if (!seen.contains(a)) {
                    seen.insert(a);
                    next.append(a);
                }
        }
        collected += next;
        level = next;
    }
    return collected;
}

void FWDDNSCache::enterSuffixes(const QString& name)
{
    for (qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0; dot = name.indexOf(QLatin1Char('.'), dot + 1)) {
        const QString suffix = name.mid(dot + 1);
        if (!suffix.isEmpty())
            m_namesBySuffix[suffix].insert(name);
    }
}

void FWDDNSCache::removeSuffixes(const QString& name)
{
    for (qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0; dot = name.indexOf(QLatin1Char('.'), dot + 1)) {
        const auto it = m_namesBySuffix.find(name.mid(dot + 1));
        if (it == m_namesBySuffix.end())
            continue;
        it->remove(name);
        if (it->isEmpty())
            m_namesBySuffix.erase(it);
    }
}

void FWDDNSCache::addName(const QString& name, const NS::Ref<FWIPAddress>& address)
{
    if (isIgnoredName(name) || isIgnoredAddress(address.get()))
        return;
    auto it = m_entriesByName.find(name);
    if (it == m_entriesByName.end() || !it->addresses) {
        if (it != m_entriesByName.end())
            removeName(name);
        it = m_entriesByName.insert(name, Entry{FWMutableIPAddressSet::addressSet(), {}});
    }
    m_lastSeenByName.insert(name, NS::Clock::now());
    if (it->addresses->containsAddress(address.get()))
        return;
    it->addresses->addAddress(address);
    enterSuffixes(name);

    QStringList& names = m_namesByAddress[keyOf(address.get())];
    qsizetype start = names.size();
    for (const QString& alias : collectAliases(name))
        if (!names.contains(alias))
            names.append(alias);
    const qsizetype old = names.indexOf(name);
    if (old >= 0) {
        names.removeAt(old);
        if (old < start)
            --start;
    }
    names.append(name);
    for (qsizetype i = start; i < names.size(); ++i)
        m_updatedNames.insert(names[i]);
}

void FWDDNSCache::addAlias(const QString& alias, const QString& name)
{
    if (isIgnoredName(alias) || isIgnoredName(name))
        return;
    bool removed = false;
    const auto it = m_entriesByName.constFind(alias);
    if (it != m_entriesByName.cend()) {
        if (!it->addresses && it->canonicalName == name) {
            m_lastSeenByName.insert(alias, NS::Clock::now());
            return;
        }
        removeName(alias);
        removed = true;
    }
    m_lastSeenByName.insert(alias, NS::Clock::now());
    m_entriesByName.insert(alias, Entry{{}, name});
    m_aliasesByName[name].insert(alias);
    enterSuffixes(alias);

    FWMutableIPAddressSet* addresses = resolve(name);
    if (addresses && addresses->numberOfAddresses() > 0) {
        const QStringList aliases = collectAliases(alias);
        forEachAddress(addresses, [&](const FWIPAddress* address) {
            QStringList& names = m_namesByAddress[keyOf(address)];
            for (const QString& a : aliases)
                if (!names.contains(a))
                    names.append(a);
            names.removeAll(alias);
            names.append(alias);
        });
        for (const QString& a : aliases)
            m_updatedNames.insert(a);
        m_updatedNames.insert(alias);
    } else if (removed) {
        postRemoval({alias});
    }
}

void FWDDNSCache::removeName(const QString& name)
{
    if (const FWMutableIPAddressSet* addresses = resolve(name)) {
        QStringList gone = collectAliases(name);
        gone.prepend(name);
        forEachAddress(addresses, [&](const FWIPAddress* address) {
            const auto list = m_namesByAddress.find(keyOf(address));
            if (list == m_namesByAddress.end())
                return;
            for (const QString& n : gone)
                list->removeAll(n);
            if (list->isEmpty())
                m_namesByAddress.erase(list);
        });
    }
    removeSuffixes(name);
    const auto it = m_entriesByName.constFind(name);
    if (it != m_entriesByName.cend() && !it->addresses) {
        const auto aliases = m_aliasesByName.find(it->canonicalName);
        if (aliases != m_aliasesByName.end()) {
            aliases->remove(name);
            if (aliases->isEmpty())
                m_aliasesByName.erase(aliases);
        }
    }
    m_entriesByName.remove(name);
    m_lastSeenByName.remove(name);
}

NS::Ref<FWIPAddressSet> FWDDNSCache::addressesForName(const QString& name) const
{
    const FWMutableIPAddressSet* addresses = resolve(name);
    if (!addresses)
        return nullptr;
    // A copy: callers keep the set (a rule's endpoint) and compare it with the next one.
    return std::static_pointer_cast<FWIPAddressSet>(addresses->mutableCopy());
}

NS::Ref<FWIPAddressSet> FWDDNSCache::addressesForDomain(const QString& name) const
{
    NS::Ref<FWMutableIPAddressSet> result;
    if (const FWMutableIPAddressSet* own = resolve(name))
        result = std::static_pointer_cast<FWMutableIPAddressSet>(own->mutableCopy());
    const auto below = m_namesBySuffix.constFind(name);
    if (below != m_namesBySuffix.cend())
        for (const QString& n : *below)
            if (const FWMutableIPAddressSet* addresses = resolve(n)) {
                if (!result)
                    result = FWMutableIPAddressSet::addressSet();
                result->addAddressesFromSet(addresses);
            }
    if (!result || result->addressRanges().isEmpty())
        return nullptr;
    return result;
}

QStringList FWDDNSCache::namesForAddress(const FWIPAddress* address) const
{
    if (!address)
        return {};
    return m_namesByAddress.value(keyOf(address));
}

void FWDDNSCache::postRemoval(const QSet<QString>& names)
{
    NS::NotificationCenter::defaultCenter().post(FWDDNSCacheDidRemoveNamesNotification, this,
                                                 {{FWDDNSCacheNamesKey, QVariant::fromValue(names)}});
}

void FWDDNSCache::sendUpdateNotification()
{
    if (m_updatedNames.isEmpty())
        return;
    const QSet<QString> names = std::exchange(m_updatedNames, {});
    NS::NotificationCenter::defaultCenter().post(FWDDNSCacheDidModifyNamesNotification, this,
                                                 {{FWDDNSCacheNamesKey, QVariant::fromValue(names)}});
}

void FWDDNSCache::removeExpiredNames()
{
    const double now = NS::Clock::now();
    QSet<QString> expired;
    for (auto it = m_lastSeenByName.cbegin(); it != m_lastSeenByName.cend(); ++it)
        if (now - it.value() > m_expiryInterval)
            expired.insert(it.key());
    for (const QString& name : expired)
        removeName(name);
    if (!expired.isEmpty())
        postRemoval(expired);
}

void FWDDNSCache::setExpiryInterval(double seconds)
{
    m_expiryInterval = seconds;
    if (m_expiryTimer)
        m_expiryTimer->invalidate();
    // The timer holds the cache weakly: it never keeps a cache alive.
    NS::Weak<FWDDNSCache> weak = std::static_pointer_cast<FWDDNSCache>(self());
    m_expiryTimer = NS::Timer::scheduledTimer(seconds / 50.0, true, [weak](NS::Timer&) {
        if (auto cache = weak.lock())
            cache->removeExpiredNames();
    });
}

void FWDDNSCacheInstallKernelTableSources(const NS::Ref<FWDDNSCache>& cache)
{
    NS::Weak<FWDDNSCache> weak = cache;
    FWDKernelTableSources& sources = FWDKernelTableSources::shared();
    sources.addressesForName = [weak](const QString& name) -> NS::Ref<FWIPAddressSet> {
        auto c = weak.lock();
        return c ? c->addressesForName(name) : nullptr;
    };
    sources.addressesForDomain = [weak](const QString& domain) -> NS::Ref<FWIPAddressSet> {
        auto c = weak.lock();
        return c ? c->addressesForDomain(domain) : nullptr;
    };
}
