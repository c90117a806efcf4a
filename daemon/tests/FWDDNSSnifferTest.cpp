// The DNS sniffer: answers to this computer's own queries fill the name cache (and, through the rule store,
// the kernel table of a host-name rule); answers that do not match a query, and malformed messages, change
// nothing. Packets are made here as the capture client delivers them.

#include "FWDDNSSniffer.h"
#include "FWDKernelRuleTables.h"
#include "FWDSettings.h"

#include "DNSTestMessages.h"

#include "FWIPAddress.h"
#include "FWRemoteEndpoint.h"
#include "FWRule.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

using dnstest::Message;

namespace {

constexpr uint32_t kSocket = 41;
const char* kServer = "192.0.2.53";

struct Endpoint {
    const char* address = kServer;
    uint16_t port = 53;
    uint32_t socket = kSocket;
    uint16_t protocol = 17;
};

NS::Ref<FWSniffedPacket> packet(bool outgoing, const QByteArray& data, Endpoint e = {}, uint64_t id = 1,
                                uint32_t extraMode = 0)
{
    auto p = NS::make<FWSniffedPacket>();
    FWSniffedPacketHeader& h = p->header();
    h.magic = kFWSniffedPacketMagic;
    h.id = id;
    h.socketIdent = e.socket;
    h.protocol = e.protocol;
    h.mode = (outgoing ? kFWSniffModeOutgoing : kFWSniffModeIncoming) | extraMode;
    h.addr[2] = uint8_t(e.port >> 8);
    h.addr[3] = uint8_t(e.port);
    if (inet_pton(AF_INET, e.address, h.addr + 4) == 1) {
        h.addr[0] = 16;
        h.addr[1] = kFWKFamilyIPv4;
    } else {
        inet_pton(AF_INET6, e.address, h.addr + 8);
        h.addr[0] = 28;
        h.addr[1] = kFWKFamilyIPv6;
    }
    p->setHeaderComplete(true);
    p->addBytes(data.constData(), uint32_t(data.size()));
    return p;
}

NS::Ref<FWIPAddress> snifferIp(const char* text) { return FWIPAddress::addressFromDisplayString(QString::fromLatin1(text)); }

Message query(uint16_t id, const QString& name, uint16_t type = 1)
{
    return Message(id, false).question(name, type);
}

// The answer of the CNAME example: the asked name is an alias of a name with one address.
Message cnameAnswer(uint16_t id = 0x1234, const QString& asked = "www.example.com")
{
    return Message(id, true)
        .question(asked)
        .cname(asked, "edge.example.net")
        .a("edge.example.net", "192.0.2.10");
}

class FWDDNSSnifferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        cache = FWDDNSCache::create();
        sniffer = NS::make<FWDDNSSniffer>(53, 17, 0, cache);
        modified.clear();
        NS::NotificationCenter::defaultCenter().addObserver(this, FWDDNSCacheDidModifyNamesNotification, cache.get(),
                                                            [this](const NS::Notification& n) {
                                                                modified.append(FWDDNSCache::namesOfNotification(n));
                                                            });
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(this);
        sniffer.reset();
        cache.reset();
        NS::Clock::useRealTime();
    }
    void reset()
    {
        TearDown();
        SetUp();
    }
    void deliver(const FWSniffedPacketList& packets) { sniffer->handlePackets(packets); }
    void exchange(const Message& q, const Message& answer, Endpoint out = {}, Endpoint in = {})
    {
        deliver({packet(true, q.bytes(), out)});
        deliver({packet(false, answer.bytes(), in)});
    }
    bool cacheIsEmpty() const
    {
        for (const char* a : {"192.0.2.10", "192.0.2.20", "2001:db8::10"})
            if (!cache->namesForAddress(snifferIp(a).get()).isEmpty())
                return false;
        return cache->addressesForName("www.example.com") == nullptr &&
               cache->addressesForName("edge.example.net") == nullptr;
    }

    NS::Ref<FWDDNSCache> cache;
    NS::Ref<FWDDNSSniffer> sniffer;
    QList<QSet<QString>> modified;
};

