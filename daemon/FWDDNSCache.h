#pragma once
// The daemon's in-memory record of DNS names learned from the answers to this computer's queries: which
// addresses a name resolved to, which names are aliases (CNAME) of others, and which names were learned for
// an address (the most recently learned last, a name's aliases before it). Nothing is stored on disk.
//
// Names are normalised strings (lower case, decoded "xn--" labels). Every look-up is a hash access; the
// reverse indexes (names per address, aliases per canonical name, names per domain suffix) spare scans.
// A name unseen for the expiry interval (48 hours) is removed by a repeating timer that fires every
// interval / 50 on the run loop of the thread that made the cache.
//
// Changes are announced on the default notification center with the cache as sender, the userInfo key
// "names" holding a QSet<QString>:
//   FWDDNSCacheDidModifyNamesNotification  names that gained addresses or aliases, coalesced until
//                                          sendUpdateNotification (once per batch of captured packets);
//   FWDDNSCacheDidRemoveNamesNotification  names removed (expiry, or an alias re-pointed to a name without
//                                          addresses), posted at once.
// The names "localhost", "broadcasthost" and "localnet" and the loopback, zero, multicast and limited
// broadcast addresses are never stored. Main thread only; no lock.

#include "FWIPAddressSet.h"

#include "foundation/Object.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace NS {
class Notification;
class Timer;
} // namespace NS

inline const QString FWDDNSCacheDidModifyNamesNotification = QStringLiteral("FWDDNSCacheDidModifyNamesNotification");
inline const QString FWDDNSCacheDidRemoveNamesNotification = QStringLiteral("FWDDNSCacheDidRemoveNamesNotification");
inline const QString FWDDNSCacheNamesKey = QStringLiteral("names");

class FWDDNSCache : public NS::Object {
    NS_OBJECT(FWDDNSCache, NS::Object)
public:
    static constexpr double kDefaultExpiryInterval = 172800.0;

    // The shared cache, made (with its timer on the calling thread's run loop) on first use.
    static NS::Ref<FWDDNSCache> defaultCache();
    // A cache of its own (tests, benchmarks), its timer scheduled on the calling thread's run loop.
    static NS::Ref<FWDDNSCache> create();
    ~FWDDNSCache() override;

    void addName(const QString& name, const NS::Ref<FWIPAddress>& address);
    void addAlias(const QString& alias, const QString& name);
    void removeName(const QString& name);

    // A copy of the addresses the name stands for, following at most 15 aliases; nil when the chain ends at
    // a name without addresses, is longer, or loops.
    NS::Ref<FWIPAddressSet> addressesForName(const QString& name) const;
    // The addresses of the name and of every name below it (on label boundaries); nil when none has any.
    NS::Ref<FWIPAddressSet> addressesForDomain(const QString& name) const;
    // The names learned for the address, oldest first; empty when none.
    QStringList namesForAddress(const FWIPAddress* address) const;

    void sendUpdateNotification();
    void removeExpiredNames();

    double expiryInterval() const { return m_expiryInterval; }
    // Stores the interval and replaces the expiry timer by one firing every interval / 50 seconds.
    void setExpiryInterval(double seconds);

    // The "names" set of one of the cache's notifications.
    static QSet<QString> namesOfNotification(const NS::Notification& notification);
    // True for a name or address the cache never stores.
    static bool isIgnoredName(const QString& name);
    static bool isIgnoredAddress(const FWIPAddress* address);

    FWDDNSCache();

private:
    struct Entry {
        NS::Ref<FWMutableIPAddressSet> addresses; // an address name
        QString canonicalName;                    // or an alias
    };
    using AddressKey = QByteArray; // family byte and address bytes

    static AddressKey keyOf(const FWIPAddress* address);
    FWMutableIPAddressSet* resolve(const QString& name) const;
    QStringList collectAliases(const QString& name) const;
    void enterSuffixes(const QString& name);
    void removeSuffixes(const QString& name);
    template <class F> static void forEachAddress(const FWIPAddressSet* set, F&& f);
    void postRemoval(const QSet<QString>& names);

    QHash<QString, Entry> m_entriesByName;
    QHash<QString, QSet<QString>> m_aliasesByName;
    QHash<QString, QSet<QString>> m_namesBySuffix;
    QHash<AddressKey, QStringList> m_namesByAddress;
    QHash<QString, double> m_lastSeenByName;
    QSet<QString> m_updatedNames;
    double m_expiryInterval = 0.0;
    NS::Ref<NS::Timer> m_expiryTimer;
};

// Points the kernel table encoding's host-name and domain sources at the cache.
void FWDDNSCacheInstallKernelTableSources(const NS::Ref<FWDDNSCache>& cache);
