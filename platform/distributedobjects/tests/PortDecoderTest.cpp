// What a message may make its receiver decode and allocate: bounded by the message's own bytes, not by a fixed
// count of values, so a reply as large as a big rule store is read while a hostile message still cannot make
// the decoder hold much more than its own size.

#include "distributedobjects/Connection.h"
#include "distributedobjects/PortCoder.h"
#include "distributedobjects/PortDecoder.h"
#include "distributedobjects/Protocol.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "posix/AddressSanitizer.h"

#include <QFile>
#include <QtEndian>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#if FW_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

using namespace NS;

namespace {

// The identifier a model object carries: a nested by-copy object.
class TestIdentifier : public Object {
    NS_OBJECT(TestIdentifier, Object)
public:
    quint64 base = 0;
    qint32 version = 0;
    void encodeWithCoder(Coder& coder) const override
    {
        coder.encodeInt64(qint64(base));
        coder.encodeInt32(version);
    }
    bool initWithCoder(Coder& coder) override
    {
        base = quint64(coder.decodeInt64());
        version = coder.decodeInt32();
        return true;
    }
};
NS_DEFINE_CLASS(TestIdentifier, 0)

// Shaped like a stored rule as it travels: an identifier, an owner, a path, an endpoint with an address, a
// handful of unset strings and objects, fixed-size fields and dates.
class TestRuleLike : public Object {
    NS_OBJECT(TestRuleLike, Object)
public:
    Ref<TestIdentifier> identifier;
    QVariant owner;
    QString path;
    QString address;
    qint32 action = 0;
    double created = 0;

    void encodeWithCoder(Coder& coder) const override
    {
        coder.encodeObject(wrap(identifier));
        coder.encodeObject(owner);
        coder.encodeObject(QVariant(path));
        for (int i = 0; i < 3; ++i)
            coder.encodeObject(QVariant()); // via path, module, custom name
        coder.encodeObject(QVariantList{QVariant(address), QVariant(qint64(1))});
        for (qint32 field : {0, 65536, 6, 0, 2, action, 1, 0})
            coder.encodeInt32(field);
        coder.encodeObject(QVariant()); // help texts, profile
        coder.encodeObject(QVariant());
        coder.encodeObject(QVariant());
        coder.encodeDouble(created);
        coder.encodeDouble(created);
        coder.encodeInt32(0);
    }
    bool initWithCoder(Coder& coder) override
    {
        identifier = std::dynamic_pointer_cast<TestIdentifier>(unwrapObject(coder.decodeObject()));
        owner = coder.decodeObject();
        path = coder.decodeObject().toString();
        for (int i = 0; i < 3; ++i)
            coder.decodeObject();
        address = coder.decodeObject().toList().value(0).toString();
        qint32 fields[8];
        for (qint32& field : fields)
            field = coder.decodeInt32();
        action = fields[5];
        for (int i = 0; i < 3; ++i)
            coder.decodeObject();
        created = coder.decodeDouble();
        coder.decodeDouble();
        coder.decodeInt32();
        return identifier != nullptr;
    }
};
NS_DEFINE_CLASS(TestRuleLike, 0)

#define TEST_RULE_STORE_METHODS(TWOWAY, ONEWAY)                                                                  \
    TWOWAY(NS::Bycopy<QVariantList>, rules, "rulesOfCount:pathLength:", qint32, qint32)
NS_PROTOCOL(TestRuleStore, TEST_RULE_STORE_METHODS)

class TestRuleStoreImpl : public Object, public TestRuleStore {
    NS_OBJECT(TestRuleStoreImpl, Object)
public:
    // Paths are padded to pathLength characters when it is larger than theirs.
    QVariantList rules(qint32 count, qint32 pathLength) override
    {
        QVariantList out;
        out.reserve(count);
        for (qint32 i = 0; i < count; ++i) {
            auto rule = make<TestRuleLike>();
            rule->identifier = make<TestIdentifier>();
            rule->identifier->base = quint64(i) + 1;
            rule->identifier->version = 1;
            rule->owner = i % 3 ? QVariant(qint64(501)) : QVariant();
            rule->path = QStringLiteral("/Applications/App%1.app/Contents/MacOS/App%1").arg(i % 5000);
            if (pathLength > rule->path.size())
                rule->path += QString(pathLength - rule->path.size(), QLatin1Char('x'));
            rule->address = QStringLiteral("10.%1.%2.%3").arg(i >> 16 & 255).arg(i >> 8 & 255).arg(i & 255);
            rule->action = i % 2 + 1;
            rule->created = 700'000'000.0 + i;
            out.append(wrap(rule));
        }
        return out;
    }
};
NS_DEFINE_CLASS(TestRuleStoreImpl, 0)

class PortDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::useVirtualTime();
        PortCoder::registerByCopyClass(TestIdentifier::classInfo());
        PortCoder::registerByCopyClass(TestRuleLike::classInfo());
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        server = Connection::connectionWithSocket(fds[0]);
        server->setRootObject(make<TestRuleStoreImpl>());
        client = Connection::connectionWithSocket(fds[1]);
    }
    void TearDown() override
    {
        client->invalidate();
        server->invalidate();
        Clock::useRealTime();
    }

    Ref<Connection> server;
    Ref<Connection> client;
};

