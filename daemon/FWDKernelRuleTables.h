#pragma once
// The kernel rule tables as the daemon writes them: the rules in force (non-zero effective action) sorted
// by precedence with a stable merge sort, numbered so that the most specific rule gets the smallest number
// (rules the precedence finds equal share one), and written as blocks of the kernel's upload format into
// two buffers: rules for every application into the global buffer, rules naming a process into the
// per-executable buffer.
//
// Block layout (little-endian): 0 base identifier u64, 8 version u64, 16 range count u32, 20 priority u32,
// 24 user id u32, 28 first port u16, 30 last port u16, 32 protocol u16, 34 direction and scope (0x01 in,
// 0x02 out, 0x04 any user, 0x08 any process), 36 action, 38 block flags u16 (0x08: a via process), 40 path
// length u16, 42 via length u16, 44 key (the via path and a 0 byte, then the path), padded to
// (path + via + 55) & ~7; then per address range 36 bytes: first address at 0, last at 16 (IPv4 as u32, IPv6
// as the 128-bit number, low half first), family at 32.
//
// An outgoing rule for any endpoint, port and protocol also yields a copy for the loopback and zero
// addresses with protocol 254. A rule that cannot be encoded (no endpoint, no address, an endpoint type
// outside the table) is left out with a log line; the other rules are still uploaded.

#include "FWIPAddressSet.h"
#include "FWRule.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QHash>
#include <map>
#include <memory>
#include <vector>
#include <functional>

// Where the addresses of the symbolic endpoints come from (local networks, broadcast, DNS servers, the DNS
// name cache). An unset source answers no addresses.
struct FWDKernelTableSources {
    std::function<NS::Ref<FWIPAddressSet>()> localNetworkAddresses;
    std::function<NS::Ref<FWIPAddressSet>()> localIPv4Networks;
    std::function<NS::Ref<FWIPAddressSet>()> localIPv6Networks;
    std::function<NS::Ref<FWIPAddressSet>()> broadcastAddresses;
    std::function<NS::Ref<FWIPAddressSet>()> dnsServerAddresses;
    // The cached addresses of a host name, resp. of every cached name in a domain; nil when none.
    std::function<NS::Ref<FWIPAddressSet>(const QString& name)> addressesForName;
    std::function<NS::Ref<FWIPAddressSet>(const QString& domain)> addressesForDomain;

    static FWDKernelTableSources& shared();
};

struct FWDKernelRuleTableBuffers {
    QByteArray global;
    QByteArray perExecutable;
    qsizetype rulesInForce = 0; // collected rules, loopback copies included
};

// Builds both buffers from the rules in the given order (the store's enumeration order): the collected
// rules keep that order into the stable sort, a loopback copy right behind its rule.
FWDKernelRuleTableBuffers FWDBuildKernelRuleTables(const QList<FWRuleRef>& rules);
// The rules in force in the order they are numbered (ascending precedence) with their numbers.
struct FWDNumberedRule {
    FWRuleRef rule;
    quint32 priority;
};
QList<FWDNumberedRule> FWDNumberRulesInForce(const QList<FWRuleRef>& rules);

// Appends the rule's block with its number; false (buffer unchanged) when it yields no address range.
bool FWDAppendRuleKernelEntries(const FWRule* rule, QByteArray& buffer, quint32 priority);
// Writes the block header at `position` (the buffer grows by the header's size there).
void FWDWriteRuleKernelHeader(const FWRule* rule, QByteArray& buffer, qsizetype position);
// Appends the endpoint's address ranges and counts them; false for an endpoint type outside the table. A
// DNS-servers endpoint keeps the servers' addresses as its own set.
bool FWDAppendEndpointKernelEntries(FWRemoteEndpoint* endpoint, QByteArray& buffer, quint32* count);
// The address set the endpoint stands for at this moment (nil for a type outside the table).
NS::Ref<FWIPAddressSet> FWDEndpointKernelAddresses(FWRemoteEndpoint* endpoint);

// Host-name (2) and domain (3) endpoints: re-derives the rule's address set from the DNS name cache and logs
// an update of the rule in the shared store when it changed. YES when it changed.
bool FWDRefreshEndpointAddresses(const FWRuleRef& rule);