TEST_F(FWDDNSSnifferTest, AnAnsweredLookupFillsTheCacheAndAHostNameRulesKernelTable)
{
    // The rule store, wired as the daemon wires it: the cache answers the table encoding's name look-ups,
    // and its change notification makes the store re-resolve and upload.
    FWDSettings::hooks() = {};
    QByteArray uploaded;
    int uploads = 0;
    FWDSettings::hooks().uploadRuleTables = [&](const QByteArray& global, const QByteArray&) {
        uploaded = global;
        ++uploads;
    };
    auto store = NS::make<FWDSettings>();
    FWDSettings::setShared(store);
    FWDDNSCacheInstallKernelTableSources(cache);
    NS::NotificationCenter::defaultCenter().addObserver(
        &uploads, FWDDNSCacheDidModifyNamesNotification, cache.get(),
        [&](const NS::Notification& n) { store->dnsNamesDidChange(FWDDNSCache::namesOfNotification(n)); });

    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithHostNames({"www.example.com"}),
                                                    FWRuleDirectionOutgoing);
    rule->setAction(FWRuleFilterActionDeny);
    rule->setUserID(501u);
    store->insertModelObjects({rule}, nullptr);
    const int uploadsBefore = uploads;

    exchange(query(0x1234, "www.example.com"), cnameAnswer());

    EXPECT_EQ(cache->namesForAddress(snifferIp("192.0.2.10").get()), QStringList({"edge.example.net", "www.example.com"}));
    EXPECT_EQ(cache->addressesForName("www.example.com")->displayString(), "192.0.2.10");
    ASSERT_EQ(modified.size(), 1); // one notification for the whole batch
    EXPECT_EQ(modified[0], QSet<QString>({"edge.example.net", "www.example.com"}));
    EXPECT_GT(uploads, uploadsBefore);
    ASSERT_TRUE(rule->remoteEndpoint()->ipAddressSet());
    EXPECT_EQ(rule->remoteEndpoint()->ipAddressSet()->displayString(), "192.0.2.10");
    // The kernel table holds the address (IPv4 as a little-endian 32-bit number).
    EXPECT_TRUE(uploaded.contains(QByteArray("\x0a\x02\x00\xc0", 4)));

    NS::NotificationCenter::defaultCenter().removeObserver(&uploads);
    FWDSettings::setShared(nullptr);
    FWDSettings::hooks() = {};
    FWDKernelTableSources::shared() = {};
}