#if FW_ADDRESS_SANITIZER
// Under the address sanitizer the resident set says nothing (shadow memory and the quarantine of freed blocks
// count in it), but its allocator reports every allocation and free: the peak of the bytes the program itself
// asked for is tracked instead (the allocator's own totals include its red zones).
std::atomic<bool> g_trackingAllocations{false};
std::atomic<long long> g_heldBytes{0};
std::atomic<long long> g_allocationPeak{0};

void noteAllocation(const volatile void*, size_t size)
{
    if (!g_trackingAllocations.load(std::memory_order_relaxed))
        return;
    const long long held = g_heldBytes.fetch_add((long long)size, std::memory_order_relaxed) + (long long)size;
    long long peak = g_allocationPeak.load(std::memory_order_relaxed);
    while (held > peak && !g_allocationPeak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
}

void noteRelease(const volatile void* block)
{
    if (g_trackingAllocations.load(std::memory_order_relaxed))
        g_heldBytes.fetch_sub((long long)__sanitizer_get_allocated_size(const_cast<const void*>(block)),
                              std::memory_order_relaxed);
}

long long peakResidentGrowth(const std::function<void()>& run)
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteRelease) != 0;
    if (!installed) {
        run();
        return -1;
    }
    g_heldBytes = 0;
    g_allocationPeak = 0;
    g_trackingAllocations = true;
    run();
    g_trackingAllocations = false;
    return g_allocationPeak.load();
}
#else
long long statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// How far the resident set's peak rose while `run` ran: what decoding touched, whoever allocated it (Qt's
// containers allocate with malloc, out of a counting operator new's sight). Free memory goes back to the
// system first, so that what is decoded cannot hide in pages already resident. -1 where the peak cannot be
// reset.
long long peakResidentGrowth(const std::function<void()>& run)
{
    ::malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    const long long before = statusKiB("VmRSS");
    run();
    const long long peak = statusKiB("VmHWM");
    return before < 0 || peak < 0 ? -1 : (peak - before) * 1024;
}
#endif

QByteArray u32(quint32 value)
{
    QByteArray out(4, '\0');
    qToLittleEndian(value, out.data());
    return out;
}

// An object value that opens an array claiming `count` values.
QByteArray arrayOf(quint32 count) { return QByteArrayLiteral("@A") + u32(count); }