// The kernel's tables as the daemon last had them accepted, kept so that a change of a few rules re-sends
// only the tables it touches. It holds the rules in force in their order of precedence, each with its
// number, grouped by the table they go to: the global tables, or one executable's tables (keyed as the
// kernel keys its executable records, ignoring ASCII case).
//
// Numbers are spread out over the 32 bits so that a rule can come in between two others without renumbering
// them: the kernel only compares numbers, so any numbering that keeps the order and the equal ranks of the
// full numbering (FWDNumberRulesInForce) gives the same decisions. Within a table, rules of one rank keep the
// order a full build gives them (the store's order), so the kernel builds every replaced table exactly as
// a whole upload would.
//
// A rule comes in at its place by bisection. The order of precedence is not a strict weak ordering, so
// where a new or removed rule does not fit its neighbours (they compare out of order, a rank would split or
// merge) or the numbers left no room, the change is refused and the caller rebuilds everything.
class FWDKernelRuleTableMirror {
public:
    FWDKernelRuleTableMirror();
    ~FWDKernelRuleTableMirror();
    FWDKernelRuleTableMirror(const FWDKernelRuleTableMirror&) = delete;
    FWDKernelRuleTableMirror& operator=(const FWDKernelRuleTableMirror&) = delete;

    // Sorts and numbers the rules in force of `rules` (the store's enumeration order); forgets what was
    // touched.
    void rebuild(const QList<FWRuleRef>& rules);
    // Forgets everything: the kernel's tables are unknown until the next rebuild has been uploaded.
    void invalidate();
    bool isValid() const { return m_valid; }

    // Takes the rule with this base identifier (and its loopback copy) out; false when the order cannot be
    // kept without renumbering. Nothing happens for a rule that is not here.
    bool removeRule(quint64 baseIdentifier);
    // Puts a rule in force in at its place (with its loopback copy, when it has one); false as above. The
    // caller checks that the rule is in force.
    bool insertRule(const FWRuleRef& rule);

    // The tables changed since the last takeTouched(): whether the global ones did, and how many
    // executables' did.
    bool globalTouched() const { return m_globalTouched; }
    qsizetype touchedExecutableCount() const { return m_touched.size(); }
    void clearTouched();

    // Both buffers of a whole upload, from the rules as they are held.
    FWDKernelRuleTableBuffers encodeAll() const;
    // The global buffer alone. A global rule's block is encoded once and kept with it (its number and
    // addresses hold as long as it is held: a change takes it out and puts it in again), so a change of one
    // global rule costs a copy of the others' bytes, not their encoding.
    QByteArray encodeGlobal() const;
    // The replacement of the touched executables' tables: their keys (each a u16 length and the key) and
    // their blocks in the per-executable format.
    void encodeTouchedExecutables(QByteArray* keys, QByteArray* blocks) const;

    // The held rules whose endpoint names hosts or domains (their addresses follow the DNS name cache).
    QList<FWRuleRef> dnsDerivedRules() const;
    qsizetype count() const;

private:
    struct Entry;
    struct Table;
    bool insertEntry(std::unique_ptr<Entry> entry);
    bool removeEntry(Entry* entry);
    void addToTable(Entry* entry);
    void removeFromTable(Entry* entry);
    void touch(const Entry* entry);
    static void appendGlobalBlock(const Entry& entry, QByteArray& buffer);

    bool m_valid = false;
    std::vector<std::unique_ptr<Entry>> m_order; // ascending precedence: numbers never increase
    QHash<quint64, QList<Entry*>> m_byBase;
    std::unique_ptr<Table> m_global;
    std::unique_ptr<Table> m_keyless; // per-executable rules whose paths are too long to key (the kernel skips them)
    QHash<QByteArray, std::shared_ptr<Table>> m_tables; // executables' tables by folded key
    QHash<quint64, FWRuleRef> m_dnsDerived;
    bool m_globalTouched = false;
    QHash<QByteArray, QByteArray> m_touched; // folded key -> key as the kernel gets it
};
