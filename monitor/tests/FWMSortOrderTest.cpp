// The list's orders with their tolerances, the insertion index of a changed line, the order of host names
// and the texts of the port statistics.

#include "FWMSortOrder.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

namespace {

struct Line : FWMConnectionSorting {
    std::optional<NS::Date> activity;
    int64_t total = 0;
    QString process, peer;
    bool placeholder = false;
    std::optional<NS::Date> lastActivityDate() const override { return activity; }
    int64_t totalTrafficSummary() const override { return total; }
    QString displayedProcessName() const override { return process; }
    QString displayedPeerName() const override { return peer; }
    bool isPlaceholder() const override { return placeholder; }
};

Line active(double at)
{
    Line l;
    l.activity = NS::Date(800000000.0 + at);
    return l;
}
Line sortTraffic(int64_t bytes)
{
    Line l;
    l.total = bytes;
    return l;
}
Line named(const QString& process, const QString& peer, bool placeholder = false)
{
    Line l;
    l.process = process;
    l.peer = peer;
    l.placeholder = placeholder;
    return l;
}

TEST(SortOrder, TolerancesAndDirections)
{
    const struct {
        Line a, b;
        int option;
        int expected;
        const char* what;
    } cases[] = {
        {active(1.5), active(0), FWMSortByLastActivity, 0, "1.5 s apart: equal"},
        {active(2.5), active(0), FWMSortByLastActivity, -1, "2.5 s apart: the more recent first"},
        {active(0), active(2.5), FWMSortByLastActivity, 1, "and the other way round"},
        {Line(), active(0), FWMSortByLastActivity, 1, "never active sorts last"},
        {sortTraffic(1000), sortTraffic(1005), FWMSortByTotalTraffic, 0, "within 1 %: equal"},
        {sortTraffic(1000), sortTraffic(1100), FWMSortByTotalTraffic, 1, "the larger first"},
        {sortTraffic(1100), sortTraffic(1000), FWMSortByTotalTraffic, -1, "the larger first"},
        {named("app9", "x"), named("app10", "x"), FWMSortByProcessName, -1, "digit runs as numbers"},
        {named("App", "b"), named("app", "a"), FWMSortByProcessName, 1, "case ignored, peer breaks the tie"},
        {named("a", "x", true), named("a", "x"), FWMSortByProcessName, 1, "same name: the placeholder after"},
        {named("a", "aaa", true), named("z", "zzz"), FWMSortByPeerName, 1, "placeholder after every named peer"},
        {named("b", "host"), named("a", "HOST"), FWMSortByPeerName, 1, "same peer: the process breaks the tie"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWMCompareConnections(c.a, c.b, c.option), c.expected) << c.what;
}

TEST(SortOrder, AnUnknownOptionRaises)
{
    const Line l;
    for (int option : {-1, 4}) {
        EXPECT_THROW(FWMCompareConnections(l, l, option), NS::Exception);
        EXPECT_THROW(FWMInsertionIndexForConnection({&l}, l, option), NS::Exception);
    }
}

TEST(SortOrder, InsertionIndex)
{
    // Sorted by last activity, the most recent first.
    Line a = active(100), b = active(50), c = active(10);
    std::vector<const FWMConnectionSorting*> lines{&a, &b, &c};

    // A key equal to an existing one lands before it; an empty array answers 0.
    const Line same = active(50);
    EXPECT_EQ(FWMInsertionIndexForConnection(lines, same, FWMSortByLastActivity), 1);
    EXPECT_EQ(FWMInsertionIndexForConnection({}, same, FWMSortByLastActivity), 0);

    // A changed key that keeps the order leaves the line where it is.
    qsizetype current = 99;
    b.activity = NS::Date(800000000.0 + 60);
    EXPECT_EQ(FWMInsertionIndexForConnection(lines, b, FWMSortByLastActivity, &current), 1);
    EXPECT_EQ(current, 1);
    // Now the most recent: it belongs at the top.
    b.activity = NS::Date(800000000.0 + 200);
    EXPECT_EQ(FWMInsertionIndexForConnection(lines, b, FWMSortByLastActivity, &current), 0);
    EXPECT_EQ(current, 1);
    // The oldest: after the last line (the caller subtracts one for the removal). The line's own old place
    // does not hold it back.
    b.activity = NS::Date(800000000.0);
    EXPECT_EQ(FWMInsertionIndexForConnection(lines, b, FWMSortByLastActivity, &current), 3);
    // A line that is not in the array.
    const Line stranger = active(0);
    EXPECT_EQ(FWMInsertionIndexForConnection(lines, stranger, FWMSortByLastActivity, &current), -1);
    EXPECT_EQ(current, -1);
}

TEST(SortOrder, DomainNames)
{
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"example.com", "www.example.com", -1}, // the last labels of the other: first
        {"www.example.com", "example.com", 1},
        {"mail.Example.com", "www.example.COM", -1}, // the first differing label from the end, case ignored
        {"a.example.org", "z.example.com", 1},       // the domain decides before the host
        {"cdn9.example.com", "cdn10.example.com", -1},
        {"example.com", "EXAMPLE.com", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWMCompareDomainNames(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(PortAndProtocol, TextsEqualityAndOrder)
{
    const struct {
        int32_t port;
        uint16_t protocol;
        const char* portString;
        const char* stringValue;
    } cases[] = {
        {443, 6, "https (443)", "TCP/https (443)"},
        {8080, 6, "8080", "TCP/8080"},
        {53, 17, "dns (53)", "UDP/dns (53)"},
        {0, 1, "", "ICMP"},
        {7, 254, "", "DIVERT"},
        {7, 255, "", "RAW"},
        {7, 200, "", "200"},
    };
    for (const auto& c : cases) {
        const FWMPortAndProtocol p(c.port, c.protocol, 0, false);
        EXPECT_EQ(p.portString(), c.portString) << c.port << "/" << c.protocol;
        EXPECT_EQ(p.stringValue(), c.stringValue) << c.port << "/" << c.protocol;
    }
    const auto a = NS::make<FWMPortAndProtocol>(443, 6, 100, false);
    const auto b = NS::make<FWMPortAndProtocol>(443, 6, 5, true);
    const auto udp = NS::make<FWMPortAndProtocol>(53, 17, 100, false);
    EXPECT_TRUE(a->isEqual(b.get())); // traffic and blocking do not count
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(udp.get()));
    EXPECT_LT(a->compare(*udp), 0); // by protocol first
    EXPECT_GT(NS::make<FWMPortAndProtocol>(80, 17, 0, false)->compare(*udp), 0);
}

} // namespace
