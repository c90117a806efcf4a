// Connection attempts: construction from the kernel's pending-request record (pids and paths with and without
// a responsible process, address families, empty and unterminated path areas, the age of the request), both
// codings with their exact layout, refusal of malformed input, and the comparison that follows an attempt
// handed out again under a new identifier.

#include "FWConnectionAttempt.h"
#include "RecordingCoder.h"

#include "FWKernelInterface.h"
#include "FWMiscFoundationFunctions.h"

#include "foundation/Archiver.h"
#include "foundation/Clock.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/Unarchiver.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

namespace {

EPi13 record(quint8 family, const char* address, quint16 port, qint32 pid, qint32 responsiblePID,
             const QByteArray& paths)
{
    EPi13 r{};
    r.valid = 1;
    r.uid = 501;
    r.responsibleUID = 502;
    r.requestIdentifier = 0x1122334455667788ull;
    r.pid = pid;
    r.responsiblePID = responsiblePID;
    r.flags = kFWKRequestApplication | kFWKRequestAbandoned;
    r.protocol = 17;
    r.remoteAddress[1] = family;
    const quint16 networkPort = htons(port);
    std::memcpy(r.remoteAddress + 2, &networkPort, 2);
    if (family == 30)
        inet_pton(AF_INET6, address, r.remoteAddress + 8);
    else
        inet_pton(AF_INET, address, r.remoteAddress + 4);
    std::memcpy(r.path, paths.constData(), size_t(paths.size()));
    r.time = FWSystemInformation::shared()->absoluteTime();
    return r;
}

const QByteArray kTwoPaths("/usr/libexec/helper\0/Applications/App.app/Contents/MacOS/App", 60);

TEST(ConnectionAttempt, FromThePendingRequestRecord)
{
    struct Case {
        const char* name;
        EPi13 request;
        QString processPath;
        QString viaProcessPath;
        qint32 processID;
        qint32 viaProcessID;
        QString address;
        qint32 port;
    } cases[] = {
        {"responsible process", record(2, "192.0.2.1", 53, 10, 20, kTwoPaths),
         "/Applications/App.app/Contents/MacOS/App", "/usr/libexec/helper", 20, 10, "192.0.2.1", 53},
        {"own process", record(30, "2001:db8::9", 443, 10, 0, kTwoPaths), "/usr/libexec/helper", QString(), 10, 0,
         "2001:db8::9", 443},
        {"pid 0 with a responsible process reads one path", record(2, "192.0.2.1", 53, 0, 20, kTwoPaths),
         "/usr/libexec/helper", QString(), 20, 0, "192.0.2.1", 53},
        {"empty path area", record(2, "192.0.2.1", 53, 10, 0, QByteArray()), QString(), QString(), 10, 0,
         "192.0.2.1", 53},
        {"other address family", record(17, "192.0.2.1", 53, 10, 0, kTwoPaths), "/usr/libexec/helper", QString(),
         10, 0, QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NS::LogCapture log;
        const FWConnectionAttemptRef a =
            FWConnectionAttempt::initWithConnectionAttempt(c.request, QStringList{QStringLiteral("x.example")});
        ASSERT_TRUE(a);
        EXPECT_EQ(a->identifier(), 0x1122334455667788ull);
        EXPECT_EQ(a->processPath(), c.processPath);
        EXPECT_EQ(a->processPath().isNull(), c.processPath.isNull());
        EXPECT_EQ(a->viaProcessPath(), c.viaProcessPath);
        EXPECT_EQ(a->viaProcessPath().isNull(), c.viaProcessPath.isNull());
        EXPECT_EQ(a->processID(), c.processID);
        EXPECT_EQ(a->viaProcessID(), c.viaProcessID);
        EXPECT_EQ(a->processOwnerUserID(), 501u);
        EXPECT_EQ(a->parentProcessOwnerUserID(), 502u);
        EXPECT_EQ(a->IPAddress() ? a->IPAddress()->displayString() : QString(), c.address);
        EXPECT_EQ(a->port(), c.port);
        EXPECT_EQ(a->protocol(), 17);
        EXPECT_EQ(a->flags(), kFWKRequestApplication | kFWKRequestAbandoned);
        EXPECT_TRUE(a->isApplication());
        EXPECT_FALSE(a->isIncomingConnection());
        EXPECT_EQ(a->DNSNames(), QStringList{QStringLiteral("x.example")});
        EXPECT_EQ(log.contains(QStringLiteral("address family 17")), c.address.isNull());
        EXPECT_EQ(log.contains(QStringLiteral("no process path")), c.processPath.isNull());
    }
}

TEST(ConnectionAttempt, LastUsedDateIsNowMinusTheRequestsAge)
{
    NS::Clock::useVirtualTime(700000000.0);
    EPi13 r = record(2, "192.0.2.1", 80, 1, 0, QByteArray("/bin/x"));
    const quint64 now = FWSystemInformation::shared()->absoluteTime();
    const double unitsPerSecond = 1.0 / FWTimeIntervalFromAbsoluteTime(1000000000ull) * 1e9;
    r.time = now - quint64(30.0 * unitsPerSecond);
    EXPECT_NEAR(FWConnectionAttempt::initWithConnectionAttempt(r, std::nullopt)->lastUsedDate().timeIntervalSinceReferenceDate(),
                NS::Clock::now() - 30.0, 0.01);
    // A time stamp ahead of the clock counts as now, not as a date far in the past.
    r.time = now + quint64(5.0 * unitsPerSecond);
    EXPECT_NEAR(FWConnectionAttempt::initWithConnectionAttempt(r, std::nullopt)->lastUsedDate().timeIntervalSinceReferenceDate(),
                NS::Clock::now(), 0.01);
    NS::Clock::useRealTime();
}

FWConnectionAttemptRef sample()
{
    return NS::make<FWConnectionAttempt>(
        77, QStringLiteral("/opt/App"), QString(), 300, 0, 501, 0,
        FWIPAddress::addressFromDisplayString(QStringLiteral("2001:db8::1")),
        QStringList{QStringLiteral("a.example"), QStringLiteral("b.example")}, qint16(-3), 8080, 0x8005,
        NS::Date(1234.5));
}

void expectSame(const FWConnectionAttempt& a, const FWConnectionAttempt& b)
{
    EXPECT_TRUE(a.isSameConnectionAttempt(&b));
    EXPECT_EQ(a.identifier(), b.identifier());
    EXPECT_EQ(a.lastUsedDate(), b.lastUsedDate());
    EXPECT_TRUE(b.viaProcessPath().isNull());
}

TEST(ConnectionAttempt, BothCodingsCarryEveryFieldButTheAuxiliaryProperties)
{
    const FWConnectionAttemptRef original = sample();
    original->setAuxiliaryProperty(QStringLiteral("cached"), QStringLiteral("detailLevel"));
    const QList<const NS::ClassInfo*> classes{&FWDistributedObject::classInfo()};
    QString why;

    const QByteArray keyed = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(original), &why);
    const auto fromKeyed = NS::unwrap<FWConnectionAttempt>(NS::KeyedUnarchiver::unarchivedObjectOfClasses(classes, keyed, &why));
    ASSERT_TRUE(fromKeyed) << qPrintable(why);
    expectSame(*original, *fromKeyed);
    EXPECT_FALSE(fromKeyed->auxiliaryPropertyForKey(QStringLiteral("detailLevel")).isValid());

    const QByteArray sequential = NS::Archiver::archivedDataWithRootObject(NS::wrap(original), &why);
    const auto fromSequential = NS::unwrap<FWConnectionAttempt>(NS::Unarchiver::unarchivedObjectOfClasses(classes, sequential, &why));
    ASSERT_TRUE(fromSequential) << qPrintable(why);
    expectSame(*original, *fromSequential);

    fwtest::RecordingCoder seq(false);
    original->encodeWithCoder(seq);
    EXPECT_EQ(seq.layout(), "@ @ @ Q i i I I I i i @ @");
    fwtest::RecordingCoder key(true);
    original->encodeWithCoder(key);
    EXPECT_EQ(key.layout(), "processPath:@ viaProcessPath:@ DNSNames:@ identifier:q processID:i viaProcessID:i "
                            "processOwnerUserID:i parentProcessOwnerUserID:i flags:i protocol:i port:i IPAddress:@ "
                            "lastUsedDate:@");
}

TEST(ConnectionAttempt, MalformedCodingsAreRefused)
{
    struct Case {
        const char* name;
        QString key;
        char kind;
        QVariant value;
    } cases[] = {
        {"flags beyond 16 bits", "flags", 'i', 0x10000},
        {"protocol beyond 16 bits", "protocol", 'i', 70000},
        {"a DNS name that is no string", "DNSNames", '@', QVariantList{QStringLiteral("a"), 5}},
        {"an address that is no address", "IPAddress", '@', QStringLiteral("192.0.2.1")},
        {"a path that is no string", "processPath", '@', 12},
        {"a date that is no date", "lastUsedDate", '@', QStringLiteral("yesterday")},
        {"no date", "lastUsedDate", '@', QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::RecordingCoder coder(true);
        sample()->encodeWithCoder(coder);
        coder.set(c.key, c.kind, c.value);
        auto decoded = NS::make<FWConnectionAttempt>();
        NS::LogCapture log;
        EXPECT_FALSE(decoded->initWithCoder(coder));
    }
    // The untouched layout decodes.
    fwtest::RecordingCoder coder(true);
    sample()->encodeWithCoder(coder);
    EXPECT_TRUE(NS::make<FWConnectionAttempt>()->initWithCoder(coder));
}

TEST(ConnectionAttempt, TheSameAttemptUnderANewIdentifierIsRecognised)
{
    const FWConnectionAttemptRef a = sample();
    const auto b = std::dynamic_pointer_cast<FWConnectionAttempt>(a->copy());
    b->setIdentifier(78);
    EXPECT_TRUE(a->isSameConnectionAttempt(b.get()));
    EXPECT_FALSE(a->isEqual(b.get()));

    const FWConnectionAttemptRef others[] = {
        NS::make<FWConnectionAttempt>(77, QStringLiteral("/opt/Other"), QString(), 300, 0, 501, 0, a->IPAddress(),
                                      a->DNSNames(), qint16(-3), 8080, 0x8005, NS::Date(1)),
        NS::make<FWConnectionAttempt>(77, QStringLiteral("/opt/App"), QStringLiteral(""), 300, 0, 501, 0,
                                      a->IPAddress(), a->DNSNames(), qint16(-3), 8080, 0x8005, NS::Date(1)),
        NS::make<FWConnectionAttempt>(77, QStringLiteral("/opt/App"), QString(), 300, 0, 501, 0, a->IPAddress(),
                                      std::nullopt, qint16(-3), 8080, 0x8005, NS::Date(1)),
        NS::make<FWConnectionAttempt>(77, QStringLiteral("/opt/App"), QString(), 300, 0, 501, 0, nullptr,
                                      a->DNSNames(), qint16(-3), 8080, 0x8005, NS::Date(1)),
        NS::make<FWConnectionAttempt>(77, QStringLiteral("/opt/App"), QString(), 300, 0, 501, 0, a->IPAddress(),
                                      a->DNSNames(), qint16(-3), 8080, 0x0005, NS::Date(1)),
        NS::make<FWConnectionAttempt>(77, QStringLiteral("/opt/App"), QString(), 301, 0, 501, 0, a->IPAddress(),
                                      a->DNSNames(), qint16(-3), 8080, 0x8005, NS::Date(1)),
    };
    for (const auto& other : others)
        EXPECT_FALSE(a->isSameConnectionAttempt(other.get())) << qPrintable(other->description());
}

} // namespace