TEST_F(FWDDNSSnifferTest, AnswersThatDoNotMatchAnOutstandingQueryChangeNothing)
{
    struct Case {
        const char* what;
        Message query;
        Endpoint out;
        Message answer;
        Endpoint in;
    };
    const Endpoint other{"198.51.100.53"};
    const Case cases[] = {
        {"no query was sent", Message(0x4321, false), {}, cnameAnswer(), {}},
        {"another identifier", query(0x1235, "www.example.com"), {}, cnameAnswer(0x1234), {}},
        {"another server", query(0x1234, "www.example.com"), {}, cnameAnswer(), other},
        {"another server port", query(0x1234, "www.example.com"), {}, cnameAnswer(), {kServer, 5353}},
        {"another socket", query(0x1234, "www.example.com"), {}, cnameAnswer(), {kServer, 53, kSocket + 1}},
        {"another question", query(0x1234, "mail.example.com"), {}, cnameAnswer(), {}},
        {"another question type", query(0x1234, "www.example.com", 28), {}, cnameAnswer(), {}},
        {"the answer has no question", query(0x1234, "www.example.com"), {},
         Message(0x1234, true).a("www.example.com", "192.0.2.10"), {}},
        {"the incoming message is a query", query(0x1234, "www.example.com"), {},
         Message(0x1234, false).question("www.example.com").a("www.example.com", "192.0.2.10"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        if (c.query.size() > 12)
            deliver({packet(true, c.query.bytes(), c.out)});
        deliver({packet(false, c.answer.bytes(), c.in)});
        EXPECT_TRUE(cacheIsEmpty());
        EXPECT_TRUE(modified.isEmpty());
    }
    reset();
    // An outgoing response does not stand for a query.
    deliver({packet(true, cnameAnswer().bytes())});
    deliver({packet(false, cnameAnswer().bytes())});
    EXPECT_TRUE(cacheIsEmpty());
}

TEST_F(FWDDNSSnifferTest, QueryIdentifiersExpireOneToTwoMinutesAfterTheQuery)
{
    deliver({packet(true, query(0x1234, "www.example.com").bytes())});
    NS::Clock::advance(59);
    deliver({});
    deliver({packet(false, cnameAnswer().bytes())});
    EXPECT_FALSE(cacheIsEmpty()); // every answer while the identifier lives is used

    reset();
    deliver({packet(true, query(0x1234, "www.example.com").bytes())});
    NS::Clock::advance(61);
    deliver({}); // a batch purges: more than 60 s since the last purge and since the query
    EXPECT_EQ(sniffer->pendingQueryCount(), 0);
    deliver({packet(false, cnameAnswer().bytes())});
    EXPECT_TRUE(cacheIsEmpty());

    // The purge runs at most once a minute: a query seen just after one lives until the next.
    reset();
    NS::Clock::advance(30);
    deliver({packet(true, query(0x1234, "www.example.com").bytes())});
    NS::Clock::advance(31);
    deliver({}); // purges: the query is 31 s old and stays
    NS::Clock::advance(59);
    deliver({}); // no purge yet
    deliver({packet(false, cnameAnswer().bytes())});
    EXPECT_FALSE(cacheIsEmpty());
}

TEST_F(FWDDNSSnifferTest, MalformedAnswersAreDroppedWholeWithALogLine)
{
    const Message base = Message(0x1234, true).question("www.example.com");
    const int p = int(base.size());
    auto pointer = [](int offset) { return QByteArray(1, char(0xC0 | offset >> 8)) + char(offset & 0xFF); };
    const QByteArray fixed(10, '\0');
    const qsizetype aRecord = 18 + 10 + 4; // "edge.example.net" A
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"a pointer to itself", Message(base).raw(pointer(p) + fixed).count(Message::Answers, 1).bytes()},
        {"two pointers to each other",
         Message(base).raw(pointer(p + 2) + pointer(p) + fixed).count(Message::Answers, 1).bytes()},
        {"a pointer forward",
         Message(base).raw(QByteArray("\x04" "edge", 5) + pointer(p + 7) + QByteArray("\x03net", 4) + '\0' + fixed)
             .count(Message::Answers, 1).bytes()},
        {"a pointer outside the message",
         Message(base).a("www.example.com", "192.0.2.10").raw(QByteArray("\x01x", 2) + pointer(16000) + fixed)
             .count(Message::Answers, 1).bytes()},
        {"a record's data past the end",
         Message(base).a("edge.example.net", "192.0.2.20").cname("www.example.com", "edge.example.net")
             .truncate(p + aRecord + 17 + 10 + 5).bytes()},
        {"a record's fixed part past the end",
         Message(base).a("edge.example.net", "192.0.2.20").name("www.example.com").raw(QByteArray(4, 1))
             .count(Message::Answers, 1).bytes()},
        {"an oversized record count",
         Message(base).a("edge.example.net", "192.0.2.20").setCount(Message::Answers, 65535).bytes()},
        {"an oversized question count",
         Message(base).a("edge.example.net", "192.0.2.20").setCount(Message::Questions, 300).bytes()},
        {"a name longer than 255 bytes",
         Message(base).a(QString("%1.%1.%1.%1.%1").arg(QString(60, 'a')), "192.0.2.20")
             .a("edge.example.net", "192.0.2.20").bytes()},
        {"an extended label type", Message(base).raw(QByteArray("\x41\x00", 2) + fixed).count(Message::Answers, 1).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        deliver({packet(true, query(0x1234, "www.example.com").bytes())});
        NS::LogCapture log;
        deliver({packet(false, c.bytes)});
        EXPECT_TRUE(log.contains("dropped an answer")) << log.messages().join("\n").toStdString();
        EXPECT_TRUE(cacheIsEmpty());
        EXPECT_TRUE(modified.isEmpty());
    }
    reset();
    deliver({packet(true, query(0x1234, "www.example.com").bytes())});
    // Shorter than a header: not DNS at all, ignored.
    NS::LogCapture log;
    deliver({packet(false, cnameAnswer().bytes().left(11))});
    EXPECT_TRUE(cacheIsEmpty());
    EXPECT_FALSE(log.contains("dropped"));
    // A CNAME whose target cannot be read is skipped alone; the rest of the answer counts.
    Message skipped = Message(0x1234, true).question("www.example.com").a("www.example.com", "192.0.2.10");
    skipped.record("alias.example.com", 5, QByteArray("\xc0\xff", 2));
    deliver({packet(false, skipped.bytes())});
    EXPECT_EQ(cache->namesForAddress(snifferIp("192.0.2.10").get()), QStringList({"www.example.com"}));
    EXPECT_EQ(cache->addressesForName("alias.example.com"), nullptr);
}

TEST_F(FWDDNSSnifferTest, RecordsOfEverySectionAndBothFamiliesAreUsed)
{
    Message answer = Message(0x77, true).question("www.example.com", 28);
    answer.aaaa("www.example.com", "2001:db8::10")
        .a("ns.example.com", "192.0.2.20", 1, Message::Authority)
        .a("extra.example.com", "192.0.2.21", 1, Message::Additional)
        .a("chaos.example.com", "192.0.2.22", 3)         // class CH: skipped
        .record("odd.example.com", 1, QByteArray(5, 1))  // an A record of 5 bytes: skipped
        .record("txt.example.com", 16, QByteArray("\x02hi", 3));
    exchange(query(0x77, "www.example.com", 28), answer);
    EXPECT_EQ(cache->namesForAddress(snifferIp("2001:db8::10").get()), QStringList({"www.example.com"}));
    EXPECT_EQ(cache->addressesForName("ns.example.com")->displayString(), "192.0.2.20");
    EXPECT_EQ(cache->addressesForName("extra.example.com")->displayString(), "192.0.2.21");
    EXPECT_EQ(cache->addressesForName("chaos.example.com"), nullptr);
    EXPECT_EQ(cache->addressesForName("odd.example.com"), nullptr);
}

TEST_F(FWDDNSSnifferTest, MulticastAnswersFromAnyMemberCountForTheirQuery)
{
    sniffer = NS::make<FWDDNSSniffer>(5353, 17, 0, cache);
    const Endpoint group{"224.0.0.251", 5353};
    const Endpoint member{"192.168.1.20", 5353};
    Message answer = Message(0, true).a("printer.local", "192.168.1.20", 0x8001); // cache-flush bit set
    // No query with identifier 0 seen: ignored.
    deliver({packet(false, answer.bytes(), member)});
    EXPECT_TRUE(cache->namesForAddress(snifferIp("192.168.1.20").get()).isEmpty());

    deliver({packet(true, query(0, "printer.local").bytes(), group)});
    deliver({packet(false, answer.bytes(), member)});
    EXPECT_EQ(cache->namesForAddress(snifferIp("192.168.1.20").get()), QStringList({"printer.local"}));
    // An answer that repeats another question is still refused.
    deliver({packet(false, Message(0, true).question("other.local").a("other.local", "192.168.1.21").bytes(), member)});
    EXPECT_EQ(cache->addressesForName("other.local"), nullptr);
}

TEST_F(FWDDNSSnifferTest, TCPMessagesAreReassembledAcrossBlocks)
{
    sniffer = NS::make<FWDDNSSniffer>(53, 6, 0, cache);
    const Endpoint tcp{kServer, 53, kSocket, 6};
    const QByteArray q = query(0x1234, "www.example.com").streamBytes() + query(0x1235, "mail.example.com").streamBytes();
    const QByteArray a1 = cnameAnswer().streamBytes();
    const QByteArray a2 = Message(0x1235, true).question("mail.example.com").a("mail.example.com", "192.0.2.25").streamBytes();
    // Both queries in one block; the first answer split inside its length prefix, the second glued to its end.
    deliver({packet(true, q, tcp)});
    deliver({packet(false, a1.left(1), tcp)});
    deliver({packet(false, a1.mid(1, 20), tcp)});
    EXPECT_TRUE(cacheIsEmpty());
    deliver({packet(false, a1.mid(21) + a2, tcp)});
    EXPECT_EQ(cache->namesForAddress(snifferIp("192.0.2.10").get()), QStringList({"edge.example.net", "www.example.com"}));
    EXPECT_EQ(cache->addressesForName("mail.example.com")->displayString(), "192.0.2.25");

    // A close event drops a half-received message: the next connection starts clean.
    deliver({packet(true, query(0x2000, "late.example.com").streamBytes(), tcp)});
    deliver({packet(false, Message(0x2000, true).question("late.example.com").a("late.example.com", "192.0.2.30").streamBytes().left(10), tcp)});
    deliver({packet(false, {}, tcp, 9, kFWSniffModeCloseEvent)});
    deliver({packet(false, QByteArray(1, 0), tcp)});
    EXPECT_EQ(cache->addressesForName("late.example.com"), nullptr);
}

TEST_F(FWDDNSSnifferTest, InternationalNamesAreDecodedAndNormalised)
{
    struct Case {
        const char* wire;
        QString cached;
    };
    const Case cases[] = {
        {"xn--bcher-kva.example", QString::fromUtf8("bücher.example")},
        {"WWW.Example.COM", "www.example.com"},
        {"xn--zz!.example", ".example"}, // invalid Punycode: an empty label
    };
    uint16_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const QString address = QString("192.0.2.%1").arg(id - 99);
        exchange(query(id, c.wire), Message(id, true).question(c.wire).a(c.wire, address));
        EXPECT_EQ(cache->namesForAddress(snifferIp(address.toLatin1().constData()).get()), QStringList({c.cached}));
        ++id;
    }
}

} // namespace