TEST_F(PortDecoderTest, AReplyOfAHundredThousandRulesIsRead)
{
    auto store = TestRuleStore::proxyWithTarget(client->rootProxy());
    ASSERT_TRUE(store);
    const QVariantList rules = store->rules(100'000, 0);
    ASSERT_EQ(rules.size(), 100'000);
    for (int i : {0, 1, 65'535, 99'999}) {
        auto rule = std::dynamic_pointer_cast<TestRuleLike>(unwrapObject(rules.at(i)));
        ASSERT_TRUE(rule) << i;
        EXPECT_EQ(rule->identifier->base, quint64(i) + 1);
        EXPECT_EQ(rule->path, QStringLiteral("/Applications/App%1.app/Contents/MacOS/App%1").arg(i % 5000));
        EXPECT_EQ(rule->address, QStringLiteral("10.%1.%2.%3").arg(i >> 16 & 255).arg(i >> 8 & 255).arg(i & 255));
        EXPECT_EQ(rule->action, i % 2 + 1);
        EXPECT_EQ(rule->owner.isValid(), i % 3 != 0);
    }
}

// A reply larger than a connection carries reaches the caller as an exception, and the link goes on.
TEST_F(PortDecoderTest, AReplyTooLargeToCarryFailsTheCall)
{
    auto store = TestRuleStore::proxyWithTarget(client->rootProxy());
    ASSERT_TRUE(store);
    QString reason;
    try {
        store->rules(1000, 70'000); // about 70 MB of paths
    } catch (const Exception& e) {
        reason = e.name() + QStringLiteral(": ") + e.reason();
    }
    EXPECT_TRUE(reason.contains(QLatin1String("larger than a connection carries"))) << reason.toStdString();
    EXPECT_EQ(store->rules(2, 0).size(), 2);
}

// A hostile payload is refused, and what decoding it allocated stays within a small multiple of its size.
TEST_F(PortDecoderTest, HostileMessagesAreRefusedWithoutAllocatingMoreThanTheirSize)
{
    constexpr qsizetype Flood = 4 * 1024 * 1024;
    const QByteArray nils(Flood, '0');
    QByteArray deep;
    for (int i = 0; i < 100; ++i)
        deep += QByteArrayLiteral("A") + u32(1);
    const struct {
        const char* what;
        QByteArray payload;
        const char* reason; // part of the refusal's reason
    } cases[] = {
        {"an array claiming 4 billion values", arrayOf(0xFFFF'FFFF) + QByteArray(64, '0'), "exceeds the stream"},
        {"a dictionary claiming 4 billion entries", QByteArrayLiteral("@M") + u32(0xFFFF'FFFF) + QByteArray(64, '\0'),
         "exceeds the stream"},
        // Every value one byte: more values than the payload's size allows.
        {"an array of one-byte values", arrayOf(quint32(Flood)) + nils, "more than"},
        {"arrays of one-byte values in an array",
         arrayOf(quint32(Flood / 69)) + (QByteArrayLiteral("A") + u32(64) + QByteArray(64, 'N')).repeated(Flood / 69),
         "more than"},
        {"arrays nested past the depth bound", QByteArrayLiteral("@") + deep + "0", "nested deeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString reason;
        const long long grown = peakResidentGrowth([&] {
            try {
                PortDecoder decoder(*client, c.payload);
                decoder.decodeObject();
                decoder.finish();
            } catch (const Exception& e) {
                reason = e.reason();
            }
        });
        EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
        if (grown < 0)
            continue; // no resettable peak here: the refusal is all we can check
        // What the values took (a list of one-byte values: 32 bytes each, more while the list grows), with room
        // for the test's own pages. Measured here: 9 to 18 times a 4 MiB payload.
        EXPECT_LE(grown, 24 * c.payload.size() + 8 * 1024 * 1024) << grown << " bytes for " << c.payload.size();
    }
}

// The bound follows the message's size: one byte fewer per value than it allows and the same values pass.
TEST_F(PortDecoderTest, TheValueBoundGrowsWithThePayload)
{
    for (qsizetype size : {qsizetype(64 * 1024), qsizetype(1024 * 1024)}) {
        SCOPED_TRACE(size);
        // Values of five bytes each ('s' and an empty string's length): within the bound whatever the size.
        const qsizetype count = (size - 6) / 5;
        QByteArray payload = arrayOf(quint32(count));
        for (qsizetype i = 0; i < count; ++i)
            payload += QByteArrayLiteral("s") + u32(0);
        PortDecoder decoder(*client, payload);
        EXPECT_EQ(decoder.decodeObject().toList().size(), count);
        EXPECT_NO_THROW(decoder.finish());
    }
}

} // namespace
